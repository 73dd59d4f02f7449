/*
 * Runs a race without the game by pointing the process-wide hooks (robot_race, progress_hooks,
 * track_hooks) at one RobotScene's own fields. Because those hooks are shared, a second scene
 * takes them over and freeing either one clears them, so one scene lives at a time. Robots are
 * added before stepping; each step places the bikes in their worlds, sorts a copy by speed, and
 * hands both lists to robot_riders_tick, which calls back here for progress and timing.
 */
#include "robot/robot_scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "bike/bike_collide.h"
#include "bike/bike_control_step.h"
#include "bike/bike_progress.h"
#include "bike/bike_worlds.h"
#include "bike/physics_world.h"
#include "robot/autopilot.h"
#include "robot/robot_follower.h"
#include "robot/robot_lines.h"
#include "robot/robot_race.h"
#include "robot/robot_riders.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

std::string scene_track;
const char *scene_track_name = nullptr;

}  // namespace

RobotScene *robot_scene_new(const char *track, int skill)
{
    std::string folder = std::string("@") + track;
    BikeScene *scene = bike_scene_new(folder.c_str());
    if (!scene)
        return nullptr;
    RobotScene *race = new RobotScene();
    race->scene = scene;
    race->flagger_tick = 640;
    race->gate_drop_tick = 13 * 128;
    race->final_lap = PROGRESS_LAP_UNSET;
    // The hook holds the address of scene_track_name, so name and text must outlive this call; the
    // pointer is taken again after each assignment because the string may have moved its buffer.
    scene_track = track;
    scene_track_name = scene_track.c_str();
    track_hooks.track_name = &scene_track_name;
    track_hooks.robot_lines_create = robot_lines_create;
    track_hooks.robot_lines_free = robot_lines_free;
    load_timing_gates((folder + "/timing_gates").c_str());
    physics.timing_gate_count = track_timing.gate_count;
    robot_lines_load(skill);
    robot_lines_forget_picks();
    // These point into race and its scene, so robot_scene_free must clear them before either is
    // deleted.
    robot_race.flagger_tick = &race->flagger_tick;
    robot_race.gate_drop_tick = &race->gate_drop_tick;
    robot_race.bikes = scene->bikes;
    robot_race.bike_slots = BIKE_SCENE_MAX_BIKES;
    robot_race.standing = nullptr;
    progress_hooks = ProgressHooks{};
    progress_hooks.gate_drop_tick = &race->gate_drop_tick;
    progress_hooks.final_lap = &race->final_lap;
    return race;
}

Bike *robot_scene_add(RobotScene *race, const char *model, const char *personality)
{
    BikeScene *scene = race->scene;
    int g = scene->bike_count;
    float x = scene->terrain->extent / 2 + 5.0f * g, z = scene->terrain->extent / 2, heading = 0;
    if (start_gates.count > 0) {
        // Slots fill gate by gate, then row by row: with 40 gates, bike 42 gets gate 2 in row 1,
        // set 10.625 from the gate along its heading, where row 0 stands at 0.625.
        int k = g % start_gates.count, row = g / start_gates.count;
        heading = start_gates.angles[k];
        float d = 10 * (row + 0.0625f);
        x = start_gates.positions[k][0] + std::sin(heading) * d;
        z = start_gates.positions[k][2] + std::cos(heading) * d;
    }
    Bike *bike = bike_scene_add(scene, model, x, z, heading);
    if (bike)
        autopilot_set_personality(bike, personality);
    return bike;
}

namespace {

// Adds the time since the last lap of the watch to a stage, when timed.
struct StageWatch {
    RobotScene *race;
    std::chrono::steady_clock::time_point last;
    explicit StageWatch(RobotScene *r) : race(r)
    {
        if (race->timed)
            last = std::chrono::steady_clock::now();
    }
    void lap(RobotSceneStage stage)
    {
        if (!race->timed)
            return;
        const auto now = std::chrono::steady_clock::now();
        race->stage_seconds[stage] += std::chrono::duration<double>(now - last).count();
        last = now;
    }
};

// The scene's tick as the riders' stage sees it.
struct SceneTick {
    RobotScene *race;
    StageWatch *watch;
};

// Runs after each bike's ride, in slot order: the first lap charges the time since the last mark
// to the riders, the second charges this bike's progress.
void scene_progress(void *context, int, Bike *bike)
{
    const SceneTick &tick = *static_cast<const SceneTick *>(context);
    tick.watch->lap(ROBOT_STAGE_RIDERS);
    if (tick.race->record_rides) {
        // The personality is zero only during the progress update, and is put back before the next
        // tick's auto pilot needs it.
        int personality = bike->personality;
        bike->personality = 0;
        bike_progress_update(bike);
        bike->personality = personality;
    } else {
        bike_progress_update(bike);
    }
    tick.watch->lap(ROBOT_STAGE_PROGRESS);
}

}  // namespace

void robot_scene_step(RobotScene *race)
{
    BikeScene *scene = race->scene;
    StageWatch watch(race);
    Bike *list[BIKE_SCENE_MAX_BIKES], *by_speed[BIKE_SCENE_MAX_BIKES];
    int count = bike_scene_collide_begin(scene, list);
    watch.lap(ROBOT_STAGE_TERRAIN);
    std::copy(list, list + count, by_speed);
    bike_scene_sort_by_speed(by_speed, count);
    watch.lap(ROBOT_STAGE_BIKES);
    SceneTick tick = {race, &watch};
    // Zeroed robots and simulated mean that every bike is ridden by its auto pilot and simulated.
    RobotRiders riders = {};
    riders.bikes = scene->bikes;
    riders.count = scene->bike_count;
    riders.on_workers = !race->in_turn;
    riders.after = scene_progress;
    riders.context = &tick;
    riders.job_done = [](void *context) { static_cast<SceneTick *>(context)->watch->lap(ROBOT_STAGE_WORLD); };
    robot_riders_tick(riders, list, by_speed, count);
    scene->tick++;
}

float robot_scene_lines_lap_seconds()
{
    if (!robot_lines)
        return 0;
    float lap = 0;
    // Lines of 200 and 220 ticks add 210 ticks to the lap; a section with no timed line adds
    // nothing, leaving the sum short.
    for (int r = robot_lines_first_rows; r < robot_lines_row_count(); r++) {
        int count = 0;
        double sum = 0;
        for (const RobotLine &line : robot_lines[r].lines)
            if (line.point_count > 0 && line.section_ticks < ROBOT_LINE_NO_TIME) {
                sum += line.section_ticks;
                count++;
            }
        if (count > 0)
            lap += static_cast<float>(sum / count) * PHYSICS_DT;
    }
    return lap;
}

void robot_scene_free(RobotScene *race)
{
    if (!race)
        return;
    robot_race = RobotRace{};
    progress_hooks = ProgressHooks{};
    robot_lines_free();
    track_timing_reset();
    track_hooks.track_name = nullptr;
    bike_scene_free(race->scene);
    delete race;
}
