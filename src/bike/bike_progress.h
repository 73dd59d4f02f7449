// Race progress of a bike: timing gates passed, laps and finishing.
#pragma once

struct Bike;

// 1 when the bike has finished (and sets `finished`), else 0.
int bike_check_finished(Bike *bike);
// The point a human rider should head for from the racing lines of its
// section (depth sections ahead), else the next timing gate; 1 when out
// was set, 0 when the track gives no such point.
int bike_progress_target_point(Bike *bike, float out[3], int depth);
