// The player's settings: the widgets that hold them, the settings file
// "config" and the stability preset.
#pragma once

#include "menu/widgets.h"

struct DynArray;

constexpr int SETTINGS_SLOTS = 40;
constexpr int BIKE_OPTION_COUNT = 17;
constexpr int STABILITY_SLIDERS = 12;

struct Settings {
    int xres, yres;
    int draw_ping;
    MenuChoice record;
    MenuChoice skill;
    MenuSlider minutes;
    MenuSlider laps;
    MenuChoice slot[SETTINGS_SLOTS];
    MenuSlider ghost_fade_distance;
    MenuChoice time_trial_abort;
    MenuChoice bike;
    MenuTextEntry name;
    MenuTextEntry number;
    MenuChoice rider_texture;
    MenuChoice head_texture;
    MenuChoice bike_texture;
    MenuChoice wheel_texture;
    MenuSlider stability;
    MenuSlider leveling;
    MenuSlider roll_damping;
    MenuSlider roll_limit_angle;
    MenuSlider roll_limit_factor;
    MenuSlider steering_damping;
    MenuSlider steering_strength;
    MenuSlider max_steering_force;
    MenuSlider direct_steering;
    MenuSlider slow_damping_speed;
    MenuSlider slow_damping_factor;
    MenuSlider land_damping_falloff;
    MenuSlider land_damping_factor;
    MenuChoice arcade;
    MenuChoice front_brake;
    MenuChoice rear_brake;
    MenuChoice stop_wheelies;
    MenuChoice auto_shift;
    MenuChoice auto_dab;
    MenuChoice sticky_dab;
    MenuChoice reverse_steering;
    MenuChoice lean_indicator;
    MenuSlider auto_clutch_rpms;
    MenuSlider brake_torque;
    MenuSlider rear_brake_torque;
    MenuSlider max_dab_speed;
    MenuSlider front_sprocket_adjustment;
    MenuSlider rear_sprocket_adjustment;
    MenuSlider fork_compression_adjustment;
    MenuSlider fork_rebound_adjustment;
    MenuSlider fork_spring_rate_adjustment;
    MenuSlider fork_preload_adjustment;
    MenuSlider fork_oil_level_adjustment;
    MenuSlider shock_compression_adjustment;
    MenuSlider shock_rebound_adjustment;
    MenuSlider shock_spring_rate_adjustment;
    MenuSlider shock_preload_adjustment;
    MenuSlider rider_yspring;
    MenuSlider rider_ydamping;
    MenuSlider rider_zspring;
    MenuSlider rider_zdamping;
    MenuSlider rider_mass_distribution;
    MenuChoice video_mode;
    MenuTextEntry server_name;
    MenuSlider ground_detail;
    MenuSlider ground_texture_detail;
    MenuChoice ground_texture_dim;
    MenuChoice ground_mipmaps;
    MenuChoice use_fbo;
    MenuChoice use_shader;
    MenuSlider roost_density;
    MenuChoice lens_flare;
    MenuChoice hide_rider;
    MenuChoice rigid_camera;
    MenuSlider model_detail;
    MenuSlider model_texture_detail;
    MenuSlider fov;
    MenuSlider first_person_height;
    MenuSlider first_person_angle;
    MenuSlider volume;
    MenuChoice playback_mode;
    int billboard_optimize_lookahead;
    MenuKeyBinding throttle_key;
    MenuKeyBinding front_brake_key;
    MenuKeyBinding rear_brake_key;
    MenuKeyBinding left_key;
    MenuKeyBinding right_key;
    MenuKeyBinding clutch_key;
    MenuKeyBinding upshift_key;
    MenuKeyBinding downshift_key;
    MenuKeyBinding dab_key;
    MenuKeyBinding back_up_key;
    MenuKeyBinding lean_forward_key;
    MenuKeyBinding lean_backward_key;
    MenuKeyBinding pause_key;
    MenuKeyBinding step_key;
    MenuKeyBinding rewind_key;
    MenuKeyBinding skip_key;
    MenuKeyBinding prev_key;
    MenuKeyBinding next_key;
    MenuKeyBinding console_key;
    MenuKeyBinding screenshot_key;

    // Not stored in the settings file: the current track, whose options are
    // the tracks' display names, found at start-up.
    MenuChoice track;
};

extern Settings settings;

// Option texts of the Bike choice and the graphics-file prefix of each.
extern const char *const bike_option_names[BIKE_OPTION_COUNT];
extern const char *const bike_graphics_prefixes[BIKE_OPTION_COUNT];

// The twelve Advanced Stability sliders at stability 0, 20, 40, 60, 80, 100.
extern const float stability_preset_table[STABILITY_SLIDERS][6];

// Puts every setting back to its built-in default (the program starts so).
void settings_reset();

// Lists the graphics files whose base name begins with prefix into the
// choice's options (a selection out of range goes back to "default").
void settings_fill_graphics_choice(MenuChoice *choice, DynArray *paths, DynArray *names, const char *prefix);
// The Bike Graphics choice for the selected bike, reset to "default".
void settings_rebuild_bike_graphics();

void load_config();
// Writes "@config" into the home folder through a temporary file, so a failed
// write keeps the previous file. Returns 1 when the new file is in place.
int save_config();
// Removes what a settings save cut short by the end of the program left in
// the home folder (its temporary file); start-up calls it.
void settings_remove_unfinished_save();
int parse_binding_value(MenuKeyBinding *binding, const char *text);
int apply_stability_preset(int stability);
