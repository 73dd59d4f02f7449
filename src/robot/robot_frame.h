// The point and frame helpers the robot code steers by: where a path point
// lies, and a bike's forward axis, angular velocity and world vectors in the
// coordinates of its frame body.
#pragma once

struct Bike;
struct RobotLinePoint;

// The point's position (x, y, z).
void robot_point_position(const RobotLinePoint &p, float out[3]);
// The frame's forward axis (its -Z) in world coordinates.
void robot_frame_forward(const Bike *bike, float out[3]);
// A world vector in the frame body's coordinates.
void robot_world_to_frame(const Bike *bike, const float in[3], float out[3]);
// The frame's angular velocity in its own coordinates (x pitch, z roll).
void robot_frame_angular_velocity(const Bike *bike, float out[3]);
