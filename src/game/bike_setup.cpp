// Pushing the player's bike setup and riding aids from the settings into
// one bike.
#include "bike/bike_controls.h"
#include "game/race.h"
#include "game/settings.h"

// Indexed by the stop-wheelies menu choice, so the order here must follow the order of the menu:
// choice 1 gives 3 and choice 2 gives 2.
const int stop_wheelies_flags[3] = {0, 3, 2};  // No, Yes, Front Only

// A null bike is ignored. Slider values are narrowed to float by v, while menu choices go through
// as their bare index, so the setters rely on the order of the menu entries.
void apply_bike_setup(Bike *bike)
{
    if (!bike)
        return;
    const Settings &s = settings;
    auto v = [](const MenuSlider &slider) { return static_cast<float>(slider.value); };
    bike_set_leveling(bike, v(s.leveling));
    bike_set_roll_damping(bike, v(s.roll_damping));
    // Degrees become radians here: 90 gives about 1.571.
    bike_set_roll_limit_angle(bike, static_cast<float>(s.roll_limit_angle.value * 0.017453292519943295));
    bike_set_roll_limit_factor(bike, v(s.roll_limit_factor));
    bike_set_steering_damping(bike, v(s.steering_damping));
    bike_set_steering_strength(bike, v(s.steering_strength));
    bike_set_max_steering_force(bike, v(s.max_steering_force));
    bike_set_arcade_physics(bike, s.arcade.index);
    bike_set_front_abs(bike, s.front_brake.index);
    bike_set_rear_abs(bike, s.rear_brake.index);
    int wheelies = s.stop_wheelies.index;
    // An index outside the table falls back to 0, the same value as "No", instead of reading past
    // the array.
    bike_set_stop_wheelies(bike, wheelies >= 0 && wheelies < 3 ? stop_wheelies_flags[wheelies] : 0);
    bike_set_auto_shift(bike, s.auto_shift.index);
    bike_set_dab_when_stopped(bike, s.auto_dab.index);
    bike_set_direct_steering(bike, v(s.direct_steering));
    bike_set_slow_damping_speed(bike, v(s.slow_damping_speed));
    bike_set_slow_damping_factor(bike, v(s.slow_damping_factor));
    bike_set_landing_damping_falloff(bike, v(s.land_damping_falloff));
    bike_set_landing_damping_factor(bike, v(s.land_damping_factor));
    bike_set_auto_clutch_rpm(bike, v(s.auto_clutch_rpms));
    bike_set_front_brake_torque(bike, v(s.brake_torque));
    bike_set_rear_brake_torque(bike, v(s.rear_brake_torque));
    // Miles per hour become feet per second (5280 / 3600): 15 gives 22.
    bike_set_max_dab_speed(bike, static_cast<float>(s.max_dab_speed.value * 1.4666666666666666));
    bike_set_sprockets(bike, v(s.front_sprocket_adjustment), v(s.rear_sprocket_adjustment));
    // Compression and rebound are centred on one half: an adjustment of 0 gives 0.5 and 50 gives
    // 1.0. The other three are only scaled, so 0 stays 0 and 25 gives 0.25.
    bike_set_fork(bike, v(s.fork_compression_adjustment) * 0.01f + 0.5f, v(s.fork_rebound_adjustment) * 0.01f + 0.5f,
                  v(s.fork_spring_rate_adjustment) * 0.01f, v(s.fork_preload_adjustment) * 0.01f,
                  v(s.fork_oil_level_adjustment) * 0.01f);
    bike_set_shock(bike, v(s.shock_compression_adjustment) * 0.01f + 0.5f,
                   v(s.shock_rebound_adjustment) * 0.01f + 0.5f, v(s.shock_spring_rate_adjustment) * 0.01f,
                   v(s.shock_preload_adjustment) * 0.01f);
    // Plain percentages with no offset: 100 gives 1.0.
    bike_set_rider_springs(bike, v(s.rider_yspring) * 0.01f, v(s.rider_zspring) * 0.01f);
    bike_set_rider_damping(bike, v(s.rider_ydamping) * 0.01f, v(s.rider_zdamping) * 0.01f);
    bike_set_rider_mass_distribution(bike, v(s.rider_mass_distribution));
}
