// Placeholder until roost is built: no wheel throws dirt.
#include "bike/roost.h"

void roost_clear()
{
}

void bike_emit_wheel_particles(Bike *, int)
{
}

void roost_step()
{
}
