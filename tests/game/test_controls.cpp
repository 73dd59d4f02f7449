#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/controls.h"
#include "game/main_loop.h"
#include "game/settings.h"
#include "menu/menu_state.h"
#include "platform/kova_input.h"

namespace {

int code_of(const char *name)
{
    int code = 0;
    EXPECT_TRUE(kova_button_code(nullptr, &code, name)) << name;
    return code;
}

// The default bindings resolved by their key names, as at start-up.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_reset();
        menu.capture = nullptr;
        controls_resolve(nullptr);
    }
    void TearDown() override { controls_close(); }

    ControlInputs channels_after(const std::vector<std::pair<const char *, int>> &events)
    {
        for (const auto &[name, pressed] : events)
            controls_key_event(control_mapping, code_of(name), pressed);
        ControlInputs inputs;
        controls_sum(control_mapping, &inputs);
        return inputs;
    }
};

}  // namespace

TEST_F(ControlsTest, KeysSumIntoTheirChannels)
{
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

TEST_F(ControlsTest, UnresolvedBindingsAndMenuKeys)
{
    // A key name without a code never matches, not even code 0.
    settings.throttle_key.key_name = "no such key";
    controls_resolve(nullptr);
    EXPECT_EQ(settings.throttle_key.key_code, 0);
    ControlInputs inputs = channels_after({});
    controls_key_event(control_mapping, 0, 1);
    controls_sum(control_mapping, &inputs);
    EXPECT_FLOAT_EQ(inputs.channel[CONTROL_THROTTLE], 0);

    EXPECT_EQ(menu_keys.esc, code_of("esc"));
    EXPECT_EQ(menu_keys.keypad_enter, code_of("keypad enter"));
    EXPECT_EQ(menu_keys.page_down, code_of("page down"));
}

TEST(ControlAxis, RangesMapToZeroAndOne)
{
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
    EXPECT_NEAR(clutch_engagement(1.0f, 0.5f, TICK_LENGTH), 0.428571f, 1e-5);

    // From fully out with the lever at half: 14 rises of 0.03125 overshoot the
    // target to 0.4375, the next tick drops to it.
    float clutch = 0.0f;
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
        for (size_t i = 0; i < c.channel.size(); i++)
            EXPECT_FLOAT_EQ(sit_dab_value(&state, c.channel[i], c.sticky), c.expected[i]) << c.what << ", tick " << i;
    }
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
    BikeCommands c = bike_commands(&inputs, &sit_dab, 1.0f, 0, 0, TICK_LENGTH);
    EXPECT_FLOAT_EQ(c.steer, 0.75f);
    EXPECT_FLOAT_EQ(c.throttle, 1);
    EXPECT_FLOAT_EQ(c.lean, -1);
    EXPECT_FLOAT_EQ(c.clutch, 0);
    EXPECT_EQ(c.shift, 1);
    c = bike_commands(&inputs, &sit_dab, 1.0f, 1, 0, TICK_LENGTH);
    EXPECT_FLOAT_EQ(c.steer, -0.75f) << "reverse steering";

    struct {
        float channel;
        int shift;
    } shifts[] = {{0.5f, 0}, {0.51f, 1}, {-0.5f, 0}, {-0.51f, -1}, {0, 0}, {1, 1}, {-1, -1}};
    for (auto s : shifts)
        EXPECT_EQ(shift_direction(s.channel), s.shift) << s.channel;
}

TEST(BindingCapture, PicksTheAxisMovedFurthest)
{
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
    for (const Case &c : cases)
        EXPECT_EQ(capture_pick_axis(c.values.data(), static_cast<int>(c.values.size())), c.expected);
}

TEST_F(ControlsTest, CapturedKeyBindsAndEscKeepsTheBinding)
{
    MenuKeyBinding &b = settings.throttle_key;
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
    EXPECT_EQ(b.axis_name, nullptr);
    EXPECT_EQ(b.axis, nullptr);
}
