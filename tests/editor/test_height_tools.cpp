// The height tools on a small synthetic field, against heights worked out by
// hand from the brush rules: brush radius 4 ft with full effect to 2 ft, so
// a vertex 3 ft from the cursor has weight 1/2 and one at 2.828 ft
// (2, 2 off) weight 0.6274; at 4 ft a vertex is left alone.
#include <cmath>
#include <string>
#include <vector>

#include "editor_fixture.h"

using editor_test::EditorField;
using editor_test::N;

namespace {

struct Expect {
    int x, z;
    float height;
};

struct BrushCase {
    const char *name;
    int tool;
    int submode;
    float strength;
    float (*field)(int, int);
    int press_x, press_z;  // where the button went down (Smudge's trail starts there)
    int x, z;              // cursor of the application
    int applications;
    std::vector<Expect> expect;
};

float flat(int, int)
{
    return 0;
}
float ramp(int x, int)
{
    return static_cast<float>(x);
}
float spike(int x, int z)
{
    return x == 100 && z == 100 ? 12.0f : 0.0f;
}

class HeightTools : public EditorField {
protected:
    void brush(const BrushCase &c)
    {
        restart(c.field);
        editor.tool = c.tool;
        editor.submode = c.submode;
        editor.strength = c.strength;
        editor.radius = 4;
        editor.focus = 0.5f;
        cursor(c.press_x, c.press_z);
        editor_handle_key(menu_keys_left(), 1);
        cursor(c.x, c.z);
        for (int i = 0; i < c.applications; i++)
            editor_brush_apply();
    }
    static int menu_keys_left();
};

}  // namespace

#include "game/controls.h"

int HeightTools::menu_keys_left()
{
    if (menu_keys.cursor_left == 0)
        menu_keys.cursor_left = 0x1001;
    return menu_keys.cursor_left;
}

TEST_F(HeightTools, BrushesGiveTheHandWorkedHeights)
{
    const float w3 = 0.5f, w22 = 0.627417f, w31 = 0.379361f;
    const std::vector<BrushCase> cases = {
        {"raise", TOOL_RAISE, SUBMODE_ASSIGN, 8, flat, 100, 100, 100, 100, 1,
         {{100, 100, 8}, {101, 101, 8}, {102, 100, 8}, {103, 100, 8 * w3}, {102, 102, 8 * w22}, {103, 101, 8 * w31},
          {104, 100, 0}, {96, 100, 0}}},
        {"lower", TOOL_LOWER, SUBMODE_ASSIGN, 2, flat, 100, 100, 100, 100, 1,
         {{100, 100, -2}, {97, 100, -2 * w3}, {98, 98, -2 * w22}, {100, 104, 0}}},
        {"raise twice in one place is raise once", TOOL_RAISE, SUBMODE_ASSIGN, 8, flat, 100, 100, 100, 100, 2,
         {{100, 100, 8}, {103, 100, 4}}},
        {"raise with lower only", TOOL_RAISE, SUBMODE_LOWER_ONLY, 8, flat, 100, 100, 100, 100, 1,
         {{100, 100, 0}, {103, 100, 0}}},
        {"lower with raise only", TOOL_LOWER, SUBMODE_RAISE_ONLY, 8, flat, 100, 100, 100, 100, 1,
         {{100, 100, 0}, {103, 100, 0}}},
        {"lower with lower only", TOOL_LOWER, SUBMODE_LOWER_ONLY, 8, flat, 100, 100, 100, 100, 1,
         {{100, 100, -8}}},
        // Strength below 2: the vertex and its two row neighbours.
        {"smooth 1", TOOL_SMOOTH, SUBMODE_ASSIGN, 1, spike, 100, 100, 100, 100, 1,
         {{100, 100, 4}, {99, 100, 4}, {101, 100, 4}, {102, 100, 0}, {100, 101, 0}}},
        // Strength 2: rows of 3, 5 and 3 vertices, 11 in all.
        {"smooth 2", TOOL_SMOOTH, SUBMODE_ASSIGN, 2, spike, 100, 100, 100, 100, 1,
         {{100, 100, 12.0f / 11}, {102, 100, 12.0f / 11}, {100, 101, 12.0f / 11}, {101, 101, 12.0f / 11},
          {99, 99, 12.0f / 11}, {102, 101, 0}, {103, 100, 0}}},
        // The stroke ran from x 100 to 103: samples 0, 0.5, 1 and 1.5 ft back
        // along it, so on a ramp of slope 1 the target is x - 0.75.
        {"smudge", TOOL_SMUDGE, SUBMODE_ASSIGN, 2, ramp, 100, 100, 103, 100, 1,
         {{103, 100, 102.25f}, {105, 100, 104.25f}, {106, 100, 106 - 0.75f * w3}, {107, 100, 107}}},
        {"smudge before the cursor moved a foot", TOOL_SMUDGE, SUBMODE_ASSIGN, 2, ramp, 100, 100, 100, 100, 1,
         {{100, 100, 100}, {101, 100, 101}}},
        {"smudge at strength 0", TOOL_SMUDGE, SUBMODE_ASSIGN, 0, ramp, 100, 100, 103, 100, 1,
         {{103, 100, 103}, {104, 100, 104}}},
    };
    for (const BrushCase &c : cases) {
        SCOPED_TRACE(c.name);
        brush(c);
        for (const Expect &e : c.expect)
            EXPECT_NEAR(height(e.x, e.z), e.height, 1e-4f) << e.x << "," << e.z;
        EXPECT_TRUE(all_finite());
    }
}

TEST_F(HeightTools, ABrushMarksTheEditAndKeepsTheHeightRange)
{
    editor.tool = TOOL_RAISE;
    editor.strength = 8;
    editor.radius = 4;
    cursor(100, 100);
    const int generation = terrain_->edit_generation;
    editor_brush_apply();
    EXPECT_EQ(editor.commit_pending, 1);
    EXPECT_STREQ(editor.status, "Update needed!");
    EXPECT_EQ(terrain_->edit_generation, generation + 1);
    EXPECT_EQ(terrain_->modified, 1);
    EXPECT_FLOAT_EQ(terrain_->max_height, 8);

    // A locked terrain takes no heights, the edit is still marked.
    restart(flat);
    terrain_->locked = 1;
    editor.tool = TOOL_RAISE;
    editor_brush_apply();
    EXPECT_FLOAT_EQ(height(100, 100), 0);
    EXPECT_EQ(editor.commit_pending, 1);
    terrain_->locked = 0;
}

// Snap onto the grid of every 4th vertex (strength 4): a product field
// h = x z / 100 is not flat, so the inner vertices land on the two
// triangles of the coarse cell (100..104, 100..104) and its corners stay.
TEST_F(HeightTools, SnapLandsTheCellOnTheCoarseTriangles)
{
    restart([](int x, int z) { return static_cast<float>(x * z) / 100; });
    editor.tool = TOOL_SNAP;
    editor.strength = 4;
    cursor(101, 102);
    editor_snap_apply();
    const Expect expect[] = {
        {100, 100, 100},     {104, 104, 108.16f}, {104, 100, 104},   {101, 100, 101},
        {101, 101, 102.04f}, {103, 101, 104.04f}, {101, 103, 104.04f}, {102, 102, 104.08f},
        {105, 101, 106.05f}, {99, 101, 99.99f},
    };
    for (const Expect &e : expect)
        EXPECT_NEAR(height(e.x, e.z), e.height, 1e-3f) << e.x << "," << e.z;

    // At or below the spacing a 2 x 2 block takes its own heights.
    restart([](int x, int z) { return static_cast<float>(x * z) / 100; });
    editor.strength = 1;
    const std::vector<float> before = heights();
    editor_snap_apply();
    EXPECT_EQ(heights(), before);
}

TEST_F(HeightTools, SnapshotHeightAtTheFullLevelIsTheTerrainQuery)
{
    restart([](int x, int z) { return std::sin(static_cast<float>(x) * 0.3f) * 5 + static_cast<float>(z % 7); });
    for (float x = 3.1f; x < 250; x += 17.3f)
        for (float z = 1.7f; z < 250; z += 13.9f)
            EXPECT_NEAR(editor_snapshot_height(terrain_, editor_test::LEVELS, x, z), terrain_height_at(terrain_, x, z),
                        1e-4f);
}

// The gradients: A (100, 100), B (120, 100) and a profile rising from 5 at
// A to 25 at 20 ft; the brush covers everything at full weight.
class Gradients : public HeightTools {
protected:
    void set_up(int tool, float strength, float base)
    {
        restart([base](int, int) { return base; });
        editor.tool = tool;
        editor.strength = strength;
        editor.radius = 64;
        editor.focus = 1;
        editor.gradient_a[0] = 100;
        editor.gradient_a[1] = 100;
        editor.gradient_b[0] = 120;
        editor.gradient_b[1] = 100;
        editor.profile[0] = {0, 5};
        editor.profile[1] = {20, 25};
        editor.segment_type[0] = SEGMENT_LINE;
        editor.profile_count = 2;
        cursor(110, 100);
    }
};

TEST_F(Gradients, LinearAndRadialInPaintAndAddModes)
{
    struct Case {
        const char *name;
        int tool;
        float base;
        std::vector<Expect> expect;
    };
    const std::vector<Case> cases = {
        // Distance along A..B: before A the first height, beyond the last the last.
        {"linear paint", TOOL_GRADIENT_LINEAR_PAINT, 0, {{103, 98, 8}, {110, 120, 15}, {95, 100, 5}, {125, 100, 25}}},
        {"linear add", TOOL_GRADIENT_LINEAR_ADD, 10, {{103, 98, 18}, {95, 100, 15}, {125, 100, 35}}},
        // In front of A the distance from A; behind it, from the line A..B.
        {"radial paint", TOOL_GRADIENT_RADIAL_PAINT, 0, {{103, 104, 10}, {97, 104, 9}, {90, 96, 9}, {100, 100, 5}}},
        {"radial add", TOOL_GRADIENT_RADIAL_ADD, 2, {{103, 104, 12}, {97, 104, 11}, {130, 100, 27}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_up(c.tool, 1, c.base);
        editor_brush_apply();
        for (const Expect &e : c.expect)
            EXPECT_NEAR(height(e.x, e.z), e.height, 1e-4f) << e.x << "," << e.z;
    }
}

// Strength 0.25 moves a vertex a quarter of its change per application.
TEST_F(Gradients, ARateBelowOneReachesTheProfileInSteps)
{
    set_up(TOOL_GRADIENT_LINEAR_PAINT, 0.25f, 0);
    const float expect[] = {2, 4, 6, 8, 8};  // vertex (103, 100), target 8
    for (float e : expect) {
        editor_brush_apply();
        EXPECT_NEAR(height(103, 100), e, 1e-4f);
    }
    // The gradient tools leave their change uncommitted.
    EXPECT_EQ(editor.commit_pending, 1);
}

TEST_F(Gradients, CurvedSegmentsFollowTheirTangents)
{
    set_up(TOOL_GRADIENT_LINEAR_PAINT, 1, 0);
    editor.profile[0] = {0, 0};
    editor.profile[1] = {10, 10};
    editor.profile[2] = {20, 0};
    editor.profile_count = 3;
    editor.segment_type[0] = SEGMENT_CURVE;
    editor.segment_type[1] = SEGMENT_CURVE;
    // Chord slopes 1 and -1: the tangent at the middle point is their mean, 0.
    EXPECT_FLOAT_EQ(editor_profile_slope(0), 1);
    EXPECT_FLOAT_EQ(editor_profile_slope(1), 0);
    EXPECT_FLOAT_EQ(editor_profile_slope(2), -1);
    // Hermite with m0 = 10, m1 = 0 at q = 1/2: 5 + 2.5 - 1.25.
    EXPECT_NEAR(editor_profile_height(5), 6.25f, 1e-5f);
    EXPECT_NEAR(editor_profile_height(10), 10, 1e-5f);
    EXPECT_NEAR(editor_profile_height(15), 6.25f, 1e-5f);
    // A curve beside a line meets it with the line's slope.
    editor.segment_type[1] = SEGMENT_LINE;
    EXPECT_FLOAT_EQ(editor_profile_slope(1), -1);
    editor.segment_type[0] = SEGMENT_LINE;
    editor.segment_type[1] = SEGMENT_CURVE;
    EXPECT_FLOAT_EQ(editor_profile_slope(1), 1);
}

// Degenerate set-ups give numbers, never NaN: B on A, a profile of one
// point, a segment of no length, a chord of no length.
TEST_F(Gradients, DegenerateGradientsStayFinite)
{
    set_up(TOOL_GRADIENT_LINEAR_PAINT, 1, 0);
    editor.gradient_b[0] = editor.gradient_a[0];
    editor.gradient_b[1] = editor.gradient_a[1];
    editor_profile_sample();
    EXPECT_EQ(editor.profile_count, 1);
    EXPECT_FLOAT_EQ(editor.profile[0].d, 0);
    EXPECT_TRUE(std::isfinite(editor_profile_slope(0)));
    EXPECT_FLOAT_EQ(editor_profile_slope(0), 0);
    for (int tool : {TOOL_GRADIENT_LINEAR_PAINT, TOOL_GRADIENT_LINEAR_ADD, TOOL_GRADIENT_RADIAL_PAINT,
                     TOOL_GRADIENT_RADIAL_ADD}) {
        editor.tool = tool;
        editor_brush_apply();
        EXPECT_TRUE(all_finite()) << tool;
    }
    const ProfilePoint same[3] = {{4, 2}, {5, 3}, {4, 2}};
    EXPECT_TRUE(std::isfinite(editor_profile_deviation(same, 3)));

    // Point B dragged onto A with a profile kept: B keeps the profile's
    // length in the direction it had.
    set_up(TOOL_GRADIENT_PLACEMENT, 1, 0);
    editor.selected_point = -1;
    cursor(120, 100);
    editor_handle_key(menu_keys_left(), 1);
    EXPECT_EQ(editor.grab, 2);
    cursor(100, 100);
    editor_tick();
    EXPECT_FLOAT_EQ(editor.gradient_b[0], 120);
    EXPECT_FLOAT_EQ(editor.gradient_b[1], 100);
    cursor(100, 130);
    editor_tick();
    EXPECT_NEAR(editor.gradient_b[0], 100, 1e-4f);
    EXPECT_NEAR(editor.gradient_b[1], 120, 1e-4f);
    editor_handle_key(menu_keys_left(), 0);
}

// Placing the gradient samples the ground along A..B; editing a point and
// stamping the profile gives the heights the profile shows.
TEST_F(Gradients, PlacedEditedAndStampedGradientGivesItsProfile)
{
    restart([](int x, int) { return static_cast<float>(x) * 0.5f; });
    editor.gradient_a[0] = 100;
    editor.gradient_a[1] = 100;
    editor.gradient_b[0] = 130;
    editor.gradient_b[1] = 100;
    editor_select_tool(TOOL_GRADIENT_PLACEMENT);
    // Take A, drag it to (60, 100), let go: the profile is sampled.
    cursor(101, 102);
    editor_handle_key(menu_keys_left(), 1);
    EXPECT_EQ(editor.grab, 1);
    cursor(60, 100);
    editor_tick();
    editor_handle_key(menu_keys_left(), 0);
    ASSERT_GE(editor.profile_count, 2);
    const int count = editor.profile_count;
    EXPECT_FLOAT_EQ(editor.profile[0].d, 0);
    EXPECT_NEAR(editor.profile[0].h, 30, 1e-4f);
    EXPECT_NEAR(editor.profile[count - 1].d, 70, 1e-4f);
    EXPECT_NEAR(editor.profile[count - 1].h, 65, 1e-4f);
    // A straight slope simplifies to a few points, all on the slope.
    EXPECT_LE(count, 3);
    for (int i = 0; i < count; i++)
        EXPECT_NEAR(editor.profile[i].h, 30 + editor.profile[i].d * 0.5f, 1e-3f);

    // Gradient Edit: a press on the line between two points inserts one
    // (shown at (A.x + d, A.z - h)); dragging it makes a peak at 20 ft.
    editor_select_tool(TOOL_GRADIENT_EDIT);
    cursor(80, 60);
    editor_handle_key(menu_keys_left(), 1);
    ASSERT_EQ(editor.grab, 1);
    const int peak = editor.selected_point;
    ASSERT_GT(peak, 0);
    EXPECT_EQ(editor.profile_count, count + 1);
    cursor(80, 40);  // height 60 at distance 20
    editor_tick();
    editor_handle_key(menu_keys_left(), 0);
    EXPECT_FLOAT_EQ(editor.profile[peak].d, 20);
    EXPECT_FLOAT_EQ(editor.profile[peak].h, 60);

    // Stamp it with Linear Paint at full strength over the whole line.
    editor_select_tool(TOOL_GRADIENT_LINEAR_PAINT);
    editor.strength = 1;
    editor.radius = 64;
    editor.focus = 1;
    cursor(95, 100);
    editor_handle_key(menu_keys_left(), 1);
    editor_tick();
    editor_handle_key(menu_keys_left(), 0);
    // The profile by hand: 30 at A, 60 at 20 ft, then down to 65 at 70 ft
    // through whatever sampled points lie between (all on x / 2).
    for (int x = 60; x <= 130; x += 5) {
        const float d = static_cast<float>(x - 60);
        EXPECT_NEAR(height(x, 100), editor_profile_height(d), 1e-3f) << x;
        EXPECT_NEAR(height(x, 93), editor_profile_height(d), 1e-3f) << x;
    }
    EXPECT_NEAR(height(70, 100), 45, 1e-3f);
    EXPECT_NEAR(height(80, 100), 60, 1e-3f);
}

TEST_F(Gradients, EditDeletesAnInnerPointDraggedPastANeighbourAndFlattens)
{
    set_up(TOOL_GRADIENT_EDIT, 1, 0);
    editor.profile[0] = {0, 0};
    editor.profile[1] = {10, 4};
    editor.profile[2] = {20, 0};
    editor.profile_count = 3;
    cursor(110, 96);
    editor_handle_key(menu_keys_left(), 1);
    EXPECT_EQ(editor.selected_point, 1);
    cursor(125, 96);
    editor_tick();
    EXPECT_EQ(editor.profile_count, 2);
    EXPECT_EQ(editor.selected_point, -1);
    editor_handle_key(menu_keys_left(), 0);
    // End points only move up and down.
    cursor(120, 100);
    editor_handle_key(menu_keys_left(), 1);
    EXPECT_EQ(editor.selected_point, 1);
    cursor(140, 90);
    editor_tick();
    EXPECT_FLOAT_EQ(editor.profile[1].d, 20);
    EXPECT_FLOAT_EQ(editor.profile[1].h, 10);
    editor_handle_key(menu_keys_left(), 0);
    editor_handle_key('f', 1);
    EXPECT_EQ(editor.profile_count, 2);
    EXPECT_FLOAT_EQ(editor.profile[0].h, 0);
    EXPECT_FLOAT_EQ(editor.profile[1].h, 0);
    EXPECT_FLOAT_EQ(editor.profile[1].d, 20);
}
