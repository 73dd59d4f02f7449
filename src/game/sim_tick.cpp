// Placeholder until the simulation tick is built: the race does not move.
#include "game/sim_tick.h"

void sim_tick()
{
}
