// Timing gates and laps are not built yet: no bike passes a gate, so none
// finishes and the track offers no target point.
#include "bike/bike_progress.h"

#include "bike/bike.h"

int bike_check_finished(Bike *bike)
{
    return bike->finished ? 1 : 0;
}

int bike_progress_target_point(Bike *, float *, int)
{
    return 0;
}
