// Text fields edited key by key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "game/controls.h"
#include "menu/widgets.h"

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

}  // namespace
