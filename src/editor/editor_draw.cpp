// The editor screen: the terrain seen from straight above with the objects
// and the current tool's marks, and the tool panel down the left edge.
#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "editor/editor_state.h"
#include "game/game_state.h"
#include "game/render_objects.h"
#include "menu/menu_state.h"
#include "platform/kova_log.h"
#include "resources/font.h"
#include "resources/gl_ext.h"
#include "resources/helpers.h"
#include "resources/model.h"
#include "resources/shaders.h"
#include "resources/shared_state.h"
#include "resources/texture.h"
#include "terrain/terrain.h"
#include "terrain/terrain_ground.h"
#include "terrain/terrain_lod.h"
#include "track/track.h"

namespace {

constexpr float TWO_PI = 6.283185307179586f;
// Angles are held in radians, while glRotatef takes degrees.
constexpr float RAD_TO_DEG = 57.29577951308232f;

// Draws in the current colour and matrix, at height 0. Point 0 lies towards +z and point 16
// towards +x, the same sine and cosine order that draw_gates uses.
void circle(float x, float z, float r)
{
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 64; i++) {
        // The angle stops at 63/64 of a turn, because GL_LINE_LOOP joins the last point back to
        // the first.
        const float t = static_cast<float>(i) * (1.0f / 64) * TWO_PI;
        glVertex3f(x + r * std::sin(t), 0, z + r * std::cos(t));
    }
    glEnd();
}

void line(float x0, float z0, float x1, float z1)
{
    glBegin(GL_LINES);
    glVertex3f(x0, 0, z0);
    glVertex3f(x1, 0, z1);
    glEnd();
}

// A centre with an arrow towards the turn handle 4 ft away.
void mark(float x, float z, float angle)
{
    // The shape is built pointing towards -z and then turned about y, so the handle ends up at x -
    // 4 sin(angle), z - 4 cos(angle). An angle of 0 puts it straight up the screen.
    glPushMatrix();
    glTranslatef(x, 0, z);
    glRotatef(angle * RAD_TO_DEG, 0, 1, 0);
    circle(0, 0, 0.5f);
    circle(0, -4, 0.5f);
    // The shaft runs from the rim of one circle to the rim of the other: 0.5 ft from the centre,
    // and 4 - 0.5 = 3.5 ft.
    line(0, -0.5f, 0, -3.5f);
    line(0, -3.5f, -1, -2.5f);
    line(0, -3.5f, 1, -2.5f);
    glPopMatrix();
}

void shade(bool selected)
{
    const float v = selected ? 1.0f : 0.0f;
    glColor3f(v, v, v);
}

// The outer circle is where the brush stops having effect. The inner one encloses the vertices
// that editor_brush_apply changes at full weight.
void brush_circles(float cx, float cz)
{
    // The radius is kept in pixels and turned into feet here, so the brush keeps its size on the
    // screen at every zoom. A radius of 40 at 0.5 ft per pixel is 20 ft, and a focus of 0.25 then
    // gives an inner circle of 5 ft.
    const float big_r = editor.radius * editor_pixel_feet();
    glDisable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    if (editor.focus > 0)
        circle(cx, cz, big_r * editor.focus);
    circle(cx, cz, big_r);
}

// Outlines the cell that editor_snap_apply would flatten. Both must double the spacing under the
// same limits, or the outline would not match the edit.
void draw_snap_cell(float cx, float cz)
{
    const Terrain *t = editor.terrain;
    // The cell grows in powers of two until it is at least the strength: with a spacing of 1 and a
    // strength of 5 it goes 1, 2, 4, 8. The level count bounds the loop when the strength is very
    // large.
    float cell = t->spacing;
    for (int k = 0; cell < editor.strength && k <= t->levels; k++)
        cell *= 2;
    // floor rounds down on both sides of zero: with a cell of 8, 13 gives 8 and -3 gives -8.
    const float x0 = std::floor(cx / cell) * cell, z0 = std::floor(cz / cell) * cell;
    glDisable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    glBegin(GL_LINE_LOOP);
    glVertex3f(x0, 0, z0);
    glVertex3f(x0, 0, z0 + cell);
    glVertex3f(x0 + cell, 0, z0 + cell);
    glVertex3f(x0 + cell, 0, z0);
    glEnd();
}

void draw_gradient_guides()
{
    const float *a = editor.gradient_a, *b = editor.gradient_b;
    // Texturing, blending and the colour are put back by the pop, so the caller's later drawing
    // does not inherit the faint blended lines.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT | GL_ENABLE_BIT | GL_CURRENT_BIT);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The line stands out fully while A and B are being placed and is only a faint reminder under
    // the other gradient tools.
    glColor4f(1, 1, 1, editor.tool == TOOL_GRADIENT_PLACEMENT ? 1.0f : 0.25f);
    line(a[0], a[1], b[0], b[1]);
    line(a[0] - 10, a[1], a[0] + 10, a[1]);
    line(a[0], a[1] - 10, a[0], a[1] + 10);
    // The 5 ft circles are the areas in which editor_gradient_placement_press picks up A or B.
    circle(a[0], a[1], 5);
    circle(b[0], b[1], 5);
    glColor4f(1, 1, 1, 0.25f);
    const int i = editor.selected_point;
    // With a profile point selected, the ring about A shows that point's distance on the ground.
    // Otherwise it passes through B. The range test also rejects the negative values that mean no
    // selection.
    if (editor.tool == TOOL_GRADIENT_EDIT && i >= 0 && i < editor.profile_count)
        circle(a[0], a[1], editor.profile[i].d);
    else
        circle(a[0], a[1], std::hypot(b[0] - a[0], b[1] - a[1]));
    glPopAttrib();
}

// Plots the profile on the map with A as its origin: distance runs along +x and height along -z,
// which is up the screen, both in feet. editor_gradient_edit_press and editor_gradient_edit_drag
// undo this same mapping, so the three must change together. At least one point is required, since
// the first and last are read unchecked; tool_marks tests for that.
void draw_profile_graph()
{
    const ProfilePoint *p = editor.profile;
    const int count = editor.profile_count;
    glDisable(GL_TEXTURE_2D);
    glPushMatrix();
    glTranslatef(editor.gradient_a[0], 0, editor.gradient_a[1]);
    glColor3f(0, 0, 0);
    glBegin(GL_LINE_LOOP);
    // The outline starts and ends on the zero height line, so the loop closes along the base of
    // the graph.
    glVertex3f(p[0].d, 0, 0);
    for (int i = 0; i < count; i++) {
        // A curve is sampled every 0.25 ft and stops short of its end, which the next pass adds:
        // from 10 to 11 it emits 10, 10.25, 10.5 and 10.75. The last point starts no segment, so
        // its type is ignored.
        if (editor.segment_type[i] == SEGMENT_CURVE && i < count - 1) {
            for (float s = p[i].d; s < p[i + 1].d; s += 0.25f)
                glVertex3f(s, 0, -editor_profile_height(s));
        } else {
            glVertex3f(p[i].d, 0, -p[i].h);
        }
    }
    glVertex3f(p[count - 1].d, 0, 0);
    glEnd();
    // A grid of 10 ft and a fainter one of 2.5 ft.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const float first = p[0].d, last = p[count - 1].d;
    const float steps[2] = {10, 2.5f}, alphas[2] = {0.25f, 0.0625f};
    for (int g = 0; g < 2; g++) {
        const float step = steps[g];
        glColor4f(0, 0, 0, alphas[g]);
        glBegin(GL_LINES);
        // Level lines go from height 0 to 100: 11 of them at 10 ft and 41 at 2.5 ft. Multiplying a
        // whole count by the step keeps rounding errors from building up.
        for (int i = 0; step * static_cast<float>(i) <= 100; i++) {
            glVertex3f(first, 0, -step * static_cast<float>(i));
            glVertex3f(last, 0, -step * static_cast<float>(i));
        }
        // Upright lines are counted from the first point, so a profile 25 ft long gets them at 0,
        // 10 and 20 ft in the coarse grid.
        for (int i = 0; step * static_cast<float>(i) <= last - first; i++) {
            glVertex3f(first + step * static_cast<float>(i), 0, 0);
            glVertex3f(first + step * static_cast<float>(i), 0, -100);
        }
        glEnd();
    }
    glDisable(GL_BLEND);
    // The points, the selected one white.
    for (int i = 0; i < count; i++) {
        shade(i == editor.selected_point);
        // The circle has the same radius, half a vertex spacing, within which a press selects the
        // point.
        circle(p[i].d, -p[i].h, editor.terrain->spacing / 2);
    }
    glPopMatrix();
}

// Draws each gate as a half disc on the side its direction points to, with small circles at the
// centre and at the middle of the arc, and then writes the gate numbers in a second pass.
void draw_gates()
{
    glDisable(GL_TEXTURE_2D);
    for (int i = 0; i < track_timing.gate_count; i++) {
        const TimingGate &g = track_timing.gates[i];
        shade(i == editor.selected_gate);
        // The arguments are x and then z, so the angle is measured from +z towards +x and fits the
        // sin and cos used for the vertices below.
        const float a = std::atan2(g.direction[0], g.direction[2]);
        const float pi = TWO_PI / 2;
        glBegin(GL_LINE_LOOP);
        for (float t = a - pi / 2; t < a + pi / 2; t += pi / 32)
            glVertex3f(g.centre[0] + g.radius * std::sin(t), 0, g.centre[2] + g.radius * std::cos(t));
        // Adding up the steps in floating point may miss the exact end of the arc, so the end is
        // given explicitly. The centre then follows, and the loop closes along the straight side.
        glVertex3f(g.centre[0] + g.radius * std::sin(a + pi / 2), 0, g.centre[2] + g.radius * std::cos(a + pi / 2));
        glVertex3f(g.centre[0], 0, g.centre[2]);
        glEnd();
        circle(g.centre[0], g.centre[2], 5);
        const float len = std::hypot(g.direction[0], g.direction[2]);
        // A direction with no length in the ground plane has no handle to show, and dividing by it
        // must be avoided.
        if (len > 0)
            circle(g.centre[0] + g.radius * g.direction[0] / len, g.centre[2] + g.radius * g.direction[2] / len, 5);
    }
    for (int i = 0; i < track_timing.gate_count; i++) {
        const TimingGate &g = track_timing.gates[i];
        char text[16];
        std::snprintf(text, sizeof text, "%d", i);
        glPushMatrix();
        glTranslatef(g.centre[0], 0, g.centre[2]);
        // Lays the text flat on the ground, with its upward direction turned to -z so that it
        // reads upright from above.
        glRotatef(-90, 1, 0, 0);
        glScalef(25, 25, 25);
        text_draw_white(text);
        glPopMatrix();
    }
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void draw_billboard_marks()
{
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    const float px = editor_pixel_feet();
    // Marks start at first_file_billboard; entries before that index are left unmarked.
    for (int i = track_objects.first_file_billboard; i < track_objects.billboards.count; i++) {
        const Billboard *b = track_billboard(i);
        shade(i == editor.selected_billboard);
        // Aspect times height is the width, so the circle spans the billboard: a height of 10 and
        // an aspect of 0.5 give a radius of 2.5 ft.
        circle(b->position[0], b->position[2], b->aspect * b->height / 2);
        // This one is 5 pixels at any zoom, so that a small billboard can still be found when
        // zoomed far out.
        circle(b->position[0], b->position[2], 5 * px);
    }
}

void draw_statue_marks()
{
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    for (int i = 0; i < track_objects.statues.count; i++) {
        const Statue *s = track_statue(i);
        shade(i == editor.selected_statue);
        mark(s->position[0], s->position[2], s->angle);
    }
}

void draw_decal_marks(float cx, float cz)
{
    Terrain *t = editor.terrain;
    if (!t->decals.items)
        return;
    // The query returns indices into the terrain's decals for a square of 200 ft about the cursor.
    // Its corners are 141 ft away, so the distance test in the loop trims it to a circle of 100
    // ft.
    const DynArray *list = terrain_decals_in_rect(t, cx - 100, cz - 100, cx + 100, cz + 100);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    for (int k = 0; k < list->count; k++) {
        const int i = *static_cast<const int *>(dynarray_at(list, k));
        // An index outside the decal array is passed over instead of being read.
        if (i < 0 || i >= t->decals.count)
            continue;
        const Decal *d = static_cast<const Decal *>(dynarray_at(&t->decals, i));
        if (std::hypot(d->x - cx, d->z - cz) > 100)
            continue;
        shade(i == editor.selected_decal);
        mark(d->x, d->z, d->angle);
    }
}

void draw_statue_wireframes()
{
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    for (int i = 0; i < track_objects.statues.count; i++) {
        const Statue *s = track_statue(i);
        if (!s->model)
            continue;
        glPushMatrix();
        glBindTexture(GL_TEXTURE_2D, s->texture);
        glTranslatef(s->position[0], s->position[1], s->position[2]);
        const float (*o)[3] = s->orientation;
        // OpenGL takes matrices column by column, while o is indexed by row first, so each group
        // of four here is one column of o. Listing it row by row would turn the statue the
        // opposite way.
        const GLfloat m[16] = {o[0][0], o[1][0], o[2][0], 0, o[0][1], o[1][1], o[2][1], 0,
                               o[0][2], o[1][2], o[2][2], 0, 0,       0,       0,       1};
        glMultMatrixf(m);
        glColor3f(0, 0, 0);
        // A model may be a chain of meshes, and all of them share the one transform.
        for (const Model *mesh = s->model; mesh; mesh = mesh->next_mesh)
            mesh_draw_wireframe(mesh);
        glPopMatrix();
    }
}

void tool_marks(float cx, float cz)
{
    switch (editor.tool) {
    case TOOL_RAISE:
    case TOOL_LOWER:
    case TOOL_SMOOTH:
    case TOOL_SMUDGE:
    case TOOL_TILEMAP_EDIT:
        brush_circles(cx, cz);
        break;
    case TOOL_SNAP:
        draw_snap_cell(cx, cz);
        break;
    case TOOL_GRADIENT_LINEAR_PAINT:
    case TOOL_GRADIENT_LINEAR_ADD:
    case TOOL_GRADIENT_RADIAL_PAINT:
    case TOOL_GRADIENT_RADIAL_ADD:
        draw_gradient_guides();
        brush_circles(cx, cz);
        break;
    case TOOL_GRADIENT_PLACEMENT:
        draw_gradient_guides();
        break;
    case TOOL_GRADIENT_EDIT:
        // The graph reads the first and last points, so an empty profile draws nothing.
        if (editor.profile_count > 0) {
            draw_gradient_guides();
            draw_profile_graph();
        }
        break;
    case TOOL_TIMING_GATE:
        draw_gates();
        break;
    case TOOL_BILLBOARDS:
        draw_billboard_marks();
        break;
    case TOOL_STATUES:
        draw_statue_marks();
        break;
    case TOOL_DECALS:
        draw_decal_marks(cx, cz);
        break;
    default:
        break;
    }
}

// The panel's text rows, from the top; each at the lower edge of its band.
struct PanelWriter {
    // The panel is 32 units high with one unit per row, so row 0 sits at y = 31 and row 31 at y =
    // 0.
    int row = 0;
    // The alpha has effect only when white_shadowed is false.
    void text(const char *s, bool white_shadowed = true, float alpha = 1)
    {
        glPushMatrix();
        glTranslatef(0, static_cast<float>(31 - row), 0);
        if (white_shadowed)
            text_draw_white_shadowed(s);
        else
            text_draw_shadowed(1, 1, 1, alpha, s);
        glPopMatrix();
        row++;
    }
    template <typename... Args>
    void format(const char *f, Args... args)
    {
        // Longer text is cut to 159 characters by snprintf.
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, f, args...);
        text(buffer);
    }
};

void draw_tile_swatch(int row)
{
    const Terrain *t = editor.terrain;
    // The type is checked before it indexes tile_textures. The caller moves on a row either way,
    // so the lines below keep their place.
    if (editor.tile_type < 0 || editor.tile_type >= t->tile_count)
        return;
    glPushMatrix();
    glTranslatef(0.5f, static_cast<float>(31 - row), 0);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, t->tile_textures[editor.tile_type]);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    // Texture row 0 goes to the upper edge of the square.
    glTexCoord2f(0, 0);
    glVertex2f(0, 1);
    glTexCoord2f(0, 1);
    glVertex2f(0, 0);
    glTexCoord2f(1, 1);
    glVertex2f(1, 0);
    glTexCoord2f(1, 0);
    glVertex2f(1, 1);
    glEnd();
    glPopMatrix();
}

// With --debug, the panel's tool and status line whenever either changes,
// as the user sees them.
void log_panel()
{
    // -1 differs from the tools in use, so the first call with the option on writes a line.
    static int shown_tool = -1;
    static char shown_status[128];
    const char *status = editor.status ? editor.status : "";
    if (!options.verbose || (editor.tool == shown_tool && std::strcmp(status, shown_status) == 0))
        return;
    shown_tool = editor.tool;
    std::snprintf(shown_status, sizeof shown_status, "%s", status);
    kova_log("Editor: %s tool, status \"%s\"\n", editor_tool_names[editor.tool % TOOL_COUNT], status);
}

void draw_panel(float cx, float cz)
{
    const float hw = game.view_half_width, hh = game.view_half_height;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The projection shows exactly the view half sizes at a distance of 1, so this puts the origin
    // in the lower left corner of the window.
    glTranslatef(-hw, -hh, -1);
    // The view is 2 * hh high, so a unit of hh / 16 makes 32 rows fill it whatever the window
    // size.
    glScalef(hh / 16, hh / 16, hh / 16);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    glColor4f(0, 0, 0, 0.5f);
    glVertex2f(0, 0);
    glVertex2f(12, 0);
    glVertex2f(12, 32);
    glVertex2f(0, 32);
    // A second quad, 0.25 units wide, fades from half black to clear and softens the right edge of
    // the panel.
    glVertex2f(12, 0);
    glColor4f(0, 0, 0, 0);
    glVertex2f(12.25f, 0);
    glVertex2f(12.25f, 32);
    glColor4f(0, 0, 0, 0.5f);
    glVertex2f(12, 32);
    glEnd();
    glDisable(GL_BLEND);

    PanelWriter w;
    for (int i = 0; i < TOOL_COUNT; i++)
        w.text(editor_tool_names[i], false, i == editor.tool ? 1.0f : 0.5f);
    w.format("SubMode - %s", editor_submode_names[editor.submode % SUBMODE_COUNT]);
    w.text("Save");
    w.format("Zoom - %.2f", static_cast<double>(editor.zoom));
    w.format("Strength - %.2f", static_cast<double>(editor.strength));
    w.format("Focus - %.2f", static_cast<double>(editor.focus));
    w.format("Radius - %.2f", static_cast<double>(editor.radius * editor_pixel_feet()));
    const int selected = editor.selected_point;
    switch (editor.tool) {
    case TOOL_GRADIENT_EDIT: {
        const bool has = selected >= 0 && selected < editor.profile_count;
        const bool curve = has && editor.segment_type[selected] == SEGMENT_CURVE;
        w.text(curve ? "Segment type: Curve" : "Segment type: Line");
        if (has) {
            // For a curve this is the slope at the selected point itself. For a line the next
            // index is passed, because editor_profile_slope then returns the slope of the segment
            // that starts at the selected point.
            w.format("Slope: %.3f",
                     static_cast<double>(editor_profile_slope(curve ? selected : selected + 1)));
            w.format("Height: %.2f", static_cast<double>(editor.profile[selected].h));
        }
        break;
    }
    case TOOL_BILLBOARDS:
        w.format("Spacing - %5.2f", static_cast<double>(editor.billboard_spacing));
        if (editor.selected_billboard >= 0 && editor.selected_billboard < track_objects.billboards.count) {
            const Billboard *b = track_billboard(editor.selected_billboard);
            // The figure labelled Height is the billboard's y_offset, not its height field, which
            // sizes the mark.
            w.format("Height - %5.2f", static_cast<double>(b->y_offset));
            const char *name = texture_name(b->texture);
            w.text(name ? name : "[none]");
        } else {
            w.text("[none]");
        }
        break;
    case TOOL_TILEMAP_EDIT:
        draw_tile_swatch(w.row);
        // The swatch is drawn outside the writer, so its row has to be counted by hand.
        w.row++;
        break;
    case TOOL_DECALS:
        w.format("Spacing: %3.3f", static_cast<double>(editor.decal_spacing));
        w.format("Orientation: %s", editor_orientation_names[editor.decal_orientation % ORIENT_COUNT]);
        break;
    default:
        break;
    }
    w.format("%.2f %.2f %.2f", static_cast<double>(cx),
             static_cast<double>(terrain_height_at(editor.terrain, cx, cz)), static_cast<double>(cz));
    w.text(editor.status ? editor.status : "");
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    log_panel();
}

}  // namespace

void editor_drop_buttons_under_menu()
{
    // The release of a button pressed before a menu opened goes to the menu:
    // the drag ends here instead of staying held.
    if (menu.page == MENU_CLOSED)
        return;
    if (editor.tool_held) {
        editor.tool_held = 0;
        // Tools numbered up to TOOL_SNAP end a drag by committing the heights, and gradient
        // placement ends it by sampling the profile. For the rest, clearing the held flag is
        // enough.
        if (editor.tool <= TOOL_SNAP)
            editor_height_release();
        else if (editor.tool == TOOL_GRADIENT_PLACEMENT)
            editor_gradient_placement_release();
    }
    editor.pan_held = 0;
}

void editor_draw()
{
    Terrain *t = editor.terrain;
    if (!t || !t->heights || !editor.snapshot)
        return;
    editor_drop_buttons_under_menu();
    const int w = game.window_width, h = game.window_height;
    const float hw = game.view_half_width, hh = game.view_half_height;
    float cx, cz;
    editor_mouse_world(&cx, &cz);

    // 1. The level-of-detail and ground-texture windows follow the cursor.
    t->camera_pos[0] = cx;
    t->camera_pos[1] = 0;
    t->camera_pos[2] = cz;
    t->camera_dir[0] = t->camera_dir[1] = t->camera_dir[2] = 0;
    // The decal tool is the one that shows the fine ground textures, so it gets four updates a
    // frame to bring them in sooner.
    const int updates = editor.tool == TOOL_DECALS ? 4 : 1;
    for (int i = 0; i < updates; i++)
        terrain_update_ground_textures(t);

    // 2. Projection and a clear screen.
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The near plane is at 0.25, so a quarter of the half sizes there gives the full half sizes at
    // distance 1, where both the map and the panel are drawn.
    glFrustum(-hw / 4, hw / 4, -hh / 4, hh / 4, 0.25, 5000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (gl_caps.fragment_shader) {
        const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        shader_set_envmat(identity);
    }
    glClear(GL_COLOR_BUFFER_BIT);

    // 3. Every point one unit in front of the eye, its height dropped.
    const float s = 2 * editor.zoom * hh / t->extent;
    // These calls act on a point in reverse order: centre on the view point, scale and flatten,
    // move one unit away, then tip the ground to face the eye, with +x right and -z up. With y
    // scaled to 0, high ground is not shifted by perspective.
    glRotatef(90, 1, 0, 0);
    glTranslatef(0, -1, 0);
    glScalef(s, 0, s);
    glTranslatef(-editor.view_x, 0, -editor.view_z);

    // 4. The terrain, with the coarsest ground textures unless placing decals.
    if (editor.tool != TOOL_DECALS) {
        const int skip = options.ground_texture_skip;
        options.ground_texture_skip = 6;
        terrain_draw(t);
        // The option is shared state, so it is put back right after the draw.
        options.ground_texture_skip = skip;
    } else {
        terrain_draw(t);
    }

    // 5. The statues.
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    const GLfloat sun[4] = {lighting.sun_vector[0], lighting.sun_vector[1], lighting.sun_vector[2], 0};
    const GLfloat white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    // Only ambient light is on, so statues show no shading from the sun's direction.
    glLightfv(GL_LIGHT0, GL_AMBIENT, white);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, black);
    glLightfv(GL_LIGHT0, GL_SPECULAR, black);
    draw_statue_wireframes();
    const float above[3] = {0, 1000, 0};
    draw_statues(above);
    // Under lighting glColor would not set the colour of the marks and the panel.
    glDisable(GL_LIGHTING);

    // 6-7. The tool's marks and the panel.
    tool_marks(cx, cz);
    draw_panel(cx, cz);
}
