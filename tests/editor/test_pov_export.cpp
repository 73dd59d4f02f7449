// The POV-Ray scene of a track: the file written for the default track and
// rendered by the real POV-Ray inside a small scene of its own, the parts a
// track without statues leaves out, names made identifiers, and a failed
// write that keeps the old file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "editor/pov_export.h"
#include "game/game_state.h"
#include "resources/data_dir.h"
#include "resources/image.h"
#include "resources/model.h"
#include "resources/stream.h"
#include "resources/texture.h"
#include "terrain/terrain.h"
#include "track/track_fixture.h"

namespace {

namespace fs = std::filesystem;

class PovExport : public track_test::TrackTest {
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        game.terrain = &terrain_storage;
    }
    void TearDown() override
    {
        file_write_fail_after = -1;
        game.track_name = nullptr;
        game.terrain = nullptr;
        TrackTest::TearDown();
    }
    // Loads the track as the game does: the export reads game.track_name.
    void load_game_track(const char *name)
    {
        ASSERT_EQ(track_test::load(name), 1);
        game.track_name = name;
    }
    std::string scene_path(const char *track) const { return home_track(track) + "/track.pov"; }

    // Puts the files the exported scene of a track of the data set names
    // beside it, as POV-Ray looks for them: the track's terrain.png (a track
    // of the test's own has one already) and the statue textures. Returns the
    // number of textures.
    int copy_named_files(const char *track) const
    {
        const std::string folder = home_track(track);
        const std::string text = testsupport::read_file(scene_path(track));
        if (!fs::exists(folder + "/terrain.png"))
            fs::copy_file(track_test::game_file(std::string(track) + "/terrain.png"), folder + "/terrain.png");
        std::regex image(R"re(image_map \{ (png|ppm) "([^"]+)"\})re");
        std::set<std::string> textures;
        for (std::sregex_iterator m(text.begin(), text.end(), image), end; m != end; ++m)
            textures.insert((*m)[2]);
        for (const std::string &name : textures) {
            fs::create_directories(fs::path(folder + "/" + name).parent_path());
            fs::copy_file(track_test::game_file(name), folder + "/" + name, fs::copy_options::skip_existing);
        }
        return static_cast<int>(textures.size());
    }
};

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The macros an including scene defines for the billboards: one small
// upright cylinder per texture identifier the scene uses.
std::string billboard_macros(const std::string &text)
{
    std::regex use(R"re(\nobject \{\n\t(\w+)\(\)\n)re");
    std::set<std::string> names;
    for (std::sregex_iterator m(text.begin(), text.end(), use), end; m != end; ++m)
        names.insert((*m)[1]);
    std::string macros;
    for (const std::string &name : names)
        macros += "#macro " + name + "() cylinder { <0,0,0>, <0,3,0>, 1 pigment { rgb <0.9,0.8,0.3> } } #end\n";
    return macros;
}

// Runs POV-Ray on the scene in its folder; the exit status, the log in *log.
int run_povray(const std::string &folder, const std::string &scene, std::string *log)
{
    std::string command = "cd '" + folder + "' && povray +I" + scene +
                          " +Orender.png +FN +W64 +H48 -D -P +A0.3 -V > povray.log 2>&1";
    int status = std::system(command.c_str());
    *log = testsupport::read_file(folder + "/povray.log");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The default track's scene, included by a scene with a camera over the
// track, a light and one macro per billboard texture, renders without
// errors into a picture that shows the ground.
TEST_F(PovExport, DefaultTrackRendersInPovray)
{
    load_game_track("rabbithill");
    ASSERT_EQ(editor_export_pov(nullptr), 1);
    const std::string text = testsupport::read_file(scene_path("rabbithill"));
    ASSERT_FALSE(text.empty());

    // Each model declared once, before the statue union that places every
    // statue with a model.
    int statues_with_model = 0;
    std::set<std::string> models;
    for (int i = 0; i < track_objects.statues.count; i++)
        if (track_statue(i)->model) {
            statues_with_model++;
            models.insert(model_name(track_statue(i)->model));
        }
    ASSERT_GT(statues_with_model, static_cast<int>(models.size())) << "the track repeats a model";
    EXPECT_EQ(count_of(text, " = mesh2 {\n"), static_cast<int>(models.size()));
    EXPECT_EQ(count_of(text, "#declare Model_tree = mesh2"), 1);
    size_t union_at = text.find("#declare statues = union {\n");
    ASSERT_NE(union_at, std::string::npos);
    EXPECT_GT(union_at, text.rfind(" = mesh2 {\n"));
    EXPECT_EQ(count_of(text, "\tobject {\n\t\t"), statues_with_model);
    EXPECT_GT(count_of(text.substr(union_at), "\t\tModel_tree\n"), 1);

    // Every named billboard, none of the unnamed roost clods.
    int named = 0;
    for (int i = 0; i < track_objects.billboards.count; i++)
        named += track_billboard(i)->texture_name != nullptr || texture_name(track_billboard(i)->texture) != nullptr;
    ASSERT_GT(named, 0);
    EXPECT_EQ(count_of(text, "object {\n\tBillboard__haybale()\n") > 0, true);
    size_t billboards_at = text.find("#declare billboards = union {\n");
    ASSERT_NE(billboards_at, std::string::npos);
    EXPECT_EQ(count_of(text.substr(billboards_at), "\nobject {\n\t"), named);

    // The ground over the field and its height range.
    const Terrain *t = &terrain_storage;
    char ground[256];
    std::snprintf(ground, sizeof ground,
                  "#declare ground = height_field {\n\tpng \"terrain.png\"\n\tscale <1, 1, -1>\n\ttranslate <0, 0, "
                  "1>\n\tscale <%f,%f,%f>\n\ttranslate <0,%f,0>\n}\n",
                  t->extent, t->max_height - t->min_height, t->extent, t->min_height);
    EXPECT_EQ(text.substr(text.size() - std::strlen(ground)), ground);

    // The scene around it, in the export's folder with the files it names.
    const std::string folder = home_track("rabbithill");
    ASSERT_GT(copy_named_files("rabbithill"), 0);
    const float e = t->extent, top = t->max_height;
    std::string scene = "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n" + billboard_macros(text);
    scene += "#include \"track.pov\"\n";
    char view[512];
    std::snprintf(view, sizeof view,
                  "camera { location <%f,%f,%f> look_at <%f,%f,%f> }\n"
                  "light_source { <%f,%f,%f> rgb 1 }\nbackground { rgb 0 }\n",
                  e * 0.5f, top + e * 0.9f, -e * 0.3f, e * 0.5f, t->min_height, e * 0.5f, e * 0.3f, top + e,
                  -e * 0.2f);
    scene += view;
    scene += "object { ground pigment { rgb <0.3,0.6,0.2> } }\nobject { statues }\nobject { billboards }\n";
    testdata::write_file(folder + "/scene.pov", scene);

    std::string log;
    ASSERT_EQ(run_povray(folder, "scene.pov", &log), 0) << log;
    EXPECT_EQ(log.find("Parse Error"), std::string::npos) << log;
    EXPECT_EQ(log.find("Possible Parse Error"), std::string::npos) << log;

    unsigned char *pixels = nullptr;
    int width = 0, height = 0, channels = 0;
    ASSERT_EQ(image_read_png((folder + "/render.png").c_str(), &pixels, &width, &height, &channels), 1);
    ASSERT_EQ(width, 64);
    ASSERT_EQ(height, 48);
    // The camera looks down on the middle of the field from beyond its near
    // edge: the middle of the picture is the lit green ground, its top
    // corners the black background beyond the far edge.
    auto pixel = [&](int x, int y) { return pixels + (y * width + x) * channels; };
    const unsigned char *middle = pixel(32, 24);
    EXPECT_GT(middle[1], 60);
    EXPECT_GT(middle[1], middle[0]);
    EXPECT_GT(middle[1], middle[2]);
    for (int x : {0, 63}) {
        const unsigned char *corner = pixel(x, 0);
        EXPECT_LT(corner[0] + corner[1] + corner[2], 10) << "corner " << x;
    }
    int lit = 0;
    for (int i = 0; i < width * height; i++)
        lit += pixel(i % width, i / width)[1] > 30;
    EXPECT_GT(lit, width * height / 3);
    std::free(pixels);
}

// The ground stands where the game's terrain does: POV-Ray's own ray
// traced down onto it at terrain vertices meets the terrain's heights
// (within the 16-bit steps of the saved image), so the field is neither
// mirrored nor shifted.
TEST_F(PovExport, GroundMatchesTheTerrainHeights)
{
    load_game_track("rabbithill");
    ASSERT_EQ(editor_export_pov(nullptr), 1);
    const std::string folder = home_track("rabbithill");
    copy_named_files("rabbithill");
    const Terrain *t = &terrain_storage;
    const int n = t->size;
    // Vertices away from the middle and off the diagonals, where a mirror
    // or a turn of the field would show.
    const int vertices[][2] = {{n / 8, n / 3}, {n / 2, n / 6}, {3 * n / 4, n / 5}, {n / 5, 7 * n / 8},
                               {2 * n / 3, 5 * n / 6}, {n / 3, n / 2}};
    std::string scene = "#version 3.7;\n" + billboard_macros(testsupport::read_file(scene_path("rabbithill"))) +
                        "#include \"track.pov\"\n";
    for (const auto &v : vertices) {
        char line[300];
        std::snprintf(line, sizeof line,
                      "#declare P = trace(ground, <%f, %f, %f>, <0,-1,0>);\n"
                      "#debug concat(\"height \", str(P.y, 0, 4), \"\\n\")\n",
                      v[0] * t->spacing, t->max_height + 100, v[1] * t->spacing);
        scene += line;
    }
    scene += "camera { location <0,1,-1> look_at 0 }\n";
    testdata::write_file(folder + "/probe.pov", scene);
    std::string log;
    ASSERT_EQ(run_povray(folder, "probe.pov", &log), 0) << log;
    std::regex height(R"re(height (-?[0-9.]+))re");
    std::vector<float> traced;
    for (std::sregex_iterator m(log.begin(), log.end(), height), end; m != end; ++m)
        traced.push_back(std::stof((*m)[1]));
    ASSERT_EQ(traced.size(), std::size(vertices)) << log;
    const float step = (t->max_height - t->min_height) / 65535 + 1e-3f;
    float spread = 0;
    for (size_t i = 0; i < traced.size(); i++) {
        float expected = t->heights[vertices[i][0] + vertices[i][1] * n];
        EXPECT_NEAR(traced[i], expected, 2 * step) << "vertex " << vertices[i][0] << ", " << vertices[i][1];
        spread = std::max(spread, std::fabs(expected - t->heights[vertices[0][0] + vertices[0][1] * n]));
    }
    EXPECT_GT(spread, 20 * step) << "the probes see different heights";
}

// A track without statues has no declarations and no statue union; statues
// without a model and billboards without a texture name are left out; a
// texture's kind follows its ending.
TEST_F(PovExport, PartsLeftOutAndTextureKinds)
{
    write_track("bare", "");
    load_game_track("bare");
    ASSERT_EQ(editor_export_pov(nullptr), 1);
    std::string text = testsupport::read_file(scene_path("bare"));
    EXPECT_EQ(text.find("#declare statues"), std::string::npos);
    EXPECT_EQ(text.find("mesh2"), std::string::npos);
    EXPECT_EQ(text.rfind("#declare billboards = union {\n}\n#declare ground = height_field {\n", 0), 0u) << text;
    free_track();

    write_track("kinds", "", "[10 0 10] 2 1 @billboards/haybale.png\n",
                "[20 0 20] 0 @tree.zm @bark.ppm null\n"
                "[30 0 30] 0 @tree.zm .ppm null\n"
                "[40 0 40] 0 @missing.zm @tree.png null\n");
    load_game_track("kinds");
    ASSERT_EQ(editor_export_pov(nullptr), 1);
    text = testsupport::read_file(scene_path("kinds"));
    EXPECT_EQ(count_of(text, "#declare Model_tree = mesh2 {\n"), 1);
    EXPECT_EQ(count_of(text, "\tobject {\n\t\tModel_tree\n"), 2);
    EXPECT_EQ(text.find("missing"), std::string::npos);
    EXPECT_NE(text.find("image_map { ppm \"bark.ppm\"}"), std::string::npos);
    EXPECT_NE(text.find("image_map { png \".ppm\"}"), std::string::npos);
    EXPECT_EQ(count_of(text, "object {\n\tBillboard__haybale()\n\ttranslate <10.000000,"), 1);
    const Statue *first = nullptr;
    for (int i = 0; i < track_objects.statues.count && !first; i++)
        if (track_statue(i)->model)
            first = track_statue(i);
    ASSERT_NE(first, nullptr);
    const float(*m)[3] = first->orientation;
    char matrix[256];
    std::snprintf(matrix, sizeof matrix, "\t\tmatrix <%f,%f,%f,%f,%f,%f,%f,%f,%f,0,0,0>\n\t\ttranslate <%f,%f,%f>\n",
                  m[0][0], m[1][0], m[2][0], m[0][1], m[1][1], m[2][1], m[0][2], m[1][2], m[2][2],
                  first->position[0], first->position[1], first->position[2]);
    EXPECT_NE(text.find(matrix), std::string::npos);
}

// Models and billboard textures named like POV-Ray keywords ("box",
// "sphere", "plane", "cone") or like the objects the file declares
// ("statues", "ground"), and a texture file name with a quote in it, still
// give a scene that POV-Ray parses and renders.
TEST_F(PovExport, NamesLikeKeywordsRenderInPovray)
{
    const std::string home = root_ + "/xdg/Rutline/";
    fs::create_directories(home);
    for (const char *model : {"box", "sphere", "statues"})
        fs::copy_file(track_test::game_file("tree.zm"), home + model + ".zm");
    for (const char *texture : {"box", "plane", "cone", "ground", "a\"b"})
        fs::copy_file(track_test::game_file("billboards/haybale.png"), home + texture + ".png");
    write_track("keywords", "",
                "[100 0 100] 2 1 @box.png\n[110 0 100] 2 1 @plane.png\n[120 0 100] 2 1 @cone.png\n"
                "[130 0 100] 2 1 @ground.png\n",
                "[200 0 200] 0 @box.zm @tree.png null\n[220 0 200] 0 @sphere.zm @tree.png null\n"
                "[240 0 200] 0 @statues.zm @tree.png null\n[260 0 200] 0 @box.zm @tree.png null\n"
                "[280 0 200] 0 @sphere.zm @a\"b.png null\n");
    load_game_track("keywords");
    // The height image the ground refers to, as 's' saves it.
    ASSERT_EQ(terrain_save(&terrain_storage, "keywords"), 1);
    ASSERT_EQ(editor_export_pov(nullptr), 1);
    const std::string text = testsupport::read_file(scene_path("keywords"));
    EXPECT_EQ(count_of(text, "#declare Model_box = mesh2 {\n"), 1);
    EXPECT_EQ(count_of(text, "\tobject {\n\t\tModel_box\n"), 2);
    EXPECT_EQ(count_of(text, "#declare Model_statues = mesh2 {\n"), 1);
    EXPECT_EQ(count_of(text, "object {\n\tBillboard_ground()\n"), 1);
    EXPECT_EQ(count_of(text, "object {\n\tBillboard_cone()\n"), 1);

    EXPECT_EQ(count_of(text, "image_map { png \"a\\\"b.png\"}"), 1);

    const std::string folder = home_track("keywords");
    ASSERT_GT(copy_named_files("keywords"), 0);
    fs::copy_file(home + "a\"b.png", folder + "/a\"b.png");
    std::string scene = "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n" + billboard_macros(text);
    scene += "#include \"track.pov\"\n"
             "camera { location <180,120,-60> look_at <180,0,200> }\n"
             "light_source { <0,1000,-500> rgb 1 }\nbackground { rgb 0 }\n"
             "object { ground pigment { rgb <0.3,0.6,0.2> } }\nobject { statues }\nobject { billboards }\n";
    testdata::write_file(folder + "/scene.pov", scene);
    std::string log;
    ASSERT_EQ(run_povray(folder, "scene.pov", &log), 0) << text.substr(0, 2000) << log;
    EXPECT_EQ(log.find("Parse Error"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(folder + "/render.png")) << log;
}

TEST_F(PovExport, NamesBecomeIdentifiers)
{
    const struct {
        const char *name, *identifier;
    } cases[] = {
        {"models/tree.zm", "_tree"}, {"3d.zm", "_3d"}, {"rock-big.zm", "rock_big"},
        {"@billboards/haybale.png", "_haybale"}, {"@a.b.c", "a_b"}, {"@noext", "noext"},
        {"@dir.v2/x", "_x"}, {"@.png", "_"},
    };
    const std::string path = root_ + "/identifier";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            StreamPtr out(stream_open(path.c_str(), "wb"));
            ASSERT_TRUE(out);
            pov_write_identifier(out.get(), c.name);
        }
        EXPECT_EQ(testsupport::read_file(path), c.identifier);
    }
}

// No track, no file; a write that fails on the way keeps the old file.
TEST_F(PovExport, FailuresKeepTheOldFile)
{
    EXPECT_EQ(editor_export_pov(nullptr), 0);
    write_track("kept", "");
    load_game_track("kept");
    const std::string path = scene_path("kept");
    testdata::write_file(path, "old scene\n");
    file_write_fail_after = 20;
    EXPECT_EQ(editor_export_pov(nullptr), 0);
    file_write_fail_after = -1;
    EXPECT_EQ(testsupport::read_file(path), "old scene\n");

    // A path of the caller's choosing, plain or in the home data folder.
    EXPECT_EQ(editor_export_pov((root_ + "/elsewhere.pov").c_str()), 1);
    EXPECT_EQ(editor_export_pov("@exports/kept.pov"), 1);
    EXPECT_EQ(testsupport::read_file(root_ + "/elsewhere.pov"), testsupport::read_file(home_track("exports") + "/kept.pov"));
    EXPECT_NE(testsupport::read_file(root_ + "/elsewhere.pov").find("#declare ground"), std::string::npos);
}

}  // namespace
