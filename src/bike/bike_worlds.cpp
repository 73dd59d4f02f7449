#include "bike/bike_worlds.h"

#include <algorithm>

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
};

GroupBound group_bound(const Bike *bike)
{
    GroupBound bound;
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], bound.frame);
    bound.reach = bike_contact_reach(bike) + GROUP_MARGIN;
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

void bike_worlds_step(Bike *const *bikes, int count)
{
    dWorldID worlds[GROUPED_MAX + 1];
    int n = 0;
    if (physics.world)
        worlds[n++] = physics.world;
    for (int i = 0; i < count; i++) {
        if (!bikes[i])
            continue;
        dWorldID world = dBodyGetWorld(bikes[i]->bodies[0]);
        if (std::find(worlds, worlds + n, world) == worlds + n && n < GROUPED_MAX + 1)
            worlds[n++] = world;
    }
    physics_step_worlds(worlds, n, PHYSICS_DT);
    physics_contacts_empty();
}
