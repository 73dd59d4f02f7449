#include "bike/bike_worlds.h"

#include <algorithm>
#include <chrono>

#include "bike/bike.h"
#include "bike/bike_collide.h"
#include "bike/physics_world.h"
#include "resources/vec3.h"

namespace {

constexpr int GROUPED_MAX = PHYSICS_GROUP_WORLDS;
// Feet added to every bound. The tick's collision pass meets two bikes by
// the same bounds from the same state, so the margin only has to be above
// what rounding could make of a reach.
constexpr float GROUP_MARGIN = 0.0625f;

struct GroupBound {
    float frame[3];
    float reach;
    BikePartBounds parts;
};

GroupBound group_bound(const Bike *bike)
{
    GroupBound bound;
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], bound.frame);
    bound.reach = bike_contact_reach(bike) + GROUP_MARGIN;
    bike_part_bounds(bike, &bound.parts);
    return bound;
}

int find_root(int *parent, int i)
{
    while (parent[i] != i)
        i = parent[i] = parent[parent[i]];
    return i;
}

}  // namespace

void bike_worlds_group(Bike *const *bikes, int count)
{
    if (!physics.world)
        return;
    Bike *list[GROUPED_MAX];
    GroupBound bounds[GROUPED_MAX];
    int parent[GROUPED_MAX];
    int n = 0;
    for (int i = 0; i < count && n < GROUPED_MAX; i++) {
        Bike *bike = bikes[i];
        if (!bike || bike->broken)
            continue;
        list[n] = bike;
        bounds[n] = group_bound(bike);
        parent[n] = n;
        n++;
    }
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            float reach = bounds[i].reach + bounds[j].reach;
            float d[3];
            v3_sub(d, bounds[i].frame, bounds[j].frame);
            if (!(v3_length_sq(d) < reach * reach))
                continue;
            // Bounds that meet may still hold parts that cannot: a row of
            // bikes at the gate, each clear of the next.
            if (!bike_part_bounds_meet(bounds[i].parts, bounds[j].parts, 2 * GROUP_MARGIN))
                continue;
            int a = find_root(parent, i), b = find_root(parent, j);
            if (a != b)
                parent[std::max(a, b)] = std::min(a, b);  // the root is the group's first bike
        }
    // A world lists its bikes in the order they were made in it, and ODE
    // steps a heap of bikes touching in the order of that list: a group's
    // world holds its bikes as if made in slot order, as the bikes of a
    // race start are. Its bikes that already stand in that order stay; from
    // the first that does not, each is made again in turn.
    for (int root = 0; root < n; root++) {
        if (find_root(parent, root) != root)
            continue;
        dWorldID world = physics_group_world(list[root]->slot);
        bool in_order = true;
        int last_stamp = 0;
        for (int i = root; i < n; i++) {
            if (find_root(parent, i) != root)
                continue;
            Bike *bike = list[i];
            in_order = in_order && dBodyGetWorld(bike->bodies[0]) == world && bike->world_stamp > last_stamp;
            if (in_order)
                last_stamp = bike->world_stamp;
            else
                bike_move_to_world(bike, world);
        }
    }
}

namespace {

// A tick's collisions and steps, world by world: for world w, the bikes of
// ground[ground_start[w] .. ground_start[w + 1]) meet the ground in that
// order, then those of by_speed[speed_start[w] ..) meet each other.
struct CollideJob {
    dWorldID worlds[GROUPED_MAX + 1];
    int world_count;
    // The worlds as the workers take them, those with the most bikes first,
    // so that a large group does not start last and keep the rest waiting.
    dWorldID run_order[GROUPED_MAX + 1];
    int run_world[GROUPED_MAX + 1];  // index into worlds of run_order[i]
    Bike *ground[GROUPED_MAX];
    int ground_start[GROUPED_MAX + 2];
    Bike *by_speed[GROUPED_MAX];
    int speed_start[GROUPED_MAX + 2];
    // Every bike of the tick, world by world, for the riders.
    Bike *members[GROUPED_MAX];
    int member_start[GROUPED_MAX + 2];
    const BikeWorldsRide *ride;
    // When timed: each world's contacts and step, and its riders, from the
    // job's start.
    std::chrono::steady_clock::time_point start;
    double step_begin[GROUPED_MAX + 1], step_end[GROUPED_MAX + 1], ride_seconds[GROUPED_MAX + 1];
};

CollideJob collide_job;

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int world_index(CollideJob &job, dWorldID world)
{
    for (int i = 0; i < job.world_count; i++)
        if (job.worlds[i] == world)
            return i;
    if (job.world_count >= GROUPED_MAX + 1)
        return -1;
    job.worlds[job.world_count] = world;
    return job.world_count++;
}

// Lists the bikes of `from` world by world, each world's in their order in
// `from`, into `out` from `start[w]` on.
void list_by_world(CollideJob &job, Bike *const *from, int count, Bike **out, int *start)
{
    int index[GROUPED_MAX];
    int per_world[GROUPED_MAX + 1] = {};
    count = std::min(count, GROUPED_MAX);
    for (int i = 0; i < count; i++) {
        index[i] = world_index(job, dBodyGetWorld(from[i]->bodies[0]));
        if (index[i] >= 0)
            per_world[index[i]]++;
    }
    start[0] = 0;
    for (int w = 0; w < job.world_count; w++)
        start[w + 1] = start[w] + per_world[w];
    int next[GROUPED_MAX + 1];
    std::copy(start, start + job.world_count, next);
    for (int i = 0; i < count; i++)
        if (index[i] >= 0)
            out[next[index[i]]++] = from[i];
}

void collide_world(void *context, int item)
{
    CollideJob &job = *static_cast<CollideJob *>(context);
    if (bike_worlds_timed)
        job.step_begin[item] = since(job.start);
    const int w = job.run_world[item];
    for (int i = job.ground_start[w]; i < job.ground_start[w + 1]; i++)
        bike_collide_terrain(job.ground[i]);
    bike_collide_bikes(job.by_speed + job.speed_start[w], job.speed_start[w + 1] - job.speed_start[w]);
}

void world_stepped(void *context, int item)
{
    CollideJob &job = *static_cast<CollideJob *>(context);
    if (bike_worlds_timed)
        job.step_end[item] = since(job.start);
    const int w = job.run_world[item];
    if (job.ride && job.ride->stepped)
        for (int i = job.member_start[w]; i < job.member_start[w + 1]; i++)
            job.ride->stepped(job.ride->context, job.members[i]);
}

void ride_world(void *context, int item)
{
    CollideJob &job = *static_cast<CollideJob *>(context);
    const bool timed = bike_worlds_timed;
    const auto begin = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    const int w = job.run_world[item];
    job.ride->ride(job.ride->context, job.members + job.member_start[w], job.member_start[w + 1] - job.member_start[w]);
    if (timed)
        job.ride_seconds[item] = since(begin);
}

void note_figures(const CollideJob &job)
{
    BikeWorldsFigures &f = bike_worlds_figures;
    f = BikeWorldsFigures{};
    f.worlds = job.world_count;
    for (int i = 0; i < job.world_count; i++) {
        const int w = job.run_world[i];
        f.largest_bikes = std::max(f.largest_bikes, job.member_start[w + 1] - job.member_start[w]);
        f.stepped_seconds = std::max(f.stepped_seconds, job.step_end[i]);
        f.longest_step_seconds = std::max(f.longest_step_seconds, job.step_end[i] - job.step_begin[i]);
        f.step_seconds += job.step_end[i] - job.step_begin[i];
        if (job.ride && job.ride->ride)
            f.ride_seconds += job.ride_seconds[i];
    }
}

}  // namespace

bool bike_worlds_timed = false;
BikeWorldsFigures bike_worlds_figures = {};

void bike_worlds_collide_step(Bike *const *bikes, int count, Bike *const *ground, Bike *const *by_speed,
                              int colliding, const BikeWorldsRide *ride)
{
    CollideJob &job = collide_job;
    job.ride = ride;
    job.world_count = 0;
    if (physics.world)
        world_index(job, physics.world);
    for (int i = 0; i < count; i++)
        if (bikes[i])
            world_index(job, dBodyGetWorld(bikes[i]->bodies[0]));
    // Every bike that collides is among `bikes`, so no world is added here:
    // the lists only fill in the worlds' bikes.
    list_by_world(job, ground, colliding, job.ground, job.ground_start);
    list_by_world(job, by_speed, colliding, job.by_speed, job.speed_start);
    Bike *listed[GROUPED_MAX];
    int listed_count = 0;
    for (int i = 0; i < count && listed_count < GROUPED_MAX; i++)
        if (bikes[i])
            listed[listed_count++] = bikes[i];
    list_by_world(job, listed, listed_count, job.members, job.member_start);
    // An insertion sort: stable, and no buffer to allocate in the tick.
    auto bikes_in = [&](int w) { return job.member_start[w + 1] - job.member_start[w]; };
    for (int w = 0; w < job.world_count; w++) {
        int i = w;
        for (; i > 0 && bikes_in(w) > bikes_in(job.run_world[i - 1]); i--)
            job.run_world[i] = job.run_world[i - 1];
        job.run_world[i] = w;
    }
    for (int i = 0; i < job.world_count; i++)
        job.run_order[i] = job.worlds[job.run_world[i]];
    if (bike_worlds_timed)
        job.start = std::chrono::steady_clock::now();
    const PhysicsWorldsJob run = {job.run_order,
                                  job.world_count,
                                  collide_world,
                                  world_stepped,
                                  ride && ride->ride ? ride_world : nullptr,
                                  &job,
                                  PHYSICS_DT};
    physics_run_worlds(run);
    if (bike_worlds_timed)
        note_figures(job);
}

void bike_worlds_step(Bike *const *bikes, int count, const BikeWorldsRide *ride)
{
    bike_worlds_collide_step(bikes, count, nullptr, nullptr, 0, ride);
}
