// One fixed tick of the whole race.
#pragma once

#include "resources/helpers.h"

// Advances the race by one tick of 1/128 s.
void sim_tick();

// The object pass's two lists of statue indices (int), used alternately while
// merging cell lists; created at start-up, freed at shutdown.
extern DynArray object_pass_scratch[2];
