// The editor's state: set-up with each track load, the commit and undo ring,
// the cursor mapping, the per-tick driver and the panel's clicks.
#include "editor/editor_state.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/controls.h"
#include "game/game_state.h"
#include "resources/helpers.h"
#include "terrain/terrain.h"
#include "terrain/terrain_ground.h"
#include "terrain/terrain_shading.h"
#include "track/track.h"

// The live fields are terrain->heights and terrain->shading; snapshot and shading_snapshot hold
// the same fields as of the last commit. Edits go to the live fields and widen the pending
// rectangle, outside which live and snapshot should agree. Each undo level packs what one
// committed rectangle held before.
EditorState editor;

const char *const editor_tool_names[TOOL_COUNT] = {
    "Raise", "Lower", "Smooth", "Smudge", "Snap", "Gradient Linear Paint", "Gradient Linear Add",
    "Gradient Radial Paint", "Gradient Radial Add", "Gradient Placement", "Gradient Edit", "Timing Gate",
    "Billboards", "Statues", "Tilemap Edit", "Decals",
};
const char *const editor_submode_names[SUBMODE_COUNT] = {"Assign", "Raise Only", "Lower Only"};
const char *const editor_orientation_names[ORIENT_COUNT] = {"Copy", "Random", "Flow", "Flow2", "Uphill"};

namespace {

// Rectangle bounds are inclusive, so {0, 0, 0, 0} is one vertex and an empty rectangle needs its
// end below its start.
constexpr EditorRect EMPTY_RECT = {0, 0, -1, -1};

bool rect_empty(const EditorRect &r)
{
    return r.x1 < r.x0 || r.z1 < r.z0;
}

size_t vertex_count(const Terrain *t)
{
    return static_cast<size_t>(t->size) * static_cast<size_t>(t->size);
}

// The + 1 comes from the inclusive bounds: x 2..5 by z 3..3 is 4 * 1 = 4 vertices. Callers test
// rect_empty first, since a negative side would wrap to a huge size_t.
size_t rect_count(const EditorRect &r)
{
    return static_cast<size_t>(r.x1 - r.x0 + 1) * static_cast<size_t>(r.z1 - r.z0 + 1);
}

// Freeing null is harmless, so a level that was never filled may be cleared too. Nulling the
// pointers keeps a reused ring slot from being freed twice.
void undo_level_clear(UndoLevel *level)
{
    std::free(level->heights);
    std::free(level->shading);
    level->heights = nullptr;
    level->shading = nullptr;
    level->rect = EMPTY_RECT;
}

// Copies rectangle r between a full field (row length n, `unit` elements a
// vertex) and a packed block, in the given direction.
template <typename T>
void copy_rect(T *field, T *block, const EditorRect &r, int n, int unit, bool to_block)
{
    // Counted in elements, not bytes: x 2..5 with 3 elements a vertex gives 4 * 3 = 12.
    const size_t row = static_cast<size_t>(r.x1 - r.x0 + 1) * unit;
    for (int z = r.z0; z <= r.z1; z++) {
        T *f = field + (static_cast<size_t>(z) * n + r.x0) * unit;
        T *b = block + static_cast<size_t>(z - r.z0) * row;
        if (to_block)
            std::memcpy(b, f, row * sizeof(T));
        else
            std::memcpy(f, b, row * sizeof(T));
    }
}

// Copies rectangle r from one full field into another.
template <typename T>
void copy_field_rect(T *to, const T *from, const EditorRect &r, int n, int unit)
{
    const size_t row = static_cast<size_t>(r.x1 - r.x0 + 1) * unit;
    for (int z = r.z0; z <= r.z1; z++) {
        const size_t at = (static_cast<size_t>(z) * n + r.x0) * unit;
        std::memcpy(to + at, from + at, row * sizeof(T));
    }
}

// Clips the rectangle to the terrain and grows the pending box round it. The box may cover
// vertices nobody touched: adding (10, 10) and then (20, 30) makes x 10..20 by z 10..30. That
// costs some copying but changes nothing, as untouched vertices match their snapshot.
void pending_add(int x0, int z0, int x1, int z1)
{
    const int n = editor.terrain->size;
    x0 = std::max(x0, 0);
    z0 = std::max(z0, 0);
    x1 = std::min(x1, n - 1);
    z1 = std::min(z1, n - 1);
    // A rectangle wholly off the terrain turns inside out when clipped and must not reach the
    // union below.
    if (x1 < x0 || z1 < z0)
        return;
    EditorRect &p = editor.pending;
    // The first rectangle replaces the empty one. Merging with EMPTY_RECT would pull x0 and z0 to
    // 0 and stretch the box to the terrain's corner.
    if (rect_empty(p)) {
        p = {x0, z0, x1, z1};
        return;
    }
    p.x0 = std::min(p.x0, x0);
    p.z0 = std::min(p.z0, z0);
    p.x1 = std::max(p.x1, x1);
    p.z1 = std::max(p.z1, z1);
}

// The live heights and shading of rectangle r from the snapshots.
void restore_from_snapshot(const EditorRect &r)
{
    Terrain *t = editor.terrain;
    copy_field_rect(t->heights, editor.snapshot, r, t->size, 1);
    if (t->shading)
        copy_field_rect(t->shading, editor.shading_snapshot, r, t->size, 3);
}

// The restore copies straight into the height field, past editor_write_height, so the terrain has
// to be told here that its heights changed.
void after_height_restore(const EditorRect &r)
{
    Terrain *t = editor.terrain;
    t->edit_generation++;
    terrain_mark_lowdetail_dirty(t, r.x0, r.z0, r.x1, r.z1);
}

// The snapshot exists only for a terrain with heights and at least 2 vertices a side, so this also
// keeps commit, undo and the tick off a track without an editable ground.
bool editing()
{
    return editor.terrain && editor.terrain->heights && editor.snapshot;
}

}  // namespace

// The terrain must not be null; the editor keeps the pointer but does not own it. View, tool and
// gradient values are set before the early return, so they are valid even when there is no ground
// to edit.
void editor_init(Terrain *terrain)
{
    // Releases the snapshots and undo blocks of the previous track before their pointers are
    // replaced.
    editor_free();
    editor.tool = TOOL_RAISE;
    editor.selected_gate = -1;
    editor.terrain = terrain;
    editor.tool_held = editor.pan_held = editor.hold_ticks = 0;
    editor.zoom = 1;
    editor.radius = 64;
    editor.focus = 0.125f;
    editor.strength = 8;
    editor.submode = SUBMODE_ASSIGN;
    editor.view_x = editor.view_z = terrain->extent / 2;
    editor.gradient_a[0] = terrain->extent / 2;
    editor.gradient_a[1] = terrain->extent / 2;
    editor.gradient_b[0] = terrain->extent * 0.6f;
    editor.gradient_b[1] = terrain->extent / 2;
    editor.profile_count = 0;
    editor.selected_point = -2;
    editor.selected_billboard = 0;
    editor.placed_billboard = -1;
    editor.billboard_spacing = 1;
    editor.selected_statue = 0;
    editor.tile_type = 0;
    editor.selected_decal = 0;
    editor.decal_orientation = ORIENT_FLOW;
    editor.decal_spacing = 0.75f;
    editor.grab = 0;
    for (UndoLevel &level : editor.undo)
        level.rect = EMPTY_RECT;
    editor.undo_next = 0;
    editor.undo_count = 0;
    editor.pending = EMPTY_RECT;
    editor.status = "OK";
    if (!terrain->heights || terrain->size < 2)
        return;
    const size_t n = vertex_count(terrain);
    editor.snapshot = static_cast<float *>(xmalloc(n * sizeof(float)));
    std::memcpy(editor.snapshot, terrain->heights, n * sizeof(float));
    editor.shading_snapshot = static_cast<unsigned char *>(xmalloc(n * 3));
    if (terrain->shading)
        std::memcpy(editor.shading_snapshot, terrain->shading, n * 3);
    else
        std::memset(editor.shading_snapshot, 0, n * 3);
    // With nothing pending this commit pushes an empty level, making undo_count 1. That is the
    // base level editor_undo refuses to step past.
    editor.commit_pending = 1;
    editor_commit();
}

void editor_free()
{
    std::free(editor.snapshot);
    std::free(editor.shading_snapshot);
    editor.snapshot = nullptr;
    editor.shading_snapshot = nullptr;
    for (UndoLevel &level : editor.undo)
        undo_level_clear(&level);
    editor.undo_next = editor.undo_count = 0;
    editor.tool_held = editor.pan_held = 0;
    editor.terrain = nullptr;
}

// Turns the pending edits into one undo level and brings the snapshots up to date. An empty
// pending rectangle still uses up a level.
void editor_commit()
{
    editor.commit_pending = 0;
    if (!editing())
        return;
    Terrain *t = editor.terrain;
    // Once the ring is full, undo_next points at the oldest level, whose blocks are freed here
    // before the slot is filled again.
    UndoLevel *level = &editor.undo[editor.undo_next];
    undo_level_clear(level);
    const EditorRect r = editor.pending;
    if (!rect_empty(r)) {
        // The level keeps what the rectangle held before; the snapshots
        // then take the rectangle's new contents.
        level->rect = r;
        level->heights = static_cast<float *>(xmalloc(rect_count(r) * sizeof(float)));
        level->shading = static_cast<unsigned char *>(xmalloc(rect_count(r) * 3));
        // The old contents must be packed before the snapshots take the live fields below; the
        // other way round the level would hold the new contents and undoing it would change
        // nothing.
        copy_rect(editor.snapshot, level->heights, r, t->size, 1, true);
        copy_rect(editor.shading_snapshot, level->shading, r, t->size, 3, true);
        copy_field_rect(editor.snapshot, t->heights, r, t->size, 1);
        if (t->shading)
            copy_field_rect(editor.shading_snapshot, t->shading, r, t->size, 3);
    }
    editor.pending = EMPTY_RECT;
    editor.undo_next = (editor.undo_next + 1) % EDITOR_UNDO_LEVELS;
    editor.undo_count = std::min(editor.undo_count + 1, EDITOR_UNDO_LEVELS);
}

// Until this runs, the latest edits differ from the snapshots and editor_undo can take them back
// without touching the ring.
void editor_commit_if_pending()
{
    editor.status = "OK";
    if (editor.commit_pending)
        editor_commit();
}

void editor_undo()
{
    if (!editing())
        return;
    Terrain *t = editor.terrain;
    if (t->locked) {
        editor.status = "Terrain locked!";
        return;
    }
    // No level has been pushed for these edits yet, so the snapshots are the state to return to
    // and the ring stays as it is.
    if (editor.commit_pending) {
        // The pending edits are the step to take back.
        const EditorRect r = editor.pending;
        if (!rect_empty(r)) {
            restore_from_snapshot(r);
            after_height_restore(r);
        }
        editor.pending = EMPTY_RECT;
        editor.commit_pending = 0;
        editor.status = "Undo!";
        return;
    }
    // The last level is never taken back, so a full ring gives EDITOR_UNDO_LEVELS - 1 steps.
    if (editor.undo_count <= 1) {
        editor.status = "No more undo levels!";
        return;
    }
    // Adding EDITOR_UNDO_LEVELS keeps the left side from going negative: with undo_next at 0 the
    // newest level is the last slot, while -1 % n would be -1 in C++.
    const int newest = (editor.undo_next + EDITOR_UNDO_LEVELS - 1) % EDITOR_UNDO_LEVELS;
    UndoLevel *level = &editor.undo[newest];
    const EditorRect r = level->rect;
    if (!rect_empty(r)) {
        // The level goes into the snapshots first and from there into the live fields, so both
        // agree again once the step is undone.
        copy_rect(editor.snapshot, level->heights, r, t->size, 1, false);
        copy_rect(editor.shading_snapshot, level->shading, r, t->size, 3, false);
        restore_from_snapshot(r);
    }
    undo_level_clear(level);
    // The freed slot is the next one to be written, so an undone step cannot be redone.
    editor.undo_next = newest;
    editor.undo_count--;
    t->edit_generation++;
    if (!rect_empty(r))
        terrain_mark_lowdetail_dirty(t, r.x0, r.z0, r.x1, r.z1);
    editor.status = "Undo!";
}

// Choosing the current tool again neither commits nor ends a drag.
void editor_select_tool(int tool)
{
    if (tool < 0 || tool >= TOOL_COUNT)
        return;
    if (tool != editor.tool) {
        editor_commit_if_pending();
        // A drag of the old tool ends here; the new one starts at its press.
        editor.tool_held = 0;
    }
    editor.tool = tool;
}

void editor_zoom_by(float factor)
{
    editor.zoom = std::clamp(editor.zoom * factor, EDITOR_ZOOM_MIN, EDITOR_ZOOM_MAX);
}

// The view centre may go one terrain width beyond each edge: with an extent of 2000 it stays
// within -2000..4000.
void editor_view_move(float dx, float dz)
{
    const float extent = editor.terrain ? editor.terrain->extent : 0;
    editor.view_x = std::clamp(editor.view_x + dx, -extent, 2 * extent);
    editor.view_z = std::clamp(editor.view_z + dz, -extent, 2 * extent);
}

// At zoom 1 the terrain's extent fills the window height. An extent of 2048 ft in 1024 pixels at
// zoom 2 gives 1 ft a pixel.
float editor_pixel_feet()
{
    const int h = std::max(game.window_height, 1);
    const float extent = editor.terrain ? editor.terrain->extent : 0;
    return extent / (static_cast<float>(h) * editor.zoom);
}

// Measures the cursor from the window's centre, which shows view_x, view_z. Both axes use the
// scale taken from the height, so a wider window shows more ground instead of stretching it. At 1
// ft a pixel in a 1600 pixel wide window, mouse_x 900 is 100 ft past view_x.
void editor_mouse_world(float *cx, float *cz)
{
    const int w = game.window_width, h = std::max(game.window_height, 1);
    const float extent = editor.terrain ? editor.terrain->extent : 0;
    const float scale = (1.0f / static_cast<float>(h)) * (extent / editor.zoom);
    *cx = static_cast<float>(game.mouse_x - w / 2) * scale + editor.view_x;
    *cz = static_cast<float>(game.mouse_y - h / 2) * scale + editor.view_z;
}

// Writes off the terrain, to a locked terrain or of a height that is not finite are dropped
// silently.
void editor_write_height(int x, int z, float height)
{
    Terrain *t = editor.terrain;
    if (x < 0 || z < 0 || x >= t->size || z >= t->size || t->locked || !std::isfinite(height))
        return;
    t->modified = 1;
    // The range only widens here: lowering the highest vertex leaves max_height as it was.
    t->max_height = std::max(t->max_height, height);
    t->min_height = std::min(t->min_height, height);
    t->heights[static_cast<size_t>(z) * t->size + x] = height;
    // Without this the commit would not copy the vertex into the snapshot and undo would not
    // restore it.
    pending_add(x, z, x, z);
}

void editor_relight_rect(int x0, int z0, int x1, int z1)
{
    Terrain *t = editor.terrain;
    TerrainLight light{};
    for (int k = 0; k < 3; k++) {
        light.sun_vector[k] = lighting.sun_vector[k];
        light.sun_color[k] = lighting.sun_color[k];
        light.ambient[k] = lighting.ambient[k];
    }
    terrain_relight_rect(t, &light, x0, z0, x1, z1);
    // Relighting can change shading where no height was written, so the whole rectangle becomes
    // part of the undo step.
    pending_add(x0, z0, x1, z1);
}

// Returns 1 for tools whose drag runs each tick, and 0 for those editor_tick paces with
// hold_ticks.
int editor_drag_step()
{
    switch (editor.tool) {
    case TOOL_GRADIENT_PLACEMENT:
        editor_gradient_placement_drag();
        return 1;
    case TOOL_GRADIENT_EDIT:
        editor_gradient_edit_drag();
        return 1;
    case TOOL_TIMING_GATE:
        editor_gate_drag();
        return 1;
    case TOOL_BILLBOARDS:
        editor_billboard_drag();
        return 1;
    case TOOL_STATUES:
        editor_statue_drag();
        return 1;
    case TOOL_DECALS:
        editor_decal_drag();
        return 1;
    default:
        return 0;
    }
}

// The view moves against the mouse so the ground follows the cursor: going from x 500 to 480 at 2
// ft a pixel adds 40 ft to view_x. The last position is then renewed, as each step covers just the
// movement since the one before.
void editor_pan_step()
{
    const float px = editor_pixel_feet();
    const float mx = static_cast<float>(game.mouse_x), my = static_cast<float>(game.mouse_y);
    editor_view_move((editor.pan_last_x - mx) * px, (editor.pan_last_y - my) * px);
    editor.pan_last_x = mx;
    editor.pan_last_y = my;
}

void editor_tick()
{
    if (!editing())
        return;
    editor_drop_buttons_under_menu();
    if (editor.tool_held && !editor_drag_step()) {
        switch (editor.tool) {
        case TOOL_RAISE:
        case TOOL_LOWER:
        case TOOL_SMOOTH:
        case TOOL_SMUDGE:
        case TOOL_GRADIENT_LINEAR_PAINT:
        case TOOL_GRADIENT_LINEAR_ADD:
        case TOOL_GRADIENT_RADIAL_PAINT:
        case TOOL_GRADIENT_RADIAL_ADD:
            // The test comes before the count, so a hold starting at 0 acts at once and then again
            // at ticks 32, 64 and so on.
            if (editor.hold_ticks % 32 == 0)
                editor_brush_apply();
            editor.hold_ticks++;
            break;
        case TOOL_SNAP:
            if (editor.hold_ticks % 16 == 0)
                editor_snap_apply();
            editor.hold_ticks++;
            break;
        case TOOL_TILEMAP_EDIT:
            if (editor.hold_ticks % 32 == 0) {
                float cx, cz;
                editor_mouse_world(&cx, &cz);
                // The radius is kept in pixels, so the painted area in feet shrinks as the view
                // zooms in: 64 pixels at 2 ft each is 128 ft.
                editor_tile_paint(cx, cz, editor.radius * editor_pixel_feet());
            }
            editor.hold_ticks++;
            break;
        default:
            break;
        }
    }
    if (editor.pan_held)
        editor_pan_step();
}

// Returns 1 when the click falls on the panel, even on a row that does nothing, and 0 when it lies
// outside.
int editor_palette_click()
{
    const float w = static_cast<float>(std::max(game.window_width, 1));
    const float h = static_cast<float>(std::max(game.window_height, 1));
    // The panel's cells are square, 32 to the window height, so columns scale with the aspect. In
    // a 1600 by 900 view there are about 56.9 columns, and mouse_x 300 falls in column 10.
    const float aspect = game.view_half_height > 0 ? game.view_half_width / game.view_half_height : w / h;
    const float column_f = static_cast<float>(game.mouse_x) / w * aspect * 32;
    const float row_f = static_cast<float>(game.mouse_y) / h * 32;
    // Tested before the casts, which cut towards zero and would put -0.5 into cell 0.
    if (column_f < 0 || row_f < 0)
        return 0;
    const int column = static_cast<int>(column_f), row = static_cast<int>(row_f);
    if (column > 12)
        return 0;
    // Columns 0..5 step a value down and 6..12 step it up.
    const bool right = column >= 6;
    const float extent = editor.terrain ? editor.terrain->extent : 0;
    // The first rows are the tools, the row being the tool's number. The cases below start at 16,
    // right after the sixteen names, so another tool would have to move them down.
    if (row < TOOL_COUNT) {
        editor_select_tool(row);
        return 1;
    }
    switch (row) {
    case 16:
        editor.submode = (editor.submode + 1) % SUBMODE_COUNT;
        break;
    case 17:
        editor_save();
        break;
    case 18:
        // The factors are reciprocal, so one click each way restores the zoom unless a limit cut
        // it.
        editor_zoom_by(right ? 1.5f : 2.0f / 3.0f);
        break;
    case 19:
        editor.strength = std::clamp(editor.strength * (right ? 2.0f : 0.5f), 0.0f, extent);
        break;
    case 20:
        editor.focus = std::clamp(editor.focus + (right ? 0.125f : -0.125f), 0.0f, 1.0f);
        break;
    case 21:
        // The lower limit shifts the steps: 8 goes down to 1, not 0, and from there up to 9, 17
        // and on to 57, then 64.
        editor.radius = std::clamp(editor.radius + (right ? 8.0f : -8.0f), 1.0f, 64.0f);
        break;
    case 22:
        // This row and the next act by the current tool; for the remaining tools the click is
        // taken without effect.
        if (editor.tool == TOOL_BILLBOARDS) {
            editor.billboard_spacing =
                std::clamp(editor.billboard_spacing + (right ? 0.25f : -0.25f), 0.25f, 10000.0f);
        } else if (editor.tool == TOOL_GRADIENT_EDIT) {
            // No point may be selected, as with the -2 set by editor_init, so the index is checked
            // before use.
            const int i = editor.selected_point;
            if (i >= 0 && i < editor.profile_count)
                editor.segment_type[i] = editor.segment_type[i] == SEGMENT_CURVE ? SEGMENT_LINE : SEGMENT_CURVE;
        } else if (editor.tool == TOOL_TILEMAP_EDIT) {
            editor_next_plain_tile();
        } else if (editor.tool == TOOL_DECALS) {
            editor.decal_spacing = std::clamp(editor.decal_spacing + (right ? 0.0625f : -0.0625f), 0.25f, 10000.0f);
        }
        break;
    case 23:
        if (editor.tool == TOOL_BILLBOARDS) {
            const int i = editor.selected_billboard;
            if (i >= 0 && i < static_cast<int>(track_objects.billboards.count) && editor.terrain) {
                Billboard *b = track_billboard(i);
                b->y_offset += right ? 0.25f : -0.25f;
                // The height is worked out afresh from the ground plus the offset, so the
                // billboard also settles onto ground that was reshaped beneath it.
                b->position[1] = terrain_height_at(editor.terrain, b->position[0], b->position[2]) + b->y_offset;
            }
        } else if (editor.tool == TOOL_DECALS) {
            editor.decal_orientation = (editor.decal_orientation + 1) % ORIENT_COUNT;
        }
        break;
    default:
        break;
    }
    return 1;
}
