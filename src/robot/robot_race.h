// What the robots read of the race they ride in. The race itself lives in
// the game layer above; the game points these at its own state at start-up,
// and a headless race (tests, benchmarks, the line generator) fills them in
// itself. The race tick is physics.tick.
#pragma once

struct Bike;

struct RobotRace {
    const int *flagger_tick;    // tick the start flagger starts; NULL reads as 0
    const int *gate_drop_tick;  // tick the gate drops; NULL reads as 0
    Bike *const *bikes;         // the bikes by slot, entries may be NULL
    int bike_slots;             // entries of bikes
    // Place p of the live standings (0 = leading): its slot and the gates
    // it has passed; 0 when there is no such place. NULL: no standings.
    int (*standing)(int place, int *slot, int *crossings);
};

extern RobotRace robot_race;

int robot_race_flagger_tick();
int robot_race_gate_drop_tick();
