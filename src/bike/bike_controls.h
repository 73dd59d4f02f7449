// The control setters and getters of a bike: every value is clamped to its
// range and used by the physics from the next tick on.
#pragma once

struct Bike;

void bike_set_throttle(Bike *bike, float value);
void bike_set_clutch(Bike *bike, float value);
void bike_set_front_brake(Bike *bike, float value);
void bike_set_rear_brake(Bike *bike, float value);
void bike_set_steer(Bike *bike, float value);
void bike_set_sit_dab(Bike *bike, float value);
void bike_set_back_up(Bike *bike, float value);
void bike_set_lean(Bike *bike, float value);
// Shifts once per change of direction (-1, 0 or +1).
void bike_shift_gear(Bike *bike, int direction);

// The clutch engagement (1 = engaged).
float bike_get_clutch(const Bike *bike);
