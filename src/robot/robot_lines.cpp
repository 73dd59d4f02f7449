// Placeholder until the racing lines are built: there are no lines to save.
#include "robot/robot_lines.h"

int robot_learning_enabled = 1;

void robot_lines_flush()
{
}

void robot_lines_load(int)
{
}

void robot_lines_forget_picks()
{
}
