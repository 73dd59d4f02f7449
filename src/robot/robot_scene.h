// A headless race of robots: the headless bike scene over a track, with the
// track's timing gates and starting slots, the robots' line tables loaded
// for a skill, and robots on the starting gate; stepped as the race's own
// tick steps them (collisions, world step, auto pilot, control step,
// progress). Serves the robot tests and the race benchmark.
#pragma once

#include "bike/bike_scene.h"

struct RobotScene {
    BikeScene *scene;
    int flagger_tick;
    int gate_drop_tick;
};

// The scene over the track folder ("rabbithill"), its gates and the lines
// of the skill; NULL when the terrain cannot be loaded.
RobotScene *robot_scene_new(const char *track, int skill);
// A robot of that model and personality on the next starting slot; NULL
// when the scene is full.
Bike *robot_scene_add(RobotScene *race, const char *model, const char *personality);
void robot_scene_step(RobotScene *race);
// Frees the bikes, the line tables, the gates and the scene.
void robot_scene_free(RobotScene *race);
