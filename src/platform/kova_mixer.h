// KOVA software mixer: 8-bit unsigned mono sounds, each at its own frequency,
// volume and pan, summed into 8-bit unsigned mono or interleaved stereo output
// one fragment or block at a time. Voices wait in lists by loudness so only
// the loudest few are mixed audibly; level changes wait for the waveform's
// next crossing of the middle so they do not click. The mixer takes no lock:
// its caller serialises every operation and the mix.
#pragma once

#include <cstdint>

#include "platform/audio_drivers.h"

constexpr int MIXER_LEVELS = 32;

// Voice flags.
constexpr unsigned MIXER_LOOP = 1u << 0;
constexpr unsigned MIXER_QUEUED = 1u << 1;
constexpr unsigned MIXER_STEREO = 1u << 2;
constexpr unsigned MIXER_RESTART = 1u << 3;
constexpr unsigned MIXER_FINISHED = 1u << 4;
// A side ran off the end of a non-looping sound during this mix; the voice
// leaves the lists after it. Kept apart from MIXER_FINISHED so that the other
// side of a stereo voice, mixed later in the same block, still plays its own
// samples to the end instead of being cut off at the first crossing.
constexpr unsigned MIXER_ENDED = 1u << 5;

struct MixerVoice;

// One side (left or right) of a voice: its place in a level list and in the
// samples.
struct MixerSide {
    MixerVoice *voice;
    MixerSide *next;
    MixerSide *prev;
    uint32_t position;
    uint32_t fraction;
    int level;
    int previous_level;
};

struct KovaMixer;

// The KovaSound of the mixer drivers.
struct MixerVoice : KovaSound {
    MixerSide side[2];
    unsigned flags;
    int rate;
    int frequency;
    int volume;
    int pan;
    KovaSampleBlock *block;
    KovaMixer *mixer;
};

struct KovaMixer {
    unsigned char *output;
    int32_t *left;
    int32_t *right;  // stereo only
    int side_limit;
    int stereo;
    int rate;
    int block_samples;
    // Heads of the level lists, [0] left and [1] right, by level.
    MixerSide *lists[2][MIXER_LEVELS];
};

// Sets up a mixer over caller-owned buffers: output of block_samples bytes
// (twice that in stereo), the left and, in stereo, right accumulators of
// block_samples values each.
void kova_mixer_init(KovaMixer *mixer, int stereo, int rate, int block_samples, int side_limit,
                     unsigned char *output, int32_t *left, int32_t *right);

MixerVoice *kova_mixer_create(KovaMixer *mixer, int length, const unsigned char *samples, int rate);
MixerVoice *kova_mixer_duplicate(MixerVoice *voice);
void kova_mixer_free(MixerVoice *voice);
int kova_mixer_play(MixerVoice *voice);
int kova_mixer_stop(MixerVoice *voice);
int kova_mixer_set_frequency(MixerVoice *voice, int hz);
int kova_mixer_set_volume(MixerVoice *voice, int volume);
int kova_mixer_set_pan(MixerVoice *voice, int pan);
int kova_mixer_set_loop(MixerVoice *voice, int loop);
int kova_mixer_position(MixerVoice *voice);
int kova_mixer_write(MixerVoice *voice, int length, const unsigned char *samples, int offset);
// Mixes one fragment or block into the output buffer.
void kova_mixer_mix(KovaMixer *mixer);
