// The robots' learned racing lines.
#pragma once

struct Bike;

// 0 with "--nolearn": nothing is written to the lines files.
extern int robot_learning_enabled;

// Saves the loaded skill's lines, then empties every line slot.
void robot_lines_flush();
// Reads the loaded track's lines file of the robot skill (0 novice, 1
// amateur, 2 expert), prunes and analyses the lines.
void robot_lines_load(int skill);
// Sets every line slot's last-picked tick far into the past.
void robot_lines_forget_picks();

// Line learning during the race, called by the bikes' progress.
// Every 32nd tick of a rider without personality: one point of the section
// being ridden goes into its recording.
void robot_lines_record_point(Bike *bike);
// A timed gate was passed and completed timed section `section`, which ran
// from start_tick (0 for the first section) to end_tick. For a robot at
// every timed gate; for a human only when the gate was taken in order (a
// human who jumped gates has already lost both recordings).
void robot_lines_section_done(Bike *bike, int section, int start_tick, int end_tick);
// A robot's mishap is charged to the lines it was following.
void robot_lines_charge_failure(Bike *bike);
