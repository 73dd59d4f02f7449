// KOVA audio drivers: one of three interchangeable drivers is current at a
// time, and every call below goes to it.
//
//   "dsnd"     one OpenAL source pair per sound (tried first by kova_audio_open)
//   "waveout"  the software mixer on an audio thread, queued to an SDL device
//   "readback" the software mixer writing blocks into memory on request
//
// Sounds are 8-bit unsigned mono samples (128 = silence). Every driver keeps
// its own copy of the samples, shared by duplicates.
#pragma once

struct KovaWindow;
// An open driver's device; owned by the driver, gone after kova_audio_close.
struct KovaAudioDevice;
// One sound of the current driver.
struct KovaSound;

// The read-back rate the game records at: 690 samples per 1/128 s tick.
constexpr int READBACK_RATE = 88320;

// Volume and pan limits of kova_sound_set_volume and kova_sound_set_pan.
constexpr int KOVA_VOLUME_MAX = 0x7FFF;
constexpr int KOVA_PAN_LEFT = -0x7FFF;
constexpr int KOVA_PAN_RIGHT = 0x7FFF;

// The operations of one driver, in slot order.
struct KovaAudioDriver {
    KovaAudioDevice *(*open)(KovaWindow *window);
    KovaAudioDevice *(*open_readback)(KovaWindow *window, int rate, int block_samples);
    void (*close)(KovaAudioDevice *device);
    int (*update)(KovaAudioDevice *device);
    const unsigned char *(*pull)(KovaAudioDevice *device);
    KovaSound *(*create_sound)(KovaAudioDevice *device, int length, const unsigned char *samples, int rate);
    KovaSound *(*duplicate_sound)(KovaSound *sound);
    void (*free_sound)(KovaSound *sound);
    int (*play)(KovaSound *sound);
    int (*stop)(KovaSound *sound);
    int (*set_frequency)(KovaSound *sound, int hz);
    int (*set_volume)(KovaSound *sound, int volume);
    int (*set_pan)(KovaSound *sound, int pan);
    int (*set_loop)(KovaSound *sound, int loop);
    int (*position)(KovaSound *sound);
    int (*write)(KovaSound *sound, int length, const unsigned char *samples, int offset);
};

// Opens output audio: none at once when a driver is current; else the voice
// driver when the option "dsnd" is yes (default), then, when that gives no
// device and "waveout" is yes (default), the mixer driver. The window may be
// NULL. NULL when nothing opened: the game then runs silent.
KovaAudioDevice *kova_audio_open(KovaWindow *window);
// Opens the read-back driver: stereo 8-bit blocks of block_samples samples at
// rate Hz, mixed on each kova_audio_pull. NULL when a driver is current, on
// bad sizes, or when memory runs out.
KovaAudioDevice *kova_audio_open_readback(KovaWindow *window, int rate, int block_samples);
// Closes the current audio driver; nothing happens when none is current.
// Free every sound first.
void kova_audio_close();
// Called once per frame; every driver returns 1 and does nothing more.
int kova_audio_update(KovaAudioDevice *device);
// Read-back: mixes one block and returns its 2 x block_samples bytes
// (interleaved stereo, 8-bit unsigned), valid until the next pull. Other
// drivers, and a device that is not the current one, give NULL.
const unsigned char *kova_audio_pull(KovaAudioDevice *device);

// A sound of length bytes (copied). With rate > 0 the samples are rate per
// second and play at their own pitch; with 0 the sound plays at the
// frequency set later (until then the driver's default). A new sound is
// stopped, not looping, at full volume and centred. NULL on a bad length,
// a bad rate or no memory.
KovaSound *kova_sound_create(KovaAudioDevice *device, int length, const unsigned char *samples, int rate);
// A second sound on the same samples, with the same settings, stopped.
KovaSound *kova_sound_duplicate(KovaSound *sound);
void kova_sound_free(KovaSound *sound);
// Plays from the start (also when already playing), once or looping by the
// loop flag. The operations below return 1 on success, 0 on failure.
int kova_sound_play(KovaSound *sound);
int kova_sound_stop(KovaSound *sound);
// Samples per second (only for sounds created with rate 0 on "dsnd").
int kova_sound_set_frequency(KovaSound *sound, int hz);
// 0..KOVA_VOLUME_MAX; values outside are clamped.
int kova_sound_set_volume(KovaSound *sound, int volume);
// KOVA_PAN_LEFT..KOVA_PAN_RIGHT, 0 centred; values outside are clamped.
int kova_sound_set_pan(KovaSound *sound, int pan);
// Looping on (nonzero) or off.
int kova_sound_set_loop(KovaSound *sound, int loop);
// The byte offset now playing; 0 once a sound has played to its end. After
// kova_sound_stop the mixer drivers read 0 from their next mix on, "dsnd"
// keeps where it stopped.
int kova_sound_position(KovaSound *sound);
// Stores length bytes at offset, running on from the sound's end to its
// start; of more bytes than the sound holds only the last ones are kept.
int kova_sound_write(KovaSound *sound, int length, const unsigned char *samples, int offset);

// Test support.
// "dsnd", "waveout", "readback", or NULL when no driver is current.
const char *kova_audio_driver_name();
// Opens the "dsnd" driver on an OpenAL loopback device (stereo float output
// at rate Hz, no sound hardware needed) and makes it current. NULL when a
// driver is current or the loopback device cannot be made.
KovaAudioDevice *kova_audio_open_loopback_for_test(int rate);
// Renders frames stereo frames of that device into out (2 x frames floats,
// left first), keeping the sounds' streams fed. 0 for another device.
int kova_audio_render_loopback_for_test(KovaAudioDevice *device, float *out, int frames);
// "waveout": hold (1) or release (0) the mixer lock from the calling thread, so
// that several sound calls land between the same two fragments.
void kova_audio_hold_mixer_for_test(int hold);
// "waveout": pause (1) or resume (0) the SDL device's consumption, to make
// queued fragments stall.
void kova_audio_hold_output_for_test(int hold);
