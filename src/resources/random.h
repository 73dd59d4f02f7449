// The game's pseudo-random generator: MT19937, the same sequence for a seed on
// every platform. One process-wide generator; until it is seeded every draw
// gives 0.
#pragma once

#include <cstdint>

void mt_seed(uint32_t seed);
uint32_t mt_next();
