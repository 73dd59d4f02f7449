/*
 * Keeps the player's settings as menu widgets and moves them to and from the text file "config". A
 * static object sets the defaults before main; load_config then splits the file into key=value
 * lines, apply_line finds the table row for each key, and read_setting parses the value into the
 * widget that row points at. save_config walks the same rows to build the whole text and then
 * replaces the file. Some values act on others: a stability line overwrites twelve sliders, and a
 * bike line rebuilds the list of bike graphics, so the order of lines counts.
 */
#include "game/settings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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
#include "resources/strings.h"
#include "resources/vec3.h"

// Must be defined above settings_defaults, whose constructor writes into it: objects within one
// source file are constructed in the order of their definitions.
Settings settings;

// Runs parallel to bike_graphics_prefixes, one entry per index. These texts are also what the
// settings file stores, so a renamed bike is no longer recognised in an existing file unless
// read_bike gets an alias for it.
const char *const bike_option_names[BIKE_OPTION_COUNT] = {
    "crf250(2009)", "kx250f(2009)", "rmz250(2009)", "yz250f(2009)", "crf250(2008)", "kx250f(2008)",
    "rmz250(2008)", "yz250f(2008)", "crf250(2007)", "kx250f(2007)", "rmz250(2007)", "yz250f(2007)",
    "yz250f_se(2006)", "cr125", "kx125", "rm125", "yz125"};

// Several model years share a prefix and therefore the same graphics; the index is the one of
// bike_option_names.
const char *const bike_graphics_prefixes[BIKE_OPTION_COUNT] = {
    "crf250-", "kx250f-", "rmz250-", "yz250f-", "crf250-", "kx250f-", "rmz250-", "yz250f-", "crf250-",
    "kx250f-", "rmz250-", "yz250f-", "yz250f_se-", "cr125-", "kx125-", "rm125-", "yz125-"};

// The six columns are the presets at stability 0, 20, 40, 60, 80 and 100; apply_stability_preset
// blends between neighbours. The last column equals the defaults of the twelve sliders in
// setting_table, which fits the Stability default of 100, so change them together.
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

// The option texts in these lists are what the file stores and read_choice compares, so a changed
// text is not matched in an existing file. The defaults in setting_table are positions in the
// lists, so their order counts as well.
const char *const no_yes[] = {"No", "Yes"};
const char *const record_options[] = {"No", "Yes"};
const char *const skill_options[] = {"Novice", "Amateur", "Expert"};
// default_slot_type returns positions in this list: 0 for Empty, 1 for Human, 2 for Robot.
const char *const slot_options[] = {"Empty", "Human", "Robot", "Robot (2 stroke)", "Robot (4 stroke)"};
const char *const brake_options[] = {"Normal", "Antilock"};
const char *const wheelie_options[] = {"No", "Yes", "Front Only"};
const char *const dim_options[] = {"32x32", "64x64", "128x128", "256x256", "512x512", "1024x1024"};
const char *const playback_options[] = {"Playback Only", "Race Against"};
// Gives a graphics choice one valid entry until settings_fill_graphics_choice puts in the variants
// it finds.
const char *const default_variant[] = {"default"};

constexpr int NAME_LENGTH = NET_RIDER_NAME_MAX;  // the server relays no longer a name
constexpr int NUMBER_LENGTH = 3;
constexpr int SERVER_LENGTH = 127;
// The text entries point into these three buffers instead of owning their text; each has one
// character more than its limit for the terminator.
char name_text[NAME_LENGTH + 1];
char number_text[NUMBER_LENGTH + 1];
char server_text[SERVER_LENGTH + 1];

// "Gate 40" with its terminator fills the eight characters exactly, so a longer label or a gate
// with three digits needs more room.
char slot_labels[SETTINGS_SLOTS][8];

// What a stored setting holds, and so how it is read, written and reset.
// Stability is a slider whose value sets the preset; Bike a choice read
// through the alias table that rebuilds the Bike Graphics; Slots the forty
// gate choices "slot00".."slot39"; History the recent servers
// "server_name_hist00".."server_name_hist15".
enum class Kind { Integer, Slider, Stability, Choice, Bike, Text, Binding, Slots, History };

// One stored setting: its key, its widget (or integer) and the widget's
// label, default, range and step. The table lists them in the order
// save_config writes them; it alone drives the loader, the saver, the reset
// and the stability preset.
struct SettingDef {
    const char *key;
    Kind kind;
    // The kind alone says what this points at: an int, a MenuSlider (also for Stability), a
    // MenuChoice (also for Bike, and the first of an array for Slots), a MenuTextEntry, a
    // MenuKeyBinding, or the rows of NET_SERVER_NAME_SIZE characters of the history. A row with
    // the wrong kind would be cast to the wrong type, and the compiler would not notice.
    void *field;
    const char *label;
    // A double holds every int exactly, so integer defaults and limits pass through it unchanged.
    double value;                // default: the number, or the choice's index
    double min, max, step;       // slider range and step; integer range
    const char *const *options;  // choice options; NULL when set up at start-up
    int count;                   // choice option count; text length limit
    const char *text;            // default text, or the binding's key name
    char *buffer;                // text storage, count + 1 characters
    int insert;                  // text: starts in insert mode
    // Also marks the slider as one that apply_stability_preset overwrites.
    int preset;                  // row of stability_preset_table, or -1
};

// Without limits given, the whole int range is allowed and the clamp in read_integer changes
// nothing.
constexpr SettingDef integer(const char *key, int *field, int value, int min = INT_MIN, int max = INT_MAX)
{
    return {key, Kind::Integer, field, nullptr, static_cast<double>(value), static_cast<double>(min),
            static_cast<double>(max), 0, nullptr, 0, nullptr, nullptr, 0, -1};
}

// The kind comes after the preset, so the Stability row has to pass -1 explicitly to reach it.
constexpr SettingDef slider(const char *key, MenuSlider *field, const char *label, double value, double min,
                            double max, double step, int preset = -1, Kind kind = Kind::Slider)
{
    return {key, kind, field, label, value, min, max, step, nullptr, 0, nullptr, nullptr, 0, preset};
}

// The option count is deduced from the array, so it can't disagree with the list.
template <size_t N>
constexpr SettingDef choice(const char *key, MenuChoice *field, const char *label, const char *const (&options)[N],
                            int index, Kind kind = Kind::Choice)
{
    return {key, kind, field, label, static_cast<double>(index), 0, 0, 0, options, static_cast<int>(N), nullptr,
            nullptr, 0, -1};
}

constexpr SettingDef text(const char *key, MenuTextEntry *field, const char *label, char *buffer, int length,
                          const char *value, int insert)
{
    return {key, Kind::Text, field, label, 0, 0, 0, 0, nullptr, length, value, buffer, insert, -1};
}

constexpr SettingDef binding(const char *key, MenuKeyBinding *field, const char *label, const char *name)
{
    return {key, Kind::Binding, field, label, 0, 0, 0, 0, nullptr, 0, name, nullptr, 0, -1};
}

// For the kinds that cover many entries under one key prefix; labels and defaults are not in the
// row but come from the Slots case of reset_setting.
constexpr SettingDef special(const char *key, Kind kind, void *field)
{
    return {key, kind, field, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, 0, -1};
}

// Shorthand for the table below.
constexpr Settings &s = settings;

// The order also matters when a saved file is read back. The stability row stands before its
// twelve sliders, so their own lines override the preset; behind them it would wipe out what was
// just read. The bike row likewise stands before bike_texture, whose name can only be matched once
// that bike's variants are listed.
constexpr SettingDef setting_table[] = {
    integer("xres", &s.xres, 640),
    integer("yres", &s.yres, 480),
    integer("draw_fps", &game.draw_fps, 0, 0, 1),
    integer("draw_time", &game.draw_time, 0, 0, 1),
    integer("draw_ping", &s.draw_ping, 1, 0, 1),
    integer("spy", &game.spy, 0, 0, 1),
    choice("record", &s.record, "Record Demo", record_options, 0),
    choice("skill", &s.skill, "Robot Skill", skill_options, 0),
    slider("minutes", &s.minutes, "Minutes", 0, 0, 60, 1),
    slider("laps", &s.laps, "Laps", 5, 0, 50, 1),
    special("slot", Kind::Slots, s.slot),
    slider("ghost_fade_distance", &s.ghost_fade_distance, "Ghost Fade Distance", 10, 0, 40, 1),
    choice("time_trial_abort", &s.time_trial_abort, "Backing Up Aborts Attempt", no_yes, 1),
    choice("bike", &s.bike, "Bike", bike_option_names, 0, Kind::Bike),
    text("name", &s.name, "Name", name_text, NAME_LENGTH, "Pat Holeshot", 1),
    text("number", &s.number, "Number", number_text, NUMBER_LENGTH, "999", 0),
    choice("rider_texture", &s.rider_texture, "Riding Gear", default_variant, 0),
    choice("head_texture", &s.head_texture, "Helmet", default_variant, 0),
    choice("bike_texture", &s.bike_texture, "Bike Graphics", default_variant, 0),
    choice("wheel_texture", &s.wheel_texture, "Wheel Graphics", default_variant, 0),
    slider("stability", &s.stability, "Stability", 100, 0, 100, 1, -1, Kind::Stability),
    // The twelve Advanced Stability sliders, each with its row of the preset.
    slider("leveling", &s.leveling, "Leveling", 20, 0, 100, 1, 0),
    slider("roll_damping", &s.roll_damping, "Roll Damping", 80, 0, 100, 1, 1),
    slider("roll_limit_angle", &s.roll_limit_angle, "Roll Limit Angle", 35, 0, 180, 1, 2),
    slider("roll_limit_factor", &s.roll_limit_factor, "Roll Limit Factor", 32, 0, 64, 1, 3),
    slider("steering_damping", &s.steering_damping, "Steering Damping", 45, 0, 100, 1, 4),
    slider("steering_strength", &s.steering_strength, "Steering Strength", 75, 0, 100, 1, 5),
    slider("max_steering_force", &s.max_steering_force, "Max Steering Force", 400, 0, 1000, 5, 7),
    slider("direct_steering", &s.direct_steering, "Direct Steering", 0, 0, 1, 0.125, 6),
    slider("slow_damping_speed", &s.slow_damping_speed, "Slow Damping Speed", 40, 0, 100, 1, 8),
    slider("slow_damping_factor", &s.slow_damping_factor, "Slow Damping Factor", 2, 1, 10, 0.25, 9),
    slider("land_damping_falloff", &s.land_damping_falloff, "Landing Damping Falloff", 0.25, 0, 0.5, 0.0625, 10),
    slider("land_damping_factor", &s.land_damping_factor, "Landing Damping Factor", 2, 1, 3, 0.25, 11),
    choice("arcade", &s.arcade, "Arcade Physics", no_yes, 1),
    choice("front_brake", &s.front_brake, "Front Brake", brake_options, 1),
    choice("rear_brake", &s.rear_brake, "Rear Brake", brake_options, 0),
    choice("stop_wheelies", &s.stop_wheelies, "Stop Wheelies", wheelie_options, 0),
    choice("auto_shift", &s.auto_shift, "Automatic Shifting", no_yes, 1),
    choice("auto_dab", &s.auto_dab, "Dab When Stopped", no_yes, 1),
    choice("sticky_dab", &s.sticky_dab, "Sticky Sit/Dab", no_yes, 0),
    choice("reverse_steering", &s.reverse_steering, "Reversed Steering", no_yes, 1),
    choice("lean_indicator", &s.lean_indicator, "Lean Indicator", no_yes, 1),
    slider("auto_clutch_rpms", &s.auto_clutch_rpms, "Auto Clutch RPMs", 5000, 0, 5000, 100),
    slider("brake_torque", &s.brake_torque, "Braking Torque (Front)", 250, 0, 500, 10),
    slider("rear_brake_torque", &s.rear_brake_torque, "Braking Torque (Rear)", 250, 0, 500, 10),
    slider("max_dab_speed", &s.max_dab_speed, "Max Dab Speed (MPH)", 20, 10, 20, 1),
    slider("front_sprocket_adjustment", &s.front_sprocket_adjustment, "Countershaft Sprocket", 0, -2, 2, 1),
    slider("rear_sprocket_adjustment", &s.rear_sprocket_adjustment, "Rear Sprocket", 0, -2, 2, 1),
    slider("fork_compression_adjustment", &s.fork_compression_adjustment, "Fork Compression Damping", 50, 0, 100, 1),
    slider("fork_rebound_adjustment", &s.fork_rebound_adjustment, "Fork Rebound Damping", 50, 0, 100, 1),
    slider("fork_spring_rate_adjustment", &s.fork_spring_rate_adjustment, "Fork Spring Rate", 50, 0, 100, 1),
    slider("fork_preload_adjustment", &s.fork_preload_adjustment, "Fork Preload", 50, 0, 100, 1),
    slider("fork_oil_level_adjustment", &s.fork_oil_level_adjustment, "Fork Oil Level", 50, 0, 100, 1),
    slider("shock_compression_adjustment", &s.shock_compression_adjustment, "Shock Compression Damping", 50, 0, 100, 1),
    slider("shock_rebound_adjustment", &s.shock_rebound_adjustment, "Shock Rebound Damping", 50, 0, 100, 1),
    slider("shock_spring_rate_adjustment", &s.shock_spring_rate_adjustment, "Shock Spring Rate", 50, 0, 100, 1),
    slider("shock_preload_adjustment", &s.shock_preload_adjustment, "Shock Preload", 50, 0, 100, 1),
    slider("rider_yspring", &s.rider_yspring, "Rider Vertical Spring", 50, 0, 100, 1),
    slider("rider_ydamping", &s.rider_ydamping, "Rider Vertical Damping", 50, 0, 100, 1),
    slider("rider_zspring", &s.rider_zspring, "Rider Forward Spring", 50, 0, 100, 1),
    slider("rider_zdamping", &s.rider_zdamping, "Rider Forward Damping", 50, 0, 100, 1),
    // The single-precision 0.33, as the file reads it.
    slider("rider_mass_distribution", &s.rider_mass_distribution, "Rider Mass Distribution", 0.33f, 0.33, 0.5, 0.01),
    // Its options are the display modes, listed at start-up.
    {"video_mode", Kind::Choice, &s.video_mode, "Video Mode", 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, 0, -1},
    text("server_name", &s.server_name, "Server", server_text, SERVER_LENGTH, "", 1),
    special("server_name_hist", Kind::History, net.server_name_history),
    slider("ground_detail", &s.ground_detail, "Ground Geometric Detail", 50, 0, 100, 1),
    slider("ground_texture_detail", &s.ground_texture_detail, "Ground Texture Levels", 9, 0, 10, 1),
    choice("ground_texture_dim", &s.ground_texture_dim, "Ground Texture Resolution", dim_options, 2),
    choice("ground_mipmaps", &s.ground_mipmaps, "Enable Ground Mipmaps", no_yes, 0),
    choice("use_fbo", &s.use_fbo, "Use Framebuffer Objects", no_yes, 0),
    choice("use_shader", &s.use_shader, "Use Shader Programs", no_yes, 0),
    slider("roost_density", &s.roost_density, "Roost Density", 250, 0, 1000, 10),
    choice("lens_flare", &s.lens_flare, "Enable Lens Flares", no_yes, 1),
    choice("hide_rider", &s.hide_rider, "Hide 1st Person Rider", no_yes, 0),
    choice("rigid_camera", &s.rigid_camera, "Rigid 3rd person camera", no_yes, 0),
    slider("model_detail", &s.model_detail, "Model Geometric Detail", 50, 0, 100, 1),
    slider("model_texture_detail", &s.model_texture_detail, "Model Texture Detail", 9, 0, 10, 1),
    slider("fov", &s.fov, "Field Of View", 110, 10, 170, 1),
    slider("first_person_height", &s.first_person_height, "1st Person Height", 0, 0, 1, 0.03125),
    slider("first_person_angle", &s.first_person_angle, "1st Person Angle", 0, 0, 40, 1),
    slider("volume", &s.volume, "Volume", 10, 0, 10, 1),
    choice("playback_mode", &s.playback_mode, "Playback Mode", playback_options, 0),
    // The window is a count of places, 0 or more, as the console takes it.
    integer("billboard_optimize_lookahead", &s.billboard_optimize_lookahead, 8, 0),
    binding("throttle_key", &s.throttle_key, "Throttle", "x"),
    binding("front_brake_key", &s.front_brake_key, "Front Brake", "c"),
    binding("rear_brake_key", &s.rear_brake_key, "Rear Brake", "v"),
    binding("left_key", &s.left_key, "Left", "left"),
    binding("right_key", &s.right_key, "Right", "right"),
    binding("clutch_key", &s.clutch_key, "Clutch", "z"),
    binding("upshift_key", &s.upshift_key, "Upshift", "up"),
    binding("downshift_key", &s.downshift_key, "Downshift", "down"),
    binding("dab_key", &s.dab_key, "Sit/Dab", "right ctrl"),
    binding("back_up_key", &s.back_up_key, "Back up", "b"),
    binding("lean_forward_key", &s.lean_forward_key, "Lean Forward", "n"),
    binding("lean_backward_key", &s.lean_backward_key, "Lean Backward", "m"),
    binding("pause_key", &s.pause_key, "Pause", "pause"),
    binding("step_key", &s.step_key, "Step", "."),
    binding("rewind_key", &s.rewind_key, "Rewind", "\\"),
    binding("skip_key", &s.skip_key, "Skip", "/"),
    binding("prev_key", &s.prev_key, "Previous Bike", "["),
    binding("next_key", &s.next_key, "Next Bike", "]"),
    binding("console_key", &s.console_key, "Chat", "t"),
    binding("screenshot_key", &s.screenshot_key, "Screenshot", "s"),
};

// Every row of the preset table belongs to exactly one slider.
constexpr bool preset_rows_complete()
{
    // The first loop finds a row that is missing or used twice. The second count catches what it
    // can't see: a preset number past the table, or one on a row that isn't a plain slider.
    // apply_stability_preset indexes and casts without checks and relies on both.
    for (int row = 0; row < STABILITY_SLIDERS; row++) {
        int sliders = 0;
        for (const SettingDef &d : setting_table)
            sliders += d.preset == row && d.kind == Kind::Slider;
        if (sliders != 1)
            return false;
    }
    int rows = 0;
    for (const SettingDef &d : setting_table)
        rows += d.preset >= 0;
    return rows == STABILITY_SLIDERS;
}
static_assert(preset_rows_complete());

// The default type of gate i: a human at gate 20, robots beside it at
// gates 18 to 23, the others empty.
int default_slot_type(int i)
{
    // The index is one less than the gate number. 19 lies inside the range 17 to 22 as well, so it
    // has to be tested first.
    return i == 19 ? 1 : (i >= 17 && i <= 22) ? 2 : 0;
}

// The gates and the server history are stored one key per entry.
int numbered_limit(const SettingDef &d)
{
    // Meant for rows of kind Slots and History only; any other kind would get the history's limit.
    return d.kind == Kind::Slots ? SETTINGS_SLOTS : NET_SERVER_HISTORY;
}

// Puts one setting back to its default.
void reset_setting(const SettingDef &d)
{
    switch (d.kind) {
    case Kind::Integer:
        *static_cast<int *>(d.field) = static_cast<int>(d.value);
        break;
    case Kind::Slider:
    case Kind::Stability:
        *static_cast<MenuSlider *>(d.field) = MenuSlider{d.label, d.value, d.step, d.min, d.max, {0, 0, 0, 0}, 0, 0};
        break;
    case Kind::Choice:
    case Kind::Bike:
        *static_cast<MenuChoice *>(d.field) =
            MenuChoice{d.label, d.options, d.count, static_cast<int>(d.value), {0, 0, 0, 0}};
        break;
    case Kind::Text: {
        // Copies into the fixed buffer, cutting at the length limit, and puts the cursor at the
        // end of the text.
        std::snprintf(d.buffer, static_cast<size_t>(d.count) + 1, "%s", d.text);
        int length = static_cast<int>(std::strlen(d.buffer));
        *static_cast<MenuTextEntry *>(d.field) = MenuTextEntry{d.label, d.count, d.buffer, length, d.insert, {0, 0, 0, 0}};
        break;
    }
    case Kind::Binding:
        *static_cast<MenuKeyBinding *>(d.field) =
            MenuKeyBinding{d.label, intern_string(d.text), 0, nullptr, nullptr, 0.0f, 1.0f, {0, 0, 0, 0}};
        break;
    case Kind::Slots:
        for (int i = 0; i < SETTINGS_SLOTS; i++) {
            // The widget keeps a pointer to its label, so the text is built in static storage and
            // not in a local buffer.
            std::snprintf(slot_labels[i], sizeof slot_labels[i], "Gate %d", i + 1);
            static_cast<MenuChoice *>(d.field)[i] = MenuChoice{
                slot_labels[i], slot_options, static_cast<int>(std::size(slot_options)), default_slot_type(i), {0, 0, 0, 0}};
        }
        break;
    case Kind::History:
        break;  // cleared by the start-up, kept by a reset
    }
}

// Reads a single-precision number; non-finite values are refused.
bool read_float(const char *text, float *out)
{
    // "%f" also accepts "inf" and "nan", hence the finite test. *out is written only on success,
    // so a bad value leaves the setting as it was.
    float value;
    if (std::sscanf(text, "%f", &value) != 1 || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}

// A whole number as "%d" reads it (white space, a sign, digits, then
// anything); one that does not fit an int is refused like one that does not
// parse, and the value stays. One outside the setting's range is brought
// into it.
void read_integer(const SettingDef &d, const char *value)
{
    char *end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise refuse
    // a good number.
    errno = 0;
    long long number = std::strtoll(value, &end, 10);
    // The wide type lets the int limits be tested before narrowing. For draw_fps, with range 0 to
    // 1, the text 7 is stored as 1, but 3000000000 exceeds an int and leaves the old value.
    if (end == value || errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return;
    *static_cast<int *>(d.field) =
        static_cast<int>(std::clamp(number, static_cast<long long>(d.min), static_cast<long long>(d.max)));
}

void read_slider(MenuSlider *slider, const char *value)
{
    float v;
    if (!read_float(value, &v))
        return;
    // Brings the value into the range but does not round it to the slider's step: 75 minutes
    // become 60, while 7.5 stays 7.5.
    slider->value = clampf(v, static_cast<float>(slider->min), static_cast<float>(slider->max));
}

// The match is exact, including case, so "yes" does not select "Yes". With no match, or while the
// list is still empty, the index stays as it was.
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
    // Cuts the text at the entry's limit: the number "12345" is kept as "123".
    std::snprintf(entry->text, static_cast<size_t>(entry->max_length) + 1, "%s", value);
    int length = static_cast<int>(std::strlen(entry->text));
    // The cursor is only pulled back into a shorter text, never moved forward: after the default
    // "Pat Holeshot" it stands at 12, and reading "Al" brings it to 2.
    if (entry->cursor > length)
        entry->cursor = length;
}

const char *choice_text(const MenuChoice *choice)
{
    // Covers choices whose options are not listed yet, such as video_mode after a reset; their key
    // is then written with nothing after the equals sign.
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
    // Tested from left to right, so a key that ends early fails at its terminator and nothing
    // behind it is read.
    if (digits[0] < '0' || digits[0] > '9' || digits[1] < '0' || digits[1] > '9' || digits[2] != 0)
        return -1;
    int index = (digits[0] - '0') * 10 + (digits[1] - '0');
    return index < limit ? index : -1;
}

void read_bike(const char *value)
{
    // Names without a year stand for the 2008 models; the list of options holds only names that
    // carry one.
    static const char *const aliases[][2] = {
        {"crf250", "crf250(2008)"}, {"kx250f", "kx250f(2008)"}, {"rmz250", "rmz250(2008)"}, {"yz250f", "yz250f(2008)"}};
    for (const auto &alias : aliases) {
        if (std::strcmp(value, alias[0]) == 0) {
            value = alias[1];
            break;
        }
    }
    read_choice(&settings.bike, value);
    // Runs even when the name was not recognised, and puts the bike graphics back to the first
    // variant. A bike_texture line therefore has to come after the bike line to have an effect.
    settings_rebuild_bike_graphics();
}

void read_setting(const SettingDef &d, const char *value)
{
    switch (d.kind) {
    case Kind::Integer:
        read_integer(d, value);
        break;
    case Kind::Slider:
        read_slider(static_cast<MenuSlider *>(d.field), value);
        break;
    case Kind::Stability: {
        MenuSlider *stability = static_cast<MenuSlider *>(d.field);
        read_slider(stability, value);
        // The preset follows the slider's value after clamping, with any fraction dropped. If the
        // text didn't parse, the preset is applied again from the old value.
        apply_stability_preset(static_cast<int>(stability->value));
        break;
    }
    case Kind::Choice:
        read_choice(static_cast<MenuChoice *>(d.field), value);
        break;
    case Kind::Bike:
        read_bike(value);
        break;
    case Kind::Text:
        read_text(static_cast<MenuTextEntry *>(d.field), value);
        break;
    case Kind::Binding:
        parse_binding_value(static_cast<MenuKeyBinding *>(d.field), value);
        break;
    case Kind::Slots:
    case Kind::History:
        break;  // by entry, in apply_line
    }
}

// Takes the first row that fits and stops there. Keys without a row are dropped, and as
// save_config writes only the table, they are gone from the file after the next save.
void apply_line(const char *key, const char *value)
{
    for (const SettingDef &d : setting_table) {
        if (d.kind == Kind::Slots || d.kind == Kind::History) {
            // The row holds only the prefix, so the key is compared through numbered_key; a key
            // that isn't one of its entries goes on to the rows below.
            int index = numbered_key(key, d.key, numbered_limit(d));
            if (index < 0)
                continue;
            if (d.kind == Kind::Slots)
                read_choice(&static_cast<MenuChoice *>(d.field)[index], value);
            else if (std::strlen(value) <= 126)
                std::snprintf(static_cast<char (*)[NET_SERVER_NAME_SIZE]>(d.field)[index], NET_SERVER_NAME_SIZE,
                              "%s", value);
            // The key is used up here even when a server name longer than 126 characters was
            // dropped and the old entry kept.
            return;
        }
        if (std::strcmp(d.key, key) == 0) {
            read_setting(d, value);
            return;
        }
    }
    // Anything else, "ground_texture_distance" among them, is ignored.
}

// Appends one formatted line, however long.
void appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *format, ...)
{
    va_list args, again;
    va_start(args, format);
    // The first vsnprintf only measures the text and uses up args, so the second pass needs its
    // own copy.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        size_t at = out.size();
        // Makes room for the terminator that vsnprintf writes, then cuts it off again so that the
        // next line joins directly.
        out.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}

// An end of an axis range as "%f" writes it when that reads back as the same
// number, else with the nine significant digits that always do: a saved
// binding reads back as the binding it was, however narrow its range.
std::string axis_end_text(float value)
{
    // The longest float in "%f" form has 39 digits before the point, so 64 characters are ample.
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    float back;
    // 0.5 stays "0.500000". 0.0000001 would be written as "0.000000" and read back as 0, so it
    // becomes "1.00000001e-07" instead.
    if (std::sscanf(text, "%f", &back) != 1 || back != value)
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

std::string config_text()
{
    std::string out;
    for (const SettingDef &d : setting_table) {
        switch (d.kind) {
        case Kind::Integer:
            appendf(out, "%s=%d\n", d.key, *static_cast<int *>(d.field));
            break;
        case Kind::Slider:
        case Kind::Stability:
            // Six decimals are enough for every multiple of the finest step in the table, 0.03125.
            appendf(out, "%s=%f\n", d.key, static_cast<MenuSlider *>(d.field)->value);
            break;
        case Kind::Choice:
        case Kind::Bike:
            appendf(out, "%s=%s\n", d.key, choice_text(static_cast<MenuChoice *>(d.field)));
            break;
        case Kind::Text:
            appendf(out, "%s=%s\n", d.key, static_cast<MenuTextEntry *>(d.field)->text);
            break;
        case Kind::Slots:
            for (int i = 0; i < numbered_limit(d); i++)
                appendf(out, "%s%02d=%s\n", d.key, i, choice_text(&static_cast<MenuChoice *>(d.field)[i]));
            break;
        case Kind::History:
            for (int i = 0; i < numbered_limit(d); i++)
                appendf(out, "%s%02d=%.127s\n", d.key, i, static_cast<char (*)[NET_SERVER_NAME_SIZE]>(d.field)[i]);
            break;
        case Kind::Binding: {
            const MenuKeyBinding *b = static_cast<const MenuKeyBinding *>(d.field);
            // A binding holds a key name or an axis name, the key being tested first. One with
            // neither writes no line, so the next start finds the default again. The "(k)" mark
            // shows that the rest is a key name, whatever characters it begins with.
            if (b->key_name)
                appendf(out, "%s=(k)%s\n", d.key, b->key_name);
            else if (b->axis_name)
                appendf(out, "%s=(%s,%s)%s\n", d.key, axis_end_text(b->axis_low).c_str(),
                        axis_end_text(b->axis_high).c_str(), b->axis_name);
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
    // The choice borrows the array inside names and does not copy it, so names must outlive the
    // choice, and a list that is built anew must be put in through this function again.
    choice->options = static_cast<const char *const *>(names->items);
    choice->count = names->count;
    // An index left over from a longer list goes back to the first variant. If the list is empty
    // it is 0 with a count of 0, which choice_text allows for.
    if (choice->index < 0 || choice->index >= choice->count)
        choice->index = 0;
}

void settings_rebuild_bike_graphics()
{
    int bike = settings.bike.index;
    // An index outside the list uses the first bike's prefix; settings.bike itself is not
    // corrected.
    if (bike < 0 || bike >= BIKE_OPTION_COUNT)
        bike = 0;
    // Without this the old position would carry over and pick an unrelated variant of the new
    // bike.
    settings.bike_texture.index = 0;
    settings_fill_graphics_choice(&settings.bike_texture, &graphics_variants.bike_paths, &graphics_variants.bike_names,
                                  bike_graphics_prefixes[bike]);
}

// Besides the values, this throws away the lists found at start-up: the graphics choices hold just
// "default" again, and video_mode and track have no options. Whoever calls it later has to fill
// them again. The server history is left alone.
void settings_reset()
{
    for (const SettingDef &d : setting_table)
        reset_setting(d);
    // Not stored: its options are the tracks found at start-up.
    settings.track = MenuChoice{"Track", nullptr, 0, 0, {0, 0, 0, 0}};
}

namespace {
// The settings exist with their defaults from program start.
struct SettingsDefaults {
    // Runs before main, so the functions reset_setting uses, intern_string among them, must not
    // depend on set-up done there. The table itself is constexpr and ready by then.
    SettingsDefaults() { settings_reset(); }
} settings_defaults;
}  // namespace

int apply_stability_preset(int stability)
{
    // Turns 0 to 100 into a position from 0 to 5 along the six columns.
    float level = static_cast<float>(stability * 5.0 * 0.01);
    if (!(level >= 0.0f))
        level = 0.0f;  // also a value that is not a number
    if (level > 5.0f)
        level = 5.0f;
    int r = static_cast<int>(std::floor(level));
    // The blend reads column r + 1, so r must stop at 4. Stability 100 then gives r = 4 and t = 1,
    // which is exactly the last column.
    if (r > 4)
        r = 4;
    float t = level - static_cast<float>(r);
    for (const SettingDef &d : setting_table) {
        if (d.preset < 0)
            continue;
        // Stability 50 gives level 2.5, so r = 2 and t = 0.5: roll damping lies halfway between 60
        // and 70, at 65, and the roll limit factor halfway between 10 and 32, at 21.
        float low = stability_preset_table[d.preset][r], high = stability_preset_table[d.preset][r + 1];
        static_cast<MenuSlider *>(d.field)->value = low + t * (high - low);
    }
    return r;
}

// Takes "(low,high)name" for an axis, and "(k)name" or a bare name for a key. It returns 1 in
// every case, so the result does not tell whether the binding changed.
int parse_binding_value(MenuKeyBinding *binding, const char *text)
{
    while (ascii_is_space(static_cast<unsigned char>(*text)))
        text++;
    // An axis range must be finite with distinct ends, else the line is not
    // taken and the binding stays as it was.
    float low, high;
    const char *close = std::strchr(text, ')');
    // sscanf already returns 2 when both numbers are read, even if the bracket after them is
    // missing, so the bracket is looked for separately. Its position also tells where the axis
    // name starts.
    if (text[0] == '(' && close && std::sscanf(text, "(%f,%f)", &low, &high) == 2) {
        if (!std::isfinite(low) || !std::isfinite(high) || low == high)
            return 1;
        // The key is cleared because config_text tests the key name first and would otherwise go
        // on writing the old key.
        binding->key_name = nullptr;
        binding->key_code = 0;
        binding->axis = nullptr;
        binding->axis_low = low;
        binding->axis_high = high;
        binding->axis_name = intern_string(close + 1);
        return 1;
    }
    // Everything about an earlier axis is cleared and the range goes back to 0 to 1, the same
    // state reset_setting leaves behind.
    binding->key_name = nullptr;
    binding->key_code = 0;
    binding->axis_name = nullptr;
    binding->axis = nullptr;
    binding->axis_low = 0.0f;
    binding->axis_high = 1.0f;
    if (std::strncmp(text, "(k)", 3) == 0)
        text += 3;
    // The name isn't checked against any list of keys. Text that fails to parse as a range, such
    // as "(0,1", ends up here as a key name too.
    binding->key_name = intern_string(text);
    return 1;
}

// Changes only the settings that the file names; the rest, or all of them when there is no file,
// stay as they are, so the defaults have to be in place before.
void load_config()
{
    StreamPtr in(stream_open("@config", "rb"));
    if (!in)
        return;
    char line[1024];
    while (stream_gets_cut(in.get(), line, sizeof line)) {
        // Splits at the first equals sign, so a value may contain more of them. Blanks are not
        // trimmed: "xres = 640" has the key "xres " and matches nothing.
        char *equals = std::strchr(line, '=');
        if (!equals)
            continue;
        *equals = 0;
        char *value = equals + 1;
        size_t length = std::strlen(value);
        // Takes off CR as well as LF, so a file with either kind of line end reads the same; other
        // trailing blanks remain part of the value.
        while (length > 0 && (value[length - 1] == '\r' || value[length - 1] == '\n'))
            value[--length] = 0;
        apply_line(line, value);
    }
}

namespace {

// The settings file in the home folder; empty when there is no home folder.
std::string config_path()
{
    // The name is added straight to the folder text, which must therefore end in a separator.
    const char *folder = data_dir(0);
    return folder ? std::string(folder) + "config" : std::string();
}

}  // namespace

void settings_remove_unfinished_save()
{
    // Uses the same path as save_config, since the leftovers to remove are those belonging to that
    // file.
    const std::string path = config_path();
    if (!path.empty())
        file_remove_stale_temps(path.c_str());
}

int save_config()
{
    const std::string path = config_path();
    // Having no home folder returns 0 without a log line; a failed write is logged.
    if (path.empty())
        return 0;
    // The whole text is built in memory before any file is touched, so the write gets either all
    // settings or doesn't happen.
    std::string text = config_text();
    if (!file_write_atomic(path.c_str(), text.data(), text.size())) {
        kova_log("Can't write settings file \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return 0;
    }
    return 1;
}
