// Placeholder until the simulation tick is built: the race does not move.
#include "game/sim_tick.h"

DynArray object_pass_scratch[2];

void sim_tick()
{
}
