// Race results: the live standings rebuilt at every gate crossing, the
// half-way and final laps of a timed race, and once everyone has finished
// the final results with time penalties for cutting the track, the results
// file "results.txt" and the points series.
#pragma once

#include <string>

struct Bike;

// Rebuilds race.standings from the bikes' crossings, fixes the half-way and
// final laps from the leader, and when every rider has finished builds
// race.results, writes "@results.txt" (when the winner finished) and
// records the series event. Nothing once race.finished is set.
void race_update_results();
// heap_sort order of RaceResult: more crossings first, then the earlier last
// crossing, then the lower slot.
int compare_results(const void *a, const void *b);
// What the riders of the standings took, on average, from unrolled gate
// start to gate end (ticks; 7680 when nobody gives a sample).
int cut_time_estimate(int start, int end);
// The time penalty in ticks for the gates the bike skipped among its first
// `crossings` gates: every stretch over skipped gates ridden faster than
// the others' average plus one second costs the difference.
int results_cut_penalty(const Bike *bike, int crossings);
// The best lap of a rider, for the results and the HUD alike: lap 1 (which
// holds the start) never counts, so 0 (none) with at most one completed lap;
// else the shortest non-zero lap from lap 2 on, the earlier winning a tie,
// the last when no lap has a time. Its length in ticks goes to *ticks (0
// when a lap end is missing or there is no bike).
int results_best_lap(const Bike *bike, int *ticks);

// The text of the results file for race.results, dated `date` (seconds
// since 1970), CR LF line ends.
std::string results_file_text(long date);
// Writes "@results.txt" atomically; on failure the old file stays and the
// failure is logged and shown on the console. 1 on success.
int results_write_file();

// Points the bikes' progress at the race (gate drop, final lap, leader) and
// at race_update_results.
void results_install_progress_hooks();
