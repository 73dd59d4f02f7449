// The game's pseudo-random generator: MT19937, the same sequence for a seed on
// every platform. One process-wide generator; until it is seeded every draw
// gives 0.
#pragma once

#include <cstdint>

void mt_seed(uint32_t seed);
uint32_t mt_next();
// Draws made on the calling thread so far: work that may run on a worker
// thread can tell whether it drew (the stream's order would then hang on
// the threads' timing).
unsigned long mt_thread_draws();
