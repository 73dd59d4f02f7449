// The generated collision shapes of the game's data set: every one loads,
// and they fit the bike table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bike/bike_info.h"
#include "resources/data_folder_fixture.h"
#include "resources/shape.h"

namespace {

class GeneratedShapes : public ::testing::Test {
protected:
    void SetUp() override { data_dir_reset(); }
    void TearDown() override { data_dir_reset(); }
    testdata::ScopedEnv game_{"RL_HOME", RL_GAME_DIR};
};

TEST_F(GeneratedShapes, EveryShapeOfTheDataSetLoads)
{
    std::vector<const char *> names = {"@startgate.shp", "@tree.shp", "@haybale.shp",
                                       "@tower.shp"};
    for (int i = 0; bike_info_table[i]; i++) {
        const BikeInfo *b = bike_info_table[i];
        for (const char *name : {b->frame_shape, b->fork_upper_shape, b->fork_lower_shape, b->swingarm_shape,
                                 b->rider_shape, b->front_wheel_shape, b->rear_wheel_shape})
            names.push_back(name);
    }
    for (const char *name : names) {
        CollisionShape *shape = shape_instance_new(name);
        ASSERT_NE(shape, nullptr) << name;
        EXPECT_GT(shape->sphere_count, 0) << name;
        for (int s = 0; s < shape->sphere_count; s++) {
            EXPECT_GT(shape->spheres[s].radius, 0) << name;
            EXPECT_GT(shape->spheres[s].friction, 0) << name;
            EXPECT_GT(shape->spheres[s].stiffness, 0) << name;
            EXPECT_GT(shape->spheres[s].damping, 0) << name;
        }
        free(shape);
    }
}

// A body's pose in the bike's upright plane: a rotation about x by angle
// and a position.
struct Pose {
    float angle;
    float y, z;  // position (x is 0 for every body)
};

// Rotation about x: y' = y cos - z sin, z' = y sin + z cos.
void rotate_x(float angle, float y, float z, float *out_y, float *out_z)
{
    *out_y = y * std::cos(angle) - z * std::sin(angle);
    *out_z = y * std::sin(angle) + z * std::cos(angle);
}

struct Suspension {
    const char *label;
    float fork;      // fraction of the fork travel used
    float swingarm;  // fraction of the swingarm travel used
};

// Lowest point (y - radius) of a shape's spheres for a body at that pose.
float lowest_point(const CollisionShape *shape, const Pose &pose, std::string *which)
{
    float lowest = 1e9f;
    for (int s = 0; s < shape->sphere_count; s++) {
        const ShapeSphere &sphere = shape->spheres[s];
        float y, z;
        rotate_x(pose.angle, sphere.centre[1], sphere.centre[2], &y, &z);
        float bottom = pose.y + y - sphere.radius;
        if (bottom < lowest) {
            lowest = bottom;
            *which = std::string(shape->name) + " sphere " + std::to_string(s);
        }
    }
    return lowest;
}

// An upright bike on flat ground (y = 0), its wheels at their build heights
// (the tyres sunk a little, as under the bike's weight), its suspension
// compressed as the table says: nothing but the tyres may reach the ground.
TEST_F(GeneratedShapes, UprightBikeTouchesFlatGroundWithItsWheelsOnly)
{
    const BikeInfo &info = *bike_info_table[0];
    CollisionShape *frame = shape_instance_new(info.frame_shape);
    CollisionShape *upper = shape_instance_new(info.fork_upper_shape);
    CollisionShape *lower = shape_instance_new(info.fork_lower_shape);
    CollisionShape *swingarm = shape_instance_new(info.swingarm_shape);
    CollisionShape *rider = shape_instance_new(info.rider_shape);
    ASSERT_TRUE(frame && upper && lower && swingarm && rider);

    const float ground_margin = 0.05f;
    const float front_axle_y = info.front_wheel.pos[1], rear_axle_y = info.rear_wheel.pos[1];
    // The tyres do reach the ground at these heights.
    ASSERT_LT(front_axle_y - info.front_wheel.tyre_radius - info.front_wheel.tube_radius, 0);
    ASSERT_LT(rear_axle_y - info.rear_wheel.tyre_radius - info.rear_wheel.tube_radius, 0);

    float ay = info.fork_upper_pos[1] - info.fork_lower_pos[1], az = info.fork_upper_pos[2] - info.fork_lower_pos[2];
    float al = std::sqrt(ay * ay + az * az);
    ay /= al;
    az /= al;

    const Suspension table[] = {
        {"extended", 0, 0},
        {"fork compressed", 1, 0},
        {"swingarm compressed", 0, 1},
        {"both half way", 0.5f, 0.5f},
        {"both compressed", 1, 1},
    };
    for (const Suspension &s : table) {
        // In the frame's own coordinates: the front axle slides up the fork
        // axis, the rear axle swings up about the swingarm pivot.
        float c = s.fork * info.fork_travel;
        float theta = -s.swingarm * info.swingarm_travel;
        float fy = info.front_wheel.pos[1] + ay * c, fz = info.front_wheel.pos[2] + az * c;
        float ry, rz;
        rotate_x(theta, info.rear_wheel.pos[1] - info.swingarm_pivot[1],
                 info.rear_wheel.pos[2] - info.swingarm_pivot[2], &ry, &rz);
        ry += info.swingarm_pivot[1];
        rz += info.swingarm_pivot[2];
        if (s.swingarm > 0) {
            ASSERT_GT(ry, info.rear_wheel.pos[1]) << "compression raises the rear axle";
        }

        // The frame's rotation and height that put both axles at their
        // heights: the axle-to-axle direction turns from alpha to beta.
        float dy = ry - fy, dz = rz - fz, length = std::sqrt(dy * dy + dz * dz);
        float world_dy = rear_axle_y - front_axle_y;
        float alpha = std::atan2(dy, dz), beta = std::atan2(world_dy, std::sqrt(length * length - world_dy * world_dy));
        float phi = alpha - beta;
        float fy_turned, fz_turned;
        rotate_x(phi, fy, fz, &fy_turned, &fz_turned);
        float lift = front_axle_y - fy_turned;
        auto place = [&](float y, float z, float extra_angle) {
            Pose pose;
            rotate_x(phi, y, z, &pose.y, &pose.z);
            pose.y += lift;
            pose.angle = phi + extra_angle;
            return pose;
        };
        // Check the solution: the rear axle lands at its height too.
        Pose rear = place(ry, rz, 0);
        ASSERT_NEAR(rear.y, rear_axle_y, 1e-4f) << s.label;

        float sy, sz;
        rotate_x(theta, info.swingarm_pos[1] - info.swingarm_pivot[1], info.swingarm_pos[2] - info.swingarm_pivot[2],
                 &sy, &sz);
        struct Body {
            const CollisionShape *shape;
            Pose pose;
        };
        const Body bodies[] = {
            {frame, place(info.frame_pos[1], info.frame_pos[2], 0)},
            {upper, place(info.fork_upper_pos[1], info.fork_upper_pos[2], 0)},
            {lower, place(info.fork_lower_pos[1] + ay * c, info.fork_lower_pos[2] + az * c, 0)},
            {swingarm, place(info.swingarm_pivot[1] + sy, info.swingarm_pivot[2] + sz, theta)},
            {rider, place(info.rider_pos[1], info.rider_pos[2], 0)},
        };
        for (const Body &body : bodies) {
            std::string which;
            float lowest = lowest_point(body.shape, body.pose, &which);
            EXPECT_GT(lowest, ground_margin) << s.label << ": " << which;
        }
    }
    for (CollisionShape *shape : {frame, upper, lower, swingarm, rider})
        free(shape);
}

}  // namespace
