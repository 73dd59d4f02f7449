// Race progress along a scripted path: the front wheel is put into gates of
// a small made-up track (no physics steps) and the bike's progress read.
// Gates are passed in order, a jump leaves -1 and can be filled from
// behind, no gate is taken beyond a lap line not yet passed, laps and lap
// times, finishing for the leader and the riders behind, gate times set
// from outside, the stall test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_progress.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "resources/helpers.h"
#include "track/track_timing.h"

namespace {

struct BikeDeleter {
    void operator()(Bike *bike) const { bike_free(bike); }
};
using BikePtr = std::unique_ptr<Bike, BikeDeleter>;

// Six gates in a row along +x, each facing +x. First lap: gates 0 1 2 3
// (F = 4); every further lap: 4, 5 untimed, 1, 2, 3 (N = 5). The unrolled
// lap ends are entries 3, 8, 13, ...
constexpr int GATES = 6;
constexpr int F = 4, N = 5;
TimingGate gates[GATES];
int lap_gates[F + N] = {0, 1, 2, 3, 4, 5 + LAP_GATE_UNTIMED, 1, 2, 3};

int drop_tick = 128;
int final_lap = PROGRESS_LAP_UNSET;
std::vector<Bike *> field;  // the riders the standings are made of
int standings_rebuilt = 0;

// The leader as the standings would have it: most gates, then the earlier
// last gate.
const Bike *leader_of_field(int *crossings)
{
    const Bike *best = nullptr;
    for (const Bike *bike : field) {
        if (!best || bike->gates_passed > best->gates_passed ||
            (bike->gates_passed == best->gates_passed && bike->gates_passed > 0 &&
             bike_get_gate_time(bike, bike->gates_passed - 1) < bike_get_gate_time(best, best->gates_passed - 1)))
            best = bike;
    }
    *crossings = best ? best->gates_passed : 0;
    return best;
}

void count_rebuild()
{
    standings_rebuilt++;
}

class Progress : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bike_scene_find_data()); }
    void SetUp() override
    {
        bike_gl_uploads = 0;
        physics_world_create();
        for (int g = 0; g < GATES; g++)
            gates[g] = TimingGate{{100.0f * (g + 1), 0, 0}, {1, 0, 0}, 10, 0};
        track_timing = TrackTiming{gates, GATES, lap_gates, F, N, 4, 4};
        drop_tick = 128;
        final_lap = PROGRESS_LAP_UNSET;
        field.clear();
        standings_rebuilt = 0;
        progress_hooks = ProgressHooks{&drop_tick, &final_lap, leader_of_field, count_rebuild};
    }
    void TearDown() override
    {
        bikes.clear();
        field.clear();
        progress_hooks = ProgressHooks{};
        track_timing = TrackTiming{};
        physics_world_destroy();
    }
    Bike *add_bike(const char *number = "7")
    {
        bikes.emplace_back(bike_create("cr125", static_cast<int>(bikes.size()), number, nullptr, nullptr, nullptr,
                                       nullptr));
        field.push_back(bikes.back().get());
        return bikes.back().get();
    }
    // Puts the front wheel 1 ft past the centre of a gate (or far from every
    // gate with -1) and runs the bike's progress at that tick.
    static void ride(Bike *bike, int gate, int tick)
    {
        float x = gate >= 0 ? gates[gate].centre[0] + 1 : -5000;
        dBodySetPosition(bike->bodies[BIKE_BODY_FRONT_WHEEL], x, 0, 0);
        // Moving, so the stall test stays out of the way.
        dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 30, 0, 0);
        physics.tick = tick;
        bike_progress_update(bike);
    }
    // Rides the unrolled entries from..to, one every `step` ticks from `tick`.
    static int ride_entries(Bike *bike, int from, int to, int tick, int step = 100)
    {
        for (int i = from; i <= to; i++, tick += step)
            ride(bike, timing_entry_gate(i), tick);
        return tick;
    }
    static std::vector<int> times(const Bike *bike)
    {
        std::vector<int> out;
        for (int i = 0; i < bike->gate_times.count; i++)
            out.push_back(bike_get_gate_time(bike, i));
        return out;
    }
    std::vector<BikePtr> bikes;
};

TEST_F(Progress, UnrolledSequenceAndTimedSections)
{
    // Entries repeat the normal lap after the first; the untimed gate ends
    // no section.
    struct Case {
        int index, gate, timed, ends_lap;
    };
    const Case cases[] = {{0, 0, 1, 0}, {3, 3, 1, 1}, {4, 4, 1, 0}, {5, 5, 0, 0},  {8, 3, 1, 1},
                          {9, 4, 1, 0}, {10, 5, 0, 0}, {13, 3, 1, 1}, {-1, -1, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(timing_entry_gate(c.index), c.gate) << c.index;
        EXPECT_EQ(timing_entry_timed(c.index), c.timed) << c.index;
        EXPECT_EQ(timing_entry_ends_lap(c.index), c.ends_lap) << c.index;
    }
    // Sections completed after the first c entries, and where each ends.
    const int sections[][2] = {{-2, 0}, {0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 5},
                               {6, 5},  {7, 6}, {9, 8}, {10, 9}, {11, 9}, {14, 12}};
    for (const auto &s : sections)
        EXPECT_EQ(timing_sections_passed(s[0]), s[1]) << s[0];
    const int ends[][2] = {{0, 0}, {3, 3}, {4, 4}, {5, 6}, {7, 8}, {8, 9}, {9, 11}, {-1, -1}};
    for (const auto &e : ends)
        EXPECT_EQ(timing_section_end(e[0]), e[1]) << e[0];
}

// Laps made only of untimed gates: the first lap's sections still end at
// their gates, and no section ends in a lap.
TEST_F(Progress, SectionEndsWhenTheLapsAreUntimed)
{
    static int untimed_laps[F + 1] = {0, 1, 2, 3, 4 + LAP_GATE_UNTIMED};
    track_timing = TrackTiming{gates, GATES, untimed_laps, F, 1, 4, 0};
    const int ends[][2] = {{0, 0}, {1, 1}, {3, 3}, {4, -1}, {9, -1}, {-1, -1}};
    for (const auto &e : ends)
        EXPECT_EQ(timing_section_end(e[0]), e[1]) << e[0];
    EXPECT_EQ(timing_sections_passed(F), 4);
    EXPECT_EQ(timing_sections_passed(F + 3), 4);
}

TEST_F(Progress, GatesPassInOrderOnePerTick)
{
    Bike *bike = add_bike();
    ride(bike, 0, 200);
    ride(bike, 0, 201);  // still in the gate just passed: nothing more
    ride(bike, -1, 202);
    ride(bike, 1, 300);
    ride(bike, 4, 350);  // three ahead: outside the window
    ride(bike, 2, 400);
    ride(bike, 3, 500);
    EXPECT_EQ(bike_get_gates_passed(bike), 4);
    EXPECT_EQ(times(bike), (std::vector<int>{200, 300, 400, 500}));
    EXPECT_EQ(standings_rebuilt, 4);
    EXPECT_EQ(bike_get_laps_completed(bike), 1);
    EXPECT_EQ(bike_get_gate_time(bike, 4), -1);
    EXPECT_EQ(bike_get_gate_time(bike, -1), -1);

    // The next lap's untimed gate counts like any other.
    ride(bike, 4, 600);
    ride(bike, 5, 700);
    EXPECT_EQ(bike_get_gates_passed(bike), 6);
    EXPECT_EQ(standings_rebuilt, 6);
}

TEST_F(Progress, JumpedGatesStayMinusOneAndCanBeRetakenFromBehind)
{
    Bike *bike = add_bike();
    int tick = ride_entries(bike, 0, 4, 200);  // first lap and entry 4
    // Entry 5 is jumped: the wheel goes straight into entry 6 (k = 1).
    ride(bike, timing_entry_gate(6), tick);
    EXPECT_EQ(bike_get_gates_passed(bike), 7);
    EXPECT_EQ(bike_get_gate_time(bike, 5), -1);
    EXPECT_EQ(bike_get_gate_time(bike, 6), tick);

    // Standing in entry 4, properly passed at gates_passed - 3, changes
    // nothing.
    ride(bike, timing_entry_gate(4), tick + 50);
    EXPECT_EQ(bike_get_gates_passed(bike), 7);
    EXPECT_EQ(bike_get_gate_time(bike, 4), tick - 100);

    // Riding back into the jumped entry 5 (gates_passed - 2) fills it in and
    // takes the count back to just after it.
    ride(bike, timing_entry_gate(5), tick + 100);
    EXPECT_EQ(bike_get_gates_passed(bike), 6);
    EXPECT_EQ(bike_get_gate_time(bike, 5), tick + 100);

    // A jump of two (k = 2) leaves both gates -1.
    Bike *other = add_bike("8");
    ride(other, 2, 300);
    EXPECT_EQ(bike_get_gates_passed(other), 3);
    EXPECT_EQ(times(other), (std::vector<int>{-1, -1, 300}));
    // From there the jumped entry 0, at gates_passed - 3, is re-taken.
    ride(other, 0, 400);
    EXPECT_EQ(bike_get_gates_passed(other), 1);
    EXPECT_EQ(times(other), (std::vector<int>{400, -1, 300}));
}

TEST_F(Progress, NoGateBeyondALapLineNotPassed)
{
    Bike *bike = add_bike();
    ride_entries(bike, 0, 1, 200);  // gates_passed 2; entry 3 ends the lap
    // Entry 4 lies two ahead, behind the lap line at entry 3.
    ride(bike, timing_entry_gate(4), 400);
    EXPECT_EQ(bike_get_gates_passed(bike), 2);
    ride_entries(bike, 2, 2, 500);
    ride(bike, timing_entry_gate(4), 600);
    EXPECT_EQ(bike_get_gates_passed(bike), 3);
    // Once the lap line is passed the lap is complete.
    ride(bike, timing_entry_gate(3), 700);
    EXPECT_EQ(bike_get_gates_passed(bike), 4);
    EXPECT_EQ(bike_get_laps_completed(bike), 1);
}

TEST_F(Progress, LapsAndLapTimes)
{
    Bike *bike = add_bike();
    // Entry 3 at tick 528: lap 1 is 400 ticks from the gate drop at 128.
    ride_entries(bike, 0, 3, 228);
    ride_entries(bike, 4, 8, 600, 64);  // entry 8 at 856: lap 2 = 328 ticks
    ride_entries(bike, 9, 11, 900);
    EXPECT_EQ(bike_get_laps_completed(bike), 2);
    EXPECT_FLOAT_EQ(bike_get_lap_time(bike, 1), 400 / 128.0f);
    EXPECT_FLOAT_EQ(bike_get_lap_time(bike, 2), 328 / 128.0f);
    EXPECT_FLOAT_EQ(bike_get_lap_time(bike, -1), 328 / 128.0f);
    EXPECT_EQ(bike_get_lap_time(bike, 3), 0);  // under way
    EXPECT_EQ(bike_get_lap_time(bike, 0), 0);

    // A lap end that is not recorded gives no lap time.
    bike_set_gates_passed(bike, 8);
    bike_set_gates_passed(bike, 9);
    EXPECT_EQ(bike_get_laps_completed(bike), 2);
    EXPECT_EQ(bike_get_lap_time(bike, 2), 0);

    // Fewer gates than the first lap: nothing completed, no last lap.
    Bike *fresh = add_bike("9");
    EXPECT_EQ(bike_get_laps_completed(fresh), 0);
    EXPECT_EQ(bike_get_lap_time(fresh, -1), 0);
}

TEST_F(Progress, LeaderFinishesOnTheFinalLapAndTheRiderBehindOnItsNextLapLine)
{
    final_lap = 2;  // the race's last gate is entry F + N - 1 = 8
    Bike *leader = add_bike("1");
    Bike *lapped = add_bike("2");  // starts after the leader has finished
    Bike *late = add_bike("3");    // completes its first lap before the leader finishes
    ride_entries(late, 0, 3, 200);
    ride_entries(leader, 0, 7, 200);
    EXPECT_FALSE(leader->finished);
    ride_entries(leader, 8, 8, 1000);
    EXPECT_TRUE(leader->finished);
    EXPECT_EQ(bike_check_finished(leader), 1);
    // A finished bike's progress stops.
    ride_entries(leader, 9, 9, 1100);
    EXPECT_EQ(bike_get_gates_passed(leader), 9);

    // The lap line `late` crossed before the leader finished does not count.
    EXPECT_EQ(bike_check_finished(late), 0);
    // Nor do the gates of a bike that has not completed a lap, passed after
    // the leader's finish.
    ride_entries(lapped, 0, 0, 1200);
    EXPECT_EQ(bike_check_finished(lapped), 0);
    ride_entries(lapped, 1, 2, 1250);
    EXPECT_EQ(bike_check_finished(lapped), 0);
    EXPECT_FALSE(lapped->finished);
    // Its next lap line finishes it, a lap down.
    ride_entries(lapped, 3, 3, 1500);
    EXPECT_TRUE(lapped->finished);
    EXPECT_EQ(bike_get_laps_completed(lapped), 1);
    ride_entries(late, 4, 7, 1600);
    EXPECT_FALSE(late->finished);
    ride_entries(late, 8, 8, 2100);
    EXPECT_TRUE(late->finished);
}

TEST_F(Progress, UnknownFinalLapFinishesNobody)
{
    Bike *bike = add_bike();
    ride_entries(bike, 0, 13, 200);
    EXPECT_EQ(bike_get_laps_completed(bike), 3);
    EXPECT_FALSE(bike->finished);
    EXPECT_EQ(bike_check_finished(bike), 0);
    // Once the race knows its final lap, the lap under way ends it.
    final_lap = 4;
    ride_entries(bike, 14, 17, 2000);
    EXPECT_FALSE(bike->finished);
    ride_entries(bike, 18, 18, 3000);
    EXPECT_TRUE(bike->finished);
}

TEST_F(Progress, GateTimesSetFromOutsideStayWithinTheRace)
{
    Bike *bike = add_bike();
    final_lap = 2;  // reachable: entries below F + (2 + 2) N = 24
    bike_set_gate_time(bike, 2, 700);
    EXPECT_EQ(times(bike), (std::vector<int>{-1, -1, 700}));
    bike_set_gate_time(bike, 23, 900);
    EXPECT_EQ(bike->gate_times.count, 24);
    bike_set_gate_time(bike, 24, 900);
    bike_set_gate_time(bike, 1 << 30, 900);
    bike_set_gate_time(bike, -5, 900);
    EXPECT_EQ(bike->gate_times.count, 24);
    EXPECT_EQ(bike_get_gate_time(bike, 0), -1);

    // While the final lap is unknown the bound is the longest race.
    final_lap = PROGRESS_LAP_UNSET;
    int limit = F + (PROGRESS_MAX_LAPS + 2) * N;
    bike_set_gate_time(bike, limit - 1, 5);
    EXPECT_EQ(bike->gate_times.count, limit);
    bike_set_gate_time(bike, limit, 5);
    bike_set_gate_time(bike, 0x7fffffff, 5);
    EXPECT_EQ(bike->gate_times.count, limit);

    // Cutting the count back clears the finish and the mishap.
    bike->gates_passed = 10;
    bike->finished = 1;
    bike->mishap = MISHAP_CHARGED;
    bike_set_gates_passed(bike, 3);
    EXPECT_EQ(bike->gate_times.count, 3);
    EXPECT_FALSE(bike->finished);
    EXPECT_EQ(bike->mishap, MISHAP_CLEAN);
}

TEST_F(Progress, StandingStillIsAMishapOnlyAfterTheStartGrace)
{
    Bike *bike = add_bike();
    auto stand = [&](int tick) {
        dBodySetPosition(bike->bodies[BIKE_BODY_FRONT_WHEEL], -5000, 0, 0);
        dBodySetLinearVel(bike->bodies[BIKE_BODY_FRAME], 0, 0, 0);
        physics.tick = tick;
        bike_progress_update(bike);
    };
    stand(drop_tick + 256);  // exactly 2 s after the drop: still the grace
    EXPECT_EQ(bike->mishap, MISHAP_CLEAN);
    stand(drop_tick + 257);
    EXPECT_EQ(bike->mishap, MISHAP_CHARGED);  // charged in the same tick

    // Passing a gate in a mishap spoils the recording of the section under
    // way (section 0) and clears the mishap.
    ride(bike, 0, 400);
    EXPECT_EQ(bike->mishap, MISHAP_CLEAN);
    EXPECT_EQ(bike->spoiled_recordings, 1);
    // Moving on, there is no mishap.
    ride(bike, -1, 500);
    EXPECT_EQ(bike->mishap, MISHAP_CLEAN);
}

TEST_F(Progress, AHumanWhoJumpsATimedGateLosesBothRecordings)
{
    Bike *bike = add_bike();
    RobotLinePoint point{1, 2, 3, 4, 0};
    ride(bike, 0, 200);
    dynarray_append(&bike->line_recording[0], &point);
    dynarray_append(&bike->line_recording[1], &point);
    ride(bike, 2, 300);  // entry 1 jumped
    EXPECT_EQ(bike->line_recording[0].count, 0);
    EXPECT_EQ(bike->line_recording[1].count, 0);
}

TEST_F(Progress, OneLapCountFromCrossingsForRidersStandingsAndTheLeader)
{
    struct Case {
        int first, per_lap, crossings, laps;
        const char *why;
    } cases[] = {
        {F, N, -7, 0, "no crossings"},
        {F, N, F - 1, 0, "short of the first lap"},
        {F, N, F, 1, "the first lap done"},
        {F, N, F + N - 1, 1, "one gate short of the second"},
        {F, N, F + N, 2, "the second done"},
        {F, N, 2000000000, PROGRESS_MAX_LAPS, "never beyond the longest race"},
        {F, 0, F, 0, "no normal lap: no progress is counted at all"},
        {F, 0, F + 3, 0, "no normal lap, more crossings from outside"},
        {0, 0, 0, 0, "no laps at all"},
    };
    for (const Case &c : cases) {
        track_timing.first_lap_gates = c.first;
        track_timing.lap_gate_count = c.per_lap;
        EXPECT_EQ(timing_laps_completed(c.crossings), c.laps) << c.why;
    }
    // The bike's own count agrees: on a track without a normal lap riding
    // through every gate of the first lap completes nothing.
    track_timing.lap_gate_count = 0;
    Bike *bike = add_bike();
    ride_entries(bike, 0, 3, 228);
    bike_set_gates_passed(bike, F);
    EXPECT_EQ(bike_get_laps_completed(bike), 0);
    EXPECT_EQ(bike_get_lap_time(bike, 1), 0);
}

TEST_F(Progress, ATrackWithoutGatesGivesNoProgress)
{
    Bike *bike = add_bike();
    track_timing = TrackTiming{};
    ride(bike, 0, 200);
    bike_set_gate_time(bike, 0, 200);
    EXPECT_EQ(bike_get_gates_passed(bike), 0);
    EXPECT_EQ(bike->gate_times.count, 0);
    EXPECT_EQ(bike_get_laps_completed(bike), 0);
    EXPECT_EQ(bike_get_lap_time(bike, 1), 0);
    EXPECT_EQ(bike_check_finished(bike), 0);
    float out[3] = {9, 9, 9};
    EXPECT_EQ(bike_progress_target_point(bike, out, 0), 0);
    EXPECT_EQ(out[0], 9);
}

TEST_F(Progress, TheTargetWithoutLinesIsTheNextGate)
{
    Bike *bike = add_bike();
    ride_entries(bike, 0, 4, 200);  // next: entry 5, gate 5
    float out[3];
    ASSERT_EQ(bike_progress_target_point(bike, out, 0), 1);
    EXPECT_EQ(out[0], gates[5].centre[0]);
}

}  // namespace
