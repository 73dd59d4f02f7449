// Placeholder until track loading is built: no track is ever loaded.
#include "track/track.h"

TrackTiming track_timing;

void free_track()
{
}
