// Inside the KOVA audio layer: the driver tables, the shared sample copy and
// the option sizes the drivers read.
#pragma once

#include "platform/kova_audio.h"

// Base records of the drivers' own device and sound records.
struct KovaAudioDevice {};
struct KovaSound {};

extern const KovaAudioDriver kova_waveout_driver;
extern const KovaAudioDriver kova_dsound_driver;
extern const KovaAudioDriver kova_readback_driver;

// A driver's copy of a sound's samples, shared by its duplicates: the count of
// sounds on it, the length in bytes, then the bytes.
struct KovaSampleBlock {
    int count;
    int length;
    unsigned char *bytes() { return reinterpret_cast<unsigned char *>(this + 1); }
};

// A block of length bytes (length > 0) with count 1, or NULL without memory.
KovaSampleBlock *kova_sample_block_new(int length);
// Drops one sound's hold; the block goes at count 0.
void kova_sample_block_release(KovaSampleBlock *block);
// Stores length bytes at offset, wrapping at the block's end; when length
// exceeds the block only the last block-length bytes are stored, starting
// length - block-length further on. 0 for NULL samples or a negative length.
int kova_sample_block_write(KovaSampleBlock *block, int length, const unsigned char *samples, int offset);

// The option sizes, clamped to ranges the drivers can work with.
constexpr int KOVA_SIDES_MIN = 1, KOVA_SIDES_MAX = 256;
constexpr int KOVA_RATE_MIN = 8000, KOVA_RATE_MAX = 192000;
constexpr int KOVA_MIXAHEAD_FRAGMENTS_MAX = 32;
// "sound-channels": most voice sides mixed audibly per fragment or block.
int kova_option_sound_channels();
// "sound-rate": the mixer driver's output rate in Hz.
int kova_option_sound_rate();
// "sound-mixahead": milliseconds, as a count of 1/64 s fragments, 1..32.
int kova_option_mixahead_fragments();

// The voice driver's level conversion: a level 0..0x7FFF to hundredths of a
// decibel (-10000..0), interpolated in the 1025-entry table.
int kova_dsound_millibels(int level);
// Volume (0..0x7FFF) and pan (-0x7FFF..0x7FFF) as the voice driver's volume
// and pan in millibels: a negative pan attenuates the right side, a positive
// one the left side.
void kova_dsound_levels(int volume, int pan, int *volume_millibels, int *pan_millibels);

// The layer's current driver and device, for the drivers' test hooks.
void kova_audio_make_current(const KovaAudioDriver *driver, KovaAudioDevice *device);
bool kova_audio_is_current(const KovaAudioDriver *driver);
KovaAudioDevice *kova_audio_current_device();
