// The control setters, setting setters and getters of a bike. Other code
// never writes a Bike's fields itself: every setter clamps its argument to
// the field's range and stores it, and the physics uses it from the next
// tick on. Values come from settings files and menus, so a setter refuses a
// value that is not finite (NaN or an infinity): the stored value stays.
#pragma once

#include <ode/ode.h>

struct Bike;

// Controls, from the local rider's channels or the robot driver.

// 0 while the rider is thrown (any value), else clamped to 0..1.
void bike_set_throttle(Bike *bike, float value);
// Clutch engagement, clamped to 0..1 (1 = engaged).
void bike_set_clutch(Bike *bike, float value);
// Clamped to 0..1.
void bike_set_front_brake(Bike *bike, float value);
void bike_set_rear_brake(Bike *bike, float value);
// Clamped to -1..1, also while the rider is thrown; +1 is the "Left" control.
void bike_set_steer(Bike *bike, float value);
// 0 while the rider is thrown (any value), else clamped to 0..1.
void bike_set_sit_dab(Bike *bike, float value);
void bike_set_back_up(Bike *bike, float value);
// 0 while the rider is thrown (any value), else clamped to -1..1 (+1 = back).
void bike_set_lean(Bike *bike, float value);
// Shifts once per change of direction (-1, 0 or +1): a held shift shifts
// once. Ignored while the rider is thrown and for other directions. Gears
// the model does not have (ratio 0 or less) are stepped back over.
void bike_shift_gear(Bike *bike, int direction);

// Riding-aid switches: the lowest bit of the argument (mode & 3 for the
// Stop Wheelies mode, STOP_WHEELIES_* bits).
void bike_set_stop_wheelies(Bike *bike, int mode);
void bike_set_front_abs(Bike *bike, int on);
void bike_set_rear_abs(Bike *bike, int on);
void bike_set_auto_shift(Bike *bike, int on);
void bike_set_dab_when_stopped(Bike *bike, int on);
void bike_set_arcade_physics(Bike *bike, int on);

// Riding-aid values, each clamped to its range (bike_create's default).
void bike_set_roll_damping(Bike *bike, float value);             // 0..200 (60)
void bike_set_leveling(Bike *bike, float value);                 // 0..200 (20)
void bike_set_roll_limit_factor(Bike *bike, float value);        // 0..64 (10)
void bike_set_roll_limit_angle(Bike *bike, float radians);       // 0..pi (pi/4)
void bike_set_steering_damping(Bike *bike, float value);         // 0..100 (45)
void bike_set_steering_strength(Bike *bike, float value);        // 0..200 (75)
void bike_set_max_steering_force(Bike *bike, float value);       // 0..1000 (400)
void bike_set_direct_steering(Bike *bike, float value);          // 0..1 (1)
void bike_set_slow_damping_speed(Bike *bike, float speed);       // 0..100 ft/s (0)
void bike_set_slow_damping_factor(Bike *bike, float value);      // 1..10 (1)
void bike_set_landing_damping_falloff(Bike *bike, float secs);   // 0..1 s (0.25)
void bike_set_landing_damping_factor(Bike *bike, float value);   // 1..3 (2)
void bike_set_auto_clutch_rpm(Bike *bike, float rpm);            // 0..5000 (5000)
void bike_set_front_brake_torque(Bike *bike, float torque);      // 0..500 lb·ft (250)
void bike_set_rear_brake_torque(Bike *bike, float torque);       // 0..500 lb·ft (250)
// The dab base speed plus 1..15 ft/s, i.e. 16..30 (30).
void bike_set_max_dab_speed(Bike *bike, float speed);

// Final drive from the stock sprockets changed by whole teeth; either
// sprocket keeps at least 3 teeth. Refused when either change is not finite.
void bike_set_sprockets(Bike *bike, float countershaft_change, float rear_change);
// Damping as a multiple of the model's base value (0..2); spring rate,
// preload and oil level as a fraction (0..1) of the model's range. Each
// argument that is not finite leaves its own field unchanged.
void bike_set_fork(Bike *bike, float compression, float rebound, float spring, float preload, float oil_level);
void bike_set_shock(Bike *bike, float compression, float rebound, float spring, float preload);
// Rider seat settings, each clamped to 0..1 (0.5).
void bike_set_rider_springs(Bike *bike, float vertical, float forward);
void bike_set_rider_damping(Bike *bike, float vertical, float forward);

// The range of the rider mass distribution.
constexpr float BIKE_RIDER_MASS_SHARE_MIN = 0.33f;
constexpr float BIKE_RIDER_MASS_SHARE_MAX = 0.5f;
// The share of the rider's mass carried by the rider body, clamped to
// 0.33..0.5; the rest rides on the frame. The bike's total mass is
// unchanged. Needs the bike's bodies (does nothing without them).
void bike_set_rider_mass_distribution(Bike *bike, float fraction);

// Getters.
dBodyID bike_get_frame_body(const Bike *bike);
dBodyID bike_get_rider_body(const Bike *bike);
int bike_get_gear(const Bike *bike);  // 0 = first
// The clutch engagement (1 = engaged).
float bike_get_clutch(const Bike *bike);
float bike_get_throttle(const Bike *bike);
const char *bike_get_model_name(const Bike *bike);
const char *bike_get_number(const Bike *bike);
int bike_is_two_stroke(const Bike *bike);
// The cached names of the textures in use, NULL when a texture is not
// cached (or none was loaded).
const char *bike_get_rider_body_texture_name(const Bike *bike);
const char *bike_get_rider_head_texture_name(const Bike *bike);
const char *bike_get_bike_texture_name(const Bike *bike);
const char *bike_get_wheels_texture_name(const Bike *bike);
// Nonzero while the bike has a mishap charged or pending and has not
// finished.
int bike_in_mishap(const Bike *bike);
