#include "bike/engine_sound.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_drivetrain.h"
#include "platform/kova_audio.h"
#include "resources/helpers.h"
#include "resources/shared_state.h"
#include "resources/vec3.h"

namespace {

constexpr int RING_MASK = ENGINE_VOICE_SAMPLES - 1;
static_assert((ENGINE_VOICE_SAMPLES & RING_MASK) == 0, "the ring is a power of two");
constexpr int PHASE_ONE = 1 << 24;  // one whole firing
constexpr int PHASE_TO_WAVE = 14;   // 24-bit phase to a 10-bit wave index
constexpr float MISFIRE_AMPLITUDE = 0.25f;
constexpr float MIN_FIRING_FREQUENCY = 20.0f;
// Far above any engine (a two-stroke at 20000 rpm fires at about 344 Hz);
// keeps a runaway engine speed from stepping the phase more than a firing
// per sample.
constexpr float MAX_FIRING_FREQUENCY = ENGINE_VOICE_RATE / 4.0f;
constexpr float START_FIRING_FREQUENCY = 10.0f;
constexpr float SEVENTH = 0.142857149f;

// The default pipes.
constexpr float TWO_STROKE_PIPE = 1.75f, TWO_STROKE_SPREAD = 0.3f, TWO_STROKE_GAIN = -0.75f;
constexpr float FOUR_STROKE_PIPE = 5.0f, FOUR_STROKE_SPREAD = 0.91820717f, FOUR_STROKE_GAIN = -0.85f;

// Tap j of a pipe: the sound reflected from L_j = length - (j + j²/49) x
// 0.125 x spread feet along it comes back after 2 L_j / c seconds; the tap
// is the ring offset of the sample that many samples ago, kept at least
// one sample back and inside the ring.
constexpr int tap_offset(float length, float spread, int j)
{
    float seventh = static_cast<float>(j) * SEVENTH;
    float reflected = length - (static_cast<float>(j) + seventh * seventh) * 0.125f * spread;
    float delay = reflected / speed_of_sound * static_cast<float>(ENGINE_VOICE_RATE) * 2.0f;
    int samples;
    if (delay >= static_cast<float>(ENGINE_VOICE_SAMPLES - 1))
        samples = ENGINE_VOICE_SAMPLES - 1;
    else if (delay >= 1.0f)
        samples = static_cast<int>(delay);
    else
        samples = 1;
    return ENGINE_VOICE_SAMPLES - samples;
}

constexpr void set_taps(int (&taps)[ENGINE_COMB_TAPS], float length, float spread)
{
    for (int j = 0; j < ENGINE_COMB_TAPS; j++)
        taps[j] = tap_offset(length, spread, j);
}

float wave_four_stroke[ENGINE_WAVE_SIZE];
float wave_two_stroke[ENGINE_WAVE_SIZE];

constexpr EngineProfile make_profile(const float *wave, float comb_gain, float firings_per_rev, float misfire_low,
                                     float misfire_high, float amp_closed, float amp_open, float pipe, float spread)
{
    EngineProfile profile{wave, comb_gain, firings_per_rev, misfire_low, misfire_high, amp_closed, amp_open, {}};
    set_taps(profile.taps, pipe, spread);
    return profile;
}

// The wave tables, built once before the first voice needs them.
void build_waves()
{
    static bool built = false;
    if (built)
        return;
    built = true;
    const float pi = 3.14159265358979f;
    for (int i = 0; i < ENGINE_WAVE_SIZE; i++) {
        float r = static_cast<float>(i) / static_cast<float>(ENGINE_WAVE_SIZE - 1);
        // Four-stroke: a slow rumble of three half-waves with a ringing
        // burst over the first quarter of the firing.
        float t = (std::fabs(std::sin(3 * pi * r + 0.5246f)) - 0.5f) * 0.5f;
        wave_four_stroke[i] = r < 0.25f ? t + std::sin(16 * pi * r) * (1 - 4 * r) : t;
        // Two-stroke: one sharp decaying wave, then quiet.
        wave_two_stroke[i] = r < 0.25f ? std::sin(8 * pi * r) * (1 - 4 * r) : 0.0f;
    }
}

// Uniform integers in 0..32767 from the voice's own generator, so the
// engine sound never draws on the game's random numbers.
int voice_random(EngineVoice *voice)
{
    voice->random = voice->random * 1103515245u + 12345u;
    return static_cast<int>((voice->random >> 16) & 0x7FFF);
}

int phase_increment(float firing_frequency)
{
    return static_cast<int>(std::lround(firing_frequency / ENGINE_VOICE_RATE * PHASE_ONE));
}

// A float limited to lo..hi, or fallback when it is not finite.
float bounded(float x, float lo, float hi, float fallback)
{
    return std::isfinite(x) ? clampf(x, lo, hi) : fallback;
}

// Synthesises n samples into the ring from write_pos on, and leaves their
// 8-bit forms in bytes.
void synthesise(EngineVoice *voice, int n, float rpm, float throttle, float torque, unsigned char *bytes)
{
    const EngineProfile *profile = voice->profile;
    const float *wave = profile->wave;
    float comb = profile->comb_gain * 0.125f;
    int inc = phase_increment(voice->firing_frequency);
    int pos = voice->write_pos & RING_MASK;
    float *ring = voice->ring;
    for (int i = 0; i < n; i++) {
        float s = 0;
        for (int tap : profile->taps)
            s += ring[(pos + tap) & RING_MASK];
        float a = voice->firing_amplitude;
        if (voice->misfire && a > MISFIRE_AMPLITUDE)
            a = MISFIRE_AMPLITUDE;
        else if (a > 1)
            a = 1;
        float x = s * comb + wave[(voice->phase >> PHASE_TO_WAVE) & (ENGINE_WAVE_SIZE - 1)] * a;
        ring[pos] = x;

        voice->phase += inc;
        if (voice->phase >= PHASE_ONE) {
            voice->phase -= PHASE_ONE;
            voice->firing_amplitude = profile->amp_closed + (profile->amp_open - profile->amp_closed) * throttle;
            float b = (torque - profile->misfire_torque_low) /
                      (profile->misfire_torque_high - profile->misfire_torque_low);
            b = clampf(b, 0, 1);
            int r1 = voice_random(voice);
            int r2 = voice_random(voice);
            voice->misfire = b >= r1 / 32767.0f ? 0 : 1;
            float f = rpm * (32 + r2 / 32767.0f) / 32 * profile->firings_per_rev / 60;
            if (!(f >= MIN_FIRING_FREQUENCY))
                f = MIN_FIRING_FREQUENCY;
            else if (f > MAX_FIRING_FREQUENCY)
                f = MAX_FIRING_FREQUENCY;
            voice->firing_frequency = f;
            inc = phase_increment(f);
        }

        float level = x * 127 + 127;
        level = level > 0 ? (level < 255 ? level : 255) : 0;
        bytes[i] = static_cast<unsigned char>(level + 0.5f);
        pos = (pos + 1) & RING_MASK;
    }
    voice->write_pos = pos;
}

void retune(EngineProfile *profile, const char *args, float pipe, float spread, float gain, const char *report)
{
    float values[3] = {pipe, spread, gain};
    float read[3];
    int count = args ? std::sscanf(args, "%f %f %f", &read[0], &read[1], &read[2]) : 0;
    for (int i = 0; i < count && i < 3; i++)
        if (std::isfinite(read[i]))
            values[i] = read[i];
    engine_profile_set_pipe(profile, values[0], values[1], values[2]);
    console_print(report);
}

}  // namespace

EngineProfile engine_profile_four_stroke = make_profile(wave_four_stroke, FOUR_STROKE_GAIN, 0.5f, -2.5f, 2.5f, 0.5f,
                                                        1.0f, FOUR_STROKE_PIPE, FOUR_STROKE_SPREAD);
EngineProfile engine_profile_two_stroke = make_profile(wave_two_stroke, TWO_STROKE_GAIN, 1.0f, -3.5f, 3.5f, 0.75f,
                                                       1.0f, TWO_STROKE_PIPE, TWO_STROKE_SPREAD);

EngineVoice engine_voices[ENGINE_VOICE_COUNT];

void engine_voice_init(EngineVoice *voice, const Bike *bike, KovaAudioDevice *device)
{
    if (!voice)
        return;
    build_waves();
    engine_voice_free(voice);
    if (device) {
        unsigned char silence[ENGINE_VOICE_SAMPLES];
        std::memset(silence, 128, sizeof silence);
        voice->sound = kova_sound_create(device, ENGINE_VOICE_SAMPLES, silence, 0);
        if (voice->sound) {
            kova_sound_set_loop(voice->sound, 1);
            kova_sound_set_volume(voice->sound, 0);
            kova_sound_play(voice->sound);
        }
    }
    voice->profile = bike && bike_is_two_stroke(bike) ? &engine_profile_two_stroke : &engine_profile_four_stroke;
    std::memset(voice->ring, 0, sizeof voice->ring);
    voice->firing_amplitude = 0;
    voice->firing_frequency = START_FIRING_FREQUENCY;
    voice->gain = 1;
    voice->write_pos = ENGINE_VOICE_START;
    voice->phase = 0;
    voice->misfire = 0;
    uint32_t slot = bike ? static_cast<uint32_t>(bike->slot) : 0u;
    voice->random = 0x2545F491u ^ (slot * 0x9E3779B9u);
}

void engine_voice_free(EngineVoice *voice)
{
    if (voice && voice->sound) {
        kova_sound_free(voice->sound);
        voice->sound = nullptr;
    }
}

void update_engine_sound(Bike *bike, EngineVoice *voice, float volume)
{
    if (!bike || !voice || !voice->sound)
        return;
    build_waves();
    if (!voice->profile)
        voice->profile = &engine_profile_four_stroke;

    // 1. The samples that keep the stream written ahead of the player.
    int played = kova_sound_position(voice->sound) & RING_MASK;
    int start = voice->write_pos & RING_MASK;
    int n = (played - start + ENGINE_VOICE_SAMPLES + ENGINE_WRITE_AHEAD) & RING_MASK;
    if (n > ENGINE_WRITE_MAX)
        n = ENGINE_WRITE_MAX;
    if (n > 0) {
        float throttle = bounded(bike_get_throttle(bike), 0, 1, 0);
        unsigned char bytes[ENGINE_WRITE_MAX];
        synthesise(voice, n, bike_get_engine_rpm(bike), throttle, bike_get_engine_torque(bike), bytes);
        kova_sound_write(voice->sound, n, bytes, start);
    }

    // 2. Doppler between the frame and the camera.
    float p[3] = {camera.position[0], camera.position[1], camera.position[2]};
    float vs[3] = {0, 0, 0};
    if (bike->bodies[BIKE_BODY_FRAME]) {
        bike_body_position(bike->bodies[BIKE_BODY_FRAME], p);
        bike_body_velocity(bike->bodies[BIKE_BODY_FRAME], vs);
    }
    float d[3];
    v3_sub(d, camera.position, p);
    float distance_sq = v3_length_sq(d);
    bool apart = distance_sq >= 1.0f / 1024;
    float distance = std::sqrt(distance_sq);
    float u[3] = {0, 0, 0};
    float factor = 1;
    if (apart) {
        v3_scale(u, d, 1 / distance);
        float k = 1 - v3_dot(vs, u) / speed_of_sound;
        float e = 1 - v3_dot(camera.velocity, u) / speed_of_sound;
        factor = 8 * k >= e ? e / k : 0.125f;
    }
    float rate = bounded(ENGINE_VOICE_RATE * factor, 100, 1000000, ENGINE_VOICE_RATE);

    // 3. Volume by distance.
    float falloff = apart ? (distance - 1) / 48 + 1 : 1;
    if (!(falloff >= 1))
        falloff = 1;
    float level = bounded(volume * voice->gain * KOVA_VOLUME_MAX / falloff, 0, KOVA_VOLUME_MAX, 0);

    // 4-5. Rate, volume and pan: a bike on the camera's right pans right.
    kova_sound_set_frequency(voice->sound, static_cast<int>(rate));
    kova_sound_set_volume(voice->sound, static_cast<int>(level));
    float pan = 0;
    if (apart) {
        const float right[3] = {camera.rotation[0], camera.rotation[3], camera.rotation[6]};
        pan = bounded(-v3_dot(u, right) * KOVA_PAN_RIGHT, KOVA_PAN_LEFT, KOVA_PAN_RIGHT, 0);
    }
    kova_sound_set_pan(voice->sound, static_cast<int>(pan));
}

void engine_profile_set_pipe(EngineProfile *profile, float length, float spread, float comb_gain)
{
    if (!profile)
        return;
    length = bounded(length, ENGINE_PIPE_MIN, ENGINE_PIPE_MAX, ENGINE_PIPE_MIN);
    spread = bounded(spread, ENGINE_PIPE_MIN, length, ENGINE_PIPE_MIN);
    set_taps(profile->taps, length, spread);
    profile->comb_gain = bounded(comb_gain, -ENGINE_COMB_GAIN_LIMIT, ENGINE_COMB_GAIN_LIMIT, 0);
}

void engine_sound_pipe2(const char *args)
{
    retune(&engine_profile_two_stroke, args, TWO_STROKE_PIPE, TWO_STROKE_SPREAD, TWO_STROKE_GAIN, "125 pipe updated");
}

void engine_sound_pipe4(const char *args)
{
    retune(&engine_profile_four_stroke, args, FOUR_STROKE_PIPE, FOUR_STROKE_SPREAD, FOUR_STROKE_GAIN,
           "250f pipe updated");
}
