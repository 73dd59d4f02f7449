// Input devices: SDL virtual joysticks under their names, the mouse as a
// device, and events made from SDL events.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/input_events.h"
#include "platform/kova_input.h"

namespace {

using testinput::Event;
using testinput::now_ms;
using testinput::read_before;

// Gives 0 for a name that has no code, so a test can check with one comparison that a name is
// refused.
int code_of(const char *name)
{
    int code = -1;
    return kova_button_code(nullptr, &code, name) ? code : 0;
}

// Takes events until none is waiting. The limit of 1000 ends the loop even if events keep coming.
// Some callers drop the result and use the call only to empty the queue.
std::vector<Event> read_all()
{
    std::vector<Event> events;
    int code, pressed;
    while (events.size() < 1000 && kova_read_event(nullptr, &code, &pressed))
        events.push_back({code, pressed});
    return events;
}

// The list ends at a null pointer. The names are copied into strings so that comparisons go by
// text and not by address.
std::vector<std::string> axis_names()
{
    std::vector<std::string> names;
    for (const char *const *name = kova_axis_names(nullptr); *name; ++name)
        names.push_back(*name);
    return names;
}

// Virtual joysticks attached before the input opens, as if plugged in.
class InputJoystick : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Balanced by SDL_QuitSubSystem in TearDown, which googletest also runs after a skip.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        if (SDL_NumJoysticks() > 0)
            GTEST_SKIP() << "a real joystick is attached; the names here assume only virtual ones";
        read_all();
    }
    // The input layer closes first, while its joysticks still exist, then the test's own handles,
    // and only then are the devices detached. Detaching goes from the highest index down because
    // removing a device shifts the indexes after it.
    void TearDown() override
    {
        kova_input_close(nullptr);
        for (SDL_Joystick *joystick : handles)
            SDL_JoystickClose(joystick);
        for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
            if (SDL_JoystickIsVirtual(i))
                SDL_JoystickDetachVirtual(i);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    // Call this before kova_input_open. The final 0 asks SDL for no hats. A failed assertion
    // leaves only this helper, not the test that called it.
    void attach(int axes, int buttons)
    {
        int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, axes, buttons, 0);
        ASSERT_GE(index, 0) << SDL_GetError();
        indexes.push_back(index);
    }
    // Our own handle on the joystick the input layer opened.
    SDL_Joystick *handle(int n)
    {
        // SDL hands out the same joystick for a device that is already open and counts the opens,
        // so values set through this handle are the ones the input layer reads. Each open needs
        // its own close, which TearDown does.
        SDL_Joystick *joystick = SDL_JoystickOpen(indexes[n]);
        EXPECT_NE(joystick, nullptr) << SDL_GetError();
        handles.push_back(joystick);
        return joystick;
    }
    // SDL device indexes in the order of the attach calls; handle(n) picks the n-th.
    std::vector<int> indexes;
    std::vector<SDL_Joystick *> handles;
};

TEST_F(InputJoystick, AxesAndButtonsAppearUnderTheirNamesAndGiveValuesAndEvents)
{
    attach(3, 4);
    kova_input_open(nullptr);
    SDL_Joystick *joystick = handle(0);

    // Only absolute axes are listed: the mouse's and the cursor's are not.
    EXPECT_EQ(axis_names(), (std::vector<std::string>{"Joystick1 axis 0", "Joystick1 axis 1", "Joystick1 axis 2"}));
    for (const std::string &name : axis_names()) {
        KovaAxis *axis = kova_axis_open(nullptr, name.c_str());
        EXPECT_NE(axis, nullptr) << name;
        kova_axis_close(axis);
    }

    // Three ways to write an axis name: the lettered alias, the bracketed index and the listed
    // name. Indexes count from 0, so with three axes the name with 3 is refused below, as are a
    // negative index and a joystick that is not there.
    KovaAxis *x = kova_axis_open(nullptr, "joystick-a-x");
    KovaAxis *y = kova_axis_open(nullptr, "Joystick1.axis[1]");
    KovaAxis *z = kova_axis_open(nullptr, "Joystick1 axis 2");
    ASSERT_TRUE(x && y && z);
    EXPECT_EQ(kova_axis_open(nullptr, "Joystick1 axis 3"), nullptr);
    EXPECT_EQ(kova_axis_open(nullptr, "Joystick1 axis -1"), nullptr);
    EXPECT_EQ(kova_axis_open(nullptr, "Joystick2 axis 0"), nullptr);
    // SDL only stores a virtual axis value here and applies it at its next joystick update. The
    // test runs no update itself, so reading the axis has to bring one about.
    SDL_JoystickSetVirtualAxis(joystick, 0, 12345);
    SDL_JoystickSetVirtualAxis(joystick, 1, -32768);
    SDL_JoystickSetVirtualAxis(joystick, 2, 32767);
    EXPECT_EQ(kova_axis_read(x), 12345);
    // The range is symmetric: SDL's lowest value, -32768, reads as -32767.
    EXPECT_EQ(kova_axis_read(y), -0x7FFF);
    EXPECT_EQ(kova_axis_read(z), 0x7FFF);
    kova_axis_close(x);
    kova_axis_close(y);
    kova_axis_close(z);

    // Binding a button makes its presses and releases events, stamped when
    // they were seen.
    int first = code_of("joystick-a-1");
    ASSERT_NE(first, 0);
    // The aliases count buttons from 1 and the listed names from 0, so joystick-a-1 is button 0
    // and joystick-a-2 is button 1. Codes of one device run on without gaps, which puts button 3
    // at first + 3.
    EXPECT_STREQ(kova_button_name(nullptr, first), "Joystick1 button 0");
    EXPECT_EQ(code_of("Joystick1 button 0"), first);
    EXPECT_EQ(code_of("Joystick1.key[3]"), first + 3);
    EXPECT_EQ(code_of("joystick-a-2"), first + 1);
    EXPECT_EQ(code_of("Joystick1 button 4"), 0);
    EXPECT_EQ(kova_button_name(nullptr, first + 4), nullptr);
    int64_t before = now_ms();
    SDL_JoystickSetVirtualButton(joystick, 0, SDL_PRESSED);
    int code = 0, pressed = 0;
    EXPECT_FALSE(read_before(before - 1, &code, &pressed)); // not stamped earlier than the press
    // The poll that sees the press stamps it; that poll runs inside this read,
    // so its millisecond may already be past a deadline taken just before.
    ASSERT_TRUE(read_before(now_ms() + 50, &code, &pressed));
    EXPECT_EQ(code, first);
    EXPECT_EQ(pressed, 1);
    SDL_JoystickSetVirtualButton(joystick, 0, SDL_RELEASED);
    SDL_JoystickSetVirtualButton(joystick, 3, SDL_PRESSED);
    // Both changes were made before this read and come out in button order. The second read finds
    // nothing, since a button that stays down gives no further event.
    EXPECT_EQ(read_all(), (std::vector<Event>{{first, 0}, {first + 3, 1}}));
    EXPECT_EQ(read_all(), std::vector<Event>{});
}

TEST_F(InputJoystick, TwoJoysticksAreNumberedInOrder)
{
    attach(2, 2);
    attach(2, 2);
    kova_input_open(nullptr);
    SDL_Joystick *second = handle(1);
    EXPECT_EQ(axis_names(), (std::vector<std::string>{"Joystick1 axis 0", "Joystick1 axis 1", "Joystick2 axis 0", "Joystick2 axis 1"}));
    KovaAxis *b = kova_axis_open(nullptr, "joystick-b-y");
    KovaAxis *a = kova_axis_open(nullptr, "joystick-a-y");
    ASSERT_TRUE(a && b);
    SDL_JoystickSetVirtualAxis(second, 1, -2000);
    // The small value comes through unscaled and with no dead zone, and the first joystick's axis
    // of the same number stays at 0.
    EXPECT_EQ(kova_axis_read(b), -2000);
    EXPECT_EQ(kova_axis_read(a), 0);
    kova_axis_close(a);
    kova_axis_close(b);
    // All axes were closed above, so this also checks that a joystick can be opened again and
    // still gives fresh values.
    KovaAxis *bx = kova_axis_open(nullptr, "joystick-b-x");
    ASSERT_NE(bx, nullptr);
    SDL_JoystickSetVirtualAxis(second, 0, 777);
    EXPECT_EQ(kova_axis_read(bx), 777);
    kova_axis_close(bx);
    int one = code_of("joystick-a-1"), two = code_of("joystick-b-2");
    ASSERT_TRUE(one && two);
    // The bits from 16 up tell devices apart and the low bits hold the button, so two joysticks
    // must differ after the shift.
    EXPECT_NE(one >> 16, two >> 16);
    EXPECT_STREQ(kova_button_name(nullptr, two), "Joystick2 button 1");
    EXPECT_EQ(code_of("joystick-b-1"), two - 1);
    EXPECT_STREQ(kova_button_name(nullptr, two - 1), "Joystick2 button 0");
}

// A code carries a button index in 8 bits: buttons beyond that have no name,
// and every name given reads back as its own code.
TEST_F(InputJoystick, ButtonsBeyondWhatACodeCarriesAreNotListed)
{
    attach(1, 300);
    kova_input_open(nullptr);
    SDL_Joystick *joystick = handle(0);
    int base = code_of("Joystick1 button 0");
    ASSERT_NE(base, 0);
    EXPECT_EQ(code_of("Joystick1 button 255"), base + 255);
    EXPECT_EQ(code_of("Joystick1 button 256"), 0);
    EXPECT_EQ(kova_button_name(nullptr, base + 256), nullptr);
    // Cut to 8 bits, 300 would be 44. The code must have no name rather than pass for button 44.
    EXPECT_EQ(kova_button_name(nullptr, base + 300), nullptr);

    // Every code that has a name reads back: keys, the special codes, the
    // devices' buttons (the mouse's and the joystick's whole code range).
    int named = 0;
    // Goes from code to name and back. Codes without a name are passed over, and the count of
    // named ones is checked at the end so that missing names can't slip through.
    auto check = [&](int code) {
        const char *name = kova_button_name(nullptr, code);
        if (name) {
            ++named;
            EXPECT_EQ(code_of(name), code) << name;
        }
    };
    for (int code = 0; code < 0x10000; ++code)
        check(code);
    // Button 0 has zeros in its low 16 bits, so this range covers all the codes of one device.
    for (int code = base; code <= base + 0xFFFF; ++code)
        check(code);
    int mouse = code_of("mouse-left");
    for (int code = mouse; code <= mouse + 0xFFFF; ++code)
        check(code);
    // The codes below 0x10000 give 512 + 4 names, the joystick 256 of its 300 buttons, and the
    // mouse 5: 777 in all.
    EXPECT_EQ(named, 512 + 4 + 256 + 5);

    read_all();
    SDL_JoystickSetVirtualButton(joystick, 255, SDL_PRESSED);
    EXPECT_EQ(read_all(), (std::vector<Event>{{base + 255, 1}}));
}

// The tests pass these events straight to kova_input_sdl_event, so no window or real mouse is
// needed. Fields not set here stay zero.
SDL_Event mouse_button(bool down, uint8_t button)
{
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.timestamp = SDL_GetTicks();
    event.button.button = button;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

// Only the relative motion is filled in; the absolute position stays 0, so the axes have to work
// from the deltas.
SDL_Event mouse_motion(int dx, int dy)
{
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.timestamp = SDL_GetTicks();
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    return event;
}

class InputMouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
        kova_input_open(nullptr);
        read_all();
    }
    void TearDown() override
    {
        kova_input_close(nullptr);
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }
};

TEST_F(InputMouse, ButtonsComeAsWindowButtonsAndAsMouseDeviceButtonsOnceBound)
{
    // No mouse device button has been looked up yet, so each press and release must give the
    // window's event alone.
    for (uint8_t button : {SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE, SDL_BUTTON_RIGHT}) {
        for (bool down : {true, false}) {
            SDL_Event event = mouse_button(down, button);
            kova_input_sdl_event(nullptr, &event);
        }
    }
    EXPECT_EQ(read_all(), (std::vector<Event>{{KOVA_MOUSE_LEFT, 1}, {KOVA_MOUSE_LEFT, 0}, {KOVA_MOUSE_MIDDLE, 1}, {KOVA_MOUSE_MIDDLE, 0}, {KOVA_MOUSE_RIGHT, 1}, {KOVA_MOUSE_RIGHT, 0}}));

    // The Mouse's id from its name: (77 + 117 + 101) + 256 x (111 + 115), cut
    // to 15 bits; a second device of that name would take the next one.
    int left = code_of("mouse-left");
    // The sums are 295 + 57856 = 58151, and less 32768 that is 25383. The id sits above the low 16
    // bits, and button 0 adds nothing to it.
    EXPECT_EQ(left, 25383 << 16);
    // The open mouse already holds 25383, so asking for the same name gives the next id.
    EXPECT_EQ(kova_device_id(nullptr, "Mouse"), 25384);
    EXPECT_EQ(kova_device_id(nullptr, ""), 1); // 0 is no id
    EXPECT_STREQ(kova_button_name(nullptr, left), "Mouse button 0");
    // SDL numbers the buttons left, middle, right, but the device's codes run left, right, middle,
    // so SDL's number can't simply be carried over.
    EXPECT_EQ(code_of("mouse-right"), left + 1);
    EXPECT_EQ(code_of("mouse-middle"), left + 2);
    EXPECT_EQ(code_of("cursor-left"), KOVA_MOUSE_LEFT);
    EXPECT_EQ(code_of("cursor-middle"), KOVA_MOUSE_MIDDLE);
    EXPECT_EQ(code_of("cursor-right"), KOVA_MOUSE_RIGHT);
    // Looking up some buttons has bound the whole device: the fifth button was never looked up,
    // yet it reports as left + 4. The right button now gives two events, the window's first; the
    // fifth gives only the device's.
    for (uint8_t button : {SDL_BUTTON_RIGHT, SDL_BUTTON_X2}) {
        SDL_Event event = mouse_button(true, button);
        kova_input_sdl_event(nullptr, &event);
    }
    SDL_Event repeat = mouse_button(true, SDL_BUTTON_X2); // no change, no event
    kova_input_sdl_event(nullptr, &repeat);
    EXPECT_EQ(read_all(), (std::vector<Event>{{KOVA_MOUSE_RIGHT, 1}, {left + 1, 1}, {left + 4, 1}}));
}

TEST_F(InputMouse, RelativeAxesGiveTheMotionSinceTheLastRead)
{
    SDL_Event early = mouse_motion(100, 100); // before any axis is open: not counted
    kova_input_sdl_event(nullptr, &early);
    KovaAxis *x = kova_axis_open(nullptr, "mouse-x");
    KovaAxis *y = kova_axis_open(nullptr, "Mouse axis 1");
    KovaAxis *wheel = kova_axis_open(nullptr, "Mouse.axis[2]");
    ASSERT_TRUE(x && y && wheel);
    // Motions add up between reads: twice 5 is 10 and twice -3 is -6. Reading takes the sum and
    // starts again from 0. One wheel step counts as 120.
    for (int i = 0; i < 2; ++i) {
        SDL_Event motion = mouse_motion(5, -3);
        kova_input_sdl_event(nullptr, &motion);
    }
    SDL_Event scroll{};
    scroll.type = SDL_MOUSEWHEEL;
    scroll.wheel.y = 1;
    kova_input_sdl_event(nullptr, &scroll);
    EXPECT_EQ(kova_axis_read(x), 10);
    EXPECT_EQ(kova_axis_read(y), -6);
    EXPECT_EQ(kova_axis_read(wheel), 120);
    EXPECT_EQ(kova_axis_read(x), 0);
    EXPECT_EQ(kova_axis_read(y), 0);
    kova_axis_close(x);
    kova_axis_close(y);
    kova_axis_close(wheel);
}

// The caller picks the timestamp, so a test can make a key event that lies in the past or the
// future.
SDL_Event key(bool down, SDL_Scancode scancode, uint16_t mod, uint32_t timestamp)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.timestamp = timestamp;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = mod;
    return event;
}

SDL_Event text(const char *utf8, uint32_t timestamp)
{
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.timestamp = timestamp;
    // The struct starts zeroed and the copy stops one byte short of the field, so the text stays
    // terminated even when it is cut.
    std::strncpy(event.text.text, utf8, sizeof event.text.text - 1);
    return event;
}

TEST_F(InputMouse, TextIsLatin1AndStampedFromSdlTimes)
{
    // A key press followed by its text: both carry the key's stamp.
    uint32_t ticks = SDL_GetTicks();
    SDL_Event press = key(true, SDL_SCANCODE_E, 0, ticks - 300);
    // The characters are U+0061, U+00E9, U+20AC, U+00FF and U+0100. Those above 0xFF have no
    // Latin-1 code and are dropped, which leaves three character events after the key's own.
    SDL_Event typed = text("a\xc3\xa9\xe2\x82\xac\xc3\xbf\xc4\x80", ticks - 300); // a é € ÿ Ā
    kova_input_sdl_event(nullptr, &press);
    kova_input_sdl_event(nullptr, &typed);
    int64_t now = now_ms();
    int code, pressed;
    std::vector<Event> old;
    // Events stamped about 300 ms ago fall before this deadline, with 10 ms to spare for the
    // difference between the clocks. Had they been stamped on arrival, none would be returned.
    while (read_before(now - 290, &code, &pressed))
        old.push_back({code, pressed});
    EXPECT_EQ(old, (std::vector<Event>{{0x1012, 1}, {'a', 1}, {0xE9, 1}, {0xFF, 1}}));

    // SDL times ahead of now are stamped now at the latest.
    SDL_Event ahead = key(true, SDL_SCANCODE_Q, 0, SDL_GetTicks() + 5000);
    kova_input_sdl_event(nullptr, &ahead);
    // If the stamp stayed 5 seconds ahead, it would lie past this deadline and the read would find
    // nothing.
    EXPECT_TRUE(read_before(now_ms(), &code, &pressed));
    EXPECT_EQ(code, 0x1010);
}

} // namespace
