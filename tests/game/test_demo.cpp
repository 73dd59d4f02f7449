// Demo files on the default track, without a window: a race of robots is
// recorded and played back tick for tick, seeking lands where straight
// playback is, recordings repeat byte for byte, a demo plays the same after
// another race, damaged files are refused or stop cleanly, names never
// overwrite, and the time trial's ghost lap is kept only from a lap
// recorded whole.
#include <gtest/gtest.h>

#include "race_fixture.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_control_step.h"
#include "bike/bike_controls.h"
#include "bike/bike_progress.h"
#include "bike/bike_scene.h"
#include "bike/engine_sound.h"
#include "bike/packed_state.h"
#include "bike/physics_world.h"
#include "common/temp_home.h"
#include "game/demo.h"
#include "game/game_state.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/settings.h"
#include "game/sim_tick.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "resources/data_dir.h"
#include "resources/stream.h"
#include "robot/autopilot.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

using Frame = std::vector<std::string>;  // one packed state per bike, slot order

constexpr int ROBOTS = 3;
constexpr int TICKS = 400;

std::string read_data_file(const char *path)
{
    std::string bytes;
    StreamPtr in(stream_open(path, "rb"));
    if (!in)
        return bytes;
    char block[4096];
    int n;
    while ((n = stream_read(in.get(), block, sizeof block)) > 0)
        bytes.append(block, static_cast<size_t>(n));
    return bytes;
}

void write_data_file(const char *path, const std::string &bytes)
{
    StreamPtr out(stream_open(path, "wb"));
    ASSERT_TRUE(out);
    ASSERT_TRUE(stream_write_all(out.get(), bytes.data(), bytes.size()));
}

bool data_file_exists(const char *path)
{
    return StreamPtr(stream_open(path, "rb")) != nullptr;
}

// The packed state of every bike, in slot order.
Frame frame_now()
{
    Frame frame;
    for (Bike *bike : race.bikes)
        if (bike) {
            PackedBikeState state;
            bike_pack_state(bike, &state);
            frame.emplace_back(reinterpret_cast<const char *>(state.bytes), PACKED_BIKE_STATE_SIZE);
        }
    return frame;
}

class Demo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bike_scene_find_data()); }
    void SetUp() override
    {
        // A home folder of the test's own: the recordings of tests running
        // side by side never meet.
        ASSERT_TRUE(temp_home.make("rl_demo", "", false));
        settings_reset();
        terrain_gl_uploads = 0;
        bike_gl_uploads = 0;
        game.window = nullptr;
        game.accurate_skip = 0;
        testrace::use_default_tracks();
        demo.play_path = nullptr;
        demo.name[0] = 0;
        race.time_trial = 0;
        for (int &type : slots)
            type = SLOT_EMPTY;
    }
    void TearDown() override
    {
        demo_play_close();
        demo_record_end();
        demo.play_path = nullptr;
        race_free_bikes();
        free_track();
        physics_world_destroy();
        temp_home.remove();
    }

    // A race of robots recorded to the default demo for TICKS ticks; the
    // bikes' states of every tick.
    std::vector<Frame> record_race()
    {
        for (int i = 0; i < ROBOTS; i++)
            slots[i] = SLOT_ROBOT;
        race.tick = 777;  // the seed of the shuffle and of the gate drop
        start_race(slots, 0, 1, 0, 1, 0);
        std::vector<Frame> frames{frame_now()};
        for (int t = 0; t < TICKS; t++) {
            sim_tick();
            frames.push_back(frame_now());
        }
        demo_record_end();
        return frames;
    }

    // Starts the playback of the default demo: every slot empty.
    void start_playback()
    {
        for (int &type : slots)
            type = SLOT_EMPTY;
        start_race(slots, 1, 0, 0, 1, 0);
    }

    void start_playback_recorded()
    {
        for (int &type : slots)
            type = SLOT_EMPTY;
        start_race(slots, 1, 1, 0, 1, 0);
    }

    int slots[MAX_BIKES];
    testsupport::TempHome temp_home;
};

TEST_F(Demo, APlayedBackRaceShowsTheRecordedStatesTickForTick)
{
    std::vector<Frame> recorded = record_race();
    ASSERT_EQ(static_cast<int>(recorded[0].size()), ROBOTS);

    // The file: header, then one state per robot and tick, as the race had them.
    std::string file = read_data_file("@demos/default.rldemo");
    ASSERT_TRUE(demo_play_open());
    EXPECT_EQ(demo.version, 5);
    EXPECT_EQ(demo.rider_count, ROBOTS);
    EXPECT_STREQ(demo.track_name, "rabbithill");
    ASSERT_EQ(file.size(), static_cast<size_t>(demo.data_offset) + (TICKS + 1) * ROBOTS * PACKED_BIKE_STATE_SIZE);
    for (int t = 0; t <= TICKS; t += 97)
        for (int k = 0; k < ROBOTS; k++)
            EXPECT_EQ(file.substr(demo.data_offset + (t * ROBOTS + k) * PACKED_BIKE_STATE_SIZE,
                                  PACKED_BIKE_STATE_SIZE),
                      recorded[t][k])
                << "tick " << t << " rider " << k;
    demo_play_close();

    start_playback();
    ASSERT_EQ(demo.rider_count, ROBOTS);
    for (int k = 0; k < ROBOTS; k++) {
        ASSERT_TRUE(race.bikes[k]);
        EXPECT_EQ(race.rider_kind[k], RIDER_REMOTE);
    }
    EXPECT_FALSE(race.bikes[ROBOTS]);
    for (int t = 0; t <= TICKS; t++) {
        ASSERT_EQ(race.tick, t);
        ASSERT_EQ(frame_now(), recorded[t]) << "tick " << t;
        sim_tick();
    }
    // Past the end the riders stand as last recorded, muted.
    EXPECT_EQ(frame_now(), recorded[TICKS]);
    for (int k = 0; k < ROBOTS; k++)
        EXPECT_EQ(engine_voices[k].gain, 0.0f);
}

// Playback follows the rider who rode the recorded race, whatever slot his
// recording takes; a demo that names no such rider (robots only, or a file
// of the older first line) is followed from its first rider.
TEST_F(Demo, PlaybackFollowsTheRiderWhoRecordedTheRace)
{
    slots[0] = slots[1] = SLOT_ROBOT;
    slots[3] = SLOT_HUMAN;
    race.tick = 777;
    start_race(slots, 0, 1, 0, 1, 0);
    ASSERT_EQ(game.followed_slot, 3);
    for (int t = 0; t < 20; t++)
        sim_tick();
    demo_record_end();
    std::string file = read_data_file("@demos/default.rldemo");
    EXPECT_EQ(file.substr(0, file.find('\n')), "RL05 3 0 1 " + std::to_string(race.gate_drop_tick) + " 2");

    start_playback();
    ASSERT_EQ(demo.rider_count, 3);
    EXPECT_EQ(demo.recorder, 2);
    EXPECT_EQ(game.followed_slot, 2) << "the third recorded rider, replayed in the third slot";
    ASSERT_TRUE(race.bikes[2]);
    EXPECT_EQ(race.rider_kind[2], RIDER_REMOTE);
    EXPECT_STREQ(bike_get_number(race.bikes[2]), settings.number.text);
    demo_play_close();

    // The older first line, and a recorder number past the riders: the first.
    const std::string body = file.substr(file.find('\n'));
    for (const std::string &line : {std::string("RL05 3 0 1 1700"), std::string("RL05 3 0 1 1700 3")}) {
        write_data_file("@demos/default.rldemo", line + body);
        start_playback();
        ASSERT_EQ(demo.rider_count, 3) << line;
        EXPECT_EQ(demo.recorder, -1) << line;
        EXPECT_EQ(game.followed_slot, 0) << line;
        demo_play_close();
    }

    // A race of robots records the first line as it always was.
    record_race();
    file = read_data_file("@demos/default.rldemo");
    EXPECT_EQ(file.substr(0, file.find('\n')), "RL05 3 0 1 " + std::to_string(race.gate_drop_tick));
}

TEST_F(Demo, SeekingShowsTheFrameOfTheTickItSetsAndPlaysOnAsStraightPlayback)
{
    std::vector<Frame> recorded = record_race();
    start_playback();
    for (int t = 0; t < 50; t++)
        sim_tick();

    struct Case {
        const char *what;
        float seconds;
        int tick;  // where the playback is afterwards
    };
    const Case cases[] = {
        {"skip 1 s", 1.0f, 178},
        {"skip half a second", 0.5f, 242},
        {"rewind 1.5 s", -1.5f, 50},
        {"rewind past the start", -10.0f, 2},
        {"skip past the end: nothing happens", 100.0f, 2},
        {"skip to the last frame", (TICKS - 2) / 128.0f, TICKS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        demo_seek(c.seconds);
        ASSERT_EQ(race.tick, c.tick);
        EXPECT_EQ(frame_now(), recorded[c.tick]);
        if (c.tick + 3 <= TICKS) {
            for (int k = 1; k <= 3; k++) {
                sim_tick();
                EXPECT_EQ(frame_now(), recorded[c.tick + k]) << k << " ticks on";
            }
            demo_seek(-3 / 128.0f);
            ASSERT_EQ(race.tick, c.tick);
        }
    }

    // With accurate skipping the ticks in between are run: the same frames.
    game.accurate_skip = 1;
    demo_seek(-10.0f);
    demo_seek(0.25f);
    EXPECT_EQ(race.tick, 2 + 32);
    EXPECT_EQ(frame_now(), recorded[34]);
}

TEST_F(Demo, SeekingIsRefusedWhileRecordingOrWithRidersOfItsOwn)
{
    record_race();
    // Replayed riders raced by a robot: the robot cannot be wound back.
    slots[5] = SLOT_ROBOT;
    start_race(slots, 1, 0, 0, 1, 0);
    ASSERT_TRUE(demo.play_stream);
    for (int t = 0; t < 10; t++)
        sim_tick();
    demo_seek(-1.0f);
    EXPECT_EQ(race.tick, 10);
    demo_seek(1.0f);
    EXPECT_EQ(race.tick, 10);

    // Played from a copy while the race is recorded: no seeking either.
    std::string file = read_data_file("@demos/default.rldemo");
    write_data_file("@demos/copy.rldemo", file);
    demo.play_path = "@demos/copy.rldemo";
    start_playback_recorded();
    ASSERT_TRUE(demo.play_stream);
    ASSERT_TRUE(demo.record_stream);
    for (int t = 0; t < 10; t++)
        sim_tick();
    demo_seek(-1.0f);
    EXPECT_EQ(race.tick, 10);

    // Played from the default file with recording asked for: the file
    // being played is not written over, and seeking works.
    demo.play_path = nullptr;
    write_data_file("@demos/default.rldemo", file);
    start_playback_recorded();
    ASSERT_TRUE(demo.play_stream);
    EXPECT_FALSE(demo.record_stream);
    for (int t = 0; t < 10; t++)
        sim_tick();
    demo_seek(-1.0f);
    EXPECT_EQ(race.tick, 2);
    EXPECT_TRUE(read_data_file("@demos/default.rldemo") == file);
}

TEST_F(Demo, RidersBeyondTheEmptySlotsAreSkippedEveryTick)
{
    std::vector<Frame> recorded = record_race();
    // Robots take all but the last two slots: two of the three recorded
    // riders are replayed, the third one's states are passed over.
    for (int i = 0; i < MAX_BIKES; i++)
        slots[i] = i < MAX_BIKES - 2 ? SLOT_ROBOT : SLOT_EMPTY;
    start_race(slots, 1, 0, 0, 1, 0);
    ASSERT_EQ(demo.rider_count, ROBOTS);
    for (int t = 0; t <= 60; t++) {
        for (int k = 0; k < 2; k++) {
            Bike *bike = race.bikes[MAX_BIKES - 2 + k];
            ASSERT_TRUE(bike);
            ASSERT_EQ(race.rider_kind[MAX_BIKES - 2 + k], RIDER_REMOTE);
            PackedBikeState state;
            bike_pack_state(bike, &state);
            ASSERT_EQ(std::string(reinterpret_cast<const char *>(state.bytes), PACKED_BIKE_STATE_SIZE),
                      recorded[t][k])
                << "tick " << t << " rider " << k;
        }
        sim_tick();
    }
}

TEST_F(Demo, AnOldDemoPlaysAndSeeksInItsShortStates)
{
    // One rider moving 64 codes along x every tick.
    std::string file = "RL04 1 0 3\nrabbithill\nkx125|||||\n5\n";
    for (int tick = 0; tick < 400; tick++) {
        unsigned char s[26] = {};
        uint32_t x = 0x400000 + 64 * static_cast<uint32_t>(tick);
        for (int i = 0; i < 3; i++) {
            s[i] = static_cast<unsigned char>(x >> (8 * i));
            s[3 + i] = s[6 + i] = static_cast<unsigned char>(0x800000 >> (8 * i));
        }
        const uint32_t upright[4] = {65535, 32768, 32768, 32768};
        for (int i = 0; i < 4; i++) {
            s[9 + 2 * i] = static_cast<unsigned char>(upright[i]);
            s[10 + 2 * i] = static_cast<unsigned char>(upright[i] >> 8);
        }
        file.append(reinterpret_cast<const char *>(s), sizeof s);
    }
    write_data_file("@demos/old.rldemo", file);
    demo.play_path = "@demos/old.rldemo";
    start_playback();
    ASSERT_EQ(demo.version, 4);
    ASSERT_TRUE(race.bikes[0]);
    EXPECT_EQ(race.gate_drop_tick, DEMO_OLD_GATE_DROP_TICK);
    auto x_code = [] {
        PackedBikeState state;
        bike_pack_state(race.bikes[0], &state);
        return static_cast<int>(state.bytes[0] | state.bytes[1] << 8 | state.bytes[2] << 16) - 0x400000;
    };
    EXPECT_EQ(x_code(), 0);
    for (int t = 0; t < 10; t++)
        sim_tick();
    EXPECT_EQ(x_code(), 64 * 10);
    demo_seek(2.0f);
    EXPECT_EQ(race.tick, 266);
    EXPECT_EQ(x_code(), 64 * 266);
    demo_seek(-1.0f);
    EXPECT_EQ(race.tick, 138);
    EXPECT_EQ(x_code(), 64 * 138);
}

TEST_F(Demo, TheSameRaceRecordedTwiceGivesTheSameFile)
{
    record_race();
    std::string first = read_data_file("@demos/default.rldemo");
    race_free_bikes();
    record_race();
    std::string second = read_data_file("@demos/default.rldemo");
    ASSERT_GT(first.size(), static_cast<size_t>(TICKS * ROBOTS * PACKED_BIKE_STATE_SIZE));
    EXPECT_TRUE(first == second);
}

// A demo played after another race plays as it played first, its riders
// and its starting gates: the race before it here is a rider leaning on the
// gate, started from the tick the demo was recorded from (so that his gate
// drops when the demo's does) and left while the gate falls.
TEST_F(Demo, ADemoPlaysTheSameAfterAnotherRace)
{
    for (int i = 0; i < ROBOTS; i++)
        slots[i] = SLOT_ROBOT;
    race.tick = 777;
    start_race(slots, 0, 1, 0, 1, 0);
    const int end = race.gate_drop_tick + TICK_RATE;
    while (race.tick < end)
        sim_tick();
    demo_record_end();
    auto play = [&]() {
        start_playback();
        std::vector<std::string> sums;
        while (race.tick < end) {
            sim_tick();
            sums.push_back(testrace::race_checksum());
        }
        return sums;
    };
    const std::vector<std::string> first = play();
    ASSERT_EQ(demo.rider_count, ROBOTS);
    testrace::ride_leaning_on_the_gate(777, 1, 8);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> again = play();
    ASSERT_EQ(again.size(), first.size());
    for (size_t t = 0; t < first.size(); t++)
        ASSERT_TRUE(again[t] == first[t]) << "the playback differs from tick " << t + 1;
}

// The race's worker threads change nothing a demo holds: a race recorded
// with them is, byte for byte, the one recorded without, and plays back
// frame for frame on a game that has none.
TEST_F(Demo, ARaceRecordedWithWorkerThreadsPlaysBackFrameForFrameWithout)
{
    struct NoWorkersAfter {
        ~NoWorkersAfter() { physics_set_workers(0); }
    } restore;
    physics_set_workers(4);
    std::vector<Frame> threaded = record_race();
    std::string threaded_file = read_data_file("@demos/default.rldemo");
    race_free_bikes();
    physics_set_workers(0);
    std::vector<Frame> alone = record_race();
    ASSERT_EQ(alone.size(), threaded.size());
    for (size_t t = 0; t < alone.size(); t++)
        ASSERT_EQ(alone[t], threaded[t]) << "tick " << t;
    EXPECT_TRUE(read_data_file("@demos/default.rldemo") == threaded_file);

    race_free_bikes();
    write_data_file("@demos/default.rldemo", threaded_file);
    start_playback();
    ASSERT_EQ(demo.rider_count, ROBOTS);
    for (int t = 0; t <= TICKS; t++) {
        ASSERT_EQ(frame_now(), threaded[t]) << "tick " << t;
        sim_tick();
    }
}

TEST_F(Demo, DamagedHeadersAreRefusedAndTruncatedBodiesStopCleanly)
{
    const std::string good_rider = "yz250f(2008)|||||\n21\n";
    const std::string state(PACKED_BIKE_STATE_SIZE, '\x40');
    struct Case {
        const char *what;
        std::string bytes;
        int opens;
        int riders;
        const char *reason;  // what the player is told when it does not open
    };
    const char *const no_demo = "not a demo", *const short_file = "cut short";
    const Case cases[] = {
        {"empty file", "", 0, 0, no_demo},
        {"not a demo", "PK\x03\x04 zip\n", 0, 0, no_demo},
        {"unknown version", "RL06 1 0 1 1700\nrabbithill\n" + good_rider, 0, 0, "made by another version of the game"},
        {"version 3", "RL03 1 0 1\nrabbithill\n" + good_rider, 0, 0, "made by another version of the game"},
        {"two numbers", "RL05 1\nrabbithill\n" + good_rider, 0, 0, no_demo},
        {"no number", "RLx\nrabbithill\n" + good_rider, 0, 0, no_demo},
        {"current version without the gate drop", "RL05 1 0 1\nrabbithill\n" + good_rider, 0, 0, no_demo},
        {"rider count 41", "RL05 41 0 1 1700\nrabbithill\n", 0, 0, no_demo},
        {"negative rider count", "RL05 -1 0 1 1700\nrabbithill\n", 0, 0, no_demo},
        {"count past the number range", "RL05 99999999999999999999 0 1 1700\nrabbithill\n", 0, 0, no_demo},
        {"negative time limit", "RL05 1 -5 1 1700\nrabbithill\n" + good_rider, 0, 0, no_demo},
        {"unknown track", "RL05 1 0 1 1700\nnowhere\n" + good_rider, 0, 0, "its track 'nowhere' is not installed"},
        {"path up out of the data", "RL05 1 0 1 1700\n../rabbithill\n" + good_rider, 0, 0,
         "its track '../rabbithill' is not installed"},
        {"absolute path", "RL05 1 0 1 1700\n/etc\n" + good_rider, 0, 0, "its track '/etc' is not installed"},
        {"track with control characters", "RL05 1 0 1 1700\n\x1b[2Jx\n" + good_rider, 0, 0,
         "its track '?[2Jx' is not installed"},
        {"first line without a line feed", "RL05 0 0 1", 0, 0, short_file},
        {"track line without a line feed", "RL05 0 0 1 1700\nrabbithill", 0, 0, short_file},
        {"line 1 too long", "RL05 1 0 1 1700" + std::string(2000, ' ') + "\nrabbithill\n" + good_rider, 0, 0, no_demo},
        {"zero byte in the header", std::string("RL05 1 0 1 1700\nrabbit\0hill\n", 28) + good_rider, 0, 0, no_demo},
        {"rider lines missing", "RL05 2 0 1 1700\nrabbithill\n" + good_rider, 0, 0, short_file},
        {"number line missing", "RL05 1 0 1 1700\nrabbithill\nyz250f(2008)|||||\n", 0, 0, short_file},
        {"unknown model", "RL05 1 0 1 1700\nrabbithill\nrocket|||||\n21\n", 0, 0,
         "its bike 'rocket' is not one of the game's"},
        {"no riders", "RL05 0 0 1 1700\nrabbithill\n", 1, 0, ""},
        {"old name of a model, old version", "RL04 1 3840\npractice\nyz250f|||||\n7\n" + state.substr(0, 26), 1, 1,
         ""},
        {"truncated body", "RL05 1 0 1 1700\nrabbithill\n" + good_rider + state + state.substr(0, 20), 1, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_data_file("@demos/damaged.rldemo", c.bytes);
        demo.play_path = "@demos/damaged.rldemo";
        EXPECT_EQ(demo_play_open(), c.opens);
        EXPECT_EQ(demo.rider_count, c.riders);
        EXPECT_EQ(demo.play_stream != nullptr, c.opens == 1);
        EXPECT_STREQ(demo.play_error, c.reason);
        if (!c.opens) {
            EXPECT_EQ(demo.track_name, nullptr);
        }
        demo_play_close();
    }
    // A file that is not there, and one that is there but cannot be read.
    for (const char *missing : {"@demos/no-such.rldemo", "no-such-folder/no-such.rldemo"}) {
        demo.play_path = missing;
        EXPECT_EQ(demo_play_open(), 0);
        EXPECT_STREQ(demo.play_error, "no such file") << missing;
    }
    std::string folder = std::string(data_dir(0)) + "demos";
    demo.play_path = folder.c_str();
    EXPECT_EQ(demo_play_open(), 0);
    EXPECT_STREQ(demo.play_error, "the file can't be read");
    demo.play_path = "@demos/damaged.rldemo";

    // An old header: its model by the current name, its gate drop 14 s, its
    // states 26 bytes.
    write_data_file("@demos/damaged.rldemo", "RL04 1 3840\npractice\nyz250f|@nowhere.png|||\n7\n");
    ASSERT_TRUE(demo_play_open());
    EXPECT_STREQ(demo.rider_model[0], "yz250f(2008)");
    EXPECT_STREQ(demo.rider_number[0], "7");
    EXPECT_EQ(demo.rider_texture[0], nullptr);  // not one of the game's files
    EXPECT_EQ(race.gate_drop_tick, DEMO_OLD_GATE_DROP_TICK);
    EXPECT_EQ(race.time_limit, 3840);
    EXPECT_EQ(demo_frame_size(demo.version), 26);
    demo_play_close();

    // A truncated body plays its whole frames, then the rider stands muted.
    demo.play_path = nullptr;
    std::vector<Frame> recorded = record_race();
    std::string file = read_data_file("@demos/default.rldemo");
    ASSERT_TRUE(demo_play_open());
    size_t frame_bytes = ROBOTS * PACKED_BIKE_STATE_SIZE;
    file.resize(demo.data_offset + 50 * frame_bytes + PACKED_BIKE_STATE_SIZE + 10);
    demo_play_close();
    write_data_file("@demos/default.rldemo", file);
    start_playback();
    for (int t = 0; t < 100; t++)
        sim_tick();
    Frame now = frame_now();
    ASSERT_EQ(static_cast<int>(now.size()), ROBOTS);
    EXPECT_EQ(now[0], recorded[50][0]);
    EXPECT_EQ(now[1], recorded[49][1]);
    EXPECT_EQ(engine_voices[0].gain, 0.0f);
    EXPECT_TRUE(demo_playback_ended());
    // Rewinding plays the whole part again. It counts from the last whole
    // frame (tick 49), however long the clock has run on since.
    demo_seek(-39 / 128.0f);
    EXPECT_EQ(race.tick, 10);
    EXPECT_EQ(frame_now(), recorded[10]);
    EXPECT_EQ(engine_voices[1].gain, 1.0f);
    EXPECT_FALSE(demo_playback_ended());
}

TEST_F(Demo, ANamedRecordingIsRenamedWithoutReplacingAnyFile)
{
    struct Case {
        const char *name;
        int accepted;
        const char *stored;
    };
    const Case cases[] = {
        {"race one", 1, "race one.rldemo"}, {"two.rldemo", 1, "two.rldemo"}, {"", 1, ".rldemo"},
        {"../escape", 0, nullptr},          {"sub/dir", 0, nullptr},          {"..", 0, nullptr},
        {"default", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::strcpy(demo.name, "before.rldemo");
        EXPECT_EQ(demo_set_name(c.name), c.accepted);
        EXPECT_STREQ(demo.name, c.accepted ? c.stored : "before.rldemo");
    }

    const char *home = data_dir(0);
    ASSERT_TRUE(home);
    std::remove((std::string(home) + "demos/fresh.rldemo").c_str());
    write_data_file("@demos/taken.rldemo", "keep me");
    slots[0] = SLOT_ROBOT;

    // Named after an existing file: that file stays, the recording keeps
    // the default name.
    start_race(slots, 0, 1, 0, 1, 0);
    ASSERT_TRUE(demo.record_stream);
    ASSERT_TRUE(demo_set_name("taken"));
    demo_record_end();
    EXPECT_EQ(read_data_file("@demos/taken.rldemo"), "keep me");
    EXPECT_TRUE(data_file_exists("@demos/default.rldemo"));
    EXPECT_EQ(demo.name[0], 0);

    // A fresh name: the recording moves there when the next race starts.
    start_race(slots, 0, 1, 0, 1, 0);
    ASSERT_TRUE(demo_set_name("fresh"));
    start_race(slots, 0, 0, 0, 1, 0);
    EXPECT_FALSE(data_file_exists("@demos/default.rldemo"));
    EXPECT_GT(read_data_file("@demos/fresh.rldemo").size(), 0u);

    // A name that slipped past the check is refused at the rename too.
    start_race(slots, 0, 1, 0, 1, 0);
    std::strcpy(demo.name, "../../outside.rldemo");
    demo_record_end();
    EXPECT_FALSE(data_file_exists("@outside.rldemo"));
    EXPECT_TRUE(data_file_exists("@demos/default.rldemo"));
}

// Gates a scripted rider passes in the coming tick, just before its clock
// moves on (the course itself is ridden by a robot that keeps no line).
Bike *scripted_bike = nullptr;
int scripted_gates = 0;

void pass_scripted_gates(const char *stage, int)
{
    if (std::strcmp(stage, "clock") != 0 || !scripted_bike || scripted_gates <= 0)
        return;
    int passed = bike_get_gates_passed(scripted_bike);
    // Gates the respawn put behind the rider count as passed too, so none
    // is left as a gap for the rider to fill where it stands.
    for (int g = 0; g < passed; g++)
        if (bike_get_gate_time(scripted_bike, g) == -1)
            bike_set_gate_time(scripted_bike, g, race.tick);
    for (int k = 0; k < scripted_gates; k++)
        bike_set_gate_time(scripted_bike, passed + k, race.tick);
    bike_set_gates_passed(scripted_bike, passed + scripted_gates);
    scripted_gates = 0;
}

// A time trial ridden by a robot in slot 0, its laps completed by script.
class TimeTrial : public Demo {
protected:
    void SetUp() override
    {
        Demo::SetUp();
        const char *home = data_dir(0);
        ASSERT_TRUE(home);
        fast_lap = std::string(home) + "rabbithill/fastlap.rldemo";
        std::remove(fast_lap.c_str());
        std::remove((std::string(home) + "rabbithill/lastlap.rldemo").c_str());
        sim_tick_trace = pass_scripted_gates;
    }
    void TearDown() override
    {
        sim_tick_trace = nullptr;
        scripted_bike = nullptr;
        file_write_fail_after = -1;
        race.time_trial = 0;
        Demo::TearDown();
    }
    void start()
    {
        start_race(nullptr, 0, 0, 0, 1000, 0);
        ASSERT_TRUE(race.time_trial);
        ASSERT_TRUE(race.bikes[0]);
        ASSERT_GT(track_timing.gate_count, 0);
        race.rider_kind[0] = RIDER_ROBOT;
        autopilot_set_personality(race.bikes[0], "tester");
    }
    // Rides `ticks` ticks, the rider's frames into frames, then completes
    // the lap in one more tick by passing the gates up to the line.
    void ride_lap(int ticks, std::vector<Frame> *frames = nullptr)
    {
        for (int t = 0; t < ticks; t++) {
            sim_tick();
            if (frames)
                frames->push_back(Frame{frame_now()[0]});
        }
        scripted_bike = race.bikes[0];
        int first = track_timing.first_lap_gates, per_lap = track_timing.lap_gate_count;
        int passed = bike_get_gates_passed(scripted_bike);
        int line = passed < first ? first : first + per_lap * ((passed - first) / per_lap + 1);
        scripted_gates = line - passed;
        int laps = bike_get_laps_completed(scripted_bike);
        sim_tick();
        EXPECT_EQ(bike_get_laps_completed(race.bikes[0]), laps < 1 ? laps + 1 : laps) << "the lap change puts the rider back to the line";
    }
    std::string fast_lap;
};

TEST_F(TimeTrial, AWholeLapBecomesTheGhostAndTheGhostRidesItAsRecorded)
{
    // A last lap left from another session is no lap of this one.
    write_data_file("@rabbithill/lastlap.rldemo", "RL05 0 0 1000 1700\nrabbithill\n");
    start();
    // The run-up to the line is no whole lap: no ghost yet, the first lap is
    // being recorded.
    ride_lap(100);
    EXPECT_FALSE(data_file_exists("@rabbithill/fastlap.rldemo"));
    EXPECT_FALSE(race.bikes[1]);
    ASSERT_TRUE(demo.record_stream);

    std::vector<Frame> lap1;
    ride_lap(300, &lap1);
    ASSERT_TRUE(race.bikes[1]) << "the lap just ridden rides along as the ghost";
    EXPECT_EQ(race.rider_kind[1], RIDER_REMOTE);
    EXPECT_FALSE(race.bikes[2]);
    std::string first_ghost = read_data_file("@rabbithill/fastlap.rldemo");
    ASSERT_FALSE(first_ghost.empty());

    std::vector<Frame> lap2;
    for (int k = 0; k < 300; k++) {
        sim_tick();
        lap2.push_back(Frame{frame_now()[0]});
        ASSERT_EQ(frame_now()[1], lap1[k][0]) << k << " ticks into the lap";
    }
    EXPECT_NE(lap2, lap1);
    // The ghost's lap runs out before the rider's: no demo has ended.
    for (int k = 0; k < 10; k++)
        sim_tick();
    EXPECT_TRUE(demo.ended);
    EXPECT_FALSE(demo_playback_ended());

    // Behind the ghost in gates: the fast lap stays.
    bike_set_gates_passed(race.bikes[1], bike_get_gates_passed(race.bikes[0]) + 40);
    ride_lap(0);
    EXPECT_TRUE(read_data_file("@rabbithill/fastlap.rldemo") == first_ghost);
    ASSERT_TRUE(race.bikes[1]);
}

TEST_F(TimeTrial, TheRiderAndTheGhostStartTheLapFromTheSameLine)
{
    struct Case {
        const char *what;
        int gates_short;  // of the ghost's whole lap
        bool replaced;
    };
    const Case cases[] = {
        {"the ghost finished its lap first: the fast lap stays", 0, false},
        {"the ghost is a gate short of the line: the lap beat it", 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(fast_lap.c_str());
        start();
        race.rider_kind[0] = RIDER_LOCAL;  // the rider, and so its ghost, wait where they are
        ride_lap(100);
        ride_lap(300);
        ASSERT_TRUE(race.bikes[1]);
        EXPECT_EQ(bike_get_gates_passed(race.bikes[1]), bike_get_gates_passed(race.bikes[0]));
        std::string ghost = read_data_file("@rabbithill/fastlap.rldemo");
        ASSERT_FALSE(ghost.empty());
        for (int t = 0; t < 100; t++)
            sim_tick();
        ASSERT_GT(track_timing.lap_gate_count, 1);
        bike_set_gates_passed(race.bikes[1],
                              bike_get_gates_passed(race.bikes[1]) + track_timing.lap_gate_count - c.gates_short);
        ride_lap(50);
        EXPECT_GT(race.last_lap, 0);
        EXPECT_EQ(read_data_file("@rabbithill/fastlap.rldemo") != ghost, c.replaced);
    }
}

TEST_F(TimeTrial, EachLapIsTimedFromTheLineToTheLine)
{
    start();
    race.rider_kind[0] = RIDER_LOCAL;  // no controls held: the rider waits where it is
    ride_lap(100);
    EXPECT_EQ(race.last_lap, 0) << "the run-up to the line is no lap";
    ride_lap(300);
    EXPECT_EQ(race.last_lap, 301);
    ride_lap(200);
    EXPECT_EQ(race.last_lap, 201);
    EXPECT_EQ(race.best_lap, 201);
    ride_lap(250);
    EXPECT_EQ(race.last_lap, 251);
    EXPECT_EQ(race.best_lap, 201);
}

// The scripted gates, one of them jumped and never filled.
int unfilled_gate = -1;
void pass_scripted_gates_but_one(const char *stage, int slot)
{
    bool passing = scripted_gates > 0;
    pass_scripted_gates(stage, slot);
    if (passing && scripted_gates == 0 && unfilled_gate >= 0 && scripted_bike) {
        bike_set_gate_time(scripted_bike, unfilled_gate, -1);
        unfilled_gate = -1;
    }
}

TEST_F(TimeTrial, ALapWithAGateLeftUnpassedIsNotTimed)
{
    start();
    race.rider_kind[0] = RIDER_LOCAL;
    ASSERT_GE(track_timing.lap_gate_count, 2);
    ride_lap(100);
    ride_lap(300);
    ASSERT_EQ(race.last_lap, 301);
    sim_tick_trace = pass_scripted_gates_but_one;
    unfilled_gate = track_timing.first_lap_gates;  // the first gate after the line
    ride_lap(200);
    EXPECT_EQ(race.last_lap, 0) << "a lap with a gate missing has no time";
    EXPECT_EQ(race.best_lap, 301);
    ride_lap(250);
    EXPECT_EQ(race.last_lap, 251) << "the next whole lap is timed again";
}

TEST_F(TimeTrial, TheFastLapIsReplacedAtomicallyAndOnlyByAWholeLapThatBeatIt)
{
    start();
    const std::string ridden = "RL05 0 0 1000 1700\nrabbithill\n" + std::string(500, 'x');
    const std::string old_fast = "RL05 0 0 1000 1700\nrabbithill\n";
    struct Case {
        const char *what;
        bool fast_lap_before;
        int whole, beat_ghost;
        long fail_after;
        bool replaced;
    };
    const Case cases[] = {
        {"no fast lap yet: a whole lap is kept", false, 1, 0, -1, true},
        {"no fast lap yet, but the lap was not recorded whole", false, 0, 0, -1, false},
        {"a whole lap that beat the ghost", true, 1, 1, -1, true},
        {"a whole lap behind the ghost", true, 1, 0, -1, false},
        {"a lap cut short that beat the ghost", true, 0, 1, -1, false},
        {"the copy fails half-way", true, 1, 1, 100, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        demo_record_end();
        std::remove(fast_lap.c_str());
        if (c.fast_lap_before)
            write_data_file("@rabbithill/fastlap.rldemo", old_fast);
        write_data_file("@rabbithill/lastlap.rldemo", ridden);
        file_write_fail_after = c.fail_after;
        demo_lap_files(c.whole, c.beat_ghost);
        file_write_fail_after = -1;
        std::string fast = read_data_file("@rabbithill/fastlap.rldemo");
        EXPECT_TRUE(fast == (c.replaced ? ridden : c.fast_lap_before ? old_fast : std::string()));
        EXPECT_EQ(demo.play_stream != nullptr, c.replaced || c.fast_lap_before) << "the fast lap is the ghost";
        EXPECT_TRUE(demo.record_stream) << "the next lap is recorded";
        EXPECT_TRUE(demo.recording_lap);
    }
}

TEST_F(TimeTrial, ALapCutShortByARespawnIsNeverKept)
{
    start();
    ride_lap(50);
    for (int t = 0; t < 50; t++)
        sim_tick();
    ASSERT_TRUE(demo.record_stream);
    practice_respawn();  // backing up aborts the attempt mid-lap
    ASSERT_FALSE(demo.record_stream);
    race.rider_kind[0] = RIDER_ROBOT;
    ride_lap(100);
    EXPECT_FALSE(data_file_exists("@rabbithill/fastlap.rldemo")) << "half a lap is no ghost";
    EXPECT_FALSE(race.bikes[1]);
    EXPECT_TRUE(demo.record_stream);
}

// Codes of the current layout, least significant byte first.
uint32_t code_at(const PackedBikeState &s, int at, int bytes)
{
    uint32_t code = 0;
    for (int i = 0; i < bytes; i++)
        code |= static_cast<uint32_t>(s.bytes[at + i]) << (8 * i);
    return code;
}

void set_code(PackedBikeState *s, int at, int bytes, uint32_t code)
{
    for (int i = 0; i < bytes; i++)
        s->bytes[at + i] = static_cast<unsigned char>(code >> (8 * i));
}

double quaternion_component(const PackedBikeState &s, int i)
{
    return code_at(s, 9 + 2 * i, 2) / 65535.0 * 2 - 1;
}

void set_quaternion(PackedBikeState *s, double w, double x)
{
    const double q[4] = {w, x, 0, 0};
    for (int i = 0; i < 4; i++)
        set_code(s, 9 + 2 * i, 2, static_cast<uint32_t>(std::lround((q[i] + 1) / 2 * 65535)));
}

TEST(PackedStateBlend, WheelsTurnTheShortWayForwardsAndQuaternionsDoNotFlip)
{
    struct Case {
        double from, to, t, expected;
    };
    const Case wheels[] = {
        {0.95, 0.05, 0.25, 0.975},  // forwards through 0
        {0.05, 0.95, 0.25, 0.025},  // backwards through 0
        {0.5, 0.2, 0.5, 0.85},      // forwards by 0.7 rather than backwards by 0.3
        {0.2, 0.3, 0.5, 0.25},
    };
    for (const Case &c : wheels) {
        PackedBikeState a{}, b{}, out;
        a.bytes[34] = static_cast<unsigned char>(std::lround(c.from * 255));
        b.bytes[34] = static_cast<unsigned char>(std::lround(c.to * 255));
        set_quaternion(&a, 1, 0);
        set_quaternion(&b, 1, 0);
        packed_state_lerp(&out, &a, &b, static_cast<float>(c.t));
        EXPECT_NEAR(out.bytes[34] / 255.0, c.expected, 1.5 / 255) << c.from << " to " << c.to;
    }

    // The same turn of 0.2 rad written with opposite signs, blended half-way.
    PackedBikeState a{}, b{}, out;
    set_quaternion(&a, 1, 0);
    set_quaternion(&b, -std::cos(0.1), -std::sin(0.1));
    packed_state_lerp(&out, &a, &b, 0.5f);
    EXPECT_NEAR(std::fabs(quaternion_component(out, 0)), std::cos(0.05), 1e-3);
    EXPECT_NEAR(std::fabs(quaternion_component(out, 1)), std::sin(0.05), 1e-3);

    // Positions and the engine run straight between the two.
    set_code(&a, 0, 3, 1000);
    set_code(&b, 0, 3, 2000);
    set_code(&a, 37, 2, 0);
    set_code(&b, 37, 2, 40000);
    packed_state_lerp(&out, &a, &b, 0.25f);
    EXPECT_EQ(code_at(out, 0, 3), 1250u);
    EXPECT_EQ(code_at(out, 37, 2), 10000u);

    // The status byte is always one a bike gives: a crash marker keeps its
    // foot bit clear, gear and foot come whole from one of the two.
    const unsigned char statuses[] = {0x00, 0x3D, 0xF6, 0x0E, 0x07, 0xF7, 0x57};
    for (unsigned char sa : statuses)
        for (unsigned char sb : statuses)
            for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
                a.bytes[36] = sa;
                b.bytes[36] = sb;
                packed_state_lerp(&out, &a, &b, t);
                unsigned char low = out.bytes[36] & 0x0F;
                if ((low & 7) == 7) {
                    EXPECT_EQ(low, 7) << int(sa) << " " << int(sb) << " " << t;
                }
                EXPECT_TRUE(low == (sa & 0x0F) || low == (sb & 0x0F)) << int(sa) << " " << int(sb) << " " << t;
            }
}

TEST(StateHistory, ATickBetweenTwoStatesBlendsThemAndAStoredTickGivesItsStateExactly)
{
    constexpr int SLOT = 3;
    net_history_clear();
    PackedBikeState a{}, b{};
    set_quaternion(&a, 1, 0);
    set_quaternion(&b, 1, 0);
    set_code(&a, 0, 3, 1000);
    set_code(&b, 0, 3, 1400);
    net.history_ticks[SLOT][10] = 100;
    net.history_states[SLOT][10] = a;
    net.history_ticks[SLOT][11] = 104;
    net.history_states[SLOT][11] = b;
    net.history_newest[SLOT] = 11;
    struct Case {
        int tick;
        uint32_t x;
    };
    const Case cases[] = {{101, 1100}, {102, 1200}, {103, 1300}, {104, 1400}, {100, 1000},
                          {99, 1000},   {250, 1400}};
    for (const Case &c : cases) {
        PackedBikeState out;
        history_state_at(SLOT, &out, c.tick);
        EXPECT_EQ(code_at(out, 0, 3), c.x) << "tick " << c.tick;
    }
    PackedBikeState exact;
    history_state_at(SLOT, &exact, 104);
    EXPECT_EQ(std::memcmp(exact.bytes, b.bytes, PACKED_BIKE_STATE_SIZE), 0);

    // No history and no bike: zeros; a slot out of range too.
    net_history_clear();
    PackedBikeState none;
    std::memset(none.bytes, 0x55, sizeof none.bytes);
    history_state_at(SLOT, &none, 104);
    EXPECT_EQ(code_at(none, 0, 3), 0u);
    history_state_at(-1, &none, 104);
    history_state_at(MAX_BIKES, &none, 104);
    EXPECT_EQ(code_at(none, 0, 3), 0u);
}

}  // namespace
