// The riders' work of a tick on the worker threads: robots at the start
// (drawing their start timers from the one random stream) and picking
// their lines, left to the tick's own thread in slot order, and all the
// others on the workers, ride the race bit for bit as it rides with every
// bike's auto pilot and control step run one after the other.
#include <gtest/gtest.h>

#include <ode/ode.h>

#include <vector>

#include "bike/bike.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "resources/random.h"
#include "robot/robot_riders.h"
#include "robot/robot_scene.h"

namespace {

struct RaceRun {
    std::vector<double> states;  // every body of every bike after every tick
    int ticks_with_some_left = 0;      // ticks in which the tick's thread rode some bikes
    int ticks_with_all_on_workers = 0;  // ticks in which the workers rode every bike
};

// A start of `robots` robots moved forward (the flagger after 1 s, the drop
// 2 s later), ridden for `ticks` ticks.
RaceRun ride(int robots, int ticks, int workers, bool in_turn)
{
    RaceRun run;
    physics_set_workers(workers);
    RobotScene *race = robot_scene_new("rabbithill", 1);
    if (!race)
        return run;
    mt_seed(4242);
    static const char *const PERSONALITIES[] = {"pell", "kestra", "varo"};
    for (int i = 0; i < robots; i++)
        robot_scene_add(race, "crf250(2009)", PERSONALITIES[i % 3]);
    race->flagger_tick = 128;
    race->gate_drop_tick = 3 * 128;
    race->in_turn = in_turn;
    for (int t = 0; t < ticks; t++) {
        robot_scene_step(race);
        run.ticks_with_some_left += robot_riders_on_tick_thread > 0;
        run.ticks_with_all_on_workers += robot_riders_on_tick_thread == 0;
        for (int i = 0; i < race->scene->bike_count; i++)
            for (dBodyID body : race->scene->bikes[i]->bodies) {
                const dReal *p = dBodyGetPosition(body), *q = dBodyGetQuaternion(body);
                const dReal *v = dBodyGetLinearVel(body), *w = dBodyGetAngularVel(body);
                run.states.insert(run.states.end(),
                                  {p[0], p[1], p[2], q[0], q[1], q[2], q[3], v[0], v[1], v[2], w[0], w[1], w[2]});
            }
    }
    robot_scene_free(race);
    physics_set_workers(0);
    return run;
}

TEST(Riders, TheWorkersShareRidesTheRaceOfOneBikeAfterTheOther)
{
    ASSERT_TRUE(bike_scene_find_data());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int ROBOTS = 4, TICKS = 9 * 128;
#else
    constexpr int ROBOTS = 8, TICKS = 14 * 128;
#endif
    const long strays = robot_riders_strays;
    const RaceRun in_turn = ride(ROBOTS, TICKS, 0, true);
    ASSERT_FALSE(in_turn.states.empty());
    EXPECT_EQ(in_turn.ticks_with_all_on_workers, 0) << "in turn, every bike rides on the tick's thread";
    for (int workers : {0, 3}) {
        const RaceRun shared = ride(ROBOTS, TICKS, workers, false);
        // The start's timers are drawn, and lines picked, on the tick's
        // thread in some ticks; most ticks leave it none.
        EXPECT_GT(shared.ticks_with_some_left, 5) << workers << " workers";
        EXPECT_GT(shared.ticks_with_all_on_workers, TICKS / 2) << workers << " workers";
        EXPECT_EQ(robot_riders_strays, strays) << workers << " workers: a draw or a pick on a worker";
        ASSERT_EQ(shared.states.size(), in_turn.states.size());
        for (size_t k = 0; k < shared.states.size(); k++)
            ASSERT_EQ(shared.states[k], in_turn.states[k])
                << workers << " workers: tick " << k / (shared.states.size() / TICKS) + 1 << " differs";
    }
}

}  // namespace
