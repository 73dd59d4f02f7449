// One fixed tick of the whole race: network and replayed riders, the
// collision pass, the world step, the robots and the control steps,
// progress, the starting gate, the clock, demo frames and time-trial laps.
#include "game/sim_tick.h"

#include <cmath>

#include "bike/bike.h"
#include "bike/bike_collide.h"
#include "bike/bike_control_step.h"
#include "bike/bike_progress.h"
#include "bike/bike_worlds.h"
#include "bike/physics_world.h"
#include "bike/roost.h"
#include "game/demo.h"
#include "game/game_state.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/results.h"
#include "net/net_state.h"
#include "resources/helpers.h"
#include "resources/vec3.h"
#include "robot/robot_riders.h"
#include "terrain/terrain.h"
#include "track/track.h"

DynArray object_pass_scratch[2];
void (*sim_tick_trace)(const char *stage, int slot) = nullptr;

namespace {

void trace(const char *stage, int slot = -1)
{
    if (sim_tick_trace)
        sim_tick_trace(stage, slot);
}

const int *cell_list(int cx, int cz, int *count)
{
    const DynArray &cell = statue_grid[cx + cz * STATUE_GRID_SIDE];
    *count = cell.count;
    return static_cast<const int *>(cell.items);
}

// Merges two ascending lists into out, each index once.
void merge_into(DynArray *out, const int *a, int na, const int *b, int nb)
{
    if (!out->items)
        dynarray_create(out, static_cast<int>(sizeof(int)));  // lists of int, also before start-up made them
    out->count = 0;
    int i = 0, j = 0;
    while (i < na || j < nb) {
        int value;
        if (j >= nb || (i < na && a[i] < b[j]))
            value = a[i++];
        else if (i >= na || b[j] < a[i])
            value = b[j++];
        else {
            value = a[i++];
            j++;
        }
        dynarray_append(out, &value);
    }
}

void collide_statue(Bike *bike, int index)
{
    if (index < 0 || index >= track_objects.statues.count)
        return;
    Statue &statue = *track_statue(index);
    if (!statue.shape)
        return;
    static constexpr float IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float *pose = statue.facing_distance != 0 ? IDENTITY : &statue.orientation[0][0];
    if (bike_collide_shape(bike, statue.shape, nullptr, statue.position, pose, 0))
        statue.last_hit_tick = race.tick;
}

// A time-trial lap: the ticks from the last gate of the first lap to the
// end of the next lap; 0 when any gate of that window has no time (one was
// jumped and never filled).
int window_lap_time(const Bike *bike)
{
    const TrackTiming &t = track_timing;
    int from = t.first_lap_gates - 1, to = t.first_lap_gates + t.lap_gate_count - 1;
    if (from < 0 || to >= bike->gate_times.count)
        return 0;
    for (int g = from; g <= to; g++)
        if (*static_cast<const int *>(dynarray_at(&bike->gate_times, g)) < 0)
            return 0;
    return *static_cast<const int *>(dynarray_at(&bike->gate_times, to)) -
           *static_cast<const int *>(dynarray_at(&bike->gate_times, from));
}

// The time trial's lap change, when the rider completed a lap this tick.
void time_trial_lap_change()
{
    const TrackTiming &t = track_timing;
    int passed[2];
    for (int i = 0; i < 2; i++)
        passed[i] = race.bikes[i] ? bike_get_gates_passed(race.bikes[i]) : -1;
    demo_play_close();
    int whole = demo_lap_recording_end();
    for (int i = 1; i < MAX_BIKES; i++) {
        race_free_slot(i);
        race.rider_kind[i] = RIDER_REMOTE;
    }
    if (t.gate_count <= 0)
        return;
    Bike *rider = race.bikes[0];
    int g0 = t.first_lap_gates - 1 > 0 ? t.first_lap_gates - 1 : 0;
    int lap = 0;
    if (rider) {
        lap = window_lap_time(rider);
        race.last_lap = lap;
        if (lap > 0 && (race.best_lap == 0 || lap < race.best_lap))
            race.best_lap = lap;
    }
    // The lap just ridden may become the ghost; the fast lap rides along
    // and the next lap is recorded.
    demo_lap_files(whole, passed[0] > passed[1] && lap > 0);
    demo_create_ghosts(g0);
    // The line just crossed starts the next lap: it keeps its time as the
    // first gate of the timing window, so the next lap change comes a whole
    // lap later and that lap is timed. The ghosts start their lap from the
    // same line, so the rider and a ghost that both finish it have passed
    // as many gates.
    int crossed = rider && passed[0] > 0 ? bike_get_gate_time(rider, passed[0] - 1) : -1;
    for (Bike *bike : race.bikes) {
        if (!bike)
            continue;
        bike_set_gates_passed(bike, g0);
        if (t.first_lap_gates >= 1 && crossed >= 0) {
            bike_set_gate_time(bike, g0, crossed);
            bike_set_gates_passed(bike, g0 + 1);
        }
    }
    if (rider) {
        bike_progress_update(rider);
        race_update_results();
    }
}

}  // namespace

int compare_bike_speed(const void *a, const void *b)
{
    const Bike *x = *static_cast<Bike *const *>(a);
    const Bike *y = *static_cast<Bike *const *>(b);
    float vx = bike_speed(x), vy = bike_speed(y);
    return vy > vx ? 1 : (vy < vx ? -1 : 0);
}

void bike_object_pass(Bike *bike)
{
    bike_collide_terrain(bike);
    if (!game.terrain || track_objects.statues.count <= 0)
        return;
    float p[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], p);
    float extent = game.terrain->extent;
    int x0 = statue_grid_cell(p[0] - 6, extent), x1 = statue_grid_cell(p[0] + 6, extent);
    int z0 = statue_grid_cell(p[2] - 6, extent), z1 = statue_grid_cell(p[2] + 6, extent);
    int count;
    const int *list;
    if (x0 == x1 && z0 == z1) {
        list = cell_list(x0, z0, &count);
    } else {
        int which = 0;
        DynArray *merged = nullptr;
        for (int cz = z0; cz <= z1; cz++)
            for (int cx = x0; cx <= x1; cx++) {
                int n;
                const int *cell = cell_list(cx, cz, &n);
                DynArray *out = &object_pass_scratch[which];
                if (!merged)
                    merge_into(out, cell, n, nullptr, 0);
                else
                    merge_into(out, static_cast<const int *>(merged->items), merged->count, cell, n);
                merged = out;
                which ^= 1;
            }
        list = static_cast<const int *>(merged->items);
        count = merged->count;
    }
    for (int i = 0; i < count; i++)
        collide_statue(bike, list[i]);
}

void sim_tick()
{
    if (!physics.world)
        return;  // no physics world yet (or any more): nothing to simulate
    physics.tick = race.tick;
    physics.terrain = game.terrain;
    bool online = net.socket >= 0;

    // 1. Network riders take their received states.
    if (online)
        net_remote_states_tick();

    // 2. A time trial notes the laps of the rider and of the first ghost.
    int laps_before[2] = {-1, -1};
    if (race.time_trial)
        for (int i = 0; i < 2; i++)
            if (race.bikes[i])
                laps_before[i] = bike_get_laps_completed(race.bikes[i]);

    // Bikes that may touch in this tick share a world; the others each
    // have one of their own.
    bike_worlds_group(race.bikes, MAX_BIKES);

    // 3-4. Collisions.
    Bike *list[MAX_BIKES];
    int count = 0;
    if (!online) {
        // The ground under every bike that collides is searched at once
        // first; the loop below makes the contacts bike by bike from it.
        Bike *searched[MAX_BIKES];
        int searched_count = 0;
        for (int i = 0; i < MAX_BIKES; i++)
            if (race.bikes[i] && !race.bikes[i]->broken && race.rider_kind[i] != RIDER_REMOTE)
                searched[searched_count++] = race.bikes[i];
        bike_ground_searches_begin(searched, searched_count);
        for (int i = 0; i < MAX_BIKES; i++) {
            Bike *bike = race.bikes[i];
            if (!bike || bike->broken)
                continue;
            if (race.rider_kind[i] == RIDER_REMOTE) {
                bike_collide_none(bike);
                continue;
            }
            list[count++] = bike;
            trace("collide", i);
            bike_object_pass(bike);
        }
        bike_ground_searches_end();
        heap_sort(list, count, sizeof(Bike *), compare_bike_speed);
        bike_collide_bikes(list, count);
    } else {
        for (int i = 0; i < MAX_BIKES; i++) {
            Bike *bike = race.bikes[i];
            if (!bike || race.rider_kind[i] != RIDER_REMOTE)
                continue;
            bool fresh = (race.tick - net.last_state_tick[i]) * TICK_LENGTH < 1.0;
            if (i == net.client_id || fresh)
                list[count++] = bike;
            bike_collide_none(bike);
        }
        int own = net.client_id;
        if (own >= 0 && own < MAX_BIKES && race.bikes[own] && !race.bikes[own]->broken) {
            Bike *bike = race.bikes[own];
            bike_object_pass(bike);
            if (net.own_slot != NO_SLOT) {
                heap_sort(list, count, sizeof(Bike *), compare_bike_speed);
                for (int i = 0; i < count; i++)
                    if (list[i] != bike)
                        bike_collide_bike_damped(bike, list[i]);
            }
        }
    }

    // 5. Wheel particles, the starting bike moving on by one each tick.
    int occupied[MAX_BIKES], n = 0;
    for (int i = 0; i < MAX_BIKES; i++)
        if (race.bikes[i])
            occupied[n++] = i;
    for (int k = 0; k < n; k++) {
        int slot = occupied[(race.tick + k) % n];
        trace("particles", slot);
        bike_emit_wheel_particles(race.bikes[slot], race.rider_kind[slot] != RIDER_REMOTE);
    }

    // 6-7. The world step, the bikes' worlds side by side on the worker
    // threads (the one-tick joints go), then the robots, the control steps
    // and progress: the robots and control steps on the workers too, but for
    // the few that the tick's own thread runs in slot order with progress.
    for (int i = 0; i < MAX_BIKES; i++)
        if (race.bikes[i])
            bike_guard_finite(race.bikes[i]);
    trace("world step");
    unsigned char robots[MAX_BIKES], simulated[MAX_BIKES];
    for (int i = 0; i < MAX_BIKES; i++) {
        robots[i] = race.rider_kind[i] == RIDER_ROBOT;
        simulated[i] = race.rider_kind[i] != RIDER_REMOTE;
    }
    RobotRiders riders = {};
    riders.bikes = race.bikes;
    riders.count = MAX_BIKES;
    riders.robots = robots;
    riders.simulated = simulated;
    riders.on_workers = !online;
    riders.context = &online;
    riders.after = [](void *context, int slot, Bike *bike) {
        const bool online = *static_cast<const bool *>(context);
        const int kind = race.rider_kind[slot];
        if (kind == RIDER_ROBOT)
            trace("robot", slot);
        else if (online && kind == RIDER_REMOTE)
            bike_disable_bodies(bike);  // its control step did nothing: as if before it
        trace("control", slot);
        if (!online || kind == RIDER_LOCAL) {
            trace("progress", slot);
            bike_progress_update(bike);
        }
    };
    robot_riders_tick(riders, nullptr, nullptr, 0);

    // 8. Roost.
    trace("roost");
    roost_update();

    // 9. The starting gate falls flat in 1/8 s after the drop, held back in
    // any tick a bike leans on it, until 10 s after the drop. A rider who
    // held the throttle open before the drop, the clutch engaged, has driven
    // his front wheel under the raised gate's edge, where it rests even with
    // the throttle shut: waiting for that wheel would keep the gate up and
    // the bike behind it on a spinning rear wheel. So a gate leaned on in
    // the tick of the drop does not wait: it falls in its 1/8 s whatever
    // leans on it. In the last tick of those 10 s every gate still up lies
    // down flat.
    const double gate_end = race.gate_drop_tick * TICK_LENGTH + 10;
    if (race.tick * TICK_LENGTH <= gate_end) {
        trace("gate");
        const bool last_gate_tick = (race.tick + 1) * TICK_LENGTH > gate_end;
        for (int g = 0; g < start_gates.count && g < MAX_BIKES; g++) {
            int index = start_gates.statues[g];
            if (index < 0 || index >= track_objects.statues.count || !(race.gate_tilt[g] > 0))
                continue;
            Statue &statue = *track_statue(index);
            if (race.tick == race.gate_drop_tick)
                race.gate_leaned_at_drop[g] = statue.last_hit_tick == race.tick;
            if (last_gate_tick) {
                race.gate_tilt[g] = 0;
            } else if (race.tick > race.gate_drop_tick) {
                if (statue.last_hit_tick == race.tick && !race.gate_leaned_at_drop[g])
                    continue;
                race.gate_tilt[g] = std::fmax(0.0f, race.gate_tilt[g] - static_cast<float>(8 * TICK_LENGTH));
            }
            float angle = race.gate_tilt[g] * 0.5890486f;
            float c = std::cos(angle), s = std::sin(angle);
            const float tilt[3][3] = {{1, 0, 0}, {0, c, s}, {0, -s, c}};
            float base[3][3];
            orient_on_terrain(base, statue.position[0], statue.position[2], statue.angle);
            for (int r = 0; r < 3; r++)
                for (int col = 0; col < 3; col++)
                    statue.orientation[r][col] =
                        base[r][0] * tilt[0][col] + base[r][1] * tilt[1][col] + base[r][2] * tilt[2][col];
        }
    }

    // 10-12. The clock, the demo frame, the replayed riders.
    trace("clock");
    race.tick++;
    trace("demo");
    demo_write_frame();
    demo_read_frames();

    // 13. Time-trial laps.
    if (race.time_trial) {
        Bike *ghost = race.bikes[1];
        if (ghost && laps_before[1] >= 0 && bike_get_laps_completed(ghost) != laps_before[1]) {
            int lap = window_lap_time(ghost);
            if (lap > 0 && (race.best_lap == 0 || lap < race.best_lap))
                race.best_lap = lap;
        }
        if (race.bikes[0] && laps_before[0] >= 0 && bike_get_laps_completed(race.bikes[0]) != laps_before[0])
            time_trial_lap_change();
    }
}
