// Placeholder until the race start is built: no race ever starts.
#include "game/race.h"

RaceState race;

void start_race(const int *, int, int, int, int, int)
{
}

void practice_respawn()
{
}
