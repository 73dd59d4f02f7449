// Drawing models: which meshes each pass draws, the three drawing paths,
// environment coordinates, and the POV-Ray export run through POV-Ray.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "resources/stream.h"
#include "test_model_fixture.h"

namespace {

std::string quad_chunk(float shininess, float alpha)
{
    char header[128];
    std::snprintf(header, sizeof header, "%g %g 0.5 0.5 0.5 4 2\n", static_cast<double>(shininess),
                  static_cast<double>(alpha));
    return std::string(header) +
           "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n1 1 0 0 0 1 1 1\n0 1 0 0 0 1 0 1\n"
           "0 1 2\n0 2 3\n";
}

const float ORIGIN[3] = {0, 0, 0};
const float IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST_F(ModelTest, LitPassStopsAtTheFirstReflectiveMeshWhichTheOtherPassDraws)
{
    std::string one_triangle = "8 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n";
    std::string name = data_file("passes.zm", "ZM1\n" + quad_chunk(16, 1) + quad_chunk(-1, 0.5f) + one_triangle);
    Model *model = model_load(name.c_str());
    ASSERT_NE(model, nullptr);
    model_vertices_drawn = model_triangles_drawn = 0;
    model_draw(model, ORIGIN, ORIGIN, IDENTITY);
    EXPECT_EQ(model_triangles_drawn, 2);
    EXPECT_EQ(model_vertices_drawn, 4);
    model_draw_reflective(model, ORIGIN, ORIGIN, IDENTITY);
    EXPECT_EQ(model_triangles_drawn, 4);
    EXPECT_EQ(model_vertices_drawn, 8);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    std::string plain = data_file("plain.zm", "ZM1\n" + quad_chunk(16, 1) + one_triangle);
    Model *rigid = model_load(plain.c_str());
    ASSERT_NE(rigid, nullptr);
    EXPECT_EQ(model_has_reflective(rigid), 0);
    model_draw(rigid, ORIGIN, ORIGIN, IDENTITY);
    EXPECT_EQ(model_triangles_drawn, 7);
    model_draw_reflective(rigid, ORIGIN, ORIGIN, IDENTITY);
    EXPECT_EQ(model_triangles_drawn, 7);
}

// Without shader programs the reflective pass maps the reflected view
// vector onto the environment texture: eye up and to the side of a floor.
TEST_F(ModelTest, ReflectivePassComputesEnvironmentCoordinates)
{
    std::string name = data_file("mirror.zm",
                                 "ZM1\n-1 1 1 1 1 3 1\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n0 1 2\n");
    Model *model = model_load(name.c_str());
    ASSERT_NE(model, nullptr);
    int shaders = gl_caps.fragment_shader;
    gl_caps.fragment_shader = 0;
    struct Case {
        const char *label;
        float orientation[9];
        float eye[3];
    };
    // The same floor seen from the same eye, once unturned and once as a
    // model turned a quarter about y (its normal is up either way).
    const Case cases[] = {
        {"unturned", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, 10, 0}},
        {"turned about y", {0, 0, 1, 0, 1, 0, -1, 0, 0}, {10, 10, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        model_draw_reflective(model, c.eye, ORIGIN, c.orientation);
        // Reflected view (-1, 1, 0)/sqrt(2): 45 degrees from straight up,
        // towards -x.
        EXPECT_NEAR(model->texcoords[0], 0.375f, 1e-5f);
        EXPECT_NEAR(model->texcoords[1], 0.5f, 1e-5f);
    }
    gl_caps.fragment_shader = shaders;
}

// A reflection straight up or straight down has no horizontal direction:
// the coordinates still come out as numbers, at the centre or on the rim of
// the map.
TEST_F(ModelTest, EnvironmentCoordinatesAtThePolesAreNumbers)
{
    std::string name = data_file("pole.zm",
                                 "ZM1\n-1 1 1 1 1 3 1\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n0 1 2\n");
    Model *model = model_load(name.c_str());
    ASSERT_NE(model, nullptr);
    int shaders = gl_caps.fragment_shader;
    gl_caps.fragment_shader = 0;
    struct Case {
        const char *label;
        float eye[3];
        float radius;  // of vertex 0's coordinates around the map's centre
    };
    const Case cases[] = {
        {"eye straight above: reflected straight up", {0, 10, 0}, 0},
        {"eye straight below: reflected straight down", {0, -10, 0}, 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        model_draw_reflective(model, c.eye, ORIGIN, IDENTITY);
        for (int i = 0; i < 2 * model->vertex_count; i++)
            EXPECT_TRUE(std::isfinite(model->texcoords[i])) << i;
        float du = model->texcoords[0] - 0.5f, dv = model->texcoords[1] - 0.5f;
        EXPECT_NEAR(std::sqrt(du * du + dv * dv), c.radius, 1e-5f);
    }
    gl_caps.fragment_shader = shaders;
}

// A skinned reflective mesh maps the normals of this frame's pose, not those
// of the bind pose: a floor turned a quarter about z by its bone faces -x.
TEST_F(ModelTest, ReflectivePassMapsTheSkinnedNormals)
{
    std::string name = data_file("skinned_mirror.zm", "ZM2 1 bone\n-1 1 1 1 1 3 1\n"
                                                      "0 0 0 0 1 0 0 0 1\n1 0 0 0 1 0 1 0 1\n0 0 1 0 1 0 0 1 1\n"
                                                      "0 1 2\n");
    Model *model = model_load(name.c_str());
    ASSERT_NE(model, nullptr);
    int shaders = gl_caps.fragment_shader;
    gl_caps.fragment_shader = 0;
    const float pivot[3] = {0, 0, 0}, translation[3] = {0, 0, 0};
    const float quarter_about_z[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};  // x to y, y to -x
    const float eye[3] = {10, 10, 0};
    model_draw_reflective_skinned(model, eye, ORIGIN, IDENTITY, pivot, translation, quarter_about_z, 1);
    // Vertex 0 stays at the origin with its normal turned to -x: the view
    // (-1, -1, 0) reflects to (1, -1, 0), 135 degrees from straight up.
    EXPECT_NEAR(model->normals[0], -1, 1e-6f);
    EXPECT_NEAR(model->texcoords[0], 0.875f, 1e-5f);
    EXPECT_NEAR(model->texcoords[1], 0.5f, 1e-5f);
    gl_caps.fragment_shader = shaders;
}

// The lit pass gives GL the mesh's material; shininess is kept inside the
// range GL accepts, so a very shiny mesh raises no GL error.
TEST_F(ModelTest, LitPassSetsTheMaterialWithinGlRange)
{
    struct Case {
        float shininess;  // in the file
        float gl_shininess;
    };
    const Case cases[] = {{64, 64}, {0, 0.125f}, {-2, 0.125f}, {500, 128}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shininess);
        std::string name = data_file("material" + std::to_string(n++) + ".zm", "ZM1\n" + quad_chunk(c.shininess, 1));
        Model *model = model_load(name.c_str());
        ASSERT_NE(model, nullptr);
        while (glGetError() != GL_NO_ERROR) {
        }
        model_draw(model, ORIGIN, ORIGIN, IDENTITY);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        for (GLenum face : {GL_FRONT, GL_BACK}) {
            float shininess = -1, specular[4] = {};
            glGetMaterialfv(face, GL_SHININESS, &shininess);
            glGetMaterialfv(face, GL_SPECULAR, specular);
            EXPECT_FLOAT_EQ(shininess, c.gl_shininess);
            EXPECT_FLOAT_EQ(specular[0], 0.5f);
            EXPECT_FLOAT_EQ(specular[3], 1);
        }
    }
}

std::vector<unsigned char> checker_texels()
{
    std::vector<unsigned char> texels(16 * 16 * 4);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            unsigned char *t = &texels[static_cast<size_t>(y * 16 + x) * 4];
            bool light = ((x / 2) + (y / 2)) % 2 == 0;
            t[0] = light ? 230 : 40;
            t[1] = light ? 200 : 90;
            t[2] = static_cast<unsigned char>(x * 16);
            t[3] = 255;
        }
    return texels;
}

std::vector<unsigned char> draw_and_read(Model *model, GLuint texture, float distance)
{
    glViewport(0, 0, GL_TEST_SIZE, GL_TEST_SIZE);
    glClearColor(0.1f, 0.2f, 0.3f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.1, 0.1, -0.1, 0.1, 0.1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const float light[4] = {-0.5f, 1, 0.8f, 0};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTranslatef(0, -0.3f, -distance);
    glRotatef(35, 1, 0, 0);
    glRotatef(-60, 0, 1, 0);
    model_draw(model, ORIGIN, ORIGIN, IDENTITY);
    glFinish();
    std::vector<unsigned char> pixels(GL_TEST_SIZE * GL_TEST_SIZE * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GL_TEST_SIZE, GL_TEST_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    return pixels;
}

// A generated model drawn from its display lists, from client arrays and
// in immediate mode gives the same picture.
TEST_F(ModelTest, ThreeDrawingPathsGiveTheSameImage)
{
    testdata::ScopedEnv game("RL_HOME", RL_GAME_DIR);
    data_dir_reset();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    std::vector<unsigned char> texels = checker_texels();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    struct Case {
        const char *name;
        float distance;
    };
    const Case cases[] = {{"@crf250_frame.zm", 4}, {"@front_wheel.zm", 2.2f}, {"@haybale.zm", 3.5f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Model *model = model_load(c.name);
        ASSERT_NE(model, nullptr);
        ASSERT_NE(model->display_list, 0u);
        options.no_vertex_arrays = 0;
        std::vector<unsigned char> listed = draw_and_read(model, texture, c.distance);

        std::vector<unsigned> lists;
        for (Model *mesh = model; mesh; mesh = mesh->next_mesh) {
            lists.push_back(mesh->display_list);
            mesh->display_list = 0;
        }
        std::vector<unsigned char> arrays = draw_and_read(model, texture, c.distance);
        options.no_vertex_arrays = 1;
        std::vector<unsigned char> immediate = draw_and_read(model, texture, c.distance);
        size_t k = 0;
        for (Model *mesh = model; mesh; mesh = mesh->next_mesh)
            mesh->display_list = lists[k++];

        // The corner shows the clear colour; count what differs from it.
        int covered = 0;
        for (size_t i = 0; i < listed.size(); i += 4)
            if (listed[i] != listed[0] || listed[i + 1] != listed[1] || listed[i + 2] != listed[2])
                covered++;
        EXPECT_GT(covered, GL_TEST_SIZE * GL_TEST_SIZE / 10) << "the model must fill part of the view";
        EXPECT_TRUE(listed == arrays) << "display list and client arrays differ";
        EXPECT_TRUE(listed == immediate) << "display list and immediate mode differ";
    }
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The export of a generated model, included in a small scene, is read and
// rendered by POV-Ray.
TEST_F(ModelTest, PovRayRendersTheExportedMesh)
{
    testdata::ScopedEnv game("RL_HOME", RL_GAME_DIR);
    data_dir_reset();
    for (const char *name : {"@rider_head.zm", "@tree.zm"}) {
        SCOPED_TRACE(name);
        Model *model = model_load(name);
        ASSERT_NE(model, nullptr);
        std::string dir = root() + "/pov";
        std::filesystem::create_directories(dir);
        {
            StreamPtr out(stream_open((dir + "/model.inc").c_str(), "wb"));
            ASSERT_TRUE(out);
            stream_puts(out.get(), "#declare exported = ");
            model_export_pov(model, out.get());
        }
        std::string text = testdata::read_file(dir + "/model.inc");
        std::string head =
            "#declare exported = mesh2 {\n\tvertex_vectors {\n\t\t" + std::to_string(model->vertex_count) + "\n";
        EXPECT_EQ(text.compare(0, head.size(), head), 0) << text.substr(0, 80);
        std::string faces = "\tface_indices {\n\t\t" + std::to_string(model->triangle_count) + "\n";
        EXPECT_NE(text.find(faces), std::string::npos);
        EXPECT_EQ(text.substr(text.size() - 6), "\n\t}\n}\n");

        testdata::write_file(dir + "/scene.pov",
                             "#version 3.7;\n"
                             "global_settings { assumed_gamma 1.0 }\n"
                             "#include \"model.inc\"\n"
                             "camera { location <0, 8, -30> look_at <0, 6, 0> }\n"
                             "light_source { <20, 40, -30> color rgb 1 }\n"
                             "object { exported uv_mapping pigment { checker rgb 1 rgb 0.2 scale 0.1 } }\n");
        std::string image = dir + "/out.png";
        std::string command = "cd '" + dir + "' && povray +Iscene.pov +O'" + image +
                              "' +W64 +H64 -D +FN > povray.log 2>&1";
        int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << testdata::read_file(dir + "/povray.log");
        EXPECT_TRUE(std::filesystem::exists(image));
        EXPECT_GT(std::filesystem::exists(image) ? std::filesystem::file_size(image) : 0, 0u);
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
