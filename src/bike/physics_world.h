// The physics worlds the bikes live in: the main ODE world, where bikes are
// built and headless scenes step, and a world for each group of bikes that
// may touch (a bike alone is a group of its own), so that groups step side
// by side on the worker threads. Beside them: the contact group that holds
// the one-tick joints of every world, the ground, and the race tick the
// bikes read. The start-up creates the worlds; the simulation tick (or a
// headless scene) writes the tick before it steps the bikes.
//
// Every world has the main world's parameters and a threading
// implementation of its own, so worlds stepped on different threads share
// nothing: a world's motion is the same bits whichever thread steps it,
// and the same as its islands would have in one world.
#pragma once

#include <ode/ode.h>

struct TaskPool;
struct Terrain;

constexpr int TICK_RATE_PHYSICS = 128;
constexpr float PHYSICS_DT = 1.0f / 128.0f;
constexpr float PHYSICS_GRAVITY = 32.0f;  // ft/s², downwards
// Group worlds: one for each bike slot (a slot beyond shares by its
// remainder, which only makes a world hold more bikes).
constexpr int PHYSICS_GROUP_WORLDS = 64;
// Most worker threads the tick runs: more find too little work to share.
constexpr int PHYSICS_WORKERS_MAX = 8;

struct PhysicsWorld {
    dWorldID world;
    dJointGroupID contact_group;  // the main world's one-tick joints, emptied after each step
    Terrain *terrain;             // the ground the wheels and shapes touch and thrown dirt reshapes
    int tick;                     // the race tick
    int timing_gate_count;        // gates of the loaded track (0 = none)
    // Worker threads for the work of a tick that is each bike's own and for
    // stepping the worlds; NULL: all of it on the calling thread. The race
    // comes out the same either way.
    TaskPool *workers;
    // The group worlds, each made when first wanted, and the threading
    // implementations of every world (the main world's first).
    dWorldID group_worlds[PHYSICS_GROUP_WORLDS];
    dJointGroupID group_contacts[PHYSICS_GROUP_WORLDS];  // the one-tick joints of each group world
    dThreadingImplementationID threading[PHYSICS_GROUP_WORLDS + 1];
    // Joints asked for between bodies of two different worlds, which cannot
    // be made (none are, when the grouping is right).
    int cross_world_joints;
    int world_moves;   // bikes made again in another world since the worlds were created
    int world_stamps;  // the last stamp given to a bike made (Bike::world_stamp)
};

extern PhysicsWorld physics;

// Creates the main world with gravity (0, -32, 0) and the contact group.
void physics_world_create();
// Destroys the contact group and every world (bikes must be freed first).
void physics_world_destroy();
// Replaces the tick's worker threads by `count` new ones (0 or less: none).
// The pool outlives the world; no tick may be running.
void physics_set_workers(int count);
// The worker threads the game takes unless told otherwise: the CPUs the
// process may use (its affinity mask and cgroup CPU quota) less the one that
// runs the game, at most PHYSICS_WORKERS_MAX.
int physics_default_workers();

// Group world `index` (taken modulo PHYSICS_GROUP_WORLDS), made on first use
// with the main world's parameters.
dWorldID physics_group_world(int index);

// The worlds of a tick stepped side by side, as one job of the worker
// threads: for each world i of the list, before(context, i), the step by dt
// and the end of its one-tick joints, then stepped(context, i); once every
// world has stepped, ride(context, i) for each. before() may make joints
// between the bodies of world i only (they are stepped at once and never
// follow a bike into another world); ride() may make the one-tick joints of
// the next step for the bodies of world i (noted, so that they can follow
// their bike). Each touches nothing that the work of another world touches.
// The list must not hold a world twice. Any callback may be NULL.
struct PhysicsWorldsJob {
    const dWorldID *worlds;
    int count;
    void (*before)(void *context, int item);
    void (*stepped)(void *context, int item);
    void (*ride)(void *context, int item);
    void *context;
    dReal dt;
};
// Runs the job; the worlds not in the list lose their one-tick joints first
// (a bike made again elsewhere left its old ones there), and the notes of
// the joints made before go.
void physics_run_worlds(const PhysicsWorldsJob &job);

// The one-tick joints, each in the contact group of its world. A contact joint or a world-axis motor between a and
// b (either may be NULL, the static world), made in the world of its
// bodies and noted so that it can be made again when its bikes change
// world before it is stepped. NULL when the bodies are in two worlds.
dJointID physics_contact(dBodyID a, dBodyID b, const dContact &contact, dJointFeedback *feedback = nullptr);
dJointID physics_axis_motor(dBodyID body, const float axis[3], float velocity, float max_force);
// Makes a noted one-tick joint again with its bodies mapped: a body found
// in `from` becomes the body at the same index of `to` (the bodies' copies
// in another world). NULL when `old` is no noted joint of this tick, or
// when it reaches a body outside `from`.
dJointID physics_remake_tick_joint(dJointID old, const dBodyID *from, const dBodyID *to, int count);
// Empties the contact group: every one-tick joint goes, with its note.
void physics_contacts_empty();
