// Placeholder until results are built: the standings list the bikes in slot
// order with the gates each has passed.
#include "game/results.h"

#include "bike/bike.h"
#include "game/race.h"

void race_update_results()
{
    race.standings_count = 0;
    for (int i = 0; i < MAX_BIKES; i++)
        if (race.bikes[i])
            race.standings[race.standings_count++] = RaceResult{i, race.bikes[i]->gates_passed, 0};
}
