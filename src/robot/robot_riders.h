// The riders' part of a tick, handed to the worker threads with the world
// steps as one job: each robot's auto pilot and every bike's control step,
// world by world, in slot order within a world, on the workers once every
// world has stepped. A bike whose work this tick would draw from the race's
// one random stream or read or write what other bikes' work reads (a robot
// at the start or picking its next line, a stopped bike asking whether the
// race is over) is left to the tick's own thread, which then runs, in slot
// order, those bikes' work and every bike's after() (its progress): each
// draw, each pick and each question comes in the order and from the state
// of the race ridden one bike after the other, so the race is the same bits
// with any number of workers. A tick that finds a bike's state non-finite
// after the step runs all of it on the tick's own thread.
#pragma once

struct Bike;

struct RobotRiders {
    Bike *const *bikes;  // by slot; NULL entries skipped
    int count;
    // Per slot: the auto pilot rides it (NULL: every bike, as its
    // personality says), and its control step simulates it (NULL: all).
    const unsigned char *robots;
    const unsigned char *simulated;
    // False: all of the riders' work on the tick's own thread (online play).
    bool on_workers;
    // On the tick's own thread: once the job is over, then, in slot order,
    // once the slot's auto pilot and control step have run (its progress).
    // Either may be NULL.
    void (*job_done)(void *context);
    void (*after)(void *context, int slot, Bike *bike);
    void *context;
};

// Steps the worlds of riders.bikes as bike_worlds_collide_step does (with
// the collisions of `ground` and `by_speed`, `colliding` of them; none for
// a tick whose collisions are made already), then the riders' work.
void robot_riders_tick(const RobotRiders &riders, Bike *const *ground, Bike *const *by_speed, int colliding);
// Bikes whose auto pilot and control step the last tick left to its own
// thread.
extern int robot_riders_on_tick_thread;
// Rides on the workers that drew from the random stream or picked a line
// all the same, since the program started: never, while the tick tells
// those bikes rightly (a test watches it).
extern long robot_riders_strays;
