// The menu pages in a real GL window: each widget's recorded hit box against
// the pixels its row covers at several window shapes, the slider's bar ends
// against its fill, the focus following the mouse, and the pages driven by
// key events: the main menu, the quit screen, the list chooser, and every
// way of starting a race from the race pages, a points series event
// included.
#include <gtest/gtest.h>

#include "game/frame_read_back.h"
#include "game/race_fixture.h"
#include "menu_test_keys.h"

#include <GL/gl.h>
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "common/gl_window.h"
#include "common/read_file.h"
#include "common/temp_home.h"
#include "game/controls.h"
#include "game/demo.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/race.h"
#include "game/series.h"
#include "game/settings.h"
#include "game/startup.h"
#include "menu/menu.h"
#include "menu/menu_pages.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "platform/kova_input.h"
#include "platform/kova_window.h"
#include "resources/data_dir.h"
#include "resources/font.h"
#include "resources/helpers.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace fs = std::filesystem;

namespace {

constexpr int WINDOW = 1024;
using namespace menutest;

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive, top-left origin
    bool empty() const { return x1 < 0; }
};

// One frame read back, rows from the top.
struct Frame {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    int grey(int x, int y) const
    {
        const unsigned char *p = &rgb[(static_cast<size_t>(height - 1 - y) * width + x) * 3];
        return (p[0] + p[1] + p[2]) / 3;
    }
    // Pixels brighter than threshold, or with a background: those differing
    // from it by more than threshold.
    Box lit(int threshold = 0, int background = -1) const
    {
        Box box;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                if (background < 0 ? grey(x, y) > threshold : std::abs(grey(x, y) - background) > threshold) {
                    box.x0 = std::min(box.x0, x);
                    box.y0 = std::min(box.y0, y);
                    box.x1 = std::max(box.x1, x);
                    box.y1 = std::max(box.y1, y);
                }
        return box;
    }
};

const char *const track_names[] = {"Rabbit Hill", "Practice Oval"};

// A line printed to the console since the ring's next line was at next.
bool console_printed_since(int next, const char *line)
{
    for (int k = 1; k <= (console_ring.next - next + CONSOLE_RING_LINES) % CONSOLE_RING_LINES; k++)
        if (std::strcmp(console_line_back(k), line) == 0)
            return true;
    return false;
}

class MenuPages : public ::testing::Test {
protected:
    static KovaWindow *window;

    static void SetUpTestSuite()
    {
        KovaSurface *surface = nullptr;
        testrace::open_game_window("menu test", WINDOW, WINDOW, false, &window, &surface);
        if (HasFatalFailure())
            return;
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        fonts_init();
        kova_end_frame(window);
        testrace::use_default_tracks();
        game.window = nullptr;  // the race start needs no window
    }
    static void TearDownTestSuite()
    {
        race_free_bikes();
        free_track();
        physics_world_destroy();
        kova_close_window(window);
    }
    void SetUp() override
    {
        use_menu_keys();
        settings_reset();
        settings.track = MenuChoice{"Track", track_names, 2, 0, {-1, -1, -1, -1}};
        game.rotate_lineup = 0;
        game.quit = 0;
        game.clock = 100;
        menu.page = MENU_PAGE_MAIN;
        menu.selected = 0;
        menu.page_changed = 0;
        menu.capture = nullptr;
        menu.demo_count = 0;
        series_list.racing = series_list.racing_event = -1;
    }

    // Draws through fn in a viewport of w x h at the window's bottom left,
    // which the menus take for the whole window.
    template <typename Fn>
    static Frame draw(int w, int h, Fn fn, float background = 0.0f)
    {
        Frame frame;
        frame.rgb = testsupport::frame_read_back(
            window, w, h,
            [&fn] {
                glDisable(GL_DEPTH_TEST);
                fn();
            },
            background);
        frame.width = w;
        frame.height = h;
        return frame;
    }
    static Frame draw_menu(int w = 1024, int h = 768)
    {
        return draw(w, h, [] { menu_draw(); });
    }
    static void point_at(const MenuRect &rect)
    {
        game.mouse_x = (rect.x0 + rect.x1) / 2;
        game.mouse_y = (rect.y0 + rect.y1) / 2;
    }
    static void keys(std::initializer_list<int> codes)
    {
        for (int code : codes) {
            menu.page_changed = 0;
            menu_handle_key(code);
        }
    }
};

KovaWindow *MenuPages::window = nullptr;

// ---- Hit boxes against pixels ----

struct Shape {
    int w, h;
};

// Each kind of row, drawn alone over grey: the pixels it changes are the
// row's band with the border band of 1/8 line around it, and the hit box is
// the band itself.
TEST_F(MenuPages, HitBoxesRecordedWhileDrawingMatchTheRowsPixels)
{
    static const char *const skill[] = {"Novice", "Amateur"};
    static char text[64] = "Rider";
    MenuButton button{"New Race", {}};
    MenuChoice choice{"Robot Skill", skill, 2, 1, {}};
    MenuSlider slider{"Laps", 5, 1, 1, 100, {}, 0, 0};
    MenuTextEntry entry{"Name", 63, text, 2, 1, {}};
    MenuKeyBinding binding{"Throttle", "X", 0, nullptr, nullptr, 0, 1, {}};
    struct Row {
        const char *what;
        MenuRect *rect;
        void (*draw)(void *, const float *, const float *);
        void *widget;
    };
    const Row rows[] = {
        {"button", &button.rect,
         [](void *b, const float *p, const float *s) { draw_button(static_cast<MenuButton *>(b), 1, p, s, 15); },
         &button},
        {"choice", &choice.rect,
         [](void *c, const float *p, const float *s) {
             draw_choice_row(static_cast<MenuChoice *>(c), 0, p, s, 27.166667f, 0, 0.375f);
         },
         &choice},
        {"slider", &slider.rect,
         [](void *c, const float *p, const float *s) {
             draw_slider(static_cast<MenuSlider *>(c), 1, p, s, 27.166667f, 0, 0.375f);
         },
         &slider},
        {"text field", &entry.rect,
         [](void *c, const float *p, const float *s) {
             draw_text_entry(static_cast<MenuTextEntry *>(c), 1, p, s, 20, 0, 0.3f);
         },
         &entry},
        {"binding", &binding.rect,
         [](void *c, const float *p, const float *s) {
             draw_key_binding(static_cast<MenuKeyBinding *>(c), 0, p, s, 30, 0, 0.5f);
         },
         &binding},
    };
    // 4:3, wider (the 4:3 area centred across) and taller (centred down).
    for (Shape shape : {Shape{1024, 768}, Shape{1024, 576}, Shape{768, 1000}}) {
        for (const Row &row : rows) {
            float pen[2], scale[2];
            Frame frame = draw(shape.w, shape.h, [&] {
                begin_overlay_space(32.0f, 2.0f, -5.0f, pen, scale);
                float start[2] = {pen[0], pen[1]};
                row.draw(row.widget, start, scale);
                glPopMatrix();
            }, 0.4f);
            const MenuRect &r = *row.rect;
            const int border = static_cast<int>(MENU_BORDER * scale[0] + 0.5f);
            Box lit = frame.lit(3, frame.grey(0, 0));
            ASSERT_FALSE(lit.empty()) << row.what;
            SCOPED_TRACE(std::string(row.what) + " in " + std::to_string(shape.w) + "x" + std::to_string(shape.h));
            EXPECT_NEAR(lit.x0, r.x0 - border, 1);
            EXPECT_NEAR(lit.x1 + 1, r.x1 + border, 1);
            EXPECT_NEAR(lit.y0, r.y0 - border, 1);
            EXPECT_NEAR(lit.y1 + 1, r.y1 + border, 1);
            // The band is one line high at the scale the page space gives.
            EXPECT_NEAR(r.y1 - r.y0, -scale[1], 1);
        }
    }
}

// The bar's recorded ends are where its fill starts and stops: full at the
// maximum, half way at the middle of the range.
TEST_F(MenuPages, SliderBarEndsMatchItsFill)
{
    for (double value : {100.0, 50.5}) {
        MenuSlider slider{"Laps", value, 1, 1, 100, {}, 0, 0};
        Frame frame = draw(1024, 768, [&] {
            float pen[2], scale[2];
            begin_overlay_space(32.0f, 2.0f, -5.0f, pen, scale);
            draw_slider(&slider, 0, pen, scale, 27.166667f, 0, 0.375f);
            glPopMatrix();
        });
        const int y = (slider.rect.y0 + slider.rect.y1) / 2;
        int right = frame.width - 1;
        while (right > 0 && frame.grey(right, y) < 150)
            right--;
        int left = right;
        while (left > 0 && frame.grey(left - 1, y) >= 150)
            left--;
        EXPECT_NEAR(left, slider.bar_x0, 1) << value;
        const int end = value == 100.0 ? slider.bar_x1 : (slider.bar_x0 + slider.bar_x1) / 2;
        EXPECT_NEAR(right + 1, end, 1) << value;
        // The value box keeps room for "1000.00", however small the maximum.
        EXPECT_GT(slider.bar_x0 - slider.rect.x0, 0);
    }
}

// The frame-buffer and shader rows: the option box is a border shorter than
// on the other rows, a border's gap of backdrop follows it, and the status
// box ends where the full rows end.
TEST_F(MenuPages, FeatureRowsShowTheirStatusBesideAShorterOptionBox)
{
    game.fbo_detected = 0;
    menu.page = MENU_PAGE_GRAPHICS;
    menu.selected = 0;
    Frame frame = draw_menu();
    const MenuRect &r = settings.use_fbo.rect;
    const float sx = static_cast<float>(r.x1 - r.x0) / MENU_ROW_WIDTH, B = MENU_BORDER;
    const int y = (r.y0 + r.y1) / 2;
    auto at = [&](float x) { return static_cast<int>(r.x0 + x * sx + 0.5f); };
    auto red = [&](int x) {
        const unsigned char *p = &frame.rgb[(static_cast<size_t>(frame.height - 1 - y) * frame.width + x) * 3];
        return p[0] > p[1] + 40 && p[0] > p[2] + 40;
    };
    const float option_end = MENU_ROW_WIDTH * 0.5f + 10.671667f;  // inner end of the option box
    // Between two rows nothing but the backdrop.
    const int backdrop = frame.grey(at(option_end + 1.5f * B), r.y1 + 4);
    EXPECT_GT(frame.grey(at(option_end + 0.5f * B), y), backdrop + 3) << "the option box's border";
    EXPECT_NEAR(frame.grey(at(option_end + 1.5f * B), y), backdrop, 2) << "the gap after the option box";
    EXPECT_FALSE(red(at(option_end + 1.5f * B)));
    EXPECT_TRUE(red(at(option_end + 2.5f * B))) << "the status box's left border";
    EXPECT_TRUE(red(at(MENU_ROW_WIDTH + 0.5f * B))) << "the status box's right border";
    EXPECT_FALSE(red(at(MENU_ROW_WIDTH + 1.5f * B))) << "nothing past the row";
}

// ---- The focus and the mouse ----

TEST_F(MenuPages, TheMouseFocusesTheRowUnderIt)
{
    draw_menu();
    const MenuRect *items[16];
    const MenuPage *main_page = menu_page_entry(MENU_PAGE_MAIN);
    ASSERT_NE(main_page, nullptr);
    ASSERT_EQ(main_page->items(items, 16), 9);
    point_at(*items[3]);
    menu_hover_select();
    EXPECT_EQ(menu.selected, 3);
    // Drawn again, the focused row is the bright one.
    Frame frame = draw_menu();
    auto box_grey = [&](int item) { return frame.grey(items[item]->x1 - 4, (items[item]->y0 + items[item]->y1) / 2); };
    EXPECT_GT(box_grey(3), 150);
    EXPECT_LT(box_grey(2), 100);
    EXPECT_LT(box_grey(4), 100);

    // "down" moves on from there; the mouse held still does not take it back.
    keys({DOWN});
    EXPECT_EQ(menu.selected, 4);
    menu_hover_select();
    EXPECT_EQ(menu.selected, 4);
    // Off every row the focus stays; during a capture the mouse moves nothing.
    game.mouse_x = 900;
    menu_hover_select();
    EXPECT_EQ(menu.selected, 4);
    MenuKeyBinding binding{};
    menu.capture = &binding;
    point_at(*items[7]);
    menu_hover_select();
    EXPECT_EQ(menu.selected, 4);
    menu.capture = nullptr;
    menu_hover_select();
    EXPECT_EQ(menu.selected, 7);
}

// ---- Main menu and quit screen ----

TEST_F(MenuPages, MainMenuKeysClampAndOpenPages)
{
    draw_menu();
    keys({UP});
    EXPECT_EQ(menu.selected, 0);
    for (int i = 0; i < 12; i++)
        keys({DOWN});
    EXPECT_EQ(menu.selected, 8);

    const int targets[] = {MENU_PAGE_NEW_RACE, MENU_PAGE_PLAYBACK, MENU_PAGE_SERIES_LIST, MENU_PAGE_TIME_TRIAL};
    for (int item = 0; item < 4; item++) {
        menu.page = MENU_PAGE_MAIN;
        menu.selected = item;
        keys({' '});
        EXPECT_EQ(menu.page, targets[item]);
        EXPECT_EQ(menu.selected, 0);
    }
    // Two enters in one frame open New Race and do not press its Back too.
    menu.page = MENU_PAGE_MAIN;
    menu.selected = 0;
    menu.page_changed = 0;
    menu_handle_key(ENTER);
    menu.page_changed = 1;  // as the main loop marks the page change
    menu_handle_key(ENTER);
    EXPECT_EQ(menu.page, MENU_PAGE_NEW_RACE);

    // A click outside every button does nothing; on one it activates that one.
    menu.page = MENU_PAGE_MAIN;
    menu.selected = 0;
    draw_menu();
    game.mouse_x = 1000;
    game.mouse_y = 700;
    keys({CLICK});
    EXPECT_EQ(menu.page, MENU_PAGE_MAIN);
    const MenuRect *items[16];
    menu_page_entry(MENU_PAGE_MAIN)->items(items, 16);
    point_at(*items[3]);
    menu_hover_select();
    keys({CLICK});
    EXPECT_EQ(menu.page, MENU_PAGE_TIME_TRIAL);
}

TEST_F(MenuPages, QuitScreenEndsTheGameOnAKeyOrClickButNotADrag)
{
    menu.selected = 8;
    menu_handle_key(ENTER);
    EXPECT_EQ(menu.page, MENU_PAGE_QUIT);
    EXPECT_EQ(menu.page_changed, 1) << "the enter's own character must not quit too";
    menu_handle_key(13);
    EXPECT_EQ(game.quit, 0);
    menu.page_changed = 0;
    Frame frame = draw_menu();
    EXPECT_FALSE(frame.lit(200).empty()) << "the quit screen's text";
    menu_hover_select();  // no item list: nothing to focus, nothing breaks
    menu_handle_key(MOUSE_DRAG_CODE);
    EXPECT_EQ(game.quit, 0);
    for (int key : {static_cast<int>('a'), CLICK, 0x1039}) {
        game.quit = 0;
        menu_handle_key(key);
        EXPECT_EQ(game.quit, 1) << key;
    }
}

TEST_F(MenuPages, MainMenuNoticeFadesOutInTheTenthSecond)
{
    // The notice is the only text in the view's bottom half.
    auto notice_lit = [&](double clock) {
        game.clock = clock;
        Frame frame = draw_menu();
        int count = 0;
        for (int y = 600; y < 740; y++)
            for (int x = 100; x < 900; x++)
                count += frame.grey(x, y) > 120;
        return count;
    };
    EXPECT_GT(notice_lit(3), 500);
    EXPECT_EQ(notice_lit(10.5), 0);
    EXPECT_EQ(notice_lit(60), 0);
}

// ---- The list chooser ----

TEST_F(MenuPages, ChooserPagesThroughFortyFiveEntries)
{
    static std::vector<std::string> names;
    static std::vector<const char *> options;
    names.clear();
    options.clear();
    for (int i = 0; i < 45; i++)
        names.push_back("Track " + std::to_string(i));
    for (const std::string &n : names)
        options.push_back(n.c_str());
    MenuChoice tracks{"Track", options.data(), 45, 3, {}};
    menu.page = MENU_PAGE_NEW_RACE;
    chooser_open(&tracks, "Choose Track");
    EXPECT_EQ(menu.page, MENU_PAGE_CHOOSER);
    EXPECT_STREQ(menu.chooser_buttons[19].label, "Track 19");

    // Next Page twice: the third list page holds five rows.
    menu.selected = 22;
    keys({ENTER, ENTER, ENTER});
    EXPECT_EQ(menu.chooser_page, 2) << "Next Page on the last list page stays on it";
    EXPECT_STREQ(menu.chooser_buttons[4].label, "Track 44");
    EXPECT_EQ(menu.chooser_buttons[5].label, nullptr);
    draw_menu();
    EXPECT_EQ(menu.chooser_buttons[5].rect.x0, -1);
    menu.selected = 6;
    keys({DOWN});
    EXPECT_EQ(menu.selected, 22) << "down from the last filled row goes to Next Page";
    keys({UP});
    EXPECT_EQ(menu.selected, 6) << "up from Next Page goes to the last filled row";

    // Prev Page, then a row of the second list page.
    menu.selected = 1;
    keys({ENTER});
    EXPECT_EQ(menu.chooser_page, 1);
    menu.selected = 2 + 7;
    keys({ENTER});
    EXPECT_EQ(tracks.index, 27);
    EXPECT_EQ(menu.page, MENU_PAGE_NEW_RACE);
    EXPECT_EQ(menu.selected, 0);

    // Cancel keeps the choice.
    chooser_open(&tracks, "Choose Track");
    keys({ENTER});
    EXPECT_EQ(tracks.index, 27);
    EXPECT_EQ(menu.page, MENU_PAGE_NEW_RACE);
}

TEST_F(MenuPages, TrackItemOpensTheChooserOnAClickAnywhereAndStepsWithTheArrows)
{
    menu.page = MENU_PAGE_NEW_RACE;
    menu.selected = 2;
    keys({RIGHT});
    EXPECT_EQ(settings.track.index, 1);
    keys({RIGHT});
    EXPECT_EQ(settings.track.index, 0);
    keys({LEFT});
    EXPECT_EQ(settings.track.index, 1);
    game.mouse_x = game.mouse_y = 3;  // nowhere near the row
    keys({CLICK});
    EXPECT_EQ(menu.page, MENU_PAGE_CHOOSER);
    EXPECT_STREQ(menu.chooser_title, "Choose Track");
    EXPECT_EQ(menu.chooser_return_page, MENU_PAGE_NEW_RACE);
    // An ordinary choice does not step on a click outside its row.
    menu.page = MENU_PAGE_NEW_RACE;
    draw_menu();
    menu.selected = 4;
    keys({CLICK});
    EXPECT_EQ(settings.skill.index, 0);
}

// ---- Starting races ----

TEST_F(MenuPages, NewRaceStartsTheGatesLineUpAndRotatesItTrulyBothWays)
{
    menu.selected = 0;
    keys({ENTER});
    ASSERT_EQ(menu.page, MENU_PAGE_NEW_RACE);
    // Minutes to 2.0 by the arrow keys, then Start.
    menu.selected = 5;
    keys({RIGHT, RIGHT});
    EXPECT_DOUBLE_EQ(settings.minutes.value, 2.0);
    game.rotate_lineup = 1;
    menu.selected = 1;
    keys({ENTER});
    EXPECT_EQ(menu.page, MENU_CLOSED);
    EXPECT_EQ(race.time_limit, 15360);
    EXPECT_EQ(race.time_trial, 0);
    ASSERT_NE(game.track_name, nullptr);
    EXPECT_STREQ(game.track_name, "rabbithill");
    // The default gates: robots at 17, 18, 20, 21, 22 and the player at 19.
    for (int slot : {17, 18, 20, 21, 22})
        EXPECT_EQ(race.rider_kind[slot], RIDER_ROBOT) << slot;
    EXPECT_EQ(race.rider_kind[19], RIDER_LOCAL);
    EXPECT_NE(race.bikes[19], nullptr);
    EXPECT_EQ(race.bikes[0], nullptr);
    // The next line-up, one gate on: Gate 21 shows Human.
    EXPECT_EQ(settings.slot[20].index, SLOT_HUMAN);
    for (int gate : {18, 19, 21, 22, 23})
        EXPECT_EQ(settings.slot[gate].index, SLOT_ROBOT) << gate;
    EXPECT_EQ(settings.slot[17].index, SLOT_EMPTY);

    // Minus one rotates back: the player at Gate 20 again, not 16 gates on.
    game.rotate_lineup = -1;
    menu.page = MENU_PAGE_NEW_RACE;
    settings.minutes.value = 0;
    menu.selected = 1;
    keys({ENTER});
    EXPECT_EQ(race.time_limit, 0);
    EXPECT_EQ(race.rider_kind[20], RIDER_LOCAL) << "this race used the rotated gates";
    EXPECT_EQ(settings.slot[19].index, SLOT_HUMAN);
    EXPECT_EQ(menu.slot_types[19], SLOT_HUMAN);
    EXPECT_EQ(settings.slot[16].index, SLOT_EMPTY);
}

TEST_F(MenuPages, TimeTrialStartsATimeTrialOfThePlayerAlone)
{
    menu.selected = 3;
    keys({ENTER});
    ASSERT_EQ(menu.page, MENU_PAGE_TIME_TRIAL);
    menu.selected = 2;
    keys({RIGHT});  // the second track
    menu.selected = 1;
    keys({ENTER});
    EXPECT_EQ(menu.page, MENU_CLOSED);
    EXPECT_EQ(race.time_trial, 1);
    EXPECT_GE(race.tick, TIME_TRIAL_START_TICK);
    EXPECT_EQ(race.laps, 1000);
    EXPECT_EQ(race.time_limit, 0);
    ASSERT_NE(game.track_name, nullptr);
    EXPECT_STREQ(game.track_name, "practice");
    EXPECT_NE(race.bikes[0], nullptr);
    EXPECT_EQ(race.rider_kind[0], RIDER_LOCAL);
    for (int slot = 1; slot < MAX_BIKES; slot++)
        EXPECT_EQ(race.bikes[slot], nullptr) << slot;
}

TEST_F(MenuPages, PlaybackRaceAgainstTakesTheFirstHumanGateAndNeverRecordsOverItsOwnFile)
{
    static const char *paths[] = {"demos/default.rldemo", "demos/other.rldemo", nullptr};
    static const char *names[] = {"default", "other", nullptr};
    menu.demo_paths = paths;
    menu.demo_names = names;
    menu.demo_count = 2;
    menu.demo_page = 0;
    menu_label_rows(menu.demo_buttons, names, 2, 0);
    settings.playback_mode.index = 1;
    settings.record.index = 1;
    menu.page = MENU_PAGE_PLAYBACK;
    draw_menu();
    EXPECT_GT(menu.demo_buttons[1].rect.x1, menu.demo_buttons[1].rect.x0);
    EXPECT_EQ(menu.demo_buttons[2].rect.x0, -1);

    // "down" from the last demo skips the empty rows to Next Page.
    menu.selected = 4;
    keys({DOWN});
    EXPECT_EQ(menu.selected, 23);

    // No demo of that name lies in the home folder (another test's race may
    // have recorded one): there is nothing to replay, only the rule to see.
    if (const char *home = data_dir(0))
        std::remove((std::string(home) + "demos/default.rldemo").c_str());
    int next_before = console_ring.next;
    menu.selected = 3;
    keys({ENTER});
    EXPECT_EQ(menu.page, MENU_CLOSED);
    EXPECT_EQ(demo.play_path, nullptr);
    EXPECT_TRUE(console_printed_since(next_before, "Can't record and play from same file - recording disabled\n"));
    EXPECT_EQ(race.rider_kind[19], RIDER_LOCAL);
    for (int slot = 0; slot < MAX_BIKES; slot++) {
        if (slot != 19) {
            EXPECT_EQ(race.bikes[slot], nullptr) << slot;
        }
    }

    // The message comes with racing against that file whether or not
    // recording was asked for.
    settings.record.index = 0;
    menu.page = MENU_PAGE_PLAYBACK;
    menu.selected = 3;
    next_before = console_ring.next;
    keys({ENTER});
    EXPECT_TRUE(console_printed_since(next_before, "Can't record and play from same file - recording disabled\n"));
    settings.record.index = 1;

    // With no Human gate the player takes position 0.
    for (MenuChoice &gate : settings.slot)
        if (gate.index == SLOT_HUMAN)
            gate.index = SLOT_ROBOT;
    menu.page = MENU_PAGE_PLAYBACK;
    menu.selected = 4;
    next_before = console_ring.next;
    keys({ENTER});
    EXPECT_FALSE(console_printed_since(next_before, "Can't record and play from same file - recording disabled\n"))
        << "recording another file is no conflict";
    EXPECT_EQ(race.rider_kind[0], RIDER_LOCAL);
    EXPECT_NE(race.bikes[0], nullptr);
    menu.demo_count = 0;
    menu.demo_paths = menu.demo_names = nullptr;
}

// ---- Points series ----

class MenuHome : public MenuPages {
protected:
    testsupport::TempHome temp_home;
    std::string home;
    void SetUp() override
    {
        MenuPages::SetUp();
        ASSERT_TRUE(temp_home.make("rl_menu_series"));
        home = temp_home.home();
    }
    void TearDown() override
    {
        series_free_all();
        temp_home.remove();
    }
    // A series of robots numbered 21, 22, ... over two events on the two
    // tracks, a round closing at each.
    void write_series(const char *name, int riders)
    {
        std::string points = "25 22 20 18", round = "50 35 20";
        for (int i = 4; i < 40; i++)
            points += " 0";
        for (int i = 3; i < 40; i++)
            round += " 0";
        std::string text = std::string("\"") + name + "\"\n" + std::to_string(riders) + " Amateur\n";
        for (int i = 0; i < riders; i++)
            text += std::to_string(21 + i) + " ";
        text += "\n2\n\"First Moto\" practice 0 2\n" + points + "\n" + round + "\n";
        text += "\"Second Moto\" rabbithill 0 3\n" + points + "\n" + round + "\n";
        std::ofstream(home + name + ".series", std::ios::binary) << text;
    }
    int index_of(const char *name)
    {
        for (int i = 0; i < series_list.count; i++)
            if (std::strcmp(series_list.series[i].name, name) == 0)
                return i;
        return -1;
    }
};

TEST_F(MenuHome, AnEventEnteredFromItsPageIsRecordedIntoTheStandingsAtTheRacesEnd)
{
    write_series("Menu Cup", 3);
    series_load_all();
    const int cup = index_of("Menu Cup");
    ASSERT_GE(cup, 0);
    // Main menu, Points Series, the cup's row.
    menu.selected = 2;
    keys({ENTER});
    ASSERT_EQ(menu.page, MENU_PAGE_SERIES_LIST);
    draw_menu();
    menu.series_page = cup / MENU_LIST_ROWS;
    draw_menu();
    menu.selected = 2 + cup % MENU_LIST_ROWS;
    keys({ENTER});
    ASSERT_EQ(menu.page, MENU_PAGE_SERIES);
    EXPECT_EQ(series_list.selected, cup);
    draw_menu();

    // Enter Next Event: the robots at gates 0..2 with their numbers, the
    // player after them, on the event's track and for its laps.
    menu.selected = 1;
    keys({ENTER});
    EXPECT_EQ(menu.page, MENU_CLOSED);
    EXPECT_EQ(series_list.racing, cup);
    EXPECT_EQ(series_list.racing_event, 0);
    ASSERT_NE(game.track_name, nullptr);
    EXPECT_STREQ(game.track_name, "practice");
    EXPECT_EQ(race.laps, 2);
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(race.bikes[i], nullptr) << i;
        EXPECT_STREQ(bike_get_number(race.bikes[i]), std::to_string(21 + i).c_str());
    }
    EXPECT_EQ(race.rider_kind[3], RIDER_LOCAL);

    // Entering again while it is being raced does nothing at all.
    menu.page = MENU_PAGE_SERIES;
    menu.selected = 1;
    keys({ENTER});
    EXPECT_EQ(menu.page, MENU_PAGE_SERIES);

    // The race ends when the next one starts: the event is recorded.
    menu.page = MENU_PAGE_TIME_TRIAL;
    menu.selected = 1;
    keys({ENTER});
    Series &s = series_list.series[cup];
    EXPECT_EQ(s.completed, 1);
    EXPECT_EQ(series_list.racing, -1);
    std::string standings = testsupport::read_file(home + "Menu Cup.series_standings");
    EXPECT_FALSE(standings.empty());
    menu.page = MENU_PAGE_SERIES;
    draw_menu();  // the standings of a started series draw

    // Practice Next Event races the second event without counting it.
    menu.selected = 2;
    keys({ENTER});
    EXPECT_EQ(menu.page, MENU_CLOSED);
    EXPECT_STREQ(game.track_name, "rabbithill");
    EXPECT_EQ(series_list.racing, -1);
    menu.page = MENU_PAGE_TIME_TRIAL;
    menu.selected = 1;
    keys({ENTER});
    EXPECT_EQ(s.completed, 1);

    // Reset Points, then a completed series starts nothing.
    menu.page = MENU_PAGE_SERIES;
    menu.selected = 3;
    keys({ENTER});
    EXPECT_EQ(s.completed, 0);
    s.completed = s.event_count;
    race.tick = 12345;
    menu.selected = 1;
    keys({ENTER});
    EXPECT_EQ(menu.page, MENU_CLOSED);
    EXPECT_EQ(race.tick, 12345) << "no race was started";
    EXPECT_EQ(series_list.racing, -1);
}

// A later event of a series of twelve uses every second gate from 6, last
// place first; the first event lines the robots up from gate 0.
TEST_F(MenuHome, LaterEventsLineUpByThePreviousPlaces)
{
    write_series("Twelve", 12);
    series_load_all();
    const int twelve = index_of("Twelve");
    ASSERT_GE(twelve, 0);
    Series &s = series_list.series[twelve];
    series_list.selected = twelve;
    ASSERT_EQ(series_start_next_event(), 1);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(race.slot_types[i], bounded_slot_type(SLOT_ROBOT_NUMBER_BASE + 21 + i)) << i;
    EXPECT_EQ(race.rider_kind[12], RIDER_LOCAL);

    // Places of the first event: robot i placed i + 1, the player first.
    for (int i = 0; i < 12; i++)
        s.events[0].places[i] = i + 1;
    s.events[0].places[12] = 0;
    s.completed = 1;
    ASSERT_EQ(series_start_next_event(), 1);
    EXPECT_STREQ(game.track_name, "rabbithill");
    // Last place (robot 11) takes gate 6, ..., the player (first) gate 30.
    for (int i = 0; i < 12; i++) {
        const int slot = 6 + 2 * (11 - i);
        ASSERT_NE(race.bikes[slot], nullptr) << i;
        EXPECT_STREQ(bike_get_number(race.bikes[slot]), std::to_string(21 + i).c_str()) << i;
    }
    EXPECT_EQ(race.rider_kind[30], RIDER_LOCAL);
    for (int slot = 0; slot < 6; slot++)
        EXPECT_EQ(race.bikes[slot], nullptr) << slot;
}

}  // namespace

namespace {

// ---- Bike setup pages ----

// A change on Bike Setup, Suspension and Gearing or Advanced Stability
// reaches the local rider's bike as it is made, and the settings file
// brings it back after a restart.
TEST_F(MenuHome, BikeSetupChangesReachTheLocalBikeAtOnceAndSurviveARestart)
{
    menu.page = MENU_PAGE_NEW_RACE;
    menu.selected = 1;
    keys({ENTER});
    Bike *bike = menu_local_bike();
    ASSERT_NE(bike, nullptr);
    ASSERT_EQ(bike, race.bikes[19]);

    menu.page = MENU_PAGE_BIKE_SETUP;
    menu.selected = 12;  // Braking Torque (Front), 250 in steps of 10
    keys({LEFT, LEFT});
    EXPECT_DOUBLE_EQ(settings.brake_torque.value, 230);
    EXPECT_FLOAT_EQ(bike->front_brake_torque, 230);
    menu.selected = 16;  // Front Brake: Antilock -> Normal
    ASSERT_TRUE(bike->flags & BIKE_FLAG_FRONT_ABS);
    keys({RIGHT});
    EXPECT_EQ(settings.front_brake.index, 0);
    EXPECT_FALSE(bike->flags & BIKE_FLAG_FRONT_ABS);
    menu.selected = 21;  // Sticky Sit/Dab: the setting only
    const unsigned char flags = bike->flags;
    keys({RIGHT});
    EXPECT_EQ(settings.sticky_dab.index, 1);
    EXPECT_EQ(bike->flags, flags);

    // Suspension: a softer fork spring.
    menu.selected = 1;
    keys({ENTER});
    ASSERT_EQ(menu.page, MENU_PAGE_SUSPENSION);
    const float spring = bike->fork_spring;
    menu.selected = 3;
    for (int i = 0; i < 10; i++)
        keys({LEFT});
    EXPECT_DOUBLE_EQ(settings.fork_spring_rate_adjustment.value, 40);
    EXPECT_LT(bike->fork_spring, spring);

    // Stability from 100 to 99 re-runs the preset over a hand-set value.
    menu.page = MENU_PAGE_BIKE_SETUP;
    settings.leveling.value = 123;
    menu.selected = 10;
    keys({LEFT});
    EXPECT_DOUBLE_EQ(settings.stability.value, 99);
    EXPECT_NE(settings.leveling.value, 123);
    EXPECT_FLOAT_EQ(bike->leveling, static_cast<float>(settings.leveling.value));
    // "*" on Stability opens the advanced page; its sliders reach the bike.
    keys({'*'});
    ASSERT_EQ(menu.page, MENU_PAGE_STABILITY);
    menu.selected = 3;  // Roll Limit Angle, in degrees on the page
    keys({RIGHT});
    EXPECT_NEAR(bike->roll_limit_angle, settings.roll_limit_angle.value * M_PI / 180, 1e-6);
    const double roll_limit = settings.roll_limit_angle.value;

    ASSERT_EQ(save_config(), 1);
    settings_reset();
    EXPECT_DOUBLE_EQ(settings.brake_torque.value, 250);
    load_config();
    EXPECT_DOUBLE_EQ(settings.brake_torque.value, 230);
    EXPECT_EQ(settings.front_brake.index, 0);
    EXPECT_EQ(settings.sticky_dab.index, 1);
    EXPECT_DOUBLE_EQ(settings.fork_spring_rate_adjustment.value, 40);
    EXPECT_DOUBLE_EQ(settings.stability.value, 99);
    EXPECT_DOUBLE_EQ(settings.roll_limit_angle.value, roll_limit);
}

TEST_F(MenuPages, WithoutALocalBikeTheSetupPagesChangeOnlyTheSettings)
{
    race_free_bikes();
    for (int &kind : race.rider_kind)
        kind = RIDER_REMOTE;
    ASSERT_EQ(menu_local_bike(), nullptr);
    menu.page = MENU_PAGE_BIKE_SETUP;
    menu.selected = 16;
    keys({RIGHT});
    EXPECT_EQ(settings.front_brake.index, 0);
    menu.selected = 12;
    keys({RIGHT});
    EXPECT_DOUBLE_EQ(settings.brake_torque.value, 260);
    menu.page = MENU_PAGE_STABILITY;
    menu.selected = 1;
    keys({RIGHT});
    draw_menu();
}

// Read-outs against the bike table worked by hand: the fork springs from
// 510.6964 to 698.8477 lb/ft (two legs), the shock spring from 2217.4976 to
// 4031.814 lb/ft, the fork preload 0 to 1/12 ft, the oil level 5 to 3 in,
// the shock preload 0 to 0.0275 ft; 13/51 teeth on the crf250, 13/48 on the
// yz250f.
TEST_F(MenuPages, SuspensionReadOutsInRealUnitsForTheChosenModel)
{
    const double kg_per_mm = 0.45359237 / 304.8;  // from lb/ft
    auto readout = [](int item) {
        char text[64] = "";
        return suspension_readout(item, text, sizeof text) ? std::string(text) : std::string("none");
    };
    auto format = [](const char *f, double v) {
        char text[64];
        std::snprintf(text, sizeof text, f, v);
        return std::string(text);
    };
    for (const char *model : {"crf250(2009)", "yz250f(2009)"}) {
        int index = -1;
        for (int i = 0; i < settings.bike.count; i++)
            if (std::strcmp(settings.bike.options[i], model) == 0)
                index = i;
        ASSERT_GE(index, 0) << model;
        settings.bike.index = index;
        settings.fork_spring_rate_adjustment.value = 100;
        settings.shock_spring_rate_adjustment.value = 50;
        settings.fork_preload_adjustment.value = 50;
        settings.fork_oil_level_adjustment.value = 0;
        settings.shock_preload_adjustment.value = 100;
        settings.front_sprocket_adjustment.value = 1;
        settings.rear_sprocket_adjustment.value = -2;
        EXPECT_EQ(readout(3), format("%.3f kg/mm", 698.8477 * kg_per_mm / 2)) << model;
        EXPECT_EQ(readout(8), format("%.2f kg/mm", (2217.4976 + 4031.814) / 2 * kg_per_mm)) << model;
        EXPECT_EQ(readout(4), "12.70 mm") << model;
        EXPECT_EQ(readout(5), "127.00 mm") << model;
        EXPECT_EQ(readout(9), format("%.2f mm", 0.0275 * 304.8)) << model;
        EXPECT_EQ(readout(10), "14.00 teeth") << model;
        const bool yz = std::strncmp(model, "yz", 2) == 0;
        EXPECT_EQ(readout(11), yz ? "46.00 teeth" : "49.00 teeth") << model;
        for (int item : {1, 2, 6, 7, 12, 16})
            EXPECT_EQ(readout(item), "none") << item;
    }
    // A model the bike table does not know shows no read-outs.
    static const char *const unknown[] = {"tricycle"};
    settings.bike = MenuChoice{"Bike", unknown, 1, 0, {-1, -1, -1, -1}};
    for (int item = 1; item <= 16; item++)
        EXPECT_EQ(readout(item), "none") << item;
    menu.page = MENU_PAGE_SUSPENSION;
    draw_menu();
}

TEST_F(MenuPages, GraphicsItemsOpenTheChooserOrStepAndMarkTheDescription)
{
    menu.page = MENU_PAGE_BIKE_SETUP;
    menu.selected = 7;  // Helmet
    net.info_changed = 0;
    game.mouse_x = game.mouse_y = 2;
    keys({CLICK});
    EXPECT_EQ(menu.page, MENU_PAGE_CHOOSER);
    EXPECT_STREQ(menu.chooser_title, "Choose Helmet");
    EXPECT_EQ(menu.chooser_choice, &settings.head_texture);
    menu.selected = 2;
    keys({ENTER});
    EXPECT_EQ(menu.page, MENU_PAGE_BIKE_SETUP);
    EXPECT_EQ(net.info_changed, 0) << "a graphic picked in the chooser";
    menu.selected = 7;
    keys({RIGHT});
    EXPECT_EQ(net.info_changed, 1);

    // A new model resets Bike Graphics to "default".
    net.info_changed = 0;
    settings.bike_texture.index = settings.bike_texture.count > 1 ? 1 : 0;
    menu.selected = 3;
    keys({RIGHT});
    EXPECT_EQ(settings.bike.index, 1);
    EXPECT_EQ(settings.bike_texture.index, 0);
    EXPECT_EQ(net.info_changed, 1);
    draw_menu();
}

}  // namespace

namespace {

// ---- Customize Controls, Multiplayer ----

TEST_F(MenuPages, ACapturedKeyBindsAndDrivesItsChannel)
{
    for (int i = 0; i <= CONTROL_MAP_SIZE; i++)
        control_mapping[i] = control_map[i];
    menu.page = MENU_PAGE_CONTROLS;
    menu.selected = 1;  // Throttle
    keys({' '});
    EXPECT_EQ(menu.capture, nullptr) << "space is a key to bind, not an activation";
    keys({ENTER});
    ASSERT_EQ(menu.capture, &settings.throttle_key);
    char text[64];
    key_binding_text(&settings.throttle_key, text, sizeof text);
    EXPECT_STREQ(text, "<<PRESS A KEY>>");
    const int q = KOVA_KEY_BASE + 16;
    capture_key(nullptr, q);
    EXPECT_EQ(menu.capture, nullptr);
    EXPECT_STREQ(settings.throttle_key.key_name, "q");
    EXPECT_EQ(settings.throttle_key.key_code, q);
    key_binding_text(&settings.throttle_key, text, sizeof text);
    EXPECT_STREQ(text, "q");

    ControlInputs inputs{};
    controls_key_event(control_mapping, q, 1);
    controls_sum(control_mapping, &inputs);
    EXPECT_FLOAT_EQ(inputs.channel[CONTROL_THROTTLE], 1.0f);
    controls_key_event(control_mapping, q, 0);

    // Esc leaves the binding as it was.
    menu_keys.esc = KOVA_KEY_BASE + 1;
    keys({ENTER});
    capture_key(nullptr, menu_keys.esc);
    EXPECT_EQ(menu.capture, nullptr);
    EXPECT_STREQ(settings.throttle_key.key_name, "q");
    draw_menu();
}

TEST_F(MenuPages, ServerFieldWalksTheHistoryAndConnectAddsNoDuplicate)
{
    for (auto &entry : net.server_name_history)
        entry[0] = '\0';
    std::snprintf(net.server_name_history[0], NET_SERVER_NAME_SIZE, "old.example:1");
    std::snprintf(net.server_name_history[1], NET_SERVER_NAME_SIZE, "older.example:2");
    menu_keys.page_up = KOVA_KEY_BASE + 329;
    menu_keys.page_down = KOVA_KEY_BASE + 337;
    menu.page = MENU_PAGE_MULTIPLAYER;
    menu.server_history_index = -1;
    menu.selected = 3;
    for (char c : std::string("new.example"))
        keys({c});
    EXPECT_STREQ(settings.server_name.text, "new.example");
    keys({menu_keys.page_up});
    EXPECT_STREQ(settings.server_name.text, "old.example:1");
    keys({menu_keys.page_up});
    EXPECT_STREQ(settings.server_name.text, "older.example:2");
    keys({menu_keys.page_up});  // nothing older
    EXPECT_STREQ(settings.server_name.text, "older.example:2");
    EXPECT_EQ(menu.server_history_index, 1);
    keys({menu_keys.page_down});
    EXPECT_STREQ(settings.server_name.text, "old.example:1");
    keys({menu_keys.page_down});
    EXPECT_EQ(menu.server_history_index, -1);
    EXPECT_STREQ(settings.server_name.text, "old.example:1");

    // Connect with the newest entry's text adds no entry; another text does.
    const int socket = net.socket;
    net.socket = -1;
    menu.selected = 1;
    keys({ENTER});
    EXPECT_EQ(menu.page, MENU_CLOSED);
    ASSERT_NE(net.connect_address, nullptr);
    EXPECT_STREQ(net.connect_address, "old.example:1");
    EXPECT_STREQ(net.server_name_history[1], "older.example:2");
    std::snprintf(settings.server_name.text, 128, "third.example");
    menu.page = MENU_PAGE_MULTIPLAYER;
    menu.selected = 1;
    keys({ENTER});
    EXPECT_STREQ(net.server_name_history[0], "third.example");
    EXPECT_STREQ(net.server_name_history[1], "old.example:1");
    EXPECT_STREQ(net.server_name_history[2], "older.example:2");
    net.connect_address = nullptr;
    net.socket = socket;

    // Request Restart while not racing online closes the menu.
    menu.page = MENU_PAGE_MULTIPLAYER;
    menu.selected = 2;
    keys({ENTER});
    EXPECT_EQ(menu.page, MENU_CLOSED);
    menu.page = MENU_PAGE_MULTIPLAYER;
    draw_menu();
    menu.page = MENU_PAGE_GRAPHICS;
    draw_menu();
}

}  // namespace

// An axis binding captured from SDL's virtual joystick: one held off centre
// when the capture starts is left out; a centred one moved past half way in
// the negative direction binds with the negative range and drives the
// channel.
TEST(MenuCapture, AnAxisMovedPastHalfWayBindsAndOneHeldOffCentreIsLeftOut)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    if (SDL_NumJoysticks() > 0)
        GTEST_SKIP() << "a real joystick is attached";
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 0, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    kova_input_open(nullptr);
    SDL_Joystick *joystick = SDL_JoystickOpen(index);
    ASSERT_NE(joystick, nullptr);
    settings_reset();
    game.window = nullptr;
    for (int i = 0; i <= CONTROL_MAP_SIZE; i++)
        control_mapping[i] = control_map[i];

    SDL_JoystickSetVirtualAxis(joystick, 0, 30000);
    SDL_JoystickSetVirtualAxis(joystick, 1, 0);
    binding_capture_start(&settings.front_brake_key);
    ASSERT_EQ(menu.capture, &settings.front_brake_key);
    capture_check_axes();
    EXPECT_EQ(menu.capture, &settings.front_brake_key) << "the axis held off centre binds nothing";

    SDL_JoystickSetVirtualAxis(joystick, 1, -30000);
    capture_check_axes();
    EXPECT_EQ(menu.capture, nullptr);
    MenuKeyBinding &b = settings.front_brake_key;
    EXPECT_EQ(b.key_name, nullptr);
    ASSERT_NE(b.axis_name, nullptr);
    EXPECT_STREQ(b.axis_name, "Joystick1 axis 1");
    EXPECT_FLOAT_EQ(b.axis_low, -0.0625f);
    EXPECT_FLOAT_EQ(b.axis_high, -0.9375f);
    char text[128];
    key_binding_text(&b, text, sizeof text);
    EXPECT_STREQ(text, "Joystick1 axis 1 (Negative)");

    ControlInputs inputs{};
    controls_read_axes(control_mapping);
    controls_sum(control_mapping, &inputs);
    EXPECT_NEAR(inputs.channel[CONTROL_FRONT_BRAKE], (-30000 / 32768.0 + 0.0625) / (-0.875), 0.01);

    if (b.axis)
        kova_axis_close(b.axis);
    b.axis = nullptr;
    SDL_JoystickClose(joystick);
    kova_input_close(nullptr);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

namespace {

KovaSurface *wait_for_frame(KovaWindow *window, int width, int height)
{
    for (int attempt = 0; attempt < 300; attempt++) {
        kova_pump_messages(window);
        if (KovaSurface *surface = kova_begin_frame(window)) {
            if (surface->width == width && surface->height == height)
                return surface;
            kova_end_frame(window);
        }
        usleep(20000);
    }
    return nullptr;
}

// "Switch To Selected Mode Now": Windowed takes the stored window size, a
// listed mode goes full screen at its size, and back to a window again.
TEST_F(MenuPages, SwitchToSelectedModeGoesFullScreenAndBackToAWindow)
{
    startup_build_video_modes(kova_display_modes());
    ASSERT_GE(settings.video_mode.count, 3) << "Default Fullscreen, Windowed and at least one listed mode";
    ASSERT_STREQ(settings.video_mode.options[0], "Default Fullscreen");
    ASSERT_STREQ(settings.video_mode.options[1], "Windowed");
    SDL_Window *sdl = kova_window_sdl(window);
    game.window = window;
    settings.xres = 800;
    settings.yres = 600;
    menu.page = MENU_PAGE_GRAPHICS;

    struct Step {
        int index;
        bool full_screen;
    };
    const int listed = settings.video_mode.count - 1;  // the last listed mode
    for (Step step : {Step{1, false}, Step{listed, true}, Step{1, false}, Step{0, true}, Step{1, false}}) {
        menu.selected = 1;
        while (settings.video_mode.index != step.index)
            keys({RIGHT});
        menu.selected = 2;
        keys({ENTER});
        EXPECT_EQ(game.video_mode, step.index);
        int w = settings.xres, h = settings.yres;
        if (step.index >= 2) {
            w = game.mode_sizes[step.index][0];
            h = game.mode_sizes[step.index][1];
        } else if (step.index == 0) {
            SDL_DisplayMode desktop;
            ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
            w = desktop.w;
            h = desktop.h;
        }
        KovaSurface *surface = wait_for_frame(window, w, h);
        ASSERT_NE(surface, nullptr) << settings.video_mode.options[step.index] << " never reached " << w << "x" << h;
        kova_end_frame(window);
        EXPECT_EQ((SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN) != 0, step.full_screen)
            << settings.video_mode.options[step.index];
    }
    // The fixture's window as it was.
    kova_set_display_mode(window, WINDOW, WINDOW, 0);
    ASSERT_NE(wait_for_frame(window, WINDOW, WINDOW), nullptr);
    kova_end_frame(window);
    game.window = nullptr;
}

}  // namespace
