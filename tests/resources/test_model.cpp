// Reading .zm files, weights, tangents, skinning, levels of detail and the
// model cache.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "test_model_fixture.h"

namespace {

// One vertex as it will be written to a .zm file: position, normal, texture pair and one weight
// per bone. The length of w must equal the bone count in the file's header, so it stays empty for
// ZM1 and headerless files; nothing here checks that the two agree.
struct V {
    float p[3];
    float n[3];
    float uv[2];
    std::vector<float> w;
};
using Tri = std::array<int, 3>;

// %g keeps six significant digits, so the short decimals used in these tests, such as 0.2 or 0.25,
// read back as the same float. A value like 1.0f / 3 would not, which matters to tests that
// compare with EXPECT_FLOAT_EQ.
std::string number(float f)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(f));
    return buffer;
}

// Builds the part shared by all forms of the file: one line per vertex, then one line per
// triangle. Vertex 1 of QUAD becomes "1 0 0 0 0 1 1 0 ". Indices are written unchecked, and an
// empty triangle list gives vertices alone, so a test can append its own index line.
std::string body_text(const std::vector<V> &vertices, const std::vector<Tri> &triangles)
{
    std::string out;
    for (const V &v : vertices) {
        for (float f : {v.p[0], v.p[1], v.p[2], v.n[0], v.n[1], v.n[2], v.uv[0], v.uv[1]})
            out += number(f) + " ";
        for (float w : v.w)
            out += number(w) + " ";
        out += "\n";
    }
    for (const Tri &t : triangles)
        out += std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) + "\n";
    return out;
}

// Puts the material and the two counts before the body. The counts come from the vectors and so
// always match what follows; tests that need wrong counts write the header by hand. With 32, 0.5,
// 0.2, 0.3, 0.4 and the quad, the header is "32 0.5 0.2 0.3 0.4 4 2".
std::string chunk(float shininess, float alpha, float r, float g, float b, const std::vector<V> &vertices,
                  const std::vector<Tri> &triangles)
{
    return number(shininess) + " " + number(alpha) + " " + number(r) + " " + number(g) + " " + number(b) + " " +
           std::to_string(vertices.size()) + " " + std::to_string(triangles.size()) + "\n" +
           body_text(vertices, triangles);
}

// A unit quad in the xy plane facing +z, its texture running with x and y.
const std::vector<V> QUAD = {
    {{0, 0, 0}, {0, 0, 1}, {0, 0}, {}},
    {{1, 0, 0}, {0, 0, 1}, {1, 0}, {}},
    {{1, 1, 0}, {0, 0, 1}, {1, 1}, {}},
    {{0, 1, 0}, {0, 0, 1}, {0, 1}, {}},
};
// Both triangles share the diagonal from 0 to 2 and run counter-clockwise seen from +z, in
// agreement with the normals.
const std::vector<Tri> QUAD_TRIS = {{0, 1, 2}, {0, 2, 3}};

// Ten vertices in two rows of five, eight triangles: a count of two digits
// for the headerless form.
std::vector<V> strip_vertices()
{
    std::vector<V> out;
    // Vertex i of a row gets index 5 * row + i. The last one, 9, is at (4, 1, 0) with v = 1, which
    // the headerless test looks for as v = 0 after the flip.
    for (int row = 0; row < 2; row++)
        for (int i = 0; i < 5; i++)
            out.push_back(
                {{static_cast<float>(i), static_cast<float>(row), 0}, {0, 0, 1}, {i * 0.25f, row * 1.0f}, {}});
    return out;
}

std::vector<Tri> strip_triangles()
{
    std::vector<Tri> out;
    // Each step covers one square between the rows; i + 5 and i + 6 are the vertices above i and i
    // + 1. The last step, i = 3, gives {3, 4, 9} and {3, 9, 8}, so the final index in the file is
    // 8.
    for (int i = 0; i < 4; i++) {
        out.push_back({i, i + 1, i + 6});
        out.push_back({i, i + 6, i + 5});
    }
    return out;
}

TEST_F(ModelTest, ReadsEveryChunkWithItsMaterial)
{
    std::string name = data_file("three.zm", "ZM1\n" + chunk(32, 0.5f, 0.2f, 0.3f, 0.4f, QUAD, QUAD_TRIS) +
                                                 chunk(-1, 0.25f, 0.9f, 0.8f, 0.7f, QUAD, QUAD_TRIS) +
                                                 chunk(8, 0.75f, 1, 1, 1, QUAD, {{0, 1, 2}}));
    // Models from model_load belong to the cache and are not freed by the tests. Those read with
    // model_read_file are handed to model_free by the test itself.
    Model *model = model_load(name.c_str());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(mesh_count(model), 3);
    // The chunks are linked through next_mesh in file order. The asserted count of three is what
    // makes these two dereferences valid.
    Model *second = model->next_mesh, *third = second->next_mesh;
    EXPECT_STREQ(model_name(model), name.c_str());
    EXPECT_EQ(model_has_reflective(model), 1);
    EXPECT_EQ(model->bone_count, 0);
    EXPECT_EQ(model->weights, nullptr);

    EXPECT_FLOAT_EQ(model->shininess, 32);
    EXPECT_FLOAT_EQ(model->alpha, 1) << "only reflective meshes keep their alpha";
    EXPECT_FLOAT_EQ(model->specular[0], 0.2f);
    EXPECT_FLOAT_EQ(model->specular[2], 0.4f);
    EXPECT_FLOAT_EQ(second->shininess, -1);
    EXPECT_FLOAT_EQ(second->alpha, 0.25f);
    EXPECT_FLOAT_EQ(third->alpha, 1);
    EXPECT_EQ(third->triangle_count, 1);
    EXPECT_EQ(third->next_mesh, nullptr);

    // Positions as written; v flipped; indices as written.
    EXPECT_FLOAT_EQ(model->positions[3 * 2 + 0], 1);
    EXPECT_FLOAT_EQ(model->positions[3 * 2 + 1], 1);
    // The stored v is 1 minus the v in the file: vertex 1 is written with 0 and read as 1, vertex
    // 3 is written with 1 and read as 0. The u coordinate is unchanged.
    EXPECT_FLOAT_EQ(model->texcoords[2 * 1 + 0], 1);
    EXPECT_FLOAT_EQ(model->texcoords[2 * 1 + 1], 1);
    EXPECT_FLOAT_EQ(model->texcoords[2 * 3 + 1], 0);
    EXPECT_EQ(model->indices[5], 3u);

    // Rigid meshes are compiled once; a reflective one only when the shader
    // programs compute its environment coordinates.
    EXPECT_NE(model->display_list, 0u);
    EXPECT_NE(third->display_list, 0u);
    EXPECT_EQ(second->display_list != 0, gl_caps.fragment_shader != 0);
    EXPECT_EQ(log_text().find("Warning"), std::string::npos) << log_text();
}

TEST_F(ModelTest, HeaderlessFormKeepsTheByteThatToldItApart)
{
    const std::string body = body_text(strip_vertices(), strip_triangles());
    // This form starts directly with the vertex count, so the bytes examined while looking for a
    // version header are part of the data. Losing the first byte of "10 8" would leave a count of
    // 0. The other two strings put white space or a plus sign in that place.
    for (const char *counts : {"10 8\n", "\n   10\t8 ", "+10 8\n"}) {
        SCOPED_TRACE(counts);
        std::string name = data_file("legacy.zm", counts + body);
        // Every pass rewrites the same file name, so model_load could answer with the cached model
        // of an earlier pass. Reading directly avoids the cache and leaves the model for this test
        // to free.
        Model *model = model_read_file(name.c_str());
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->vertex_count, 10);
        EXPECT_EQ(model->triangle_count, 8);
        EXPECT_EQ(model->next_mesh, nullptr);
        // There is no material line in this form; shininess 32, alpha 1 and a specular colour of 1
        // are the defaults.
        EXPECT_FLOAT_EQ(model->shininess, 32);
        EXPECT_FLOAT_EQ(model->alpha, 1);
        EXPECT_FLOAT_EQ(model->specular[1], 1);
        EXPECT_FLOAT_EQ(model->positions[3 * 9 + 0], 4);
        EXPECT_FLOAT_EQ(model->texcoords[2 * 9 + 1], 0);
        EXPECT_EQ(model->indices[3 * 7 + 2], 8u);
        model_free(model);
    }
}

TEST_F(ModelTest, HostileFilesFailCleanly)
{
    const std::string quad = body_text(QUAD, QUAD_TRIS);
    // Vertices without triangles, so that a case can add one index line of its own. With four
    // vertices the valid indices are 0 to 3, which makes "0 1 4" the smallest index that is too
    // large.
    const std::string verts = body_text(QUAD, {});
    struct Case {
        const char *label;
        std::string text;
        // True where the text is recognised as a model and then found to be bad, false where it is
        // not recognised at all, as with an unknown version or an empty file. Both kinds return
        // null, but only the first logs a "bad model" warning.
        bool warns;
    };
    // The "weights missing" case fails on the amount of data: four vertices with three weights
    // each need 44 numbers and two triangles 6 more, while the text holds only 38. A bad index in
    // a later chunk rejects the whole file, unlike a later chunk that is merely cut short, which
    // leaves the earlier meshes usable.
    const Case cases[] = {
        {"negative vertex count", "ZM1\n32 1 1 1 1 -4 2\n" + quad, true},
        {"negative triangle count", "ZM1\n32 1 1 1 1 4 -2\n" + quad, true},
        {"vertex count past the limit", "ZM1\n32 1 1 1 1 2147483647 2\n" + quad, true},
        {"triangle count past the limit", "ZM1\n32 1 1 1 1 4 2147483647\n" + quad, true},
        {"vertices beyond the file", "ZM1\n32 1 1 1 1 100000 2\n" + quad, true},
        {"triangles beyond the file", "ZM1\n32 1 1 1 1 4 500\n" + quad, true},
        {"index equal to the vertex count", "ZM1\n32 1 1 1 1 4 1\n" + verts + "0 1 4\n", true},
        {"negative index", "ZM1\n32 1 1 1 1 4 1\n" + verts + "0 -1 2\n", true},
        {"huge index", "ZM1\n32 1 1 1 1 4 1\n" + verts + "0 1 2000000000\n", true},
        {"bad index in a later chunk", "ZM1\n32 1 1 1 1 4 2\n" + quad + "32 1 1 1 1 4 1\n" + verts + "0 1 9\n",
         true},
        {"negative bone count", "ZM2 -1 skin\n32 1 1 1 1 4 2\n" + quad, true},
        {"bone count past the limit", "ZM2 1000000 skin\n32 1 1 1 1 4 2\n" + quad, true},
        {"weights missing", "ZM2 3 skin\n32 1 1 1 1 4 2\n" + quad, true},
        {"header only", "ZM1\n", true},
        {"mesh header cut short", "ZM1\n32 1 1\n", true},
        {"unknown version", "ZM3\n32 1 1 1 1 4 2\n" + quad, false},
        {"no version", "ZM\n32 1 1 1 1 4 2\n" + quad, false},
        {"bone count without its word", "ZM2 3", false},
        {"empty file", "", false},
        {"not a model", "hello world\n", false},
        {"headerless negative count", "-4 2\n" + quad, true},
        {"headerless count past the limit", "2000000000 2\n" + quad, true},
        {"headerless cut short", "4 2\n" + verts, true},
        {"headerless index out of range", "4 1\n" + verts + "3 4 0\n", true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string name = data_file("hostile" + std::to_string(n++) + ".zm", c.text);
        // A failed load must not leave an entry in the cache, so the count is taken before each
        // case and compared after it.
        int cached = model_cache.count;
        // The log keeps growing across the cases. Searching only the text added since this point
        // keeps a warning from an earlier case from counting for this one.
        size_t log_before = log_text().size();
        EXPECT_EQ(model_load(name.c_str()), nullptr);
        EXPECT_EQ(model_cache.count, cached);
        std::string logged = log_text().substr(log_before);
        std::string warning = "Warning: bad model " + name;
        EXPECT_EQ(logged.find(warning) != std::string::npos, c.warns) << logged;
    }
}

TEST_F(ModelTest, ChunkCutShortEndsTheListAndKeepsEarlierMeshes)
{
    std::string cut = chunk(32, 1, 1, 1, 1, QUAD, QUAD_TRIS);
    // The last line is "0 2 3" and a newline; dropping four characters leaves "0 ", so two indices
    // are missing. Dropping only the newline would leave all the numbers in place.
    cut.resize(cut.size() - 4);  // the file ends inside the last triangle
    std::string name = data_file(
        "cut.zm", "ZM1\n" + chunk(16, 1, 1, 1, 1, QUAD, QUAD_TRIS) + chunk(20, 1, 1, 1, 1, QUAD, {{0, 1, 2}}) + cut);
    Model *model = model_load(name.c_str());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(mesh_count(model), 2);
    // The three chunks have shininess 16, 20 and 32, so this value shows that the second mesh was
    // kept and the cut one was not put in its place.
    EXPECT_FLOAT_EQ(model->next_mesh->shininess, 20);
    EXPECT_NE(log_text().find("Warning: bad model " + name + ": mesh cut short"), std::string::npos);
}

TEST_F(ModelTest, WeightsAreNormalisedAndTheBindPoseKept)
{
    std::vector<V> vertices = {
        {{0, 0, 0}, {0, 0, 1}, {0, 0}, {0, 0, 0}},
        {{1, 0, 0}, {0, 0, 1}, {1, 0}, {2, 1, 1}},
        {{0, 1, 0}, {0, 0, 1}, {0, 1}, {0, 0, 0.5f}},
    };
    // The word after the bone count may be anything, but it has to be there: "ZM2 3" alone is not
    // recognised as a model.
    std::string name = data_file("weights.zm", "ZM2 3 anything\n" + chunk(10, 1, 1, 1, 1, vertices, {{0, 1, 2}}));
    Model *model = model_load(name.c_str());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->bone_count, 3);
    EXPECT_EQ(model->display_list, 0u) << "skinned meshes change every frame";
    // Each vertex's weights are divided by their sum, so 2, 1, 1 become 0.5, 0.25, 0.25 and a lone
    // 0.5 becomes 1. A sum of zero cannot be divided by, and such a vertex is shared equally
    // between the bones.
    const float expected[3][3] = {{1.0f / 3, 1.0f / 3, 1.0f / 3}, {0.5f, 0.25f, 0.25f}, {0, 0, 1}};
    for (int v = 0; v < 3; v++)
        for (int b = 0; b < 3; b++)
            EXPECT_FLOAT_EQ(model->weights[3 * v + b], expected[v][b]) << v << " " << b;
    // Current and bind copies start equal, tangents included.
    for (int i = 0; i < 9; i++) {
        // In a skinned mesh each array holds the current values first and the bind pose after
        // them. With three vertices of three floats, the bind copy starts at 9.
        EXPECT_FLOAT_EQ(model->positions[9 + i], model->positions[i]);
        EXPECT_FLOAT_EQ(model->normals[9 + i], model->normals[i]);
        EXPECT_FLOAT_EQ(model->tangents[9 + i], model->tangents[i]);
    }
}

// Tangents of one triangle, or of two sharing vertex 0.
TEST_F(ModelTest, TangentsFollowTheTextureOrTheLongerEdge)
{
    struct Case {
        const char *label;
        std::vector<V> vertices;
        std::vector<Tri> triangles;
        // The vertex whose tangent is compared. In the last case it is vertex 0, the one shared by
        // the textured triangle and the one without usable texture coordinates.
        int vertex;
        // Expected unit tangent. With edges e1 and e2 from the first corner, the textured cases
        // follow dv2 * e1 - dv1 * e2 without dividing by the determinant. In the third case dv1 is
        // 1 and dv2 is 0, giving -y; dividing by the determinant, -1, would turn it to +y. The
        // case whose first edge is (0, 0, 2) expects a tangent equal to the normal, so tangents
        // are not made perpendicular to normals.
        float tangent[3];
    };
    // File v is flipped on reading: these uv pairs are written so that the
    // stored coordinates are the ones named in each label.
    const Case cases[] = {
        {"u along x",
         {{{0, 0, 0}, {0, 0, 1}, {0, 1}, {}}, {{1, 0, 0}, {0, 0, 1}, {1, 1}, {}}, {{0, 1, 0}, {0, 0, 1}, {0, 0}, {}}},
         {{0, 1, 2}},
         0,
         {1, 0, 0}},
        {"u along y, v along -x",
         {{{0, 0, 0}, {0, 0, 1}, {0, 1}, {}}, {{1, 0, 0}, {0, 0, 1}, {0, 2}, {}}, {{0, 1, 0}, {0, 0, 1}, {1, 1}, {}}},
         {{0, 1, 2}},
         2,
         {0, 1, 0}},
        {"u along y, v along x: turned to keep the side of the face",
         {{{0, 0, 0}, {0, 0, 1}, {0, 1}, {}}, {{1, 0, 0}, {0, 0, 1}, {0, 0}, {}}, {{0, 1, 0}, {0, 0, 1}, {1, 1}, {}}},
         {{0, 1, 2}},
         2,
         {0, -1, 0}},
        {"mirrored u keeps the side of the face",
         {{{0, 0, 0}, {0, 0, 1}, {1, 1}, {}}, {{1, 0, 0}, {0, 0, 1}, {0, 1}, {}}, {{0, 1, 0}, {0, 0, 1}, {1, 0}, {}}},
         {{0, 1, 2}},
         1,
         {1, 0, 0}},
        {"same uv: along the longer first edge",
         {{{0, 0, 0}, {0, 0, 1}, {0.5f, 0.5f}, {}}, {{0, 0, 2}, {0, 0, 1}, {0.5f, 0.5f}, {}},
          {{0, 1, 0}, {0, 0, 1}, {0.5f, 0.5f}, {}}},
         {{0, 1, 2}},
         0,
         {0, 0, 1}},
        {"same uv: along the longer second edge",
         {{{0, 0, 0}, {0, 0, 1}, {0.5f, 0.5f}, {}}, {{1, 0, 0}, {0, 0, 1}, {0.5f, 0.5f}, {}},
          {{0, -3, 0}, {0, 0, 1}, {0.5f, 0.5f}, {}}},
         {{0, 1, 2}},
         1,
         {0, -1, 0}},
        {"same uv, equal edges: the second",
         {{{0, 0, 0}, {0, 0, 1}, {0.5f, 0.5f}, {}}, {{1, 0, 0}, {0, 0, 1}, {0.5f, 0.5f}, {}},
          {{0, 1, 0}, {0, 0, 1}, {0.5f, 0.5f}, {}}},
         {{0, 1, 2}},
         2,
         {0, 1, 0}},
        {"a point: x",
         {{{2, 2, 2}, {0, 0, 1}, {0.5f, 0.5f}, {}}, {{2, 2, 2}, {0, 0, 1}, {0.5f, 0.5f}, {}},
          {{2, 2, 2}, {0, 0, 1}, {0.5f, 0.5f}, {}}},
         {{0, 1, 2}},
         0,
         {1, 0, 0}},
        // The fallback is tiny: beside a textured triangle it changes nothing.
        {"tiny beside a textured triangle",
         {{{0, 0, 0}, {0, 0, 1}, {0, 1}, {}}, {{1, 0, 0}, {0, 0, 1}, {1, 1}, {}}, {{0, 1, 0}, {0, 0, 1}, {0, 0}, {}},
          {{0, 0, 5}, {0, 0, 1}, {0, 1}, {}}, {{0, 1, 5}, {0, 0, 1}, {0, 1}, {}}},
         {{0, 1, 2}, {0, 3, 4}},
         0,
         {1, 0, 0}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string name = data_file("tangent" + std::to_string(n++) + ".zm", "ZM1\n" + chunk(8, 1, 1, 1, 1, c.vertices,
                                                                                           c.triangles));
        Model *model = model_read_file(name.c_str());
        ASSERT_NE(model, nullptr);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(model->tangents[3 * c.vertex + k], c.tangent[k], 1e-5f) << k;
        model_free(model);
    }
}

// Two bones: vertex 0 on bone 0, vertex 1 on bone 1, vertex 2 half and half.
class SkinningTest : public ModelTest {
protected:
    // The override must call the base SetUp itself, as the test framework calls only the most
    // derived one. If the load fails, the fatal assertion keeps the test body from running with a
    // null model_.
    void SetUp() override
    {
        ModelTest::SetUp();
        std::vector<V> vertices = {
            {{1, 0, 0}, {0, 0, 1}, {0, 0}, {1, 0}},
            {{0, 1, 0}, {1, 0, 0}, {1, 0}, {0, 1}},
            {{1, 1, 0}, {0, 0, 1}, {0, 1}, {1, 1}},
        };
        std::string name = data_file("skin.zm", "ZM2 2 bones\n" + chunk(10, 1, 1, 1, 1, vertices, {{0, 1, 2}}));
        model_ = model_load(name.c_str());
        ASSERT_NE(model_, nullptr);
    }
    Model *model_ = nullptr;
    // Bone 0 stays; bone 1 turns a quarter about z at (0, 1, 0) and moves
    // its pivot to (5, 0, 0).
    const float pivots_[6] = {0, 0, 0, 0, 1, 0};
    // Where each bone's pivot ends up, not an offset from it. A vertex p goes to R * (p - pivot) +
    // translation.
    const float translations_[6] = {0, 0, 0, 5, 0, 0};
    // Nine floats per bone, each group of three being the image of one axis. For bone 1, x goes to
    // (0, 1, 0) and y to (-1, 0, 0). Reading the groups as rows would turn the bone the other way.
    const float rotations_[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, -1, 0, 0, 0, 0, 1};
};

TEST_F(SkinningTest, PosedBonesMoveTheirVertices)
{
    mesh_skin(model_, pivots_, translations_, rotations_, 2);
    // Vertex 1 sits on its bone's pivot and so lands on the translation. Vertex 2 is (1, 0, 0)
    // from that pivot, which bone 1 takes to (0, 1, 0) + (5, 0, 0) = (5, 1, 0); averaged with the
    // unmoved (1, 1, 0) of bone 0 this is (3, 1, 0).
    const float expected[3][3] = {{1, 0, 0}, {5, 0, 0}, {3, 1, 0}};
    for (int v = 0; v < 3; v++)
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(model_->positions[3 * v + k], expected[v][k], 1e-6f) << v << " " << k;
    // The normal of vertex 1 turns with its bone; bind copy untouched.
    EXPECT_NEAR(model_->normals[3 + 0], 0, 1e-6f);
    EXPECT_NEAR(model_->normals[3 + 1], 1, 1e-6f);
    EXPECT_FLOAT_EQ(model_->positions[9 + 3], 0);
    EXPECT_FLOAT_EQ(model_->positions[9 + 4], 1);
    EXPECT_FLOAT_EQ(model_->normals[9 + 3], 1);

    // Skinning starts from the bind pose every time.
    mesh_skin(model_, pivots_, translations_, rotations_, 2);
    // Skinning the already moved vertex would start from (5, 0, 0), which is (5, -1, 0) from the
    // pivot, and end at x = 6.
    EXPECT_NEAR(model_->positions[3 * 1 + 0], 5, 1e-6f);
    // The rest pose has each translation equal to its bone's pivot. All zeros would pull bone 1's
    // vertices down by one unit.
    const float rest_translations[6] = {0, 0, 0, 0, 1, 0};
    const float identity[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    mesh_skin(model_, pivots_, rest_translations, identity, 2);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(model_->positions[i], model_->positions[9 + i], 1e-6f) << i;
}

TEST_F(SkinningTest, OtherBoneCountsLeaveTheMeshAlone)
{
    // The arrays are sized for the three bones passed in. Had they been applied, the zero
    // rotations would have put every vertex at (5, 5, 5), so an unchanged 1 shows that the call
    // did nothing.
    const float pivots[9] = {}, translations[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
    float rotations[27] = {};
    mesh_skin(model_, pivots, translations, rotations, 3);
    EXPECT_FLOAT_EQ(model_->positions[0], 1);
    EXPECT_FLOAT_EQ(model_->positions[4], 1);
    // Drawing with the right count skins through model_draw_skinned.
    const float zero[3] = {0, 0, 0}, orientation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    model_draw_skinned(model_, zero, zero, orientation, pivots_, translations_, rotations_, 2);
    EXPECT_NEAR(model_->positions[3], 5, 1e-6f);
}

TEST_F(ModelTest, LevelFilesHangFromTheModelInAscendingDistance)
{
    std::string base = chunk(8, 1, 1, 1, 1, QUAD, QUAD_TRIS);
    std::string name = data_file("models/rock.zm", "ZM1\n" + base);
    data_file("models/rock_lod2.zm", "ZM1\n" + chunk(8, 1, 1, 1, 1, QUAD, {{0, 1, 2}}));
    data_file("models/rock_lod0.5.zm.gz", testdata::gzip_bytes("ZM1\n" + chunk(9, 1, 1, 1, 1, QUAD, QUAD_TRIS)));
    data_file("models/rock_lodfar.zm", "ZM1\n" + base);   // no number: not a level
    data_file("models/rocky_lod1.zm", "ZM1\n" + base);    // another base name
    data_file("models/rock_lod3.zm", "not a model\n");    // unreadable: left out
    // Levels are looked for while the base model loads, so their files have to exist by now.
    Model *model = model_load(name.c_str());
    ASSERT_NE(model, nullptr);
    Model *near_level = model->next_level;
    ASSERT_NE(near_level, nullptr);
    Model *far_level = near_level->next_level;
    ASSERT_NE(far_level, nullptr);
    EXPECT_EQ(far_level->next_level, nullptr);
    EXPECT_FLOAT_EQ(model->level_distance, 0);
    // A level's distance is 2 to the power of the number in its name: 0.5 gives 1.4142 and 2 gives
    // 4.
    EXPECT_NEAR(near_level->level_distance, 1.4142f, 1e-4f);
    EXPECT_FLOAT_EQ(near_level->shininess, 9);
    // The stored name has no ".gz" although the file on disk does.
    EXPECT_STREQ(near_level->name, "@models/rock_lod0.5.zm");
    EXPECT_FLOAT_EQ(far_level->level_distance, 4);
    EXPECT_EQ(far_level->triangle_count, 1);

    // Which level is drawn at a distance d from the camera.
    struct Choice {
        // The value compared with the level distances is distance * scale + bias. The row {0, 10,
        // 0} fixes the order: it gives 10 and the far level, whereas scaling the sum would give 0
        // and the base model.
        float distance, bias, scale;
        const Model *expected;
    };
    const Choice choices[] = {
        {1.0f, 0, 1, model},          {1.5f, 0, 1, near_level}, {3.9f, 0, 1, near_level},
        {4.1f, 0, 1, far_level},      {100, 0, 0, model},       {0.5f, 2, 1, near_level},
        {2.1f, 2, 1, far_level},      {0, 10, 0, far_level},    {2.1f, 0, 2, far_level},
        {0.75f, 0, 2, near_level},
    };
    float position[3] = {10, 20, 30};
    for (const Choice &c : choices) {
        options.lod_bias = c.bias;
        options.lod_scale = c.scale;
        camera.position[0] = 10;
        // The offset (0, 0.6 d, 0.8 d) has length d, so the distance is exact up to rounding and
        // depends on two axes at once.
        camera.position[1] = 20 + c.distance * 0.6f;
        camera.position[2] = 30 + c.distance * 0.8f;
        EXPECT_EQ(model_choose_level(model, position), c.expected)
            << "distance " << c.distance << " bias " << c.bias << " scale " << c.scale;
    }
}

// The number after "_lod" is read as a decimal floating-point number; each
// data file that has one is a level at 2^number.
TEST_F(ModelTest, LevelNumberIsADecimalNumber)
{
    struct Case {
        std::vector<std::string> suffixes;  // after "<base>_lod"; ".gz" ones are gzipped
        // Expected distances in list order, which is ascending; an empty list means that no file
        // counts as a level. "2.5E-1" gives 2 to the 0.25, or 1.1892071, and "0x3" stops after the
        // 0 and gives 1.
        std::vector<float> distances;
    };
    const Case cases[] = {
        {{"2.zm"}, {4}},
        {{"-1.zm"}, {0.5f}},
        {{"+3.zm"}, {8}},
        {{".5.zm"}, {1.4142135f}},
        {{"1e1.zm"}, {1024}},
        {{"2.5E-1.zm"}, {1.1892071f}},
        {{"1e.zm"}, {2}},         // an "e" without digits is no exponent
        {{"0x3.zm"}, {1}},        // decimal only: the number is 0
        {{"far.zm", "inf.zm", "nan.zm", "+-2.zm", "-.zm"}, {}},
        // A file and its ".gz" twin are two data files: two levels.
        {{"2.zm", "2.zm.gz"}, {4, 4}},
    };
    const std::string body = "ZM1\n" + chunk(8, 1, 1, 1, 1, QUAD, QUAD_TRIS);
    int n = 0;
    for (const Case &c : cases) {
        // A new base name for each case keeps the level files of earlier cases, which stay on disk
        // while the loop runs, from being picked up here.
        std::string base = "lod_number" + std::to_string(n++);
        SCOPED_TRACE(base + "_lod" + c.suffixes[0]);
        for (const std::string &suffix : c.suffixes) {
            // The length test comes first because size() - 3 is unsigned: for a shorter suffix it
            // would wrap round and compare would throw.
            bool gz = suffix.size() > 3 && suffix.compare(suffix.size() - 3, 3, ".gz") == 0;
            data_file(base + "_lod" + suffix, gz ? testdata::gzip_bytes(body) : body);
        }
        std::string name = data_file(base + ".zm", body);
        Model *model = model_load(name.c_str());
        ASSERT_NE(model, nullptr);
        std::vector<float> distances;
        for (Model *level = model->next_level; level; level = level->next_level)
            distances.push_back(level->level_distance);
        // This has to be a fatal check, since the loop below indexes both lists with the same
        // counter.
        ASSERT_EQ(distances.size(), c.distances.size());
        for (size_t i = 0; i < distances.size(); i++)
            EXPECT_FLOAT_EQ(distances[i], c.distances[i]) << i;
    }
}

TEST_F(ModelTest, NewLevelGoesBeforeLevelsOfEqualDistance)
{
    std::string name = data_file("twin.zm", "ZM1\n" + chunk(8, 1, 1, 1, 1, QUAD, QUAD_TRIS));
    data_file("twin_lod1.zm", "ZM1\n" + chunk(11, 1, 1, 1, 1, QUAD, QUAD_TRIS));
    // "1" and "1.0" are different file names for the same distance, 2. The shininess values 11 and
    // 12 tell the two levels apart, and "1.0" sorts first because '0' comes before the 'z' of
    // ".zm".
    data_file("twin_lod1.0.zm", "ZM1\n" + chunk(12, 1, 1, 1, 1, QUAD, QUAD_TRIS));
    Model *model = model_load(name.c_str());
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->next_level, nullptr);
    ASSERT_NE(model->next_level->next_level, nullptr);
    // The data files come in sorted order: "twin_lod1.0.zm" first, then
    // "twin_lod1.zm", which goes in front of it.
    EXPECT_FLOAT_EQ(model->next_level->shininess, 11);
    EXPECT_FLOAT_EQ(model->next_level->next_level->shininess, 12);
}

TEST_F(ModelTest, CacheFindsModelsByNameThenIgnoringCase)
{
    std::string name = data_file("Cached.zm", "ZM1\n" + chunk(8, 1, 1, 1, 1, QUAD, QUAD_TRIS));
    int cached = model_cache.count;
    Model *model = model_load(name.c_str());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model_cache.count, cached + 1);
    EXPECT_EQ(model->stamp, model_generation);

    // Advancing the generation makes the old stamp differ, so the check after the load proves that
    // a cache hit stamps the model again.
    model_generation++;
    EXPECT_EQ(model_load(name.c_str()), model);
    EXPECT_EQ(model->stamp, model_generation);
    // Checked before the load with different case below, because that one adds the warning to the
    // same log.
    EXPECT_EQ(log_text().find("case mismatch"), std::string::npos);

    model_generation++;
    EXPECT_EQ(model_load("@cached.ZM"), model);
    EXPECT_EQ(model->stamp, model_generation);
    EXPECT_NE(log_text().find("Warning: case mismatch on '@cached.ZM'"), std::string::npos);
    EXPECT_EQ(model_cache.count, cached + 1);

    // Neither an unknown name nor a null one may leave an entry behind.
    EXPECT_EQ(model_load("@missing.zm"), nullptr);
    EXPECT_EQ(model_load(nullptr), nullptr);
    EXPECT_EQ(model_cache.count, cached + 1);
}

TEST_F(ModelTest, PurgeFreesModelsNotAskedForSinceTheGenerationAdvanced)
{
    std::string kept = data_file("kept.zm", "ZM1\n" + chunk(8, 1, 1, 1, 1, QUAD, QUAD_TRIS));
    std::string stale = data_file("stale.zm", "ZM1\n" + chunk(8, 1, 1, 1, 1, QUAD, QUAD_TRIS));
    std::string lod = data_file("stale_lod3.zm", "ZM1\n" + chunk(8, 1, 1, 1, 1, QUAD, QUAD_TRIS));
    int before = model_cache.count;
    Model *a = model_load(kept.c_str());
    Model *b = model_load(stale.c_str());
    ASSERT_TRUE(a && b && b->next_level);
    // Must be set before the purge, whose "deleting model" lines are checked further down.
    options.verbose = 1;
    model_generation++;
    // Only this model is asked for again, so it alone gets the new stamp and the other stays one
    // generation behind.
    ASSERT_EQ(model_load(kept.c_str()), a);
    // From here on b and its level are freed and must not be touched; a is still valid.
    models_purge_stale();
    EXPECT_EQ(model_cache.count, before + 1);
    EXPECT_EQ(dynarray_ptr_at(&model_cache, model_cache.count - 1), a);
    EXPECT_NE(log_text().find("deleting model " + stale), std::string::npos);
    EXPECT_EQ(log_text().find("deleting model " + kept), std::string::npos);

    // Stamp 0 (loaded before the first race) is never purged.
    a->stamp = 0;
    // Without the exemption for 0, the stamp would now differ from the generation and the model
    // would be purged like the stale one above.
    model_generation++;
    models_purge_stale();
    EXPECT_EQ(model_cache.count, before + 1);
    a->stamp = model_generation;  // let the fixture's purge free it
}

}  // namespace
