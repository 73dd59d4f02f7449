// Racing-line tables: offers of a human's ride (accepted, duplicate, too
// slow, spoiled, a full section evicting), the lines files (save, load and
// save again give the same bytes; damaged files are refused and kept), and
// "--nolearn".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bike/bike.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "common/bike_scene_fixture.h"
#include "resources/data_dir.h"
#include "robot/robot_lines.h"
#include "track/track.h"

namespace {

// A track whose first lap has one timed gate
// and a normal lap of two, so there are 1 + 2 rows.
struct LinesFixture : ::testing::Test {
    TimingGate gates[3] = {};
    int lap[3] = {0, 1, 2};
    // Each test its own folder: CTest runs them side by side.
    std::string folder_name = std::string("robotlines-") + testing::UnitTest::GetInstance()->current_test_info()->name();
    const char *folder = folder_name.c_str();
    Bike bike{};

    void SetUp() override
    {
        ASSERT_TRUE(bike_scene_find_data());
        track_timing.gates = gates;
        track_timing.gate_count = 3;
        track_timing.lap_gates = lap;
        track_timing.first_lap_gates = 1;
        track_timing.lap_gate_count = 2;
        track_timing.first_lap_sections = 1;
        track_timing.lap_sections = 2;
        track_hooks.track_name = &folder;
        robot_learning_enabled = 1;
        robot_lines_create(1, 2);
        dynarray_create(&bike.gate_times, sizeof(int));
        dynarray_create(&bike.line_recording[0], sizeof(RobotLinePoint));
        dynarray_create(&bike.line_recording[1], sizeof(RobotLinePoint));
        std::remove(path("lines_amateur").c_str());
    }
    void TearDown() override
    {
        robot_lines_free();
        dynarray_free(&bike.gate_times);
        dynarray_free(&bike.line_recording[0]);
        dynarray_free(&bike.line_recording[1]);
        track_timing = TrackTiming{};
        track_hooks.track_name = nullptr;
        robot_learning_enabled = 1;
    }
    std::string path(const char *name) { return std::string(data_dir(0)) + folder + "/" + name; }
    std::string read(const char *name)
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const char *name, const std::string &text)
    {
        ASSERT_TRUE(file_write_atomic(path(name).c_str(), text.data(), text.size()));
    }
    // Records a ride of section 0 (n points, offset sideways by `side`),
    // passes gate 0 at tick t1 and gate 1 at tick t2: section 1 ends and the
    // ride of section 0 is offered.
    void ride_and_offer(int n, float side, int t1, int t2, int mishap = 0)
    {
        bike.gate_times.count = 0;
        bike.line_recording[0].count = 0;
        bike.spoiled_recordings = 0;
        for (int j = 0; j < n; j++) {
            RobotLinePoint p = {side, 2, -8.0f * j, 30, 0};
            dynarray_append(&bike.line_recording[0], &p);
        }
        bike.mishap = mishap;
        robot_lines_section_done(&bike, 0, 0, t1);
        bike.mishap = 0;
        dynarray_append(&bike.gate_times, &t1);
        robot_lines_section_done(&bike, 1, t1, t2);
        dynarray_append(&bike.gate_times, &t2);
    }
    // Puts a line into a slot: points from (x0, z0) to (x1, z1), evenly
    // spaced, at 30 ft/s; untested, with that pair time.
    RobotLine &put_line(int row, int slot, int n, float x0, float z0, float x1, float z1, int pair_ticks)
    {
        RobotLine &line = robot_lines[row].lines[slot];
        robot_line_clear(&line);
        line.points = static_cast<RobotLinePoint *>(std::malloc(sizeof(RobotLinePoint) * n));
        for (int j = 0; j < n; j++) {
            float f = n > 1 ? static_cast<float>(j) / static_cast<float>(n - 1) : 0.0f;
            line.points[j] = {x0 + (x1 - x0) * f, 2, z0 + (z1 - z0) * f, 30, 0};
        }
        line.point_count = n;
        line.section_ticks = pair_ticks / 2;
        line.pair_ticks = pair_ticks;
        line.id = ++robot_line_last_id;
        return line;
    }
    // A row of `count` parallel lines 1 ft apart (none alone, none
    // crossing), the later ones slower.
    void parallel_row(int row, int count, int n = 10)
    {
        for (int l = 0; l < count; l++)
            put_line(row, l, n, static_cast<float>(l), 0, static_cast<float>(l), -80, 1000 + l);
    }
    // A line along an arc about the origin in the ground plane: n points at
    // `radius` from angle a0 to a1, at `speed`; tested `runs` times with
    // that sum of section times and `failures`.
    RobotLine &arc_line(int row, int slot, float radius, float a0, float a1, int runs, int sum_section,
                        int failures = 0, float speed = 30, int n = 8)
    {
        RobotLine &line = put_line(row, slot, n, 0, 0, 0, 0, 2000);
        for (int j = 0; j < n; j++) {
            float a = a0 + (a1 - a0) * static_cast<float>(j) / static_cast<float>(n - 1);
            line.points[j] = {radius * std::cos(a), 2, radius * std::sin(a), speed, 0};
        }
        line.runs = runs;
        line.sum_section_ticks = sum_section;
        line.sum_pair_ticks = 2 * sum_section;
        line.failures = failures;
        return line;
    }
    int used(int row)
    {
        int n = 0;
        for (const RobotLine &line : robot_lines[row].lines)
            n += line.point_count > 0;
        return n;
    }
};

}  // namespace

TEST_F(LinesFixture, OffersAreStoredRejectedOrEvict)
{
    // Accepted: section 0's time counts from tick 0, the pair up to gate 1.
    ride_and_offer(10, 0, 1000, 1800);
    ASSERT_EQ(used(0), 1);
    const RobotLine &first = robot_lines[0].lines[0];
    EXPECT_EQ(first.point_count, 10);
    EXPECT_EQ(first.section_ticks, 1000);
    EXPECT_EQ(first.pair_ticks, 1800);
    EXPECT_EQ(first.runs, 0);
    EXPECT_EQ(first.best_pair_ticks, ROBOT_LINE_NO_TIME);
    EXPECT_NE(first.id, 0);
    EXPECT_EQ(bike.line_recording[0].count, 0) << "the offered recording is emptied";

    // The same ride again is a duplicate; a spoiled one is cancelled.
    ride_and_offer(10, 0, 1000, 1700);
    EXPECT_EQ(used(0), 1);
    ride_and_offer(10, 5, 1000, 1700, MISHAP_CHARGED);
    EXPECT_EQ(used(0), 1);

    // Fill the row: every slot gets its own line, slower ones later.
    for (int l = 1; l < ROBOT_LINES_PER_SECTION; l++)
        ride_and_offer(10, static_cast<float>(l) * 0.5f, 1000, 1800 + l);
    ASSERT_EQ(used(0), ROBOT_LINES_PER_SECTION);
    // Expected times: pair × 5/4, so the slowest (slot 44) is the one to go;
    // none has runs, so none is protected.
    EXPECT_EQ(robot_lines_pick_evict(&robot_lines[0]), 44);

    // An offer slower than the evicted line's expected time is refused;
    // exactly as fast is taken into the evicted slot.
    int expected = (1800 + 44) * 5 / 4;
    ride_and_offer(12, 30, 1000, expected * 4 / 5 + 1);
    EXPECT_EQ(robot_lines[0].lines[44].point_count, 10) << "too slow";
    ride_and_offer(12, 30, 1000, 1800 + 44);
    EXPECT_EQ(robot_lines[0].lines[44].point_count, 12);
    EXPECT_EQ(robot_lines[0].lines[44].pair_ticks, 1844);

    // Lines that robots ride well are protected while fewer than 23 are good.
    for (int l = 0; l < 10; l++)
        robot_lines[0].lines[l].runs = 3;
    robot_lines[0].lines[3].pair_ticks = 5000;
    robot_lines[0].lines[20].pair_ticks = 4000;
    robot_lines[0].lines[3].sum_pair_ticks = 3 * 9000;
    EXPECT_EQ(robot_lines_pick_evict(&robot_lines[0]), 20);
}

TEST_F(LinesFixture, AveragesWithoutRunsOrFailuresDivideByNothing)
{
    RobotLine line{};
    robot_line_clear(&line);
    line.pair_ticks = 800;
    EXPECT_EQ(robot_line_expected_ticks(&line, 640), 1000);
    line.failures = 2;
    EXPECT_EQ(robot_line_expected_ticks(&line, 640), 1640);
    line.runs = 2;
    line.sum_pair_ticks = 1600;
    EXPECT_EQ(robot_line_expected_ticks(&line, 640), 800 + 2 * 640 / 4);
}

TEST_F(LinesFixture, SaveLoadSaveIsByteIdentical)
{
    ride_and_offer(7, 1.25f, 1000, 1800);
    ride_and_offer(5, -3.5f, 900, 1750);
    robot_lines[0].lines[1].runs = 4;
    robot_lines[0].lines[1].sum_pair_ticks = 4 * 1700;
    robot_lines[0].lines[1].sum_section_ticks = 4 * 880;
    robot_lines[0].lines[1].failures = 1;
    robot_lines[0].lines[0].points[2].speed = -31.125f;
    robot_lines[0].lines[0].points[3].attitude = 0.3333f;
    ASSERT_TRUE(robot_lines_save("lines_amateur"));
    std::string saved = read("lines_amateur");
    ASSERT_NE(saved.find("ct03 3\n2\n7 1000 1800 0"), std::string::npos) << saved.substr(0, 80);

    robot_lines_flush();
    EXPECT_EQ(used(0), 0);
    robot_lines_load(1);
    EXPECT_EQ(used(0), 2);
    EXPECT_EQ(robot_lines_text(), saved);
    robot_lines_flush();
    EXPECT_EQ(read("lines_amateur"), saved);
}

TEST_F(LinesFixture, DamagedFilesAreRefusedAndKept)
{
    const std::string good_record = "2 100 200 0 1000000 1000000 0 0 0\n[1 2 3] 4 0\n[1 2 4] 4 0\n";
    struct Case {
        const char *what;
        std::string text;
        int lines_kept;  // in row 0
    } cases[] = {
        {"a point that is not finite", "ct03 3\n2\n" + good_record + "2 100 200 0 1000000 1000000 0 0 0\n[1 2 3] 4 0\n[1 2 1e39] 4 0\n0\n0\n", 1},
        {"a negative row count", "ct03 3\n-1\n0\n0\n", 0},
        {"a negative point count", "ct03 3\n1\n-5 100 200 0 0 0 0 0 0\n0\n0\n", 0},
        {"a point count beyond any line", "ct03 3\n1\n2000000000 100 200 0 0 0 0 0 0\n0\n0\n", 0},
        {"negative runs", "ct03 3\n1\n2 100 200 -4 0 0 0 0 0\n[1 2 3] 4 0\n[1 2 4] 4 0\n0\n0\n", 0},
        {"a short point", "ct03 3\n1\n2 100 200 0 0 0 0 0 0\n[1 2 3] 4\n", 0},
        {"no rows", "ct03 0\n", 0},
        {"another row count, but its rows do not read", "ct03 4\n1\n" + good_record + "2 100\n", 0},
        {"another row count, cut short", "ct03 2\n1\n" + good_record, 0},
        {"a file cut short", "ct03 3\n1\n" + good_record, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write("lines_amateur", c.text);
        robot_lines_load(1);
        EXPECT_EQ(used(0), c.lines_kept);
        // What the race learns on top of it is not saved over it.
        ride_and_offer(6, 40, 1000, 1800);
        robot_lines_flush();
        EXPECT_EQ(read("lines_amateur"), c.text);
    }
}

// Crowded first-lap rows are thinned to 43: the line that crosses most
// others goes, then the one the eviction picks, as long as more than 43 are
// left; rows of the normal lap are left alone.
TEST_F(LinesFixture, PruningDropsTheMostCrossingLineThenTheEvicted)
{
    // None crosses: only the eviction thins, slowest first; 45 and 44 lines
    // both end at 43.
    for (int count : {45, 44}) {
        SCOPED_TRACE(count);
        robot_lines_flush();
        parallel_row(0, count);
        parallel_row(1, 45);
        robot_lines_prune();
        EXPECT_EQ(used(0), 43);
        for (int l = 0; l < 43; l++)
            EXPECT_GT(robot_lines[0].lines[l].point_count, 0) << l;
        EXPECT_EQ(used(1), 45) << "normal-lap rows are not pruned";
    }

    // A diagonal across the row crosses all the others and goes first, then
    // the slowest line: 45 become 43, 44 become 42.
    for (int count : {45, 44}) {
        SCOPED_TRACE(count);
        robot_lines_flush();
        parallel_row(0, count);
        put_line(0, 20, 10, -1, -1, 45, -79, 1000);
        robot_lines_prune();
        EXPECT_EQ(used(0), count - 2);
        EXPECT_EQ(robot_lines[0].lines[20].point_count, 0) << "the crossing line";
        EXPECT_EQ(robot_lines[0].lines[count - 1].point_count, 0) << "the slowest";
        EXPECT_GT(robot_lines[0].lines[count - 2].point_count, 0);
    }

    // Two lines away from the rest cross only each other: of the two, a
    // tested one goes before an untested one, the faster before the slower.
    struct Tie {
        const char *what;
        int runs3, sum3, pair3, runs7, sum7, pair7;
        int dropped;
    } ties[] = {
        {"untested, the later faster", 0, 0, 1200, 0, 0, 1100, 7},
        {"untested, the earlier faster", 0, 0, 1100, 0, 0, 1200, 3},
        {"untested, equal", 0, 0, 1100, 0, 0, 1100, 3},
        {"only the later tested", 0, 0, 1100, 2, 4000, 1900, 7},
        {"only the earlier tested", 2, 4000, 1900, 0, 0, 1100, 3},
        {"both tested, the later faster on average", 2, 2400, 900, 3, 3300, 1900, 7},
        {"both tested, the earlier faster on average", 3, 3300, 1900, 2, 2400, 900, 3},
    };
    for (const Tie &t : ties) {
        SCOPED_TRACE(t.what);
        robot_lines_flush();
        parallel_row(0, 45);
        RobotLine &a = put_line(0, 3, 10, 100, 0, 101, -80, t.pair3);
        RobotLine &b = put_line(0, 7, 10, 101, 0, 100, -80, t.pair7);
        a.runs = t.runs3;
        a.sum_pair_ticks = t.sum3;
        b.runs = t.runs7;
        b.sum_pair_ticks = t.sum7;
        robot_lines_prune();
        EXPECT_EQ(used(0), 43);
        EXPECT_EQ(robot_lines[0].lines[t.dropped].point_count, 0);
        EXPECT_GT(robot_lines[0].lines[t.dropped == 3 ? 7 : 3].point_count, 0);
    }
}

// Lines of thousands of points: the crossing test looks at a bounded number
// of segments of each, so the work of a full row stays bounded, and lines
// that cross are still found to.
TEST_F(LinesFixture, PruningLongLinesIsBoundedWork)
{
    const long long bound = 45LL * 44 / 2 * 128 * 128;
    // 45 lines of 3000 equal points, as in a tiny gzipped file.
    for (int l = 0; l < 45; l++)
        put_line(0, l, 3000, 5, 5, 5, 5, 1000 + l);
    long long before = robot_lines_segment_pairs_tested;
    robot_lines_prune();
    EXPECT_LE(robot_lines_segment_pairs_tested - before, bound);
    EXPECT_EQ(used(0), 43);

    // Long parallel lines and one long diagonal across them.
    robot_lines_flush();
    parallel_row(0, 45, 3000);
    put_line(0, 40, 3000, -1, -1, 45, -79, 1000);
    before = robot_lines_segment_pairs_tested;
    robot_lines_prune();
    EXPECT_LE(robot_lines_segment_pairs_tested - before, bound);
    EXPECT_EQ(used(0), 43);
    EXPECT_EQ(robot_lines[0].lines[40].point_count, 0) << "the crossing line";
    EXPECT_EQ(robot_lines[0].lines[44].point_count, 0) << "the slowest";
}

// A file that was pruned once reads and writes back unchanged.
TEST_F(LinesFixture, PrunedFileReadsBackTheSame)
{
    parallel_row(0, 45);
    ASSERT_TRUE(robot_lines_save("lines_amateur"));
    robot_lines_flush();
    robot_lines_load(1);
    EXPECT_EQ(used(0), 43);
    robot_lines_flush();
    std::string once = read("lines_amateur");
    robot_lines_load(1);
    EXPECT_EQ(used(0), 43);
    robot_lines_flush();
    EXPECT_EQ(read("lines_amateur"), once);
}

// A sound file written for another layout of the track's gates (another
// row count) is for sections that are no more: the tables start empty,
// robots learn afresh, and the next save replaces the file, keeping a copy
// of the old one.
TEST_F(LinesFixture, AFileForAnotherLayoutOfGatesIsReplaced)
{
    const std::string record = "2 100 200 0 1000000 1000000 0 0 0\n[1 2 3] 4 0\n[1 2 4] 4 0\n";
    for (const std::string &old : {"ct03 4\n1\n" + record + "0\n2\n" + record + record + "0\n",
                                   std::string("ct03 2\n0\n0\n")}) {
        SCOPED_TRACE(old.substr(0, 8));
        write("lines_amateur", old);
        std::remove(path("lines_amateur.old").c_str());
        robot_lines_load(1);
        EXPECT_EQ(used(0) + used(1) + used(2), 0);
        ride_and_offer(6, 40, 1000, 1800);
        ASSERT_EQ(used(0), 1);
        robot_lines_flush();
        std::string now = read("lines_amateur");
        EXPECT_EQ(now.substr(0, 10), "ct03 3\n1\n6") << now.substr(0, 40);
        EXPECT_EQ(read("lines_amateur.old"), old);
        // From now on it is the track's own file.
        robot_lines_load(1);
        EXPECT_EQ(used(0), 1);
        robot_lines_flush();
        EXPECT_EQ(read("lines_amateur"), now);
        EXPECT_EQ(read("lines_amateur.old"), old);
    }
}

// A lines file that is a pipe is neither read nor saved over, and an old
// file that turned into a pipe is not copied: a pipe would block for good.
TEST_F(LinesFixture, ALinesFileThatIsAPipeIsNotOpened)
{
    const std::string record = "2 100 200 0 1000000 1000000 0 0 0\n[1 2 3] 4 0\n[1 2 4] 4 0\n";
    // A writer that comes whenever a reader waits at the pipe: one that
    // opens it is let go at once, and counted.
    auto with_writer = [&](const std::function<void()> &run) {
        std::atomic<bool> done{false};
        std::atomic<int> readers{0};
        std::thread writer([&] {
            while (!done) {
                int fd = open(path("lines_amateur").c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    readers++;
                    close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        run();
        done = true;
        writer.join();
        return readers.load();
    };
    auto is_pipe = [&] {
        struct stat status;
        return stat(path("lines_amateur").c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
    };

    std::filesystem::create_directories(std::string(data_dir(0)) + folder);
    std::remove(path("lines_amateur").c_str());
    std::remove(path("lines_amateur.old").c_str());
    ASSERT_EQ(mkfifo(path("lines_amateur").c_str(), 0600), 0);
    EXPECT_EQ(with_writer([&] {
                  robot_lines_load(1);
                  ride_and_offer(6, 40, 1000, 1800);
                  robot_lines_flush();
              }),
              0)
        << "the lines were read from a pipe";
    EXPECT_TRUE(is_pipe());

    // A file for another layout of gates, which a pipe replaces before the
    // save would keep a copy of it.
    std::remove(path("lines_amateur").c_str());
    write("lines_amateur", "ct03 2\n0\n0\n");
    robot_lines_load(1);
    ride_and_offer(6, 40, 1000, 1800);
    ASSERT_EQ(used(0), 1);
    std::remove(path("lines_amateur").c_str());
    ASSERT_EQ(mkfifo(path("lines_amateur").c_str(), 0600), 0);
    EXPECT_EQ(with_writer([&] { robot_lines_flush(); }), 0) << "the old lines were copied from a pipe";
    EXPECT_TRUE(is_pipe());
    EXPECT_EQ(read("lines_amateur.old"), "");
    std::remove(path("lines_amateur").c_str());
}

constexpr float HALF_TURN = 3.14159265f;
constexpr int NOT_CONNECTED = 100000000;

// The price of a line by mode, and which lines of the next section continue
// it: over one section, cost[a][j] is line a's price where line j continues
// its end circle (close to its radius, the same way round, not much slower).
TEST_F(LinesFixture, ChainCostsPriceLinesByModeWhereTheNextConnects)
{
    struct Price {
        int mode, runs, sum, failures;
        int cost;
    } prices[] = {
        {0, 5, 5000, 0, 1000},
        {0, 5, 5000, 5, 1000 + 320},        // half the tries failed: half of 5 s
        {1, 5, 5000, 5, 1000 + 365},        // ... weighed 8/7
        {2, 5, 5000, 5, 1000 + 640},        // ... weighed 4, at most 5 s
        {0, 6, 6001, 2, 1000 + 160},        // truncated: 1000.17 + 160
        {0, 4, 4000, 0, ROBOT_LINE_NO_TIME}, // modes 0 and 1 trust 5 runs or more
        {1, 4, 4000, 0, ROBOT_LINE_NO_TIME},
        {2, 1, 900, 0, 900},                 // mode 2 one
        {2, 0, 0, 3, ROBOT_LINE_NO_TIME},
        // Untried lines first: by the bits of runs + 4 failures.
        {3, 0, 0, 0, 0},
        {3, 1, 100, 0, 5000},
        {3, 2, 200, 1, 7000},
        {3, 0, 0, 5, 9000},
        {3, 1, 100, 5, 100000},              // more than 5 tries, mostly failed
        {3, 2, 200, 8, 10000},               // failing just 4 times as often
    };
    static unsigned char back[1][ROBOT_LINES_PER_SECTION][ROBOT_LINES_PER_SECTION];
    static int cost[ROBOT_LINES_PER_SECTION][ROBOT_LINES_PER_SECTION];
    for (const Price &p : prices) {
        SCOPED_TRACE(testing::Message() << "mode " << p.mode << " runs " << p.runs << " failures " << p.failures);
        robot_lines_flush();
        arc_line(1, 0, 40, 0, HALF_TURN, p.runs, p.sum, p.failures);
        arc_line(2, 0, 40, HALF_TURN, 2 * HALF_TURN, 5, 5000);
        arc_line(2, 1, 50, HALF_TURN, 2 * HALF_TURN, 5, 5000);
        robot_lines_chain_costs(back, cost, 1, 1, p.mode);
        EXPECT_EQ(cost[0][0], p.cost);
        EXPECT_EQ(cost[0][1], NOT_CONNECTED) << "another lane";
        EXPECT_EQ(cost[1][0], NOT_CONNECTED) << "an empty slot connects to nothing";
    }

    // Where a line of the next section may begin: within 2.5 ft of the end
    // circle, heading along it, and at most 15 ft/s slower.
    struct Next {
        const char *what;
        float r0, r1, end_speed, start_speed;
        bool connects;
    } nexts[] = {
        {"on the circle", 40, 40, 30, 30, true},
        {"2.4 ft outside", 42.4f, 42.4f, 30, 30, true},
        {"2.6 ft outside", 42.6f, 42.6f, 30, 30, false},
        {"2.4 ft inside", 37.6f, 37.6f, 30, 30, true},
        {"2.6 ft inside", 37.4f, 37.4f, 30, 30, false},
        {"leaving the circle", 40, 42.5f, 30, 30, false},
        {"15 ft/s slower", 40, 40, 45, 30, true},
        {"16 ft/s slower", 40, 40, 46, 30, false},
        {"faster", 40, 40, 10, 50, true},
    };
    for (const Next &n : nexts) {
        SCOPED_TRACE(n.what);
        robot_lines_flush();
        arc_line(1, 0, 40, 0, HALF_TURN, 5, 5000, 0, n.end_speed);
        RobotLine &next = arc_line(2, 0, n.r0, HALF_TURN, 2 * HALF_TURN, 5, 5000, 0, n.start_speed);
        next.points[1].x *= n.r1 / n.r0;
        next.points[1].z *= n.r1 / n.r0;
        robot_lines_chain_costs(back, cost, 1, 1, 0);
        EXPECT_EQ(cost[0][0] != NOT_CONNECTED, n.connects);
    }
}

// The best lap: for each mode the cheapest chain of connected lines around
// the normal lap (ending where it began), then the cheapest first lap
// leading into it; a line is named only when robots rode it more than 4
// times.
TEST_F(LinesFixture, BestSequenceFollowsTheCheapestConnectedLane)
{
    // Two first-lap sections, three of the normal lap, all on a circle: an
    // inner lane (radius 40, slot 0) and an outer one (radius 50, slot 1)
    // that never connect to each other.
    robot_lines_create(2, 3);
    const float q = HALF_TURN / 2, third = 2 * HALF_TURN / 3;
    int ids[5][3] = {};
    auto lane = [&](int slot, float radius, const int (&sums)[5], int failures_first_lap_row) {
        ids[0][slot] = arc_line(0, slot, radius, -2 * q, -q, 5, sums[0]).id;
        ids[1][slot] = arc_line(1, slot, radius, -q, 0, 5, sums[1]).id;
        ids[2][slot] = arc_line(2, slot, radius, 0, third, 10, 2 * sums[2], failures_first_lap_row).id;
        ids[3][slot] = arc_line(3, slot, radius, third, 2 * third, 5, sums[3]).id;
        ids[4][slot] = arc_line(4, slot, radius, 2 * third, 3 * third, 5, sums[4]).id;
    };
    // Section times 500 500 | 1000 1000 1000, one failure in 11 tries on
    // the first normal-lap line; the outer lane 400 400 | 900 1100 1100.
    lane(0, 40, {2500, 2500, 5000, 5000, 5000}, 1);
    lane(1, 50, {2000, 2000, 4500, 5500, 5500}, 0);
    // A cheap first-lap line that goes too fast for any line after it, and
    // one as good as the inner lane's first (the first of equals wins).
    arc_line(1, 2, 40, -q, 0, 5, 500, 0, 60);
    arc_line(0, 2, 40, -2 * q, -q, 5, 2500);

    auto best = [&](int mode) {
        std::vector<int> out(5, -1);
        robot_lines_best_sequence(out.data(), mode);
        return out;
    };
    auto lane_ids = [&](int slot) {
        return std::vector<int>{ids[0][slot], ids[1][slot], ids[2][slot], ids[3][slot], ids[4][slot]};
    };
    // The failure costs the inner lane 58 ticks in mode 0 (3058 against the
    // outer 3100), 66 in mode 1, 232 in mode 2 (3232: the outer lane wins).
    EXPECT_EQ(best(0), lane_ids(0));
    EXPECT_EQ(best(1), lane_ids(0));
    EXPECT_EQ(best(2), lane_ids(1));
    robot_lines_analyze();
    EXPECT_EQ(std::vector<int>(robot_best_lines[2], robot_best_lines[2] + 5), lane_ids(1));
    EXPECT_EQ(std::vector<int>(robot_best_lines[0], robot_best_lines[0] + 5), lane_ids(0));

    // A line ridden only 4 times: mode 2 takes it (400 ticks) and so the
    // inner lane again, but does not name it.
    arc_line(3, 2, 40, third, 2 * third, 4, 1600);
    std::vector<int> inner = lane_ids(0);
    inner[3] = 0;
    EXPECT_EQ(best(2), inner);
    EXPECT_EQ(best(0), lane_ids(0)) << "modes 0 and 1 do not price it";
}

// A robot at the end of a section credits the line it rode through the
// section before (times counted from the gate before it) or, off its path
// or too fast for it, blames the line it was on; a skipped gate blames the
// section's line, and a mishap the line of the section under way, and of
// the one before when its gate was less than a second ago.
TEST_F(LinesFixture, RobotsCreditAndBlameTheirLines)
{
    testscene::ScenePtr scene = testscene::flat_scene(10);
    ASSERT_NE(scene, nullptr);
    Bike *robot = bike_scene_add(scene.get(), "crf250(2009)", 640, 640, 0);
    robot->personality = 1;
    float at[3];
    bike_body_position(robot->bodies[BIKE_BODY_FRAME], at);
    const int ride1 = arc_line(1, 3, 40, 0, 1, 0, 0).id, ride2 = arc_line(2, 5, 40, 1, 2, 0, 0).id;
    RobotLine *line1 = robot_lines_find(1, ride1), *line2 = robot_lines_find(2, ride2);

    // Path point offset sideways by `off` at `speed`; the frame moving at
    // `v`; gates 0, 1, 2 passed at the ticks given (-1: skipped).
    auto pass_gate_2 = [&](float off, float speed, float v, std::vector<int> times) {
        robot->robot_path.count = 0;
        RobotLinePoint p = {at[0] + off, at[1], at[2], speed, 0};
        if (!robot->robot_path.items)
            dynarray_create(&robot->robot_path, sizeof p);
        dynarray_append(&robot->robot_path, &p);
        dBodySetLinearVel(robot->bodies[BIKE_BODY_FRAME], 0, 0, -v);
        robot->gate_times.count = 0;
        for (int t : times)
            dynarray_append(&robot->gate_times, &t);
        robot->followed_lines[1] = ride1;
        robot->followed_lines[2] = ride2;
        robot_lines_section_done(robot, 2, times[1], times[2]);
    };
    auto counts = [&] {
        return std::vector<int>{line1->runs, line1->failures, line2->runs, line2->failures};
    };

    // On the path: section 1 is credited, 800 ticks from gate 0 to gate 1,
    // 1500 to gate 2; its pick stays.
    pass_gate_2(3.9f, 30, 0, {1000, 1800, 2500});
    EXPECT_EQ(counts(), (std::vector<int>{1, 0, 0, 0}));
    EXPECT_EQ(line1->best_section_ticks, 800);
    EXPECT_EQ(line1->best_pair_ticks, 1500);
    EXPECT_EQ(robot->followed_lines[1], ride1);
    pass_gate_2(0, 30, 0, {1000, 1900, 2400});
    EXPECT_EQ(counts(), (std::vector<int>{2, 0, 0, 0}));
    EXPECT_EQ(line1->sum_section_ticks, 800 + 900);
    EXPECT_EQ(line1->sum_pair_ticks, 1500 + 1400);
    EXPECT_EQ(line1->best_section_ticks, 800);
    EXPECT_EQ(line1->best_pair_ticks, 1400);

    // Just as fast as 1/0.9375 times the recorded speed still counts.
    pass_gate_2(0, 37.6f, 40, {1000, 1800, 2500});
    EXPECT_EQ(counts(), (std::vector<int>{3, 0, 0, 0}));

    // Off the path, or too fast: the line of the section under way is
    // blamed, and every pick is dropped.
    pass_gate_2(4.1f, 30, 0, {1000, 1800, 2500});
    EXPECT_EQ(counts(), (std::vector<int>{3, 0, 0, 1}));
    EXPECT_EQ(robot->followed_lines[1], 0);
    EXPECT_EQ(robot->followed_lines[2], 0);
    pass_gate_2(0, 37.4f, 40, {1000, 1800, 2500});
    EXPECT_EQ(counts(), (std::vector<int>{3, 0, 0, 2}));

    // Gate 1 skipped: section 1's line is blamed, nothing credited.
    pass_gate_2(0, 30, 0, {1000, -1, 2500});
    EXPECT_EQ(counts(), (std::vector<int>{3, 1, 0, 2}));

    // A mishap in section 2: its line; with gate 1 passed less than a
    // second ago, section 1's line too.
    for (int since : {127, 129}) {
        robot->gate_times.count = 0;
        for (int t : {1000, 1800})
            dynarray_append(&robot->gate_times, &t);
        robot->gates_passed = 2;
        robot->followed_lines[1] = ride1;
        robot->followed_lines[2] = ride2;
        physics.tick = 1800 + since;
        robot_lines_charge_failure(robot);
        EXPECT_EQ(robot->followed_lines[1], 0);
        EXPECT_EQ(robot->followed_lines[2], 0);
    }
    EXPECT_EQ(counts(), (std::vector<int>{3, 2, 0, 4}));
    physics.tick = 0;
    dynarray_free(&robot->robot_path);
}

TEST_F(LinesFixture, NoLearnWritesNothing)
{
    robot_lines_load(1);  // no file yet
    ride_and_offer(6, 0, 1000, 1800);
    robot_learning_enabled = 0;
    EXPECT_FALSE(robot_lines_save("lines_amateur"));
    robot_lines_flush();
    std::ifstream in(path("lines_amateur"));
    EXPECT_FALSE(in.good());
    // A second flush without a load writes nothing either, even with learning on.
    robot_learning_enabled = 1;
    robot_lines_flush();
    std::ifstream again(path("lines_amateur"));
    EXPECT_FALSE(again.good());
}

TEST(RobotLineGeometry, CirclesAndSides)
{
    float a[3] = {0, 0, 0}, b[3] = {10, 0, 0}, c[3] = {20, 5, 10}, centre[3];
    // Three points of the circle of radius 10 about (10, 10).
    float p0[3] = {0, 1, 10}, p1[3] = {10, 1, 0}, p2[3] = {20, 1, 10};
    circle_centre_xz(centre, p0, p1, p2);
    EXPECT_NEAR(centre[0], 10, 1e-4f);
    EXPECT_NEAR(centre[2], 10, 1e-4f);
    EXPECT_EQ(centre[1], 1);
    // Straight points: a centre a million lengths to the side.
    float q2[3] = {20, 0, 0};
    circle_centre_xz(centre, a, b, q2);
    EXPECT_GT(std::fabs(centre[2]), 1e5f);
    float above[3] = {5, 0, -1}, below[3] = {5, 0, 1}, on[3] = {3, 0, 0};
    EXPECT_TRUE(points_straddle_line_xz(a, b, above, below));
    EXPECT_FALSE(points_straddle_line_xz(a, b, below, c));
    // A point on the line counts as the side of positive values (below).
    EXPECT_FALSE(points_straddle_line_xz(a, b, on, below));
    EXPECT_TRUE(points_straddle_line_xz(a, b, on, above));
}
