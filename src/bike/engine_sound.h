// Engine sound synthesis, one voice per bike slot. Each voice starts a short
// wave (one cylinder firing) at the engine's firing rate, scales it by the
// throttle, drops firings at random under engine braking, and feeds the sum
// through an eight-tap comb whose delays are the round trips of sound in the
// exhaust pipe. The samples go into a looping 8-bit stream written a little
// ahead of the play position; the stream's rate carries the Doppler shift
// towards the camera, its volume falls with distance and its pan follows the
// camera's right-hand direction.
#pragma once

#include <cstdint>

struct Bike;
struct KovaAudioDevice;
struct KovaSound;

constexpr int ENGINE_VOICE_SAMPLES = 32768;  // samples in a voice's ring and stream
constexpr int ENGINE_VOICE_RATE = 44100;     // synthesis rate, Hz
constexpr int ENGINE_WAVE_SIZE = 1024;       // entries of a firing's wave table
constexpr int ENGINE_COMB_TAPS = 8;
constexpr int ENGINE_VOICE_COUNT = 40;
// The stream is kept this many samples (0.1 s) ahead of the player, and no
// call synthesises more than ENGINE_WRITE_MAX (0.2 s).
constexpr int ENGINE_WRITE_AHEAD = 4410;
constexpr int ENGINE_WRITE_MAX = 8820;
constexpr int ENGINE_VOICE_START = 11025;  // first ring index synthesised
constexpr float speed_of_sound = 1140.63f;   // ft/s

// Bounds of the retuning values: a pipe (and the spread of its taps) from
// 1/64 ft, so that every tap lies at least one sample back, to 400 ft, so
// that every tap lies inside the ring; a comb gain short of ±1, so that the
// comb's feedback always dies away.
constexpr float ENGINE_PIPE_MIN = 1.0f / 64;
constexpr float ENGINE_PIPE_MAX = 400.0f;
constexpr float ENGINE_COMB_GAIN_LIMIT = 0.99f;

// One sound profile: the wave of a firing, the exhaust comb, the firing rate
// and when the engine misfires.
struct EngineProfile {
    const float *wave;  // ENGINE_WAVE_SIZE entries
    float comb_gain;
    float firings_per_rev;
    float misfire_torque_low;   // lb·ft: at or below, every firing misfires
    float misfire_torque_high;  // lb·ft: at or above, none does
    float amp_closed;           // strength of a firing at closed throttle
    float amp_open;             // ... and wide open
    int taps[ENGINE_COMB_TAPS];  // ring offsets of the comb's delayed samples
};

extern EngineProfile engine_profile_four_stroke;
extern EngineProfile engine_profile_two_stroke;

// The synthesis state of one bike's engine.
struct EngineVoice {
    KovaSound *sound;  // the looping stream, or NULL without audio
    const EngineProfile *profile;
    float ring[ENGINE_VOICE_SAMPLES];  // synthesised samples
    float firing_amplitude;            // strength of the current firing
    float firing_frequency;            // firings per second
    float gain;                        // 1; 0 mutes the voice
    int write_pos;                     // next ring index to synthesise
    int phase;                         // 24-bit phase within the current firing
    int misfire;                       // 1 while the current firing is a misfire
    uint32_t random;                   // state of the voice's own random numbers
};

extern EngineVoice engine_voices[ENGINE_VOICE_COUNT];

// Sets the voice up for the bike (NULL for none: the four-stroke profile):
// a cleared ring and, with a device, a new looping stream of silence,
// playing at volume 0. A sound the voice already holds is freed first, so
// the voice must hold a live sound or NULL. Without a device, or when the
// stream cannot be made, the voice has no sound and no audio call is made.
// The random numbers are seeded from the bike's slot, so a run repeats.
void engine_voice_init(EngineVoice *voice, const Bike *bike, KovaAudioDevice *device);
// Frees the voice's stream (if any); the voice is left without a sound.
void engine_voice_free(EngineVoice *voice);

// Once per frame for each bike with a voice: synthesises the samples that
// keep the stream ENGINE_WRITE_AHEAD ahead of the player (at most
// ENGINE_WRITE_MAX), streams them, and sets the rate (Doppler), volume
// (distance, volume x gain) and pan from the camera. A NULL bike or voice,
// or a voice without a sound, writes nothing.
void update_engine_sound(Bike *bike, EngineVoice *voice, float volume);

// Retunes a profile: new comb taps for a pipe of the length and tap spread
// (feet) and a new comb gain, each held inside the bounds above and the
// spread limited to the length; values that are not finite take the bound
// nearest zero (ENGINE_PIPE_MIN, gain 0).
void engine_profile_set_pipe(EngineProfile *profile, float length, float spread, float comb_gain);
// The console's "pipe2" and "pipe4": up to three numbers (length, spread,
// comb gain) read from the text (NULL reads none); numbers that cannot be
// read, or are not finite, take the profile's defaults (two-stroke 1.75,
// 0.3, -0.75; four-stroke 5, 0.91820717, -0.85). Reports "125 pipe updated"
// or "250f pipe updated" on the console.
void engine_sound_pipe2(const char *args);
void engine_sound_pipe4(const char *args);
