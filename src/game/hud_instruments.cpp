// The rider's instruments: tachometer and gear, pitboard, blue-flag banner,
// lean indicator, the track map with the riders' dots, and the points-series
// event title.
#include <GL/gl.h>

#include <cmath>

#include "bike/bike_controls.h"
#include "bike/bike_drivetrain.h"
#include "bike/bike_progress.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/series.h"
#include "game/settings.h"
#include "resources/font.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

// Pairs with textured_blend_off. White under GL_MODULATE leaves the texture's own colours
// unchanged, and source alpha decides how much of the world shows through.
void textured_blend_on(unsigned texture)
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, texture);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

void textured_blend_off()
{
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

// Draws the dial, then the needle, then the gear picture. All three share the matrix set up for
// the dial, which is popped at the very end, so the needle and the gear are placed in dial units,
// where the dial spans -1 to 1.
void draw_tachometer(const Bike *bike)
{
    const float W = game.view_half_width, H = game.view_half_height;
    textured_blend_on(game.tach_texture);
    glPushMatrix();
    glLoadIdentity();
    // The origin goes to the view's bottom right corner. After the scaling, a step of one unit
    // left and up makes the dial touch both edges.
    glTranslatef(W, -H, -1.0f);
    const float s = 0.23340251273656992f * H;
    glScalef(s, s, s);
    glTranslatef(-1.0f, 1.0f, 0.0f);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, 1);
    glEnd();
    textured_blend_off();

    float rpm = bike_get_engine_rpm(bike);
    // Written as a negated comparison so that a NaN also becomes 0 and cannot reach the rotation.
    if (!(rpm >= 0.0f))
        rpm = 0.0f;
    if (rpm > 20000.0f)
        rpm = 20000.0f;
    glPushMatrix();
    // The bracket is in whole turns and the axis points into the screen, so positive angles run
    // clockwise. At 0 rpm it gives -0.375 turn, 135 degrees left of upright; at 8000 rpm it gives
    // 0, straight up; at 16000 rpm it gives 135 degrees to the right.
    glRotatef((rpm * 0.000046875f - 0.375f) * 360.0f, 0.0f, 0.0f, -1.0f);
    glColor3f(0.75f, 0.0f, 0.0f);
    glBegin(GL_TRIANGLES);
    glVertex2f(0.0f, 0.75f);
    glVertex2f(-0.1f, 0.25f);
    glVertex2f(0.1f, 0.25f);
    glEnd();
    glPopMatrix();

    textured_blend_on(game.shifter_texture);
    int g = bike_get_gear(bike);
    if (g < 0)
        g = 0;
    // The gear pictures form a grid of three by three, filled row by row. Gear 5 gives column 2
    // and row 1, so u is 2/3 and v is 1/3. Numbers from 9 on wrap round to the first row.
    const float u = static_cast<float>(g % 3) / 3.0f, v = static_cast<float>((g / 3) % 3) / 3.0f;
    const float c = 1.0f / 3.0f;
    glBegin(GL_QUADS);
    glTexCoord2f(u, v);
    glVertex2f(-c, c);
    glTexCoord2f(u, v + c);
    glVertex2f(-c, -c);
    glTexCoord2f(u + c, v + c);
    glVertex2f(c, -c);
    glTexCoord2f(u + c, v);
    glVertex2f(c, c);
    glEnd();
    glPopMatrix();
}

// Draws the board in the bottom left corner from the texts hud_pitboard worked out. A slot without
// a bike returns before any GL state is touched.
void draw_pitboard(int slot)
{
    HudPitboard board;
    if (!hud_pitboard(slot, &board))
        return;
    const float W = game.view_half_width, H = game.view_half_height;
    textured_blend_on(game.pitboard_texture);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-W, -H, -1.0f);
    const float s = 0.6227179039811686f * H;
    glScalef(s, s, s);
    glBegin(GL_QUADS);
    // Only the texture band from 0.1875 to 0.875 is drawn. Each height is one minus its texture
    // coordinate, so the picture keeps its proportions inside the unit square.
    glTexCoord2f(0, 0.1875f);
    glVertex2f(0, 0.8125f);
    glTexCoord2f(0, 0.875f);
    glVertex2f(0, 0.125f);
    glTexCoord2f(1, 0.875f);
    glVertex2f(1, 0.125f);
    glTexCoord2f(1, 0.1875f);
    glVertex2f(1, 0.8125f);
    glEnd();
    // From here the matrix moves on from text to text and is not restored in between, so changing
    // one step shifts everything after it.
    glTranslatef(0.37109375f, 0.6796875f, 0.0f);
    glScalef(0.0703125f, 0.0703125f, 1.0f);
    text_draw(0, 0, 0, 1, board.number);
    glTranslatef(0.0f, -2.0f, 0.0f);
    glScalef(1.25f, 1.25f, 1.0f);
    text_draw(0, 0, 0, 1, board.position);
    glTranslatef(0.0f, -1.0f, 0.0f);
    text_draw(0, 0, 0, 1, board.gap);
    glTranslatef(-2.0f, -1.0f, 0.0f);
    // An empty text takes no line, so the best time moves up when there is no last lap to show.
    if (board.last[0]) {
        text_draw(0, 0, 0, 1, board.last);
        glTranslatef(0.0f, -1.0f, 0.0f);
    }
    if (board.best[0]) {
        text_draw(0, 0, 0, 1, board.best);
        glTranslatef(0.0f, -1.0f, 0.0f);
    }
    glPopMatrix();
    textured_blend_off();
}

// Draws the banner along the bottom edge. An empty text means nobody is about to lap this rider,
// and then nothing is drawn.
void draw_blue_flag(int slot)
{
    char text[1024];
    hud_blue_flag_text(slot, text, sizeof text);
    if (!text[0])
        return;
    const float W = game.view_half_width, H = game.view_half_height;
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-W, -H, -1.0f);
    const float s = H / 15.0f;
    glScalef(s, s, s);
    // The view's full width in text units. One unit is a thirtieth of the view's height, so a view
    // as wide as it is high is 30 units across.
    const float across = 2.0f * W / s;
    draw_rect(0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 1.0f, across, 0.0f);
    glTranslatef((across - text_width(text)) * 0.5f, 0.0f, 0.0f);
    text_draw(1, 1, 1, 1, text);
    glPopMatrix();
    textured_blend_off();
}

// Emits four vertices and nothing else. The caller must have a GL_QUADS block open and the colour
// set.
void map_square(float x, float z, float half)
{
    glVertex3f(x - half, 0.0f, z - half);
    glVertex3f(x - half, 0.0f, z + half);
    glVertex3f(x + half, 0.0f, z + half);
    glVertex3f(x + half, 0.0f, z - half);
}

// Draws the map in the top right corner, then the dots, then the followed rider's arrow.
// Everything is placed in map units, where the terrain covers 0 to 1 in x and z, the same units
// hud_map_position returns.
void draw_track_map(int followed_slot)
{
    const float W = game.view_half_width, H = game.view_half_height;
    textured_blend_on(map_texture);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(W, H, -1.0f);
    const float s = 0.46680502547313985f * H;
    glScalef(s, s, s);
    glTranslatef(-1.0f, 0.0f, 0.0f);
    // Turns the x/z plane towards the viewer. Positive z then runs down the screen, so the edge at
    // z = 0 lies along the top of the view.
    glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(0, 0, 0);
    glTexCoord2f(0, 1);
    glVertex3f(0, 0, 1);
    glTexCoord2f(1, 1);
    glVertex3f(1, 0, 1);
    glTexCoord2f(1, 0);
    glVertex3f(1, 0, 0);
    glEnd();
    textured_blend_off();

    float pos[2];
    glBegin(GL_QUADS);
    glColor3f(0.0f, 0.0f, 0.0f);
    // The black squares for all riders come first and are twice as wide as the coloured ones.
    // Depth testing is off, so the drawing order decides, and no rider's border can cover another
    // rider's dot.
    for (int slot = 0; slot < MAX_BIKES; slot++)
        if (hud_map_position(slot, pos))
            map_square(pos[0], pos[1], 1.0f / 64.0f);
    int count = race.standings_count;
    if (count > MAX_BIKES)
        count = MAX_BIKES;
    // From last to first, so where dots overlap the better placed rider stays on top.
    for (int i = count - 1; i >= 0; i--) {
        const int slot = race.standings[i].slot;
        // This call also checks the slot's range and that a bike is there, which the use of
        // race.bikes[slot] just below depends on.
        if (!hud_map_position(slot, pos))
            continue;
        // Tested before the leader's green, so a leader who has finished is grey too.
        if (bike_check_finished(race.bikes[slot]))
            glColor3f(0.25f, 0.25f, 0.25f);
        else if (i == 0)
            glColor3f(0.0f, 1.0f, 0.0f);
        else
            glColor3f(1.0f, 1.0f, 1.0f);
        map_square(pos[0], pos[1], 1.0f / 128.0f);
    }
    glEnd();

    if (hud_map_position(followed_slot, pos)) {
        const dReal *r = dBodyGetRotation(bike_get_frame_body(race.bikes[followed_slot]));
        // The body's third column, flattened (ODE rows of four).
        float cx = static_cast<float>(r[2]), cz = static_cast<float>(r[10]);
        const float length = std::sqrt(cx * cx + cz * cz);
        // A column pointing almost straight up or down has no usable heading and would divide by
        // nearly zero, so the arrow falls back to a fixed direction.
        if (length > 1e-6f) {
            cx /= length;
            cz /= length;
        } else {
            cx = 0.0f;
            cz = 1.0f;
        }
        // Column-major order: the arrow's z axis lands on (cx, cz). The tip lies at negative z, so
        // the arrow points against the body's third column.
        const GLfloat turn[16] = {cz, 0, -cx, 0, 0, 1, 0, 0, cx, 0, cz, 0, 0, 0, 0, 1};
        glTranslatef(pos[0], 0.0f, pos[1]);
        glMultMatrixf(turn);
        // A black shape first and a smaller red one over it, which leaves a black border.
        glBegin(GL_TRIANGLES);
        glColor3f(0.0f, 0.0f, 0.0f);
        glVertex3f(0.0f, 0.0f, -0.03515625f);
        glVertex3f(-0.03515625f, 0.0f, 0.03515625f);
        glVertex3f(0.03515625f, 0.0f, 0.03515625f);
        glVertex3f(0.0f, 0.0f, -0.03515625f);
        glVertex3f(-0.0234375f, 0.0f, 0.05859375f);
        glVertex3f(0.0234375f, 0.0f, 0.05859375f);
        glColor3f(1.0f, 0.0f, 0.0f);
        glVertex3f(0.0f, 0.0f, -0.0234375f);
        glVertex3f(-0.0234375f, 0.0f, 0.0234375f);
        glVertex3f(0.0234375f, 0.0f, 0.0234375f);
        glVertex3f(0.0f, 0.0f, -0.0234375f);
        glVertex3f(-0.01171875f, 0.0f, 0.046875f);
        glVertex3f(0.01171875f, 0.0f, 0.046875f);
        glEnd();
    }
    glPopMatrix();
}

// Shows the event's name during the first three seconds of race ticks. It returns early unless a
// series is being raced and its event has a name.
void draw_series_title()
{
    if (series_list.racing < 0 || series_list.racing >= series_list.count || !series_list.series)
        return;
    const Series &series = series_list.series[series_list.racing];
    const int event = series_list.racing_event;
    if (event < 0 || event >= series.event_count || !series.events || !series.events[event].name)
        return;
    const double t = race.tick * TICK_LENGTH;
    if (!(t < 3.0))
        return;
    // Opaque for the first two seconds, then fading: at 2.5 seconds the alpha is 0.5.
    float a = static_cast<float>(3.0 - t);
    a = a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a);
    const char *name = series.events[event].name;
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -1.0f);
    glScalef(0.1f, 0.1f, 0.1f);
    // Works out to minus half the text's width, which centres the name on the view.
    glTranslatef((20.0f - text_width(name)) * 0.5f - 10.0f, 0.0f, 0.0f);
    text_draw_shadowed(1.0f, 1.0f, 1.0f, a, name);
    glPopMatrix();
    textured_blend_off();
}

}  // namespace

// Gives the bike's place as fractions of the terrain's extent: x = 300 on an extent of 1200 gives
// 0.25. On a return of 0, pos is left as it was. The fractions are not clamped, so a bike beyond
// the terrain gets values outside 0 to 1.
int hud_map_position(int slot, float pos[2])
{
    // The range test must come first, since the next one indexes by slot. The extent is the
    // divisor below, and the negated comparison rejects zero, negative and NaN values.
    if (slot < 0 || slot >= MAX_BIKES || !race.bikes[slot] || !game.terrain || !(game.terrain->extent > 0.0f))
        return 0;
    dBodyID body = bike_get_frame_body(race.bikes[slot]);
    if (!body)
        return 0;
    const dReal *p = dBodyGetPosition(body);
    pos[0] = static_cast<float>(p[0]) / game.terrain->extent;
    pos[1] = static_cast<float>(p[2]) / game.terrain->extent;
    return 1;
}

// Draws the instruments for the followed slot. Without a bike in that slot they are left out,
// while the map and the series title are still drawn.
void draw_race_hud(int followed_slot)
{
    Bike *bike = followed_slot >= 0 && followed_slot < MAX_BIKES ? race.bikes[followed_slot] : nullptr;
    // Flat drawing over the world: nothing it left behind hides or culls it.
    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    if (bike) {
        draw_tachometer(bike);
        draw_pitboard(followed_slot);
        draw_blue_flag(followed_slot);
        textured_blend_off();
        if (settings.lean_indicator.index == 1)
            draw_lean_indicator(bike);
    }
    if (map_texture)
        draw_track_map(followed_slot);
    draw_series_title();
    glPopAttrib();
}
