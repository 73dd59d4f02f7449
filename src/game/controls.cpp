/*
 * Turns key presses and axis readings into one tick's commands for the bike, and rebinds controls
 * while a capture runs. controls_resolve has to come first, as it looks up key codes, opens axes
 * and fills the working table. Key events and axis readings then store values in a table,
 * controls_sum adds them into channels, and controls_hand_over turns the channels into commands
 * for the bike's setters. The table entries point at the bindings in the settings rather than
 * holding copies, so a capture that rewrites such a binding in place needs no second resolve.
 */
#include "game/controls.h"

#include <cstdlib>
#include <vector>

#include "bike/bike_controls.h"
#include "game/settings.h"
#include "game/start_options.h"
#include "menu/menu_state.h"
#include "platform/kova_input.h"
#include "platform/kova_log.h"
#include "resources/vec3.h"

// Opposite keys share a channel with opposite scales, so left and right held together give 1 - 1 =
// 0. The entry with a null binding is what stops the loops that walk a table.
const ControlMapping control_map[CONTROL_MAP_SIZE + 1] = {
    {&settings.left_key, CONTROL_STEER, 1.0f, 0.0f},
    {&settings.right_key, CONTROL_STEER, -1.0f, 0.0f},
    {&settings.throttle_key, CONTROL_THROTTLE, 1.0f, 0.0f},
    {&settings.front_brake_key, CONTROL_FRONT_BRAKE, 1.0f, 0.0f},
    {&settings.rear_brake_key, CONTROL_REAR_BRAKE, 1.0f, 0.0f},
    {&settings.upshift_key, CONTROL_SHIFT, 1.0f, 0.0f},
    {&settings.downshift_key, CONTROL_SHIFT, -1.0f, 0.0f},
    {&settings.clutch_key, CONTROL_CLUTCH, 1.0f, 0.0f},
    {&settings.dab_key, CONTROL_SIT_DAB, 1.0f, 0.0f},
    {&settings.back_up_key, CONTROL_BACK_UP, 1.0f, 0.0f},
    {&settings.lean_forward_key, CONTROL_LEAN, -1.0f, 0.0f},
    {&settings.lean_backward_key, CONTROL_LEAN, 1.0f, 0.0f},
    {nullptr, 0, 0.0f, 0.0f},
};

// Zero until controls_resolve runs, so its first binding is null and a walk over it ends at once.
ControlMapping control_mapping[CONTROL_MAP_SIZE + 1];
MenuKeys menu_keys;
KovaAxis *controls_cursor_x;
KovaAxis *controls_cursor_y;

namespace {

// The bindings that only make events.
MenuKeyBinding *const event_bindings[] = {
    &settings.pause_key, &settings.step_key, &settings.rewind_key,  &settings.skip_key,
    &settings.prev_key,  &settings.next_key, &settings.console_key, &settings.screenshot_key,
};

// A key name wins over an axis name. An unknown key name leaves code 0, which controls_key_event
// ignores. The axis pointer is overwritten without being closed, so an open axis must go through
// close_binding_axis first.
void resolve_binding(KovaWindow *window, MenuKeyBinding *binding)
{
    binding->key_code = 0;
    binding->axis = nullptr;
    if (binding->key_name) {
        int code = 0;
        if (kova_button_code(window, &code, binding->key_name))
            binding->key_code = code;
    } else if (binding->axis_name) {
        binding->axis = kova_axis_open(window, binding->axis_name);
    }
}

int resolve_key(KovaWindow *window, const char *name)
{
    int code = 0;
    return kova_button_code(window, &code, name) ? code : 0;
}

void close_binding_axis(MenuKeyBinding *binding)
{
    if (binding->axis) {
        kova_axis_close(binding->axis);
        binding->axis = nullptr;
    }
}

}  // namespace

void controls_resolve(KovaWindow *window)
{
    controls_cursor_x = kova_axis_open(window, "cursor-x");
    controls_cursor_y = kova_axis_open(window, "cursor-y");
    // Runs to CONTROL_MAP_SIZE inclusive so that the end entry is copied too.
    for (int i = 0; i <= CONTROL_MAP_SIZE; i++) {
        control_mapping[i] = control_map[i];
        control_mapping[i].value = 0.0f;
        if (control_mapping[i].binding)
            resolve_binding(window, control_mapping[i].binding);
    }
    for (MenuKeyBinding *binding : event_bindings)
        resolve_binding(window, binding);
    menu_keys.up = resolve_key(window, "up");
    menu_keys.down = resolve_key(window, "down");
    menu_keys.left = resolve_key(window, "left");
    menu_keys.right = resolve_key(window, "right");
    menu_keys.enter = resolve_key(window, "enter");
    menu_keys.keypad_enter = resolve_key(window, "keypad enter");
    menu_keys.esc = resolve_key(window, "esc");
    menu_keys.pause = resolve_key(window, "pause");
    menu_keys.cursor_left = resolve_key(window, "cursor-left");
    menu_keys.cursor_right = resolve_key(window, "cursor-right");
    menu_keys.page_up = resolve_key(window, "page up");
    menu_keys.page_down = resolve_key(window, "page down");
}

void controls_close()
{
    // A capture still running at shutdown has not ended: its axes are only
    // let go.
    if (menu.capture)
        capture_release();
    if (controls_cursor_x)
        kova_axis_close(controls_cursor_x);
    if (controls_cursor_y)
        kova_axis_close(controls_cursor_y);
    controls_cursor_x = controls_cursor_y = nullptr;
    for (MenuKeyBinding *binding : event_bindings)
        close_binding_axis(binding);
    // Walks the constant table, which points at the same bindings as the working copy but is
    // filled even if controls_resolve never ran.
    for (int i = 0; i < CONTROL_MAP_SIZE; i++)
        if (control_map[i].binding)
            close_binding_axis(control_map[i].binding);
}

float control_axis_value(int32_t raw, float low, float high)
{
    // Equal ends would divide by zero below.
    if (high == low)
        return 0.0f;
    // With low -0.0625 and high -0.9375, raw -16384 is -0.5 and gives -0.4375 / -0.875 = 0.5.
    return clampf((static_cast<float>(raw) / 32768.0f - low) / (high - low), 0.0f, 1.0f);
}

void controls_key_event(ControlMapping *map, int code, int pressed)
{
    // Bindings without a key also have code 0, so letting it through would set all of them.
    if (code == 0)
        return;
    for (ControlMapping *entry = map; entry->binding; entry++)
        if (entry->binding->key_code == code)
            entry->value = pressed ? 1.0f : 0.0f;
}

void controls_read_axes(ControlMapping *map)
{
    // Entries without an open axis keep the value of their last key event.
    for (ControlMapping *entry = map; entry->binding; entry++) {
        const MenuKeyBinding *binding = entry->binding;
        if (binding->axis)
            entry->value = control_axis_value(kova_axis_read(binding->axis), binding->axis_low, binding->axis_high);
    }
}

void controls_sum(const ControlMapping *map, ControlInputs *inputs)
{
    for (float &channel : inputs->channel)
        channel = 0.0f;
    for (const ControlMapping *entry = map; entry->binding; entry++)
        if (entry->channel >= 0 && entry->channel < CONTROL_CHANNEL_COUNT)
            inputs->channel[entry->channel] += entry->value * entry->scale;
}

// Disengaging is immediate, engaging is gradual. A lever at 0.4375 gives the target 0.5, and from
// 0.875 on the target is 0. With a tick length of 1/128 the rise is 0.03125 per call, or 32 calls
// from 0 to 1.
float clutch_engagement(float current, float lever, double tick_length)
{
    float target = clampf(1.0f - lever * 8.0f / 7.0f, 0.0f, 1.0f);
    if (target > current)
        return current + static_cast<float>(4.0 * tick_length);
    return target;
}

float sit_dab_value(SitDabState *state, float channel, int sticky)
{
    // Only presses made with the setting on toggle the held state: plain
    // dabbing before the setting is turned on leaves no rider sitting.
    if (sticky && state->previous < 0.5f && channel >= 0.5f)
        state->held = !state->held;
    // Stored with the setting off as well, so a key already down when it is turned on does not
    // count as a new press.
    state->previous = channel;
    if (sticky)
        return state->held ? 1.0f : 0.0f;
    return channel;
}

// Reports a level, not a press: the result stays the same on every tick the key is held.
int shift_direction(float channel)
{
    if (channel > 0.5f)
        return 1;
    if (channel < -0.5f)
        return -1;
    return 0;
}

// Advances the sit/dab state, so call it once per tick; a second call with the same channels would
// miss the press.
BikeCommands bike_commands(const ControlInputs *inputs, SitDabState *sit_dab, float current_clutch,
                           int reverse_steering, int sticky_dab, double tick_length)
{
    const float *c = inputs->channel;
    BikeCommands commands;
    commands.steer = reverse_steering ? -c[CONTROL_STEER] : c[CONTROL_STEER];
    commands.front_brake = c[CONTROL_FRONT_BRAKE];
    commands.rear_brake = c[CONTROL_REAR_BRAKE];
    commands.throttle = c[CONTROL_THROTTLE];
    commands.sit_dab = sit_dab_value(sit_dab, c[CONTROL_SIT_DAB], sticky_dab);
    commands.back_up = c[CONTROL_BACK_UP];
    commands.lean = c[CONTROL_LEAN];
    commands.clutch = clutch_engagement(current_clutch, c[CONTROL_CLUTCH], tick_length);
    commands.shift = shift_direction(c[CONTROL_SHIFT]);
    return commands;
}

void controls_hand_over(Bike *bike, const ControlInputs *inputs, SitDabState *sit_dab, int reverse_steering,
                        int sticky_dab, double tick_length)
{
    // The clutch is read back from the bike before it is set, because the gradual rise continues
    // from the engagement the bike has now.
    BikeCommands commands =
        bike_commands(inputs, sit_dab, bike_get_clutch(bike), reverse_steering, sticky_dab, tick_length);
    bike_set_steer(bike, commands.steer);
    bike_set_front_brake(bike, commands.front_brake);
    bike_set_rear_brake(bike, commands.rear_brake);
    bike_set_throttle(bike, commands.throttle);
    bike_set_sit_dab(bike, commands.sit_dab);
    bike_set_back_up(bike, commands.back_up);
    bike_set_lean(bike, commands.lean);
    bike_set_clutch(bike, commands.clutch);
    bike_shift_gear(bike, commands.shift);
}

int capture_pick_axis(const float *values, int count)
{
    int best = -1;
    // Doubles as the threshold and the best so far: 0.3, -0.8, 0.8 picks index 1.
    float magnitude = 0.5f;
    for (int i = 0; i < count; i++) {
        float m = values[i] < 0 ? -values[i] : values[i];
        if (m > magnitude) {
            magnitude = m;
            best = i;
        }
    }
    return best;
}

// The null-ended name list gives the length of the axis array, so the axes are closed before
// either pointer is cleared. Only the array is freed here, not the names.
void capture_release()
{
    if (menu.capture_axes) {
        for (int i = 0; menu.capture_axis_names && menu.capture_axis_names[i]; i++)
            if (menu.capture_axes[i])
                kova_axis_close(menu.capture_axes[i]);
        std::free(menu.capture_axes);
    }
    menu.capture_axes = nullptr;
    menu.capture_axis_names = nullptr;
    menu.capture = nullptr;
}

void capture_end()
{
    capture_release();
    if (options.verbose)
        kova_log("Done watching pots\n");
}

void capture_check_axes()
{
    MenuKeyBinding *binding = menu.capture;
    if (!binding || !menu.capture_axes || !menu.capture_axis_names)
        return;
    int count = 0;
    while (menu.capture_axis_names[count])
        count++;
    std::vector<float> values(static_cast<size_t>(count), 0.0f);
    for (int i = 0; i < count; i++)
        if (menu.capture_axes[i])
            values[i] = static_cast<float>(kova_axis_read(menu.capture_axes[i])) / 32768.0f;
    int picked = capture_pick_axis(values.data(), count);
    if (picked >= 0) {
        binding->key_name = nullptr;
        binding->key_code = 0;
        // The binding keeps this pointer, so the name must outlive the capture.
        binding->axis_name = menu.capture_axis_names[picked];
        close_binding_axis(binding);
        binding->axis = menu.capture_axes[picked];
        // The binding owns the axis now; clearing the slot keeps capture_release from closing it.
        menu.capture_axes[picked] = nullptr;
        // The direction of the push decides the sign of the range. One sixteenth is left unused at
        // both ends: raw 2048 still reads 0 and raw 30720 already reads 1.
        if (values[picked] > 0) {
            binding->axis_low = 0.0625f;
            binding->axis_high = 0.9375f;
        } else {
            binding->axis_low = -0.0625f;
            binding->axis_high = -0.9375f;
        }
        capture_end();
    }
}

void capture_key(KovaWindow *window, int code)
{
    MenuKeyBinding *binding = menu.capture;
    if (!binding)
        return;
    // An unresolved esc has code 0, so without the first test a key event with code 0 would cancel
    // the capture.
    if (code != 0 && code == menu_keys.esc) {
        capture_end();
        return;
    }
    const char *name = kova_button_name(window, code);
    if (!name)
        return;
    binding->key_name = name;
    binding->key_code = code;
    binding->axis_name = nullptr;
    // An axis left open would overwrite the key's value at the next controls_read_axes.
    close_binding_axis(binding);
    capture_end();
}
