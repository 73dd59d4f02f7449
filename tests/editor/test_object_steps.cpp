// The object tools' steps on the synthetic field: transition tiles fitted
// around a painted tile, random variants from the game's generator,
// billboard picking and deletion, statue turns and decal placement.
#include <cmath>
#include <functional>
#include <set>

#include "editor_fixture.h"
#include "game/controls.h"
#include "resources/random.h"
#include "terrain/terrain_ground.h"
#include "track/track.h"

using editor_test::EditorField;
using editor_test::TILES;

namespace {

int word(int base, int other, int mask)
{
    return (base << 16) | (other << 8) | mask;
}

class ObjectSteps : public EditorField {
protected:
    void SetUp() override
    {
        EditorField::SetUp();
        saved_gl_uploads_ = terrain_gl_uploads;
        terrain_gl_uploads = 0;
        if (menu_keys.cursor_left == 0)
            menu_keys.cursor_left = 0x1001;
        // 0 grass, 1 dirt, 2 and 3 grass with dirt at the corners of
        // highest z (1 and 2) or of highest x (1 and 4), 4 another dirt.
        Terrain &t = *terrain_;
        t.tile_count = 5;
        t.tile_corners[0] = word(0, 0, 0);
        t.tile_corners[1] = word(1, 1, 0);
        t.tile_corners[2] = word(0, 1, 3);
        t.tile_corners[3] = word(0, 1, 5);
        t.tile_corners[4] = word(1, 1, 0);
    }
    void TearDown() override
    {
        dynarray_fail_growth = 0;
        free_track();
        if (terrain_->decals.items) {
            dynarray_free(&terrain_->decals);
            for (DynArray &list : terrain_->decal_merge)
                dynarray_free(&list);
            for (DynArray &bucket : terrain_->decal_buckets)
                dynarray_free(&bucket);
        }
        EditorField::TearDown();
        // Later tests in this process load tracks with their GL uploads.
        terrain_gl_uploads = saved_gl_uploads_;
    }
    int saved_gl_uploads_ = 1;
    int tile(int i, int j) const { return terrain_->tilemap[i + j * TILES]; }
    void make_decals()
    {
        dynarray_create(&terrain_->decals, sizeof(Decal));
        for (DynArray &list : terrain_->decal_merge)
            dynarray_create(&list, sizeof(int));
        for (DynArray &bucket : terrain_->decal_buckets)
            dynarray_create(&bucket, sizeof(int));
        Decal d{};
        d.x = 100;
        d.z = 100;
        d.size = 4;
        d.aspect = 0.5f;
        d.cos_angle = 1;
        dynarray_append(&terrain_->decals, &d);
        terrain_decal_index_rebuild(terrain_);
    }
};

}  // namespace

TEST_F(ObjectSteps, PaintedTileGetsTransitionNeighbours)
{
    mt_seed(7);
    editor.tile_type = 1;
    // Tile (10, 10) has its centre vertex at (21, 21).
    std::set<int> painted;
    for (int round = 0; round < 40; round++) {
        editor_tile_paint(21, 21, 0.5f);
        painted.insert(tile(10, 10));
    }
    // Types 1 and 4 share a word: both are painted, nothing else.
    EXPECT_EQ(painted, (std::set<int>{1, 4}));
    // The tile below (lower z) touches with its corners of highest z: type 2.
    EXPECT_EQ(tile(10, 9), 2);
    // The tile on the left touches with its corners of highest x: type 3.
    EXPECT_EQ(tile(9, 10), 3);
    // No type has dirt at the other corner sets: those stay grass.
    EXPECT_EQ(tile(11, 10), 0);
    EXPECT_EQ(tile(10, 11), 0);
    EXPECT_EQ(tile(9, 9), 0);
    EXPECT_EQ(terrain_->modified, 1);

    // A locked terrain keeps its tiles.
    terrain_->locked = 1;
    editor.tile_type = 0;
    editor_tile_paint(41, 41, 0.5f);
    EXPECT_EQ(tile(20, 20), 0);
    editor.tile_type = 1;
    editor_tile_paint(41, 41, 0.5f);
    EXPECT_EQ(tile(20, 20), 0);
    terrain_->locked = 0;

    // The panel's next plain type skips the transitions.
    // (4 shares dirt's word: an alternative texture, not a plain type.)
    editor.tile_type = 1;
    editor_next_plain_tile();
    EXPECT_EQ(editor.tile_type, 0);
    editor_next_plain_tile();
    EXPECT_EQ(editor.tile_type, 1);
}

TEST_F(ObjectSteps, BillboardsCycleCopyAndKeepTheLoadersOwn)
{
    for (int i = 0; i < 3; i++)
        add_billboard(100 + static_cast<float>(i), 0, 100, 2, 1, nullptr);
    track_objects.first_file_billboard = 1;
    editor_select_tool(TOOL_BILLBOARDS);
    editor.selected_billboard = 0;
    // Repeated presses on the cluster go round it.
    cursor(101, 100);
    const int expect[] = {1, 2, 0, 1};
    for (int e : expect) {
        editor_handle_key(menu_keys.cursor_left, 1);
        editor_handle_key(menu_keys.cursor_left, 0);
        EXPECT_EQ(editor.selected_billboard, e);
    }
    // A press on empty ground copies; a drag paints copies 2 ft apart.
    cursor(150, 150);
    editor_handle_key(menu_keys.cursor_left, 1);
    EXPECT_EQ(track_objects.billboards.count, 4);
    for (int x = 150; x <= 160; x++) {
        cursor(x, 150);
        editor_tick();
    }
    editor_handle_key(menu_keys.cursor_left, 0);
    EXPECT_EQ(track_objects.billboards.count, 4 + 5);
    for (int i = 4; i < track_objects.billboards.count - 1; i++)
        EXPECT_GE(track_billboard(i + 1)->position[0] - track_billboard(i)->position[0], 2);
    // The loader's own billboard 0 is not deleted; a track one is.
    editor.selected_billboard = 2;
    cursor(100, 100);
    EXPECT_EQ(editor_handle_key('x', 1), 1);
    EXPECT_EQ(track_objects.billboards.count, 9);
    cursor(150, 150);
    editor_handle_key('x', 1);
    EXPECT_EQ(track_objects.billboards.count, 8);
}

TEST_F(ObjectSteps, StatueTurnsKeepHowTheyStand)
{
    const float pi = 3.14159265f;
    add_statue(100, 0, 100, 0.5f, "missing.zm", "missing.png", nullptr);
    add_statue(120, 0, 100, -2 * pi - 1, "missing.zm", "missing.png", nullptr);
    add_statue(140, 0, 100, 4, "missing.zm", "missing.png", nullptr);
    editor_select_tool(TOOL_STATUES);
    struct Case {
        float x;
        float angle_after;
    };
    // The turn handle lies 4 ft from the centre against the angle's
    // direction; dragging it to 4 ft along -z from the centre gives angle 0.
    const Case cases[] = {{100, 0}, {120, -4 * pi}, {140, 4}};
    for (int i = 0; i < 3; i++) {
        // The pointer on the handle: the view centred there.
        const Statue *s = track_statue(i);
        game.mouse_x = 128;
        game.mouse_y = 128;
        editor.view_x = s->position[0] - 4 * std::sin(s->angle);
        editor.view_z = s->position[2] - 4 * std::cos(s->angle);
        editor_handle_key(menu_keys.cursor_left, 1);
        ASSERT_EQ(editor.grab, 2) << i;
        editor.view_x = 0;
        editor.view_z = 0;
        cursor(static_cast<int>(cases[i].x), 96);
        editor_tick();
        editor_handle_key(menu_keys.cursor_left, 0);
        EXPECT_NEAR(track_statue(i)->angle, cases[i].angle_after, 1e-5f) << i;
    }
    // A copy keeps the names, a delete takes the statue and its shape.
    editor.selected_statue = 0;
    cursor(60, 60);
    editor_handle_key('d', 1);
    ASSERT_EQ(track_objects.statues.count, 4);
    EXPECT_STREQ(track_statue(3)->texture_name, track_statue(0)->texture_name);
    EXPECT_STREQ(track_statue(3)->model_name, track_statue(0)->model_name);
    editor_handle_key('x', 1);
    EXPECT_EQ(track_objects.statues.count, 3);
}

TEST_F(ObjectSteps, DecalsPlaceTurnAndDelete)
{
    make_decals();
    editor_select_tool(TOOL_DECALS);
    editor.selected_decal = 0;
    struct Case {
        int orientation;
        float angle;
    };
    // Placed by 'd' one spacing (0.75 * 4 ft) towards the cursor at (110, 100).
    const float pi = 3.14159265f;
    const Case cases[] = {{ORIENT_COPY, 0}, {ORIENT_FLOW, -pi / 2}, {ORIENT_UPHILL, 0}};
    for (const Case &c : cases) {
        editor.selected_decal = 0;
        editor.decal_orientation = c.orientation;
        cursor(110, 100);
        editor_handle_key('d', 1);
        const Decal *d = static_cast<const Decal *>(dynarray_at(&terrain_->decals, editor.selected_decal));
        EXPECT_NEAR(d->x, 103, 1e-4f) << c.orientation;
        EXPECT_NEAR(d->z, 100, 1e-4f);
        EXPECT_NEAR(d->angle, c.angle, 1e-5f) << c.orientation;
        EXPECT_NEAR(d->sin_angle, std::sin(c.angle), 1e-5f);
    }
    // Random angles come from the game's generator: one seed, one angle.
    editor.decal_orientation = ORIENT_RANDOM;
    float angles[2];
    for (float &a : angles) {
        mt_seed(99);
        editor.selected_decal = 0;
        editor_handle_key('d', 1);
        a = static_cast<const Decal *>(dynarray_at(&terrain_->decals, editor.selected_decal))->angle;
        EXPECT_GE(a, -pi);
        EXPECT_LE(a, pi);
    }
    EXPECT_FLOAT_EQ(angles[0], angles[1]);
    EXPECT_EQ(terrain_->decals.count, 6);
    // 'X' takes every decal within 50 ft.
    cursor(100, 100);
    editor_handle_key('X', 1);
    EXPECT_EQ(terrain_->decals.count, 0);
    EXPECT_EQ(terrain_decals_in_rect(terrain_, 0, 0, 256, 256)->count, 0);
}

TEST_F(ObjectSteps, DecalDragsMoveTurnAndPaint)
{
    make_decals();
    editor_select_tool(TOOL_DECALS);
    editor.decal_orientation = ORIENT_COPY;
    auto decal = [this](int i) { return static_cast<const Decal *>(dynarray_at(&terrain_->decals, i)); };
    // By the centre: the decal follows the cursor.
    cursor(100, 100);
    editor_handle_key(menu_keys.cursor_left, 1);
    EXPECT_EQ(editor.grab, 1);
    cursor(110, 105);
    editor_tick();
    editor_handle_key(menu_keys.cursor_left, 0);
    EXPECT_FLOAT_EQ(decal(0)->x, 110);
    EXPECT_FLOAT_EQ(decal(0)->z, 105);
    // By the turn handle, 4 ft along -z at angle 0: it turns to the cursor.
    cursor(110, 101);
    editor_handle_key(menu_keys.cursor_left, 1);
    EXPECT_EQ(editor.grab, 2);
    cursor(106, 105);
    editor_tick();
    editor_handle_key(menu_keys.cursor_left, 0);
    EXPECT_NEAR(decal(0)->angle, 3.14159265f / 2, 1e-5f);
    EXPECT_NEAR(decal(0)->sin_angle, 1, 1e-5f);
    EXPECT_EQ(terrain_->decals.count, 1);
    // On free ground: one decal at the press, then one each time the cursor
    // is more than size * spacing (3 ft) from the last.
    cursor(50, 50);
    editor_handle_key(menu_keys.cursor_left, 1);
    EXPECT_EQ(editor.grab, 0);
    EXPECT_EQ(terrain_->decals.count, 2);
    for (int x = 50; x <= 60; x++) {
        cursor(x, 50);
        editor_tick();
    }
    editor_handle_key(menu_keys.cursor_left, 0);
    EXPECT_EQ(terrain_->decals.count, 2 + 2);  // at x 54 and 58
    EXPECT_FLOAT_EQ(decal(3)->x, 58);
    // Every decal is in the index where it now lies.
    const DynArray *near = terrain_decals_in_rect(terrain_, 40, 40, 70, 70);
    EXPECT_EQ(near->count, 3);
}

// A decal list that is full and cannot grow takes no decal by any of the
// three ways of placing one: the selection stays on the decal it was and
// the index lists every decal once.
TEST_F(ObjectSteps, AFullDecalListThatCannotGrowTakesNoDecal)
{
    make_decals();
    // Fifteen more, spread over the index's cells, fill the list's room.
    for (int i = 1; i < 16; i++) {
        Decal d = *static_cast<const Decal *>(dynarray_at(&terrain_->decals, 0));
        d.x = static_cast<float>(16 + 32 * (i % 8));
        d.z = static_cast<float>(16 + 32 * (i / 8));
        dynarray_append(&terrain_->decals, &d);
    }
    terrain_decal_index_rebuild(terrain_);
    ASSERT_EQ(terrain_->decals.count, terrain_->decals.capacity);
    editor_select_tool(TOOL_DECALS);
    editor.decal_orientation = ORIENT_COPY;
    const struct {
        const char *way;
        std::function<void()> place;
    } ways[] = {
        {"'d'", [] { editor_handle_key('d', 1); }},
        {"press on free ground", [] {
             editor_handle_key(menu_keys.cursor_left, 1);
             editor_handle_key(menu_keys.cursor_left, 0);
         }},
        {"drag", [] {
             editor.tool_held = 1;
             editor.grab = 0;
             editor_tick();
             editor.tool_held = 0;
         }},
    };
    dynarray_fail_growth = 1;
    for (const auto &w : ways) {
        SCOPED_TRACE(w.way);
        editor.selected_decal = 3;
        cursor(200, 200);
        w.place();
        EXPECT_EQ(terrain_->decals.count, 16);
        EXPECT_EQ(editor.selected_decal, 3);
        for (const DynArray &bucket : terrain_->decal_buckets) {
            const int *items = static_cast<const int *>(bucket.items);
            for (int k = 1; k < bucket.count; k++)
                EXPECT_LT(items[k - 1], items[k]) << "a decal listed twice";
        }
    }
    dynarray_fail_growth = 0;
    // With room again the next one goes in and is selected.
    editor_handle_key('d', 1);
    EXPECT_EQ(terrain_->decals.count, 17);
    EXPECT_EQ(editor.selected_decal, 16);
}

TEST_F(ObjectSteps, GatesAreTakenByCentreBeforeHandleInIndexOrder)
{
    track_timing.gate_count = 2;
    track_timing.gates = static_cast<TimingGate *>(xmalloc(2 * sizeof(TimingGate)));
    // Gate 1's handle lies on gate 0's handle and near gate 0's centre.
    track_timing.gates[0] = TimingGate{{100, 0, 100}, {1, 0, 0}, 4, 0};
    track_timing.gates[1] = TimingGate{{104, 0, 110}, {0, 0, -1}, 6, 0};
    editor_select_tool(TOOL_TIMING_GATE);
    cursor(103, 103);  // within 5 ft of gate 0's centre and its handle (104, 100)
    editor_handle_key(menu_keys.cursor_left, 1);
    EXPECT_EQ(editor.selected_gate, 0);
    EXPECT_EQ(editor.grab, 1);
    // The drag ends where the button comes up, even with no tick between.
    editor_handle_key(menu_keys.cursor_left, 0);
    EXPECT_FLOAT_EQ(track_timing.gates[0].centre[0], 103);
    EXPECT_FLOAT_EQ(track_timing.gates[0].centre[2], 103);
    track_timing.gates[0].centre[0] = track_timing.gates[0].centre[2] = 100;
    cursor(106, 100);  // only the handles are near: gate 0's first
    editor_handle_key(menu_keys.cursor_left, 1);
    EXPECT_EQ(editor.selected_gate, 0);
    EXPECT_EQ(editor.grab, 2);
    cursor(100, 110);
    editor_tick();
    editor_handle_key(menu_keys.cursor_left, 0);
    EXPECT_FLOAT_EQ(track_timing.gates[0].direction[2], 10);
    EXPECT_FLOAT_EQ(track_timing.gates[0].radius, 10);
    EXPECT_EQ(terrain_->modified, 1);
    // A locked terrain keeps its gates.
    terrain_->locked = 1;
    cursor(100, 100);
    editor_handle_key(menu_keys.cursor_left, 1);
    cursor(90, 90);
    editor_tick();
    editor_handle_key(menu_keys.cursor_left, 0);
    EXPECT_FLOAT_EQ(track_timing.gates[0].centre[0], 100);
    terrain_->locked = 0;
    cursor(200, 200);
    editor_handle_key(menu_keys.cursor_left, 1);
    EXPECT_EQ(editor.selected_gate, -1);
    EXPECT_EQ(editor.grab, 0);
    editor_handle_key(menu_keys.cursor_left, 0);
}
