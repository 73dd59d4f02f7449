// Points series: a championship of events over the tracks, each a ".series"
// data file, with its standings kept in "<file>_standings" in the home
// folder.
//
// ".series" file, white-space separated tokens: the series name (a text in
// double quotes or one word); the robot rider count n (n + 1 <= 40) and the
// robot skill ("Novice", "Amateur", "Expert"); the n robots' rider numbers;
// the event count; per event its name and track folder (quoted or one word
// each), minutes and laps, 40 moto points by place and 40 round points by
// round rank (a non-zero first round-points entry closes a round at that
// event).
//
// Standings file: one line per completed event with the 1-based places of
// the n robots and then of the player, each "%d ".
#pragma once

#include <string>

constexpr int SERIES_MAX_RIDERS = 40;  // robots and the player
constexpr int SERIES_MAX_EVENTS = 1000;
constexpr int SERIES_MAX_MINUTES = 10000;
constexpr int SERIES_MAX_LAPS = 1000;
constexpr int SERIES_MAX_POINTS = 100000;  // the size of any points entry

struct SeriesEvent {
    const char *name;  // interned
    int track;         // index into game.track_dirs
    int minutes;
    int laps;
    int moto_points[SERIES_MAX_RIDERS];   // by place
    int round_points[SERIES_MAX_RIDERS];  // by round rank
    int places[SERIES_MAX_RIDERS];        // 0-based place of each rider 0..n in this event
    int round_ranks[SERIES_MAX_RIDERS];   // 0-based round rank of each rider, when the event closes a round
};

struct Series {
    const char *name;      // interned
    char *standings_path;  // "@" + file name + "_standings", owned
    int event_count;
    SeriesEvent *events;   // owned
    int completed;         // events raced
    int skill;             // robot skill 0..2
    int rider_count;       // robots n, 0..39; the player is rider n
    int rider_numbers[SERIES_MAX_RIDERS];
};

struct SeriesList {
    Series *series;  // count entries; NULL when none
    int count;
    int selected;      // the series shown on the standings page
    int racing;        // the series whose event is under way; -1 = none
    int racing_event;  // that event; -1 = none
};

extern SeriesList series_list;

// Reads every ".series" data file with its standings; a file that does not
// read in full or names an unknown track folder is left out whole. Always 1.
int series_load_all();
// Records the race as the series event being raced, when it is the series'
// next event: places from the final results (or the live standings of a
// race cut short), the round ranks, the standings file. The racing markers
// are cleared in any case.
void series_record_result();
// Frees every loaded series.
void series_free_all();
// The round ranks of every completed event, recomputed from the places.
void series_compute_round_ranks(Series *series);
// The standings totals of riders 0..n: over the completed rounds, the round
// points of each rider's round rank.
void series_totals(const Series *series, int totals[SERIES_MAX_RIDERS]);
// The text of the standings file of the completed events.
std::string series_standings_text(const Series *series);
