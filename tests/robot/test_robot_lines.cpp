// Racing-line tables: offers of a human's ride (accepted, duplicate, too
// slow, spoiled, a full section evicting), the lines files (save, load and
// save again give the same bytes; damaged files are refused and kept), and
// "--nolearn".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bike/bike.h"
#include "bike/bike_scene.h"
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
