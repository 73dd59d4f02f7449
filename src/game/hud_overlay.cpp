// The overlay of every view: the results box, the read-outs, the render
// statistics and the message lines, laid out in text lines from the view's
// top-left corner.
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>

#include "bike/bike_controls.h"
#include "bike/bike_progress.h"
#include "game/demo.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/settings.h"
#include "game/render_objects.h"
#include "platform/kova_log.h"
#include "resources/font.h"
#include "resources/helpers.h"
#include "resources/model.h"
#include "resources/shared_state.h"
#include "resources/shaders.h"
#include "terrain/terrain.h"

// The highest value of each counter since the last reset. The overlay raises them only while the
// render statistics are being shown.
int render_stats_max[HUD_RENDER_STATS];

void hud_render_stats_reset()
{
    for (int &value : render_stats_max)
        value = 0;
}

namespace {

// Centres between two positions on the current line. The matrix is put back, so the next column is
// measured from the same origin.
void text_centred(float x0, float x1, float r, float g, float b, float a, const char *text)
{
    glPushMatrix();
    glTranslatef((x0 + x1 - text_width(text)) * 0.5f, 0.0f, 0.0f);
    text_draw_shadowed(r, g, b, a, text);
    glPopMatrix();
}

void text_right(float x1, float grey, const char *text)
{
    glPushMatrix();
    glTranslatef(x1 - text_width(text), 0.0f, 0.0f);
    text_draw_shadowed(grey, grey, grey, 1.0f, text);
    glPopMatrix();
}

// Moves the current matrix for good. The read-outs rely on these steps adding up, and the caller's
// push and pop undo them.
void line_down(float lines = 1.0f)
{
    glTranslatef(0.0f, -lines, 0.0f);
}

// Needs at least one entry and every slot in range, because it reads table[0] and indexes
// race.bikes without checking; draw_hud_overlay tests both beforehand. Riders who have not
// finished get no row.
void draw_results_box(const RaceResult *table, int count, int followed_slot)
{
    glPushMatrix();
    glTranslatef(0.25f, -0.25f, 0.0f);
    draw_rect(0.0f, 0.0f, 0.0f, 0.25f, 0.0f, 1.0f, 17.0f, -0.5f);
    text_centred(0.0f, 17.0f, 1, 1, 1, 1, race.finished ? "Final Results" : "Unofficial Results");
    // The headings are set at half size, so their columns count in half units: 34 here is the same
    // edge as 17 in the rows below. The scale of 2 further down takes this back.
    glScalef(0.5f, 0.5f, 0.5f);
    glTranslatef(0.0f, -1.0f, 0.0f);
    text_centred(0.0f, 4.0f, 1, 1, 1, 1, "No.");
    text_centred(4.0f, 8.5f, 1, 1, 1, 1, "Lap");
    text_centred(8.5f, 19.0f, 1, 1, 1, 1, "Gap");
    text_centred(19.0f, 29.0f, 1, 1, 1, 1, "Best Time");
    text_centred(29.0f, 34.0f, 1, 1, 1, 1, "BLap");
    glScalef(2.0f, 2.0f, 2.0f);
    line_down();
    int drawn = 0;
    for (int i = 0; i < count; i++) {
        Bike *bike = race.bikes[table[i].slot];
        if (!bike || !bike_check_finished(bike))
            continue;
        // Counts the rows drawn, not the table index, so the stripes keep alternating when riders
        // are skipped.
        if (drawn++ % 2 == 1)
            draw_rect(1.0f, 1.0f, 1.0f, 0.25f, 0.0f, 1.0f, 17.0f, 0.0f);
        HudResultsRow row;
        // Passes the whole table, not just the rows shown, since the gap is measured against a
        // neighbouring entry.
        hud_results_row(table, count, i, &row);
        const float grey = table[i].slot == followed_slot ? 1.0f : 0.75f;
        text_right(2.0f, grey, row.number);
        text_right(4.25f, grey, row.lap);
        text_right(9.0f, grey, row.gap);
        text_right(14.5f, grey, row.best_time);
        text_right(17.0f, grey, row.best_lap);
        line_down();
    }
    if (race.finished) {
        char time[HUD_TEXT_SIZE], line[128];
        // The first entry's last tick, counted from the gate drop rather than from the start of
        // the race ticks.
        hud_format_millis(time, sizeof time, (table[0].last_tick - race.gate_drop_tick) * TICK_LENGTH);
        std::snprintf(line, sizeof line, "Total Race Time: %s", time);
        text_draw_shadowed(0.75f, 0.75f, 0.75f, 1.0f, line);
        line_down(2.0f);
        glScalef(0.5f, 0.5f, 0.5f);
        for (int i = 0; i < count; i++) {
            const Bike *bike = race.bikes[table[i].slot];
            const int passed = bike ? bike_get_gates_passed(bike) : 0;
            if (passed < 1)
                continue;
            // Lists penalties by comparing two ticks: the bike's own time at its last gate, and
            // the last tick held in the results table. If the bike says 6000 and the table 6500,
            // the rider lost 500 ticks, printed in seconds. A missing time, or one not earlier
            // than the table's, means no line.
            const int t = bike_get_gate_time(bike, passed - 1);
            if (t < 0 || t >= table[i].last_tick)
                continue;
            char text[256];
            int used = std::snprintf(text, sizeof text, "%3s penalized ", bike_get_number(bike));
            const int lost = bike_get_laps_completed(bike) - timing_laps_completed(table[i].crossings);
            // snprintf returns the length the full text would have had, which can exceed the
            // buffer. Each append therefore checks used first; otherwise the remaining size would
            // wrap round to a huge number.
            if (lost > 0 && used < static_cast<int>(sizeof text))
                used += std::snprintf(text + used, sizeof text - static_cast<size_t>(used), "%d %s ", lost,
                                      lost == 1 ? "lap" : "laps");
            if (used < static_cast<int>(sizeof text))
                std::snprintf(text + used, sizeof text - static_cast<size_t>(used), "%.2f seconds for cutting track",
                              (table[i].last_tick - t) * TICK_LENGTH);
            text_draw_shadowed(1.0f, 0.0f, 0.0f, 1.0f, text);
            line_down();
        }
        glScalef(2.0f, 2.0f, 2.0f);
        line_down(0.5f);
    }
    glPopMatrix();
    // Comes after the pop so that it outlasts this method: the read-outs that follow start to the
    // right of the box.
    glTranslatef(17.5f, 0.0f, 0.0f);
}

void readout(const char *text)
{
    text_draw_white_shadowed(text);
    line_down();
}

// "End of demo" while a played demo stands at its end; with --debug the log
// says when it comes and goes.
void draw_demo_end()
{
    // Kept between calls so that the log gets one line per change instead of one per frame.
    static bool shown = false;
    const bool ended = demo_playback_ended();
    if (ended)
        draw_view_label("End of demo", 2);
    if (ended != shown && options.verbose)
        kova_log(ended ? "HUD: \"End of demo\" shown\n" : "HUD: \"End of demo\" gone\n");
    shown = ended;
}

}  // namespace

// Writes one centred line, down text lines below the top, with 30 lines to the view's height. It
// loads its own matrix, so it can be called whatever the caller's modelview matrix is.
void draw_view_label(const char *text, float down)
{
    const float w = game.view_half_width, h = game.view_half_height;
    // The height is a divisor further down.
    if (h <= 0)
        return;
    const float line = 2 * h / 30;
    const float width_lines = w * 30 / h;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-w, h - line, -1);
    glScalef(line, line, 1);
    glTranslatef((width_lines - text_width(text)) / 2, -down, 0);
    text_draw_shadowed(1, 1, 1, 1, text);
    glPopMatrix();
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void draw_message_lines(int count)
{
    int i = std::min(count, CONSOLE_VISIBLE_MAX);
    // Lines of the ring never written (it starts empty) take no room.
    while (i >= 1 && !console_line_back(i)[0])
        i--;
    for (; i >= 1; i--)
        readout(console_line_back(i));
}

// Lays everything out in lines of a fiftieth of the view's height. The order is fixed by the
// moving matrix: the results box shifts what follows to the right, and each read-out shifts the
// next one down.
void draw_hud_overlay(int followed_slot, bool message_lines)
{
    const float W = game.view_half_width, H = game.view_half_height;
    const float l = 2.0f * H * 0.02f;
    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-W, H - l, -1.0f);
    glScalef(l, l, l);

    const RaceResult *table = race.finished ? race.results : race.standings;
    int count = race.standings_count;
    if (count > MAX_BIKES)
        count = MAX_BIKES;
    bool valid = count > 0;
    // A single slot out of range drops the whole box, because draw_results_box uses the slots as
    // indexes without checking them.
    for (int i = 0; i < count; i++)
        if (table[i].slot < 0 || table[i].slot >= MAX_BIKES)
            valid = false;
    // The box appears as soon as the entry at the head of the table has finished, even while
    // others are still riding.
    if (valid && race.bikes[table[0].slot] && bike_check_finished(race.bikes[table[0].slot]))
        draw_results_box(table, count, followed_slot);

    // The slowest frame since the last overlay.
    int fps = 0;
    if (game.frame_time_max > 0.0) {
        const double rate = 1.0 / game.frame_time_max;
        // Limited before the conversion, as turning a double too large for an int into one is
        // undefined. A slowest frame of 0.02 seconds gives 50.
        fps = rate < 1e6 ? static_cast<int>(rate) : 1000000;
    }
    // Start values for the next measurement: frame_step lowers the minimum and raises the maximum
    // from here. This happens whether or not the rate is shown.
    game.frame_time_min = 1.0;
    game.frame_time_max = 0.0;

    char line[CONSOLE_LINE_SIZE + 64];
    if (game.draw_fps) {
        std::snprintf(line, sizeof line, "FPS - %d", fps);
        readout(line);
    }
    if (game.draw_time) {
        const int ticks = race.tick - race.gate_drop_tick;
        char time[HUD_TEXT_SIZE];
        // Before the gate drops the difference is negative, and the clock stands at zero.
        hud_format_tenths(time, sizeof time, (ticks > 0 ? ticks : 0) * TICK_LENGTH);
        std::snprintf(line, sizeof line, "Time - %s ", time);
        readout(line);
    }
    if (settings.draw_ping && hud_ping_text(line, sizeof line))
        readout(line);

    if (game.render_stats) {
        const int ground = game.terrain ? game.terrain->stat_ground_polygons : 0;
        const int decals = game.terrain ? game.terrain->stat_decals : 0;
        const int current[HUD_RENDER_STATS] = {ground,         model_triangles_drawn, billboards_drawn,
                                               decals,         texture_switch_count,  shader_switch_count,
                                               model_vertices_drawn};
        // The labels below pair with the first six values by position, so both lists must keep the
        // same order. The seventh, the vertex count, feeds its maximum without being printed.
        for (int i = 0; i < HUD_RENDER_STATS; i++)
            if (current[i] > render_stats_max[i])
                render_stats_max[i] = current[i];
        static const char *const names[6] = {"Ground polygons", "Model polygons",  "Billboards",
                                             "Decals",          "Texture Changes", "Shader Changes"};
        for (int i = 0; i < 6; i++) {
            std::snprintf(line, sizeof line, "%s - %d max=%d", names[i], current[i], render_stats_max[i]);
            readout(line);
        }
    }

    if (message_lines)
        draw_message_lines(console_ring.visible);
    glPopMatrix();
    // Sets its own matrix, so it can follow the pop, but it still needs the depth test and
    // lighting switched off, so it stays ahead of glPopAttrib.
    draw_demo_end();
    glPopAttrib();
}
