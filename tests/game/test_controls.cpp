/*
 * Follows player input from a key or joystick axis to the values the bike receives. Bindings in
 * the settings are resolved by name to key codes or open axes, events and axis readings set the
 * values in control_mapping, and controls_sum() adds those into channels. Further tests take the
 * steps after that on their own: axis ranges, the clutch ramp, sit/dab and the bike commands. The
 * capture tests rebind a control through menu.capture. Settings, menu and mapping are global, so
 * the fixtures reset them, resolve the bindings before sending events and close the controls
 * afterwards.
 */
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/read_file.h"
#include "common/scoped_env.h"
#include "common/temp_folder.h"

#include "game/controls.h"
#include "game/main_loop.h"
#include "game/settings.h"
#include "game/start_options.h"
#include "menu/menu_state.h"
#include "platform/kova_input.h"
#include "platform/kova_log.h"

namespace {

int code_of(const char *name)
{
    int code = 0;
    // EXPECT and not ASSERT, since a function that returns a value can't use ASSERT. An unknown
    // name is reported and the test goes on with the code as the lookup left it, starting from 0.
    EXPECT_TRUE(kova_button_code(nullptr, &code, name)) << name;
    return code;
}

// The default bindings resolved by their key names, as at start-up.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The defaults have to be in place before controls_resolve(), which takes the key names
        // from the settings.
        settings_reset();
        menu.capture = nullptr;
        controls_resolve(nullptr);
    }
    void TearDown() override { controls_close(); }

    // Applies the events in order and returns the channel sums. Pressed keys stay pressed in
    // control_mapping between calls, so a later call can send just the release.
    ControlInputs channels_after(const std::vector<std::pair<const char *, int>> &events)
    {
        for (const auto &[name, pressed] : events)
            controls_key_event(control_mapping, code_of(name), pressed);
        // Nothing is put into inputs first, so controls_sum() has to set every channel and not add
        // to what is there.
        ControlInputs inputs;
        controls_sum(control_mapping, &inputs);
        return inputs;
    }
};

}  // namespace

TEST_F(ControlsTest, KeysSumIntoTheirChannels)
{
    // The channel is the only one that may differ from 0; all others are checked to be 0 as well,
    // so a key that leaks into a second channel fails.
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, int>> events;
        int channel;
        float expected;
    } cases[] = {
        {"left steers +1", {{"left", 1}}, CONTROL_STEER, 1},
        {"right steers -1", {{"right", 1}}, CONTROL_STEER, -1},
        {"left and right cancel", {{"left", 1}, {"right", 1}}, CONTROL_STEER, 0},
        {"a release lets go", {{"left", 1}, {"right", 1}, {"right", 0}}, CONTROL_STEER, 1},
        {"throttle", {{"x", 1}}, CONTROL_THROTTLE, 1},
        {"front brake", {{"c", 1}}, CONTROL_FRONT_BRAKE, 1},
        {"rear brake", {{"v", 1}}, CONTROL_REAR_BRAKE, 1},
        {"upshift", {{"up", 1}}, CONTROL_SHIFT, 1},
        {"downshift", {{"down", 1}}, CONTROL_SHIFT, -1},
        {"clutch", {{"z", 1}}, CONTROL_CLUTCH, 1},
        {"sit/dab", {{"right ctrl", 1}}, CONTROL_SIT_DAB, 1},
        {"back up", {{"b", 1}}, CONTROL_BACK_UP, 1},
        {"lean forward is negative", {{"n", 1}}, CONTROL_LEAN, -1},
        {"lean backward", {{"m", 1}}, CONTROL_LEAN, 1},
        {"an unbound key changes nothing", {{"q", 1}}, CONTROL_THROTTLE, 0},
    };
    for (const Case &c : cases) {
        // The cases don't release their keys, so without this the presses of one case would add to
        // the next.
        for (int i = 0; i < CONTROL_MAP_SIZE; i++)
            control_mapping[i].value = 0;
        ControlInputs inputs = channels_after(c.events);
        for (int ch = 0; ch < CONTROL_CHANNEL_COUNT; ch++)
            EXPECT_FLOAT_EQ(inputs.channel[ch], ch == c.channel ? c.expected : 0.0f) << c.what << ", channel " << ch;
    }
}

TEST_F(ControlsTest, TwoBindingsOnOneKeyBothFollowIt)
{
    // Throttle and Front Brake on the same key.
    settings.front_brake_key.key_code = settings.throttle_key.key_code;
    ControlInputs inputs = channels_after({{"x", 1}});
    EXPECT_FLOAT_EQ(inputs.channel[CONTROL_THROTTLE], 1);
    EXPECT_FLOAT_EQ(inputs.channel[CONTROL_FRONT_BRAKE], 1);
    inputs = channels_after({{"x", 0}});
    EXPECT_FLOAT_EQ(inputs.channel[CONTROL_THROTTLE], 0);
    EXPECT_FLOAT_EQ(inputs.channel[CONTROL_FRONT_BRAKE], 0);
}

TEST_F(ControlsTest, UnresolvedBindingsNeverMatch)
{
    // A key name without a code never matches, not even code 0.
    settings.throttle_key.key_name = "no such key";
    controls_resolve(nullptr);
    // 0 marks a binding without a key, so an event with code 0 sent below must not be taken for a
    // match.
    EXPECT_EQ(settings.throttle_key.key_code, 0);
    ControlInputs inputs = channels_after({});
    controls_key_event(control_mapping, 0, 1);
    controls_sum(control_mapping, &inputs);
    EXPECT_FLOAT_EQ(inputs.channel[CONTROL_THROTTLE], 0);

}

TEST_F(ControlsTest, BindingsAndMenuKeysResolveFromTheirNames)
{
    // With the input open, as at start-up, so that the pointer names exist.
    kova_input_open(nullptr);
    controls_resolve(nullptr);
    MenuKeyBinding *bindings[] = {
        &settings.left_key,       &settings.right_key,         &settings.throttle_key,    &settings.front_brake_key,
        &settings.rear_brake_key, &settings.upshift_key,       &settings.downshift_key,   &settings.clutch_key,
        &settings.dab_key,        &settings.back_up_key,       &settings.lean_forward_key, &settings.lean_backward_key,
        &settings.pause_key,      &settings.step_key,          &settings.rewind_key,      &settings.skip_key,
        &settings.prev_key,       &settings.next_key,          &settings.console_key,     &settings.screenshot_key,
    };
    // A default binding has to carry a name, and its stored code has to equal a fresh lookup of
    // that name.
    for (MenuKeyBinding *b : bindings) {
        ASSERT_NE(b->key_name, nullptr) << b->label;
        EXPECT_NE(b->key_code, 0) << b->label;
        EXPECT_EQ(b->key_code, code_of(b->key_name)) << b->label;
    }
    struct {
        const int *key;
        const char *name;
    } keys[] = {
        {&menu_keys.up, "up"},
        {&menu_keys.down, "down"},
        {&menu_keys.left, "left"},
        {&menu_keys.right, "right"},
        {&menu_keys.enter, "enter"},
        {&menu_keys.keypad_enter, "keypad enter"},
        {&menu_keys.esc, "esc"},
        {&menu_keys.pause, "pause"},
        {&menu_keys.cursor_left, "Mouse Left"},
        {&menu_keys.cursor_right, "Mouse Right"},
        {&menu_keys.page_up, "page up"},
        {&menu_keys.page_down, "page down"},
    };
    // Collects the codes checked so far, so each pair of menu keys is compared once and two keys
    // with one code are caught.
    std::vector<int> seen;
    for (const auto &k : keys) {
        EXPECT_NE(*k.key, 0) << k.name;
        EXPECT_EQ(*k.key, code_of(k.name)) << k.name;
        for (int other : seen)
            EXPECT_NE(*k.key, other) << k.name << " shares its code";
        seen.push_back(*k.key);
    }
    // The controls are closed before the input they were resolved through, the same order as in
    // ControlsJoystick::TearDown().
    controls_close();
    kova_input_close(nullptr);
    controls_resolve(nullptr);
}

TEST(ControlAxis, RangesMapToZeroAndOne)
{
    // The reading as a fraction of full travel is mapped from low..high to 0..1 and held within
    // it. 16384 is about half travel: (0.5 - 0.0625) / 0.875 = 0.5. 2048 is about 0.0625, the low
    // end, and gives 0. With a negative range both differences change sign, so -16384 also gives
    // 0.5. An empty range would divide by zero and has to be caught.
    struct Case {
        int raw;
        float low, high, expected;
    } cases[] = {
        {0, 0.0625f, 0.9375f, 0},            // at rest
        {2048, 0.0625f, 0.9375f, 0},         // inside the dead zone
        {16384, 0.0625f, 0.9375f, 0.5f},     // half way
        {32767, 0.0625f, 0.9375f, 1},        // beyond the full mark
        {-32767, 0.0625f, 0.9375f, 0},       // the other direction
        {0, -0.0625f, -0.9375f, 0},          // negative range at rest
        {-16384, -0.0625f, -0.9375f, 0.5f},
        {-32767, -0.0625f, -0.9375f, 1},     // full negative travel
        {32767, -0.0625f, -0.9375f, 0},
        {16384, 0.5f, 0.5f, 0},              // an empty range reads 0
    };
    for (const Case &c : cases)
        EXPECT_NEAR(control_axis_value(c.raw, c.low, c.high), c.expected, 1e-4)
            << c.raw << " on " << c.low << ".." << c.high;
}

TEST(ClutchRamp, DisengagesAtOnceAndEngagesAtFourTicksPerTick)
{
    // Lever at 0.875 or more: fully out at once.
    EXPECT_FLOAT_EQ(clutch_engagement(1.0f, 0.875f, TICK_LENGTH), 0.0f);
    EXPECT_FLOAT_EQ(clutch_engagement(1.0f, 1.0f, TICK_LENGTH), 0.0f);
    // The target is (0.875 - lever) / 0.875, here 0.375 / 0.875 = 0.428571. Going down, the clutch
    // reaches it in a single tick.
    EXPECT_NEAR(clutch_engagement(1.0f, 0.5f, TICK_LENGTH), 0.428571f, 1e-5);

    // From fully out with the lever at half: 14 rises of 0.03125 overshoot the
    // target to 0.4375, the next tick drops to it.
    float clutch = 0.0f;
    // After 13 rises the clutch is at 0.40625, still under the target of 0.428571, so it rises
    // once more and overshoots. Steps of 0.03125 are exact in binary, so no rounding gathers over
    // the loop.
    for (int tick = 1; tick <= 14; tick++) {
        clutch = clutch_engagement(clutch, 0.5f, TICK_LENGTH);
        EXPECT_FLOAT_EQ(clutch, 0.03125f * tick) << tick;
    }
    EXPECT_FLOAT_EQ(clutch, 0.4375f);
    clutch = clutch_engagement(clutch, 0.5f, TICK_LENGTH);
    EXPECT_NEAR(clutch, 0.428571f, 1e-5);

    // Released: rises to 1 (and a little past, the setter clamps it).
    clutch = 0.96875f;
    EXPECT_FLOAT_EQ(clutch_engagement(clutch, 0.0f, TICK_LENGTH), 1.0f);
}

TEST(SitDab, StickyTogglesOnEachPressAndPlainFollowsTheChannel)
{
    // Both lists hold one entry per tick, and the state carries from tick to tick within a case.
    struct Case {
        const char *what;
        int sticky;
        std::vector<float> channel;
        std::vector<float> expected;
    } cases[] = {
        {"sticky: held toggles once, release does nothing, next press toggles back", 1,
         {0, 1, 1, 1, 0, 0, 1, 0}, {0, 1, 1, 1, 1, 1, 0, 0}},
        {"sticky: a press at exactly 0.5 counts, a rise that stays below does not", 1,
         {0.5f, 0.4f, 0.49f, 0.3f}, {1, 1, 1, 1}},
        {"plain: the channel itself", 0, {0, 1, 0.25f, 0}, {0, 1, 0.25f, 0}},
    };
    for (const Case &c : cases) {
        SitDabState state{};
        // In the first case the rise at tick 1 switches sitting on, the held ticks and the release
        // leave it, and the rise at tick 6 switches it off. In the second, 0.5 counts as a press
        // at once, while 0.4 to 0.49 doesn't reach 0.5 and leaves it on.
        for (size_t i = 0; i < c.channel.size(); i++)
            EXPECT_FLOAT_EQ(sit_dab_value(&state, c.channel[i], c.sticky), c.expected[i]) << c.what << ", tick " << i;
    }

    // Presses while the setting is off do not arm the held state: turned on
    // afterwards, the rider is not sitting until the next press.
    SitDabState state{};
    // Three presses, an odd number, so if they did count, sitting would be on when the setting is
    // turned on below.
    for (float channel : {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f})
        sit_dab_value(&state, channel, 0);
    EXPECT_FLOAT_EQ(sit_dab_value(&state, 0.0f, 1), 0.0f);
    EXPECT_FLOAT_EQ(sit_dab_value(&state, 1.0f, 1), 1.0f);
    // A press held over the switch is no new press.
    SitDabState held{};
    // The channel level is remembered even while the setting is off. That is why the same level on
    // the next call is not seen as a new press.
    sit_dab_value(&held, 1.0f, 0);
    EXPECT_FLOAT_EQ(sit_dab_value(&held, 1.0f, 1), 0.0f);
}

TEST(BikeCommands, ChannelsBecomeSetterValues)
{
    ControlInputs inputs{};
    inputs.channel[CONTROL_STEER] = 0.75f;
    inputs.channel[CONTROL_THROTTLE] = 1;
    inputs.channel[CONTROL_SHIFT] = 1;
    inputs.channel[CONTROL_LEAN] = -1;
    inputs.channel[CONTROL_CLUTCH] = 1;
    SitDabState sit_dab{};
    // Starts from a fully engaged clutch of 1. The lever at 1 is beyond 0.875, so the clutch
    // command drops to 0 within this one call.
    BikeCommands c = bike_commands(&inputs, &sit_dab, 1.0f, 0, 0, TICK_LENGTH);
    EXPECT_FLOAT_EQ(c.steer, 0.75f);
    EXPECT_FLOAT_EQ(c.throttle, 1);
    EXPECT_FLOAT_EQ(c.lean, -1);
    EXPECT_FLOAT_EQ(c.clutch, 0);
    EXPECT_EQ(c.shift, 1);
    // Same inputs with the reverse steering argument set: only the sign of steer is expected to
    // change.
    c = bike_commands(&inputs, &sit_dab, 1.0f, 1, 0, TICK_LENGTH);
    EXPECT_FLOAT_EQ(c.steer, -0.75f) << "reverse steering";

    // The shift channel has to pass 0.5 in either direction, and exactly 0.5 gives no shift. This
    // differs from sit/dab, where exactly 0.5 is already a press.
    struct {
        float channel;
        int shift;
    } shifts[] = {{0.5f, 0}, {0.51f, 1}, {-0.5f, 0}, {-0.51f, -1}, {0, 0}, {1, 1}, {-1, -1}};
    for (auto s : shifts)
        EXPECT_EQ(shift_direction(s.channel), s.shift) << s.channel;
}

TEST(BindingCapture, PicksTheAxisMovedFurthest)
{
    // The result is the index of the chosen axis, or -1 if none has passed half deflection.
    struct Case {
        std::vector<float> values;
        int expected;
    } cases[] = {
        {{}, -1},
        {{0.1f, 0.5f, -0.5f}, -1},   // half deflection is not enough
        {{0.1f, 0.6f, 0.2f}, 1},
        {{0.6f, -0.9f, 0.7f}, 1},    // the largest magnitude, negative too
        {{0.8f, -0.8f}, 0},          // the first wins a tie
    };
    // For the empty list the count is 0 and the data pointer may be null, so no value may be read.
    for (const Case &c : cases)
        EXPECT_EQ(capture_pick_axis(c.values.data(), static_cast<int>(c.values.size())), c.expected);
}

// Binding a key in the menu stores it as the name the default binding of
// that key has: one spelling of each key ("x" bound to A and back is "x").
TEST_F(ControlsTest, ACapturedKeyIsSpelledAsItsDefaultBinding)
{
    MenuKeyBinding *bindings[] = {
        &settings.throttle_key, &settings.front_brake_key, &settings.rear_brake_key, &settings.left_key,
        &settings.right_key,    &settings.clutch_key,      &settings.upshift_key,    &settings.downshift_key,
        &settings.dab_key,      &settings.back_up_key,     &settings.lean_forward_key, &settings.lean_backward_key,
        &settings.pause_key,    &settings.step_key,        &settings.rewind_key,     &settings.skip_key,
        &settings.prev_key,     &settings.next_key,        &settings.console_key,    &settings.screenshot_key,
    };
    for (MenuKeyBinding *b : bindings) {
        ASSERT_NE(b->key_name, nullptr);
        // A copy of the text, because the capture replaces key_name.
        const std::string spelling = b->key_name;
        const int code = code_of(spelling.c_str());
        menu.capture = b;
        // Binding another key first makes sure the second capture really has to put the old name
        // back.
        capture_key(nullptr, code_of("a"));
        EXPECT_STREQ(b->key_name, "a");
        // A captured key ends the capture, so it has to be started again for the second key.
        menu.capture = b;
        capture_key(nullptr, code);
        EXPECT_EQ(menu.capture, nullptr);
        // Compares the text and not the pointer, since the stored name may be a different string
        // with the same spelling.
        EXPECT_EQ(b->key_name, spelling);
        EXPECT_EQ(b->key_code, code);
    }
}

TEST_F(ControlsTest, CapturedKeyBindsAndEscKeepsTheBinding)
{
    MenuKeyBinding &b = settings.throttle_key;
    // Turns the binding into an axis binding by hand, so the test can see whether a capture keeps
    // or clears the axis fields.
    b.key_name = nullptr;
    b.key_code = 0;
    b.axis_name = "Joystick1 axis 0";
    b.axis_low = 0.0625f;
    b.axis_high = 0.9375f;

    // esc cancels: the binding stays an axis binding.
    menu.capture = &b;
    capture_key(nullptr, menu_keys.esc);
    EXPECT_EQ(menu.capture, nullptr);
    EXPECT_STREQ(b.axis_name, "Joystick1 axis 0");
    EXPECT_EQ(b.key_name, nullptr);

    // A typed character has no name: ignored, the capture goes on.
    menu.capture = &b;
    // This is the code of the character, not of the key; the test relies on code_of("q") below
    // being a different number.
    capture_key(nullptr, 'q');
    EXPECT_EQ(menu.capture, &b);
    EXPECT_STREQ(b.axis_name, "Joystick1 axis 0");

    // A named key becomes the binding; its name reads back to the code.
    int q = code_of("q");
    capture_key(nullptr, q);
    EXPECT_EQ(menu.capture, nullptr);
    EXPECT_EQ(b.key_code, q);
    ASSERT_NE(b.key_name, nullptr);
    EXPECT_EQ(code_of(b.key_name), q);
    // Taking a key clears the axis name and handle, so the binding doesn't follow a key and an
    // axis at once.
    EXPECT_EQ(b.axis_name, nullptr);
    EXPECT_EQ(b.axis, nullptr);
}

namespace {

// A virtual joystick with two axes, as if plugged in before the window opened.
class ControlsJoystick : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        // A skip or a failed ASSERT here skips the test body, but TearDown() still runs, which is
        // why joystick may be null there.
        if (SDL_NumJoysticks() > 0)
            GTEST_SKIP() << "a real joystick is attached; the axis names here assume a virtual one";
        int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 0, 0);
        ASSERT_GE(index, 0) << SDL_GetError();
        kova_input_open(nullptr);
        joystick = SDL_JoystickOpen(index);
        ASSERT_NE(joystick, nullptr) << SDL_GetError();
        settings_reset();
        menu.capture = nullptr;
        menu.capture_axes = nullptr;
        menu.capture_axis_names = nullptr;
    }
    void TearDown() override
    {
        // A capture left running by a failed test still holds open axes, so it is released before
        // the controls and the input are closed.
        if (menu.capture)
            capture_release();
        controls_close();
        kova_input_close(nullptr);
        if (joystick)
            SDL_JoystickClose(joystick);
        // Runs from the last index down, because detaching a device moves the ones after it to
        // lower indices.
        for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
            if (SDL_JoystickIsVirtual(i))
                SDL_JoystickDetachVirtual(i);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    void set_axes(int a0, int a1)
    {
        // Nothing here updates SDL afterwards, so the code that reads the axes has to fetch the
        // new positions itself. Values must lie within -32768..32767 or the cast changes them.
        SDL_JoystickSetVirtualAxis(joystick, 0, static_cast<Sint16>(a0));
        SDL_JoystickSetVirtualAxis(joystick, 1, static_cast<Sint16>(a1));
    }
    static void bind_axis(MenuKeyBinding *binding, const char *axis, float low, float high)
    {
        // Without a key name the binding resolves to its axis. The old key code and handle stay
        // until controls_resolve() runs, so call that afterwards.
        binding->key_name = nullptr;
        binding->axis_name = axis;
        binding->axis_low = low;
        binding->axis_high = high;
    }
    // A capture of the binding watching every axis, as the controls page
    // starts one.
    void start_capture(MenuKeyBinding *binding)
    {
        menu.capture = binding;
        menu.capture_axis_names = kova_axis_names(nullptr);
        int count = 0;
        // The list of names ends with a null pointer, and the handles opened below keep the same
        // order.
        while (menu.capture_axis_names[count])
            count++;
        ASSERT_EQ(count, 2);
        // The array passes to the capture code, which clears the pointer when the capture ends, so
        // the tests don't free it themselves.
        menu.capture_axes = static_cast<KovaAxis **>(std::calloc(count, sizeof(KovaAxis *)));
        for (int i = 0; i < count; i++)
            menu.capture_axes[i] = kova_axis_open(nullptr, menu.capture_axis_names[i]);
    }

    SDL_Joystick *joystick = nullptr;
};

}  // namespace

TEST_F(ControlsJoystick, AxisBindingsFeedTheirChannelsOverTheirRanges)
{
    bind_axis(&settings.throttle_key, "Joystick1 axis 0", 0.0625f, 0.9375f);
    bind_axis(&settings.front_brake_key, "Joystick1 axis 1", -0.0625f, -0.9375f);
    bind_axis(&settings.rear_brake_key, "Joystick9 axis 0", 0.0625f, 0.9375f);  // no such device
    // Replaces the default key codes with 0 and opens the named axes; for the device that doesn't
    // exist the handle stays null.
    controls_resolve(nullptr);
    ASSERT_NE(settings.throttle_key.axis, nullptr);
    ASSERT_NE(settings.front_brake_key.axis, nullptr);
    EXPECT_EQ(settings.rear_brake_key.axis, nullptr);
    EXPECT_EQ(settings.throttle_key.key_code, 0);

    struct Case {
        int a0, a1;
        float throttle, front_brake;
    } cases[] = {
        {0, 0, 0, 0},                   // at rest
        {16384, -16384, 0.5f, 0.5f},    // half way, each in its direction
        {32767, -32768, 1, 1},          // full travel
        {-32768, 32767, 0, 0},          // the other directions
        {1000, -1000, 0, 0},            // inside the dead zones
    };
    // The two axes have opposite ranges, so each case also shows that travel in the wrong
    // direction reads 0. In the last case 1000 is about 0.03 of full travel, less than the 0.0625
    // where the range begins.
    for (const Case &c : cases) {
        set_axes(c.a0, c.a1);
        controls_read_axes(control_mapping);
        ControlInputs inputs;
        controls_sum(control_mapping, &inputs);
        EXPECT_NEAR(inputs.channel[CONTROL_THROTTLE], c.throttle, 1e-4) << c.a0;
        EXPECT_NEAR(inputs.channel[CONTROL_FRONT_BRAKE], c.front_brake, 1e-4) << c.a1;
        EXPECT_FLOAT_EQ(inputs.channel[CONTROL_REAR_BRAKE], 0) << "an axis that did not open reads nothing";
    }
}

TEST_F(ControlsJoystick, CaptureBindsTheAxisMovedPastHalfWithTheRangeOfItsDirection)
{
    // The range takes the sign of the movement: 0.0625 to 0.9375 for a positive one, both negated
    // for a negative one. -16384 is exactly half of -32768 and doesn't bind, while 20000 is about
    // 0.61 and does.
    struct Case {
        const char *what;
        int a0, a1;
        const char *axis;  // NULL: the capture goes on
        float low, high;
    } cases[] = {
        {"both within half deflection", 16000, -16384, nullptr, 0, 0},
        {"one past half, positive", 20000, 3000, "Joystick1 axis 0", 0.0625f, 0.9375f},
        {"one past half, negative", 3000, -20000, "Joystick1 axis 1", -0.0625f, -0.9375f},
        {"the one moved furthest", 20000, -30000, "Joystick1 axis 1", -0.0625f, -0.9375f},
        {"a tie goes to the first", 30000, -30000, "Joystick1 axis 0", 0.0625f, 0.9375f},
    };
    for (const Case &c : cases) {
        MenuKeyBinding &b = settings.clutch_key;
        // Closes the axis bound by the previous case while the settings still point to it; only
        // then are the defaults restored and resolved.
        controls_close();
        settings_reset();
        controls_resolve(nullptr);
        // The code of the default clutch key, kept to check that a waiting capture leaves it and a
        // finished one removes its effect.
        int z = b.key_code;
        ASSERT_NE(z, 0);
        set_axes(0, 0);
        start_capture(&b);
        set_axes(c.a0, c.a1);
        capture_check_axes();
        if (!c.axis) {
            EXPECT_EQ(menu.capture, &b) << c.what;
            EXPECT_NE(menu.capture_axes, nullptr) << c.what;
            EXPECT_EQ(b.key_code, z) << c.what;
            // The capture is still running, so its handles have to be released before the next
            // start_capture() overwrites the pointers.
            capture_release();
            continue;
        }
        EXPECT_EQ(menu.capture, nullptr) << c.what;
        EXPECT_EQ(menu.capture_axes, nullptr) << c.what;
        EXPECT_EQ(b.key_name, nullptr) << c.what;
        EXPECT_EQ(b.key_code, 0) << c.what;
        EXPECT_STREQ(b.axis_name, c.axis) << c.what;
        EXPECT_FLOAT_EQ(b.axis_low, c.low) << c.what;
        EXPECT_FLOAT_EQ(b.axis_high, c.high) << c.what;
        // The watched handle stays open as the binding's axis and drives the
        // clutch channel at once; the old key no longer does.
        ASSERT_NE(b.axis, nullptr) << c.what;
        // The old key stays pressed for both readings below. If it still counted, full travel
        // would give 2 instead of 1, and the axis at rest 1 instead of 0.
        controls_key_event(control_mapping, z, 1);
        // Picks the axis by the sign of the range. This works because the positive cases in the
        // table all bind axis 0 and the negative ones axis 1; a case that mixes them would need
        // c.axis here.
        if (c.low > 0)
            set_axes(32767, 0);
        else
            set_axes(0, -32768);
        controls_read_axes(control_mapping);
        ControlInputs inputs;
        controls_sum(control_mapping, &inputs);
        EXPECT_FLOAT_EQ(inputs.channel[CONTROL_CLUTCH], 1) << c.what;
        set_axes(0, 0);
        controls_read_axes(control_mapping);
        controls_sum(control_mapping, &inputs);
        EXPECT_FLOAT_EQ(inputs.channel[CONTROL_CLUTCH], 0) << c.what;
    }
}

namespace {

// How often the log received a text.
int log_count(const std::string &path, const std::string &text)
{
    std::string log = testsupport::read_file(path);
    int count = 0;
    // The search goes on one character after each hit, so no further match is skipped.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        count++;
    return count;
}

}  // namespace

TEST_F(ControlsTest, TheEndOfACaptureIsLoggedAtDebugLevelOnly)
{
    testsupport::TempFolder folder("rl_controls_log");
    ASSERT_FALSE(folder.path().empty());
    std::string path = folder.file("log.txt");
    // Set before kova_log_reset(), so that the log started after it goes to the temporary file. It
    // is declared after the folder and so is undone first.
    testsupport::ScopedEnv log("KOVA_LOGFILE", path.c_str());
    kova_log_reset();
    // Begins at the bracket that closes the line's prefix and ends with the newline, so only a
    // line with exactly this message counts.
    const std::string done = "] Done watching pots\n";
    // The verbose option is global and is put back at the end for other tests.
    int saved_verbose = options.verbose;

    struct Case {
        const char *what;
        int verbose;
        int key;  // 0: esc
        int logged;
    } cases[] = {
        {"esc at debug level", 1, 0, 1},
        {"a named key at debug level", 1, code_of("q"), 1},
        {"esc without debugging", 0, 0, 0},
    };
    // The log keeps growing over the cases, so the expected count is a running total: 1, 2 and
    // still 2 after the case without debugging.
    int expected = 0;
    for (const Case &c : cases) {
        options.verbose = c.verbose;
        menu.capture = &settings.pause_key;
        capture_key(nullptr, c.key ? c.key : menu_keys.esc);
        EXPECT_EQ(menu.capture, nullptr) << c.what;
        expected += c.logged;
        EXPECT_EQ(log_count(path, done), expected) << c.what;
    }

    // A capture still running at shutdown has not ended: nothing is logged.
    options.verbose = 1;
    menu.capture = &settings.pause_key;
    // Shutdown has to drop the running capture too: the pointer is cleared, but the count stays at
    // 2 even though the debug level is on.
    controls_close();
    EXPECT_EQ(menu.capture, nullptr);
    EXPECT_EQ(log_count(path, done), expected);

    options.verbose = saved_verbose;
    kova_log_reset();
}
