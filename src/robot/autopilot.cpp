// Placeholder until the auto pilot is built: a robot is marked as one and
// otherwise sits still.
#include "robot/autopilot.h"

#include "bike/bike.h"

void autopilot_set_personality(Bike *bike, const char *)
{
    if (bike)
        bike->personality = 1;
}

void autopilot_update(Bike *)
{
}
