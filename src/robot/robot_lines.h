// The robots' learned racing lines.
#pragma once

// 0 with "--nolearn": nothing is written to the lines files.
extern int robot_learning_enabled;

// Saves the loaded skill's lines, then empties every line slot.
void robot_lines_flush();
// Reads the loaded track's lines file of the robot skill (0 novice, 1
// amateur, 2 expert), prunes and analyses the lines.
void robot_lines_load(int skill);
// Sets every line slot's last-picked tick far into the past.
void robot_lines_forget_picks();
