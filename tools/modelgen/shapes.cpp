// The bike's collision shapes, one per body, laid out in bike coordinates and
// stored relative to the body. They stay inside the parts they stand for, so
// that an upright bike, even with its suspension fully compressed, touches
// flat ground only with its tyres; the wheel shapes (used between bikes
// only) ring the tyre.
#include "mesh.h"
#include "parts.h"

namespace modelgen {

namespace {

constexpr float BIKE_FRICTION = 0.6f, BIKE_STIFFNESS = 10000, BIKE_DAMPING = 1000;

Vec3 v3(const float p[3])
{
    return {p[0], p[1], p[2]};
}

struct ShapeBuilder {
    Vec3 origin;
    std::vector<Sphere> spheres;
    void add(Vec3 bike_point, float radius)
    {
        spheres.push_back({bike_point - origin, radius, BIKE_FRICTION, BIKE_STIFFNESS, BIKE_DAMPING});
    }
};

std::vector<Sphere> wheel_shape(const BikeWheelInfo &wheel)
{
    std::vector<Sphere> spheres;
    constexpr int COUNT = 12;
    for (int i = 0; i < COUNT; i++) {
        float angle = 6.2831853f * i / COUNT;
        spheres.push_back({{0, wheel.tyre_radius * std::cos(angle), wheel.tyre_radius * std::sin(angle)},
                           wheel.tube_radius, 1.0f, 25000, 2500});
    }
    return spheres;
}

}  // namespace

bool write_bike_shapes(const std::string &dir, const BikeInfo &info, Written &written)
{
    Vec3 fork_upper = v3(info.fork_upper_pos), fork_lower = v3(info.fork_lower_pos);
    Vec3 axis = normalize(fork_upper - fork_lower);
    Vec3 front_axle = v3(info.front_wheel.pos), rear_axle = v3(info.rear_wheel.pos);
    Vec3 pivot = v3(info.swingarm_pivot);

    // Frame: tank and steering head, engine, seat, tail.
    ShapeBuilder frame{v3(info.frame_pos), {}};
    frame.add({0, 2.85f, 2.6f}, 0.45f);
    frame.add({0, 2.05f, 3.45f}, 0.5f);
    frame.add({0, 3.15f, 4.1f}, 0.4f);
    frame.add({0, 3.25f, 5.2f}, 0.4f);
    frame.add({0, 3.4f, 6.4f}, 0.3f);

    // Upper fork: steering head, bar clamp, both bar ends.
    ShapeBuilder upper{fork_upper, {}};
    upper.add(fork_upper, 0.35f);
    upper.add(fork_upper + Vec3{0, 1.05f, 0.7f}, 0.3f);
    for (int side = 0; side < 2; side++)
        upper.add(fork_upper + v3(info.grips[side]), 0.22f);

    // Lower fork: both legs from the axle up, and the fender.
    ShapeBuilder lower{fork_lower, {}};
    float half_width = info.fork_width * 0.5f;
    for (float sx : {-1.0f, 1.0f})
        for (float up : {0.0f, 0.5f})
            lower.add(front_axle + axis * up + Vec3{sx * half_width, 0, 0}, 0.12f);
    lower.add(front_axle + Vec3{0, 1.3f, -0.1f}, 0.22f);

    // Swingarm: along both arms.
    ShapeBuilder swingarm{v3(info.swingarm_pos), {}};
    float spacing = info.frame_size[0] * 0.5f;
    for (float sx : {-1.0f, 1.0f})
        for (float t : {0.3f, 0.65f, 1.0f})
            swingarm.add(pivot + (rear_axle - pivot) * t + Vec3{sx * spacing, 0, 0}, 0.14f);

    // Rider: seat, belly, chest, head and knees (the feet stay out: they are
    // on the pegs, low over the ground).
    Vec3 rider_pos = v3(info.rider_pos);
    ShapeBuilder rider{rider_pos, {}};
    Vec3 hips = (v3(info.hips[0]) + v3(info.hips[1])) * 0.5f;
    Vec3 shoulders = (v3(info.shoulders[0]) + v3(info.shoulders[1])) * 0.5f;
    rider.add(rider_pos + hips, 0.5f);
    rider.add(rider_pos + (hips + shoulders) * 0.5f, 0.55f);
    rider.add(rider_pos + shoulders, 0.5f);
    rider.add(rider_pos + v3(info.head_pivot) + Vec3{0, 0.45f, -0.05f}, 0.45f);
    for (float sx : {-1.0f, 1.0f})
        rider.add(rider_pos + Vec3{sx * 0.57f, -1.42f, -0.3f}, 0.28f);

    bool ok = true;
    auto shape = [&](const char *name, const std::vector<Sphere> &spheres) {
        ok = write_shp(dir + (name + 1), spheres) && ok;
        written.push_back(name);
    };
    shape(info.frame_shape, frame.spheres);
    shape(info.fork_upper_shape, upper.spheres);
    shape(info.fork_lower_shape, lower.spheres);
    shape(info.swingarm_shape, swingarm.spheres);
    shape(info.rider_shape, rider.spheres);
    shape(info.front_wheel_shape, wheel_shape(info.front_wheel));
    shape(info.rear_wheel_shape, wheel_shape(info.rear_wheel));
    return ok;
}

}  // namespace modelgen
