// The projection, the page space of the menus and the console, and the
// drawing primitives of the overlays.
#include "game/hud.h"

#include <GL/gl.h>
#include <ode/ode.h>

#include <cmath>

#include "bike/bike_controls.h"
#include "game/game_state.h"
#include "game/settings.h"
#include "resources/vec3.h"
#include "terrain/terrain.h"

// Sets up the view that the overlay code here relies on: the half extents at distance 1, stored in
// game, size both the overlay page and the lean arc, so this has to run before them. The field of
// view is horizontal on 4:3. Wider windows keep the height and gain width: at 90 degrees a 4:3
// window gives 1 by 0.75, a 16:9 one about 1.33 by 0.75. Narrower windows keep the width and gain
// height.
void set_projection(float width, float height)
{
    // A minimised window has no pixels: it keeps the last projection, or,
    // before there was one, is taken as one pixel, so that no extent is
    // divided by a zero size. The view angle stays below a half turn, where
    // the tangent is finite.
    const bool empty = !(width >= 1.0f) || !(height >= 1.0f);
    if (empty && game.view_half_width > 0.0f && game.view_half_height > 0.0f &&
        std::isfinite(game.view_half_width) && std::isfinite(game.view_half_height))
        return;
    const float w_px = width >= 1.0f ? width : 1.0f;
    const float h_px = height >= 1.0f ? height : 1.0f;
    glViewport(0, 0, static_cast<GLsizei>(w_px), static_cast<GLsizei>(h_px));
    double fov = settings.fov.value;
    // Written as a negated comparison so that a not-a-number setting also lands on the minimum.
    if (!(fov >= HUD_FOV_MIN))
        fov = HUD_FOV_MIN;
    if (fov > HUD_FOV_MAX)
        fov = HUD_FOV_MAX;
    const double a = fov * M_PI / 360.0;
    float w, h;
    if (w_px * (1.0f / h_px) > 4.0f / 3.0f) {
        h = static_cast<float>(0.75 * std::tan(a));
        w = h * w_px / h_px;
    } else {
        w = static_cast<float>(std::tan(a));
        h = w * h_px / w_px;
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The near plane lies at 0.25, so the extents at distance 1 shrink by the same factor.
    glFrustum(-0.25 * w, 0.25 * w, -0.25 * h, 0.25 * h, 0.25, 5000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    game.view_half_width = w;
    game.view_half_height = h;
}

// Works on the plane at distance 1, where the view spans -W..W by -H..H.
void begin_overlay_space(float u, float x, float y, float pen[2], float scale[2])
{
    const float W = game.view_half_width, H = game.view_half_height;
    if (!(u > 0.0f))
        u = 1.0f;
    glPushMatrix();
    glLoadIdentity();
    float s;
    if (W > H * (4.0f / 3.0f)) {
        glTranslatef(-4.0f / 3.0f * H, H, -1.0f);
        s = 2.0f * H / u;
        // The left margin beside the 4:3 area, turned into page units: with W = 1.333, H = 0.75
        // and u = 30 it is 0.333 * 20, about 6.7 units.
        pen[0] = x + (W - 4.0f / 3.0f * H) * u / (2.0f * H);
        pen[1] = y;
        scale[0] = static_cast<float>(game.window_height) / u;
        // Negative because page y runs up while window pixels run down.
        scale[1] = -static_cast<float>(game.window_height) / u;
    } else {
        glTranslatef(-W, 0.75f * W, -1.0f);
        s = 1.5f * W / u;
        pen[0] = x;
        // Here the margin is above the area; y runs up, so it is subtracted.
        pen[1] = y - (H - 0.75f * W) * (4.0f / 3.0f * u) / (2.0f * W);
        scale[0] = 0.75f * static_cast<float>(game.window_width) / u;
        scale[1] = -0.75f * static_cast<float>(game.window_width) / u;
    }
    glScalef(s, s, s);
    glTranslatef(x, y, 0.0f);
}

// Leaves texturing and blending off and the colour changed; a caller that needs them sets them
// again.
void draw_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1)
{
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    glVertex3f(x0, y0, 0);
    glVertex3f(x0, y1, 0);
    glVertex3f(x1, y1, 0);
    glVertex3f(x1, y0, 0);
    glEnd();
    glDisable(GL_BLEND);
}

void draw_arc(float a0, float a1, float r0, float r1, const float c0[4], const float c1[4])
{
    // About 31 segments per half turn; a whole number however wide.
    const float span = std::fabs(a0 - a1);
    // Spans too wide, or not a number, fall back to one segment, keeping the integer conversion in
    // range. A quarter turn gives n = 15, so 16 segments.
    const int n = span < 1000.0f ? static_cast<int>(std::floor(span * 9.867606471697512f)) : 0;
    glBegin(GL_QUAD_STRIP);
    for (int k = 0; k <= n + 1; k++) {
        const float a = a0 + (a1 - a0) * static_cast<float>(k) / static_cast<float>(n + 1);
        glColor4fv(c0);
        glVertex3f(r0 * std::sin(a), r0 * std::cos(a), 0.0f);
        glColor4fv(c1);
        glVertex3f(r1 * std::sin(a), r1 * std::cos(a), 0.0f);
    }
    glEnd();
}

void draw_lean_indicator(const Bike *bike)
{
    if (!bike || !game.terrain)
        return;
    dBodyID body = bike_get_frame_body(bike);
    if (!body)
        return;
    const dReal *p = dBodyGetPosition(body);
    float n[3];
    terrain_triangle_normal(game.terrain, static_cast<float>(p[0]), static_cast<float>(p[2]), n);
    dVector3 local;
    // In the bike's own axes the ground normal shows the lean relative to the slope, not to the
    // horizon.
    dBodyVectorFromWorld(body, n[0], n[1], n[2], local);
    const float lean = static_cast<float>(std::atan2(local[0], local[1]));
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -1.0f);
    const float s = game.view_half_height / HUD_REFERENCE_HALF_HEIGHT;
    glScalef(s, s, s);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Turns red beyond 36 degrees either way.
    const float red = std::fabs(lean) > 0.6283185307179586f ? 1.0f : 0.0f;
    const float inner[4] = {red, 0.0f, 0.0f, 0.0f};
    const float outer[4] = {red, 0.0f, 0.0f, 0.25f};
    const float quarter_turn = static_cast<float>(M_PI / 2.0);
    // The arc grows from the horizontal: a lean of 0.5 fills -1.07 to -1.57 on the -x side, a
    // negative lean the +x side.
    if (lean >= 0.0f)
        draw_arc(lean - quarter_turn, -quarter_turn, 0.5f, 1.0f, inner, outer);
    else
        draw_arc(quarter_turn, lean + quarter_turn, 0.5f, 1.0f, inner, outer);
    glDisable(GL_BLEND);
    glPopMatrix();
}
