// Placeholder until bike drawing is built: nothing is drawn.
#include "bike/bike_draw.h"

void bike_draw(Bike *, int, float)
{
}
