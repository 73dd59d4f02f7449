// The HUD on the default track: the projection's view plane against the
// window, the read-outs' texts for scripted standings, where the instruments
// land in windows of several sizes (from rendered pixels, each element drawn
// with a texture of its own colour), and the track map's dots following the
// riders.
#include <gtest/gtest.h>

#include "frame_read_back.h"
#include "race_fixture.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_progress.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "common/gl_window.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/series.h"
#include "game/settings.h"
#include "game/startup.h"
#include "menu/menu_state.h"
#include "platform/kova_window.h"
#include "resources/font.h"
#include "resources/gl_ext.h"
#include "resources/helpers.h"
#include "resources/shaders.h"
#include "resources/shared_state.h"
#include "resources/texture.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

constexpr int WIDTH = 1024, HEIGHT = 768;

// A window pixel (bottom-left origin) of a point in view-plane units at
// z = -1, through the current projection and viewport.
void window_of(float x, float y, float *px, float *py)
{
    GLdouble p[16];
    GLint v[4];
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    glGetIntegerv(GL_VIEWPORT, v);
    const double in[4] = {x, y, -1.0, 1.0};
    double out[4];
    for (int r = 0; r < 4; r++)
        out[r] = p[r] * in[0] + p[4 + r] * in[1] + p[8 + r] * in[2] + p[12 + r] * in[3];
    *px = static_cast<float>(v[0] + (out[0] / out[3] + 1.0) * 0.5 * v[2]);
    *py = static_cast<float>(v[1] + (out[1] / out[3] + 1.0) * 0.5 * v[3]);
}

unsigned solid_texture(unsigned char r, unsigned char g, unsigned char b)
{
    const unsigned char pixels[4 * 4] = {r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255};
    GLuint id;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return id;
}

// Pixels of one exact colour: their bounding box and centroid.
struct Blob {
    int count = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    double sx = 0, sy = 0;
    double cx() const { return sx / count; }
    double cy() const { return sy / count; }
};

struct Frame {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // bottom row first
    // Pixels of exactly that colour, or with grey_min: the grey ones at
    // least that bright (white glyphs, smoothed, over black).
    Blob find(unsigned char r, unsigned char g, unsigned char b, int x_from = 0, int x_to = 1 << 30,
              int grey_min = -1) const
    {
        Blob blob;
        for (int y = 0; y < height; y++)
            for (int x = x_from; x < width && x < x_to; x++) {
                const unsigned char *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
                const bool match = grey_min >= 0 ? p[0] == p[1] && p[1] == p[2] && p[0] >= grey_min
                                                 : p[0] == r && p[1] == g && p[2] == b;
                if (!match)
                    continue;
                blob.count++;
                blob.x0 = std::min(blob.x0, x);
                blob.x1 = std::max(blob.x1, x);
                blob.y0 = std::min(blob.y0, y);
                blob.y1 = std::max(blob.y1, y);
                blob.sx += x + 0.5;
                blob.sy += y + 0.5;
            }
        return blob;
    }
};

class Hud : public ::testing::Test {
protected:
    static KovaWindow *window;
    static RaceState saved_race;

    static void SetUpTestSuite()
    {
        KovaSurface *surface = nullptr;
        testrace::open_game_window("hud test", WIDTH, HEIGHT, true, &window, &surface);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(surface->width, WIDTH);
        ASSERT_EQ(surface->height, HEIGHT);
        testsupport::gl_window_use_game_drawing();
        kova_end_frame(window);

        testrace::use_default_tracks();
        testrace::start_human_and_robots(3, 3);
        ASSERT_NE(race.bikes[0], nullptr);
        ASSERT_GT(track_timing.gate_count, 0);
        ASSERT_GT(track_timing.lap_gate_count, 0);
        saved_race = race;
    }
    static void TearDownTestSuite()
    {
        race_free_bikes();
        free_track();
        physics_world_destroy();
        kova_close_window(window);
        game.window = nullptr;
    }
    void SetUp() override
    {
        race = saved_race;
        settings.fov.value = 110;
        settings.lean_indicator.index = 0;
        game.draw_fps = 0;
        game.draw_time = 0;
        game.render_stats = 0;
        console_ring.visible = 0;
        series_list.racing = -1;
        for (int slot = 0; slot < MAX_BIKES; slot++)
            if (race.bikes[slot])
                bike_set_gates_passed(race.bikes[slot], 0);
    }
    void TearDown() override { SetUp(); }

    // Gate ticks for a rider: the first lap's gates spread over the first
    // lap's time from the gate drop, each later lap's over its time.
    static void script_laps(int slot, const std::vector<double> &lap_seconds, int extra_gates = 0)
    {
        Bike *bike = race.bikes[slot];
        const int F = track_timing.first_lap_gates, N = track_timing.lap_gate_count;
        bike_set_gates_passed(bike, 0);
        double start = race.gate_drop_tick;
        int index = 0;
        for (size_t lap = 0; lap < lap_seconds.size() + (extra_gates > 0 ? 1 : 0); lap++) {
            const int gates = lap == 0 ? F : N;
            const double ticks = lap < lap_seconds.size() ? lap_seconds[lap] * TICK_RATE : 1000.0;
            const int last = lap < lap_seconds.size() ? gates : extra_gates;
            for (int g = 1; g <= last; g++)
                bike_set_gate_time(bike, index++, static_cast<int>(start + ticks * g / gates));
            start += ticks;
        }
        bike_set_gates_passed(bike, index);
    }

    // One frame of the HUD (instruments and overlay) in a window of w x h,
    // read back before the swap.
    static Frame draw(int w, int h, int followed_slot, float background = 0.0f)
    {
        Frame frame;
        frame.rgb = testsupport::frame_read_back(
            window, w, h,
            [followed_slot] {
                draw_race_hud(followed_slot);
                draw_hud_overlay(followed_slot);
                EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            },
            background);
        frame.width = w;
        frame.height = h;
        return frame;
    }
};

KovaWindow *Hud::window = nullptr;
RaceState Hud::saved_race;

TEST_F(Hud, TheViewPlaneCornersLandOnTheWindowCorners)
{
    const int sizes[][2] = {{800, 600}, {1280, 720}, {600, 800}, {1024, 768}, {333, 1000}, {1920, 400}};
    const float fovs[] = {10, 60, 110, 170};
    KovaSurface *surface = kova_begin_frame(window);
    ASSERT_NE(surface, nullptr);
    for (const auto &size : sizes)
        for (float fov : fovs) {
            settings.fov.value = fov;
            set_projection(static_cast<float>(size[0]), static_cast<float>(size[1]));
            const float W = game.view_half_width, H = game.view_half_height;
            SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1] << " fov " << fov);
            // The view's aspect is the window's.
            EXPECT_NEAR(W / H, static_cast<float>(size[0]) / size[1], 1e-4);
            const float corners[4][2] = {{-W, -H}, {W, -H}, {-W, H}, {W, H}};
            for (const auto &c : corners) {
                float px, py;
                window_of(c[0], c[1], &px, &py);
                EXPECT_NEAR(px, c[0] < 0 ? 0.0f : size[0], 0.01f);
                EXPECT_NEAR(py, c[1] < 0 ? 0.0f : size[1], 0.01f);
            }
        }
    // The default field of view: the vertical extent of a 4:3 window kept on
    // a wider one, the horizontal one on a narrower one.
    struct Case {
        int w, h;
        float W, H;
    } cases[] = {{1280, 720, 1.9042f, 1.0711f}, {800, 600, 1.4281f, 1.0711f}, {600, 800, 1.4281f, 1.9042f}};
    settings.fov.value = 110;
    for (const Case &c : cases) {
        set_projection(static_cast<float>(c.w), static_cast<float>(c.h));
        EXPECT_NEAR(game.view_half_width, c.W, 1e-4) << c.w << "x" << c.h;
        EXPECT_NEAR(game.view_half_height, c.H, 1e-4) << c.w << "x" << c.h;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    kova_end_frame(window);
}

TEST_F(Hud, APagePositionLandsOnTheWindowPixelThePenAndScaleGive)
{
    const int sizes[][2] = {{1024, 768}, {1280, 720}, {600, 800}};
    const float pages[][3] = {{30, 0, 0}, {30, 5, -7}, {24, 12.5f, -20}};
    KovaSurface *surface = kova_begin_frame(window);
    ASSERT_NE(surface, nullptr);
    for (const auto &size : sizes)
        for (const auto &page : pages) {
            game.window_width = size[0];
            game.window_height = size[1];
            set_projection(static_cast<float>(size[0]), static_cast<float>(size[1]));
            float pen[2], scale[2];
            begin_overlay_space(page[0], page[1], page[2], pen, scale);
            // The origin of the page space through the model-view matrix.
            GLfloat m[16];
            glGetFloatv(GL_MODELVIEW_MATRIX, m);
            glPopMatrix();
            const float ox = m[12] / -m[14], oy = m[13] / -m[14];
            float px, py;
            window_of(ox, oy, &px, &py);
            SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1] << " page " << page[0] << " at "
                                              << page[1] << "," << page[2]);
            EXPECT_NEAR(px, pen[0] * scale[0], 0.05f);
            EXPECT_NEAR(size[1] - py, pen[1] * scale[1], 0.05f);
            // One page unit is that many pixels, the page's height the
            // 4:3 area's.
            const float area_height = std::min(static_cast<float>(size[1]), size[0] * 0.75f);
            EXPECT_NEAR(scale[0], area_height / page[0], 1e-3f);
            EXPECT_NEAR(m[0] / -m[14] * size[0] / (2 * game.view_half_width), scale[0], 1e-2f);
        }
    kova_end_frame(window);
}

TEST_F(Hud, AnEmptyWindowOrAWildFieldOfViewStillGivesAFiniteProjection)
{
    struct Case {
        float w, h, fov;
        bool first;  // no projection was set before
    } cases[] = {
        {1024, 0, 110, false}, {0, 768, 110, false}, {1024, 0, 110, true}, {0, 0, 110, true},
        {-5, -5, 110, true},   {800, 600, 0, false},  {800, 600, 180, false}, {800, 600, 400, false},
        {800, 600, -90, false}, {800, 600, std::numeric_limits<float>::quiet_NaN(), false},
    };
    KovaSurface *surface = kova_begin_frame(window);
    ASSERT_NE(surface, nullptr);
    for (const Case &c : cases) {
        settings.fov.value = 110;
        set_projection(640, 480);
        const float last_w = game.view_half_width, last_h = game.view_half_height;
        if (c.first)
            game.view_half_width = game.view_half_height = 0;
        settings.fov.value = c.fov;
        set_projection(c.w, c.h);
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " fov " << c.fov << (c.first ? " first" : ""));
        EXPECT_TRUE(std::isfinite(game.view_half_width) && game.view_half_width > 0);
        EXPECT_TRUE(std::isfinite(game.view_half_height) && game.view_half_height > 0);
        if (!(c.w >= 1 && c.h >= 1) && !c.first) {
            // A minimised window keeps the last projection.
            EXPECT_EQ(game.view_half_width, last_w);
            EXPECT_EQ(game.view_half_height, last_h);
        }
        GLdouble p[16];
        glGetDoublev(GL_PROJECTION_MATRIX, p);
        for (double value : p)
            EXPECT_TRUE(std::isfinite(value));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // Out of range is taken as the nearer end.
    settings.fov.value = 400;
    set_projection(800, 600);
    const float wide = game.view_half_width;
    settings.fov.value = HUD_FOV_MAX;
    set_projection(800, 600);
    EXPECT_FLOAT_EQ(wide, game.view_half_width);
    kova_end_frame(window);
}

// The standings as the race keeps them: by crossings, each with the tick of
// its last crossing.
void standings_of(const std::vector<int> &order)
{
    race.standings_count = static_cast<int>(order.size());
    for (size_t i = 0; i < order.size(); i++) {
        const Bike *bike = race.bikes[order[i]];
        const int c = bike_get_gates_passed(bike);
        race.standings[i] = {order[i], c, c > 0 ? bike_get_gate_time(bike, c - 1) : 0};
    }
}

TEST_F(Hud, LapPositionAndBestLapReadOutsForScriptedStandings)
{
    race.gate_drop_tick = 1000;
    race.time_trial = 0;
    script_laps(0, {30, 35, 40});                    // the first lap fastest: it never counts
    script_laps(1, {28.25, 33.5, 36.125, 34.75});    // leads; last lap truncated to tenths
    script_laps(2, {45});                            // one lap: no best lap yet
    script_laps(3, {});                              // no gate passed
    standings_of({1, 0, 2, 3});

    struct Row {
        int slot;
        const char *lap, *gap, *best_time, *best_lap;            // results box
        const char *position, *board_gap, *last, *best;          // pitboard
    } rows[] = {
        {1, "L4", "  0.000", "0:33.500", "(2)", "L5 P1", "+7.1 ", "Last - 0:34.7 ", "Best - 0:33.5"},
        {0, "L3", "  7.125", "0:35.000", "(2)", "L4 P2", "-7.1 ", "Last - 0:40.0 ", "Best - 0:35.0"},
        {2, "L1", " 15.000", "0:00.000", "(0)", "L2 P3", "-15.0 ", "", ""},
        {3, "L0", "  0.000", "0:00.000", "(0)", "L1 P4", "+0.0 ", "", ""},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        const Row &r = rows[i];
        SCOPED_TRACE(::testing::Message() << "slot " << r.slot);
        HudResultsRow row;
        hud_results_row(race.standings, race.standings_count, static_cast<int>(i), &row);
        char number[16];
        std::snprintf(number, sizeof number, "%3s", bike_get_number(race.bikes[r.slot]));
        EXPECT_STREQ(row.number, number);
        EXPECT_STREQ(row.lap, r.lap);
        EXPECT_STREQ(row.gap, r.gap);
        EXPECT_STREQ(row.best_time, r.best_time);
        EXPECT_STREQ(row.best_lap, r.best_lap);
        HudPitboard board;
        ASSERT_TRUE(hud_pitboard(r.slot, &board));
        EXPECT_STREQ(board.number, bike_get_number(race.bikes[r.slot]));
        EXPECT_STREQ(board.position, r.position);
        EXPECT_STREQ(board.gap, r.board_gap);
        EXPECT_STREQ(board.last, r.last);
        EXPECT_STREQ(board.best, r.best);
    }
    // A rider outside the standings stands last; an empty slot has no board.
    standings_of({1, 0});
    HudPitboard board;
    ASSERT_TRUE(hud_pitboard(2, &board));
    EXPECT_STREQ(board.position, "L2 P3");
    EXPECT_STREQ(board.gap, "+0.0 ");
    EXPECT_FALSE(hud_pitboard(39, &board));
    EXPECT_FALSE(hud_pitboard(-1, &board));
    // Entries out of range are not read.
    HudResultsRow row;
    hud_results_row(race.standings, race.standings_count, 5, &row);
    EXPECT_STREQ(row.lap, "");
}

TEST_F(Hud, ATimeTrialShowsThePositionAloneAndItsOwnLapRecords)
{
    race.time_trial = 1;
    script_laps(0, {30, 35});
    standings_of({0});
    struct Case {
        int last, best;
        const char *last_text, *best_text;
    } cases[] = {
        {8000, 7673, "Last - 1:02.5 ", "Best - 0:59.9"},
        {0, 7673, "", "Best - 0:59.9"},
        {0, 0, "", ""},
    };
    for (const Case &c : cases) {
        race.last_lap = c.last;
        race.best_lap = c.best;
        HudPitboard board;
        ASSERT_TRUE(hud_pitboard(0, &board));
        EXPECT_STREQ(board.position, "P1");
        EXPECT_STREQ(board.last, c.last_text);
        EXPECT_STREQ(board.best, c.best_text);
    }
}

TEST_F(Hud, TimesAndLapsPrintFromBoundedValues)
{
    struct Case {
        double seconds;
        const char *tenths, *millis;
    } cases[] = {
        {0, "0:00.0", "0:00.000"},
        {61.0599, "1:01.0", "1:01.059"},
        {-3, "0:00.0", "0:00.000"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00.0", "0:00.000"},
        {1e30, "999:59.9", "999:59.999"},
    };
    for (const Case &c : cases) {
        char text[HUD_TEXT_SIZE];
        hud_format_tenths(text, sizeof text, c.seconds);
        EXPECT_STREQ(text, c.tenths) << c.seconds;
        hud_format_millis(text, sizeof text, c.seconds);
        EXPECT_STREQ(text, c.millis) << c.seconds;
    }
    // A lap count beyond the longest race shows as that race's laps.
    race.standings_count = 1;
    race.standings[0] = {0, 2000000000, 5000};
    HudResultsRow row;
    hud_results_row(race.standings, 1, 0, &row);
    char longest[16];
    std::snprintf(longest, sizeof longest, "L%d", PROGRESS_MAX_LAPS);
    EXPECT_STREQ(row.lap, longest);
}

TEST_F(Hud, TheBlueFlagNamesTheRidersAboutToLapTheFollowedOne)
{
    race.gate_drop_tick = 1000;
    script_laps(0, {60, 60});  // the followed rider, two laps done at 120 s
    const std::string leader = std::string(" ") + bike_get_number(race.bikes[1]) + " ";
    struct Case {
        double third_lap;  // the leader's third lap after two of 40 s
        const char *why;
        bool shown;
    } cases[] = {
        {41.5, "a lap ahead, through the same gate 1.5 s later", true},
        {43.5, "3.5 s behind at that gate: not close yet", false},
        {39.0, "through that gate before the followed rider", false},
    };
    for (const Case &c : cases) {
        script_laps(1, {40, 40, c.third_lap});
        standings_of({1, 0});
        char text[1024];
        hud_blue_flag_text(0, text, sizeof text);
        EXPECT_STREQ(text, c.shown ? leader.c_str() : "") << c.why;
        // Nobody is ahead of the leader.
        hud_blue_flag_text(1, text, sizeof text);
        EXPECT_STREQ(text, "");
    }
}

TEST_F(Hud, TheResultsBoxShowsOnceTheLeaderFinishesWithARowPerFinishedRider)
{
    game.draw_fps = 1;
    game.frame_time_max = 0.01;
    race.gate_drop_tick = 1000;
    // Short of the race's three laps: finishing is what the cases set.
    script_laps(1, {30, 35});
    script_laps(0, {31, 35});
    script_laps(2, {32});
    standings_of({1, 0, 2});
    const int w = 1024, h = 768;
    const double l = 0.02 * h;
    // The grey background darkened by the box's title band, lightened by a
    // banded row; the frame-rate read-out's brightest glyph pixels.
    auto count = [&](const Frame &f, int lo, int hi, double x0, double x1, double y0, double y1) {
        int n = 0;
        for (int y = static_cast<int>(y0); y < static_cast<int>(y1); y++)
            for (int x = static_cast<int>(x0); x < static_cast<int>(x1); x++) {
                const unsigned char *p = &f.rgb[(static_cast<size_t>(y) * w + x) * 3];
                if (p[0] == p[1] && p[1] == p[2] && p[0] >= lo && p[0] <= hi)
                    n++;
            }
        return n;
    };
    struct Case {
        int finished[3];
        bool box, band;
    } cases[] = {
        {{0, 1, 1}, false, false},  // the leader still racing: no box
        {{1, 0, 0}, true, false},   // one row, not banded
        {{1, 1, 0}, true, true},    // the second row banded
    };
    for (const Case &c : cases) {
        for (int i = 0; i < 3; i++)
            race.bikes[(i + 1) % 3]->finished = c.finished[i];
        const Frame f = draw(w, h, 0, 0.5f);
        const double title_area = 17.0 * l * 1.5 * l;
        // Title band: rows h - 1.75 l .. h - 0.25 l, x 0.25 l .. 17.25 l.
        const int dark = count(f, 94, 98, 0.25 * l, 17.25 * l, h - 1.75 * l, h - 0.25 * l);
        // The second row: 2.75 .. 1.75 lines below the band's top.
        const int light = count(f, 157, 161, 0.25 * l, 17.25 * l, h - 3.0 * l - 0.25 * l, h - 2.0 * l - 0.25 * l);
        const int readout_right = count(f, 230, 255, 17.5 * l, w / 2.0, h - l, h);
        const int readout_left = count(f, 230, 255, 0, 17.0 * l, h - l, h);
        SCOPED_TRACE(::testing::Message() << "finished " << c.finished[0] << c.finished[1] << c.finished[2]);
        if (c.box) {
            EXPECT_GT(dark, 0.5 * title_area);
            EXPECT_GT(readout_right, 0);  // the read-outs stand beside the box
        } else {
            EXPECT_LT(dark, 0.05 * title_area);  // the glyphs' smoothed edges only
            EXPECT_GT(readout_left, 0);
            EXPECT_EQ(readout_right, 0);
        }
        if (c.band)
            EXPECT_GT(light, 0.3 * 17.0 * l * l);
        else
            EXPECT_LT(light, 0.05 * 17.0 * l * l);
    }
    for (int slot = 0; slot < 3; slot++)
        race.bikes[slot]->finished = 0;
}

TEST_F(Hud, TheLeanArcRisesOnTheSideOfTheLeanAndTurnsRedPastTheLimit)
{
    settings.lean_indicator.index = 1;
    dBodyID body = bike_get_frame_body(race.bikes[0]);
    dQuaternion saved;
    dBodyCopyQuaternion(body, saved);
    const int w = 1024, h = 768;
    struct Count {
        int left = 0, right = 0, red = 0;
    };
    // Darkened or reddened pixels of the ring's upper half, by side.
    auto ring = [&](double roll) {
        dQuaternion q, turned;
        dQFromAxisAndAngle(q, 0, 0, 1, roll);
        dQMultiply0(turned, saved, q);
        dBodySetQuaternion(body, turned);
        const Frame f = draw(w, h, 0, 0.5f);
        Count c;
        const double r0 = 0.5 * h / (2 * HUD_REFERENCE_HALF_HEIGHT), r1 = 2 * r0;
        for (int y = h / 2; y < h; y++)
            for (int x = 0; x < w; x++) {
                const double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0, r = std::sqrt(dx * dx + dy * dy);
                if (r < r0 + 2 || r > r1 - 2)
                    continue;
                const unsigned char *p = &f.rgb[(static_cast<size_t>(y) * w + x) * 3];
                const bool dark = p[0] == p[1] && p[1] == p[2] && p[0] < 120;
                const bool red = p[0] > p[1] + 8 && p[1] == p[2];
                if (red)
                    c.red++;
                if (dark || red)
                    (dx < 0 ? c.left : c.right)++;
            }
        return c;
    };
    const Count upright = ring(0.0), left = ring(0.3), right = ring(-0.3), wide = ring(0.8), far = ring(-0.8);
    dBodySetQuaternion(body, saved);
    // Opposite leans fill opposite sides, a wider lean fills more.
    EXPECT_GT(left.left + left.right, upright.left + upright.right + 1000);
    EXPECT_GT(right.left + right.right, upright.left + upright.right + 1000);
    EXPECT_TRUE((left.left > 10 * left.right && right.right > 10 * right.left) ||
                (left.right > 10 * left.left && right.left > 10 * right.right));
    EXPECT_GT(wide.left + wide.right, 2 * (left.left + left.right));
    EXPECT_EQ(left.red + right.red, 0);
    EXPECT_GT(wide.red, 1000);
    EXPECT_GT(far.red, 1000);
}

TEST_F(Hud, TheSeriesEventTitleShowsTwoSecondsAndFadesInTheThird)
{
    const SeriesList saved = series_list;
    SeriesEvent event{};
    event.name = "Spring Cup";
    Series series{};
    series.name = "Cup";
    series.events = &event;
    series.event_count = 1;
    series_list.series = &series;
    series_list.count = 1;
    series_list.racing = 0;
    series_list.racing_event = 0;
    const int w = 1024, h = 768;
    // The brightest grey pixel about the view's centre line.
    auto brightest = [&](double seconds) {
        race.tick = static_cast<int>(seconds * TICK_RATE);
        const Frame f = draw(w, h, 0);
        int most = 0;
        for (int y = h / 2 - 20; y < h / 2 + 80; y++)
            for (int x = w / 4; x < 3 * w / 4; x++) {
                const unsigned char *p = &f.rgb[(static_cast<size_t>(y) * w + x) * 3];
                if (p[0] == p[1] && p[1] == p[2])
                    most = std::max(most, static_cast<int>(p[0]));
            }
        return most;
    };
    EXPECT_GE(brightest(0.5), 230);
    EXPECT_GE(brightest(1.9), 230);
    const int fading = brightest(2.5);
    EXPECT_GT(fading, 90);
    EXPECT_LT(fading, 160);
    EXPECT_LT(brightest(3.2), 10);
    series_list.racing = -1;
    EXPECT_LT(brightest(0.5), 10);
    series_list = saved;
}

// The HUD textures and the map as solid colours, so that each element is
// found by its colour; the real ones come back afterwards.
struct SolidHudTextures {
    unsigned saved[4];
    unsigned ids[4];
    SolidHudTextures()
    {
        saved[0] = game.tach_texture;
        saved[1] = game.shifter_texture;
        saved[2] = game.pitboard_texture;
        saved[3] = map_texture;
        ids[0] = game.tach_texture = solid_texture(255, 255, 0);
        ids[1] = game.shifter_texture = solid_texture(0, 255, 255);
        ids[2] = game.pitboard_texture = solid_texture(0, 0, 255);
        ids[3] = map_texture = solid_texture(255, 0, 255);
    }
    ~SolidHudTextures()
    {
        glDeleteTextures(4, ids);
        game.tach_texture = saved[0];
        game.shifter_texture = saved[1];
        game.pitboard_texture = saved[2];
        map_texture = saved[3];
    }
};

TEST_F(Hud, EveryElementLiesInsideTheWindowAtItsShareOfTheHeight)
{
    game.draw_fps = 1;
    game.frame_time_max = 0.01;
    const int sizes[][2] = {{1024, 768}, {800, 600}, {1024, 576}, {576, 768}, {640, 360}};
    for (const auto &size : sizes) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        Frame frame;
        {
            SolidHudTextures textures;
            frame = draw(w, h, 0);
        }
        ASSERT_EQ(frame.width, w);
        const double tol = 2.0;
        // Tachometer: a square of 0.2334 of the height in the bottom-right corner.
        const double tach = 0.23340251273656992 * h;
        const Blob gauge = frame.find(255, 255, 0);
        ASSERT_GT(gauge.count, 0);
        EXPECT_NEAR(gauge.x0, w - tach, tol);
        EXPECT_EQ(gauge.x1, w - 1);
        EXPECT_EQ(gauge.y0, 0);
        EXPECT_NEAR(gauge.y1 + 1, tach, tol);
        // Gear: the middle third of the gauge.
        const Blob gear = frame.find(0, 255, 255);
        ASSERT_GT(gear.count, 0);
        EXPECT_NEAR(gear.x1 + 1 - gear.x0, tach / 3, tol);
        EXPECT_NEAR(gear.y1 + 1 - gear.y0, tach / 3, tol);
        EXPECT_NEAR(gear.cx(), w - tach / 2, tol);
        EXPECT_NEAR(gear.cy(), tach / 2, tol);
        // Pitboard: bottom-left, 0.3114 of the height wide.
        const double board = 0.6227179039811686 * h / 2;
        const Blob pit = frame.find(0, 0, 255);
        ASSERT_GT(pit.count, 0);
        EXPECT_EQ(pit.x0, 0);
        EXPECT_NEAR(pit.x1 + 1, board, tol);
        EXPECT_NEAR(pit.y0, 0.125 * board, tol);
        EXPECT_NEAR(pit.y1 + 1, 0.8125 * board, tol);
        // Track map: a square of 0.2334 of the height in the top-right corner.
        const double map = 0.46680502547313985 * h / 2;
        const Blob chart = frame.find(255, 0, 255);
        ASSERT_GT(chart.count, 0);
        EXPECT_NEAR(chart.x0, w - map, tol);
        EXPECT_EQ(chart.x1, w - 1);
        EXPECT_NEAR(chart.y0, h - map, tol);
        EXPECT_EQ(chart.y1, h - 1);
        // The frame-rate read-out: white glyphs in the top line, a fiftieth
        // of the height, starting at the left edge (nothing else on the left
        // half is light grey: the pitboard's text is black).
        const double line = 0.02 * h;
        const Blob text = frame.find(0, 0, 0, 0, w / 2, 96);
        ASSERT_GT(text.count, 0);
        EXPECT_GE(text.y0, h - line - tol);
        EXPECT_LE(text.y1, h - 1);
        EXPECT_GE(text.y1 + 1 - text.y0, 0.4 * line);
        EXPECT_LE(text.x0, line);
        EXPECT_LT(text.x1, w / 2 - 1);
    }
}

TEST_F(Hud, TheMapDotsFollowTheRiders)
{
    ASSERT_GT(game.terrain->extent, 0.0f);
    script_laps(1, {30});
    standings_of({1, 0, 2, 3});  // slot 1 leads: its dot is green
    dBodyID followed = bike_get_frame_body(race.bikes[0]), leader = bike_get_frame_body(race.bikes[1]);
    const dReal *p0 = dBodyGetPosition(followed), *p1 = dBodyGetPosition(leader);
    const double saved0[3] = {p0[0], p0[1], p0[2]}, saved1[3] = {p1[0], p1[1], p1[2]};
    const int w = 800, h = 600;
    const double E = game.terrain->extent, px_per_map = 0.23340251273656992 * h;
    struct Place {
        double x, z;
    } places[] = {{0.3, 0.4}, {0.65, 0.2}, {0.5, 0.85}};
    Blob first_arrow;
    for (size_t i = 0; i < sizeof places / sizeof places[0]; i++) {
        const Place &at = places[i];
        SCOPED_TRACE(::testing::Message() << "place " << i);
        dBodySetPosition(followed, at.x * E, saved0[1], at.z * E);
        dBodySetPosition(leader, (1.0 - at.x) * E, saved1[1], (1.0 - at.z) * E);
        Frame frame;
        {
            SolidHudTextures textures;
            frame = draw(w, h, 0);
        }
        // The map's top-left corner in pixels (bottom-left origin).
        const double left = w - px_per_map, top = h;
        const Blob arrow = frame.find(255, 0, 0, static_cast<int>(left) - 20);
        const Blob dot = frame.find(0, 255, 0, static_cast<int>(left) - 20);
        ASSERT_GT(arrow.count, 0);
        ASSERT_GT(dot.count, 0);
        EXPECT_NEAR(arrow.cx(), left + at.x * px_per_map, 0.03 * px_per_map);
        EXPECT_NEAR(arrow.cy(), top - at.z * px_per_map, 0.03 * px_per_map);
        EXPECT_NEAR(dot.cx(), left + (1.0 - at.x) * px_per_map, 1.0);
        EXPECT_NEAR(dot.cy(), top - (1.0 - at.z) * px_per_map, 1.0);
        if (i == 0) {
            first_arrow = arrow;
        } else {
            // The heading is the same: the arrow moves with the bike exactly.
            EXPECT_NEAR(arrow.cx() - first_arrow.cx(), (at.x - places[0].x) * px_per_map, 1.0);
            EXPECT_NEAR(arrow.cy() - first_arrow.cy(), -(at.z - places[0].z) * px_per_map, 1.0);
        }
    }
    dBodySetPosition(followed, saved0[0], saved0[1], saved0[2]);
    dBodySetPosition(leader, saved1[0], saved1[1], saved1[2]);
}

}  // namespace
