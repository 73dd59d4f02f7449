// Crashes, recovery and the rider's feet: the crash test, the throw, the
// thrown rider's ropes and recovery, and the feet off the bike.
#pragma once

struct Bike;

// Throws the rider when a crash test fires (nothing while crashed).
void bike_check_crash(Bike *bike);
// Detaches the rider from the seat and starts the crash count-down.
void bike_throw_rider(Bike *bike);
// While crash_timer > 0: the ropes, the count-down and the re-attachment.
void bike_crash_recovery_step(Bike *bike);
// Per tick: lowers foot_down and moves a thrown rider's feet.
void bike_thrown_feet_step(Bike *bike);
// World positions of both feet (on the pegs, dabbing, or the thrown
// rider's) and, when asked for, how far each is planted (0..1).
void bike_place_feet(Bike *bike, float left[3], float *left_weight, float right[3], float *right_weight);
