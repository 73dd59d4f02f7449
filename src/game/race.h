// The race: its clock, its bikes by slot, and starting a race.
#pragma once

struct Bike;

constexpr int MAX_BIKES = 40;
constexpr int RIDER_LOCAL = 0;
constexpr int RIDER_REMOTE = 1;
constexpr int RIDER_ROBOT = 2;

struct RaceState {
    int tick;
    Bike *bikes[MAX_BIKES];
    int rider_kind[MAX_BIKES];
    int standings_count;
};

extern RaceState race;

// Ends the running race and starts a new one with a bike per slot type.
void start_race(const int *slot_types, int play_demo, int record_demo, int time_limit, int laps, int skill);
