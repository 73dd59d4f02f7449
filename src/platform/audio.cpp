// The audio layer: holds the current driver and forwards every call to it.
#include <algorithm>
#include <cstdint>

#include "platform/audio_drivers.h"
#include "platform/kova_log.h"

namespace {

// Driver and device are set together and cleared together; a null driver is how the rest of the
// layer sees that nothing is open.
const KovaAudioDriver *current_driver = nullptr;
KovaAudioDevice *current_device = nullptr;

// Only the current device reaches its driver: a stale one gives nothing.
bool is_current(KovaAudioDevice *device)
{
    return current_driver && device && device == current_device;
}

}  // namespace

int kova_option_sound_channels()
{
    // A setting outside the range is pulled to the nearer end: 0 gives 1 and 1000 gives 256.
    return std::clamp(kova_option_int("sound-channels", 16), KOVA_SIDES_MIN, KOVA_SIDES_MAX);
}

int kova_option_sound_rate()
{
    return std::clamp(kova_option_int("sound-rate", 22050), KOVA_RATE_MIN, KOVA_RATE_MAX);
}

int kova_option_mixahead_fragments()
{
    // Held in 64 bits so that a huge setting times 64 cannot overflow before the clamp. The
    // default 125 gives 125 * 64 / 1000 = 8 fragments; 10 gives 0, raised to 1; 1000 gives 64, cut
    // to 32.
    int64_t milliseconds = kova_option_int("sound-mixahead", 125);
    return static_cast<int>(std::clamp<int64_t>(milliseconds * 64 / 1000, 1, KOVA_MIXAHEAD_FRAGMENTS_MAX));
}

// Tries kova_dsound_driver first, and kova_waveout_driver only when the first is switched off or
// gives no device. Returns NULL when neither opens, or when a device is already open, which then
// stays current.
KovaAudioDevice *kova_audio_open(KovaWindow *window)
{
    if (current_driver)
        return nullptr;
    const KovaAudioDriver *driver = nullptr;
    KovaAudioDevice *device = nullptr;
    if (kova_option_bool("dsnd", 1)) {
        driver = &kova_dsound_driver;
        device = driver->open(window);
    }
    if (!device && kova_option_bool("waveout", 1)) {
        driver = &kova_waveout_driver;
        device = driver->open(window);
    }
    // The globals change only on success, so a failed open leaves the layer closed and can be
    // tried again.
    if (device) {
        current_driver = driver;
        current_device = device;
    }
    return device;
}

// kova_audio_open never falls back to this driver; a caller has to ask for it here.
KovaAudioDevice *kova_audio_open_readback(KovaWindow *window, int rate, int block_samples)
{
    if (current_driver)
        return nullptr;
    KovaAudioDevice *device = kova_readback_driver.open_readback(window, rate, block_samples);
    if (device) {
        current_driver = &kova_readback_driver;
        current_device = device;
    }
    return device;
}

// Makes a device opened outside kova_audio_open current (the loopback test path).
void kova_audio_make_current(const KovaAudioDriver *driver, KovaAudioDevice *device)
{
    // Nothing that was open is closed here, so the caller must first make sure that the layer is
    // free.
    current_driver = driver;
    current_device = device;
}

bool kova_audio_is_current(const KovaAudioDriver *driver)
{
    // With nothing open, a null driver compares equal and gives true.
    return current_driver == driver;
}

KovaAudioDevice *kova_audio_current_device()
{
    return current_device;
}

void kova_audio_close()
{
    if (!current_driver)
        return;
    const KovaAudioDriver *driver = current_driver;
    KovaAudioDevice *device = current_device;
    // Cleared before the driver closes, so that a call reaching the layer meanwhile finds no
    // current device; the locals keep what the close still needs.
    current_driver = nullptr;
    current_device = nullptr;
    driver->close(device);
}

int kova_audio_update(KovaAudioDevice *device)
{
    return is_current(device) ? current_driver->update(device) : 0;
}

const unsigned char *kova_audio_pull(KovaAudioDevice *device)
{
    return is_current(device) ? current_driver->pull(device) : nullptr;
}

KovaSound *kova_sound_create(KovaAudioDevice *device, int length, const unsigned char *samples, int rate)
{
    return is_current(device) ? current_driver->create_sound(device, length, samples, rate) : nullptr;
}

KovaSound *kova_sound_duplicate(KovaSound *sound)
{
    // A sound is not compared with the current device, so it must come from the current driver.
    return current_driver && sound ? current_driver->duplicate_sound(sound) : nullptr;
}

void kova_sound_free(KovaSound *sound)
{
    if (current_driver && sound)
        current_driver->free_sound(sound);
}

int kova_sound_play(KovaSound *sound)
{
    return current_driver && sound ? current_driver->play(sound) : 0;
}

int kova_sound_stop(KovaSound *sound)
{
    return current_driver && sound ? current_driver->stop(sound) : 0;
}

int kova_sound_set_frequency(KovaSound *sound, int hz)
{
    return current_driver && sound ? current_driver->set_frequency(sound, hz) : 0;
}

int kova_sound_set_volume(KovaSound *sound, int volume)
{
    return current_driver && sound ? current_driver->set_volume(sound, volume) : 0;
}

int kova_sound_set_pan(KovaSound *sound, int pan)
{
    return current_driver && sound ? current_driver->set_pan(sound, pan) : 0;
}

int kova_sound_set_loop(KovaSound *sound, int loop)
{
    return current_driver && sound ? current_driver->set_loop(sound, loop) : 0;
}

int kova_sound_position(KovaSound *sound)
{
    return current_driver && sound ? current_driver->position(sound) : 0;
}

int kova_sound_write(KovaSound *sound, int length, const unsigned char *samples, int offset)
{
    return current_driver && sound ? current_driver->write(sound, length, samples, offset) : 0;
}

// Names the driver by the address of its table. NULL means that nothing is open, which the
// loopback opener relies on.
const char *kova_audio_driver_name()
{
    if (current_driver == &kova_dsound_driver)
        return "dsnd";
    if (current_driver == &kova_waveout_driver)
        return "waveout";
    if (current_driver == &kova_readback_driver)
        return "readback";
    return nullptr;
}
