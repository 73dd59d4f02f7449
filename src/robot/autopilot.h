// The robot riders' auto pilot: the start procedure at the starting gate,
// assembling the robot's path from the racing lines section by section,
// riding it through the path follower, and the recovery of a robot that
// left its path or got stuck.
#pragma once

struct Bike;

struct RobotPersonality {
    const char *name;
    int mode_close;      // line-choice mode while not leading by more than lead_seconds
    int mode_leading;    // ... while leading the second rider by more
    float lead_seconds;
    float reaction_min;  // reaction to the gate drop, seconds
    float reaction_max;
};

constexpr int ROBOT_PERSONALITY_COUNT = 5;
// Entry 0 marks a bike that is not a robot.
extern const RobotPersonality robot_personalities[ROBOT_PERSONALITY_COUNT];

// Gives a robot its personality by name (exact); a name missing from the
// table is logged and the first robot personality (1) taken.
void autopilot_set_personality(Bike *bike, const char *name);
// One tick of a robot's riding: writes its controls. Nothing for a bike
// that is not a robot.
void autopilot_update(Bike *bike);
// Whether the bike's auto pilot may, this tick, draw from the race's one
// random stream (the start's timers) or pick the next section's line (which
// reads the standings and the other bikes' gate times, and marks lines that
// the other robots' picks read): such a robot rides on the tick's own
// thread, in slot order between the other bikes' progress, as the race
// always rode. False for a bike that is not a robot. Reads the bike only.
bool autopilot_touches_race(const Bike *bike);
// The launch controls `seconds` into the launch; returns the clutch.
float autopilot_launch(Bike *bike, float seconds);
