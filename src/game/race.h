// The race: its clock, its bikes by slot, and starting a race.
#pragma once

struct Bike;

constexpr int MAX_BIKES = 40;
constexpr int RIDER_LOCAL = 0;
constexpr int RIDER_REMOTE = 1;
constexpr int RIDER_ROBOT = 2;

// A lap number that is not known yet.
constexpr int LAP_UNSET = 1000000;

// One entry of the standings or the results.
struct RaceResult {
    int slot;
    int crossings;  // timing gates passed
    int last_tick;  // tick of the last crossing; 0 when none
};

struct RaceState {
    int tick;
    Bike *bikes[MAX_BIKES];
    int rider_kind[MAX_BIKES];
    int standings_count;

    int gate_drop_tick;
    int final_lap;  // LAP_UNSET until known
    RaceResult standings[MAX_BIKES];
    int time_trial;
};

extern RaceState race;

// Ends the running race and starts a new one with a bike per slot type.
void start_race(const int *slot_types, int play_demo, int record_demo, int time_limit, int laps, int skill);
// Pushes the player's bike setup and riding aids from the settings into the
// bike. NULL is ignored.
void apply_bike_setup(Bike *bike);
// Stop Wheelies flags of the menu options No, Yes and Front Only.
extern const int stop_wheelies_flags[3];

// Keeps only the local rider and puts it back on the course.
void practice_respawn();
