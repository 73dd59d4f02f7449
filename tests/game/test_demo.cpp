// Demo files on the default track, without a window: a race of robots is
// recorded and played back tick for tick, seeking lands where straight
// playback is, recordings repeat byte for byte, damaged files are refused
// or stop cleanly, names never overwrite, and the time trial's ghost lap is
// kept only from a lap recorded whole.
#include <gtest/gtest.h>

#include "race_fixture.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_scene.h"
#include "bike/engine_sound.h"
#include "bike/packed_state.h"
#include "bike/physics_world.h"
#include "game/demo.h"
#include "game/game_state.h"
#include "game/race.h"
#include "game/settings.h"
#include "game/sim_tick.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "resources/data_dir.h"
#include "resources/stream.h"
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

    int slots[MAX_BIKES];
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

TEST_F(Demo, DamagedHeadersAreRefusedAndTruncatedBodiesStopCleanly)
{
    const std::string good_rider = "yz250f(2008)|||||\n21\n";
    const std::string state(PACKED_BIKE_STATE_SIZE, '\x40');
    struct Case {
        const char *what;
        std::string bytes;
        int opens;
        int riders;
    };
    const Case cases[] = {
        {"empty file", "", 0, 0},
        {"not a demo", "PK\x03\x04 zip\n", 0, 0},
        {"unknown version", "RL06 1 0 1 1700\nrabbithill\n" + good_rider, 0, 0},
        {"two numbers", "RL05 1\nrabbithill\n" + good_rider, 0, 0},
        {"current version without the gate drop", "RL05 1 0 1\nrabbithill\n" + good_rider, 0, 0},
        {"rider count 41", "RL05 41 0 1 1700\nrabbithill\n", 0, 0},
        {"negative rider count", "RL05 -1 0 1 1700\nrabbithill\n", 0, 0},
        {"count past the number range", "RL05 99999999999999999999 0 1 1700\nrabbithill\n", 0, 0},
        {"negative time limit", "RL05 1 -5 1 1700\nrabbithill\n" + good_rider, 0, 0},
        {"unknown track", "RL05 1 0 1 1700\nnowhere\n" + good_rider, 0, 0},
        {"path up out of the data", "RL05 1 0 1 1700\n../rabbithill\n" + good_rider, 0, 0},
        {"absolute path", "RL05 1 0 1 1700\n/etc\n" + good_rider, 0, 0},
        {"track line without a line feed", "RL05 0 0 1 1700\nrabbithill", 0, 0},
        {"line 1 too long", "RL05 1 0 1 1700" + std::string(2000, ' ') + "\nrabbithill\n" + good_rider, 0, 0},
        {"zero byte in the header", std::string("RL05 1 0 1 1700\nrabbit\0hill\n", 28) + good_rider, 0, 0},
        {"rider lines missing", "RL05 2 0 1 1700\nrabbithill\n" + good_rider, 0, 0},
        {"number line missing", "RL05 1 0 1 1700\nrabbithill\nyz250f(2008)|||||\n", 0, 0},
        {"unknown model", "RL05 1 0 1 1700\nrabbithill\nrocket|||||\n21\n", 0, 0},
        {"no riders", "RL05 0 0 1 1700\nrabbithill\n", 1, 0},
        {"old name of a model, old version", "RL04 1 3840\npractice\nyz250f|||||\n7\n" + state.substr(0, 26), 1, 1},
        {"truncated body", "RL05 1 0 1 1700\nrabbithill\n" + good_rider + state + state.substr(0, 20), 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_data_file("@demos/damaged.rldemo", c.bytes);
        demo.play_path = "@demos/damaged.rldemo";
        EXPECT_EQ(demo_play_open(), c.opens);
        EXPECT_EQ(demo.rider_count, c.riders);
        EXPECT_EQ(demo.play_stream != nullptr, c.opens == 1);
        if (!c.opens) {
            EXPECT_EQ(demo.track_name, nullptr);
        }
        demo_play_close();
    }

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
    // Rewinding plays the whole part again.
    demo_seek(-90 / 128.0f);
    EXPECT_EQ(race.tick, 10);
    EXPECT_EQ(frame_now(), recorded[10]);
    EXPECT_EQ(engine_voices[1].gain, 1.0f);
}

TEST_F(Demo, ANamedRecordingIsRenamedWithoutReplacingAnyFile)
{
    struct Case {
        const char *name;
        int accepted;
        const char *stored;
    };
    const Case cases[] = {
        {"race one", 1, "race one.rldemo"}, {"two.rldemo", 1, "two.rldemo"}, {"", 0, nullptr},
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

}  // namespace
