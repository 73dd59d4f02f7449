// The per-tick control step: turns a bike's inputs and riding aids into the
// forces, torques, joint motors and one-tick joints of the next world step.
//
// Frame axes below: x̂, ŷ, ẑ are the frame body's own X, Y and Z axes in the
// world (ŷ up, ẑ backwards). Steering sign: a positive steering angle turns
// the front wheel to the rider's left, and `steer` +1 asks the bike to turn
// to the rider's right (lean right, countersteer left); the "Left" key's
// channel reaches the bike as -1 with Reversed Steering "Yes".
#pragma once

#include <ode/ode.h>

struct Bike;

// One tick; nothing when simulate is 0 (recorded or network states drive
// the bike). A bike whose bodies turned non-finite is stopped (logged once).
void bike_control_step(Bike *bike, int simulate);

// 1 while every body of the bike holds a finite state (position, rotation,
// velocities, the forces gathered for the next step). Otherwise the bike is
// stopped for good: its joints and bodies are disabled, `broken` is set and
// the fault is logged once; 0. Called by the control step, and before each
// world step so that a fault never reaches it.
int bike_guard_finite(Bike *bike);
// 1 while every body of the bike holds a finite state; reads the bike only.
int bike_state_finite(const Bike *bike);
// 1 when the bike's control step may, this tick, read the race beyond the
// bike (a stopped bike leaning on the rider's foot asks whether the leader
// has finished the race before it turns on the spot): such a step runs on
// the tick's own thread, in slot order between the other bikes' progress.
// From the bike as the world step left it; reads the bike only.
int bike_control_step_reads_race(const Bike *bike);

// Lean angle of a body: 0 upright, positive when its up axis tilts to its
// -X (left) side, ±π/2 on its side.
float bike_lean_angle(dBodyID body);
// A one-tick angular motor between the body and the world about one world
// axis (in the contact group, gone after the next world step).
void bike_world_axis_motor(dBodyID body, const float axis[3], float velocity, float max_force);
// A horizontal force pulling the body's velocity towards the target.
void bike_match_velocity(dBodyID body, float gain, const float target[3]);
// A one-tick soft joint keeping point a of body A (A's frame) within
// `length` of point b of body B.
void bike_rope(dBodyID a, const float pa[3], dBodyID b, const float pb[3], float length);
// Torque about the steering axis on the front wheel, its reaction on the frame.
void bike_apply_steering_torque(Bike *bike, float torque);
// The steering angle that would point the front wheel along its path.
float bike_front_wheel_heading(Bike *bike);
// Servo output -2/3..2/3 steering towards the target angle.
float bike_steering_servo(Bike *bike, float target);
// Cancels the net force and torque of the bike's joints on the assembly.
void bike_cancel_joint_feedback(Bike *bike);
// Foot-down support and Dab When Stopped turning on the spot.
void bike_foot_support(Bike *bike);
// The point the bike should head for; out is left unchanged when there is none.
void bike_line_target_point(Bike *bike, float out[3], int depth);

// The lean limit of the riding aids at squared speed v2 with the given
// exponent (4 for the steering aid, 32 for the foot support).
float bike_lean_limit(const Bike *bike, float v2, int exponent);
// Speed of the frame body, ft/s.
float bike_speed(const Bike *bike);
