// The mixer driver: an audio thread mixes 1/64 s fragments with the software
// mixer and queues them, 8-bit unsigned, to an SDL audio device, keeping at
// most the mix-ahead of fragments queued. The mixer lock guards the voices:
// the thread holds it for one fragment's mix, each sound call for its change.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/kova_log.h"
#include "platform/kova_mixer.h"

namespace {

// wait_for_room looks at the queue every POLL_MS and drops it after TIMEOUT_MS without change: 67
// polls of 15 ms, counted as 1005 ms.
constexpr int POLL_MS = 15;
constexpr int TIMEOUT_MS = 1000;

// Shared by the caller's thread and the audio thread. The sizes and buffer pointers are set before
// the thread starts and stay as they are until it is joined, so the lock is needed for the mixer
// alone.
struct WaveoutDevice : KovaAudioDevice {
    SDL_AudioDeviceID id;
    int channels;
    int fragment_samples;
    int fragment_bytes;
    int mixahead;
    KovaMixer mixer;
    unsigned char *fragment;
    int32_t *accumulators;
    // Recursive, so a thread that holds it through kova_audio_hold_mixer_for_test can still make
    // sound calls.
    std::recursive_mutex lock;
    std::atomic<bool> stop_request;
    std::thread thread;
};

// The one open device; a second open is refused.
WaveoutDevice *open_device = nullptr;

MixerVoice *voice_of(KovaSound *sound)
{
    return static_cast<MixerVoice *>(sound);
}

// A mixer sound belongs to the one open device.
WaveoutDevice *device_of(KovaSound *)
{
    return open_device;
}

// Waits until fewer than the mix-ahead of fragments are still queued, so the
// oldest of the last mix-ahead written has played. After a second without
// progress the queue is dropped. Returns true when a stop is requested.
bool wait_for_room(WaveoutDevice *device, int written)
{
    Uint32 last = SDL_GetQueuedAudioSize(device->id);
    int idle_ms = 0;
    for (;;) {
        Uint32 queued = SDL_GetQueuedAudioSize(device->id);
        // Rounds up, so a partly played fragment still counts as queued. With 344-byte fragments,
        // 345 queued bytes give (345 + 343) / 344 = 2 pending.
        Uint32 pending = (queued + static_cast<Uint32>(device->fragment_bytes) - 1) /
                         static_cast<Uint32>(device->fragment_bytes);
        if (pending < static_cast<Uint32>(device->mixahead))
            return device->stop_request.load();
        // Seen here too, so that closing never waits on a stalled device.
        if (device->stop_request.load())
            return true;
        // A change in the queued size counts as progress and restarts the timeout.
        if (queued != last) {
            last = queued;
            idle_ms = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
        idle_ms += POLL_MS;
        // The time is the sum of the sleeps asked for, not a clock reading. After the clear, the
        // next pass finds the queue empty and lets the thread mix again.
        if (idle_ms >= TIMEOUT_MS) {
            SDL_ClearQueuedAudio(device->id);
            kova_log("Audio thread: Timeout on fragment %d\n", written);
            idle_ms = 0;
        }
    }
}

// Repeats mix, queue and wait. With a mix-ahead of 8, seven fragments go out without waiting; the
// first wait follows the eighth and ends once 7 or fewer are pending.
void audio_thread(WaveoutDevice *device)
{
    kova_log("Audio thread begin\n");
    int written = 0;
    for (;;) {
        {
            // Held for the mix alone: queueing and waiting run unlocked, so sound calls are not
            // blocked through them.
            std::lock_guard<std::recursive_mutex> hold(device->lock);
            kova_mixer_mix(&device->mixer);
        }
        // SDL copies the data, so the same buffer can be filled again on the next pass. A failed
        // write is logged and the loop goes on.
        if (SDL_QueueAudio(device->id, device->fragment, static_cast<Uint32>(device->fragment_bytes)) != 0)
            kova_log("Audio thread: Write error\n");
        written++;
        // Checked before the wait as well, because wait_for_room is not called during the first
        // fragments.
        if (device->stop_request.load())
            break;
        if (written >= device->mixahead && wait_for_room(device, written))
            break;
    }
    kova_log("Audio thread end\n");
}

// Undoes a finished or partly finished open, with the subsystem reference last. The thread must
// have been joined or never started, since destroying a joinable std::thread ends the program.
void release(WaveoutDevice *device)
{
    if (device->id)
        SDL_CloseAudioDevice(device->id);
    std::free(device->fragment);
    std::free(device->accumulators);
    delete device;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// The default output's name and whether it is stereo; SDL cannot always tell,
// and then the output is stereo.
void describe_default_output(const char **name_out, bool *stereo_out, char **owned)
{
    char *name = nullptr;
    SDL_AudioSpec format{};
    // On success SDL allocates the name, and the caller frees it through owned. The fallback names
    // below are not the caller's to free, so owned is null there.
    if (SDL_GetDefaultAudioInfo(&name, &format, 0) == 0) {
        *owned = name;
        *name_out = name ? name : "default audio output";
        *stereo_out = format.channels == 0 || format.channels >= 2;
        return;
    }
    *owned = nullptr;
    const char *first = SDL_GetNumAudioDevices(0) > 0 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
    const char *driver = SDL_GetCurrentAudioDriver();
    *name_out = first ? first : driver ? driver : "default audio output";
    *stereo_out = true;
}

// Stores the device in open_device as the last step, so a failed open leaves nothing for sound
// calls or waveout_close to find. Each failure gives back what was taken before it.
KovaAudioDevice *waveout_open(KovaWindow *)
{
    kova_log("Opening waveOut audio...\n");
    if (open_device) {
        kova_log("Audio already open\n");
        return nullptr;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        kova_log("No audio device\n");
        return nullptr;
    }
    const char *name;
    bool stereo;
    char *owned;
    describe_default_output(&name, &stereo, &owned);
    kova_log("Found a %s\n", name);
    // Freed only after the log call above, because name may point to the same string.
    SDL_free(owned);

    int sides = kova_option_sound_channels();
    int rate = kova_option_sound_rate();
    int mixahead = kova_option_mixahead_fragments();
    // One 1/64 s fragment in samples, rounded down: 22050 Hz gives 344.
    int fragment = rate / 64;
    int channels = stereo ? 2 : 1;
    kova_log("Waveout rate: %d\n", rate);
    kova_log("Waveout channels: %d\n", sides);
    // Fragments turned into milliseconds: 8 fragments are 8000 / 64 = 125 ms.
    kova_log("Waveout mixahead: %d\n", mixahead * 1000 / 64);

    // The braces zero the plain members, so release sees id 0 and null buffers when a later step
    // fails.
    auto *device = new (std::nothrow) WaveoutDevice{};
    if (!device) {
        kova_log("malloc() failed\n");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = static_cast<Uint8>(channels);
    // The device's own buffer: a power of two no longer than a fragment.
    Uint16 buffer = 64;
    // For a fragment of 344 samples this goes 64, 128, 256 and stops, as 512 would be too long.
    // The cap of 8192 also keeps the doubling inside a Uint16.
    while (buffer * 2 <= fragment && buffer < 8192)
        buffer = static_cast<Uint16>(buffer * 2);
    want.samples = buffer;
    // With no obtained format asked for, SDL converts when the hardware differs, so the mixer can
    // count on the rate, sample format and channels in want.
    device->id = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (!device->id) {
        kova_log("Can't open waveOut\n");
        release(device);
        return nullptr;
    }
    device->channels = channels;
    device->fragment_samples = fragment;
    device->fragment_bytes = fragment * channels;
    device->mixahead = mixahead;
    device->fragment = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(device->fragment_bytes)));
    // One accumulator array per channel in a single allocation: in stereo the second starts
    // fragment values in, and in mono the mixer gets null for it.
    device->accumulators =
        static_cast<int32_t *>(std::malloc(sizeof(int32_t) * static_cast<size_t>(fragment * channels)));
    if (!device->fragment || !device->accumulators) {
        kova_log("malloc() failed\n");
        release(device);
        return nullptr;
    }
    kova_mixer_init(&device->mixer, stereo, rate, fragment, sides, device->fragment, device->accumulators,
                    stereo ? device->accumulators + fragment : nullptr);
    try {
        // What the thread reads must be set by now. SDL opens devices paused, so the thread can
        // begin filling the queue before playback starts.
        device->thread = std::thread(audio_thread, device);
    } catch (const std::system_error &) {
        kova_log("Can't create thread\n");
        release(device);
        return nullptr;
    }
    SDL_PauseAudioDevice(device->id, 0);
    open_device = device;
    kova_log("Audio opened!\n");
    return device;
}

// This driver plays on its own thread and has no blocks to pull, so readback opens fail here.
KovaAudioDevice *waveout_open_readback(KovaWindow *, int, int)
{
    return nullptr;
}

void waveout_close(KovaAudioDevice *handle)
{
    auto *device = static_cast<WaveoutDevice *>(handle);
    // A handle other than the open device, such as one already closed, is logged and left alone.
    if (!open_device || device != open_device) {
        kova_log("Can't close audio, not open\n");
        return;
    }
    kova_log("Closing audio\n");
    // The join must come before the device and its buffers are released, because the thread uses
    // both. A thread waiting for room sees the flag at its next 15 ms poll.
    device->stop_request = true;
    device->thread.join();
    open_device = nullptr;
    SDL_ClearQueuedAudio(device->id);
    release(device);
}

int waveout_update(KovaAudioDevice *)
{
    return 1;
}

const unsigned char *waveout_pull(KovaAudioDevice *)
{
    return nullptr;
}

KovaSound *waveout_create(KovaAudioDevice *handle, int length, const unsigned char *samples, int rate)
{
    auto *device = static_cast<WaveoutDevice *>(handle);
    std::lock_guard<std::recursive_mutex> hold(device->lock);
    return kova_mixer_create(&device->mixer, length, samples, rate);
}

// Runs one mixer operation under the mixer lock.
template <typename Operation>
auto locked(KovaSound *sound, Operation operation)
{
    std::lock_guard<std::recursive_mutex> hold(device_of(sound)->lock);
    return operation(voice_of(sound));
}

KovaSound *waveout_duplicate(KovaSound *sound)
{
    return locked(sound, [](MixerVoice *voice) -> KovaSound * { return kova_mixer_duplicate(voice); });
}

void waveout_free(KovaSound *sound)
{
    locked(sound, [](MixerVoice *voice) { kova_mixer_free(voice); });
}

int waveout_play(KovaSound *sound)
{
    return locked(sound, kova_mixer_play);
}

int waveout_stop(KovaSound *sound)
{
    return locked(sound, kova_mixer_stop);
}

int waveout_set_frequency(KovaSound *sound, int hz)
{
    return locked(sound, [hz](MixerVoice *voice) { return kova_mixer_set_frequency(voice, hz); });
}

int waveout_set_volume(KovaSound *sound, int volume)
{
    return locked(sound, [volume](MixerVoice *voice) { return kova_mixer_set_volume(voice, volume); });
}

int waveout_set_pan(KovaSound *sound, int pan)
{
    return locked(sound, [pan](MixerVoice *voice) { return kova_mixer_set_pan(voice, pan); });
}

int waveout_set_loop(KovaSound *sound, int loop)
{
    return locked(sound, [loop](MixerVoice *voice) { return kova_mixer_set_loop(voice, loop); });
}

int waveout_position(KovaSound *sound)
{
    return locked(sound, kova_mixer_position);
}

int waveout_write(KovaSound *sound, int length, const unsigned char *samples, int offset)
{
    return locked(sound, [=](MixerVoice *voice) { return kova_mixer_write(voice, length, samples, offset); });
}

}  // namespace

// The entries are positional and must stay in the order of KovaAudioDriver's members.
const KovaAudioDriver kova_waveout_driver = {
    waveout_open,     waveout_open_readback, waveout_close,         waveout_update,
    waveout_pull,     waveout_create,        waveout_duplicate,     waveout_free,
    waveout_play,     waveout_stop,          waveout_set_frequency, waveout_set_volume,
    waveout_set_pan,  waveout_set_loop,      waveout_position,      waveout_write,
};

// Keeps the mixer lock across calls, which stops the audio thread at its next mix. A mutex belongs
// to the thread that locked it, so that same thread must release it, once for each hold.
void kova_audio_hold_mixer_for_test(int hold)
{
    if (!open_device || !kova_audio_is_current(&kova_waveout_driver))
        return;
    if (hold)
        open_device->lock.lock();
    else
        open_device->lock.unlock();
}

// Pausing stops the queue from draining: the audio thread fills it to the mix-ahead, waits, and
// drops it after TIMEOUT_MS without change.
void kova_audio_hold_output_for_test(int hold)
{
    if (open_device && kova_audio_is_current(&kova_waveout_driver))
        SDL_PauseAudioDevice(open_device->id, hold ? 1 : 0);
}
