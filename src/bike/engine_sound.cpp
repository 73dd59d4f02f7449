// Placeholder until the engine sound is built: the voices stay silent.
#include "bike/engine_sound.h"

EngineVoice engine_voices[40];

void update_engine_sound(Bike *, EngineVoice *, float)
{
}

void engine_voice_init(EngineVoice *voice, const Bike *, KovaAudioDevice *)
{
    voice->sound = nullptr;
}

void engine_voice_free(EngineVoice *voice)
{
    voice->sound = nullptr;
}
