// Placeholder until the points series are built: there are none.
#include "game/series.h"

void series_load_all()
{
}

void series_record_result()
{
}
