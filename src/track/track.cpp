// Placeholder until track loading is built: no track is ever loaded.
#include "track/track.h"

void free_track()
{
}
