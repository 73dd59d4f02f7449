// The widgets' input rules as tables: text fields edited key by key, choice
// and slider stepping with their clamps and wrap-around, what activates an
// item, and the line-up rotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "game/controls.h"
#include "game/game_state.h"
#include "menu/menu.h"
#include "menu/menu_state.h"
#include "resources/helpers.h"
#include "menu/menu_pages.h"
#include "menu/widgets.h"
#include "menu_test_keys.h"

namespace {

struct TextCase {
    const char *start;
    int cursor, max_length, insert;
    int key;  // 'L' and 'R' stand for the cursor keys
    const char *text;
    int cursor_after;
};

class TextEntry : public testing::TestWithParam<TextCase> {};

TEST_P(TextEntry, OneKey)
{
    menu_keys.left = 1001;
    menu_keys.right = 1002;
    const TextCase &c = GetParam();
    char text[16] = {};
    strcpy(text, c.start);
    MenuTextEntry entry{"Name", c.max_length, text, c.cursor, c.insert, {-1, -1, -1, -1}};
    int key = c.key == 'L' ? 1001 : c.key == 'R' ? 1002 : c.key;
    text_entry_handle_key(&entry, key);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(entry.cursor, c.cursor_after);
    EXPECT_LE((int)strlen(text), c.max_length);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TextEntry,
    testing::Values(TextCase{"abc", 1, 8, 1, 'x', "axbc", 2},      // insert
                    TextCase{"abc", 1, 8, 0, 'x', "axc", 2},       // overwrite
                    TextCase{"abc", 3, 8, 0, 'x', "abcx", 4},      // overwrite extends at the end
                    TextCase{"abc", 3, 3, 0, 'x', "abc", 3},       // full overwrite field
                    TextCase{"abc", 0, 3, 1, 'x', "xab", 1},       // full insert field drops the last
                    TextCase{"abc", 2, 8, 1, ' ', "ab c", 3},    // a blank is typed
                    TextCase{"abc", 0, 8, 1, 8, "abc", 0},         // backspace at 0
                    TextCase{"abc", 2, 8, 1, 8, "ac", 1},          // backspace
                    TextCase{"abc", 3, 8, 1, 127, "abc", 3},       // delete at the end
                    TextCase{"abc", 0, 8, 1, 127, "bc", 0},        // delete
                    TextCase{"abc", 0, 8, 1, 'L', "abc", 0},       // cursor clamps at 0
                    TextCase{"abc", 3, 8, 1, 'R', "abc", 3},       // and at the end
                    TextCase{"abc", 1, 8, 1, 16, "abc", 1},        // the mouse-drag code is no character
                    TextCase{"abc", 1, 8, 1, 9, "a\tbc", 2},      // tab is a blank
                    TextCase{"abc", 1, 8, 1, 300, "abc", 1},       // nor a code above 255
                    TextCase{"abc", 1, 8, 1, 200, "abc", 1}));     // nor one above 127

using namespace menutest;
constexpr int OTHER = 0x1010;  // a key the menu has no use for

constexpr MenuRect ROW{100, 200, 400, 224};

struct ChoiceCase {
    int index, key, mouse_x, mouse_y, index_after;
};

class ChoiceStep : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceStep, OneKey)
{
    use_menu_keys();
    const ChoiceCase &c = GetParam();
    static const char *const options[] = {"A", "B", "C"};
    MenuChoice choice{"Robot Skill", options, 3, c.index, ROW};
    game.mouse_x = c.mouse_x;
    game.mouse_y = c.mouse_y;
    choice_handle_key(&choice, c.key);
    EXPECT_EQ(choice.index, c.index_after);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ChoiceStep,
    testing::Values(ChoiceCase{0, RIGHT, 0, 0, 1}, ChoiceCase{2, RIGHT, 0, 0, 0},   // right wraps to the first
                    ChoiceCase{1, LEFT, 0, 0, 0}, ChoiceCase{0, LEFT, 0, 0, 2},     // left wraps to the last
                    ChoiceCase{0, ENTER, 0, 0, 1}, ChoiceCase{2, KP_ENTER, 0, 0, 0},
                    ChoiceCase{1, ' ', 0, 0, 2},
                    ChoiceCase{2, CLICK, 250, 212, 0},                                // a click inside steps forward
                    ChoiceCase{1, CLICK, 250, 230, 1},                                // outside the row: nothing
                    ChoiceCase{1, CLICK, 100, 212, 1},                                // on its border: nothing
                    ChoiceCase{1, UP, 250, 212, 1}, ChoiceCase{1, DOWN, 250, 212, 1},
                    ChoiceCase{1, MOUSE_DRAG_CODE, 250, 212, 1}, ChoiceCase{1, 'x', 0, 0, 1}));

struct SliderCase {
    const char *what;
    double value, min, max, step;
    int key, mouse_x, mouse_y;
    double value_after;
};

class SliderStep : public testing::TestWithParam<SliderCase> {};

// The bar runs from pixel 200 to 400 of the row 100..400.
TEST_P(SliderStep, OneKey)
{
    use_menu_keys();
    const SliderCase &c = GetParam();
    MenuSlider slider{"Laps", c.value, c.step, c.min, c.max, ROW, 200, 400};
    game.mouse_x = c.mouse_x;
    game.mouse_y = c.mouse_y;
    slider_handle_key(&slider, c.key);
    EXPECT_DOUBLE_EQ(slider.value, c.value_after) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SliderStep,
    testing::Values(SliderCase{"right", 5, 1, 100, 1, RIGHT, 0, 0, 6}, SliderCase{"left", 5, 1, 100, 1, LEFT, 0, 0, 4},
                    SliderCase{"right at the maximum", 100, 1, 100, 1, RIGHT, 0, 0, 100},
                    SliderCase{"left at the minimum", 1, 1, 100, 1, LEFT, 0, 0, 1},
                    SliderCase{"left from above the range", 140, 1, 100, 1, LEFT, 0, 0, 100},
                    SliderCase{"right from below the range", -7, 0, 10, 1, RIGHT, 0, 0, 0},
                    SliderCase{"kept in single precision", 0.1, 0, 1, 0.1, RIGHT, 0, 0, static_cast<double>(0.2f)},
                    // 30 % along a 0..0.5 bar of step 1/16: 2.4 steps round to 2.
                    SliderCase{"click snaps to steps", 0.5, 0, 0.5, 0.0625, CLICK, 260, 212, 0.125},
                    SliderCase{"drag snaps to steps", 0.5, 0, 0.5, 0.0625, MOUSE_DRAG_CODE, 260, 212, 0.125},
                    SliderCase{"click at the bar's end", 0, 0, 0.5, 0.0625, CLICK, 399, 212, 0.5},
                    SliderCase{"10 px left of the bar", 3, 1, 100, 1, CLICK, 190, 212, 1},
                    SliderCase{"20 px left of the bar", 3, 1, 100, 1, CLICK, 180, 212, 3},
                    SliderCase{"click outside the row", 3, 1, 100, 1, CLICK, 300, 240, 3},
                    SliderCase{"another key", 3, 1, 100, 1, ENTER, 300, 212, 3},
                    SliderCase{"a typed character", 3, 1, 100, 1, 'a', 300, 212, 3}));

TEST(MenuItem, ActivatedByEnterSpaceAndAClickStrictlyInside)
{
    use_menu_keys();
    game.mouse_x = 250;
    game.mouse_y = 212;
    for (int key : {ENTER, KP_ENTER, static_cast<int>(' '), CLICK})
        EXPECT_TRUE(menu_item_activated(key, ROW)) << key;
    for (int key : {UP, DOWN, LEFT, RIGHT, OTHER, MOUSE_DRAG_CODE, 13, 8})
        EXPECT_FALSE(menu_item_activated(key, ROW)) << key;
    const int misses[][2] = {{100, 212}, {400, 212}, {250, 200}, {250, 224}, {50, 50}};
    for (const auto &m : misses) {
        game.mouse_x = m[0];
        game.mouse_y = m[1];
        EXPECT_FALSE(menu_item_activated(CLICK, ROW)) << m[0] << "," << m[1];
    }
    game.mouse_x = game.mouse_y = -1;
    EXPECT_FALSE(menu_item_activated(CLICK, MenuRect{-1, -1, -1, -1}));
}

TEST(LineUp, RotationIsATrueModulusBothWays)
{
    const int cases[][3] = {{0, 1, 1},   {39, 1, 0},  {19, 1, 20},     {0, -1, 39},
                            {5, -1, 4},  {0, -41, 39}, {3, 80, 3},     {0, INT_MIN, 32},
                            {39, INT_MAX, 6}, {10, 0, 10}};
    for (const auto &c : cases)
        EXPECT_EQ(rotated_position(c[0], c[1]), c[2]) << c[0] << " by " << c[1];
}

// Typing and pasting far past the field's length, with the cursor moved
// about, never writes beyond the field's buffer, in either mode.
TEST(TextEntry, NeverOverrunsItsBuffer)
{
    use_menu_keys();
    for (int max_length : {1, 3, 63}) {
        for (int insert : {0, 1}) {
            std::string storage(static_cast<size_t>(max_length) + 1 + 16, '#');
            storage[0] = '\0';
            MenuTextEntry entry{"Name", max_length, storage.data(), 0, insert, {-1, -1, -1, -1}};
            unsigned seed = 7;
            for (int i = 0; i < 2000; i++) {
                seed = seed * 1103515245u + 12345u;
                int pick = static_cast<int>((seed >> 16) % 40);
                int key = pick == 0 ? LEFT : pick == 1 ? RIGHT : pick == 2 ? 8 : pick == 3 ? 127 : 'a' + pick % 26;
                text_entry_handle_key(&entry, key);
                ASSERT_LE(static_cast<int>(std::strlen(storage.c_str())), max_length);
                ASSERT_GE(entry.cursor, 0);
                ASSERT_LE(entry.cursor, static_cast<int>(std::strlen(storage.c_str())));
            }
            EXPECT_EQ(storage.substr(static_cast<size_t>(max_length) + 1), std::string(16, '#'))
                << max_length << (insert ? " insert" : " overwrite");
        }
    }
}

// Fifty lines of the ring, newest at the bottom; scrolled back, the lines
// that much older and the marker at the bottom.
TEST(ConsolePage, LinesFollowTheRingAndTheScroll)
{
    const int saved_next = console_ring.next, saved_scroll = menu.console_scroll;
    for (int next : {3, 700, 999}) {
        console_ring.next = next;
        for (int scroll : {0, 1, 30}) {
            menu.console_scroll = scroll;
            for (int i = 0; i < CONSOLE_PAGE_LINES; i++) {
                if (i == CONSOLE_PAGE_LINES - 1 && scroll > 0)
                    EXPECT_EQ(console_page_line(i), CONSOLE_SCROLL_MARKER);
                else
                    EXPECT_EQ(console_page_line(i), console_line_back(CONSOLE_PAGE_LINES - i + scroll))
                        << next << " " << scroll << " " << i;
            }
        }
    }
    console_ring.next = saved_next;
    menu.console_scroll = saved_scroll;
}

}  // namespace

namespace {

// The console's input field is shown behind its "> " prompt, and typing
// into it inserts, up to 119 characters.
TEST(ConsolePage, PromptIsAnInsertFieldBehindItsMark)
{
    EXPECT_STREQ(menu.console_prompt.label, "> ");
    EXPECT_EQ(menu.console_prompt.max_length, 119);
    EXPECT_EQ(menu.console_prompt.insert, 1);
    EXPECT_EQ(menu.console_prompt.text, menu.console_prompt_text);
}

}  // namespace

namespace {

// More points go first; a tie goes to the better latest round rank, and a
// full tie keeps the riders' own order.
TEST(Standings, OrderByPointsThenByTheLatestRoundRank)
{
    std::vector<StandingsEntry> entries = {{0, 40, 3}, {1, 50, 5}, {2, 40, 1}, {3, 0, 40}, {4, 40, 1}};
    std::stable_sort(entries.begin(), entries.end(), series_compare_standings);
    std::vector<int> riders;
    for (const StandingsEntry &e : entries)
        riders.push_back(e.rider);
    EXPECT_EQ(riders, (std::vector<int>{1, 2, 4, 0, 3}));
}

}  // namespace
