// Placeholder until the engine sound is built: the voices stay silent.
#include "bike/engine_sound.h"

EngineVoice engine_voices[40];

void update_engine_sound(Bike *, EngineVoice *, float)
{
}
