/*
 * Turns requested control and setting values into the fields of a Bike that the physics reads, and
 * hands some of them back. Most setters pass through a few small helpers: a plain clamp, a clamp
 * that gives way to 0 during a crash, and two that scale a value from the model's BikeInfo.
 * BikeInfo itself is only read, so applying a setting twice gives the same result as applying it
 * once. The on/off aids and the Stop Wheelies mode share one flags byte, so each of their setters
 * must leave the other bits alone. The rider mass setter differs from the rest: it changes the
 * physics bodies directly and so needs them to exist.
 */
#include "bike/bike_controls.h"

#include <cmath>

#include "bike/bike.h"
#include "resources/texture.h"
#include "resources/vec3.h"

namespace {

// Stores the value clamped to lo..hi; a value that is not finite is refused.
void store_clamped(float *field, float value, float lo, float hi)
{
    // Tested before the clamp, so an infinity is not turned into an end of the range: it leaves
    // the field as it was, just like NaN.
    if (std::isfinite(value))
        *field = clampf(value, lo, hi);
}

bool crashed(const Bike *bike)
{
    // The timer is positive from bike_throw_rider until bike_crash_recovery_step has counted it
    // down to 0, so the ticks in which the rider is pulled back to the seat count as thrown too.
    return bike->crash_timer > 0;
}

// A control that drops to 0 while the rider is thrown, whatever is asked.
void store_riding_control(const Bike *bike, float *field, float value, float lo, float hi)
{
    // The crash is tested first, so even a value that is not finite gives 0 here. bike_throw_rider
    // does not clear these fields itself; the 0 is stored when the setter is next called.
    if (crashed(bike))
        *field = 0.0f;
    else
        store_clamped(field, value, lo, hi);
}

// Changes one bit of the shared flags byte. Only the lowest bit of `on` counts: 3 switches the aid
// on, 2 switches it off.
void set_flag(Bike *bike, int bit, int on)
{
    if (on & 1)
        bike->flags |= static_cast<unsigned char>(bit);
    else
        bike->flags &= static_cast<unsigned char>(~bit);
}

// The damping multiple (0..2) of a base value.
void store_damping(float *field, float base, float multiple)
{
    // A multiple of 1 gives the model's own damping. With a base of 40, 1.5 stores 60, while 3 is
    // cut to 2 and stores 80.
    if (std::isfinite(multiple))
        *field = base * clampf(multiple, 0.0f, 2.0f);
}

// A point of the range lo..hi by a fraction clamped to 0..1.
void store_in_range(float *field, float lo, float hi, float fraction)
{
    // For a range of 10..20 a fraction of 0.25 stores 12.5; fractions below 0 or above 1 give the
    // ends.
    if (std::isfinite(fraction))
        *field = lo + (hi - lo) * clampf(fraction, 0.0f, 1.0f);
}

// The texture cache's name for a texture (none for 0 or an id not cached).
const char *cached_name(unsigned texture)
{
    return texture ? texture_name(texture) : nullptr;
}

}  // namespace

void bike_set_throttle(Bike *bike, float value)
{
    store_riding_control(bike, &bike->throttle, value, 0.0f, 1.0f);
}

void bike_set_clutch(Bike *bike, float value)
{
    // The clutch and both brakes use the plain clamp, so unlike the throttle they keep following
    // their input while the rider is thrown.
    store_clamped(&bike->clutch, value, 0.0f, 1.0f);
}

void bike_set_front_brake(Bike *bike, float value)
{
    store_clamped(&bike->front_brake, value, 0.0f, 1.0f);
}

void bike_set_rear_brake(Bike *bike, float value)
{
    store_clamped(&bike->rear_brake, value, 0.0f, 1.0f);
}

void bike_set_steer(Bike *bike, float value)
{
    store_clamped(&bike->steer, value, -1.0f, 1.0f);
}

void bike_set_sit_dab(Bike *bike, float value)
{
    store_riding_control(bike, &bike->sit_dab, value, 0.0f, 1.0f);
}

void bike_set_back_up(Bike *bike, float value)
{
    store_riding_control(bike, &bike->back_up, value, 0.0f, 1.0f);
}

void bike_set_lean(Bike *bike, float value)
{
    store_riding_control(bike, &bike->lean, value, -1.0f, 1.0f);
}

void bike_shift_gear(Bike *bike, int direction)
{
    // A call during a crash returns before last_shift is updated, so a new direction still held
    // when the rider is back shifts at the first call after the crash.
    if (crashed(bike) || direction == bike->last_shift || direction < -1 || direction > 1)
        return;
    // Stored before the test for 0, because the release is what arms the next shift in the same
    // direction: +1, +1, 0, +1 shifts up twice. Going straight from +1 to -1 also shifts.
    bike->last_shift = direction;
    if (direction == 0)
        return;
    int gear = bike->gear + direction;
    if (gear < 0)
        gear = 0;
    if (gear > BIKE_GEAR_COUNT - 1)
        gear = BIKE_GEAR_COUNT - 1;
    // Steps down past missing gears whichever way the shift went. If gear 5 has a ratio of 0,
    // shifting up from gear 4 reaches 5 and falls back to 4. Gear 0 ends the loop without its
    // ratio being looked at, so the index stays valid.
    while (gear > 0 && bike->info.gear_ratios[gear] <= 0.0f)
        gear--;
    bike->gear = gear;
}

void bike_set_stop_wheelies(Bike *bike, int mode)
{
    // The mode takes bits 1 and 2 of the flags byte, and the mask keeps the other switches. Mode 3
    // sets 0x06; mode 5 is cut to 1 and sets 0x02.
    bike->flags = static_cast<unsigned char>((bike->flags & ~0x06) | ((mode & 3) << 1));
}

void bike_set_front_abs(Bike *bike, int on)
{
    set_flag(bike, BIKE_FLAG_FRONT_ABS, on);
}

void bike_set_rear_abs(Bike *bike, int on)
{
    set_flag(bike, BIKE_FLAG_REAR_ABS, on);
}

void bike_set_auto_shift(Bike *bike, int on)
{
    set_flag(bike, BIKE_FLAG_AUTO_SHIFT, on);
}

void bike_set_dab_when_stopped(Bike *bike, int on)
{
    set_flag(bike, BIKE_FLAG_DAB_WHEN_STOPPED, on);
}

void bike_set_arcade_physics(Bike *bike, int on)
{
    set_flag(bike, BIKE_FLAG_ARCADE, on);
}

void bike_set_roll_damping(Bike *bike, float value)
{
    store_clamped(&bike->roll_damping, value, 0.0f, 200.0f);
}

void bike_set_leveling(Bike *bike, float value)
{
    store_clamped(&bike->leveling, value, 0.0f, 200.0f);
}

void bike_set_roll_limit_factor(Bike *bike, float value)
{
    store_clamped(&bike->roll_limit_factor, value, 0.0f, 64.0f);
}

void bike_set_roll_limit_angle(Bike *bike, float radians)
{
    store_clamped(&bike->roll_limit_angle, radians, 0.0f, PI_F);
}

void bike_set_steering_damping(Bike *bike, float value)
{
    store_clamped(&bike->steering_damping, value, 0.0f, 100.0f);
}

void bike_set_steering_strength(Bike *bike, float value)
{
    store_clamped(&bike->steering_strength, value, 0.0f, 200.0f);
}

void bike_set_max_steering_force(Bike *bike, float value)
{
    store_clamped(&bike->max_steering_force, value, 0.0f, 1000.0f);
}

void bike_set_direct_steering(Bike *bike, float value)
{
    store_clamped(&bike->direct_steering, value, 0.0f, 1.0f);
}

void bike_set_slow_damping_speed(Bike *bike, float speed)
{
    store_clamped(&bike->slow_damping_speed, speed, 0.0f, 100.0f);
}

void bike_set_slow_damping_factor(Bike *bike, float value)
{
    // The lower limit is 1, not 0, here and for the landing factor, so neither can be stored as a
    // reduction.
    store_clamped(&bike->slow_damping_factor, value, 1.0f, 10.0f);
}

void bike_set_landing_damping_falloff(Bike *bike, float secs)
{
    store_clamped(&bike->landing_damping_falloff, secs, 0.0f, 1.0f);
}

void bike_set_landing_damping_factor(Bike *bike, float value)
{
    store_clamped(&bike->landing_damping_factor, value, 1.0f, 3.0f);
}

void bike_set_auto_clutch_rpm(Bike *bike, float rpm)
{
    store_clamped(&bike->auto_clutch_rpm, rpm, 0.0f, 5000.0f);
}

void bike_set_front_brake_torque(Bike *bike, float torque)
{
    store_clamped(&bike->front_brake_torque, torque, 0.0f, 500.0f);
}

void bike_set_rear_brake_torque(Bike *bike, float torque)
{
    store_clamped(&bike->rear_brake_torque, torque, 0.0f, 500.0f);
}

void bike_set_max_dab_speed(Bike *bike, float speed)
{
    // The range hangs on the base speed, so the stored speed stays at least 1 ft/s above it and
    // the two cannot become equal.
    store_clamped(&bike->max_dab_speed, speed, BIKE_DAB_BASE_SPEED + 1.0f, BIKE_DAB_BASE_SPEED + 15.0f);
}

void bike_set_sprockets(Bike *bike, float countershaft_change, float rear_change)
{
    // Both changes go into one ratio, so one bad value refuses the pair.
    if (!std::isfinite(countershaft_change) || !std::isfinite(rear_change))
        return;
    // Counted from the stock teeth, not from the last setting, so calls do not add up. Stock 13
    // and 50 with changes +1 and -2 give 48 / 14, about 3.43. The minimum also keeps the divisor
    // below away from zero.
    float countershaft = std::fmax(3.0f, bike->info.countershaft_teeth + countershaft_change);
    float rear = std::fmax(3.0f, bike->info.rear_sprocket_teeth + rear_change);
    bike->final_drive = rear / countershaft;
}

void bike_set_fork(Bike *bike, float compression, float rebound, float spring, float preload, float oil_level)
{
    const BikeInfo &info = bike->info;
    store_damping(&bike->fork_compression, info.fork_compression_damping, compression);
    store_damping(&bike->fork_rebound, info.fork_rebound_damping, rebound);
    store_in_range(&bike->fork_spring, info.fork_spring_min, info.fork_spring_max, spring);
    store_in_range(&bike->fork_preload, info.fork_preload_min, info.fork_preload_max, preload);
    store_in_range(&bike->fork_oil_level, info.fork_oil_min, info.fork_oil_max, oil_level);
}

void bike_set_shock(Bike *bike, float compression, float rebound, float spring, float preload)
{
    const BikeInfo &info = bike->info;
    store_damping(&bike->shock_compression, info.shock_compression_damping, compression);
    store_damping(&bike->shock_rebound, info.shock_rebound_damping, rebound);
    store_in_range(&bike->shock_spring, info.shock_spring_min, info.shock_spring_max, spring);
    store_in_range(&bike->shock_preload, info.shock_preload_min, info.shock_preload_max, preload);
}

void bike_set_rider_springs(Bike *bike, float vertical, float forward)
{
    store_clamped(&bike->rider_vertical_spring, vertical, 0.0f, 1.0f);
    store_clamped(&bike->rider_forward_spring, forward, 0.0f, 1.0f);
}

void bike_set_rider_damping(Bike *bike, float vertical, float forward)
{
    store_clamped(&bike->rider_vertical_damping, vertical, 0.0f, 1.0f);
    store_clamped(&bike->rider_forward_damping, forward, 0.0f, 1.0f);
}

void bike_set_rider_mass_distribution(Bike *bike, float fraction)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    // Checked before any mass is changed, so the frame and the rider are updated together or not
    // at all.
    if (!std::isfinite(fraction) || !frame || !rider)
        return;
    // Outside this range a body's mass could reach zero or below, which the
    // physics engine does not survive.
    const float x = clampf(fraction, BIKE_RIDER_MASS_SHARE_MIN, BIKE_RIDER_MASS_SHARE_MAX);
    const BikeInfo &info = bike->info;
    dMass mass;
    // The frame takes what the rider body does not carry. With a rider mass of 10 and a share of
    // 0.4, the rider body gets 4 and the frame its own mass plus 6. The box size also sets the
    // frame's inertia.
    dMassSetBoxTotal(&mass, info.frame_mass + (1.0f - x) * info.rider_mass, info.frame_size[0],
                     info.frame_size[1], info.frame_size[2]);
    dBodySetMass(frame, &mass);
    // Overwrites the whole dMass, so nothing of the frame's box remains in it; the rider body gets
    // the inertia of a sphere of radius 1.
    dMassSetSphereTotal(&mass, x * info.rider_mass, 1.0);
    dBodySetMass(rider, &mass);
}

dBodyID bike_get_frame_body(const Bike *bike)
{
    return bike->bodies[BIKE_BODY_FRAME];
}

dBodyID bike_get_rider_body(const Bike *bike)
{
    return bike->bodies[BIKE_BODY_RIDER];
}

int bike_get_gear(const Bike *bike)
{
    return bike->gear;
}

float bike_get_clutch(const Bike *bike)
{
    return bike->clutch;
}

float bike_get_throttle(const Bike *bike)
{
    return bike->throttle;
}

const char *bike_get_model_name(const Bike *bike)
{
    return bike->info.name;
}

const char *bike_get_number(const Bike *bike)
{
    return bike->number;
}

int bike_is_two_stroke(const Bike *bike)
{
    return bike->info.two_stroke;
}

const char *bike_get_rider_body_texture_name(const Bike *bike)
{
    return cached_name(bike->rider_body_texture);
}

const char *bike_get_rider_head_texture_name(const Bike *bike)
{
    return cached_name(bike->rider_head_texture);
}

const char *bike_get_bike_texture_name(const Bike *bike)
{
    return cached_name(bike->bike_texture);
}

const char *bike_get_wheels_texture_name(const Bike *bike)
{
    return cached_name(bike->wheels_texture);
}

int bike_in_mishap(const Bike *bike)
{
    return bike->mishap != MISHAP_CLEAN && !bike->finished;
}
