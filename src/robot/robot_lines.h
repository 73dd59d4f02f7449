// The robots' racing lines: for every timed section of the track up to 45
// lines recorded from human riders' rides (a point every 32 ticks), the
// times the recording rider made and how robots fared on each. A human's
// ride is offered as a new line at the end of the following section; robots
// credit the lines that brought them through a section and blame the ones
// they failed on. The lines of a track are kept per robot skill in its
// lines files; loading prunes crowded sections and finds, for three ways of
// choosing lines, the best sequence of lines over a lap.
#pragma once

#include <string>

#include "bike/bike.h"

struct Stream;

constexpr int ROBOT_LINES_PER_SECTION = 45;
constexpr int ROBOT_LINE_MODES = 3;
constexpr int ROBOT_SKILLS = 3;
// Points every 32 ticks: a line longer than this many is refused on reading.
constexpr int ROBOT_LINE_MAX_POINTS = 100000;
// "No time" in the tick fields of a line.
constexpr int ROBOT_LINE_NO_TIME = 1000000;

struct RobotLine {
    RobotLinePoint *points;  // owned; NULL when empty
    int point_count;         // 0 marks an empty slot
    int section_ticks;       // the recording rider's time for the line's section
    int pair_ticks;          // ... for it and the following section together
    int runs;                // robot completions credited
    int best_section_ticks;  // ROBOT_LINE_NO_TIME when none
    int best_pair_ticks;
    int sum_section_ticks;
    int sum_pair_ticks;
    int failures;            // robot failures charged
    int last_picked_tick;    // not saved
    int id;                  // unique, 0 = none; not saved
};

struct RobotLineSection {
    RobotLine lines[ROBOT_LINES_PER_SECTION];
};

// The tables of the loaded track: first-lap rows then normal-lap rows;
// NULL without a track with timing.
extern RobotLineSection *robot_lines;
extern int robot_lines_first_rows;  // SF
extern int robot_lines_lap_rows;    // SN
// ROBOT_LINE_MODES rows of SF + SN line ids of the best lap sequence (0 = none).
extern int *robot_best_lines[ROBOT_LINE_MODES];
extern int robot_line_last_id;
// The skill whose lines file is loaded, -1 when none.
extern int robot_lines_file;
extern const char *const robot_lines_file_names[ROBOT_SKILLS];
// 0 with "--nolearn": nothing is written to the lines files.
extern int robot_learning_enabled;

// Track loading: the tables for SF + SN sections, every slot cleared, in
// place of any made before; and their release (which also forgets the
// loaded file, so that nothing is saved for a track that is gone).
void robot_lines_create(int first_lap_sections, int lap_sections);
void robot_lines_free();
int robot_lines_row_count();
// The row of timed race section s (counted over the whole race), -1 when
// there are no tables or s is negative.
int robot_lines_row(int section);
// The line with that id in a row, NULL when it is not there (0 never is).
RobotLine *robot_lines_find(int row, int id);
// Empties a slot; its last-picked tick stays.
void robot_line_clear(RobotLine *line);
// The expected time of a slot in ticks with the failure penalty
// `penalty` (5 s in ticks), as the offers and the eviction price it.
int robot_line_expected_ticks(const RobotLine *line, int penalty);

// Saves the loaded skill's lines, then empties every line slot.
void robot_lines_flush();
// Reads the loaded track's lines file of the robot skill (0 novice, 1
// amateur, 2 expert) into the emptied tables, prunes and analyses them. A
// skill outside 0..2 loads nothing. A file that is there but does not read
// cleanly is marked so that it is never overwritten. A sound file with
// another row count (the track's gates were edited since) leaves the tables
// empty and is replaced by the next save.
void robot_lines_load(int skill);
// Writes every row to the track's lines file of that name, atomically; 1 on
// success, 0 when learning is off, there is no track or tables, the loaded
// file was damaged, or the write failed (the old file then stays). A loaded
// file for another layout of gates is first copied to "<name>.old".
int robot_lines_save(const char *name);
// The lines file text of the tables.
std::string robot_lines_text();
// Reads one record into the slot (NULL: read and dropped). 1 when a whole,
// sound record was read (stored unless the slot is NULL); 0 for a record
// read but refused (a point short or not finite, a negative count): the
// slot stays empty; -1 when no record could be read at all or its point
// count is out of range (the rest of the stream cannot be trusted).
int robot_line_read(Stream *stream, RobotLine *line);
// Thins the crowded first-lap rows down to 43 lines. Whether two lines
// cross is found on at most 128 segments of each (a longer line is taken at
// evenly spaced points), so a row costs a bounded amount of work.
void robot_lines_prune();
// Segment pairs compared by the pruning's crossing test so far: a measure
// of its work for the tests and the benchmark.
extern long long robot_lines_segment_pairs_tested;
// The slot of a full section to overwrite with a new line, -1 if none.
int robot_lines_pick_evict(RobotLineSection *section);
// Fills robot_best_lines for the three modes.
void robot_lines_analyze();
void robot_lines_best_sequence(int *out, int mode);
// Chain costs over `count` consecutive sections from `first`: cost[a][j] is
// the cheapest chain starting with line a of the first section and ending
// with line j of the section after the last; back[k][a][j] the line of
// section first + k + 1 on it (45 = none), for k < count - 1.
void robot_lines_chain_costs(unsigned char (*back)[ROBOT_LINES_PER_SECTION][ROBOT_LINES_PER_SECTION],
                             int (*cost)[ROBOT_LINES_PER_SECTION], int first, int count, int mode);
// Sets every line slot's last-picked tick far into the past.
void robot_lines_forget_picks();

// Called by the race progress:
// a human rider's line point (every 32nd tick);
void robot_lines_record_point(Bike *bike);
// a timed section completed (race section number, its start and end
// ticks): a human's ride of the section before is offered, a robot credits
// or blames its lines;
void robot_lines_section_done(Bike *bike, int section, int start_tick, int end_tick);
// a robot's mishap charged: the lines it followed are blamed;
void robot_lines_charge_failure(Bike *bike);
// a robot has just finished: it eases to a quarter of the recorded speed
// along the rest of its path.
void robot_lines_slow_down(Bike *bike);

// The centre of the circle through three points in the ground plane (y of
// p0); nearly straight points give a centre far to the side.
void circle_centre_xz(float out[3], const float p0[3], const float p1[3], const float p2[3]);
// Nonzero when p and q lie on different sides of the ground-plane line
// through a and b (a point on the line is on the side of positive values).
int points_straddle_line_xz(const float a[3], const float b[3], const float p[3], const float q[3]);
