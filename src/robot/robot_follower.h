// The robot path follower: riding along the robot's path once under way.
// Target speed from the path's recorded speeds, jump preparation, a
// look-ahead point turned into a turning circle and a lean, the grip and
// slope limits of that lean, countersteering, slowing behind a bike ahead,
// and throttle, brakes and clutch for the target speed.
//
// Steering sign: the bike's `steer` +1 turns the front wheel to the rider's
// left, which rolls the bike to its right (see the bike's control step),
// so a wanted roll to the left asks for a negative steer.
#pragma once

struct Bike;
struct RobotLinePoint;

// Rows of a bike's velocity frame: row 2 points backwards along the frame
// body's velocity, row 1 straight up, row 0 horizontal to the right. A bike
// at rest gets the world axes.
struct VelocityFrame {
    float row[3][3];
};

VelocityFrame autopilot_velocity_frame(const Bike *bike);

// Every bike's velocity frame and box, noted for the robots of this tick to
// look for a bike ahead without working them out again each:
// autopilot_notes_begin() before the world step, then autopilot_note_bike()
// for every bike that is not broken as soon as its world has stepped (side
// by side on the worker threads: each call writes its bike's note only),
// and autopilot_forget_bikes() after the last robot. Between the note and
// the forgetting nothing may move or turn a bike's frame body (the robots
// and control steps only push it).
void autopilot_notes_begin();
void autopilot_note_bike(const Bike *bike);
void autopilot_forget_bikes();

// One tick of riding along the path: throttle, clutch, brakes, steer and
// sit/dab. Hands the bike to the recovery (recovery_count 3) when no path
// point was reached for 3 s.
void autopilot_follow_path(Bike *bike);
// The throttle a robot gives at `speed` (ft/s), eased while its rear tyre
// spins: below 15 ft/s, rear slip beyond 10 ft/s takes the most throttle
// down, to a quarter from 25 ft/s of slip on.
float autopilot_traction_throttle(const Bike *bike, float speed, float throttle);
// Throttle, clutch and brakes for riding at `current` towards `target`
// (ft/s), with the rear wheel in the air handled for the landing.
void autopilot_speed_control(Bike *bike, float current, float target);
// The frame's position along the path: the index of the point ahead plus
// the fraction covered from the point behind it. 0 for an empty path.
float autopilot_path_position(const Bike *bike);
// Signed radius of the circle to ride to reach the target (positive: the
// centre to the right); r is the current circle's radius (any value, an
// infinite one rides straight). A target not ahead gives ±10 by its side.
float autopilot_turn_radius(const Bike *bike, const float target[3], float r, const VelocityFrame &frame);
// Corners of the rectangle with those offsets along row 0 (left, right) and
// row 2 (front, back) of the frame about the centre: front left, back left,
// back right, front right.
void autopilot_box_corners(float out[4][3], const float centre[3], const VelocityFrame &frame, float left,
                           float front, float right, float back);
// The target speed lowered for a bike ahead (`other`), from this bike's
// current circle r, its velocity frame and speed v.
float autopilot_follow_speed(Bike *bike, float r, const VelocityFrame &frame, float v, float target,
                             const Bike *other);

// The path point at index (clamped into the path); the path must not be
// empty.
const RobotLinePoint &autopilot_path_point(const Bike *bike, int index);
