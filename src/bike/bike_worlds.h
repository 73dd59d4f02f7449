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
// Steps the main world and every world that holds a bike of the list, on
// the physics worker threads (bike_worlds_collide_step with no bike to
// collide), then empties the contact groups.
void bike_worlds_step(Bike *const *bikes, int count);
// The collisions and the step of a tick together, world by world on the
// worker threads: in each world its bikes of `ground` meet the ground (in
// that order), then its bikes of `by_speed` (the same bikes, fastest first)
// meet each other in pairs, as bike_collide_bikes takes them, and the world
// steps. A world's joints come in the order the collisions of the whole
// list, made one after the other, would give them, so each world moves as
// it would then. Bikes of two worlds are never paired: grouping put every
// two bikes that may touch in one world. `bikes` (NULL entries skipped)
// are all the bikes whose worlds step; `ground` and `by_speed` hold
// `colliding` of them. Empties the contact groups.
void bike_worlds_collide_step(Bike *const *bikes, int count, Bike *const *ground, Bike *const *by_speed,
                              int colliding);
