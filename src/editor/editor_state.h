// The track editor's state and the operations its parts share: the height
// tools, the object tools, the keys, the undo ring and the screen.
//
// Heights: every height tool computes from `snapshot`, the heights as of the
// last commit. Undo keeps memory proportional to the edits: each level holds
// only the rectangle its commit changed, with the heights and shading that
// rectangle had before, and `shading_snapshot` keeps the shading as of the
// last commit so that a commit can tell what it replaces.
#pragma once

#include <cstddef>

#include "editor/editor.h"

struct Terrain;

enum EditorTool {
    TOOL_RAISE,
    TOOL_LOWER,
    TOOL_SMOOTH,
    TOOL_SMUDGE,
    TOOL_SNAP,
    TOOL_GRADIENT_LINEAR_PAINT,
    TOOL_GRADIENT_LINEAR_ADD,
    TOOL_GRADIENT_RADIAL_PAINT,
    TOOL_GRADIENT_RADIAL_ADD,
    TOOL_GRADIENT_PLACEMENT,
    TOOL_GRADIENT_EDIT,
    TOOL_TIMING_GATE,
    TOOL_BILLBOARDS,
    TOOL_STATUES,
    TOOL_TILEMAP_EDIT,
    TOOL_DECALS,
    TOOL_COUNT
};

enum EditorSubmode { SUBMODE_ASSIGN, SUBMODE_RAISE_ONLY, SUBMODE_LOWER_ONLY, SUBMODE_COUNT };

enum DecalOrientation { ORIENT_COPY, ORIENT_RANDOM, ORIENT_FLOW, ORIENT_FLOW2, ORIENT_UPHILL, ORIENT_COUNT };

enum SegmentType { SEGMENT_LINE, SEGMENT_CURVE };

constexpr int PROFILE_MAX_POINTS = 4096;
// The zoom's bounds: the window height shows from 16 field widths down to
// 1/1024 of one, and the cursor mapping and the brush stay finite.
constexpr float EDITOR_ZOOM_MIN = 1.0f / 16;
constexpr float EDITOR_ZOOM_MAX = 1024;
constexpr int EDITOR_UNDO_LEVELS = 8;

extern const char *const editor_tool_names[TOOL_COUNT];
extern const char *const editor_submode_names[SUBMODE_COUNT];
extern const char *const editor_orientation_names[ORIENT_COUNT];

struct ProfilePoint {
    float d;  // distance from A, feet
    float h;  // height, feet
};

// A vertex rectangle, inclusive; empty when x1 < x0.
struct EditorRect {
    int x0, z0, x1, z1;
};

// One committed state, kept as the change from the state before it: the
// rectangle the commit changed and that rectangle's heights and shading
// before the commit (NULL for an empty rectangle).
struct UndoLevel {
    EditorRect rect;
    float *heights;
    unsigned char *shading;
};

struct EditorState {
    Terrain *terrain;
    float *snapshot;                  // [N*N] heights as of the last commit
    unsigned char *shading_snapshot;  // [N*N*3] shading as of the last commit
    EditorRect pending;               // what changed since the last commit
    int commit_pending;
    float view_x, view_z;
    float zoom;
    int tool_held;
    int pan_held;
    int hold_ticks;
    float pan_last_x, pan_last_y;
    int tool;
    int submode;
    float radius;
    float focus;
    float strength;
    int selected_gate;
    int grab;
    float trail_x, trail_z;
    float gradient_a[2];
    float gradient_b[2];
    ProfilePoint profile[PROFILE_MAX_POINTS];
    unsigned char segment_type[PROFILE_MAX_POINTS];
    int profile_count;
    int selected_point;
    int selected_billboard;
    int placed_billboard;
    float billboard_spacing;
    int selected_statue;
    int tile_type;
    int selected_decal;
    int decal_orientation;
    float decal_spacing;
    UndoLevel undo[EDITOR_UNDO_LEVELS];
    int undo_next;
    int undo_count;
    const char *status;
    char key_text[64];
};

extern EditorState editor;


// Snapshot and undo ring catch up with the heights and shading; one level more.
void editor_commit();
// "OK", then a commit when edits are pending: the common start of a tool
// press, release or change.
void editor_commit_if_pending();
// One step back: pending edits are dropped, or else the newest level.
// Sets the status ("Undo!", "No more undo levels!", "Terrain locked!").
void editor_undo();
// Selects a tool, committing pending edits first when it is another one.
void editor_select_tool(int tool);
// The zoom times factor, held within its bounds.
void editor_zoom_by(float factor);
// Moves the view centre by (dx, dz) feet, keeping it within one field width
// of the field, so that the cursor point never runs off beyond reach.
void editor_view_move(float dx, float dz);

// The cursor point on the ground, and the feet one window pixel covers.
void editor_mouse_world(float *cx, float *cz);
float editor_pixel_feet();

// Writes one height through the lock, the bounds and the height range,
// and records it for the next commit; nothing when refused.
void editor_write_height(int x, int z, float height);
// Relights a vertex rectangle with the track's light and records it.
void editor_relight_rect(int x0, int z0, int x1, int z1);

// One step of the held tool's drag at the cursor: 1 for the tools that
// follow the cursor every tick (gradient placement and editing, gates,
// billboards, statues, decals), 0 for the others, which do nothing here.
int editor_drag_step();
// One step of the pan: the view follows the cursor since the last step.
void editor_pan_step();
// Ends a drag whose button release went to a menu opened over the editor.
void editor_drop_buttons_under_menu();

// Panel press: 1 when the cursor is over the panel (the press is used up).
int editor_palette_click();
// Writes every track file; 1 when all were written (status "Saved!"), else
// 0 with every file as it was before and the failing file in the status.
// What an earlier save cut short is put back first.
int editor_save();
// Test support: when set, called after each saver of editor_save with the
// name it reports ("billboards", "timing_gates", "terrain", "statues").
extern void (*editor_save_step_hook)(const char *saved);

// Height tools.
void editor_brush_apply();
void editor_snap_apply();
void editor_height_press();
void editor_height_release();
void editor_gradient_placement_press();
void editor_gradient_placement_drag();
void editor_gradient_placement_release();
void editor_gradient_edit_press();
void editor_gradient_edit_drag();
void editor_profile_flatten();
float editor_snapshot_vertex_height(const Terrain *terrain, int level, int x, int z);
float editor_snapshot_height(const Terrain *terrain, int level, float x, float z);
float editor_profile_slope(int i);
float editor_profile_height(float t);
float editor_radial_profile_height(float x, float z);
float editor_profile_deviation(const ProfilePoint *points, int n);
// Simplifies points 0..n-1 of the profile in place; the count left.
int editor_profile_simplify(int n);
// Samples the profile along A..B from the snapshot.
void editor_profile_sample();

// Object, tile-map and decal tools.
void editor_gate_press();
void editor_gate_drag();
int editor_billboard_pick();
void editor_billboard_press();
void editor_billboard_drag();
void editor_billboard_delete();
void editor_statue_grab();
void editor_statue_drag();
void editor_statue_delete();
void editor_statue_copy();
void editor_tile_paint(float x, float z, float radius);
void editor_tile_fit_corners(Terrain *terrain, int i, int j, int type, int mask);
void editor_next_plain_tile();
void editor_decal_grab();
void editor_decal_drag();
void editor_decal_place(int step);
void editor_decal_delete(float radius);
