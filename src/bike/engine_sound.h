// Engine sound synthesis, one voice per bike slot.
#pragma once

struct Bike;
struct KovaSound;

struct EngineVoice {
    KovaSound *sound;
};

extern EngineVoice engine_voices[40];

// Synthesises the samples due for the bike's voice and streams them, with
// the volume scaled by the factor.
void update_engine_sound(Bike *bike, EngineVoice *voice, float volume);
