// The software mixer, heard through read-back pulls. Expected bytes are
// worked out by hand: at level L, sample 128 + 33 scales to +L and 128 - 33
// to -L (entry 128 + k holds floor((k - 1) * L / 32)), so a wave of those
// two values shows each side's level directly in the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kova_audio.h"
#include "platform/kova_log.h"
#include "platform/kova_mixer.h"

namespace {

constexpr unsigned char HI = 128 + 33;   // +level
constexpr unsigned char LO = 128 - 33;   // -level
constexpr unsigned char HI2 = 128 + 65;  // +2 x level
constexpr unsigned char HI3 = 128 + 97;  // +3 x level
constexpr unsigned char LO2 = 128 - 65;
constexpr unsigned char LO3 = 128 - 97;

using Bytes = std::vector<unsigned char>;

class MixerTest : public ::testing::Test {
protected:
    KovaAudioDevice *device = nullptr;
    int block = 0;
    std::vector<KovaSound *> sounds;

    void SetUp() override { set_options(""); }

    void TearDown() override
    {
        for (KovaSound *sound : sounds)
            kova_sound_free(sound);
        kova_audio_close();
        unsetenv("KOVA_OPTIONS");
        kova_options_reset();
    }

    static void set_options(const char *options)
    {
        setenv("KOVA_OPTIONS", options, 1);
        kova_options_reset();
    }

    void open(int block_samples, int rate = 8000)
    {
        block = block_samples;
        device = kova_audio_open_readback(nullptr, rate, block_samples);
        ASSERT_NE(device, nullptr);
    }

    KovaSound *sound(const Bytes &samples, bool loop, int rate = 0)
    {
        KovaSound *s = kova_sound_create(device, static_cast<int>(samples.size()), samples.data(), rate);
        EXPECT_NE(s, nullptr);
        if (s) {
            sounds.push_back(s);
            kova_sound_set_loop(s, loop);
        }
        return s;
    }

    // One pulled block split into its left and right samples.
    void pull(Bytes *left, Bytes *right)
    {
        const unsigned char *out = kova_audio_pull(device);
        ASSERT_NE(out, nullptr);
        left->assign(static_cast<size_t>(block), 0);
        right->assign(static_cast<size_t>(block), 0);
        for (int i = 0; i < block; i++) {
            (*left)[static_cast<size_t>(i)] = out[2 * i];
            (*right)[static_cast<size_t>(i)] = out[2 * i + 1];
        }
    }

    Bytes pull_left()
    {
        Bytes left, right;
        pull(&left, &right);
        return left;
    }
};

Bytes repeat(unsigned char value, int count)
{
    return Bytes(static_cast<size_t>(count), value);
}

Bytes join(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_F(MixerTest, VolumeAndPanGiveSideLevels)
{
    struct Case {
        int volume, pan;
        int left, right;
    };
    const Case cases[] = {
        {0x7FFF, 0, 15, 15},        {0x7FFF, 0x7FFF, 0, 31},   {0x7FFF, -0x8000, 31, 0},
        {0x7FFF, 0x4000, 7, 23},    {0x4000, 0, 7, 8},         {0x2000, -0x4000, 5, 2},
        {0, 0, 0, 0},               {0x12345, 0, 15, 15},      {-5, 0x4000, 0, 0},
        {0x7FFF, 0x10000, 0, 31},   {0x7FFF, -0x10000, 31, 0},
    };
    open(8);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan);
        KovaSound *s = sound(repeat(HI, 8), true);
        kova_sound_set_volume(s, c.volume);
        kova_sound_set_pan(s, c.pan);
        kova_sound_play(s);
        Bytes left, right;
        pull(&left, &right);
        EXPECT_EQ(left, repeat(static_cast<unsigned char>(128 + c.left), 8));
        EXPECT_EQ(right, repeat(static_cast<unsigned char>(128 + c.right), 8));
        kova_sound_free(s);
        sounds.clear();
    }
}

TEST_F(MixerTest, LevelChangeWaitsForTheMiddleCrossing)
{
    open(8);
    // A wave crossing the middle after three samples: the old level 15 holds
    // up to the crossing, then the new levels 7 (left) and 8 (right) apply.
    KovaSound *wave = sound({HI, HI, HI, LO, LO, LO, LO, HI}, true);
    kova_sound_play(wave);
    Bytes left, right;
    pull(&left, &right);
    EXPECT_EQ(left, Bytes({143, 143, 143, 113, 113, 113, 113, 143}));
    kova_sound_set_volume(wave, 0x4000);
    pull(&left, &right);
    EXPECT_EQ(left, Bytes({143, 143, 143, 121, 121, 121, 121, 135}));
    EXPECT_EQ(right, Bytes({143, 143, 143, 120, 120, 120, 120, 136}));

    // A wave that never changes sign keeps the old level for the whole block.
    KovaSound *flat = sound(repeat(HI, 8), true);
    kova_sound_set_pan(wave, 0x7FFF);
    kova_sound_set_volume(wave, 0);
    kova_sound_play(flat);
    pull(&left, &right);  // flat starts at 15; wave fades from 7/8 at its crossing
    kova_sound_set_volume(flat, 0x4000);
    pull(&left, &right);
    EXPECT_EQ(left, repeat(143, 8));
    EXPECT_EQ(right, repeat(143, 8));
    pull(&left, &right);
    EXPECT_EQ(left, repeat(135, 8));
    EXPECT_EQ(right, repeat(136, 8));
}

TEST_F(MixerTest, SilentVoiceKeepsItsPlaceAndResumesInStep)
{
    open(4);
    // Six distinct samples: at level 15 they read 143, 158, 173, 113, 98, 83.
    KovaSound *s = sound({HI, HI2, HI3, LO, LO2, LO3}, true);
    kova_sound_set_volume(s, 0);
    kova_sound_play(s);
    EXPECT_EQ(pull_left(), repeat(128, 4));
    EXPECT_EQ(kova_sound_position(s), 4);
    kova_sound_set_volume(s, 0x7FFF);
    EXPECT_EQ(pull_left(), Bytes({98, 83, 143, 158}));
    EXPECT_EQ(kova_sound_position(s), 2);
}

TEST_F(MixerTest, PlayingAgainRestartsAfterTheCrossing)
{
    open(4);
    KovaSound *s = sound({HI, HI2, HI3, LO, LO2, LO3}, true);
    kova_sound_play(s);
    EXPECT_EQ(kova_sound_position(s), 0);
    EXPECT_EQ(pull_left(), Bytes({143, 158, 173, 113}));
    EXPECT_EQ(kova_sound_position(s), 4);
    kova_sound_play(s);
    EXPECT_EQ(kova_sound_position(s), 0);  // restart pending
    // Samples 4 and 5 finish the negative half at the old level, then the
    // sound starts over.
    EXPECT_EQ(pull_left(), Bytes({98, 83, 143, 158}));
    EXPECT_EQ(kova_sound_position(s), 2);
}

TEST_F(MixerTest, LoopingWrapsAndFrequencySetsTheStep)
{
    open(8);
    KovaSound *s = sound({HI, HI2, HI3, LO, LO2}, true);
    kova_sound_play(s);
    EXPECT_EQ(pull_left(), Bytes({143, 158, 173, 113, 98, 143, 158, 173}));
    EXPECT_EQ(pull_left(), Bytes({113, 98, 143, 158, 173, 113, 98, 143}));
    // Half the output rate: every sample twice, going on from sample 1.
    kova_sound_set_frequency(s, 4000);
    EXPECT_EQ(pull_left(), Bytes({158, 158, 173, 173, 113, 113, 98, 98}));
    EXPECT_EQ(pull_left(), Bytes({143, 143, 158, 158, 173, 173, 113, 113}));
    EXPECT_EQ(kova_sound_position(s), 4);
}

TEST_F(MixerTest, SoundWithARateIsResampledToTheOutputRate)
{
    open(8);
    // Four samples at half the output rate are stored as eight.
    KovaSound *s = sound({HI, HI2, HI3, LO}, false, 4000);
    kova_sound_play(s);
    EXPECT_EQ(pull_left(), Bytes({143, 143, 158, 158, 173, 173, 113, 113}));
    EXPECT_EQ(pull_left(), repeat(128, 8));
}

TEST_F(MixerTest, LongSoundAtTheGameRatesKeepsItsLength)
{
    // 32768 samples at 44100 Hz into 88320 Hz: 32768 x 88320 does not fit in
    // 32 bits. The sound is 65625 samples long, the last two picked from the
    // last input sample.
    open(690, READBACK_RATE);
    Bytes samples = repeat(HI, 32768);
    samples.back() = LO;
    KovaSound *s = sound(samples, false, 44100);
    kova_sound_play(s);
    for (int i = 0; i < 95; i++)
        ASSERT_EQ(pull_left(), repeat(143, 690)) << "block " << i;
    EXPECT_EQ(kova_sound_position(s), 95 * 690);
    Bytes expected = join(join(repeat(143, 73), repeat(113, 2)), repeat(128, 690 - 75));
    EXPECT_EQ(pull_left(), expected);
    EXPECT_EQ(kova_sound_position(s), 0);
}

TEST_F(MixerTest, SilentAdvanceOfAHighFrequencyUses64BitSteps)
{
    struct Case {
        int frequency;
        int position;
    };
    // 690 x frequency / 88320 samples a block, modulo the length 999:
    // 2e9 gives 15625000 (640), 1e9 gives 7812500 (320), 88320 gives 690.
    const Case cases[] = {{2000000000, 640}, {1000000000, 320}, {88320, 690}};
    open(690, READBACK_RATE);
    for (const Case &c : cases) {
        KovaSound *s = sound(repeat(HI, 999), true);
        kova_sound_set_volume(s, 0);
        kova_sound_set_frequency(s, c.frequency);
        kova_sound_play(s);
        kova_audio_pull(device);
        EXPECT_EQ(kova_sound_position(s), c.position) << "frequency " << c.frequency;
        kova_sound_free(s);
        sounds.clear();
    }
}

TEST_F(MixerTest, NonLoopingSoundEndsOnBothSides)
{
    open(8);
    // The end comes after a crossing: the right side, mixed after the left
    // one has reached the end, still plays its own samples to the end.
    KovaSound *s = sound(join(repeat(HI, 8), {LO, LO, HI, HI}), false);
    kova_sound_play(s);
    Bytes left, right;
    pull(&left, &right);
    EXPECT_EQ(left, repeat(143, 8));
    EXPECT_EQ(kova_sound_position(s), 8);
    pull(&left, &right);
    Bytes tail = {113, 113, 143, 143, 128, 128, 128, 128};
    EXPECT_EQ(left, tail);
    EXPECT_EQ(right, tail);
    EXPECT_EQ(kova_sound_position(s), 0);
    pull(&left, &right);
    EXPECT_EQ(left, repeat(128, 8));
    EXPECT_EQ(right, repeat(128, 8));
    // Gone from the lists, it plays again from the start when asked.
    kova_sound_play(s);
    EXPECT_EQ(pull_left(), repeat(143, 8));
}

TEST_F(MixerTest, StopFadesAtTheCrossingAndLeaves)
{
    open(8);
    KovaSound *s = sound({HI, HI, LO, LO}, true);
    kova_sound_play(s);
    pull_left();
    kova_sound_stop(s);
    EXPECT_EQ(pull_left(), Bytes({143, 143, 128, 128, 128, 128, 128, 128}));
    EXPECT_EQ(kova_sound_position(s), 0);
    EXPECT_EQ(pull_left(), repeat(128, 8));
}

TEST_F(MixerTest, WritesWrapRoundTheEnd)
{
    open(100);
    KovaSound *s = sound(repeat(128, 100), true);
    kova_sound_play(s);
    EXPECT_EQ(pull_left(), repeat(128, 100));

    // 100 bytes at offset 60: the first 40 fill the end, the next 60 the start.
    Bytes data = join(repeat(HI, 40), repeat(LO, 60));
    ASSERT_TRUE(kova_sound_write(s, 100, data.data(), 60));
    EXPECT_EQ(pull_left(), join(repeat(113, 60), repeat(143, 40)));

    // 130 bytes at offset 5: only the last 100 are kept, from offset 35.
    data = join(join(repeat(LO3, 30), repeat(HI, 65)), repeat(LO, 35));
    ASSERT_TRUE(kova_sound_write(s, 130, data.data(), 5));
    EXPECT_EQ(pull_left(), join(repeat(113, 35), repeat(143, 65)));

    // A short write running off the end.
    data = repeat(HI2, 10);
    ASSERT_TRUE(kova_sound_write(s, 10, data.data(), 95));
    Bytes expected = join(join(repeat(158, 5), repeat(113, 30)), repeat(143, 65));
    std::fill(expected.end() - 5, expected.end(), 158);
    EXPECT_EQ(pull_left(), expected);

    EXPECT_FALSE(kova_sound_write(s, -1, data.data(), 0));
    EXPECT_FALSE(kova_sound_write(s, 10, nullptr, 0));
}

TEST_F(MixerTest, DuplicateSharesTheSamplesAndOutlivesTheOriginal)
{
    open(8);
    KovaSound *original = sound(repeat(128, 8), true);
    kova_sound_set_volume(original, 0x4000);
    KovaSound *copy = kova_sound_duplicate(original);
    ASSERT_NE(copy, nullptr);
    Bytes data = repeat(HI, 8);
    kova_sound_write(original, 8, data.data(), 0);
    kova_sound_free(original);
    sounds = {copy};
    kova_sound_play(copy);
    Bytes left, right;
    pull(&left, &right);
    EXPECT_EQ(left, repeat(135, 8));  // the original's volume: levels 7 and 8
    EXPECT_EQ(right, repeat(136, 8));
}

TEST_F(MixerTest, BudgetHearsOnlyTheLoudestSides)
{
    struct Case {
        const char *options;
        int left, right;
    };
    // Three centred voices with side levels 15/15, 7/8 and 3/4. Sides are
    // heard loudest first: 15 left, 15 right, 8 right, 7 left, 4 right, 3 left.
    const Case cases[] = {
        {"[sound-channels:2]", 15, 15},     {"[sound-channels:3]", 15, 23},
        {"[sound-channels:4]", 22, 23},     {"[sound-channels:5]", 22, 27},
        {"", 25, 27},                       {"[sound-channels:0]", 15, 0},
        {"[sound-channels:-4]", 15, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        set_options(c.options);
        open(8);
        for (int volume : {0x2000, 0x7FFF, 0x4000}) {
            KovaSound *s = sound(repeat(HI, 8), true);
            kova_sound_set_volume(s, volume);
            kova_sound_play(s);
        }
        Bytes left, right;
        pull(&left, &right);
        EXPECT_EQ(left, repeat(static_cast<unsigned char>(128 + c.left), 8));
        EXPECT_EQ(right, repeat(static_cast<unsigned char>(128 + c.right), 8));
        for (KovaSound *s : sounds)
            kova_sound_free(s);
        sounds.clear();
        kova_audio_close();
    }
}

TEST_F(MixerTest, EqualVoicesTakeTurnsByListOrder)
{
    // Two equally loud voices and room for two sides: the left and right
    // lists take turns, and the voice queued or re-levelled last is first.
    set_options("[sound-channels:2]");
    open(4);
    KovaSound *first = sound(repeat(HI, 4), true);
    KovaSound *second = sound(repeat(HI2, 4), true);
    kova_sound_play(first);
    kova_sound_play(second);
    Bytes left, right;
    pull(&left, &right);
    EXPECT_EQ(left, repeat(158, 4));
    EXPECT_EQ(right, repeat(158, 4));
    // Re-levelled, the first voice comes in; the second, out of budget,
    // keeps its level up to a crossing, which this flat wave never reaches
    // within the block.
    kova_sound_set_volume(first, 0x7FFF);
    pull(&left, &right);
    EXPECT_EQ(left, repeat(173, 4));
    EXPECT_EQ(right, repeat(173, 4));
    pull(&left, &right);
    EXPECT_EQ(left, repeat(143, 4));
    EXPECT_EQ(right, repeat(143, 4));
}

TEST_F(MixerTest, SumsSaturate)
{
    open(4);
    // Fully left, level 31: sample 255 scales to 122 and sample 0 to -123.
    for (int i = 0; i < 3; i++) {
        KovaSound *s = sound({255, 255, 0, 0}, true);
        kova_sound_set_pan(s, -0x8000);
        kova_sound_play(s);
    }
    EXPECT_EQ(pull_left(), Bytes({255, 255, 0, 0}));
}

TEST_F(MixerTest, SoundsWithoutSamplesAreRefused)
{
    open(8);
    Bytes one = {HI};
    EXPECT_EQ(kova_sound_create(device, 0, one.data(), 0), nullptr);
    EXPECT_EQ(kova_sound_create(device, -5, one.data(), 0), nullptr);
    EXPECT_EQ(kova_sound_create(device, 1, nullptr, 0), nullptr);
    EXPECT_EQ(kova_sound_create(device, 1, one.data(), -8000), nullptr);
    // One sample at 10x the output rate would keep no sample at all.
    EXPECT_EQ(kova_sound_create(device, 1, one.data(), 80000), nullptr);
}

// A mono mixer (the mixer driver on a one-channel device): one byte per
// output sample, and every pan puts the whole level on the one side.
TEST(MonoMixer, OneSideTakesTheWholeLevel)
{
    constexpr int BLOCK = 4;
    constexpr unsigned char GUARD = 0xA5;
    unsigned char output[2 * BLOCK];
    int32_t left[BLOCK];
    KovaMixer mixer;
    kova_mixer_init(&mixer, 0, 8000, BLOCK, 16, output, left, nullptr);
    auto mix = [&] {
        std::fill(std::begin(output), std::end(output), GUARD);
        kova_mixer_mix(&mixer);
        return Bytes(output, output + BLOCK);
    };

    for (int pan : {0, 0x7FFF, -0x7FFF}) {
        SCOPED_TRACE(testing::Message() << "pan " << pan);
        const Bytes wave = {HI, LO};
        MixerVoice *voice = kova_mixer_create(&mixer, 2, wave.data(), 0);
        ASSERT_NE(voice, nullptr);
        kova_mixer_set_loop(voice, 1);
        kova_mixer_play(voice);
        // Created centred: level 15.
        EXPECT_EQ(mix(), Bytes({143, 113, 143, 113}));
        // Any pan gives level 31, from the next crossing of the middle.
        kova_mixer_set_pan(voice, pan);
        EXPECT_EQ(mix(), Bytes({143, 97, 159, 97}));
        EXPECT_EQ(output[BLOCK], GUARD) << "mono output is one byte a sample";
        // Half volume, all on the one side: level 15 again.
        kova_mixer_set_volume(voice, 0x4000);
        EXPECT_EQ(mix(), Bytes({159, 113, 143, 113}));
        kova_mixer_free(voice);
        EXPECT_EQ(mix(), Bytes(BLOCK, 128));
    }
}
