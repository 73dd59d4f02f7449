// The bike's control setters, setting setters and getters. Most cases need
// only a zeroed record with its model copy (no bodies): the fixture bike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_info.h"
#include "bike/physics_world.h"
#include "resources/image_fixture.h"
#include "resources/test_gl_context.h"
#include "resources/texture.h"

namespace {

// Quiet NaN and the infinities are the inputs the setters are expected to refuse. PI is the upper
// bound expected for roll_limit_angle.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float PI = 3.14159265358979323846f;

// A zeroed bike record carrying the model's copy; no bodies.
std::unique_ptr<Bike> record_bike(const char *model = "cr125")
{
    // make_unique<Bike>() value-initialises the record, so controls, gear, last_shift, crash_timer
    // and body handles start at zero or null. Many tests below count on that start.
    auto bike = std::make_unique<Bike>();
    // Only BIKE_INFO_COPY_SIZE bytes are copied into the record's own info. The lookup result is
    // used unchecked, so the model must be one that bike_info_lookup finds. Tests may then alter
    // bike->info for this one bike.
    std::memcpy(&bike->info, bike_info_lookup(model), BIKE_INFO_COPY_SIZE);
    bike->flags = BIKE_DEFAULT_FLAGS;
    return bike;
}

using Setter = std::function<void(Bike *, float)>;

// One row of the clamp table: a setter, the field it should write, given as a pointer to member so
// that one loop can read any field, and the inclusive range of that field.
struct Clamped {
    const char *name;
    Setter set;
    float Bike::*field;
    float lo, hi;
};

// Both seat settings of a pair go through one call; each is checked alone.
Setter first_of_pair(void (*set)(Bike *, float, float))
{
    // The partner value is fixed at 0.5, inside the 0 to 1 range of both settings, so only v is
    // put to the test. The function pointer is captured by value and outlives this call.
    return [set](Bike *b, float v) { set(b, v, 0.5f); };
}

// Mirror of first_of_pair: v goes in as the second argument and the first is held at 0.5.
Setter second_of_pair(void (*set)(Bike *, float, float))
{
    return [set](Bike *b, float v) { set(b, 0.5f, v); };
}

}  // namespace

// Every plain setter keeps its value inside its range and leaves the stored
// value alone when handed NaN or an infinity.
TEST(BikeControls, SettersClampAndRefuseValuesThatAreNotFinite)
{
    // Adding a setter with one float argument takes one row here. The two-argument seat setters go
    // in twice, once for each field, through the adapters above.
    const Clamped setters[] = {
        {"throttle", bike_set_throttle, &Bike::throttle, 0, 1},
        {"clutch", bike_set_clutch, &Bike::clutch, 0, 1},
        {"front_brake", bike_set_front_brake, &Bike::front_brake, 0, 1},
        {"rear_brake", bike_set_rear_brake, &Bike::rear_brake, 0, 1},
        {"steer", bike_set_steer, &Bike::steer, -1, 1},
        {"sit_dab", bike_set_sit_dab, &Bike::sit_dab, 0, 1},
        {"back_up", bike_set_back_up, &Bike::back_up, 0, 1},
        {"lean", bike_set_lean, &Bike::lean, -1, 1},
        {"roll_damping", bike_set_roll_damping, &Bike::roll_damping, 0, 200},
        {"leveling", bike_set_leveling, &Bike::leveling, 0, 200},
        {"roll_limit_factor", bike_set_roll_limit_factor, &Bike::roll_limit_factor, 0, 64},
        {"roll_limit_angle", bike_set_roll_limit_angle, &Bike::roll_limit_angle, 0, PI},
        {"steering_damping", bike_set_steering_damping, &Bike::steering_damping, 0, 100},
        {"steering_strength", bike_set_steering_strength, &Bike::steering_strength, 0, 200},
        {"max_steering_force", bike_set_max_steering_force, &Bike::max_steering_force, 0, 1000},
        {"direct_steering", bike_set_direct_steering, &Bike::direct_steering, 0, 1},
        {"slow_damping_speed", bike_set_slow_damping_speed, &Bike::slow_damping_speed, 0, 100},
        {"slow_damping_factor", bike_set_slow_damping_factor, &Bike::slow_damping_factor, 1, 10},
        {"landing_damping_falloff", bike_set_landing_damping_falloff, &Bike::landing_damping_falloff, 0, 1},
        {"landing_damping_factor", bike_set_landing_damping_factor, &Bike::landing_damping_factor, 1, 3},
        {"auto_clutch_rpm", bike_set_auto_clutch_rpm, &Bike::auto_clutch_rpm, 0, 5000},
        {"front_brake_torque", bike_set_front_brake_torque, &Bike::front_brake_torque, 0, 500},
        {"rear_brake_torque", bike_set_rear_brake_torque, &Bike::rear_brake_torque, 0, 500},
        {"max_dab_speed", bike_set_max_dab_speed, &Bike::max_dab_speed, 16, 30},
        {"rider_vertical_spring", first_of_pair(bike_set_rider_springs), &Bike::rider_vertical_spring, 0, 1},
        {"rider_forward_spring", second_of_pair(bike_set_rider_springs), &Bike::rider_forward_spring, 0, 1},
        {"rider_vertical_damping", first_of_pair(bike_set_rider_damping), &Bike::rider_vertical_damping, 0, 1},
        {"rider_forward_damping", second_of_pair(bike_set_rider_damping), &Bike::rider_forward_damping, 0, 1},
    };
    for (const Clamped &s : setters) {
        SCOPED_TRACE(s.name);
        // A fresh record for each row, so no setter can lean on what an earlier one stored.
        auto bike = record_bike();
        // A point 30% into the range rather than the middle: for steer it is -1 + 0.3 * 2 = -0.4,
        // while the middle would be 0, which a zeroed record already holds and a setter that did
        // nothing would pass.
        const float inside = s.lo + 0.3f * (s.hi - s.lo);
        s.set(bike.get(), inside);
        EXPECT_FLOAT_EQ(bike.get()->*s.field, inside);
        s.set(bike.get(), s.hi);
        EXPECT_FLOAT_EQ(bike.get()->*s.field, s.hi);
        // The overshoot grows with the bound, so it stays far beyond the few units in the last
        // place that EXPECT_FLOAT_EQ tolerates: 1 becomes 1.0101 and 5000 becomes 5000.51.
        s.set(bike.get(), s.hi + 0.01f + 1e-4f * s.hi);
        EXPECT_FLOAT_EQ(bike.get()->*s.field, s.hi) << "above the range";
        s.set(bike.get(), s.lo - 0.01f - 1e6f);
        EXPECT_FLOAT_EQ(bike.get()->*s.field, s.lo) << "below the range";
        // Back to the inside value first, because the field now holds lo. From here a clamped INF
        // would show up as hi and a clamped -INF as lo, so clamping cannot pass for refusing.
        s.set(bike.get(), inside);
        for (float refused : {NaN, INF, -INF}) {
            s.set(bike.get(), refused);
            EXPECT_FLOAT_EQ(bike.get()->*s.field, inside) << refused << " is refused";
        }
    }
}

// Checks the 16 to 30 limits with speeds as the settings produce them, after multiplication by
// 22/15.
TEST(BikeControls, MaxDabSpeedFromTheSettingsMiles)
{
    auto bike = record_bike();
    // 15 * 1.4666… is 22 and 20 * 1.4666… is 29.333, both within 16 to 30 and stored as they are.
    // 14.67 and -5 are raised to 16, and 100 is cut to 30.
    const struct {
        float speed, stored;
    } cases[] = {
        {14.67f, 16}, {100, 30}, {15 * 1.4666666666666666f, 22}, {20 * 1.4666666666666666f, 29.333334f}, {-5, 16},
    };
    for (const auto &c : cases) {
        bike_set_max_dab_speed(bike.get(), c.speed);
        EXPECT_FLOAT_EQ(bike->max_dab_speed, c.stored) << c.speed;
    }
}

// A thrown rider cannot give throttle, sit, walk the bike or lean; he still
// steers, and the clutch and brakes follow the controls.
TEST(BikeControls, ThrownRiderControls)
{
    auto bike = record_bike();
    // The controls get values other than zero before the crash, so the zeros expected later prove
    // that the setters shut them, not merely that they left them alone.
    bike_set_throttle(bike.get(), 0.8f);
    bike_set_sit_dab(bike.get(), 0.7f);
    bike_set_back_up(bike.get(), 0.6f);
    bike_set_lean(bike.get(), -0.5f);
    bike_shift_gear(bike.get(), 1);
    ASSERT_EQ(bike->gear, 1);

    // A crash timer that is not zero is what marks the rider as thrown. The setters look at it on
    // each call, so everything up to the next change of the timer runs in that state.
    bike->crash_timer = CRASH_TICKS;
    bike_set_throttle(bike.get(), 1);
    bike_set_sit_dab(bike.get(), 1);
    bike_set_back_up(bike.get(), 1);
    bike_set_lean(bike.get(), 1);
    bike_set_steer(bike.get(), 1);
    bike_set_clutch(bike.get(), 0.25f);
    bike_set_front_brake(bike.get(), 0.5f);
    bike_set_rear_brake(bike.get(), 0.75f);
    // With the rider on the bike, 0 would release the shift control and -1 would drop to gear 0.
    // While he is thrown both calls are ignored outright, so last_shift keeps its 1 as well as the
    // gear.
    bike_shift_gear(bike.get(), 0);
    bike_shift_gear(bike.get(), -1);
    EXPECT_EQ(bike->throttle, 0);
    EXPECT_EQ(bike->sit_dab, 0);
    EXPECT_EQ(bike->back_up, 0);
    EXPECT_EQ(bike->lean, 0);
    EXPECT_EQ(bike->steer, 1);
    EXPECT_EQ(bike->clutch, 0.25f);
    EXPECT_EQ(bike->front_brake, 0.5f);
    EXPECT_EQ(bike->rear_brake, 0.75f);
    EXPECT_EQ(bike->gear, 1) << "no shifting while thrown";
    EXPECT_EQ(bike->last_shift, 1);

    bike_set_throttle(bike.get(), NaN);
    EXPECT_EQ(bike->throttle, 0) << "a thrown rider's throttle stays shut";

    // One tick left still counts as thrown: the test is for a timer above zero, not for a full
    // one.
    bike->crash_timer = 1;
    bike_set_throttle(bike.get(), 1);
    EXPECT_EQ(bike->throttle, 0) << "until the last tick of the crash";

    // Once the timer reads zero the same setters store their arguments again, with nothing else to
    // reset.
    bike->crash_timer = 0;
    bike_set_throttle(bike.get(), 1);
    bike_set_lean(bike.get(), -1);
    EXPECT_EQ(bike->throttle, 1);
    EXPECT_EQ(bike->lean, -1);
}

TEST(BikeControls, ShiftingActsOnChangesOfTheShiftControl)
{
    // A sequence of shift inputs fed in order to a new bike, with the gear and last_shift expected
    // at the end. Gears count from 0, so first gear is 0.
    struct Case {
        const char *model;
        std::vector<int> inputs;
        int gear, last_shift;
    };
    // Ten upshifts with a release (0) between each two, since a repeated 1 counts as the control
    // being held and does not shift again. The list ends on 1, hence last_shift 1.
    const std::vector<int> up_ten = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    // {1, 0, 1} shifts twice and ends in gear 2, while {1, 1} shifts once. {1, -1} needs no
    // release, because the value changed. {-1} cannot go below gear 0 but is still remembered in
    // last_shift. After {1, 0, 1}, the inputs 2, -2 and 7 are ignored: gear 2 and last_shift 1
    // both stay.
    const Case cases[] = {
        {"cr125", {1, 1}, 1, 1},
        {"cr125", {1, 1, 1, 1}, 1, 1},
        {"cr125", {1, 0, 1}, 2, 1},
        {"cr125", {1, -1}, 0, -1},
        {"cr125", {-1}, 0, -1},
        {"cr125", {1, 0, 1, 2, -2, 7}, 2, 1},
        {"cr125", up_ten, 4, 1},  // five gears: the top one is kept
        {"kx125", up_ten, 5, 1},  // six gears
    };
    for (const Case &c : cases) {
        auto bike = record_bike(c.model);
        // Spells out the sequence, such as "cr125 1 0 1", so that a failure names the inputs that
        // led to it.
        std::string trace = c.model;
        for (int d : c.inputs) {
            trace += ' ';
            trace += std::to_string(d);
        }
        SCOPED_TRACE(trace);
        for (int d : c.inputs)
            bike_shift_gear(bike.get(), d);
        EXPECT_EQ(bike_get_gear(bike.get()), c.gear);
        EXPECT_EQ(bike->last_shift, c.last_shift);
    }
}

TEST(BikeControls, ShiftingStepsBackOverMissingGears)
{
    auto bike = record_bike();
    // A gear counts as missing when its ratio is zero or negative. Here indexes 0, 1 and 4 are
    // usable, while 2, 3 and 5 are missing.
    const float ratios[BIKE_GEAR_COUNT] = {2.0f, 1.5f, 0.0f, -1.0f, 1.0f, 0.0f};
    std::memcpy(bike->info.gear_ratios, ratios, sizeof ratios);

    // Up from 1 lands on index 2, which is missing, and the search then goes downward to 1. It
    // never looks further up, so the usable gear at index 4 is not reached from here.
    bike->gear = 1;
    bike_shift_gear(bike.get(), 1);
    EXPECT_EQ(bike->gear, 1) << "gear 3 (ratio 0) is stepped back over";

    // Down from 4 lands on index 3 (ratio -1), then passes index 2 (ratio 0) and stops at 1.
    bike->gear = 4;
    bike->last_shift = 0;
    bike_shift_gear(bike.get(), -1);
    EXPECT_EQ(bike->gear, 1) << "gears 4 and 3 are stepped back over";

    // Up from 4 lands on index 5 (ratio 0) and falls back to 4, so the gear does not change.
    bike->gear = 4;
    bike->last_shift = 0;
    bike_shift_gear(bike.get(), 1);
    EXPECT_EQ(bike->gear, 4) << "gear 6 missing keeps the fifth";

    const float none[BIKE_GEAR_COUNT] = {};
    std::memcpy(bike->info.gear_ratios, none, sizeof none);
    // This reset is essential: the previous call also passed 1, and without a release in between
    // the next 1 would be taken as held and ignored.
    bike->last_shift = 0;
    // The downward search finds no positive ratio and must stop at index 0 rather than run off the
    // start of the table.
    bike_shift_gear(bike.get(), 1);
    EXPECT_EQ(bike->gear, 0) << "with no ratio at all, first gear";
}

TEST(BikeControls, FlagSettersTouchOnlyTheirBits)
{
    // A flag setter paired with the one bit it may change.
    struct Case {
        const char *name;
        void (*set)(Bike *, int);
        int bit;
    };
    const Case cases[] = {
        {"front_abs", bike_set_front_abs, BIKE_FLAG_FRONT_ABS},
        {"rear_abs", bike_set_rear_abs, BIKE_FLAG_REAR_ABS},
        {"auto_shift", bike_set_auto_shift, BIKE_FLAG_AUTO_SHIFT},
        {"dab_when_stopped", bike_set_dab_when_stopped, BIKE_FLAG_DAB_WHEN_STOPPED},
        {"arcade_physics", bike_set_arcade_physics, BIKE_FLAG_ARCADE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from 0x01 shows that setting adds no foreign bit, and starting from 0xff shows
        // that clearing removes none.
        for (unsigned start : {0x01u, 0xffu, unsigned(BIKE_DEFAULT_FLAGS)}) {
            auto bike = record_bike();
            bike->flags = static_cast<unsigned char>(start);
            c.set(bike.get(), 1);
            EXPECT_EQ(unsigned(bike->flags), start | c.bit);
            c.set(bike.get(), 0);
            EXPECT_EQ(unsigned(bike->flags), start & ~c.bit);
            // 3 is binary 11 and 2 is binary 10, so the first sets the flag and the second clears
            // it even though neither is 0 or 1.
            c.set(bike.get(), 3);
            EXPECT_EQ(unsigned(bike->flags), start | c.bit);
            c.set(bike.get(), 2);
            EXPECT_EQ(unsigned(bike->flags), start & ~c.bit) << "only the lowest bit counts";
        }
    }

    // The mode is read as two bits: the lowest asks for the engine cut, the next for the front
    // brake cut. 6 is binary 110, so only the brake cut remains, and -1 has every bit set and
    // gives both.
    const struct {
        int mode;
        unsigned bits;
    } modes[] = {{0, 0}, {1, STOP_WHEELIES_ENGINE_CUT}, {2, STOP_WHEELIES_FRONT_BRAKE_CUT},
                 {3, STOP_WHEELIES_ENGINE_CUT | STOP_WHEELIES_FRONT_BRAKE_CUT}, {6, STOP_WHEELIES_FRONT_BRAKE_CUT},
                 {-1, STOP_WHEELIES_ENGINE_CUT | STOP_WHEELIES_FRONT_BRAKE_CUT}};
    for (unsigned start : {0x01u, 0xffu}) {
        for (const auto &m : modes) {
            auto bike = record_bike();
            bike->flags = static_cast<unsigned char>(start);
            bike_set_stop_wheelies(bike.get(), m.mode);
            // 0x06 masks the two stop-wheelies bits. Old ones must be cleared before the new ones
            // go in: mode 0 on 0xff has to give 0xf9, and mode 0 on 0x01 leaves 0x01.
            EXPECT_EQ(unsigned(bike->flags), (start & ~0x06u) | m.bits) << "mode " << m.mode << " on flags " << start;
        }
    }
}

TEST(BikeControls, SprocketsSetTheFinalDrive)
{
    auto bike = record_bike();  // 13 and 52 teeth; neither goes below 3
    // The arguments are tooth offsets from the model's own counts, and the drive is rear teeth
    // over countershaft teeth. {1, -2} gives (52 - 2) / (13 + 1) = 50 / 14. {-20, -20} gives 32
    // over a countershaft held at 3, and {-50, -50} gives 3 / 3 = 1.
    const struct {
        float countershaft, rear, final_drive;
    } cases[] = {
        {0, 0, 52.0f / 13.0f}, {1, -2, 50.0f / 14.0f}, {-2, 2, 54.0f / 11.0f},
        {-20, -20, 32.0f / 3.0f}, {-50, -50, 1}, {-20, 0, 52.0f / 3.0f}, {0, -60, 3.0f / 13.0f},
    };
    for (const auto &c : cases) {
        // The same bike serves all rows, so this also shows that offsets do not add up: {-2, 2}
        // after {1, -2} gives 54 / 11, counted from 13 and 52 again.
        bike_set_sprockets(bike.get(), c.countershaft, c.rear);
        EXPECT_FLOAT_EQ(bike->final_drive, c.final_drive) << c.countershaft << " " << c.rear;
    }
    // Sets a known ratio for the refusals to preserve. One bad argument refuses the whole call
    // here, because both offsets feed a single stored value; applying the good 0 alone would
    // change the ratio.
    bike_set_sprockets(bike.get(), 1, -2);
    for (float refused : {NaN, INF, -INF}) {
        bike_set_sprockets(bike.get(), refused, 0);
        bike_set_sprockets(bike.get(), 0, refused);
        EXPECT_FLOAT_EQ(bike->final_drive, 50.0f / 14.0f) << refused;
    }
}

TEST(BikeControls, ForkAndShockFromTheSettingsScale)
{
    auto bike = record_bike();
    const BikeInfo &info = bike->info;
    // With equal ends, the checks that tell minimum from maximum would pass whatever the setters
    // did.
    ASSERT_LT(info.fork_spring_min, info.fork_spring_max);
    ASSERT_LT(info.shock_spring_min, info.shock_spring_max);

    // Argument order is compression, rebound, spring, preload, oil level. The two damping values
    // multiply the model's damping and are held to 0 to 2, so 2.5 acts as 2 and -1 as 0. The other
    // three are fractions from minimum to maximum, held to 0 to 1, so -1 gives the minimum spring
    // and 2 the maximum preload.
    bike_set_fork(bike.get(), 2.5f, -1, -1, 2, 0.5f);
    EXPECT_FLOAT_EQ(bike->fork_compression, 2 * info.fork_compression_damping);
    EXPECT_EQ(bike->fork_rebound, 0);
    EXPECT_FLOAT_EQ(bike->fork_spring, info.fork_spring_min);
    EXPECT_FLOAT_EQ(bike->fork_preload, info.fork_preload_max);
    EXPECT_FLOAT_EQ(bike->fork_oil_level, (info.fork_oil_min + info.fork_oil_max) / 2);

    // The settings pass slider / 100 + 0.5 for the damping: the middle of the
    // slider is the model's own damping.
    bike_set_fork(bike.get(), 1, 0.5f, 0.25f, 0, 1);
    EXPECT_FLOAT_EQ(bike->fork_compression, info.fork_compression_damping);
    EXPECT_FLOAT_EQ(bike->fork_rebound, 0.5f * info.fork_rebound_damping);
    // A quarter of the way from minimum to maximum, which tells interpolation apart from picking
    // one end.
    EXPECT_FLOAT_EQ(bike->fork_spring, info.fork_spring_min + 0.25f * (info.fork_spring_max - info.fork_spring_min));
    EXPECT_FLOAT_EQ(bike->fork_preload, info.fork_preload_min);
    EXPECT_FLOAT_EQ(bike->fork_oil_level, info.fork_oil_max);

    // A refused argument leaves its own field; the others are still set.
    bike_set_fork(bike.get(), NaN, 1.5f, INF, 1, -INF);
    // Compression, spring and oil level still hold what the previous call stored. A clamped INF
    // would have moved the spring to its maximum, and a clamped -INF the oil level to its minimum.
    EXPECT_FLOAT_EQ(bike->fork_compression, info.fork_compression_damping);
    EXPECT_FLOAT_EQ(bike->fork_rebound, 1.5f * info.fork_rebound_damping);
    EXPECT_FLOAT_EQ(bike->fork_spring, info.fork_spring_min + 0.25f * (info.fork_spring_max - info.fork_spring_min));
    EXPECT_FLOAT_EQ(bike->fork_preload, info.fork_preload_max);
    EXPECT_FLOAT_EQ(bike->fork_oil_level, info.fork_oil_max);

    // The shock takes compression, rebound, spring and preload under the same limits as the fork,
    // with no oil level.
    bike_set_shock(bike.get(), 2.5f, 0.5f, 2, -3);
    EXPECT_FLOAT_EQ(bike->shock_compression, 2 * info.shock_compression_damping);
    EXPECT_FLOAT_EQ(bike->shock_rebound, 0.5f * info.shock_rebound_damping);
    EXPECT_FLOAT_EQ(bike->shock_spring, info.shock_spring_max);
    EXPECT_FLOAT_EQ(bike->shock_preload, info.shock_preload_min);

    // INF and NaN leave rebound and preload as the previous call set them, while the two finite
    // arguments next to them are applied.
    bike_set_shock(bike.get(), -1, INF, 0.5f, NaN);
    EXPECT_EQ(bike->shock_compression, 0);
    EXPECT_FLOAT_EQ(bike->shock_rebound, 0.5f * info.shock_rebound_damping);
    EXPECT_FLOAT_EQ(bike->shock_spring, (info.shock_spring_min + info.shock_spring_max) / 2);
    EXPECT_FLOAT_EQ(bike->shock_preload, info.shock_preload_min);
    EXPECT_EQ(bike->fork_compression, info.fork_compression_damping) << "the shock leaves the fork alone";
}

TEST(BikeControls, Getters)
{
    auto bike = record_bike("crf250(2009)");
    // Made-up handles are enough, because these tests only compare the pointers that come back.
    // Two different values show up a getter that returns the wrong body.
    dBodyID frame = reinterpret_cast<dBodyID>(0x1000);
    dBodyID rider = reinterpret_cast<dBodyID>(0x2000);
    bike->bodies[BIKE_BODY_FRAME] = frame;
    bike->bodies[BIKE_BODY_RIDER] = rider;
    bike->gear = 3;
    bike->clutch = 0.25f;
    bike->throttle = 0.75f;
    std::strcpy(bike->number, "123");
    EXPECT_EQ(bike_get_frame_body(bike.get()), frame);
    EXPECT_EQ(bike_get_rider_body(bike.get()), rider);
    EXPECT_EQ(bike_get_gear(bike.get()), 3);
    EXPECT_EQ(bike_get_clutch(bike.get()), 0.25f);
    EXPECT_EQ(bike_get_throttle(bike.get()), 0.75f);
    EXPECT_STREQ(bike_get_model_name(bike.get()), "crf250(2009)");
    EXPECT_STREQ(bike_get_number(bike.get()), "123");
    EXPECT_EQ(bike_is_two_stroke(bike.get()), 0);
    // Only zero or not zero matters for a two-stroke. The temporary record lives to the end of
    // this full expression, long enough for the call.
    EXPECT_NE(bike_is_two_stroke(record_bike("cr125").get()), 0);
    // The invented handles are taken out before the record is freed, so nothing is left pointing
    // at bodies that do not exist.
    bike->bodies[BIKE_BODY_FRAME] = nullptr;
    bike->bodies[BIKE_BODY_RIDER] = nullptr;
}

TEST(BikeControls, InMishapUntilFinished)
{
    // finished overrides the mishap state: MISHAP_NEW and MISHAP_CHARGED count only while finished
    // is 0, and MISHAP_CLEAN never counts.
    const struct {
        int mishap, finished, in_mishap;
    } cases[] = {
        {MISHAP_CLEAN, 0, 0}, {MISHAP_NEW, 0, 1}, {MISHAP_CHARGED, 0, 1},
        {MISHAP_CLEAN, 1, 0}, {MISHAP_NEW, 1, 0}, {MISHAP_CHARGED, 1, 0},
    };
    for (const auto &c : cases) {
        auto bike = record_bike();
        bike->mishap = c.mishap;
        bike->finished = c.finished;
        EXPECT_EQ(bike_in_mishap(bike.get()) != 0, c.in_mishap != 0) << c.mishap << " " << c.finished;
    }
}

// The texture names come from the texture cache: each getter reads its own
// texture, and one that is not cached has no name.
class BikeTextureNames : public GlTest {
protected:
    // Moving the generation on makes the textures loaded by the test stale, so the purge can drop
    // them from the shared cache. It comes before the base class's TearDown because deleting GL
    // textures needs a current context.
    void TearDown() override
    {
        texture_generation++;
        textures_purge_stale();
        GlTest::TearDown();
    }
    TempFolder folder_;
};

TEST_F(BikeTextureNames, EachGetterNamesItsTexture)
{
    std::string names[4];
    unsigned ids[4];
    // Index i ties together the file, its name and its texture id. The assignments to the bike
    // below follow the same order.
    const char *files[4] = {"body.png", "head.png", "bike.png", "wheels.png"};
    for (int i = 0; i < 4; i++) {
        names[i] = folder_.file(files[i]);
        ASSERT_TRUE(write_png_picture(names[i], test_picture(4, 4, 3)));
        ids[i] = texture_load(names[i].c_str());
        // Zero must not occur here, since it stands for "no texture" further down.
        ASSERT_NE(ids[i], 0u) << names[i];
    }
    auto bike = record_bike();
    // Four different ids, so a getter that reads a neighbouring field returns the wrong name and
    // fails.
    bike->rider_body_texture = ids[0];
    bike->rider_head_texture = ids[1];
    bike->bike_texture = ids[2];
    bike->wheels_texture = ids[3];
    EXPECT_STREQ(bike_get_rider_body_texture_name(bike.get()), names[0].c_str());
    EXPECT_STREQ(bike_get_rider_head_texture_name(bike.get()), names[1].c_str());
    EXPECT_STREQ(bike_get_bike_texture_name(bike.get()), names[2].c_str());
    EXPECT_STREQ(bike_get_wheels_texture_name(bike.get()), names[3].c_str());

    // An id the cache does not hold, and no texture at all.
    GLuint uncached = 0;
    // GL hands out a valid id that differs from the four in use, but it did not come through
    // texture_load, so the cache has no name for it.
    glGenTextures(1, &uncached);
    ASSERT_NE(uncached, 0u);
    bike->bike_texture = uncached;
    bike->wheels_texture = 0;
    EXPECT_EQ(bike_get_bike_texture_name(bike.get()), nullptr);
    EXPECT_EQ(bike_get_wheels_texture_name(bike.get()), nullptr);
    // The cache does not own this id, so its purge would not free it.
    glDeleteTextures(1, &uncached);
}

// The rider mass distribution on a built bike (bike_create's defaults, no
// GL): the rider's mass moves between the frame and the rider body, the
// bike weighs the same, and a larger share up on the seat lifts the bike's
// centre of mass.
class BikeMassDistribution : public ::testing::Test {
protected:
    // Uploads are switched off before bike_create because this fixture has no GL context, and the
    // physics world must exist before the bike's bodies can be made in it. The old value of the
    // global switch is kept for TearDown.
    void SetUp() override
    {
        saved_uploads_ = bike_gl_uploads;
        bike_gl_uploads = 0;
        physics_world_create();
        bike_ = bike_create("cr125", 0, "7", nullptr, nullptr, nullptr, nullptr);
    }
    // Reverse order of SetUp: the bike goes first, while the world that holds its bodies still
    // exists. Restoring bike_gl_uploads keeps later tests from inheriting the change.
    void TearDown() override
    {
        bike_free(bike_);
        physics_world_destroy();
        bike_gl_uploads = saved_uploads_;
    }
    // ODE copies the mass out, so the result is a snapshot that later calls to the setter do not
    // alter.
    dMass mass_of(int body) const
    {
        dMass m;
        dBodyGetMass(bike_->bodies[body], &m);
        return m;
    }
    // Sums over every body slot, so it needs a bike whose slots are all filled, as the built one's
    // are.
    double total_mass() const
    {
        double total = 0;
        for (int i = 0; i < BIKE_BODY_COUNT; i++)
            total += mass_of(i).mass;
        return total;
    }
    // Mass-weighted mean of the bodies' heights, with component 1 of the position as height.
    // Masses 2 and 1 at heights 1 and 4 would give (2 + 4) / 3 = 2.
    double centre_height() const
    {
        double moment = 0;
        for (int i = 0; i < BIKE_BODY_COUNT; i++)
            moment += mass_of(i).mass * dBodyGetPosition(bike_->bodies[i])[1];
        return moment / total_mass();
    }

    Bike *bike_ = nullptr;
    int saved_uploads_ = 1;
};

TEST_F(BikeMassDistribution, RiderShareMovesMassBetweenFrameAndRider)
{
    const BikeInfo &info = bike_->info;
    // The last check rests on this: moving mass to the rider raises the centre only if the rider's
    // body sits above the frame's.
    ASSERT_GT(dBodyGetPosition(bike_->bodies[BIKE_BODY_RIDER])[1], dBodyGetPosition(bike_->bodies[BIKE_BODY_FRAME])[1]);
    // Masses and inertias as bike_create left them; each case below is measured against these.
    const dMass frame0 = mass_of(BIKE_BODY_FRAME);
    const dMass rider0 = mass_of(BIKE_BODY_RIDER);
    const double total0 = total_mass();
    EXPECT_NEAR(total0, bike_->total_mass, 1e-5 * total0);
    EXPECT_NEAR(rider0.mass, info.rider_mass / 3, 1e-6) << "bike_create gives the rider a third";

    // The share is held to 0.33 to 0.5, so 0 and -1 give 0.33 while 1.99 and 1e30 give 0.5. Order
    // matters at the end: the refused values follow 0.45 and must leave it in place, and 0.45 is
    // neither limit, so clamping would be noticed.
    const struct {
        float fraction, share;
    } cases[] = {
        {0.4f, 0.4f}, {0.5f, 0.5f}, {0.33f, 0.33f}, {0.0f, 0.33f}, {-1.0f, 0.33f}, {1.99f, 0.5f}, {2.0f, 0.5f},
        {1e30f, 0.5f}, {0.45f, 0.45f}, {NaN, 0.45f}, {INF, 0.45f}, {-INF, 0.45f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fraction);
        bike_set_rider_mass_distribution(bike_, c.fraction);
        const dMass frame = mass_of(BIKE_BODY_FRAME);
        const dMass rider = mass_of(BIKE_BODY_RIDER);
        EXPECT_NEAR(rider.mass, c.share * info.rider_mass, 1e-5);
        // What the rider body does not carry rides on the frame. At a share of 0.4 the frame
        // weighs its own mass plus 0.6 of the rider's, worked out from the model each time and not
        // from the previous case.
        EXPECT_NEAR(frame.mass, info.frame_mass + (1 - c.share) * info.rider_mass, 1e-5);
        EXPECT_NEAR(total_mass(), total0, 1e-5 * total0) << "the bike weighs the same";
        // Compared exactly, unlike the sums above: the stored total must stay the same float
        // through all the cases, without rounding drift.
        EXPECT_EQ(bike_->total_mass, static_cast<float>(total0));
        // Same shapes: the inertia scales with the mass, the centre stays on
        // the body's origin.
        for (int k : {0, 5, 10}) {
            // ODE stores the inertia as three rows of four floats, so the diagonal is at 0, 5 and
            // 10. A rider going from a third to a half of the mass should have 1.5 times the
            // inertia.
            EXPECT_NEAR(frame.I[k], frame0.I[k] * frame.mass / frame0.mass, 1e-6 * frame0.I[k]);
            EXPECT_NEAR(rider.I[k], rider0.I[k] * rider.mass / rider0.mass, 1e-6 * rider0.I[k]);
        }
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(frame.c[k], 0);
            EXPECT_EQ(rider.c[k], 0);
        }
    }

    // The loop ends on 0.45, so the low end is set explicitly. From 0.33 to 0.5, 17% of the
    // rider's mass moves from the frame up to the rider body while the total stays put, so the
    // mean height must rise.
    bike_set_rider_mass_distribution(bike_, 0.33f);
    const double low = centre_height();
    bike_set_rider_mass_distribution(bike_, 0.5f);
    EXPECT_GT(centre_height(), low) << "more of the rider on the seat makes the bike top-heavier";
}

TEST(BikeControls, MassDistributionWithoutBodiesChangesNothing)
{
    auto bike = record_bike();
    // A value other than zero, so that a total recomputed from no bodies would be noticed. A valid
    // share of 0.4 is passed to make sure the missing bodies, not the argument, stop the change.
    bike->total_mass = 12.5f;
    bike_set_rider_mass_distribution(bike.get(), 0.4f);
    EXPECT_EQ(bike->total_mass, 12.5f);
    EXPECT_EQ(bike->bodies[BIKE_BODY_FRAME], nullptr);
}
