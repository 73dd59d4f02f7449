// Placeholder until bikes are built: no bike ever exists.
#include "bike/bike.h"

void bike_free(Bike *)
{
}
