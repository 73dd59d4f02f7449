// The audio drivers: choosing one, the option sizes, the SDL-fed mixer driver
// against the read-back driver, and the OpenAL voice driver rendered through
// a loopback device. No sound hardware is needed: SDL runs its dummy or disk
// driver, OpenAL its loopback device.
#include <gtest/gtest.h>

#include <AL/alc.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/read_file.h"
#include "common/temp_folder.h"
#include "platform/audio_drivers.h"
#include "platform/kova_audio.h"
#include "platform/kova_log.h"

using testsupport::read_file;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets its own folder, log file and options.
class AudioTest : public ::testing::Test {
protected:
    std::string dir;
    std::string log_path;

    void SetUp() override
    {
        dir = testsupport::make_temp_folder("rl_audio");
        ASSERT_FALSE(dir.empty());
        log_path = dir + "/log.txt";
        setenv("KOVA_LOGFILE", log_path.c_str(), 1);
        kova_log_reset();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        set_options("");
    }

    void TearDown() override
    {
        kova_audio_close();
        unsetenv("KOVA_LOGFILE");
        unsetenv("KOVA_OPTIONS");
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        kova_log_reset();
        kova_options_reset();
        std::error_code error;
        std::filesystem::remove_all(dir, error);
    }

    static void set_options(const char *options)
    {
        setenv("KOVA_OPTIONS", options, 1);
        kova_options_reset();
    }

    std::string log() const { return read_file(log_path); }

    // Waits up to ten seconds for a line in the log.
    bool wait_for_log(const std::string &line) const
    {
        for (int i = 0; i < 200; i++) {
            if (log().find(line) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

bool openal_has_default_device()
{
    ALCdevice *device = alcOpenDevice(nullptr);
    if (!device)
        return false;
    alcCloseDevice(device);
    return true;
}

}  // namespace

// ---- choosing a driver ----

TEST_F(AudioTest, OptionsChooseTheDriver)
{
    set_options("[dsnd:no]");
    KovaAudioDevice *device = kova_audio_open(nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(kova_audio_driver_name(), "waveout");
    EXPECT_EQ(kova_audio_open(nullptr), nullptr) << "a driver is current";
    EXPECT_EQ(kova_audio_open_readback(nullptr, 8000, 64), nullptr);
    EXPECT_EQ(kova_audio_update(device), 1);
    EXPECT_EQ(kova_audio_pull(device), nullptr);
    kova_audio_close();
    EXPECT_EQ(kova_audio_driver_name(), nullptr);

    set_options("[dsnd:no][waveout:no]");
    EXPECT_EQ(kova_audio_open(nullptr), nullptr);
    EXPECT_EQ(kova_audio_driver_name(), nullptr);
}

// OpenAL reads its backend list once per process, and every test runs in a
// process of its own: "null" gives a device that plays to nowhere, a name no
// backend has gives no device at all.
TEST_F(AudioTest, WithoutAnOpenALDeviceTheMixerDriverIsUsed)
{
    setenv("ALSOFT_DRIVERS", "no-such-backend", 1);
    ASSERT_FALSE(openal_has_default_device());
    KovaAudioDevice *device = kova_audio_open(nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(kova_audio_driver_name(), "waveout");
    EXPECT_NE(log().find("Opening waveOut audio...\n"), std::string::npos);
    kova_audio_close();

    set_options("[waveout:no]");
    EXPECT_EQ(kova_audio_open(nullptr), nullptr);
    unsetenv("ALSOFT_DRIVERS");
}

TEST_F(AudioTest, WithAnOpenALDeviceTheVoiceDriverIsUsed)
{
    setenv("ALSOFT_DRIVERS", "null", 1);
    ASSERT_TRUE(openal_has_default_device());
    KovaAudioDevice *device = kova_audio_open(nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(kova_audio_driver_name(), "dsnd");
    EXPECT_EQ(log().find("Opening waveOut audio...\n"), std::string::npos);
    kova_audio_close();

    set_options("[dsnd:no]");
    device = kova_audio_open(nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(kova_audio_driver_name(), "waveout");
    kova_audio_close();
    unsetenv("ALSOFT_DRIVERS");
}

TEST_F(AudioTest, MixerDriverLogsAndClampsItsOptionSizes)
{
    struct Case {
        const char *options;
        int rate, channels, mixahead;
    };
    // Mix-ahead in fragments of 1/64 s is clamped to 1..32 and logged back
    // in milliseconds; rate and voice sides to workable ranges.
    const Case cases[] = {
        {"", 22050, 16, 125},
        {"[sound-mixahead:1][sound-rate:44100][sound-channels:4]", 44100, 4, 15},
        {"[sound-mixahead:1000]", 22050, 16, 500},
        {"[sound-mixahead:2147483647]", 22050, 16, 500},
        {"[sound-mixahead:-50]", 22050, 16, 15},
        {"[sound-rate:100][sound-channels:0]", 8000, 1, 125},
        {"[sound-rate:0]", 8000, 16, 125},
        {"[sound-rate:-44100][sound-channels:-3]", 8000, 1, 125},
        {"[sound-rate:2000000000][sound-channels:100000]", 192000, 256, 125},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        std::string options = std::string("[dsnd:no]") + c.options;
        set_options(options.c_str());
        kova_log_reset();  // the next entry starts the log afresh
        ASSERT_NE(kova_audio_open(nullptr), nullptr);
        kova_audio_close();
        std::string text = log();
        EXPECT_NE(text.find("Waveout rate: " + std::to_string(c.rate) + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Waveout channels: " + std::to_string(c.channels) + "\n"), std::string::npos);
        EXPECT_NE(text.find("Waveout mixahead: " + std::to_string(c.mixahead) + "\n"), std::string::npos);
    }
}

TEST_F(AudioTest, MixerDriverLogsItsLife)
{
    set_options("[dsnd:no]");
    ASSERT_NE(kova_audio_open(nullptr), nullptr);
    ASSERT_TRUE(wait_for_log("Audio thread begin\n"));
    kova_audio_close();
    std::string text = log();
    const char *lines[] = {"Opening waveOut audio...\n", "Found a ",          "Audio opened!\n",
                           "Closing audio\n",            "Audio thread end\n"};
    size_t at = 0;
    for (const char *line : lines) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << text;
        at = found;
    }
    // The audio subsystem is shut again: a fresh open works the same way.
    ASSERT_NE(kova_audio_open(nullptr), nullptr);
}

namespace {

// The fragment counts of the log's timeout lines, in order.
std::vector<int> timeout_counts(const std::string &text)
{
    const std::string key = "Audio thread: Timeout on fragment ";
    std::vector<int> counts;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        counts.push_back(std::stoi(text.substr(at + key.size(), end - at - key.size())));
    }
    return counts;
}

}  // namespace

TEST_F(AudioTest, StalledOutputIsResetAfterATimeout)
{
    // 200 ms of mix-ahead: 12 fragments of 1/64 s.
    constexpr int MIXAHEAD = 12;
    set_options("[dsnd:no][sound-mixahead:200]");
    KovaAudioDevice *device = kova_audio_open(nullptr);
    ASSERT_NE(device, nullptr);
    kova_audio_hold_output_for_test(1);
    EXPECT_TRUE(wait_for_log("Audio thread: Timeout on fragment "));
    // The reset empties the stalled queue, which takes exactly the mix-ahead
    // again before the next timeout; the lines count the fragments written.
    std::vector<int> counts;
    for (int i = 0; i < 200 && counts.size() < 2; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        counts = timeout_counts(log());
    }
    kova_audio_hold_output_for_test(0);
    ASSERT_GE(counts.size(), 2u) << log();
    EXPECT_GE(counts[0], MIXAHEAD);
    EXPECT_EQ(counts[1] - counts[0], MIXAHEAD);
    // Mixing goes on: a sound still plays and moves.
    unsigned char samples[400];
    for (unsigned char &sample : samples)
        sample = 200;
    KovaSound *sound = kova_sound_create(device, 400, samples, 0);
    ASSERT_NE(sound, nullptr);
    kova_sound_set_loop(sound, 1);
    kova_sound_play(sound);
    bool moved = false;
    for (int i = 0; i < 200 && !moved; i++) {
        moved = kova_sound_position(sound) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(moved);
    kova_sound_free(sound);
}

// ---- read-back ----

TEST_F(AudioTest, ReadbackOpensOnceWithSaneSizes)
{
    EXPECT_EQ(kova_audio_open_readback(nullptr, 0, 690), nullptr);
    EXPECT_EQ(kova_audio_open_readback(nullptr, READBACK_RATE, 0), nullptr);
    EXPECT_EQ(kova_audio_open_readback(nullptr, READBACK_RATE, -690), nullptr);
    EXPECT_EQ(kova_audio_driver_name(), nullptr);

    KovaAudioDevice *device = kova_audio_open_readback(nullptr, READBACK_RATE, 690);
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(kova_audio_driver_name(), "readback");
    EXPECT_EQ(kova_audio_open_readback(nullptr, READBACK_RATE, 690), nullptr);
    EXPECT_EQ(kova_audio_open(nullptr), nullptr);
    const unsigned char *block = kova_audio_pull(device);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 2 * 690; i++)
        ASSERT_EQ(block[i], 128) << i;
    EXPECT_NE(log().find("Opening readback audio...\n"), std::string::npos);
    EXPECT_NE(log().find("Audio opened!\n"), std::string::npos);
    kova_audio_close();
    // A closed device is never reached again.
    EXPECT_EQ(kova_audio_pull(device), nullptr);
    unsigned char sample = 128;
    EXPECT_EQ(kova_sound_create(device, 1, &sample, 0), nullptr);
}

namespace {

// The scripted sounds, played together: a tone that ends, a looping wave
// panned left at half volume, and a looping wave at a lower frequency panned
// right. Returns them for freeing.
std::vector<KovaSound *> play_script(KovaAudioDevice *device)
{
    Bytes tone(700);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = static_cast<unsigned char>(128 + std::lround(90 * std::sin(i * 0.3)));
    Bytes square(40);
    for (size_t i = 0; i < square.size(); i++)
        square[i] = i < 20 ? 200 : 60;
    Bytes ramp(97);
    for (size_t i = 0; i < ramp.size(); i++)
        ramp[i] = static_cast<unsigned char>(40 + i * 2);

    std::vector<KovaSound *> sounds;
    KovaSound *a = kova_sound_create(device, static_cast<int>(tone.size()), tone.data(), 4000);
    KovaSound *b = kova_sound_create(device, static_cast<int>(square.size()), square.data(), 0);
    KovaSound *c = kova_sound_create(device, static_cast<int>(ramp.size()), ramp.data(), 0);
    EXPECT_TRUE(a && b && c);
    if (!a || !b || !c)
        return sounds;
    kova_sound_set_loop(b, 1);
    kova_sound_set_volume(b, 0x4000);
    kova_sound_set_pan(b, -0x6000);
    kova_sound_set_loop(c, 1);
    kova_sound_set_frequency(c, 5300);
    kova_sound_set_pan(c, 0x3000);
    kova_sound_play(a);
    kova_sound_play(b);
    kova_sound_play(c);
    return {a, b, c};
}

}  // namespace

TEST_F(AudioTest, SdlFedMixerWritesTheSameBytesAsReadback)
{
    // 8000 Hz: fragments of 125 samples, read back as blocks of 125.
    constexpr int BLOCKS = 48;
    constexpr int BLOCK = 125;
    set_options("[dsnd:no][sound-rate:8000][sound-mixahead:500][sound-channels:5]");

    KovaAudioDevice *readback = kova_audio_open_readback(nullptr, 8000, BLOCK);
    ASSERT_NE(readback, nullptr);
    std::vector<KovaSound *> sounds = play_script(readback);
    Bytes expected;
    for (int i = 0; i < BLOCKS; i++) {
        const unsigned char *block = kova_audio_pull(readback);
        expected.insert(expected.end(), block, block + 2 * BLOCK);
    }
    for (KovaSound *sound : sounds)
        kova_sound_free(sound);
    kova_audio_close();

    std::string file = dir + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    KovaAudioDevice *device = kova_audio_open(nullptr);
    ASSERT_NE(device, nullptr);
    ASSERT_STREQ(kova_audio_driver_name(), "waveout");
    // All plays land between the same two fragments.
    kova_audio_hold_mixer_for_test(1);
    sounds = play_script(device);
    kova_audio_hold_mixer_for_test(0);

    // The file holds silence, then the script's fragments.
    size_t first_sound = 0;
    while (first_sound < expected.size() && expected[first_sound] == 128)
        first_sound++;
    ASSERT_LT(first_sound, expected.size());
    Bytes written;
    size_t start = 0;
    bool complete = false;
    for (int i = 0; i < 300 && !complete; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        written = read_bytes(file);
        size_t at = 0;
        while (at < written.size() && written[at] == 128)
            at++;
        if (at == written.size() || at < first_sound)
            continue;
        start = at - first_sound;
        complete = written.size() >= start + expected.size();
    }
    for (KovaSound *sound : sounds)
        kova_sound_free(sound);
    kova_audio_close();
    ASSERT_TRUE(complete) << "the disk driver wrote " << written.size() << " bytes";
    EXPECT_EQ(start % 2, 0u) << "left and right in step";
    Bytes got(written.begin() + static_cast<long>(start),
              written.begin() + static_cast<long>(start + expected.size()));
    EXPECT_EQ(got, expected);
}

// ---- the OpenAL voice driver ----

TEST(AudioLevels, MillibelConversion)
{
    struct Case {
        int level, millibels;
    };
    const Case cases[] = {{0x7FFF, 0}, {0x4000, -602}, {0x3FFF, -603}, {32, -6020}, {31, -6145},
                          {0, -10000}, {0x8000, 0},    {-1, -10000},   {0x1000, -1806}};
    for (const Case &c : cases)
        EXPECT_EQ(kova_dsound_millibels(c.level), c.millibels) << "level " << c.level;

    struct Levels {
        int volume, pan, volume_mb, pan_mb;
    };
    // Centred: half amplitude (the conversion of 0x3FFF); fully panned: full.
    const Levels levels[] = {
        {0x7FFF, 0, -603, 0},       {0x7FFF, -0x4000, -250, -603}, {0x7FFF, 0x7FFF, 0, 10000},
        {0x7FFF, -0x7FFF, 0, -10000}, {0x2000, 0, -1806, 0},       {0x7FFF, 0x9000, 0, 10000},
    };
    for (const Levels &l : levels) {
        int volume_mb, pan_mb;
        kova_dsound_levels(l.volume, l.pan, &volume_mb, &pan_mb);
        EXPECT_EQ(volume_mb, l.volume_mb) << "volume " << l.volume << " pan " << l.pan;
        EXPECT_EQ(pan_mb, l.pan_mb) << "volume " << l.volume << " pan " << l.pan;
    }
}

namespace {

constexpr int OUTPUT_RATE = 44100;

struct Channels {
    std::vector<float> left, right;
};

double rms(const std::vector<float> &x)
{
    double sum = 0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

int sign_changes(const std::vector<float> &x)
{
    int changes = 0;
    for (size_t i = 1; i < x.size(); i++)
        changes += (x[i - 1] < 0) != (x[i] < 0);
    return changes;
}

// One cycle of a sine of the given length, 8-bit unsigned, amplitude 100.
Bytes sine_cycle(int length)
{
    Bytes cycle(static_cast<size_t>(length));
    for (int i = 0; i < length; i++)
        cycle[static_cast<size_t>(i)] = static_cast<unsigned char>(128 + std::lround(100 * std::sin(2 * M_PI * i / length)));
    return cycle;
}

// The RMS of the samples as OpenAL reads them, (s - 128) / 128.
double sample_rms(const Bytes &samples)
{
    double sum = 0;
    for (unsigned char s : samples)
        sum += ((s - 128) / 128.0) * ((s - 128) / 128.0);
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

class LoopbackTest : public ::testing::Test {
protected:
    KovaAudioDevice *device = nullptr;
    std::vector<KovaSound *> sounds;

    void SetUp() override
    {
        device = kova_audio_open_loopback_for_test(OUTPUT_RATE);
        ASSERT_NE(device, nullptr);
        ASSERT_STREQ(kova_audio_driver_name(), "dsnd");
    }

    void TearDown() override
    {
        for (KovaSound *sound : sounds)
            kova_sound_free(sound);
        kova_audio_close();
    }

    KovaSound *sound(const Bytes &samples, int rate)
    {
        KovaSound *s = kova_sound_create(device, static_cast<int>(samples.size()), samples.data(), rate);
        EXPECT_NE(s, nullptr);
        if (s)
            sounds.push_back(s);
        return s;
    }

    Channels render(int frames)
    {
        std::vector<float> out(2 * static_cast<size_t>(frames));
        EXPECT_EQ(kova_audio_render_loopback_for_test(device, out.data(), frames), 1);
        Channels c;
        for (int i = 0; i < frames; i++) {
            c.left.push_back(out[2 * static_cast<size_t>(i)]);
            c.right.push_back(out[2 * static_cast<size_t>(i) + 1]);
        }
        return c;
    }
};

}  // namespace

TEST_F(LoopbackTest, FrequencySetsThePitch)
{
    // 50 samples a cycle: 441 Hz at 22050 samples per second (the default
    // rate until a frequency is set), 882 Hz at 44100.
    KovaSound *s = sound(sine_cycle(50), 0);
    kova_sound_set_loop(s, 1);
    kova_sound_play(s);
    render(4410);
    EXPECT_NEAR(sign_changes(render(OUTPUT_RATE).left), 882, 3);
    ASSERT_TRUE(kova_sound_set_frequency(s, 44100));
    render(4410);
    EXPECT_NEAR(sign_changes(render(OUTPUT_RATE).left), 1764, 3);
    ASSERT_TRUE(kova_sound_set_frequency(s, 11025));
    render(4410);
    EXPECT_NEAR(sign_changes(render(OUTPUT_RATE).right), 441, 3);
    EXPECT_FALSE(kova_sound_set_frequency(s, -1));

    // A sound made with a rate plays at its own pitch and keeps it.
    KovaSound *fixed = sound(sine_cycle(25), 11025);
    kova_sound_stop(s);
    kova_sound_set_loop(fixed, 1);
    kova_sound_play(fixed);
    EXPECT_FALSE(kova_sound_set_frequency(fixed, 44100));
    render(4410);
    EXPECT_NEAR(sign_changes(render(OUTPUT_RATE).left), 882, 3);
}

TEST_F(LoopbackTest, VolumeAndPanLandOnTheChannels)
{
    struct Case {
        int volume, pan;
        double left, right;  // amplitude of each channel, from the millibels
    };
    // Left gain 10^((volume mB - left attenuation) / 2000), right likewise:
    // centred full: -603 mB on both; pan -0x4000: volume -250, right -603
    // further; full right: left -10000 (silent); volume 0x2000 centred: -1806.
    const Case cases[] = {
        {0x7FFF, 0, 0.49946, 0.49946},       {0x7FFF, -0x4000, 0.74989, 0.37454},
        {0x7FFF, 0x7FFF, 0.0, 1.0},          {0x7FFF, -0x7FFF, 1.0, 0.0},
        {0x2000, 0, 0.12503, 0.12503},       {0, 0x2000, 0.0, 0.0},
    };
    Bytes cycle = sine_cycle(50);
    double reference = sample_rms(cycle);
    KovaSound *s = sound(cycle, 0);
    kova_sound_set_loop(s, 1);
    kova_sound_play(s);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan);
        ASSERT_TRUE(kova_sound_set_volume(s, c.volume));
        ASSERT_TRUE(kova_sound_set_pan(s, c.pan));
        render(2205);  // let the gain settle
        Channels out = render(22050);
        EXPECT_NEAR(rms(out.left) / reference, c.left, 0.005 + 0.01 * c.left);
        EXPECT_NEAR(rms(out.right) / reference, c.right, 0.005 + 0.01 * c.right);
    }
}

TEST_F(LoopbackTest, PositionFollowsPlaybackAndEndsAtZero)
{
    Bytes samples(30000, 128);
    KovaSound *s = sound(samples, 0);
    ASSERT_TRUE(kova_sound_set_frequency(s, OUTPUT_RATE));
    EXPECT_EQ(kova_sound_position(s), 0);
    kova_sound_play(s);
    render(10000);
    EXPECT_NEAR(kova_sound_position(s), 10000, 8);
    render(10000);
    EXPECT_NEAR(kova_sound_position(s), 20000, 8);
    render(12000);
    EXPECT_EQ(kova_sound_position(s), 0);

    // Looping, it wraps.
    kova_sound_set_loop(s, 1);
    kova_sound_play(s);
    render(35000);
    EXPECT_NEAR(kova_sound_position(s), 5000, 8);

    // Read just as the last sample has played, before the stream is looked
    // after again: the end already reads 0.
    kova_sound_set_loop(s, 0);
    kova_sound_play(s);
    render(30000);
    EXPECT_EQ(kova_sound_position(s), 0);
}

TEST_F(LoopbackTest, WritesReachAPlayingLoopingSound)
{
    // The engine's pattern: a silent looping stream, written ahead of the
    // play position.
    constexpr int LENGTH = 32768;
    KovaSound *s = sound(Bytes(LENGTH, 128), 0);
    kova_sound_set_loop(s, 1);
    kova_sound_set_frequency(s, OUTPUT_RATE);
    kova_sound_play(s);
    EXPECT_LT(rms(render(4410).left), 1e-4);

    Bytes cycle = sine_cycle(50);
    Bytes tone;
    while (tone.size() < 8820)
        tone.insert(tone.end(), cycle.begin(), cycle.end());
    tone.resize(8820);
    int position = kova_sound_position(s);
    int ahead = (position + 4410) % LENGTH;
    ASSERT_TRUE(kova_sound_write(s, static_cast<int>(tone.size()), tone.data(), ahead));
    Channels before = render(4000);
    EXPECT_LT(rms(before.left), 1e-4) << "nothing written yet this far";
    render(1000);
    Channels during = render(4000);
    EXPECT_NEAR(rms(during.left) / sample_rms(cycle), 0.49946, 0.02);
    EXPECT_NEAR(sign_changes(during.left), 4000 * 2 / 50, 3);
}

TEST_F(LoopbackTest, DuplicatePlaysTheSharedSamplesOnItsOwn)
{
    Bytes cycle = sine_cycle(50);
    KovaSound *original = sound(cycle, 0);
    kova_sound_set_loop(original, 1);
    kova_sound_set_pan(original, -0x7FFF);
    KovaSound *copy = kova_sound_duplicate(original);
    ASSERT_NE(copy, nullptr);
    sounds.push_back(copy);
    kova_sound_free(original);
    sounds.erase(sounds.begin());
    kova_sound_play(copy);
    render(2205);
    Channels out = render(22050);
    EXPECT_NEAR(rms(out.left) / sample_rms(cycle), 1.0, 0.03);
    EXPECT_LT(rms(out.right), 1e-4);
}

TEST_F(LoopbackTest, SoundsWithoutSamplesAreRefused)
{
    unsigned char sample = 128;
    EXPECT_EQ(kova_sound_create(device, 0, &sample, 0), nullptr);
    EXPECT_EQ(kova_sound_create(device, -1, &sample, 0), nullptr);
    EXPECT_EQ(kova_sound_create(device, 1, nullptr, 0), nullptr);
    EXPECT_EQ(kova_sound_create(device, 1, &sample, -22050), nullptr);
}
