/*
 * Vector helpers for a bike's frame body: they turn its fixed forward axis into world coordinates,
 * or world vectors, the angular velocity among them, into body coordinates through ODE, and narrow
 * ODE's dReal results to float. No state is kept between calls.
 */
#include "robot/robot_frame.h"

#include "bike/bike.h"
#include "resources/vec3.h"
#include "robot/robot_lines.h"

void robot_point_position(const RobotLinePoint &p, float out[3])
{
    v3_set(out, p.x, p.y, p.z);
}

void robot_frame_forward(const Bike *bike, float out[3])
{
    static constexpr float FORWARD[3] = {0, 0, -1};
    bike_body_vector(bike->bodies[BIKE_BODY_FRAME], FORWARD, out);
}

void robot_world_to_frame(const Bike *bike, const float in[3], float out[3])
{
    dVector3 r;
    dBodyVectorFromWorld(bike->bodies[BIKE_BODY_FRAME], in[0], in[1], in[2], r);
    v3_set(out, static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]));
}

void robot_frame_angular_velocity(const Bike *bike, float out[3])
{
    const dReal *w = dBodyGetAngularVel(bike->bodies[BIKE_BODY_FRAME]);
    const float world[3] = {static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])};
    robot_world_to_frame(bike, world, out);
}
