// Engine sound synthesis, one voice per bike slot.
#pragma once

struct Bike;
struct KovaAudioDevice;
struct KovaSound;

struct EngineVoice {
    KovaSound *sound;
};

extern EngineVoice engine_voices[40];

// Sets the voice up for the bike with a stream on the device (none without).
void engine_voice_init(EngineVoice *voice, const Bike *bike, KovaAudioDevice *device);
// Frees the voice's stream; the voice is left without a sound.
void engine_voice_free(EngineVoice *voice);

// Synthesises the samples due for the bike's voice and streams them, with
// the volume scaled by the factor.
void update_engine_sound(Bike *bike, EngineVoice *voice, float volume);
