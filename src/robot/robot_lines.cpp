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

void robot_lines_record_point(Bike *)
{
}

void robot_lines_section_done(Bike *, int, int, int)
{
}

void robot_lines_charge_failure(Bike *)
{
}
