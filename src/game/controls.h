// Control bindings and control channels: the twelve analog bindings that are
// summed into the nine channels driving the local rider's bike, the menu keys,
// and the end of a binding capture.
#pragma once

#include <cstdint>

struct Bike;
struct KovaAxis;
struct KovaWindow;
struct MenuKeyBinding;

enum ControlChannel {
    CONTROL_STEER = 0,
    CONTROL_THROTTLE = 1,
    CONTROL_FRONT_BRAKE = 2,
    CONTROL_REAR_BRAKE = 3,
    CONTROL_SHIFT = 4,
    CONTROL_CLUTCH = 5,
    CONTROL_SIT_DAB = 6,
    CONTROL_BACK_UP = 7,
    CONTROL_LEAN = 8,
    CONTROL_CHANNEL_COUNT = 9,
};

// One binding feeding a channel: its value (0..1) times the scale is added.
struct ControlMapping {
    MenuKeyBinding *binding;
    int channel;
    float scale;  // +1 or -1
    float value;  // 0..1
};

constexpr int CONTROL_MAP_SIZE = 12;

// The built-in table, ended by an all-zero entry.
extern const ControlMapping control_map[CONTROL_MAP_SIZE + 1];
// The program's working copy of it, set up by controls_resolve.
extern ControlMapping control_mapping[CONTROL_MAP_SIZE + 1];

// The channels of one tick.
struct ControlInputs {
    float channel[CONTROL_CHANNEL_COUNT];
};

// Key codes of the named keys the menus, the console and the editor use.
struct MenuKeys {
    int up, down, left, right;
    int enter, keypad_enter;
    int esc, pause;
    int cursor_left, cursor_right;  // the left and right mouse buttons
    int page_up, page_down;
};

extern MenuKeys menu_keys;

// The pointer position axes, opened by controls_resolve (NULL when missing).
extern KovaAxis *controls_cursor_x;
extern KovaAxis *controls_cursor_y;

// At start-up, once the window is open: opens the cursor axes, resolves every
// control and event binding (a key name gives its code, else an axis name
// its axis), the menu keys, and fills the working copy with values 0.
void controls_resolve(KovaWindow *window);
// At shutdown: closes the cursor axes and the axes of every binding.
void controls_close();

// An axis reading (raw -32767..32767) on the range of a binding: 0 at low,
// 1 at high, clamped. A high end below 0 counts the negative direction.
float control_axis_value(int32_t raw, float low, float high);

// A key event: every entry bound to the code follows it (1 pressed, 0 released).
void controls_key_event(ControlMapping *map, int code, int pressed);
// Entries with an open axis take their value from it.
void controls_read_axes(ControlMapping *map);
// Sums every entry's value times its scale into the channels (set to 0 first).
void controls_sum(const ControlMapping *map, ControlInputs *inputs);

// The local rider's sit/dab: with the sticky setting, the held state toggles
// each time the channel rises to 0.5 or more; without it the held state
// stays as it was.
struct SitDabState {
    int held;
    float previous;  // the channel of the previous hand-over
};

// What the channels ask of the bike in one tick.
struct BikeCommands {
    float steer, throttle, front_brake, rear_brake, sit_dab, back_up, lean, clutch;
    int shift;  // -1, 0 or +1
};

// The clutch engagement for a lever position: the target 1 - 8/7 lever is
// taken at once when it is lower than the current engagement, otherwise the
// engagement rises by 4 tick lengths per tick.
float clutch_engagement(float current, float lever, double tick_length);
float sit_dab_value(SitDabState *state, float channel, int sticky);
int shift_direction(float channel);
// The commands for the channels, with the bike's current clutch engagement.
BikeCommands bike_commands(const ControlInputs *inputs, SitDabState *sit_dab, float current_clutch,
                           int reverse_steering, int sticky_dab, double tick_length);
// Hands the channels to the bike through its control setters.
void controls_hand_over(Bike *bike, const ControlInputs *inputs, SitDabState *sit_dab, int reverse_steering,
                        int sticky_dab, double tick_length);

// Binding capture (menu.capture set by the controls page). The watched axis
// with the largest magnitude (the first on a tie), or -1 when none is above 0.5.
int capture_pick_axis(const float *values, int count);
// Checks the watched axes once per tick; ends the capture when one moved.
void capture_check_axes();
// A key press during a capture: esc cancels, a key with a name is bound, a
// key without a name is ignored.
void capture_key(KovaWindow *window, int code);
// Ends the capture: the watched axes still open are closed and their list freed.
void capture_end();
// The same without logging the end (a capture still running at shutdown).
void capture_release();
