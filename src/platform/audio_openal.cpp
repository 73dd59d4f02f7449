// The voice driver: every sound is its own voice on OpenAL, with its own
// frequency, volume and pan, streamed from the driver's copy of the samples
// so that writes into a playing looping sound are heard.
//
// Streaming: each voice keeps STREAM_BUFFERS short OpenAL buffers (about
// 5 ms of playback each) queued from a cursor in the sample copy that wraps
// round for a looping sound. A service pass unqueues the buffers played,
// refills them from the cursor, and restarts a voice that ran dry; a thread
// runs it every 5 ms (the loopback test device runs it between renders).
// A write lands in what is played once the cursor reaches it, i.e. anything
// written more than about 20 ms ahead of the play position is heard. The
// play position is the queued piece now playing plus the offset within it.
//
// Volume and pan. The levels follow the buffer rules of the interface:
// volume v (0..0x7FFF) and pan p (-0x7FFF..0x7FFF) become a volume and a pan
// in millibels (kova_dsound_levels): a negative pan attenuates the right
// side by its millibels, a positive one the left side, and the volume is
// scaled so that a centred sound plays each side at half amplitude and a
// fully panned one its near side at full amplitude. OpenAL gets them as:
//   - position: a voice is a pair of sources fed from the same buffers, one
//     at (-1, 0, 0) and one at (1, 0, 0), listener-relative and with no
//     distance attenuation, so each sits hard at one side and reaches only
//     that side's output channel;
//   - gain: left source = 10^((volume mB - left attenuation mB) / 2000),
//     right source = 10^((volume mB - right attenuation mB) / 2000), where
//     -10000 mB and below is silence (gain 0).
// Both sources start together (alSourcePlayv) and take every change in one
// deferred update, so they stay sample-aligned.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/audio_drivers.h"

namespace {

constexpr int STREAM_BUFFERS = 4;
constexpr int DEFAULT_RATE = 22050;
constexpr int SERVICE_MS = 5;
constexpr int LOOPBACK_CHUNK = 128;
constexpr int PIECE_MIN = 64;
constexpr int PIECE_MAX = 1 << 16;
constexpr int SILENT_MILLIBELS = -10000;

struct StreamPiece {
    ALuint buffer;
    int start;
    int length;
};

struct OpenalDevice;

struct OpenalSound : KovaSound {
    OpenalDevice *device;
    KovaSampleBlock *block;
    int base_rate;
    bool frequency_control;
    int frequency;
    int volume;
    int pan;
    bool loop;
    // The stream: the loop flag it was started with, where the next piece
    // starts, and the pieces queued in play order.
    bool playing;
    bool play_loop;
    bool cursor_end;
    int cursor;
    int stopped_position;
    ALuint source[2];
    ALuint buffers[STREAM_BUFFERS];
    StreamPiece queue[STREAM_BUFFERS];
    int queued;
    ALuint spare[STREAM_BUFFERS];
    int spare_count;
    std::vector<unsigned char> scratch;
};

struct OpenalDevice : KovaAudioDevice {
    ALCdevice *device = nullptr;
    ALCcontext *context = nullptr;
    bool loopback = false;
    LPALCRENDERSAMPLESSOFT render = nullptr;
    LPALDEFERUPDATESSOFT defer_updates = nullptr;
    LPALPROCESSUPDATESSOFT process_updates = nullptr;
    std::mutex lock;
    std::vector<OpenalSound *> sounds;
    std::atomic<bool> stop_request{false};
    std::thread thread;
};

OpenalSound *sound_of(KovaSound *sound)
{
    return static_cast<OpenalSound *>(sound);
}

// Property changes of both sources of a voice take effect together.
struct DeferredUpdate {
    OpenalDevice *device;
    explicit DeferredUpdate(OpenalDevice *d) : device(d)
    {
        if (device->defer_updates)
            device->defer_updates();
    }
    ~DeferredUpdate()
    {
        if (device->process_updates)
            device->process_updates();
    }
};

float gain_of(int millibels)
{
    if (millibels <= SILENT_MILLIBELS)
        return 0.0f;
    return static_cast<float>(std::pow(10.0, millibels / 2000.0));
}

void apply_levels(OpenalSound *sound)
{
    int volume_mb, pan_mb;
    kova_dsound_levels(sound->volume, sound->pan, &volume_mb, &pan_mb);
    int left_mb = volume_mb - std::max(pan_mb, 0);
    int right_mb = volume_mb + std::min(pan_mb, 0);
    DeferredUpdate update(sound->device);
    alSourcef(sound->source[0], AL_GAIN, gain_of(left_mb));
    alSourcef(sound->source[1], AL_GAIN, gain_of(right_mb));
}

void apply_pitch(OpenalSound *sound)
{
    float pitch = static_cast<float>(static_cast<double>(sound->frequency) / sound->base_rate);
    DeferredUpdate update(sound->device);
    alSourcef(sound->source[0], AL_PITCH, pitch);
    alSourcef(sound->source[1], AL_PITCH, pitch);
}

// Stops both sources and takes every buffer back.
void reset_stream(OpenalSound *sound)
{
    alSourceStopv(2, sound->source);
    alSourcei(sound->source[0], AL_BUFFER, 0);
    alSourcei(sound->source[1], AL_BUFFER, 0);
    sound->queued = 0;
    sound->spare_count = STREAM_BUFFERS;
    for (int i = 0; i < STREAM_BUFFERS; i++)
        sound->spare[i] = sound->buffers[i];
}

// Queues pieces from the cursor until every buffer is queued or a
// non-looping sound has nothing more.
void fill_stream(OpenalSound *sound)
{
    int length = sound->block->length;
    const unsigned char *bytes = sound->block->bytes();
    while (sound->spare_count > 0 && !sound->cursor_end) {
        int piece = std::clamp(sound->frequency / 200, PIECE_MIN, PIECE_MAX);
        if (!sound->play_loop)
            piece = std::min(piece, length - sound->cursor);
        if (static_cast<int>(sound->scratch.size()) < piece)
            sound->scratch.resize(static_cast<size_t>(piece));
        int at = sound->cursor;
        for (int done = 0; done < piece;) {
            int run = std::min(piece - done, length - at);
            std::memcpy(sound->scratch.data() + done, bytes + at, static_cast<size_t>(run));
            done += run;
            at = (at + run) % length;
        }
        ALuint buffer = sound->spare[--sound->spare_count];
        alBufferData(buffer, AL_FORMAT_MONO8, sound->scratch.data(), piece, sound->base_rate);
        alSourceQueueBuffers(sound->source[0], 1, &buffer);
        alSourceQueueBuffers(sound->source[1], 1, &buffer);
        sound->queue[sound->queued++] = {buffer, sound->cursor, piece};
        int next = sound->cursor + piece;
        if (next >= length && !sound->play_loop)
            sound->cursor_end = true;
        sound->cursor = next % length;
    }
}

void service(OpenalSound *sound)
{
    if (!sound->playing)
        return;
    // The state is read before the buffers are counted: a source that stops
    // later in this pass is restarted by the next one. Read afterwards, a
    // source that ran dry in between would start again from a piece it had
    // already played.
    ALint state = AL_STOPPED;
    alGetSourcei(sound->source[0], AL_SOURCE_STATE, &state);
    ALint done_left = 0, done_right = 0;
    alGetSourcei(sound->source[0], AL_BUFFERS_PROCESSED, &done_left);
    alGetSourcei(sound->source[1], AL_BUFFERS_PROCESSED, &done_right);
    int done = std::min({done_left, done_right, static_cast<ALint>(sound->queued)});
    for (int i = 0; i < done; i++) {
        ALuint buffer;
        alSourceUnqueueBuffers(sound->source[0], 1, &buffer);
        alSourceUnqueueBuffers(sound->source[1], 1, &buffer);
        sound->spare[sound->spare_count++] = sound->queue[0].buffer;
        std::memmove(sound->queue, sound->queue + 1, sizeof(StreamPiece) * static_cast<size_t>(sound->queued - 1));
        sound->queued--;
    }
    fill_stream(sound);
    if (state == AL_PLAYING)
        return;
    if (sound->queued > 0) {
        // Ran dry before this pass: go on from what is queued now.
        alSourcePlayv(2, sound->source);
    } else {
        sound->playing = false;
        sound->stopped_position = 0;
    }
}

int stream_position(OpenalSound *sound)
{
    if (!sound->playing)
        return sound->stopped_position;
    // A stopped source has played all it was given, up to the cursor; at the
    // end of a sound that is not looping the cursor stands at 0.
    ALint state = AL_STOPPED;
    alGetSourcei(sound->source[0], AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING)
        return sound->cursor;
    ALint offset = 0;
    alGetSourcei(sound->source[0], AL_SAMPLE_OFFSET, &offset);
    for (int i = 0; i < sound->queued; i++) {
        const StreamPiece &piece = sound->queue[i];
        if (offset < piece.length)
            return (piece.start + offset) % sound->block->length;
        offset -= piece.length;
    }
    return sound->cursor;
}

void service_thread(OpenalDevice *device)
{
    while (!device->stop_request.load()) {
        {
            std::lock_guard<std::mutex> hold(device->lock);
            for (OpenalSound *sound : device->sounds)
                service(sound);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(SERVICE_MS));
    }
}

void release(OpenalDevice *device)
{
    alcMakeContextCurrent(nullptr);
    if (device->context)
        alcDestroyContext(device->context);
    if (device->device)
        alcCloseDevice(device->device);
    delete device;
}

// Makes the context on an opened device, current. Frees everything and gives
// NULL on failure.
OpenalDevice *attach_context(OpenalDevice *device, std::vector<ALCint> attributes)
{
    // Plain stereo panning: a head-related filter would blur the sides.
    if (alcIsExtensionPresent(device->device, "ALC_SOFT_HRTF")) {
        attributes.push_back(ALC_HRTF_SOFT);
        attributes.push_back(ALC_FALSE);
    }
    attributes.push_back(0);
    device->context = alcCreateContext(device->device, attributes.data());
    if (!device->context || !alcMakeContextCurrent(device->context)) {
        release(device);
        return nullptr;
    }
    alDistanceModel(AL_NONE);
    if (alIsExtensionPresent("AL_SOFT_deferred_updates")) {
        device->defer_updates = reinterpret_cast<LPALDEFERUPDATESSOFT>(alGetProcAddress("alDeferUpdatesSOFT"));
        device->process_updates = reinterpret_cast<LPALPROCESSUPDATESSOFT>(alGetProcAddress("alProcessUpdatesSOFT"));
    }
    return device;
}

KovaAudioDevice *openal_open(KovaWindow *)
{
    auto *device = new (std::nothrow) OpenalDevice;
    if (!device)
        return nullptr;
    device->device = alcOpenDevice(nullptr);
    if (!device->device) {
        delete device;
        return nullptr;
    }
    if (!attach_context(device, {}))
        return nullptr;
    try {
        device->thread = std::thread(service_thread, device);
    } catch (const std::system_error &) {
        release(device);
        return nullptr;
    }
    return device;
}

KovaAudioDevice *openal_open_readback(KovaWindow *, int, int)
{
    return nullptr;
}

void openal_close(KovaAudioDevice *handle)
{
    auto *device = static_cast<OpenalDevice *>(handle);
    if (device->thread.joinable()) {
        device->stop_request = true;
        device->thread.join();
    }
    release(device);
}

int openal_update(KovaAudioDevice *)
{
    return 1;
}

const unsigned char *openal_pull(KovaAudioDevice *)
{
    return nullptr;
}

// A voice on the given copy of samples: two sources at the sides, with
// their stream buffers. NULL when OpenAL refuses them.
OpenalSound *new_voice(OpenalDevice *device, KovaSampleBlock *block, int base_rate, bool frequency_control)
{
    auto *sound = new (std::nothrow) OpenalSound{};
    if (!sound)
        return nullptr;
    sound->device = device;
    sound->block = block;
    sound->base_rate = base_rate;
    sound->frequency_control = frequency_control;
    sound->frequency = base_rate;
    sound->volume = 0x7FFF;
    alGetError();
    alGenSources(2, sound->source);
    if (alGetError() != AL_NO_ERROR) {
        delete sound;
        return nullptr;
    }
    alGenBuffers(STREAM_BUFFERS, sound->buffers);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(2, sound->source);
        delete sound;
        return nullptr;
    }
    for (int side = 0; side < 2; side++) {
        ALuint source = sound->source[side];
        alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(source, AL_POSITION, side == 0 ? -1.0f : 1.0f, 0.0f, 0.0f);
        alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
        alSourcei(source, AL_LOOPING, AL_FALSE);
    }
    reset_stream(sound);
    return sound;
}

void add_sound(OpenalSound *sound)
{
    std::lock_guard<std::mutex> hold(sound->device->lock);
    apply_levels(sound);
    apply_pitch(sound);
    sound->device->sounds.push_back(sound);
}

KovaSound *openal_create(KovaAudioDevice *handle, int length, const unsigned char *samples, int rate)
{
    // A sound of no samples could never be streamed.
    if (length <= 0 || !samples || rate < 0)
        return nullptr;
    auto *device = static_cast<OpenalDevice *>(handle);
    KovaSampleBlock *block = kova_sample_block_new(length);
    if (!block)
        return nullptr;
    std::memcpy(block->bytes(), samples, static_cast<size_t>(length));
    OpenalSound *sound;
    {
        std::lock_guard<std::mutex> hold(device->lock);
        sound = new_voice(device, block, rate ? rate : DEFAULT_RATE, rate == 0);
    }
    if (!sound) {
        kova_sample_block_release(block);
        return nullptr;
    }
    add_sound(sound);
    return sound;
}

KovaSound *openal_duplicate(KovaSound *original)
{
    OpenalSound *from = sound_of(original);
    OpenalDevice *device = from->device;
    OpenalSound *sound;
    {
        std::lock_guard<std::mutex> hold(device->lock);
        sound = new_voice(device, from->block, from->base_rate, from->frequency_control);
        if (!sound)
            return nullptr;
        from->block->count++;
        sound->frequency = from->frequency;
        sound->volume = from->volume;
        sound->pan = from->pan;
        sound->loop = from->loop;
    }
    add_sound(sound);
    return sound;
}

void openal_free(KovaSound *handle)
{
    OpenalSound *sound = sound_of(handle);
    OpenalDevice *device = sound->device;
    std::lock_guard<std::mutex> hold(device->lock);
    std::erase(device->sounds, sound);
    reset_stream(sound);
    alDeleteSources(2, sound->source);
    alDeleteBuffers(STREAM_BUFFERS, sound->buffers);
    kova_sample_block_release(sound->block);
    delete sound;
}

int openal_play(KovaSound *handle)
{
    OpenalSound *sound = sound_of(handle);
    std::lock_guard<std::mutex> hold(sound->device->lock);
    alGetError();
    reset_stream(sound);
    sound->cursor = 0;
    sound->cursor_end = false;
    sound->play_loop = sound->loop;
    sound->playing = true;
    fill_stream(sound);
    alSourcePlayv(2, sound->source);
    if (alGetError() != AL_NO_ERROR) {
        reset_stream(sound);
        sound->playing = false;
        sound->stopped_position = 0;
        return 0;
    }
    return 1;
}

int openal_stop(KovaSound *handle)
{
    OpenalSound *sound = sound_of(handle);
    std::lock_guard<std::mutex> hold(sound->device->lock);
    sound->stopped_position = stream_position(sound);
    sound->playing = false;
    reset_stream(sound);
    return 1;
}

int openal_set_frequency(KovaSound *handle, int hz)
{
    OpenalSound *sound = sound_of(handle);
    // Only a sound made without a rate is re-pitched; 0 returns to the default.
    if (!sound->frequency_control || hz < 0)
        return 0;
    std::lock_guard<std::mutex> hold(sound->device->lock);
    sound->frequency = hz ? hz : DEFAULT_RATE;
    apply_pitch(sound);
    return 1;
}

int openal_set_volume(KovaSound *handle, int volume)
{
    OpenalSound *sound = sound_of(handle);
    std::lock_guard<std::mutex> hold(sound->device->lock);
    sound->volume = std::clamp(volume, 0, 0x7FFF);
    apply_levels(sound);
    return 1;
}

int openal_set_pan(KovaSound *handle, int pan)
{
    OpenalSound *sound = sound_of(handle);
    std::lock_guard<std::mutex> hold(sound->device->lock);
    sound->pan = std::clamp(pan, -0x7FFF, 0x7FFF);
    apply_levels(sound);
    return 1;
}

int openal_set_loop(KovaSound *handle, int loop)
{
    OpenalSound *sound = sound_of(handle);
    std::lock_guard<std::mutex> hold(sound->device->lock);
    sound->loop = loop != 0;
    return 1;
}

int openal_position(KovaSound *handle)
{
    OpenalSound *sound = sound_of(handle);
    std::lock_guard<std::mutex> hold(sound->device->lock);
    return stream_position(sound);
}

int openal_write(KovaSound *handle, int length, const unsigned char *samples, int offset)
{
    OpenalSound *sound = sound_of(handle);
    std::lock_guard<std::mutex> hold(sound->device->lock);
    return kova_sample_block_write(sound->block, length, samples, offset);
}

// Millibels of levels 0, 32, 64, ... 0x8000: entry i = 2000 log10(i / 1024)
// rounded toward zero, with -10000 for silence.
const std::array<int, 1025> &millibel_table()
{
    static const std::array<int, 1025> table = [] {
        std::array<int, 1025> entries{};
        entries[0] = SILENT_MILLIBELS;
        for (int i = 1; i < 1024; i++)
            entries[i] = static_cast<int>(2000.0 * std::log10(i * 100000.0 / 1024.0) - 10000.0);
        entries[1024] = 0;
        return entries;
    }();
    return table;
}

}  // namespace

int kova_dsound_millibels(int level)
{
    if (level > 0x7FFF)
        return 0;
    if (level < 0)
        return SILENT_MILLIBELS;
    const std::array<int, 1025> &table = millibel_table();
    int entry = table[static_cast<size_t>(level / 32)];
    int next = table[static_cast<size_t>(level / 32 + 1)];
    return entry + (((next - entry) * (level % 32)) >> 5);
}

void kova_dsound_levels(int volume, int pan, int *volume_millibels, int *pan_millibels)
{
    pan = std::clamp(pan, -0x7FFF, 0x7FFF);
    *pan_millibels = pan < 0 ? kova_dsound_millibels(pan + 0x7FFF) : -kova_dsound_millibels(0x7FFF - pan);
    int64_t scaled = (static_cast<int64_t>(std::abs(pan) / 2 + 0x4000) * volume) / 0x8000;
    *volume_millibels = kova_dsound_millibels(static_cast<int>(std::clamp<int64_t>(scaled, -1, 0x8000)));
}

const KovaAudioDriver kova_dsound_driver = {
    openal_open,     openal_open_readback, openal_close,         openal_update,
    openal_pull,     openal_create,        openal_duplicate,     openal_free,
    openal_play,     openal_stop,          openal_set_frequency, openal_set_volume,
    openal_set_pan,  openal_set_loop,      openal_position,      openal_write,
};

KovaAudioDevice *kova_audio_open_loopback_for_test(int rate)
{
    if (kova_audio_driver_name() || rate <= 0 || !alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback"))
        return nullptr;
    auto open_loopback =
        reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!open_loopback || !render)
        return nullptr;
    auto *device = new (std::nothrow) OpenalDevice;
    if (!device)
        return nullptr;
    device->device = open_loopback(nullptr);
    if (!device->device) {
        delete device;
        return nullptr;
    }
    device->loopback = true;
    device->render = render;
    std::vector<ALCint> attributes = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                                      ALC_FLOAT_SOFT, ALC_FREQUENCY, rate};
    if (alcIsExtensionPresent(device->device, "ALC_SOFT_output_limiter")) {
        attributes.push_back(ALC_OUTPUT_LIMITER_SOFT);
        attributes.push_back(ALC_FALSE);
    }
    if (!attach_context(device, attributes))
        return nullptr;
    kova_audio_make_current(&kova_dsound_driver, device);
    return device;
}

int kova_audio_render_loopback_for_test(KovaAudioDevice *handle, float *out, int frames)
{
    if (!kova_audio_is_current(&kova_dsound_driver) || handle != kova_audio_current_device())
        return 0;
    auto *device = static_cast<OpenalDevice *>(handle);
    if (!device->loopback)
        return 0;
    while (frames > 0) {
        int count = std::min(frames, LOOPBACK_CHUNK);
        {
            std::lock_guard<std::mutex> hold(device->lock);
            for (OpenalSound *sound : device->sounds)
                service(sound);
            device->render(device->device, out, count);
        }
        out += 2 * count;
        frames -= count;
    }
    return 1;
}
