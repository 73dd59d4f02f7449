#include "robot/robot_riders.h"

#include <atomic>

#include "bike/bike.h"
#include "bike/bike_control_step.h"
#include "bike/bike_worlds.h"
#include "bike/physics_world.h"
#include "resources/random.h"
#include "robot/autopilot.h"
#include "robot/robot_follower.h"

int robot_riders_on_tick_thread = 0;
long robot_riders_strays = 0;

namespace {

constexpr int RIDER_SLOTS_MAX = PHYSICS_GROUP_WORLDS;

// One tick's riders. Each flag of a slot is written by the thread that
// steps the slot's world (or rides it) and read after the job.
struct RidersTick {
    const RobotRiders *riders;
    unsigned char on_tick_thread[RIDER_SLOTS_MAX];  // left to the tick's thread
    unsigned char ridden[RIDER_SLOTS_MAX];          // its work ran on a worker
    std::atomic<bool> non_finite{false};            // a bike's state after the step
    std::atomic<long> strays{0};                    // see robot_riders_strays
};

RidersTick riders_tick;

int slot_of(const RobotRiders &riders, const Bike *bike)
{
    int slot = bike->slot;
    if (slot >= 0 && slot < riders.count && riders.bikes[slot] == bike)
        return slot;
    for (slot = 0; slot < riders.count; slot++)
        if (riders.bikes[slot] == bike)
            return slot;
    return -1;
}

bool is_robot(const RobotRiders &riders, int slot)
{
    return !riders.robots || riders.robots[slot];
}

int simulates(const RobotRiders &riders, int slot)
{
    return !riders.simulated || riders.simulated[slot] ? 1 : 0;
}

// The bike's auto pilot, when a robot rides it, then its control step.
void ride_bike(const RobotRiders &riders, int slot, Bike *bike)
{
    if (is_robot(riders, slot))
        autopilot_update(bike);
    bike_control_step(bike, simulates(riders, slot));
}

// Right after the bike's world stepped: its note for the robots looking
// ahead, and whether its work must wait for the tick's own thread.
void bike_stepped(void *context, Bike *bike)
{
    RidersTick &tick = *static_cast<RidersTick *>(context);
    autopilot_note_bike(bike);
    const RobotRiders &riders = *tick.riders;
    const int slot = slot_of(riders, bike);
    if (slot < 0 || slot >= RIDER_SLOTS_MAX)
        return;
    if (!bike->broken && !bike_state_finite(bike))
        tick.non_finite.store(true, std::memory_order_relaxed);
    tick.on_tick_thread[slot] = (is_robot(riders, slot) && autopilot_touches_race(bike)) ||
                                (simulates(riders, slot) && bike_control_step_reads_race(bike));
}

void ride_world(void *context, Bike *const *bikes, int count)
{
    RidersTick &tick = *static_cast<RidersTick *>(context);
    if (tick.non_finite.load(std::memory_order_relaxed))
        return;
    const RobotRiders &riders = *tick.riders;
    for (int i = 0; i < count; i++) {
        const int slot = slot_of(riders, bikes[i]);
        if (slot < 0 || slot >= RIDER_SLOTS_MAX || tick.on_tick_thread[slot])
            continue;
        const unsigned long draws = mt_thread_draws();
        const int section = bikes[i]->next_line_section;
        ride_bike(riders, slot, bikes[i]);
        if (mt_thread_draws() != draws || bikes[i]->next_line_section != section)
            tick.strays.fetch_add(1, std::memory_order_relaxed);
        tick.ridden[slot] = 1;
    }
}

}  // namespace

void robot_riders_tick(const RobotRiders &riders, Bike *const *ground, Bike *const *by_speed, int colliding)
{
    RidersTick &tick = riders_tick;
    tick.riders = &riders;
    tick.non_finite.store(false, std::memory_order_relaxed);
    for (int slot = 0; slot < riders.count && slot < RIDER_SLOTS_MAX; slot++) {
        tick.on_tick_thread[slot] = 1;
        tick.ridden[slot] = 0;
    }
    autopilot_notes_begin();
    const BikeWorldsRide ride = {bike_stepped, riders.on_workers ? ride_world : nullptr, &tick};
    bike_worlds_collide_step(riders.bikes, riders.count, ground, by_speed, colliding, &ride);
    if (riders.job_done)
        riders.job_done(riders.context);
    int left = 0;
    for (int slot = 0; slot < riders.count; slot++) {
        Bike *bike = riders.bikes[slot];
        if (!bike)
            continue;
        if (slot >= RIDER_SLOTS_MAX || !tick.ridden[slot]) {
            ride_bike(riders, slot, bike);
            left++;
        }
        if (riders.after)
            riders.after(riders.context, slot, bike);
    }
    autopilot_forget_bikes();
    robot_riders_on_tick_thread = left;
    robot_riders_strays += tick.strays.exchange(0, std::memory_order_relaxed);
    tick.riders = nullptr;
}
