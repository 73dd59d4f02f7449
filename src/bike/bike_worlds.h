// Which physics world each bike is in. Bikes that may touch in a tick share
// a world; a bike that can touch no other has one of its own, so that the
// worlds can be stepped side by side on the worker threads. The groups are
// worked out from the bikes' state alone, in slot order, so every machine
// and every number of workers makes the same groups and rides the same
// race.
#pragma once

struct Bike;

// Puts every bike of the list in the world of its group, right before the
// tick's collisions and from the state they see: bikes whose bounds (the
// sphere about the frame that holds every part, by which the collision pass
// decides whether two bikes can touch) meet, directly or through others,
// share the world of the lowest slot among them. The bounds need not grow
// by a tick's motion, as nothing moves between the grouping and the
// contacts; the next tick groups again. A bike stopped for a non-finite
// state stays where it is. NULL entries are skipped.
void bike_worlds_group(Bike *const *bikes, int count);
// Steps the main world and every world that holds a bike of the list, on
// the physics worker threads, then empties the contact group.
void bike_worlds_step(Bike *const *bikes, int count);
