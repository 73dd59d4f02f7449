// The engine sound as a listener hears it: real bikes held at a fixed engine
// speed, their voices streamed through the read-back driver at the
// synthesis rate, one 1/60 s block pulled per frame, and the output taken
// apart: the pitch of the firings, the loudness, the exhaust comb's notches,
// the Doppler shift, the fall of volume with distance and the pan. The
// expected figures come from the bike table, the sound profiles and the
// pipe geometry, never from the synthesis code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_drivetrain.h"
#include "bike/bike_scene.h"
#include "bike/engine_sound.h"
#include "bike/physics_world.h"
#include "platform/kova_audio.h"
#include "resources/helpers.h"
#include "resources/shared_state.h"

namespace {

constexpr int RATE = ENGINE_VOICE_RATE;
constexpr int FRAMES_PER_S = 60;
constexpr int BLOCK = RATE / FRAMES_PER_S;  // one frame of output
constexpr double PI = 3.14159265358979323846;
constexpr double C = 1140.63;  // speed of sound, ft/s
// One of the mixer's steps of loudness against its loudest level, that of
// a voice at full volume panned hard right (31 of 32).
constexpr double LEVEL_STEP = 1.0 / 31;

const char *const FOUR_STROKE = "crf250(2009)";
const char *const TWO_STROKE = "cr125";

// One listening: the output's two channels, centred on 0.
struct Heard {
    std::vector<float> left, right;
    std::vector<unsigned char> bytes;  // the raw stereo blocks
};

double rms(const std::vector<float> &x)
{
    double sum = 0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// A heard channel under a Hann window, for its power at any frequency.
struct Spectrum {
    std::vector<double> windowed;

    explicit Spectrum(const std::vector<float> &x) : windowed(x.size())
    {
        double last = static_cast<double>(x.size() - 1);
        for (size_t i = 0; i < x.size(); i++)
            windowed[i] = x[i] * (0.5 - 0.5 * std::cos(2 * PI * static_cast<double>(i) / last));
    }

    // By a rotating phasor, put back on the unit circle now and then.
    double power(double f) const
    {
        std::complex<double> sum = 0, turn = std::polar(1.0, -2 * PI * f / RATE), phasor = 1;
        for (size_t i = 0; i < windowed.size(); i++) {
            sum += windowed[i] * phasor;
            phasor *= turn;
            if ((i & 1023) == 0)
                phasor /= std::abs(phasor);
        }
        return std::norm(sum) / static_cast<double>(windowed.size());
    }
};

struct Peak {
    double frequency;
    double power;
    double mean_power;  // over the band searched
};

// The strongest line between lo and hi Hz: a coarse scan, then a fine one
// around its best point.
Peak strongest_line(const Spectrum &x, double lo, double hi)
{
    Peak peak{lo, -1, 0};
    double coarse = (hi - lo) / 200, sum = 0;
    int steps = 0;
    for (double f = lo; f <= hi; f += coarse, steps++) {
        double p = x.power(f);
        sum += p;
        if (p > peak.power)
            peak = {f, p, 0};
    }
    double centre = peak.frequency;
    for (double f = centre - coarse; f <= centre + coarse; f += coarse / 40) {
        double p = x.power(f);
        if (p > peak.power)
            peak = {f, p, 0};
    }
    peak.mean_power = sum / steps;
    return peak;
}

// The firing rate a listener hears: each firing lasts 60 / (rpm × per_rev ×
// (1 + u / 32)) s with u uniform in 0..1, never longer than 1/20 s; the
// fundamental is the reciprocal of the mean firing.
double expected_fundamental(float rpm, float per_rev)
{
    double nominal = rpm * per_rev / 60.0;
    if (nominal * 33 / 32 <= 20)
        return 20;
    return nominal / (32 * std::log(33.0 / 32.0));
}

// The comb's delays in samples by the pipe geometry: the reflection j of
// eight spread over the pipe's last `spread` feet, there and back.
std::vector<int> comb_delays(double pipe, double spread)
{
    std::vector<int> delays;
    for (int j = 0; j < ENGINE_COMB_TAPS; j++) {
        double along = pipe - (j + j * j / 49.0) * 0.125 * spread;
        delays.push_back(static_cast<int>(along / C * RATE * 2));
    }
    return delays;
}

// The power gain of a feedback comb of those delays and that gain.
double comb_power_gain(const std::vector<int> &delays, double gain, double f)
{
    std::complex<double> sum = 0;
    for (int d : delays)
        sum += std::polar(1.0, -2 * PI * f * d / RATE);
    return 1 / std::norm(1.0 - gain / 8 * sum);
}

class EngineSound : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bike_scene_find_data()); }

    void SetUp() override
    {
        bike_gl_uploads = 0;
        physics_world_create();
        saved_four = engine_profile_four_stroke;
        saved_two = engine_profile_two_stroke;
        camera = Camera{};
        for (int i = 0; i < 3; i++)
            camera.rotation[i * 4] = 1;  // looking down -z, right-hand along +x
        device = kova_audio_open_readback(nullptr, RATE, BLOCK);
        ASSERT_NE(device, nullptr);
    }

    void TearDown() override
    {
        for (auto &voice : voices)
            engine_voice_free(voice.get());
        for (Bike *bike : bikes)
            bike_free(bike);
        kova_audio_close();
        physics_world_destroy();
        engine_profile_four_stroke = saved_four;
        engine_profile_two_stroke = saved_two;
    }

    Bike *add_bike(const char *model, int slot = 0)
    {
        Bike *bike = bike_create(model, slot, "1", nullptr, nullptr, nullptr, nullptr);
        bikes.push_back(bike);
        return bike;
    }

    // A voice set up for the bike, streaming to the read-back device unless
    // it is to stay silent.
    EngineVoice *add_voice(Bike *bike, bool audible = true)
    {
        voices.push_back(std::make_unique<EngineVoice>());
        engine_voice_init(voices.back().get(), bike, audible ? device : nullptr);
        return voices.back().get();
    }

    // Puts the camera so that the bike's frame sits at the offset from it.
    static void bike_at(Bike *bike, float x, float y, float z)
    {
        float p[3];
        bike_body_position(bike->bodies[BIKE_BODY_FRAME], p);
        camera.position[0] = p[0] - x;
        camera.position[1] = p[1] - y;
        camera.position[2] = p[2] - z;
    }

    static void hold_engine(Bike *bike, float rpm, float throttle)
    {
        bike->engine_speed = rpm / RAD_PER_S_TO_RPM;
        bike_set_throttle(bike, throttle);
    }

    // One frame: every bike's engine held, its voice fed, one block pulled;
    // the block is kept when `keep` is given.
    void frame(const std::vector<Bike *> &riders, const std::vector<EngineVoice *> &sounds, float volume,
               Heard *keep)
    {
        for (size_t i = 0; i < riders.size(); i++)
            update_engine_sound(riders[i], sounds[i], volume);
        const unsigned char *block = kova_audio_pull(device);
        ASSERT_NE(block, nullptr);
        if (!keep)
            return;
        keep->bytes.insert(keep->bytes.end(), block, block + 2 * BLOCK);
        for (int i = 0; i < BLOCK; i++) {
            keep->left.push_back(block[2 * i] - 128.0f);
            keep->right.push_back(block[2 * i + 1] - 128.0f);
        }
    }

    // A new voice for the bike with its engine held at rpm and throttle:
    // one second to settle, then `seconds` heard; the voice is freed after,
    // so it does not go on sounding in later listenings.
    Heard listen(Bike *bike, float rpm, float throttle, double seconds, float volume = 1, float gain = 1)
    {
        EngineVoice *voice = add_voice(bike);
        voice->gain = gain;
        Heard heard;
        int settle = FRAMES_PER_S, frames = static_cast<int>(seconds * FRAMES_PER_S);
        for (int f = 0; f < settle + frames; f++) {
            hold_engine(bike, rpm, throttle);
            frame({bike}, {voice}, volume, f >= settle ? &heard : nullptr);
        }
        engine_voice_free(voice);
        return heard;
    }

    KovaAudioDevice *device = nullptr;
    std::vector<Bike *> bikes;
    std::vector<std::unique_ptr<EngineVoice>> voices;
    EngineProfile saved_four{}, saved_two{};
};

}  // namespace

// The firings set the pitch: the strongest line near the firing rate sits at
// the mean firing rate the bike's RPM gives (half a firing a revolution for a
// four-stroke, one for a two-stroke; at least 20 Hz with the engine standing),
// stands well out of its band, and has no line at half its frequency below it.
TEST_F(EngineSound, FundamentalIsTheFiringRate)
{
    struct Case {
        const char *model;
        float rpm;
        float per_rev;
    };
    const Case cases[] = {
        {FOUR_STROKE, 0, 0.5f},    {FOUR_STROKE, 3000, 0.5f}, {FOUR_STROKE, 6000, 0.5f},
        {FOUR_STROKE, 11000, 0.5f}, {TWO_STROKE, 0, 1},       {TWO_STROKE, 3000, 1},
        {TWO_STROKE, 9000, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " at " + std::to_string(c.rpm) + " rpm");
        Bike *bike = add_bike(c.model);
        bike_at(bike, 0.5f, 0, 0);
        Heard heard = listen(bike, c.rpm, 1, 2);
        double want = expected_fundamental(c.rpm, c.per_rev);
        Spectrum spectrum(heard.right);
        Peak line = strongest_line(spectrum, want * 0.8, want * 1.25);
        EXPECT_NEAR(line.frequency, want, want * 0.01);
        EXPECT_GT(line.power, 10 * line.mean_power);
        Peak half = strongest_line(spectrum, want * 0.47, want * 0.53);
        EXPECT_LT(half.power, line.power / 10);
    }
}

// Opening the throttle makes every firing stronger (from amp_closed to
// amp_open). Shut at 6000 rpm, a four-stroke's engine braking is past
// misfire_torque_low and every firing misfires at a quarter strength, while
// wide open its torque is past misfire_torque_high and none does.
TEST_F(EngineSound, LouderWithThrottle)
{
    struct Case {
        const char *model;
        float rpm;
        const EngineProfile *profile;
        bool misfires_when_shut;
    };
    const Case cases[] = {
        {FOUR_STROKE, 0, &engine_profile_four_stroke, false},
        {FOUR_STROKE, 6000, &engine_profile_four_stroke, true},
        {TWO_STROKE, 0, &engine_profile_two_stroke, false},
        {TWO_STROKE, 6000, &engine_profile_two_stroke, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " at " + std::to_string(c.rpm) + " rpm");
        Bike *bike = add_bike(c.model);
        bike_at(bike, 0.5f, 0, 0);
        double closed = rms(listen(bike, c.rpm, 0, 1).right);
        double half = rms(listen(bike, c.rpm, 0.5f, 1).right);
        double open = rms(listen(bike, c.rpm, 1, 1).right);
        EXPECT_GT(half, closed);
        EXPECT_GT(open, half);
        EXPECT_GT(open / closed, 0.9 * c.profile->amp_open / c.profile->amp_closed);
        if (c.misfires_when_shut) {
            hold_engine(bike, c.rpm, 0);
            ASSERT_LE(bike_get_engine_torque(bike), c.profile->misfire_torque_low);
            hold_engine(bike, c.rpm, 1);
            ASSERT_GE(bike_get_engine_torque(bike), c.profile->misfire_torque_high);
            EXPECT_NEAR(closed / open, 0.25 / c.profile->amp_open, 0.05);
        }
    }
}

// The exhaust comb: the same firings heard with the comb and with its gain
// at 0 differ by the comb's gain curve, whose peaks and notches lie where
// the eight round trips of the pipe put them (the first three of each,
// within 40%), and each notch is a quarter or less of the peaks beside it.
TEST_F(EngineSound, CombNotchesFollowThePipe)
{
    struct Case {
        const char *model;
        EngineProfile *profile;
        float pipe, spread, gain;
        float rpm;
    };
    const Case cases[] = {
        {FOUR_STROKE, &engine_profile_four_stroke, 5, 0.91820717f, -0.85f, 6000},
        {TWO_STROKE, &engine_profile_two_stroke, 1.75f, 0.3f, -0.75f, 8000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        Bike *bike = add_bike(c.model);
        bike_at(bike, 0.5f, 0, 0);
        Heard with_comb = listen(bike, c.rpm, 1, 2);
        engine_profile_set_pipe(c.profile, c.pipe, c.spread, 0);
        Heard without = listen(bike, c.rpm, 1, 2);
        engine_profile_set_pipe(c.profile, c.pipe, c.spread, c.gain);

        std::vector<int> delays = comb_delays(c.pipe, c.spread);
        auto gain_at = [&](double f) { return comb_power_gain(delays, c.gain, f); };
        // The extremes of the gain curve, from its first peak on.
        std::vector<double> extremes;
        std::vector<bool> is_peak;
        double step = 0.25;
        for (double f = 20; extremes.size() < 6 && f < 2000; f += step) {
            double before = gain_at(f - step), here = gain_at(f), after = gain_at(f + step);
            bool peak = here > before && here > after, notch = here < before && here < after;
            if ((peak || notch) && (!extremes.empty() || peak)) {
                extremes.push_back(f);
                is_peak.push_back(peak);
            }
        }
        ASSERT_EQ(extremes.size(), 6u);
        Spectrum with_spectrum(with_comb.right), without_spectrum(without.right);
        std::vector<double> heard_gain;
        for (size_t k = 0; k < extremes.size(); k++) {
            // Over a few hertz around the extreme, weighted by what the
            // firings put there.
            double f = extremes[k], with_power = 0, without_power = 0, predicted = 0;
            for (double q = f - 3; q <= f + 3; q += 0.25) {
                double plain = without_spectrum.power(q);
                with_power += with_spectrum.power(q);
                without_power += plain;
                predicted += gain_at(q) * plain;
            }
            predicted /= without_power;
            double measured = with_power / without_power;
            SCOPED_TRACE((is_peak[k] ? "peak at " : "notch at ") + std::to_string(f) + " Hz");
            EXPECT_GT(measured, predicted / 1.4);
            EXPECT_LT(measured, predicted * 1.4);
            heard_gain.push_back(measured);
        }
        for (size_t k = 1; k < extremes.size(); k += 2) {
            double beside = heard_gain[k - 1];
            if (k + 1 < heard_gain.size())
                beside = std::min(beside, heard_gain[k + 1]);
            EXPECT_LT(heard_gain[k] * 4, beside) << "notch at " << extremes[k] << " Hz";
        }
    }
}

// Two runs of the same race sound byte for byte the same: two bikes of
// either kind, their engines revving and the throttles moving.
TEST_F(EngineSound, TwoRunsGiveTheSameBytes)
{
    Bike *four = add_bike(FOUR_STROKE, 0);
    Bike *two = add_bike(TWO_STROKE, 1);
    bike_translate(two, 6, 0, 0);
    bike_at(four, -2, 0, 10);
    auto run = [&]() {
        EngineVoice *a = add_voice(four);
        EngineVoice *b = add_voice(two);
        Heard heard;
        for (int f = 0; f < 3 * FRAMES_PER_S; f++) {
            hold_engine(four, 2000 + 50.0f * f, 0.5f + 0.5f * std::sin(f * 0.1f));
            hold_engine(two, 12000 - 40.0f * f, f % 40 < 20 ? 1.0f : 0.0f);
            frame({four, two}, {a, b}, 1, &heard);
        }
        engine_voice_free(a);
        engine_voice_free(b);
        return heard.bytes;
    };
    std::vector<unsigned char> first = run();
    std::vector<unsigned char> second = run();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_TRUE(first == second);
    int loud = 0;
    for (unsigned char byte : first)
        loud += byte < 118 || byte > 138;
    EXPECT_GT(loud, static_cast<int>(first.size()) / 10);
}

// A bike passing the camera at 60 ft/s: coming on, the pitch is raised by
// 1 / (1 - 60/c); going away it is lowered by 1 / (1 + 60/c).
TEST_F(EngineSound, DopplerOfABikePassingAt60)
{
    const float speed = 60, rpm = 9000;
    Bike *bike = add_bike(TWO_STROKE);
    bike_at(bike, 3, 0, -60);
    Heard still = listen(bike, rpm, 1, 1.5);

    // Along +z from 120 ft short of the camera to 120 ft past it, 3 ft to
    // its right; heard from 105 to 15 ft before and from 15 to 105 ft after.
    bike_at(bike, 3, 0, -120);
    dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 0, 0, speed);
    EngineVoice *voice = add_voice(bike);
    Heard coming, going;
    int frames = 240 / static_cast<int>(speed) * FRAMES_PER_S;
    for (int f = 0; f < frames; f++) {
        hold_engine(bike, rpm, 1);
        Heard *keep = nullptr;
        if (f >= 15 && f < 105)
            keep = &coming;
        else if (f >= frames - 105 && f < frames - 15)
            keep = &going;
        frame({bike}, {voice}, 1, keep);
        bike_translate(bike, 0, 0, speed / FRAMES_PER_S);
    }
    engine_voice_free(voice);
    double base = strongest_line(Spectrum(still.right), 140, 170).frequency;
    double up = strongest_line(Spectrum(coming.right), 140, 180).frequency;
    double down = strongest_line(Spectrum(going.right), 130, 170).frequency;
    EXPECT_NEAR(up / base, 1 / (1 - speed / C), 0.01);
    EXPECT_NEAR(down / base, 1 / (1 + speed / C), 0.01);
}

// The volume falls as 1 / max(1, (distance - 1) / 48 + 1), times the volume
// factor and the voice's gain: heard on the right channel of a bike to the
// camera's right, against the same bike within a foot at full volume, to
// within the mixer's level steps.
TEST_F(EngineSound, VolumeFallsWithDistance)
{
    struct Case {
        float distance;
        float volume;
        float gain;
        double loudness;  // against the near bike at full volume
    };
    const Case cases[] = {
        {1, 1, 1, 1},       {13, 1, 1, 0.8},    {25, 1, 1, 2 / 3.0}, {49, 1, 1, 0.5},
        {97, 1, 1, 1 / 3.0}, {193, 1, 1, 0.2},  {0.5f, 0.5f, 1, 0.5}, {49, 0.5f, 1, 0.25},
        {0.5f, 1, 0, 0},
    };
    Bike *bike = add_bike(FOUR_STROKE);
    bike_at(bike, 0.5f, 0, 0);
    double near = rms(listen(bike, 6000, 1, 1).right);
    ASSERT_GT(near, 10);
    for (const Case &c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.distance) + " ft, volume " + std::to_string(c.volume) + ", gain " +
                     std::to_string(c.gain));
        bike_at(bike, c.distance, 0, 0);
        Heard heard = listen(bike, 6000, 1, 1, c.volume, c.gain);
        EXPECT_NEAR(rms(heard.right) / near, c.loudness, 1.5 * LEVEL_STEP);
        EXPECT_LT(rms(heard.left), 1);
    }
}

// The pan follows the camera's right-hand direction, whichever way the
// camera looks; a camera at the bike itself hears it centred.
TEST_F(EngineSound, PanFollowsTheCamerasRight)
{
    Bike *bike = add_bike(TWO_STROKE);
    struct Case {
        float yaw;          // camera turned about +y, radians
        float x, z;         // bike from the camera, world feet
        int side;           // 1 right, -1 left, 0 centre
    };
    const Case cases[] = {
        {0, 5, 0, 1}, {0, -5, 0, -1}, {static_cast<float>(PI), 5, 0, -1},
        {static_cast<float>(PI / 2), 0, -5, 1}, {0, 0.01f, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("yaw " + std::to_string(c.yaw) + " bike at " + std::to_string(c.x) + ", " + std::to_string(c.z));
        // Rotation about +y: the right-hand column is (cos, 0, -sin).
        float cy = std::cos(c.yaw), sy = std::sin(c.yaw);
        const float rotation[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
        std::memcpy(camera.rotation, rotation, sizeof rotation);
        bike_at(bike, c.x, 0, c.z);
        Heard heard = listen(bike, 6000, 1, 0.5);
        double left = rms(heard.left), right = rms(heard.right);
        if (c.side > 0) {
            EXPECT_GT(right, 10 * left + 1);
        } else if (c.side < 0) {
            EXPECT_GT(left, 10 * right + 1);
        } else {
            EXPECT_GT(left, 5);
            EXPECT_TRUE(heard.left == heard.right);
        }
    }
}

// The stream is written 0.1 s ahead of the player and never more than 0.2 s
// in one call, even on the first call of a fresh voice, whose write point
// starts well ahead; a voice with no sound, or no bike, writes nothing.
TEST_F(EngineSound, WritesAheadWithinTheLimit)
{
    Bike *bike = add_bike(FOUR_STROKE);
    EngineVoice *voice = add_voice(bike);
    ASSERT_NE(voice->sound, nullptr);
    hold_engine(bike, 5000, 1);
    int start = voice->write_pos;
    update_engine_sound(bike, voice, 1);
    EXPECT_EQ((voice->write_pos - start + ENGINE_VOICE_SAMPLES) % ENGINE_VOICE_SAMPLES, ENGINE_WRITE_MAX);
    for (int f = 0; f < 3 * FRAMES_PER_S; f++) {
        int before = voice->write_pos;
        kova_audio_pull(device);
        update_engine_sound(bike, voice, 1);
        int written = (voice->write_pos - before + ENGINE_VOICE_SAMPLES) % ENGINE_VOICE_SAMPLES;
        EXPECT_LE(written, ENGINE_WRITE_MAX);
    }
    int ahead = (voice->write_pos - kova_sound_position(voice->sound) + ENGINE_VOICE_SAMPLES) % ENGINE_VOICE_SAMPLES;
    EXPECT_EQ(ahead, ENGINE_WRITE_AHEAD);

    // No bike: nothing synthesised.
    int pos = voice->write_pos;
    float sample = voice->ring[(pos + 1) % ENGINE_VOICE_SAMPLES];
    kova_audio_pull(device);
    update_engine_sound(nullptr, voice, 1);
    EXPECT_EQ(voice->write_pos, pos);
    EXPECT_EQ(voice->ring[(pos + 1) % ENGINE_VOICE_SAMPLES], sample);

    // No device: no sound, and the voice stays as set up.
    EngineVoice *silent = add_voice(bike, false);
    EXPECT_EQ(silent->sound, nullptr);
    EXPECT_EQ(silent->profile, &engine_profile_four_stroke);
    update_engine_sound(bike, silent, 1);
    EXPECT_EQ(silent->write_pos, ENGINE_VOICE_START);
    EXPECT_EQ(silent->phase, 0);
    update_engine_sound(bike, nullptr, 1);

    // The profile follows the bike, and a voice without one is a four-stroke.
    EXPECT_EQ(add_voice(add_bike(TWO_STROKE, 1))->profile, &engine_profile_two_stroke);
    EXPECT_EQ(add_voice(nullptr)->profile, &engine_profile_four_stroke);
}

// Retuning from the console: the numbers read take the place of the
// defaults; the pipe and spread stay positive with the spread no longer than
// the pipe, the comb gain stays inside (-1, 1), and every tap lies inside
// the ring at least one sample back.
TEST_F(EngineSound, RetuningValuesAreBounded)
{
    struct Case {
        bool two_stroke;
        const char *args;
        float pipe, spread, gain;  // what the profile is tuned to
    };
    const float lo = ENGINE_PIPE_MIN, hi = ENGINE_PIPE_MAX, g = ENGINE_COMB_GAIN_LIMIT;
    const Case cases[] = {
        {true, "", 1.75f, 0.3f, -0.75f},
        {true, nullptr, 1.75f, 0.3f, -0.75f},
        {true, " 2 0.5 -0.5", 2, 0.5f, -0.5f},
        {true, "1.5 2", 1.5f, 1.5f, -0.75f},
        {true, "3 x 0.2", 3, 0.3f, -0.75f},
        {true, "nan inf -inf", 1.75f, 0.3f, -0.75f},
        {false, "", 5, 0.91820717f, -0.85f},
        {false, "-3 -1 1", lo, lo, g},
        {false, "0 0 -1", lo, lo, -g},
        {false, "1e9 1e9 -7", hi, hi, -g},
        {false, "5 0.001 0.995", 5, lo, g},
        {false, "0.001 0.5", lo, lo, -0.85f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.two_stroke ? "pipe2 " : "pipe4 ") + (c.args ? c.args : "(null)"));
        EngineProfile *profile = c.two_stroke ? &engine_profile_two_stroke : &engine_profile_four_stroke;
        if (c.two_stroke)
            engine_sound_pipe2(c.args);
        else
            engine_sound_pipe4(c.args);
        EXPECT_STREQ(console_line_back(1), c.two_stroke ? "125 pipe updated" : "250f pipe updated");
        EXPECT_FLOAT_EQ(profile->comb_gain, c.gain);
        std::vector<int> delays = comb_delays(c.pipe, c.spread);
        for (int j = 0; j < ENGINE_COMB_TAPS; j++) {
            int delay = std::clamp(delays[j], 1, ENGINE_VOICE_SAMPLES - 1);
            EXPECT_NEAR(profile->taps[j], ENGINE_VOICE_SAMPLES - delay, 1) << "tap " << j;
            EXPECT_GE(profile->taps[j], 1) << "tap " << j;
            EXPECT_LT(profile->taps[j], ENGINE_VOICE_SAMPLES) << "tap " << j;
        }
    }

    // The strongest comb allowed still dies away: an engine heard through it
    // for a few seconds keeps a bounded ring.
    engine_sound_pipe4("0.02 0.02 -5");
    Bike *bike = add_bike(FOUR_STROKE);
    EngineVoice *voice = add_voice(bike);
    for (int f = 0; f < 5 * FRAMES_PER_S; f++) {
        hold_engine(bike, 8000, 1);
        frame({bike}, {voice}, 1, nullptr);
    }
    float largest = 0;
    for (float v : voice->ring) {
        ASSERT_TRUE(std::isfinite(v));
        largest = std::max(largest, std::fabs(v));
    }
    EXPECT_LT(largest, 1000);
}
