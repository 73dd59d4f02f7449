// The generated models of the game's data set: every one loads, their
// textures are sound PNG files, and the rider's skin follows its bones.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bike/bike_info.h"
#include "resources/shape.h"
#include "resources/test_model_fixture.h"

namespace {

// Points RL_HOME at the game's own folder for the length of one test. The override is held in an
// optional so that it can begin after the base SetUp and end before the base TearDown, rather than
// with the fixture object.
class GeneratedModelTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        game_.emplace("RL_HOME", RL_GAME_DIR);
        data_dir_reset();
    }
    void TearDown() override
    {
        game_.reset();
        ModelTest::TearDown();
    }
    std::optional<testdata::ScopedEnv> game_;
};

// Returns a set, so a model shared by several bikes is loaded and checked once. The names keep
// their leading "@", and the four given outright are scenery that is added beside the bike table.
std::set<std::string> table_models()
{
    std::set<std::string> names = {"@startgate.zm", "@tree.zm", "@haybale.zm", "@tower.zm"};
    for (int i = 0; bike_info_table[i]; i++) {
        const BikeInfo *b = bike_info_table[i];
        // All twelve names of a record must be set: each becomes a std::string, which cannot be
        // made from a null pointer.
        for (const char *name :
             {b->frame_model, b->fork_upper_model, b->fork_lower_model, b->swingarm_model, b->front_wheel_model,
              b->rear_wheel_model, b->rider_head_model, b->rider_body_model, b->rider_body_fp_model,
              b->side_plates_model, b->front_plate_model, b->rider_plate_model})
            names.insert(name);
    }
    return names;
}

TEST_F(GeneratedModelTest, EveryModelOfTheDataSetLoads)
{
    // Names from the table and from the folder walk meet in one set. A file the table names too is
    // checked once, while a table name without a file stays in the set and fails at model_load.
    std::set<std::string> names = table_models();
    // And every other .zm file in the game folder.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(RL_GAME_DIR))
        if (entry.path().extension() == ".zm")
            names.insert("@" + std::filesystem::relative(entry.path(), RL_GAME_DIR).string());
    const BikeInfo &info = *bike_info_table[0];
    // The skinned models are told by the first bike's names. A bike with a rider body of its own
    // would be expected to have no bones unless its name joined this set.
    const std::set<std::string> skinned = {info.rider_body_model, info.rider_body_fp_model, info.rider_plate_model,
                                           "@rider_body_lod5.zm"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        Model *model = model_load(name.c_str());
        ASSERT_NE(model, nullptr);
        for (Model *mesh = model; mesh; mesh = mesh->next_mesh) {
            EXPECT_GT(mesh->triangle_count, 0);
            EXPECT_EQ(mesh->bone_count, skinned.count(name) ? 9 : 0);
        }
    }
    // The tree has its coarse level for the distance.
    Model *tree = model_load("@tree.zm");
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(tree->next_level, nullptr);
    EXPECT_FLOAT_EQ(tree->next_level->level_distance, 128);
    EXPECT_LT(tree->next_level->triangle_count, tree->triangle_count);
    // The bike's round parts, its wheels and the rider seen from away have
    // a coarser level from 32 ft, of the same meshes with fewer triangles
    // (the swingarm, of boxes, has nothing to spare).
    for (const BikeInfo *const *b = bike_info_table; *b; b++)
        for (const char *name : {(*b)->frame_model, (*b)->fork_upper_model, (*b)->fork_lower_model,
                                 (*b)->front_wheel_model, (*b)->rear_wheel_model, (*b)->rider_body_model,
                                 (*b)->rider_head_model}) {
            SCOPED_TRACE(name);
            Model *model = model_load(name);
            ASSERT_NE(model, nullptr);
            const Model *coarse = model->next_level;
            ASSERT_NE(coarse, nullptr);
            EXPECT_FLOAT_EQ(coarse->level_distance, 32);
            EXPECT_EQ(coarse->next_level, nullptr);
            int fine_triangles = 0, coarse_triangles = 0, fine_meshes = 0, coarse_meshes = 0;
            for (const Model *mesh = model; mesh; mesh = mesh->next_mesh, fine_meshes++)
                fine_triangles += mesh->triangle_count;
            for (const Model *mesh = coarse; mesh; mesh = mesh->next_mesh, coarse_meshes++) {
                coarse_triangles += mesh->triangle_count;
                EXPECT_EQ(mesh->bone_count, model->bone_count);
            }
            EXPECT_EQ(coarse_meshes, fine_meshes);
            // Whole-number arithmetic: with 100 fine triangles the limit is 200 / 3 = 66, so the
            // coarse level may have 65 at most.
            EXPECT_LT(coarse_triangles, fine_triangles * 2 / 3);
            EXPECT_EQ(model_has_reflective(coarse), model_has_reflective(model));
        }
    // The chrome exhaust is the frame's reflective mesh.
    EXPECT_EQ(model_has_reflective(model_load(info.frame_model)), 1);
    EXPECT_EQ(log_text().find("Warning"), std::string::npos) << log_text();
}

// What the generated tracks place on their ground exists and loads.
TEST_F(GeneratedModelTest, EveryStatueOfTheTracksLoads)
{
    // Counted so that the test cannot pass by finding no statues at all.
    int statues = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(RL_GAME_DIR)) {
        if (entry.path().filename() != "statues" || !entry.is_regular_file())
            continue;
        std::istringstream lines(testdata::read_file(entry.path().string()));
        std::string line;
        while (std::getline(lines, line)) {
            char model[1024], texture[1024], shape[1024];
            float x, y, z, angle;
            // Each line must give all seven fields; a blank line gives EOF and fails too. The
            // width 1023 leaves one character of each 1024-character buffer for the closing zero.
            ASSERT_EQ(std::sscanf(line.c_str(), "[ %f %f %f ] %f %1023s %1023s %1023s", &x, &y, &z, &angle, model,
                                  texture, shape),
                      7)
                << line;
            SCOPED_TRACE(line);
            EXPECT_NE(model_load(model), nullptr);
            EXPECT_TRUE(std::filesystem::exists(std::string(RL_GAME_DIR) + "/" + (texture + 1)));
            if (std::string(shape) != "null") {
                // The word null means a statue without a shape. Any other name must give an
                // instance, which belongs to the caller and is released with free.
                CollisionShape *instance = shape_instance_new(shape);
                EXPECT_NE(instance, nullptr);
                free(instance);
            }
            statues++;
        }
    }
    EXPECT_GT(statues, 0);
}

TEST_F(GeneratedModelTest, TexturesAreSoundImages)
{
    std::set<std::string> pngs = {"tree.png", "haybale.png", "tower.png"};
    for (int i = 0; bike_info_table[i]; i++) {
        const BikeInfo *b = bike_info_table[i];
        for (const char *name : {b->bike_texture, b->wheels_texture, b->rider_head_texture, b->rider_body_texture}) {
            // With its recolours "-alt1" to "-alt3".
            std::string stock = name + 1;
            // The last dot is used, so dots earlier in the name do no harm: "wheels.png" has it at
            // 6, and n = 2 gives "wheels-alt2.png".
            size_t dot = stock.rfind('.');
            pngs.insert(stock);
            for (int n = 1; n <= 3; n++)
                pngs.insert(stock.substr(0, dot) + "-alt" + std::to_string(n) + stock.substr(dot));
        }
    }
    for (const std::string &png : pngs) {
        std::string command = "pngcheck -q '" + std::string(RL_GAME_DIR) + "/" + png + "'";
        // A zero result needs pngcheck both to run and to accept the file, so a machine without
        // the tool fails here as well.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
}

struct Vec {
    float x, y, z;
};

// The rest pose is a flat array of three floats per bone: bone 3 starts at float 9. The first
// bike's pose serves all the checks, so the rider models tested with it must be built on that
// pose.
Vec rest_pivot(int bone)
{
    const float *p = bike_info_table[0]->rider_rest_pose + 3 * bone;
    return {p[0], p[1], p[2]};
}

// Where each bone's own vertices lie in the bind pose: arms out along x
// from the shoulders, legs down from the hips, the torso between.
bool in_bone_region(int bone, const float *p)
{
    const float eps = 0.01f;
    float x = p[0], y = p[1];
    // Only one side's pivots are read; the other side's limits are their mirror image, made by
    // negating x.
    float elbow = rest_pivot(1).x, shoulder = rest_pivot(3).x, knee = rest_pivot(5).y, hip = rest_pivot(7).y;
    // Of the limbs, even bones lie at negative x and odd ones at positive x. The regions overlap
    // around the joints, so this tells whether a vertex may belong to a bone, not which bone it
    // belongs to.
    switch (bone) {
    case 0: return x < -elbow + eps;
    case 1: return x > elbow - eps;
    case 2: return x > -elbow - eps && x < -shoulder + 0.2f;
    case 3: return x < elbow + eps && x > shoulder - 0.2f;
    case 4: return y < knee + eps && x < 0;
    case 5: return y < knee + eps && x > 0;
    case 6: return y > knee - eps && y < hip + 0.25f && x < 0.1f;  // the thighs meet at the seat
    case 7: return y > knee - eps && y < hip + 0.25f && x > -0.1f;
    default: return std::fabs(x) < 0.6f && y > hip - 0.25f;
    }
}

TEST_F(GeneratedModelTest, RiderSkinsAreBuiltOnTheRestPose)
{
    const BikeInfo &info = *bike_info_table[0];
    struct Case {
        const char *name;
        std::set<int> bones;  // bones that own vertices outright
    };
    // The three skins differ in the bones they cover: the whole body has all nine, the "fp" body
    // lacks bone 8, and the plate hangs on bone 8 alone.
    const Case cases[] = {
        {info.rider_body_model, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {info.rider_body_fp_model, {0, 1, 2, 3, 4, 5, 6, 7}},
        {info.rider_plate_model, {8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Model *model = model_load(c.name);
        ASSERT_NE(model, nullptr);
        std::set<int> owners;
        for (int v = 0; v < model->vertex_count; v++) {
            const float *w = model->weights + 9 * v;
            // A weight of exactly 1 makes this bone the vertex's sole owner. Vertices blended
            // between bones have no owner and are passed over.
            for (int b = 0; b < 9; b++)
                if (w[b] == 1) {
                    owners.insert(b);
                    EXPECT_TRUE(in_bone_region(b, model->positions + 3 * v))
                        << "vertex " << v << " of bone " << b << " at " << model->positions[3 * v] << " "
                        << model->positions[3 * v + 1];
                }
        }
        EXPECT_EQ(owners, c.bones);
    }
}

// Every bone at rest but the left forearm, which is turned a quarter about
// y and lifted: its vertices follow, the rest stay, the elbow blends.
TEST_F(GeneratedModelTest, PosedForearmMovesItsVerticesOnly)
{
    const BikeInfo &info = *bike_info_table[0];
    Model *model = model_load(info.rider_body_model);
    ASSERT_NE(model, nullptr);
    float pivots[27], translations[27], rotations[81];
    for (int b = 0; b < 9; b++) {
        Vec p = rest_pivot(b);
        // With no rotation and a translation equal to the pivot, the two cancel out and the vertex
        // stays at its bind position.
        pivots[3 * b] = translations[3 * b] = p.x;
        pivots[3 * b + 1] = translations[3 * b + 1] = p.y;
        pivots[3 * b + 2] = translations[3 * b + 2] = p.z;
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::copy(identity, identity + 9, rotations + 9 * b);
    }
    // The matrix is stored by columns, so its last three numbers send z to x; read by rows it
    // would turn the other way.
    const float turn[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};  // x goes to -z
    std::copy(turn, turn + 9, rotations);
    translations[1] += 0.5f;

    const float eye[3] = {0, 0, 0};
    model_draw_skinned(model, eye, eye, turn, pivots, translations, rotations, 9);
    int moved = 0, kept = 0, blended = 0;
    // The positions array holds the posed vertices first and the bind pose behind them: with 100
    // vertices the bind pose starts at float 300.
    size_t bind = static_cast<size_t>(model->vertex_count) * 3;
    for (int v = 0; v < model->vertex_count; v++) {
        const float *now = model->positions + 3 * v, *rest = model->positions + bind + 3 * v;
        float w = model->weights[9 * v];
        float q[3] = {rest[0] - pivots[0], rest[1] - pivots[1], rest[2] - pivots[2]};
        float posed[3] = {translations[0] + q[2], translations[1] + q[1], translations[2] - q[0]};
        // The other bones are at rest and leave the vertex where it is, so together they count as
        // 1 - w of the bind position. An elbow vertex with w = 0.5 ends halfway between the two.
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(now[k], w * posed[k] + (1 - w) * rest[k], 1e-4f) << "vertex " << v << " axis " << k;
        if (w == 1)
            moved++;
        else if (w == 0)
            kept++;
        else
            blended++;
    }
    EXPECT_GT(moved, 0);
    EXPECT_GT(kept, moved);
    EXPECT_GT(blended, 0);
}

}  // namespace
