// Race progress of a bike: timing gates passed, laps and finishing.
#pragma once

struct Bike;

// Per-tick progress: gates passed, laps, finishing, the mishap state.
void bike_progress_update(Bike *bike);
// Sets the gates passed (demo seeking, network, practice respawn, time
// trials): a lower count clears `finished`, the gate times are cut to the
// count, the mishap is cleared. A negative count is taken as 0.
void bike_set_gates_passed(Bike *bike, int count);
// Laps completed: 0 on a track without gates or before the first lap's
// gates are all passed.
int bike_get_laps_completed(const Bike *bike);
// Timed sections completed once the first c unrolled gate entries are passed.
int timing_sections_passed(int c);
int bike_get_gates_passed(const Bike *bike);
// The tick a gate (unrolled index) was passed, -1 outside gate_times or skipped.
int bike_get_gate_time(const Bike *bike, int index);
// Stores a gate time (from the race server or demo seeking); an index the
// race cannot reach stores nothing.
void bike_set_gate_time(Bike *bike, int index, int tick);
// A lap's time in seconds (1-based; negative: the last completed lap), 0
// when not available.
float bike_get_lap_time(const Bike *bike, int lap);

// 1 when the bike has finished (and sets `finished`), else 0.
int bike_check_finished(Bike *bike);
// The point a human rider should head for from the racing lines of its
// section (depth sections ahead), else the next timing gate; 1 when out
// was set, 0 when the track gives no such point.
int bike_progress_target_point(Bike *bike, float out[3], int depth);
