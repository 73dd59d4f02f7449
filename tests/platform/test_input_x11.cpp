// Real input through an X server: key presses and mouse clicks sent with
// xdotool reach an SDL window, whose events the test hands to the input layer
// as the window does. Each test process runs its own Xvfb, so focus and
// pointer belong to it alone even when tests run in parallel.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/input_events.h"
#include "common/private_xvfb.h"
#include "platform/kova_input.h"

namespace {

using testinput::Event;
using testinput::now_ms;
using testinput::read_before;

// Reads everything queued, checking that no stamp is earlier than `since`
// or later than the moment of reading.
std::vector<Event> read_stamped_since(int64_t since)
{
    std::vector<Event> events;
    int code, pressed;
    for (;;) {
        if (read_before(since - 1, &code, &pressed)) {
            ADD_FAILURE() << "event 0x" << std::hex << code << " stamped before it was sent";
            events.push_back({code, pressed});
            continue;
        }
        if (!read_before(now_ms(), &code, &pressed))
            break;
        events.push_back({code, pressed});
    }
    EXPECT_FALSE(kova_read_event(nullptr, &code, &pressed)) << "an event stamped in the future";
    return events;
}

std::vector<Event> without_characters(const std::vector<Event> &events)
{
    std::vector<Event> out;
    for (const Event &event : events)
        if (event.code > 255)
            out.push_back(event);
    return out;
}

PrivateXvfb xvfb;
bool private_display = false;

class InputX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { private_display = xvfb.start(); }
    static void TearDownTestSuite()
    {
        xvfb.stop();
        private_display = false;
    }

    void SetUp() override
    {
        ASSERT_TRUE(private_display) << "no X server of our own";
        ASSERT_EQ(std::system("xdotool version >/dev/null 2>&1"), 0) << "xdotool is needed";
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("input test", 20, 30, 320, 240, SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
        x_window = std::to_string(static_cast<unsigned long>(info.info.x11.window));
        kova_input_open(nullptr);
        // Wait until the window is mapped and has the focus.
        bool focused = false;
        for (int attempt = 0; attempt < 50 && !focused; ++attempt) {
            pump_for(20);
            if (xdotool("windowfocus " + x_window) == 0) {
                pump_for(20);
                focused = SDL_GetKeyboardFocus() == window;
            }
        }
        ASSERT_TRUE(focused) << "the test window did not get the focus";
        // Pointer motion into the window: its prompt delivery sets the
        // clock map going.
        ASSERT_EQ(xdotool("mousemove --window " + x_window + " 5 5"), 0);
        pump_for(50);
        ASSERT_EQ(xdotool("mousemove --window " + x_window + " 6 6"), 0);
        pump_for(50);
        read_stamped_since(0);
    }

    void TearDown() override
    {
        kova_input_close(nullptr);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    }

    int xdotool(const std::string &arguments, const std::string &environment = "")
    {
        return std::system((environment + "xdotool " + arguments).c_str());
    }

    // Hands every SDL event to the input layer as the window's pump does.
    void pump_once()
    {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_KEYUP)
                ++key_ups;
            if (event.type == SDL_MOUSEBUTTONUP)
                ++button_ups;
            if (event.type == SDL_MOUSEMOTION)
                ++motions;
            if (event.type == SDL_TEXTINPUT)
                ++texts;
            kova_input_sdl_event(nullptr, &event);
        }
    }

    void pump_for(int ms)
    {
        int64_t end = now_ms() + ms;
        do {
            pump_once();
            SDL_Delay(2);
        } while (now_ms() < end);
    }

    // Pumps until done() holds (or 5 s pass), then a little longer for
    // anything that follows in the same batch.
    bool pump_until(const std::function<bool()> &done)
    {
        int64_t end = now_ms() + 5000;
        while (!done() && now_ms() < end) {
            pump_once();
            SDL_Delay(2);
        }
        pump_for(30);
        return done();
    }

    SDL_Window *window = nullptr;
    std::string x_window;
    int key_ups = 0;
    int button_ups = 0;
    int motions = 0;
    int texts = 0;
};

TEST_F(InputX11, KeyPressesArriveWithTheirCodesCharactersAndStamps)
{
    struct Case {
        const char *keys;
        int releases;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {"a", 1, {{0x101E, 1}, {'a', 1}, {0x101E, 0}}},
        // xdotool releases a chord's keys in the order it pressed them.
        {"shift+a", 2, {{0x102A, 1}, {0x101E, 1}, {'A', 1}, {0x102A, 0}, {0x101E, 0}}},
        {"n m", 2, {{0x1031, 1}, {'n', 1}, {0x1031, 0}, {0x1032, 1}, {'m', 1}, {0x1032, 0}}},
        {"space backslash", 2, {{0x1039, 1}, {' ', 1}, {0x1039, 0}, {0x102B, 1}, {'\\', 1}, {0x102B, 0}}},
        {"Return", 1, {{0x101C, 1}, {13, 1}, {0x101C, 0}}},
        {"KP_Enter", 1, {{0x111C, 1}, {13, 1}, {0x111C, 0}}},
        {"BackSpace", 1, {{0x100E, 1}, {8, 1}, {0x100E, 0}}},
        {"ctrl+BackSpace", 2, {{0x101D, 1}, {0x100E, 1}, {127, 1}, {0x101D, 0}, {0x100E, 0}}},
        {"Tab", 1, {{0x100F, 1}, {9, 1}, {0x100F, 0}}},
        {"Escape", 1, {{0x1001, 1}, {27, 1}, {0x1001, 0}}},
        {"KP_Divide", 1, {{0x1135, 1}, {'/', 1}, {0x1135, 0}}},
        {"Delete Prior Up", 3, {{0x1153, 1}, {0x1153, 0}, {0x1149, 1}, {0x1149, 0}, {0x1148, 1}, {0x1148, 0}}},
        // xdotool holds the Control modifier (Left Ctrl) for Control_R.
        {"Control_R Pause F9", 4, {{0x101D, 1}, {0x111D, 1}, {0x101D, 0}, {0x111D, 0}, {0x1045, 1}, {0x1045, 0}, {0x1043, 1}, {0x1043, 0}}},
        // Keys pressed with Alt, and F10, make no events.
        {"alt+a F10", 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        key_ups = 0;
        int64_t before = now_ms();
        ASSERT_EQ(xdotool(std::string("key ") + c.keys), 0);
        EXPECT_TRUE(pump_until([&] { return key_ups >= c.releases; }));
        EXPECT_EQ(read_stamped_since(before), c.events);
    }
}

// The stamps are the X server's event times, not the time the events were
// fetched: two keys typed 400 ms apart and fetched together keep apart.
TEST_F(InputX11, StampsAreWhenTheKeysWerePressedNotWhenTheyWereFetched)
{
    // The server's clock is matched to ours from events fetched promptly:
    // one key first, fetched at once, so a loaded machine cannot skew it.
    ASSERT_EQ(xdotool("key Shift_L"), 0);
    EXPECT_TRUE(pump_until([&] { return key_ups >= 1; }));
    read_stamped_since(0);
    key_ups = 0;
    int64_t before = now_ms();
    ASSERT_EQ(xdotool("key a"), 0);
    int64_t a_done = now_ms();
    SDL_Delay(400);
    int64_t b_sent = now_ms();
    ASSERT_EQ(xdotool("key b"), 0);
    EXPECT_TRUE(pump_until([&] { return key_ups >= 2; }));
    int code, pressed;
    EXPECT_FALSE(read_before(before - 1, &code, &pressed));
    // Fetch times would put both keys after b was sent. The X times may run
    // a little late (by the smallest delay seen), so the cut lies half way.
    std::vector<Event> first;
    while (read_before((a_done + b_sent) / 2, &code, &pressed))
        first.push_back({code, pressed});
    EXPECT_EQ(first, (std::vector<Event>{{0x101E, 1}, {'a', 1}, {0x101E, 0}}));
    EXPECT_EQ(read_stamped_since(b_sent), (std::vector<Event>{{0x1030, 1}, {'b', 1}, {0x1030, 0}}));
}

TEST_F(InputX11, HeldKeysRepeatTheirPressesAndCharacters)
{
    ASSERT_EQ(xdotool("keydown BackSpace sleep 1.5 keyup BackSpace"), 0);
    EXPECT_TRUE(pump_until([&] { return key_ups >= 1; }));
    std::vector<Event> events = read_stamped_since(0);
    int presses = 0, backspaces = 0;
    for (const Event &event : events) {
        presses += event == Event{0x100E, 1};
        backspaces += event == Event{8, 1};
    }
    EXPECT_GE(presses, 3);
    EXPECT_EQ(backspaces, presses);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Event{0x100E, 0}));
}

// A German layout types Latin-1 letters on their own keys and the euro sign
// with AltGr; characters above 255 make no events.
TEST_F(InputX11, TypedTextIsLatin1)
{
    ASSERT_EQ(std::system("setxkbmap -layout de"), 0);
    pump_for(100);
    // xdotool reads its argument in the locale's character set.
    ASSERT_EQ(xdotool("type --delay 30 'x\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9fz\xe2\x82\xac'", "LC_ALL=C.UTF-8 "), 0); // x ä ö ü ß z €
    EXPECT_TRUE(pump_until([&] { return texts >= 7; }));
    std::vector<int> characters;
    bool altgr = false;
    for (const Event &event : read_stamped_since(0)) {
        if (event.code <= 255)
            characters.push_back(event.code);
        altgr = altgr || event == Event{0x1138, 1};
    }
    EXPECT_EQ(characters, (std::vector<int>{'x', 0xE4, 0xF6, 0xFC, 0xDF, 'z'}));
    EXPECT_TRUE(altgr) << "AltGr is no Alt: its presses are events";
    std::system("setxkbmap -layout us");
}

TEST_F(InputX11, ClicksArriveAsButtonsAndThePointerAsAxes)
{
    int mouse = 0;
    ASSERT_TRUE(kova_button_code(nullptr, &mouse, "mouse-left"));
    KovaAxis *cursor_x = kova_axis_open(nullptr, "cursor-x");
    KovaAxis *cursor_y = kova_axis_open(nullptr, "cursor-y");
    ASSERT_TRUE(cursor_x && cursor_y);
    ASSERT_EQ(xdotool("mousemove --window " + x_window + " 50 60"), 0);
    pump_for(50);
    EXPECT_EQ(kova_axis_read(cursor_x), 50);
    EXPECT_EQ(kova_axis_read(cursor_y), 60);

    int64_t before = now_ms();
    ASSERT_EQ(xdotool("click 1 click 3 click 2"), 0);
    EXPECT_TRUE(pump_until([&] { return button_ups >= 3; }));
    EXPECT_EQ(read_stamped_since(before), (std::vector<Event>{
                                              {KOVA_MOUSE_LEFT, 1}, {mouse, 1}, {KOVA_MOUSE_LEFT, 0}, {mouse, 0},
                                              {KOVA_MOUSE_RIGHT, 1}, {mouse + 1, 1}, {KOVA_MOUSE_RIGHT, 0}, {mouse + 1, 0},
                                              {KOVA_MOUSE_MIDDLE, 1}, {mouse + 2, 1}, {KOVA_MOUSE_MIDDLE, 0}, {mouse + 2, 0}}));

    // The Mouse's axes count the motion since the last read (the device
    // counts from when its buttons were bound).
    KovaAxis *x = kova_axis_open(nullptr, "mouse-x");
    KovaAxis *y = kova_axis_open(nullptr, "mouse-y");
    ASSERT_TRUE(x && y);
    EXPECT_EQ(kova_axis_read(x), 44);
    EXPECT_EQ(kova_axis_read(y), 54);
    motions = 0;
    ASSERT_EQ(xdotool("mousemove --window " + x_window + " 65 53"), 0);
    EXPECT_TRUE(pump_until([&] { return motions >= 1; }));
    EXPECT_EQ(kova_axis_read(x), 15);
    EXPECT_EQ(kova_axis_read(y), -7);
    EXPECT_EQ(kova_axis_read(x), 0);
    EXPECT_EQ(kova_axis_read(cursor_x), 65);
    EXPECT_EQ(kova_axis_read(cursor_y), 53);
    kova_axis_close(x);
    kova_axis_close(y);
    kova_axis_close(cursor_x);
    kova_axis_close(cursor_y);
    EXPECT_TRUE(without_characters(read_stamped_since(before)).empty()); // motion makes no events
}

// Each click carries the pointer position it was made at, even when the
// pointer has moved on before the events are read; keys carry none.
TEST_F(InputX11, EachClickBringsThePlaceItWasMadeAt)
{
    KovaAxis *cursor_x = kova_axis_open(nullptr, "cursor-x");
    KovaAxis *cursor_y = kova_axis_open(nullptr, "cursor-y");
    ASSERT_TRUE(cursor_x && cursor_y);
    const std::string at = "mousemove --window " + x_window + " ";
    ASSERT_EQ(xdotool(at + "30 40 click 1 " + at + "200 100 click 3 " + at + "70 20 key a"), 0);
    EXPECT_TRUE(pump_until([&] { return button_ups >= 2 && key_ups >= 1; }));
    struct Placed {
        int code, pressed;
        KovaEventPoint point;
    };
    std::vector<Placed> events;
    int code, pressed;
    KovaEventPoint point;
    while (kova_read_event(nullptr, &code, &pressed, &point))
        events.push_back({code, pressed, point});
    const Placed expected[] = {{KOVA_MOUSE_LEFT, 1, {1, 30, 40}},   {KOVA_MOUSE_LEFT, 0, {1, 30, 40}},
                               {KOVA_MOUSE_RIGHT, 1, {1, 200, 100}}, {KOVA_MOUSE_RIGHT, 0, {1, 200, 100}},
                               {0x101E, 1, {0, 0, 0}},               {'a', 1, {0, 0, 0}},
                               {0x101E, 0, {0, 0, 0}}};
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].code, expected[i].code);
        EXPECT_EQ(events[i].pressed, expected[i].pressed);
        EXPECT_EQ(events[i].point.valid, expected[i].point.valid);
        if (expected[i].point.valid) {
            EXPECT_EQ(events[i].point.x, expected[i].point.x);
            EXPECT_EQ(events[i].point.y, expected[i].point.y);
        }
    }
    // The pointer itself is where it went last.
    EXPECT_EQ(kova_axis_read(cursor_x), 70);
    EXPECT_EQ(kova_axis_read(cursor_y), 20);
    kova_axis_close(cursor_x);
    kova_axis_close(cursor_y);
}

} // namespace
