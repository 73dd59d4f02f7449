// Projection, overlay space and the head-up display.
#pragma once

struct Bike;
struct RaceResult;

// The view's half height at the default field of view on a 4:3 window: HUD
// sizes are fractions of the view's half height over this.
constexpr float HUD_REFERENCE_HALF_HEIGHT = 1.0711110050565857f;

// The field of view the projection accepts, in degrees (horizontal on 4:3).
constexpr float HUD_FOV_MIN = 10.0f;
constexpr float HUD_FOV_MAX = 170.0f;

// Viewport and perspective projection for a window of that size; stores the
// view's half extents in game.view_half_width and game.view_half_height.
// A window without pixels keeps the last projection (before the first it is
// taken as one pixel high or wide), and a field of view outside
// HUD_FOV_MIN .. HUD_FOV_MAX is taken as the nearer end, so the extents are
// always finite and above 0.
void set_projection(float width, float height);
// Pushes the model-view matrix and lays a page of height u units over the
// 4:3 area centred in the view, its origin at page position (x, y) from the
// area's top-left corner (y up). pen: that origin measured from the window's
// top-left corner in page units; scale: page units to window pixels (x, y).
// The caller pops the matrix.
void begin_overlay_space(float u, float x, float y, float pen[2], float scale[2]);
// A flat alpha-blended rectangle in the current space, at z = 0.
void draw_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1);
// A ring segment from angle a0 to a1 (radians, 0 up, positive towards +x)
// between the radii r0 and r1, coloured c0 inside and c1 outside (RGBA).
void draw_arc(float a0, float a1, float r0, float r1, const float c0[4], const float c1[4]);
// The lean arc at the centre of the view.
void draw_lean_indicator(const Bike *bike);
// The loading screen with its message over the whole view (inside a begun
// frame; drawn by the world renderer).
void draw_loading_screen(const char *text);
// The rider's instruments (rider and chase views).
void draw_race_hud(int followed_slot);
// The overlay of every view: results, read-outs, message lines (unless the
// open menu page shows them itself), and "End of demo" once a played demo
// has run out (with --debug the log says when that line comes and goes).
void draw_hud_overlay(int followed_slot, bool message_lines = true);
// The newest `count` lines of the message ring (at most the five the HUD
// shows; fewer when fewer were written), oldest first, in white shadowed
// text from the current origin down, one unit a line.
void draw_message_lines(int count);
// A white shadowed label centred across the view, on a grid of thirty lines
// to the view's height: `down` lines below the top line.
void draw_view_label(const char *text, float down);

// Largest render statistics seen since the last reset: ground polygons,
// model triangles, billboards, decals, texture changes, shader changes,
// model vertices.
constexpr int HUD_RENDER_STATS = 7;
extern int render_stats_max[HUD_RENDER_STATS];
void hud_render_stats_reset();

// The read-outs' texts, worked out from the race without drawing.

// Times as minutes, seconds and tenths ("%d:%02d.%d") or thousandths
// ("%d:%02d.%03d") of the time truncated to whole milliseconds; a negative
// or not-a-number time prints as 0, a huge one as the largest shown.
void hud_format_tenths(char *out, int size, double seconds);
void hud_format_millis(char *out, int size, double seconds);
// Ticks from entry a to entry b of table (a standings or results table of
// count entries): compared at their last crossings when their crossings are
// equal, else at their gate times at the gate both have passed. Sets *t to
// b's tick and *u to a's; 0 when either is unknown.
void hud_entry_ticks(const RaceResult *table, int count, int b, int a, int *t, int *u);

constexpr int HUD_TEXT_SIZE = 64;

// One row of the results box.
struct HudResultsRow {
    char number[HUD_TEXT_SIZE];
    char lap[HUD_TEXT_SIZE];
    char gap[HUD_TEXT_SIZE];
    char best_time[HUD_TEXT_SIZE];
    char best_lap[HUD_TEXT_SIZE];
};
// The row of entry i of table (count entries).
void hud_results_row(const RaceResult *table, int count, int i, HudResultsRow *row);

// The pitboard's lines; a line not shown is "".
struct HudPitboard {
    char number[HUD_TEXT_SIZE];
    char position[HUD_TEXT_SIZE];  // "P%d" in a time trial, else "L%d P%d"
    char gap[HUD_TEXT_SIZE];
    char last[HUD_TEXT_SIZE];
    char best[HUD_TEXT_SIZE];
};
// The pitboard of the bike in slot (nothing when the slot has none: 0).
int hud_pitboard(int slot, HudPitboard *board);
// The blue-flag banner for the rider in slot: the numbers of the riders
// about to lap it, each between spaces; "" when none.
void hud_blue_flag_text(int slot, char *out, int size);
// The ping read-out "Ping - %dms (%dms offset)": the client's own round trip
// and how far the race clock is behind the server's estimated one, in whole
// milliseconds. 0 (and "") offline or before the server gave the client a
// slot.
int hud_ping_text(char *out, int size);
// The position of the bike in slot on the track map, in map units (0..1
// across the field); 0 when the slot has no bike.
int hud_map_position(int slot, float pos[2]);
