// The physics world the bikes live in: the ODE world, the contact group that
// holds the one-tick joints, the ground, and the race tick the bikes read.
// The start-up creates the world; the simulation tick (or a headless scene)
// writes the tick before it steps the bikes.
#pragma once

#include <ode/ode.h>

struct TaskPool;
struct Terrain;

constexpr int TICK_RATE_PHYSICS = 128;
constexpr float PHYSICS_DT = 1.0f / 128.0f;
constexpr float PHYSICS_GRAVITY = 32.0f;  // ft/s², downwards

struct PhysicsWorld {
    dWorldID world;
    dJointGroupID contact_group;  // one-tick joints, emptied after each step
    Terrain *terrain;             // the ground the wheels and shapes touch and thrown dirt reshapes
    int tick;                     // the race tick
    int timing_gate_count;        // gates of the loaded track (0 = none)
    // Worker threads for the work of a tick that is each bike's own; NULL:
    // all of it on the thread that steps the world. The race comes out the
    // same either way.
    TaskPool *workers;
};

extern PhysicsWorld physics;

// Creates the world with gravity (0, -32, 0) and the contact group.
void physics_world_create();
// Destroys the contact group and the world (bikes must be freed first).
void physics_world_destroy();
// Replaces the tick's worker threads by `count` new ones (0 or less: none).
// The pool outlives the world; no tick may be running.
void physics_set_workers(int count);
