// Crashes are not built yet: no crash test fires, so the rider stays on the
// seat and none of the thrown-rider steps has anything to do.
#include "bike/bike_crash.h"

void bike_check_crash(Bike *)
{
}

void bike_throw_rider(Bike *)
{
}

void bike_crash_recovery_step(Bike *)
{
}

void bike_thrown_feet_step(Bike *)
{
}
