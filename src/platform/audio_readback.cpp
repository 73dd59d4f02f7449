// The read-back driver: the software mixer writing one stereo block into
// memory per pull, on the caller's thread. Deterministic: no clock, no thread.
#include <cstdlib>
#include <new>

#include "platform/kova_log.h"
#include "platform/kova_mixer.h"

namespace {

// Most samples per block: keeps the block buffers well inside int sizes.
constexpr int READBACK_BLOCK_MAX = 1 << 20;

// One open device: the mixer state and the single allocation that holds its three buffers. The
// driver hands it out as a KovaAudioDevice pointer, and calls that need it cast back.
struct ReadbackDevice : KovaAudioDevice {
    KovaMixer mixer;
    void *memory;
};

// The cast is unchecked, so the sound must have come from this driver's create or duplicate.
MixerVoice *voice_of(KovaSound *sound)
{
    return static_cast<MixerVoice *>(sound);
}

// Always fails: this driver has no playback output, so its devices come from
// readback_open_readback.
KovaAudioDevice *readback_open(KovaWindow *)
{
    return nullptr;
}

KovaAudioDevice *readback_open_readback(KovaWindow *, int rate, int block_samples)
{
    kova_log("Opening readback audio...\n");
    // Rejecting zero and negative sizes here keeps the size_t cast below from turning them into
    // huge allocations.
    if (rate <= 0 || block_samples <= 0 || block_samples > READBACK_BLOCK_MAX)
        return nullptr;
    int sides = kova_option_sound_channels();
    // Two accumulators of 32-bit values, then the stereo output: 10 bytes a sample.
    void *memory = std::malloc(static_cast<size_t>(block_samples) * 10);
    auto *device = new (std::nothrow) ReadbackDevice{};
    // Both allocations are tried before either is checked; free and delete accept null, so one
    // branch handles either failing.
    if (!memory || !device) {
        kova_log("Malloc failed\n");
        std::free(memory);
        delete device;
        return nullptr;
    }
    device->memory = memory;
    // The 32-bit arrays come first so that they keep malloc's alignment. With 256 samples, right
    // starts at byte 1024 and output at byte 2048, leaving 512 bytes for the 8-bit left and right
    // values.
    auto *left = static_cast<int32_t *>(memory);
    int32_t *right = left + block_samples;
    auto *output = reinterpret_cast<unsigned char *>(right + block_samples);
    kova_mixer_init(&device->mixer, 1, rate, block_samples, sides, output, left, right);
    kova_log("Audio opened!\n");
    return device;
}

void readback_close(KovaAudioDevice *device)
{
    auto *readback = static_cast<ReadbackDevice *>(device);
    std::free(readback->memory);
    delete readback;
}

int readback_update(KovaAudioDevice *)
{
    return 1;
}

// Mixes the next block at once and returns the device's own buffer. The next pull overwrites it
// and readback_close frees it, so a caller that keeps a block must copy it.
const unsigned char *readback_pull(KovaAudioDevice *device)
{
    auto *readback = static_cast<ReadbackDevice *>(device);
    kova_mixer_mix(&readback->mixer);
    return readback->mixer.output;
}

KovaSound *readback_create(KovaAudioDevice *device, int length, const unsigned char *samples, int rate)
{
    return kova_mixer_create(&static_cast<ReadbackDevice *>(device)->mixer, length, samples, rate);
}

KovaSound *readback_duplicate(KovaSound *sound)
{
    return kova_mixer_duplicate(voice_of(sound));
}

void readback_free(KovaSound *sound)
{
    kova_mixer_free(voice_of(sound));
}

int readback_play(KovaSound *sound)
{
    return kova_mixer_play(voice_of(sound));
}

int readback_stop(KovaSound *sound)
{
    return kova_mixer_stop(voice_of(sound));
}

int readback_set_frequency(KovaSound *sound, int hz)
{
    return kova_mixer_set_frequency(voice_of(sound), hz);
}

int readback_set_volume(KovaSound *sound, int volume)
{
    return kova_mixer_set_volume(voice_of(sound), volume);
}

int readback_set_pan(KovaSound *sound, int pan)
{
    return kova_mixer_set_pan(voice_of(sound), pan);
}

int readback_set_loop(KovaSound *sound, int loop)
{
    return kova_mixer_set_loop(voice_of(sound), loop);
}

int readback_position(KovaSound *sound)
{
    return kova_mixer_position(voice_of(sound));
}

int readback_write(KovaSound *sound, int length, const unsigned char *samples, int offset)
{
    return kova_mixer_write(voice_of(sound), length, samples, offset);
}

}  // namespace

// The entries are positional and must stay in the order of KovaAudioDriver's members.
const KovaAudioDriver kova_readback_driver = {
    readback_open,     readback_open_readback, readback_close,         readback_update,
    readback_pull,     readback_create,        readback_duplicate,     readback_free,
    readback_play,     readback_stop,          readback_set_frequency, readback_set_volume,
    readback_set_pan,  readback_set_loop,      readback_position,      readback_write,
};
