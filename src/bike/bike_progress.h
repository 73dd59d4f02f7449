// Race progress of a bike: the timing gates it has passed and when, the
// timed sections and laps that makes, lap times, finishing, and the mishap
// state read by the flaggers and the robots.
//
// Gates are counted along the unrolled lap sequence of the track: entry i is
// lap_gates[i] for i below the first lap's entries and the normal lap's
// entries repeated after that. gate_times holds one tick per unrolled entry
// passed, -1 for an entry jumped over.
#pragma once

struct Bike;

// What progress needs from the race above the bikes, filled in by the game
// (the bikes sit below it). A NULL entry reads as: the gate drops at tick 0,
// the final lap is not known yet, there is no leader, nobody is told of a
// passed gate.
struct ProgressHooks {
    const int *gate_drop_tick;  // race.gate_drop_tick
    const int *final_lap;       // race.final_lap; PROGRESS_LAP_UNSET until known
    // The bike at the head of the standings and the crossings the standings
    // give it; NULL when the standings are empty.
    const Bike *(*leader)(int *crossings);
    // A bike passed a gate: the standings are rebuilt (race_update_results).
    void (*gate_passed)();
};

extern ProgressHooks progress_hooks;

// A final lap not known yet (the race's LAP_UNSET).
constexpr int PROGRESS_LAP_UNSET = 1000000;
// No race runs more laps than this; gate times past it are never stored.
constexpr int PROGRESS_MAX_LAPS = 1000;

// Per-tick progress: line points, the stall test and mishap charge, the gate
// scan, passing a gate, laps and finishing. Nothing on a track without
// gates or for a bike that has finished.
void bike_progress_update(Bike *bike);
// Sets the gates passed (demo seeking, network, practice respawn, time
// trials): a lower count clears `finished`, the gate times are cut to the
// count, the mishap is cleared. A negative count is taken as 0.
void bike_set_gates_passed(Bike *bike, int count);
// Laps completed with that many unrolled gate crossings: 0 on a track
// without gates or without a normal lap (which counts no progress at all),
// or before the first lap's gates are all passed; at most PROGRESS_MAX_LAPS.
// The one lap count of a rider, for the standings, the HUD and the leader.
int timing_laps_completed(int crossings);
// Laps completed by the bike, as timing_laps_completed of its gates passed.
int bike_get_laps_completed(const Bike *bike);
// Timed sections completed once the first c unrolled gate entries are passed.
int timing_sections_passed(int c);
int bike_get_gates_passed(const Bike *bike);
// The tick a gate (unrolled index) was passed, -1 outside gate_times or skipped.
int bike_get_gate_time(const Bike *bike, int index);
// Stores a gate time (from the race server or demo seeking), filling the
// entries before it with -1. A negative index, or one beyond the last gate
// of the race's final lap (PROGRESS_MAX_LAPS while that is not known) plus
// two laps of grace, stores nothing.
void bike_set_gate_time(Bike *bike, int index, int tick);
// A lap's time in seconds (1-based; negative: the last completed lap), 0
// when not available. Lap 1 runs from the gate drop.
float bike_get_lap_time(const Bike *bike, int lap);

// 1 when the bike has finished (and sets `finished`), else 0: the leader has
// passed the race's last gate and this bike completed a lap after it.
int bike_check_finished(Bike *bike);
// The next timing gate's centre for a human rider (the racing lines of its
// section come first once the robots' tables are there); 1 when out was
// set, 0 when the track has no gates.
int bike_progress_target_point(Bike *bike, float out[3], int depth);

// The unrolled lap sequence: the gate index of entry i (the untimed mark
// taken off), whether it is timed, and whether it ends a lap. -1 and 0 on a
// track without timing or for a negative i.
int timing_entry_gate(int i);
int timing_entry_timed(int i);
int timing_entry_ends_lap(int i);
// The unrolled index of the gate that ends timed section `section`
// (0-based), -1 for a negative section or a track without timing.
int timing_section_end(int section);
