// A headless race of robots: the headless bike scene over a track, with the
// track's timing gates and starting slots, the robots' line tables loaded
// for a skill, and robots on the starting gate; stepped as the race's own
// tick steps them (collisions, world step, auto pilot, control step,
// progress). Serves the robot tests and the race benchmark.
#pragma once

#include "bike/bike_scene.h"

// The stages of a tick that a scene times when asked.
enum RobotSceneStage {
    ROBOT_STAGE_TERRAIN,  // the bikes put in their worlds
    ROBOT_STAGE_BIKES,    // the bikes ordered by speed for the pairs
    // The worlds' job: the contacts with the ground and between bikes, the
    // world steps, and the auto pilots and control steps on the workers.
    ROBOT_STAGE_WORLD,
    ROBOT_STAGE_RIDERS,    // the auto pilots and control steps left to the tick's own thread
    ROBOT_STAGE_PROGRESS,  // gates, laps and lines
    ROBOT_STAGE_COUNT
};

struct RobotScene {
    BikeScene *scene;
    int flagger_tick;
    int gate_drop_tick;
    int final_lap;  // the race's laps; PROGRESS_LAP_UNSET (the default) rides on
    // Nonzero: the robots' rides are recorded as a human's are (a line point
    // every 32 ticks, offered to the tables at the end of the following
    // section) in place of crediting and blaming their lines.
    int record_rides;
    // Nonzero: the auto pilots and control steps all run on the tick's own
    // thread, one bike after the other in slot order, as the race rides
    // without the workers' share (to compare with).
    int in_turn;
    // Nonzero: every tick adds the seconds each stage took to stage_seconds.
    int timed;
    double stage_seconds[ROBOT_STAGE_COUNT];
};

// The scene over the track folder ("rabbithill"), its gates and the lines
// of the skill; NULL when the terrain cannot be loaded.
RobotScene *robot_scene_new(const char *track, int skill);
// A robot of that model and personality on the next starting slot; NULL
// when the scene is full.
Bike *robot_scene_add(RobotScene *race, const char *model, const char *personality);
void robot_scene_step(RobotScene *race);
// The lap time the loaded lines were recorded at: for every normal-lap
// section the mean time of its lines, summed; 0 without lines.
float robot_scene_lines_lap_seconds();
// Frees the bikes, the line tables, the gates and the scene.
void robot_scene_free(RobotScene *race);
