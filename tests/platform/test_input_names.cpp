// Key and button names, aliases, the event queue and the clock map.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <string>

#include "platform/kova_input.h"

namespace {

int code_of(const char *name)
{
    int code = -1;
    return kova_button_code(nullptr, &code, name) ? code : 0;
}

void drain_queue()
{
    int code, pressed;
    while (kova_read_event(nullptr, &code, &pressed)) {
    }
}

TEST(InputNames, EveryKeyAndSpecialCodeReadsBackFromItsName)
{
    for (int code = KOVA_KEY_BASE; code <= KOVA_KEY_LAST; ++code) {
        const char *name = kova_button_name(nullptr, code);
        ASSERT_NE(name, nullptr) << std::hex << code;
        EXPECT_EQ(code_of(name), code) << name;
    }
    for (int code : {KOVA_EVENT_CLOSE, KOVA_MOUSE_LEFT, KOVA_MOUSE_MIDDLE, KOVA_MOUSE_RIGHT}) {
        const char *name = kova_button_name(nullptr, code);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(code_of(name), code) << name;
    }
    EXPECT_STREQ(kova_button_name(nullptr, KOVA_EVENT_CLOSE), "Close");
    EXPECT_STREQ(kova_button_name(nullptr, 0x1039), "space");
    EXPECT_STREQ(kova_button_name(nullptr, 0x1054), "0x54"); // a key nobody names
    // Typed characters and the codes between have no names.
    for (int code = 0; code < KOVA_KEY_BASE; ++code)
        EXPECT_EQ(kova_button_name(nullptr, code), nullptr) << code;
}

TEST(InputNames, NamesResolveExactlyLooselyAndAsHex)
{
    struct Case {
        const char *name;
        int code;
    };
    const Case cases[] = {
        {"Page Up", 0x1149}, {"page up", 0x1149}, {"page_up", 0x1149}, {"PAGE\tUP", 0x1149},
        {"0x149", 0x1149}, {"0x1FF", 0x11FF}, {"0x0", 0x1000}, {"0x200", 0}, {"0x", 0}, {"0x14g", 0},
        {"Space", 0x1039}, {" ", 0x1039}, {"_", 0x1039}, {"Keypad .", 0x1053}, {"Keypad Enter", 0x111C},
        {"close", KOVA_EVENT_CLOSE}, {"mouse_left", KOVA_MOUSE_LEFT}, {"Mouse Right", KOVA_MOUSE_RIGHT},
        {"Left Alt", 0x1038}, {"right alt", 0x1138}, {"F24", 0x1076},
        {"", 0}, {"Page  Up", 0}, {"PageUp", 0}, {"no such key", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(code_of(c.name), c.code) << "'" << c.name << "'";
    int code = 0;
    EXPECT_EQ(kova_button_code(nullptr, &code, nullptr), 0);
}

// The names the settings and the menus bind by default: each resolves, and
// SDL has a key that makes that code, so it can be pressed.
TEST(InputNames, DefaultBindingNamesResolveToKeysSdlCanProduce)
{
    struct Case {
        const char *name;
        int code;
    };
    const Case cases[] = {
        {"x", 0x102D}, {"c", 0x102E}, {"v", 0x102F}, {"left", 0x114B}, {"right", 0x114D}, {"z", 0x102C},
        {"up", 0x1148}, {"down", 0x1150}, {"right ctrl", 0x111D}, {"b", 0x1030}, {"n", 0x1031},
        {"m", 0x1032}, {"pause", 0x1045}, {".", 0x1034}, {"\\", 0x102B}, {"/", 0x1035}, {"[", 0x101A},
        {"]", 0x101B}, {"t", 0x1014}, {"s", 0x101F}, {"enter", 0x101C}, {"keypad enter", 0x111C},
        {"esc", 0x1001}, {"page up", 0x1149}, {"page down", 0x1151},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(code_of(c.name), c.code) << c.name;
        bool typeable = false;
        for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode)
            typeable = typeable || kova_key_from_sdl_scancode(scancode) == c.code;
        EXPECT_TRUE(typeable) << c.name;
    }
    // SDL's own names of the letter, digit and function keys agree with ours
    // (in lower case) for the codes their scancodes make (keys are named
    // where they are).
    for (const char *letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"; *letters; ++letters) {
        char name[2] = {*letters, 0};
        char lower[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(*letters))), 0};
        int code = kova_key_from_sdl_scancode(SDL_GetScancodeFromName(name));
        EXPECT_STREQ(kova_button_name(nullptr, code), lower);
    }
    for (int f = 1; f <= 12; ++f) {
        char name[8], lower[8];
        std::snprintf(name, sizeof name, "F%d", f);
        std::snprintf(lower, sizeof lower, "f%d", f);
        int code = kova_key_from_sdl_scancode(SDL_GetScancodeFromName(name));
        EXPECT_STREQ(kova_button_name(nullptr, code), lower);
    }
    // Every name of the built-in table is the first of its scan code or an
    // extra spelling of it, and resolves to that scan code.
    for (int i = 0; i < kova_key_name_count; ++i)
        EXPECT_EQ(code_of(kova_key_names[i].name), KOVA_KEY_BASE + kova_key_names[i].scan) << kova_key_names[i].name;
}

// Every row of the built-in key table: the name gives its key, exactly and in
// other letter case, the key gives back the row's name in lower case (the
// spelling of the default bindings) unless an earlier row names it (only the
// blank after "Space"), and a key on the keyboard makes it.
TEST(InputNames, EveryBuiltInKeyNameGivesItsScanCode)
{
    struct Row {
        const char *name;
        int scan;
    };
    // M and N are where a PC keyboard has them (N 0x31, M 0x32).
    const Row rows[] = {
        {"Esc", 1}, {"0", 11}, {"1", 2}, {"2", 3}, {"3", 4}, {"4", 5}, {"5", 6}, {"6", 7}, {"7", 8}, {"8", 9},
        {"9", 10}, {"A", 30}, {"B", 48}, {"C", 46}, {"D", 32}, {"E", 18}, {"F", 33}, {"G", 34}, {"H", 35},
        {"I", 23}, {"J", 36}, {"K", 37}, {"L", 38}, {"M", 50}, {"N", 49}, {"O", 24}, {"P", 25}, {"Q", 16},
        {"R", 19}, {"S", 31}, {"T", 20}, {"U", 22}, {"V", 47}, {"W", 17}, {"X", 45}, {"Y", 21}, {"Z", 44},
        {"-", 12}, {"=", 13}, {"[", 26}, {"]", 27}, {";", 39}, {"'", 40}, {"`", 41}, {"\\", 43}, {",", 51},
        {".", 52}, {"/", 53}, {"Backspace", 14}, {"Tab", 15}, {"Enter", 28}, {"Left Ctrl", 29},
        {"Left Shift", 42}, {"Right Shift", 54}, {"Space", 57}, {" ", 57}, {"Caps Lock", 58},
        {"Right Ctrl", 285}, {"Insert", 338}, {"Delete", 339}, {"Home", 327}, {"End", 335}, {"Page Up", 329},
        {"Page Down", 337}, {"Up", 328}, {"Down", 336}, {"Left", 331}, {"Right", 333}, {"F1", 59}, {"F2", 60},
        {"F3", 61}, {"F4", 62}, {"F5", 63}, {"F6", 64}, {"F7", 65}, {"F8", 66}, {"F9", 67}, {"F10", 68},
        {"F11", 87}, {"F12", 88}, {"Pause", 69}, {"Num Lock", 325}, {"Keypad /", 309}, {"Keypad *", 55},
        {"Keypad -", 74}, {"Keypad 7", 71}, {"Keypad 8", 72}, {"Keypad 9", 73}, {"Keypad +", 78},
        {"Keypad 4", 75}, {"Keypad 5", 76}, {"Keypad 6", 77}, {"Keypad 1", 79}, {"Keypad 2", 80},
        {"Keypad 3", 81}, {"Keypad Enter", 284}, {"Keypad 0", 82}, {"Keypad .", 83},
    };
    ASSERT_EQ(std::size(rows), 98u);
    EXPECT_EQ(kova_key_name_count, 98);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        int code = KOVA_KEY_BASE + row.scan;
        EXPECT_EQ(code_of(row.name), code);
        std::string upper = row.name, lower = row.name;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(code_of(upper.c_str()), code);
        EXPECT_EQ(code_of(lower.c_str()), code);
        if (std::strcmp(row.name, " ") != 0) {
            EXPECT_EQ(kova_button_name(nullptr, code), lower);
        }
        bool typeable = false;
        for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode)
            typeable = typeable || kova_key_from_sdl_scancode(scancode) == code;
        EXPECT_TRUE(typeable);
    }
}

TEST(InputNames, AliasesResolveOnceAndTheFirstDefinitionWins)
{
    EXPECT_EQ(kova_alias_define("test-alias-page", "Page Up"), 1);
    EXPECT_EQ(code_of("test-alias-page"), 0x1149);
    EXPECT_EQ(kova_alias_define("test-alias-page", "Page Down"), 0);
    EXPECT_EQ(code_of("test-alias-page"), 0x1149);
    EXPECT_EQ(kova_alias_define("test-alias-page", "Page Up"), 1); // the same again is no conflict
    // An alias of an alias is not followed.
    EXPECT_EQ(kova_alias_define("test-alias-chain", "test-alias-page"), 1);
    EXPECT_EQ(code_of("test-alias-chain"), 0);
}

// Ids from the name's bytes taken as signed: even positions plus 256 times
// odd positions, cut to 15 bits; 0 is no id, so it moves on to 1.
TEST(InputNames, DeviceIdsComeFromTheNameBytes)
{
    struct Case {
        const char *name;
        int id;
    };
    const Case cases[] = {
        {"Joystick1", 14283},        // (74+121+116+99+49) + 256 x (111+115+105+107), cut to 15 bits
        {"\xff", 0x7FFF},            // -1, not 255
        {"\x80\x80", 0x7F80},        // -128 + 256 x -128
        {"\x7f" "A" "\x7f" ">\x02", 1}, // 256 + 256 x 127 = 0x8000: cut to 0, then the next
        {"", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kova_device_id(nullptr, c.name), c.id) << c.id;
}

TEST(InputNames, InterningKeepsOneCopyPerText)
{
    std::string a = "interned-name";
    std::string b = "interned-name";
    const char *first = kova_intern(a.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, a.c_str());
    EXPECT_EQ(kova_intern(b.c_str()), first);
    EXPECT_STREQ(first, "interned-name");
    EXPECT_NE(kova_intern("interned-name2"), first);
}

class InputQueue : public ::testing::Test {
protected:
    void SetUp() override { drain_queue(); }
    void TearDown() override { drain_queue(); }
};

TEST_F(InputQueue, EventsComeOutInStampOrderAndEqualStampsInArrivalOrder)
{
    kova_push_event(0x1005, 1, 5, 0);
    kova_push_event(0x1003, 1, 3, 0);
    kova_push_event(0x1004, 0, 4, 0);
    kova_push_event(0x1010, 1, 4, 0);
    kova_push_event(0x1011, 0, 4, 0);
    kova_push_event(0x1002, 1, 3, 999999);
    const int expected_codes[] = {0x1003, 0x1002, 0x1004, 0x1010, 0x1011, 0x1005};
    const int expected_pressed[] = {1, 1, 0, 1, 0, 1};
    for (int i = 0; i < 6; ++i) {
        int code = 0, pressed = -1;
        ASSERT_EQ(kova_read_event(nullptr, &code, &pressed), 1);
        EXPECT_EQ(code, expected_codes[i]) << i;
        EXPECT_EQ(pressed, expected_pressed[i]) << i;
    }
    int code, pressed;
    EXPECT_EQ(kova_read_event(nullptr, &code, &pressed), 0);
}

TEST_F(InputQueue, TimedReadTakesOnlyEventsNotLaterThanTheDeadline)
{
    kova_push_event(KOVA_EVENT_CLOSE, 1, 10, 500000);
    int code = 0, pressed = 0;
    EXPECT_EQ(kova_read_event_before(nullptr, &code, &pressed, 10, 499999), 0);
    EXPECT_EQ(kova_read_event_before(nullptr, &code, &pressed, 9, 1499999), 0); // unnormalised: 10.499999 s
    EXPECT_EQ(code, 0);
    EXPECT_EQ(kova_read_event_before(nullptr, &code, &pressed, 9, 1500000), 1); // the stamp itself
    EXPECT_EQ(code, KOVA_EVENT_CLOSE);
    EXPECT_EQ(pressed, 1);
}

TEST_F(InputQueue, AFullQueueDropsTheNewEventEvenAnEarlierOne)
{
    for (int i = 0; i < KOVA_EVENT_QUEUE_SIZE; ++i)
        kova_push_event(0x10000 + i, 1, 100 + i, 0);
    kova_push_event(0x20000, 1, 1, 0);   // earlier than everything queued
    kova_push_event(0x20001, 1, 999, 0); // later
    for (int i = 0; i < KOVA_EVENT_QUEUE_SIZE; ++i) {
        int code = 0, pressed = 0;
        ASSERT_EQ(kova_read_event(nullptr, &code, &pressed), 1);
        EXPECT_EQ(code, 0x10000 + i);
    }
    int code, pressed;
    EXPECT_EQ(kova_read_event(nullptr, &code, &pressed), 0);
    // Room again after reading, also across the ring's end.
    kova_push_event(0x30000, 0, 1, 0);
    ASSERT_EQ(kova_read_event(nullptr, &code, &pressed), 1);
    EXPECT_EQ(code, 0x30000);
    EXPECT_EQ(pressed, 0);
}

TEST(InputClockMap, StampsUseTheSmallestDelaySeenAndNeverLieAhead)
{
    KovaClockMap map{};
    // The other clock is 1000 ms behind ours and wraps at 2^32 in between.
    const int64_t offset = 1000;
    const uint32_t start = 0xFFFFFF00u;
    auto other = [&](int64_t ours) { return static_cast<uint32_t>(start + static_cast<uint32_t>(ours - offset)); };
    // First event seen 30 ms late: stamped as it arrived, no later.
    EXPECT_EQ(kova_clock_map(&map, other(5000), 5030), 5030);
    // One seen 2 ms late teaches the offset ...
    EXPECT_EQ(kova_clock_map(&map, other(5100), 5102), 5102);
    // ... so a late one is stamped when it happened (plus those 2 ms).
    EXPECT_EQ(kova_clock_map(&map, other(5200), 5600), 5202);
    // Crossing the wrap of the other clock changes nothing.
    EXPECT_EQ(kova_clock_map(&map, other(5300), 5301), 5301);
    EXPECT_EQ(kova_clock_map(&map, other(5400), 5450), 5401);
    // The other clock drifting slow: within two minutes the offset follows.
    int64_t now = 5400;
    int64_t drift = 0;
    for (int i = 0; i < 300; ++i) {
        now += 1000;
        drift += 1; // it falls behind by 1 ms a second
        int64_t stamp = kova_clock_map(&map, other(now) - static_cast<uint32_t>(drift), now + 1);
        EXPECT_LE(stamp, now + 1);
        if (i > 130) {
            EXPECT_GE(stamp, now - 2 * 60 - 3) << i;
        }
    }
}

} // namespace
