// Placeholder until the bike controls are built: the setters store nothing.
#include "bike/bike_controls.h"

void bike_set_throttle(Bike *, float)
{
}

void bike_set_clutch(Bike *, float)
{
}

void bike_set_front_brake(Bike *, float)
{
}

void bike_set_rear_brake(Bike *, float)
{
}

void bike_set_steer(Bike *, float)
{
}

void bike_set_sit_dab(Bike *, float)
{
}

void bike_set_back_up(Bike *, float)
{
}

void bike_set_lean(Bike *, float)
{
}

void bike_shift_gear(Bike *, int)
{
}

float bike_get_clutch(const Bike *)
{
    return 1.0f;
}
