// Which physics world each bike is in. Bikes that may touch in a tick share
// a world; a bike that can touch no other has one of its own, so that the
// worlds can be stepped side by side on the worker threads. The groups are
// worked out from the bikes' state alone, in slot order, so every machine
// and every number of workers makes the same groups and rides the same
// race.
#pragma once

struct Bike;

// Puts every bike of the list in the world of its group, right before the
// tick's collisions and from the state they see: bikes that may touch
// share the world of the lowest slot among them, directly or through
// others. Two may touch when their bounds meet (the sphere about the frame
// that holds every part, by which the collision pass decides whether to
// test the pair) and so does a sphere about a part of each (outside which
// the pass makes no contact between those parts). The bounds need not grow
// by a tick's motion, as nothing moves between the grouping and the
// contacts; the next tick groups again. A bike stopped for a non-finite
// state stays where it is. NULL entries are skipped.
void bike_worlds_group(Bike *const *bikes, int count);
// The riders' work of a tick, handed out with the worlds' steps as one job:
// stepped() for each bike right after its world stepped, on the thread that
// stepped it (it may read that bike only); once every world has stepped,
// ride() for each world with its bikes in their order in the tick's list
// (it may touch those bikes and their world only: their controls, forces
// and the one-tick joints of the next step). Either may be NULL.
struct BikeWorldsRide {
    void (*stepped)(void *context, Bike *bike);
    void (*ride)(void *context, Bike *const *bikes, int count);
    void *context;
};
// Steps the main world and every world that holds a bike of the list, on
// the physics worker threads (bike_worlds_collide_step with no bike to
// collide).
void bike_worlds_step(Bike *const *bikes, int count, const BikeWorldsRide *ride = nullptr);
// The collisions and the step of a tick together, world by world on the
// worker threads: in each world its bikes of `ground` meet the ground (in
// that order), then its bikes of `by_speed` (the same bikes, fastest first)
// meet each other in pairs, as bike_collide_bikes takes them, and the world
// steps; then, when given, the riders' work. A world's joints come in the
// order the collisions of the whole list, made one after the other, would
// give them, so each world moves as it would then. Bikes of two worlds are
// never paired: grouping put every two bikes that may touch in one world.
// `bikes` (NULL entries skipped) are all the bikes whose worlds step;
// `ground` and `by_speed` hold `colliding` of them. Every world's one-tick
// joints of this step are gone after it.
void bike_worlds_collide_step(Bike *const *bikes, int count, Bike *const *ground, Bike *const *by_speed,
                              int colliding, const BikeWorldsRide *ride = nullptr);

// The figures of the last worlds job, for the benchmarks, kept while
// bike_worlds_timed is set: the worlds stepped and the bikes of the largest,
// the seconds from handing the job out until the last world had stepped,
// the longest world's contacts and step, all worlds' contacts and steps and
// all their riders' work summed.
struct BikeWorldsFigures {
    int worlds;
    int largest_bikes;
    double stepped_seconds;
    double longest_step_seconds;
    double step_seconds;
    double ride_seconds;
};
extern bool bike_worlds_timed;
extern BikeWorldsFigures bike_worlds_figures;
