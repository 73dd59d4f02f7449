// Which physics world each bike is in. Bikes that may touch in a tick share
// a world; a bike that can touch no other has one of its own, so that the
// worlds can be stepped side by side on the worker threads. The groups are
// worked out from the bikes' state alone, in slot order, so every machine
// and every number of workers makes the same groups and rides the same
// race.
#pragma once

struct Bike;

// Puts every bike of the list in the world of its group, ahead of the
// tick's collisions: bikes whose bounds (the frame and the reach of every
// part, grown by the distance the bike's fastest body covers in a tick)
// meet share the world of the lowest slot among them. A bike stopped for a
// non-finite state stays where it is. NULL entries are skipped.
void bike_worlds_group(Bike *const *bikes, int count);
// Steps the main world and every world that holds a bike of the list, on
// the physics worker threads, then empties the contact group.
void bike_worlds_step(Bike *const *bikes, int count);
