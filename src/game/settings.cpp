#include "game/settings.h"

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "game/game_state.h"
#include "net/net_state.h"
#include "platform/kova_log.h"
#include "resources/data_dir.h"
#include "resources/helpers.h"
#include "resources/stream.h"

Settings settings;

const char *const bike_option_names[BIKE_OPTION_COUNT] = {
    "crf250(2009)", "kx250f(2009)", "rmz250(2009)", "yz250f(2009)", "crf250(2008)", "kx250f(2008)",
    "rmz250(2008)", "yz250f(2008)", "crf250(2007)", "kx250f(2007)", "rmz250(2007)", "yz250f(2007)",
    "yz250f_se(2006)", "cr125", "kx125", "rm125", "yz125"};

const char *const bike_graphics_prefixes[BIKE_OPTION_COUNT] = {
    "crf250-", "kx250f-", "rmz250-", "yz250f-", "crf250-", "kx250f-", "rmz250-", "yz250f-", "crf250-",
    "kx250f-", "rmz250-", "yz250f-", "yz250f_se-", "cr125-", "kx125-", "rm125-", "yz125-"};

const float stability_preset_table[STABILITY_SLIDERS][6] = {
    {20, 20, 20, 20, 20, 20},            // leveling
    {40, 50, 60, 70, 75, 80},            // roll_damping
    {90, 45, 45, 40, 35, 35},            // roll_limit_angle
    {0, 5, 10, 32, 32, 32},              // roll_limit_factor
    {45, 45, 45, 45, 45, 45},            // steering_damping
    {75, 75, 75, 75, 75, 75},            // steering_strength
    {1, 1, 1, 1, 1, 0},                  // direct_steering
    {400, 400, 400, 400, 400, 400},      // max_steering_force
    {40, 40, 40, 40, 40, 40},            // slow_damping_speed
    {1, 1, 1.5f, 2, 2, 2},               // slow_damping_factor
    {0, 0.125f, 0.25f, 0.25f, 0.25f, 0.25f},  // land_damping_falloff
    {1, 1.5f, 2, 2, 2, 2},               // land_damping_factor
};

namespace {

const char *const no_yes[] = {"No", "Yes"};
const char *const record_options[] = {"No", "Yes"};
const char *const skill_options[] = {"Novice", "Amateur", "Expert"};
const char *const slot_options[] = {"Empty", "Human", "Robot", "Robot (2 stroke)", "Robot (4 stroke)"};
const char *const brake_options[] = {"Normal", "Antilock"};
const char *const wheelie_options[] = {"No", "Yes", "Front Only"};
const char *const dim_options[] = {"32x32", "64x64", "128x128", "256x256", "512x512", "1024x1024"};
const char *const playback_options[] = {"Playback Only", "Race Against"};
const char *const default_variant[] = {"default"};

constexpr int NAME_LENGTH = 63;
constexpr int NUMBER_LENGTH = 3;
constexpr int SERVER_LENGTH = 127;
char name_text[NAME_LENGTH + 1];
char number_text[NUMBER_LENGTH + 1];
char server_text[SERVER_LENGTH + 1];

char slot_labels[SETTINGS_SLOTS][8];

template <size_t N>
MenuChoice choice(const char *label, const char *const (&options)[N], int index)
{
    return MenuChoice{label, options, static_cast<int>(N), index, {0, 0, 0, 0}};
}

MenuSlider slider(const char *label, double value, double min, double max, double step)
{
    return MenuSlider{label, value, step, min, max, {0, 0, 0, 0}, 0, 0};
}

MenuKeyBinding key(const char *label, const char *name)
{
    return MenuKeyBinding{label, intern_string(name), 0, nullptr, nullptr, 0.0f, 1.0f, {0, 0, 0, 0}};
}

MenuTextEntry text_entry(const char *label, char *buffer, int max_length, const char *value, int insert)
{
    std::snprintf(buffer, static_cast<size_t>(max_length) + 1, "%s", value);
    return MenuTextEntry{label, max_length, buffer, static_cast<int>(std::strlen(buffer)), insert, {0, 0, 0, 0}};
}

// The stored settings in the order save_config writes them.
enum class Kind { Integer, GameInteger, Slider, Choice, Text, Binding, Slots, History, Bike, Stability };

struct ConfigKey {
    const char *key;
    Kind kind;
    void *field;
};

const ConfigKey *config_keys(int *count)
{
    Settings &s = settings;
    static const ConfigKey keys[] = {
        {"xres", Kind::Integer, &s.xres},
        {"yres", Kind::Integer, &s.yres},
        {"draw_fps", Kind::GameInteger, &game.draw_fps},
        {"draw_time", Kind::GameInteger, &game.draw_time},
        {"draw_ping", Kind::Integer, &s.draw_ping},
        {"spy", Kind::GameInteger, &game.spy},
        {"record", Kind::Choice, &s.record},
        {"skill", Kind::Choice, &s.skill},
        {"minutes", Kind::Slider, &s.minutes},
        {"laps", Kind::Slider, &s.laps},
        {"slot", Kind::Slots, s.slot},
        {"ghost_fade_distance", Kind::Slider, &s.ghost_fade_distance},
        {"time_trial_abort", Kind::Choice, &s.time_trial_abort},
        {"bike", Kind::Bike, &s.bike},
        {"name", Kind::Text, &s.name},
        {"number", Kind::Text, &s.number},
        {"rider_texture", Kind::Choice, &s.rider_texture},
        {"head_texture", Kind::Choice, &s.head_texture},
        {"bike_texture", Kind::Choice, &s.bike_texture},
        {"wheel_texture", Kind::Choice, &s.wheel_texture},
        {"stability", Kind::Stability, &s.stability},
        {"leveling", Kind::Slider, &s.leveling},
        {"roll_damping", Kind::Slider, &s.roll_damping},
        {"roll_limit_angle", Kind::Slider, &s.roll_limit_angle},
        {"roll_limit_factor", Kind::Slider, &s.roll_limit_factor},
        {"steering_damping", Kind::Slider, &s.steering_damping},
        {"steering_strength", Kind::Slider, &s.steering_strength},
        {"max_steering_force", Kind::Slider, &s.max_steering_force},
        {"direct_steering", Kind::Slider, &s.direct_steering},
        {"slow_damping_speed", Kind::Slider, &s.slow_damping_speed},
        {"slow_damping_factor", Kind::Slider, &s.slow_damping_factor},
        {"land_damping_falloff", Kind::Slider, &s.land_damping_falloff},
        {"land_damping_factor", Kind::Slider, &s.land_damping_factor},
        {"arcade", Kind::Choice, &s.arcade},
        {"front_brake", Kind::Choice, &s.front_brake},
        {"rear_brake", Kind::Choice, &s.rear_brake},
        {"stop_wheelies", Kind::Choice, &s.stop_wheelies},
        {"auto_shift", Kind::Choice, &s.auto_shift},
        {"auto_dab", Kind::Choice, &s.auto_dab},
        {"sticky_dab", Kind::Choice, &s.sticky_dab},
        {"reverse_steering", Kind::Choice, &s.reverse_steering},
        {"lean_indicator", Kind::Choice, &s.lean_indicator},
        {"auto_clutch_rpms", Kind::Slider, &s.auto_clutch_rpms},
        {"brake_torque", Kind::Slider, &s.brake_torque},
        {"rear_brake_torque", Kind::Slider, &s.rear_brake_torque},
        {"max_dab_speed", Kind::Slider, &s.max_dab_speed},
        {"front_sprocket_adjustment", Kind::Slider, &s.front_sprocket_adjustment},
        {"rear_sprocket_adjustment", Kind::Slider, &s.rear_sprocket_adjustment},
        {"fork_compression_adjustment", Kind::Slider, &s.fork_compression_adjustment},
        {"fork_rebound_adjustment", Kind::Slider, &s.fork_rebound_adjustment},
        {"fork_spring_rate_adjustment", Kind::Slider, &s.fork_spring_rate_adjustment},
        {"fork_preload_adjustment", Kind::Slider, &s.fork_preload_adjustment},
        {"fork_oil_level_adjustment", Kind::Slider, &s.fork_oil_level_adjustment},
        {"shock_compression_adjustment", Kind::Slider, &s.shock_compression_adjustment},
        {"shock_rebound_adjustment", Kind::Slider, &s.shock_rebound_adjustment},
        {"shock_spring_rate_adjustment", Kind::Slider, &s.shock_spring_rate_adjustment},
        {"shock_preload_adjustment", Kind::Slider, &s.shock_preload_adjustment},
        {"rider_yspring", Kind::Slider, &s.rider_yspring},
        {"rider_ydamping", Kind::Slider, &s.rider_ydamping},
        {"rider_zspring", Kind::Slider, &s.rider_zspring},
        {"rider_zdamping", Kind::Slider, &s.rider_zdamping},
        {"rider_mass_distribution", Kind::Slider, &s.rider_mass_distribution},
        {"video_mode", Kind::Choice, &s.video_mode},
        {"server_name", Kind::Text, &s.server_name},
        {"server_name_hist", Kind::History, net.server_name_history},
        {"ground_detail", Kind::Slider, &s.ground_detail},
        {"ground_texture_detail", Kind::Slider, &s.ground_texture_detail},
        {"ground_texture_dim", Kind::Choice, &s.ground_texture_dim},
        {"ground_mipmaps", Kind::Choice, &s.ground_mipmaps},
        {"use_fbo", Kind::Choice, &s.use_fbo},
        {"use_shader", Kind::Choice, &s.use_shader},
        {"roost_density", Kind::Slider, &s.roost_density},
        {"lens_flare", Kind::Choice, &s.lens_flare},
        {"hide_rider", Kind::Choice, &s.hide_rider},
        {"rigid_camera", Kind::Choice, &s.rigid_camera},
        {"model_detail", Kind::Slider, &s.model_detail},
        {"model_texture_detail", Kind::Slider, &s.model_texture_detail},
        {"fov", Kind::Slider, &s.fov},
        {"first_person_height", Kind::Slider, &s.first_person_height},
        {"first_person_angle", Kind::Slider, &s.first_person_angle},
        {"volume", Kind::Slider, &s.volume},
        {"playback_mode", Kind::Choice, &s.playback_mode},
        {"billboard_optimize_lookahead", Kind::Integer, &s.billboard_optimize_lookahead},
        {"throttle_key", Kind::Binding, &s.throttle_key},
        {"front_brake_key", Kind::Binding, &s.front_brake_key},
        {"rear_brake_key", Kind::Binding, &s.rear_brake_key},
        {"left_key", Kind::Binding, &s.left_key},
        {"right_key", Kind::Binding, &s.right_key},
        {"clutch_key", Kind::Binding, &s.clutch_key},
        {"upshift_key", Kind::Binding, &s.upshift_key},
        {"downshift_key", Kind::Binding, &s.downshift_key},
        {"dab_key", Kind::Binding, &s.dab_key},
        {"back_up_key", Kind::Binding, &s.back_up_key},
        {"lean_forward_key", Kind::Binding, &s.lean_forward_key},
        {"lean_backward_key", Kind::Binding, &s.lean_backward_key},
        {"pause_key", Kind::Binding, &s.pause_key},
        {"step_key", Kind::Binding, &s.step_key},
        {"rewind_key", Kind::Binding, &s.rewind_key},
        {"skip_key", Kind::Binding, &s.skip_key},
        {"prev_key", Kind::Binding, &s.prev_key},
        {"next_key", Kind::Binding, &s.next_key},
        {"console_key", Kind::Binding, &s.console_key},
        {"screenshot_key", Kind::Binding, &s.screenshot_key},
    };
    *count = static_cast<int>(sizeof keys / sizeof keys[0]);
    return keys;
}

MenuSlider *stability_sliders[STABILITY_SLIDERS] = {
    &settings.leveling,           &settings.roll_damping,       &settings.roll_limit_angle,
    &settings.roll_limit_factor,  &settings.steering_damping,   &settings.steering_strength,
    &settings.direct_steering,    &settings.max_steering_force, &settings.slow_damping_speed,
    &settings.slow_damping_factor, &settings.land_damping_falloff, &settings.land_damping_factor,
};

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads a single-precision number; non-finite values are refused.
bool read_float(const char *text, float *out)
{
    float value;
    if (std::sscanf(text, "%f", &value) != 1 || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}

void read_slider(MenuSlider *slider, const char *value)
{
    float v;
    if (!read_float(value, &v))
        return;
    float low = static_cast<float>(slider->min), high = static_cast<float>(slider->max);
    if (v < low)
        v = low;
    if (v > high)
        v = high;
    slider->value = v;
}

void read_choice(MenuChoice *choice, const char *value)
{
    for (int i = 0; i < choice->count; i++) {
        if (choice->options[i] && std::strcmp(choice->options[i], value) == 0) {
            choice->index = i;
            return;
        }
    }
}

void read_text(MenuTextEntry *entry, const char *value)
{
    std::snprintf(entry->text, static_cast<size_t>(entry->max_length) + 1, "%s", value);
    int length = static_cast<int>(std::strlen(entry->text));
    if (entry->cursor > length)
        entry->cursor = length;
}

const char *choice_text(const MenuChoice *choice)
{
    if (choice->index < 0 || choice->index >= choice->count || !choice->options || !choice->options[choice->index])
        return "";
    return choice->options[choice->index];
}

// A two-digit index 00..limit-1 after prefix, and nothing more.
int numbered_key(const char *key, const char *prefix, int limit)
{
    size_t n = std::strlen(prefix);
    if (std::strncmp(key, prefix, n) != 0)
        return -1;
    const char *digits = key + n;
    if (digits[0] < '0' || digits[0] > '9' || digits[1] < '0' || digits[1] > '9' || digits[2] != 0)
        return -1;
    int index = (digits[0] - '0') * 10 + (digits[1] - '0');
    return index < limit ? index : -1;
}

void read_bike(const char *value)
{
    static const char *const aliases[][2] = {
        {"crf250", "crf250(2008)"}, {"kx250f", "kx250f(2008)"}, {"rmz250", "rmz250(2008)"}, {"yz250f", "yz250f(2008)"}};
    for (const auto &alias : aliases) {
        if (std::strcmp(value, alias[0]) == 0) {
            value = alias[1];
            break;
        }
    }
    read_choice(&settings.bike, value);
    settings_rebuild_bike_graphics();
}

void apply_line(const char *key, const char *value)
{
    int index;
    if ((index = numbered_key(key, "slot", SETTINGS_SLOTS)) >= 0) {
        read_choice(&settings.slot[index], value);
        return;
    }
    if ((index = numbered_key(key, "server_name_hist", NET_SERVER_HISTORY)) >= 0) {
        if (std::strlen(value) <= 126)
            std::snprintf(net.server_name_history[index], NET_SERVER_NAME_SIZE, "%s", value);
        return;
    }
    int count;
    const ConfigKey *keys = config_keys(&count);
    for (int i = 0; i < count; i++) {
        const ConfigKey &k = keys[i];
        if (k.kind == Kind::Slots || k.kind == Kind::History || std::strcmp(k.key, key) != 0)
            continue;
        switch (k.kind) {
        case Kind::Integer:
        case Kind::GameInteger:
            std::sscanf(value, "%d", static_cast<int *>(k.field));
            break;
        case Kind::Slider:
            read_slider(static_cast<MenuSlider *>(k.field), value);
            break;
        case Kind::Stability:
            read_slider(&settings.stability, value);
            apply_stability_preset(static_cast<int>(settings.stability.value));
            break;
        case Kind::Choice:
            read_choice(static_cast<MenuChoice *>(k.field), value);
            break;
        case Kind::Bike:
            read_bike(value);
            break;
        case Kind::Text:
            read_text(static_cast<MenuTextEntry *>(k.field), value);
            break;
        case Kind::Binding:
            parse_binding_value(static_cast<MenuKeyBinding *>(k.field), value);
            break;
        case Kind::Slots:
        case Kind::History:
            break;
        }
        return;
    }
    // Anything else, "ground_texture_distance" among them, is ignored.
}

// Appends one formatted line, however long.
void appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}

std::string config_text()
{
    std::string out;
    int count;
    const ConfigKey *keys = config_keys(&count);
    for (int i = 0; i < count; i++) {
        const ConfigKey &k = keys[i];
        switch (k.kind) {
        case Kind::Integer:
        case Kind::GameInteger:
            appendf(out, "%s=%d\n", k.key, *static_cast<int *>(k.field));
            break;
        case Kind::Slider:
        case Kind::Stability:
            appendf(out, "%s=%f\n", k.key, static_cast<MenuSlider *>(k.field)->value);
            break;
        case Kind::Choice:
        case Kind::Bike:
            appendf(out, "%s=%s\n", k.key, choice_text(static_cast<MenuChoice *>(k.field)));
            break;
        case Kind::Text:
            appendf(out, "%s=%s\n", k.key, static_cast<MenuTextEntry *>(k.field)->text);
            break;
        case Kind::Slots:
            for (int slot = 0; slot < SETTINGS_SLOTS; slot++)
                appendf(out, "slot%02d=%s\n", slot, choice_text(&settings.slot[slot]));
            break;
        case Kind::History:
            for (int h = 0; h < NET_SERVER_HISTORY; h++)
                appendf(out, "server_name_hist%02d=%.127s\n", h, net.server_name_history[h]);
            break;
        case Kind::Binding: {
            const MenuKeyBinding *b = static_cast<const MenuKeyBinding *>(k.field);
            if (b->key_name)
                appendf(out, "%s=(k)%s\n", k.key, b->key_name);
            else if (b->axis_name)
                appendf(out, "%s=(%f,%f)%s\n", k.key, b->axis_low, b->axis_high, b->axis_name);
            break;
        }
        }
    }
    return out;
}

}  // namespace

void settings_fill_graphics_choice(MenuChoice *choice, DynArray *paths, DynArray *names, const char *prefix)
{
    list_graphics_variants(paths, names, prefix);
    choice->options = static_cast<const char *const *>(names->items);
    choice->count = names->count;
    if (choice->index < 0 || choice->index >= choice->count)
        choice->index = 0;
}

void settings_rebuild_bike_graphics()
{
    int bike = settings.bike.index;
    if (bike < 0 || bike >= BIKE_OPTION_COUNT)
        bike = 0;
    settings.bike_texture.index = 0;
    settings_fill_graphics_choice(&settings.bike_texture, &graphics_variants.bike_paths, &graphics_variants.bike_names,
                                  bike_graphics_prefixes[bike]);
}

void settings_reset()
{
    Settings &s = settings;
    s.xres = 640;
    s.yres = 480;
    game.draw_fps = 0;
    game.draw_time = 0;
    s.draw_ping = 1;
    game.spy = 0;
    s.record = choice("Record Demo", record_options, 0);
    s.skill = choice("Robot Skill", skill_options, 0);
    s.minutes = slider("Minutes", 0, 0, 60, 1);
    s.laps = slider("Laps", 5, 0, 50, 1);
    for (int i = 0; i < SETTINGS_SLOTS; i++) {
        std::snprintf(slot_labels[i], sizeof slot_labels[i], "Gate %d", i + 1);
        int type = i == 19 ? 1 : (i >= 17 && i <= 22) ? 2 : 0;
        s.slot[i] = choice(slot_labels[i], slot_options, type);
    }
    s.ghost_fade_distance = slider("Ghost Fade Distance", 10, 0, 40, 1);
    s.time_trial_abort = choice("Backing Up Aborts Attempt", no_yes, 1);
    s.bike = MenuChoice{"Bike", bike_option_names, BIKE_OPTION_COUNT, 0, {0, 0, 0, 0}};
    s.name = text_entry("Name", name_text, NAME_LENGTH, "Pat Holeshot", 1);
    s.number = text_entry("Number", number_text, NUMBER_LENGTH, "999", 0);
    s.rider_texture = choice("Riding Gear", default_variant, 0);
    s.head_texture = choice("Helmet", default_variant, 0);
    s.bike_texture = choice("Bike Graphics", default_variant, 0);
    s.wheel_texture = choice("Wheel Graphics", default_variant, 0);
    s.stability = slider("Stability", 100, 0, 100, 1);
    s.leveling = slider("Leveling", 20, 0, 100, 1);
    s.roll_damping = slider("Roll Damping", 80, 0, 100, 1);
    s.roll_limit_angle = slider("Roll Limit Angle", 35, 0, 180, 1);
    s.roll_limit_factor = slider("Roll Limit Factor", 32, 0, 64, 1);
    s.steering_damping = slider("Steering Damping", 45, 0, 100, 1);
    s.steering_strength = slider("Steering Strength", 75, 0, 100, 1);
    s.max_steering_force = slider("Max Steering Force", 400, 0, 1000, 5);
    s.direct_steering = slider("Direct Steering", 0, 0, 1, 0.125);
    s.slow_damping_speed = slider("Slow Damping Speed", 40, 0, 100, 1);
    s.slow_damping_factor = slider("Slow Damping Factor", 2, 1, 10, 0.25);
    s.land_damping_falloff = slider("Landing Damping Falloff", 0.25, 0, 0.5, 0.0625);
    s.land_damping_factor = slider("Landing Damping Factor", 2, 1, 3, 0.25);
    s.arcade = choice("Arcade Physics", no_yes, 1);
    s.front_brake = choice("Front Brake", brake_options, 1);
    s.rear_brake = choice("Rear Brake", brake_options, 0);
    s.stop_wheelies = choice("Stop Wheelies", wheelie_options, 0);
    s.auto_shift = choice("Automatic Shifting", no_yes, 1);
    s.auto_dab = choice("Dab When Stopped", no_yes, 1);
    s.sticky_dab = choice("Sticky Sit/Dab", no_yes, 0);
    s.reverse_steering = choice("Reversed Steering", no_yes, 1);
    s.lean_indicator = choice("Lean Indicator", no_yes, 1);
    s.auto_clutch_rpms = slider("Auto Clutch RPMs", 5000, 0, 5000, 100);
    s.brake_torque = slider("Braking Torque (Front)", 250, 0, 500, 10);
    s.rear_brake_torque = slider("Braking Torque (Rear)", 250, 0, 500, 10);
    s.max_dab_speed = slider("Max Dab Speed (MPH)", 20, 10, 20, 1);
    s.front_sprocket_adjustment = slider("Countershaft Sprocket", 0, -2, 2, 1);
    s.rear_sprocket_adjustment = slider("Rear Sprocket", 0, -2, 2, 1);
    s.fork_compression_adjustment = slider("Fork Compression Damping", 50, 0, 100, 1);
    s.fork_rebound_adjustment = slider("Fork Rebound Damping", 50, 0, 100, 1);
    s.fork_spring_rate_adjustment = slider("Fork Spring Rate", 50, 0, 100, 1);
    s.fork_preload_adjustment = slider("Fork Preload", 50, 0, 100, 1);
    s.fork_oil_level_adjustment = slider("Fork Oil Level", 50, 0, 100, 1);
    s.shock_compression_adjustment = slider("Shock Compression Damping", 50, 0, 100, 1);
    s.shock_rebound_adjustment = slider("Shock Rebound Damping", 50, 0, 100, 1);
    s.shock_spring_rate_adjustment = slider("Shock Spring Rate", 50, 0, 100, 1);
    s.shock_preload_adjustment = slider("Shock Preload", 50, 0, 100, 1);
    s.rider_yspring = slider("Rider Vertical Spring", 50, 0, 100, 1);
    s.rider_ydamping = slider("Rider Vertical Damping", 50, 0, 100, 1);
    s.rider_zspring = slider("Rider Forward Spring", 50, 0, 100, 1);
    s.rider_zdamping = slider("Rider Forward Damping", 50, 0, 100, 1);
    s.rider_mass_distribution = slider("Rider Mass Distribution", static_cast<double>(0.33f), 0.33, 0.5, 0.01);
    s.video_mode = MenuChoice{"Video Mode", nullptr, 0, 0, {0, 0, 0, 0}};
    s.server_name = text_entry("Server", server_text, SERVER_LENGTH, "", 1);
    s.ground_detail = slider("Ground Geometric Detail", 50, 0, 100, 1);
    s.ground_texture_detail = slider("Ground Texture Levels", 9, 0, 10, 1);
    s.ground_texture_dim = choice("Ground Texture Resolution", dim_options, 2);
    s.ground_mipmaps = choice("Enable Ground Mipmaps", no_yes, 0);
    s.use_fbo = choice("Use Framebuffer Objects", no_yes, 0);
    s.use_shader = choice("Use Shader Programs", no_yes, 0);
    s.roost_density = slider("Roost Density", 250, 0, 1000, 10);
    s.lens_flare = choice("Enable Lens Flares", no_yes, 1);
    s.hide_rider = choice("Hide 1st Person Rider", no_yes, 0);
    s.rigid_camera = choice("Rigid 3rd person camera", no_yes, 0);
    s.model_detail = slider("Model Geometric Detail", 50, 0, 100, 1);
    s.model_texture_detail = slider("Model Texture Detail", 9, 0, 10, 1);
    s.fov = slider("Field Of View", 110, 10, 170, 1);
    s.first_person_height = slider("1st Person Height", 0, 0, 1, 0.03125);
    s.first_person_angle = slider("1st Person Angle", 0, 0, 40, 1);
    s.volume = slider("Volume", 10, 0, 10, 1);
    s.playback_mode = choice("Playback Mode", playback_options, 0);
    s.billboard_optimize_lookahead = 8;
    s.throttle_key = key("Throttle", "x");
    s.front_brake_key = key("Front Brake", "c");
    s.rear_brake_key = key("Rear Brake", "v");
    s.left_key = key("Left", "left");
    s.right_key = key("Right", "right");
    s.clutch_key = key("Clutch", "z");
    s.upshift_key = key("Upshift", "up");
    s.downshift_key = key("Downshift", "down");
    s.dab_key = key("Sit/Dab", "right ctrl");
    s.back_up_key = key("Back up", "b");
    s.lean_forward_key = key("Lean Forward", "n");
    s.lean_backward_key = key("Lean Backward", "m");
    s.pause_key = key("Pause", "pause");
    s.step_key = key("Step", ".");
    s.rewind_key = key("Rewind", "\\");
    s.skip_key = key("Skip", "/");
    s.prev_key = key("Previous Bike", "[");
    s.next_key = key("Next Bike", "]");
    s.console_key = key("Chat", "t");
    s.screenshot_key = key("Screenshot", "s");
    s.track = MenuChoice{"Track", nullptr, 0, 0, {0, 0, 0, 0}};
}

namespace {
// The settings exist with their defaults from program start.
struct SettingsDefaults {
    SettingsDefaults() { settings_reset(); }
} settings_defaults;
}  // namespace

int apply_stability_preset(int stability)
{
    float level = static_cast<float>(stability * 5.0 * 0.01);
    if (!(level >= 0.0f))
        level = 0.0f;  // also a value that is not a number
    if (level > 5.0f)
        level = 5.0f;
    int r = static_cast<int>(std::floor(level));
    if (r > 4)
        r = 4;
    float t = level - static_cast<float>(r);
    for (int i = 0; i < STABILITY_SLIDERS; i++) {
        float low = stability_preset_table[i][r], high = stability_preset_table[i][r + 1];
        stability_sliders[i]->value = low + t * (high - low);
    }
    return r;
}

int parse_binding_value(MenuKeyBinding *binding, const char *text)
{
    while (is_space(*text))
        text++;
    // An axis range must be finite with distinct ends, else the line is not
    // taken and the binding stays as it was.
    float low, high;
    const char *close = std::strchr(text, ')');
    if (text[0] == '(' && close && std::sscanf(text, "(%f,%f)", &low, &high) == 2) {
        if (!std::isfinite(low) || !std::isfinite(high) || low == high)
            return 1;
        binding->key_name = nullptr;
        binding->key_code = 0;
        binding->axis = nullptr;
        binding->axis_low = low;
        binding->axis_high = high;
        binding->axis_name = intern_string(close + 1);
        return 1;
    }
    binding->key_name = nullptr;
    binding->key_code = 0;
    binding->axis_name = nullptr;
    binding->axis = nullptr;
    binding->axis_low = 0.0f;
    binding->axis_high = 1.0f;
    if (std::strncmp(text, "(k)", 3) == 0)
        text += 3;
    binding->key_name = intern_string(text);
    return 1;
}

void load_config()
{
    StreamPtr in(stream_open("@config", "rb"));
    if (!in)
        return;
    char line[1024];
    while (stream_gets(in.get(), line, sizeof line)) {
        char *equals = std::strchr(line, '=');
        if (!equals)
            continue;
        *equals = 0;
        char *value = equals + 1;
        size_t length = std::strlen(value);
        while (length > 0 && (value[length - 1] == '\r' || value[length - 1] == '\n'))
            value[--length] = 0;
        apply_line(line, value);
    }
}

int save_config()
{
    const char *folder = data_dir(0);
    if (!folder)
        return 0;
    std::string path = std::string(folder) + "config";
    std::string text = config_text();
    if (!file_write_atomic(path.c_str(), text.data(), text.size())) {
        kova_log("Can't write settings file \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return 0;
    }
    return 1;
}
