// The robots' learned racing lines.
#pragma once

// 0 with "--nolearn": nothing is written to the lines files.
extern int robot_learning_enabled;

// Saves the loaded skill's lines, then empties every line slot.
void robot_lines_flush();
