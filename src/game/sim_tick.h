// One fixed tick of the whole race.
#pragma once

// Advances the race by one tick of 1/128 s.
void sim_tick();
