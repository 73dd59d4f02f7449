// The race: its clock, its bikes by slot, and starting a race.
#pragma once

struct Bike;

constexpr int MAX_BIKES = 40;
constexpr int RIDER_LOCAL = 0;
constexpr int RIDER_REMOTE = 1;
constexpr int RIDER_ROBOT = 2;

// A lap number that is not known yet.
constexpr int LAP_UNSET = 1000000;
// The start flagger starts 5 s after the reset.
constexpr int RACE_FLAGGER_TICK = 640;
// A time trial starts 300 s in: the start and the gate drop lie in the past.
constexpr int TIME_TRIAL_START_TICK = 38400;
constexpr int ROBOT_ROSTER_SIZE = 80;

// One entry of the standings or the results.
struct RaceResult {
    int slot;
    int crossings;  // timing gates passed
    int last_tick;  // tick of the last crossing; 0 when none
};

struct RaceState {
    int tick;              // ticks since the reset
    int flagger_tick;      // tick at which the start flagger starts
    int gate_drop_tick;    // tick at which the gate drops
    int time_limit;        // race time in ticks; 0 = laps only
    int laps;
    int halfway_lap;       // LAP_UNSET until known
    int final_lap;         // LAP_UNSET until known
    Bike *bikes[MAX_BIKES];
    int rider_kind[MAX_BIKES];
    int slot_types[MAX_BIKES];  // of the race started, bounded to the known types
    float gate_tilt[MAX_BIKES];  // tilt of each starting-gate position, 1 at the reset
    // Nonzero for a starting-gate position leaned on in the tick of the
    // drop (a wheel held against it from before): it falls all the same.
    int gate_leaned_at_drop[MAX_BIKES];
    RaceResult standings[MAX_BIKES];
    int standings_count;
    RaceResult results[MAX_BIKES];  // final results, standings_count entries
    int finished;                   // the final results are built
    int time_trial;
    int best_lap, last_lap;  // time-trial lap times in ticks; 0 = none
};

extern RaceState race;

// Ends the running race and starts a new one with a bike per slot type
// (NULL: a time trial). When the track cannot be loaded the race is left
// without bikes.
void start_race(const int *slot_types, int play_demo, int record_demo, int time_limit, int laps, int skill);
// Keeps only the local rider and puts it back on the course.
void practice_respawn();
// Frees the bike of one slot with its engine voice.
void race_free_slot(int slot);
// Frees every bike with its engine voice; the standings are emptied.
void race_free_bikes();

// Pushes the player's bike setup and riding aids from the settings into the
// bike. NULL is ignored.
void apply_bike_setup(Bike *bike);
// Stop Wheelies flags of the menu options No, Yes and Front Only.
extern const int stop_wheelies_flags[3];

// A slot type from any source as one the race knows (SLOT_EMPTY for any
// other value).
int bounded_slot_type(int type);
// The slot type the race started with, SLOT_EMPTY outside 0..39.
int race_slot_type(int slot);

// The model a recorded model name is built as: the older release's names
// of four models become their current ones; others stay as they are.
const char *bike_model_alias(const char *model);

// The robot roster: entry e has the number 20 + e. The shuffle orders the
// entries from the tick of the race being ended, the same every run.
void robot_roster_shuffle(int seed_tick);
const int *robot_roster_order();
const char *robot_roster_number(int entry);
const char *robot_roster_model(int entry);
