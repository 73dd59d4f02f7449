// One fixed tick of the whole race.
#pragma once

#include "resources/helpers.h"

struct Bike;

// Advances the race by one tick of 1/128 s.
void sim_tick();
// The bike's collisions with the terrain and with the statues of the grid
// cells around it (a 12 ft square).
void bike_object_pass(Bike *bike);
// Test support: when set, called with the name of each stage of the tick
// as it runs ("collide", "particles", "world step", "robot", "control",
// "progress", "roost", "gate", "clock", "demo"); a slot's "robot" and
// "control" come right before its "progress", once they have run (on a
// worker thread or on the tick's own).
extern void (*sim_tick_trace)(const char *stage, int slot);

// heap_sort comparator of Bike pointers: fastest first.
int compare_bike_speed(const void *a, const void *b);

// The object pass's two lists of statue indices (int), used alternately while
// merging cell lists; created at start-up, freed at shutdown.
extern DynArray object_pass_scratch[2];
