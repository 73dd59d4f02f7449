#include "bike/bike_collide.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_control_step.h"
#include "bike/bike_crash.h"
#include "bike/contact_geometry.h"
#include "bike/ground_contact.h"
#include "bike/physics_world.h"
#include "resources/shape.h"
#include "resources/task_pool.h"
#include "resources/vec3.h"
#include "terrain/terrain.h"

namespace {

constexpr float DT = PHYSICS_DT;
// Approximate friction in both directions, soft normal: the engine's named
// modes (its older numbering gave this word as 0x3018).
constexpr int SHAPE_CONTACT_MODE = dContactSoftERP | dContactSoftCFM | dContactApprox1_1 | dContactApprox1_2;

// Feet added to a shape's bound where a sphere is tested against it.
constexpr float SHAPE_BOUND_MARGIN = 0.0625f;

dBodyID enabled_or_world(dBodyID body)
{
    return body && dBodyIsEnabled(body) ? body : nullptr;
}

void make_contact(dBodyID first, dBodyID second, const float point[3], const float normal[3], float depth, float mu,
                  float k, float c)
{
    if (!first && !second)
        return;
    dContact contact{};
    contact.surface.mode = SHAPE_CONTACT_MODE;
    contact.surface.mu = mu;
    contact.surface.soft_erp = DT * k / (DT * k + c);
    contact.surface.soft_cfm = 1 / (DT * k + c);
    for (int i = 0; i < 3; i++) {
        contact.geom.pos[i] = point[i];
        contact.geom.normal[i] = normal[i];
    }
    contact.geom.depth = depth;
    physics_contact(first, second, contact);
}

void point_velocity(dBodyID body, const float point[3], float out[3])
{
    if (!body) {
        v3_set(out, 0, 0, 0);
        return;
    }
    dVector3 v;
    dBodyGetPointVel(body, point[0], point[1], point[2], v);
    v3_set(out, static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
}

struct BikePart {
    CollisionShape *shape;
    int body;
};

// The shapes that meet the ground and statues, in their order; the wheels
// meet them as tori through their contacts.
void body_parts(Bike *bike, BikePart out[5])
{
    out[0] = {bike->frame_shape, BIKE_BODY_FRAME};
    out[1] = {bike->fork_upper_shape, BIKE_BODY_FORK_UPPER};
    out[2] = {bike->fork_lower_shape, BIKE_BODY_FORK_LOWER};
    out[3] = {bike->swingarm_shape, BIKE_BODY_SWINGARM};
    out[4] = {bike->rider_shape, BIKE_BODY_RIDER};
}

float grip_scale(const Bike *bike)
{
    if (!(bike->flags & BIKE_FLAG_ARCADE))
        return 1;
    return 1 - 0.375f * std::fmin(1.0f, 4 * std::fabs(bike_lean_angle(bike->bodies[BIKE_BODY_FRAME])) / PI_F);
}

}  // namespace

void body_pose(dBodyID body, float position[3], float rotation[9])
{
    bike_body_position(body, position);
    const dReal *r = dBodyGetRotation(body);
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++)
            rotation[3 * row + col] = static_cast<float>(r[4 * row + col]);
}

void shape_place(CollisionShape *shape, const float position[3], const float rotation[9])
{
    // A bike's part meets the ground and every bike near it in one tick at
    // one pose: its spheres are placed for the first of those tests only.
    // The same pose, bit for bit, gives the same centres. Statues of one
    // shape place one shared array in turn, so theirs are placed every time.
    const bool own_spheres = shape->base && shape->spheres != shape->base->shared_spheres;
    if (own_spheres && shape->placed && std::memcmp(shape->placed_pose, position, 3 * sizeof(float)) == 0 &&
        std::memcmp(shape->placed_pose + 3, rotation, 9 * sizeof(float)) == 0)
        return;
    const CollisionShape *local = shape->base ? shape->base : shape;
    if (own_spheres) {
        std::memcpy(shape->placed_pose, position, 3 * sizeof(float));
        std::memcpy(shape->placed_pose + 3, rotation, 9 * sizeof(float));
        shape->placed = 1;
    }
    for (int i = 0; i < shape->sphere_count; i++) {
        const float *c = local->spheres[i].centre;
        for (int row = 0; row < 3; row++)
            shape->spheres[i].centre[row] = rotation[3 * row] * c[0] + rotation[3 * row + 1] * c[1] +
                                            rotation[3 * row + 2] * c[2] + position[row];
    }
}

namespace {

// What the ground holds for each sphere of a shape placed at a pose.
constexpr int GROUND_SEARCH_SPHERES = 16;  // a shape with more is searched as its contacts are made

struct SphereGroundHit {
    int found;
    float point[3], normal[3], depth;
};

struct ShapeGroundSearch {
    int searched;  // 0: nothing here, search when the contacts are made
    float pose[12];
    int clear;  // every sphere clear of the ground at a glance
    SphereGroundHit hits[GROUND_SEARCH_SPHERES];
};

void search_sphere(const Terrain *terrain, const ShapeSphere &sphere, SphereGroundHit &hit)
{
    hit.found = collide_sphere_terrain(terrain, sphere.centre, sphere.radius, hit.point, hit.normal, &hit.depth);
}

// The searches of a placed shape, for the pose it was placed at.
void shape_ground_search(const CollisionShape *shape, const float position[3], const float rotation[9],
                         const Terrain *terrain, ShapeGroundSearch &out)
{
    out.searched = 0;
    if (shape->sphere_count > GROUND_SEARCH_SPHERES)
        return;
    std::memcpy(out.pose, position, 3 * sizeof(float));
    std::memcpy(out.pose + 3, rotation, 9 * sizeof(float));
    // Most parts of a riding bike are well clear of the ground: one glance
    // for the whole shape.
    out.clear = spheres_clear_of_terrain(terrain, shape->spheres, shape->sphere_count);
    if (!out.clear)
        for (int i = 0; i < shape->sphere_count; i++)
            search_sphere(terrain, shape->spheres[i], out.hits[i]);
    out.searched = 1;
}

bool search_fits(const ShapeGroundSearch *search, const float position[3], const float rotation[9])
{
    return search && search->searched && std::memcmp(search->pose, position, 3 * sizeof(float)) == 0 &&
           std::memcmp(search->pose + 3, rotation, 9 * sizeof(float)) == 0;
}

// The contacts of a placed shape with the ground, from a search made at
// its pose or, without one, searched now.
int shape_ground_contacts(const CollisionShape *shape, dBodyID body, const Terrain *terrain,
                          const ShapeGroundSearch *search)
{
    if (search ? search->clear : spheres_clear_of_terrain(terrain, shape->spheres, shape->sphere_count))
        return 0;
    int touched = 0;
    for (int i = 0; i < shape->sphere_count; i++) {
        const ShapeSphere &sphere = shape->spheres[i];
        SphereGroundHit live;
        if (!search)
            search_sphere(terrain, sphere, live);
        const SphereGroundHit &hit = search ? search->hits[i] : live;
        if (!hit.found)
            continue;
        touched = 1;
        if (body)
            make_contact(enabled_or_world(body), nullptr, hit.point, hit.normal, hit.depth, sphere.friction, 2500,
                         250);
    }
    return touched;
}

// The ground searches of one bike, made ahead of its terrain collisions.
struct BikeGroundSearch {
    const Bike *bike;
    ShapeGroundSearch parts[5];
};

constexpr int GROUND_SEARCH_BIKES = 64;
BikeGroundSearch bike_searches[GROUND_SEARCH_BIKES];
WheelSearch wheel_searches[2 * GROUND_SEARCH_BIKES];
Bike **searched_bikes = nullptr;
int searched_count = 0;

const BikeGroundSearch *bike_ground_search(const Bike *bike)
{
    for (int i = 0; i < searched_count; i++)
        if (bike_searches[i].bike == bike)
            return &bike_searches[i];
    return nullptr;
}

}  // namespace

int shape_collide_terrain(CollisionShape *shape, dBodyID body, const float position[3], const float rotation[9],
                          const Terrain *terrain)
{
    if (!shape || !terrain)
        return 0;
    shape_place(shape, position, rotation);
    return shape_ground_contacts(shape, body, terrain, nullptr);
}

int sphere_pair_contact(const ShapeSphere *a, dBodyID body_a, const ShapeSphere *b, dBodyID body_b, int use_forces,
                        SphereContact *out)
{
    float d[3];
    v3_sub(d, b->centre, a->centre);
    float reach = a->radius + b->radius;
    float dist_sq = v3_length_sq(d);
    if (!(dist_sq < reach * reach))
        return 0;
    if (!body_a && !body_b)
        return 1;
    float dist = std::sqrt(dist_sq);
    float normal[3];
    if (dist > 1e-6f)
        v3_scale(normal, d, 1 / dist);
    else
        v3_set(normal, 0, 1, 0);  // coincident centres: push straight up
    float depth = reach - dist;
    float point[3];
    v3_add_scaled(point, a->centre, normal, a->radius - depth * 0.5f);
    if (out) {
        v3_copy(out->point, point);
        point_velocity(body_a, point, out->point_velocity);
        v3_copy(out->normal, normal);
        out->depth = depth;
    }
    float mu = std::fmin(a->friction, b->friction);
    float k = std::fmin(a->stiffness, b->stiffness);
    float c = std::fmin(a->damping, b->damping);
    if (!(k > 0 || c > 0))
        return 1;  // no stiffness and no damping: nothing can push them apart
    if (!use_forces) {
        make_contact(enabled_or_world(body_b), enabled_or_world(body_a), point, normal, depth, mu, k, c);
        return 1;
    }
    float va[3], vb[3];
    point_velocity(body_a, point, va);
    point_velocity(body_b, point, vb);
    // A contact pushes the spheres apart and never pulls them together:
    // spheres parting faster than the spring pushes get no force (a
    // negative one glued bikes that touched, and every bike touching them,
    // into one heap).
    float f = clampf((v3_dot(va, normal) - v3_dot(vb, normal)) * c + depth * k, 0, 1000);
    if (body_b && dBodyIsEnabled(body_b))
        dBodyAddForceAtPos(body_b, f * normal[0], f * normal[1], f * normal[2], point[0], point[1], point[2]);
    if (body_a && dBodyIsEnabled(body_a))
        dBodyAddForceAtPos(body_a, -f * normal[0], -f * normal[1], -f * normal[2], point[0], point[1], point[2]);
    return 1;
}

int shape_collide_shape(CollisionShape *a, dBodyID body_a, const float position_a[3], const float rotation_a[9],
                        CollisionShape *b, dBodyID body_b, const float position_b[3], const float rotation_b[9],
                        int use_forces)
{
    if (!a || !b)
        return 0;
    float bound = a->bound_radius + b->bound_radius;
    float d[3];
    v3_sub(d, position_b, position_a);
    if (!(v3_length_sq(d) < bound * bound))
        return 0;
    shape_place(a, position_a, rotation_a);
    shape_place(b, position_b, rotation_b);
    int touched = 0;
    for (int i = 0; i < a->sphere_count; i++) {
        // A sphere of a clear of b's bound meets none of b's spheres. The
        // margin is far above what rounding the placed centres can make of
        // the bound, so no pair that overlaps is passed over.
        float gap[3];
        v3_sub(gap, a->spheres[i].centre, position_b);
        const float reach = a->spheres[i].radius + b->bound_radius + SHAPE_BOUND_MARGIN;
        if (!(v3_length_sq(gap) < reach * reach))
            continue;
        for (int j = 0; j < b->sphere_count; j++)
            touched |= sphere_pair_contact(&a->spheres[i], body_a, &b->spheres[j], body_b, use_forces, nullptr);
    }
    return touched;
}

int shape_collide_wheel(CollisionShape *shape, dBodyID body, const float position[3], const float rotation[9],
                        WheelContact *wheel, int use_forces)
{
    if (!shape || !wheel->body)
        return 0;
    float w[3], d[3];
    bike_body_position(wheel->body, w);
    v3_sub(d, w, position);
    float reach = wheel->tube_radius + wheel->tyre_radius + shape->bound_radius;
    if (!(v3_length_sq(d) < reach * reach))
        return 0;
    float axle[3];
    bike_body_vector(wheel->body, wheel->axle, axle);
    shape_place(shape, position, rotation);
    int touched = 0;
    SphereContact best{};
    best.depth = 0;
    bool have = false;
    for (int i = 0; i < shape->sphere_count; i++) {
        ShapeSphere ring{};
        circle_nearest_point(ring.centre, w, axle, wheel->tyre_radius, shape->spheres[i].centre);
        ring.radius = wheel->tube_radius;
        ring.friction = 1;
        ring.stiffness = 25000;
        ring.damping = 2500;
        SphereContact record{};
        if (sphere_pair_contact(&ring, wheel->body, &shape->spheres[i], body, use_forces, &record)) {
            touched = 1;
            if (!have || record.depth > best.depth) {
                best = record;
                have = true;
            }
        }
    }
    if (have && wheel->depth == 0 && best.depth > 0) {
        v3_copy(wheel->point, best.point);
        v3_copy(wheel->point_velocity, best.point_velocity);
        v3_copy(wheel->normal, best.normal);
        wheel->depth = best.depth;
        wheel->feedback = dJointFeedback{};
    }
    return touched;
}

int bike_collide_terrain(Bike *bike)
{
    const Terrain *terrain = physics.terrain;
    if (!terrain)
        return 0;
    float grip = grip_scale(bike);
    int touched = wheel_ground_contact(terrain, &bike->front_contact, grip);
    touched |= wheel_ground_contact(terrain, &bike->rear_contact, grip);
    BikePart parts[5];
    body_parts(bike, parts);
    int part_touched[5] = {0, 0, 0, 0, 0};
    const BikeGroundSearch *ahead = searched_count > 0 ? bike_ground_search(bike) : nullptr;
    for (int i = 0; i < 5; i++) {
        if (!parts[i].shape)
            continue;
        dBodyID body = bike->bodies[parts[i].body];
        float position[3], rotation[9];
        body_pose(body, position, rotation);
        const ShapeGroundSearch *search = ahead ? &ahead->parts[i] : nullptr;
        if (search_fits(search, position, rotation)) {
            shape_place(parts[i].shape, position, rotation);
            part_touched[i] = shape_ground_contacts(parts[i].shape, body, terrain, search);
        } else {
            part_touched[i] = shape_collide_terrain(parts[i].shape, body, position, rotation, terrain);
        }
        touched |= part_touched[i];
    }
    if ((part_touched[1] || part_touched[2] || part_touched[3] || part_touched[4]) && bike->mishap == MISHAP_CLEAN)
        bike->mishap = MISHAP_NEW;
    if (part_touched[4] && bike->crash_timer <= 0) {
        dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
        float v[3];
        bike_body_velocity(rider, v);
        bool upside_down = dBodyGetRotation(rider)[5] < 0;
        if (upside_down && v3_length_sq(v) > 25)
            bike_throw_rider(bike);
    }
    return touched;
}

namespace {

// One bike's searches: its wheels and the parts that meet the ground.
void search_ground_ahead(void *, int item)
{
    Bike *bike = searched_bikes[item];
    const Terrain *terrain = physics.terrain;
    BikeGroundSearch &out = bike_searches[item];
    out.bike = bike;
    wheel_search_ahead(terrain, &bike->front_contact, &wheel_searches[2 * item]);
    wheel_search_ahead(terrain, &bike->rear_contact, &wheel_searches[2 * item + 1]);
    BikePart parts[5];
    body_parts(bike, parts);
    for (int i = 0; i < 5; i++) {
        out.parts[i].searched = 0;
        if (!parts[i].shape)
            continue;
        float position[3], rotation[9];
        body_pose(bike->bodies[parts[i].body], position, rotation);
        shape_place(parts[i].shape, position, rotation);
        shape_ground_search(parts[i].shape, position, rotation, terrain, out.parts[i]);
    }
}

}  // namespace

void bike_ground_searches_begin(Bike **bikes, int count)
{
    bike_ground_searches_end();
    // Without workers the searches would only run ahead on this thread, in
    // the same order, to the same answers: the contacts search for
    // themselves instead.
    if (!physics.terrain || count <= 0 || task_pool_workers(physics.workers) == 0)
        return;
    count = std::min(count, GROUND_SEARCH_BIKES);
    searched_bikes = bikes;
    task_pool_run(physics.workers, count, search_ground_ahead, nullptr);
    searched_bikes = nullptr;
    searched_count = count;
    wheel_searches_use(wheel_searches, 2 * count);
}

void bike_ground_searches_end()
{
    searched_count = 0;
    wheel_searches_use(nullptr, 0);
}

int bike_collide_none(Bike *)
{
    return 0;
}

int bike_collide_shape(Bike *bike, CollisionShape *shape, dBodyID body, const float position[3],
                       const float rotation[9], int use_forces)
{
    if (!shape)
        return 0;
    int touched = shape_collide_wheel(shape, body, position, rotation, &bike->front_contact, use_forces);
    touched |= shape_collide_wheel(shape, body, position, rotation, &bike->rear_contact, use_forces);
    BikePart parts[5];
    body_parts(bike, parts);
    int rider_touched = 0;
    for (int i = 0; i < 5; i++) {
        if (!parts[i].shape)
            continue;
        dBodyID own = bike->bodies[parts[i].body];
        float own_position[3], own_rotation[9];
        body_pose(own, own_position, own_rotation);
        int hit = shape_collide_shape(parts[i].shape, own, own_position, own_rotation, shape, body, position, rotation,
                                      use_forces);
        touched |= hit;
        if (i == 4)
            rider_touched = hit;
    }
    if (rider_touched && bike->crash_timer == 0) {
        float v[3];
        bike_body_velocity(bike->bodies[BIKE_BODY_RIDER], v);
        if (body) {
            float other[3];
            bike_body_velocity(body, other);
            v3_sub(v, v, other);
        }
        if (v3_length_sq(v) > 400)
            bike_throw_rider(bike);
    }
    return touched;
}

void bike_part_bounds(const Bike *bike, BikePartBounds *out)
{
    struct Part {
        const CollisionShape *shape;
        int body;
        float extra;
    } parts[BIKE_PART_BOUNDS] = {
        {bike->front_wheel_shape, BIKE_BODY_FRONT_WHEEL, bike->front_contact.tyre_radius + bike->front_contact.tube_radius},
        {bike->rear_wheel_shape, BIKE_BODY_REAR_WHEEL, bike->rear_contact.tyre_radius + bike->rear_contact.tube_radius},
        {bike->frame_shape, BIKE_BODY_FRAME, 0},
        {bike->fork_upper_shape, BIKE_BODY_FORK_UPPER, 0},
        {bike->fork_lower_shape, BIKE_BODY_FORK_LOWER, 0},
        {bike->swingarm_shape, BIKE_BODY_SWINGARM, 0},
        {bike->rider_shape, BIKE_BODY_RIDER, 0},
    };
    for (int i = 0; i < BIKE_PART_BOUNDS; i++) {
        bike_body_position(bike->bodies[parts[i].body], out->centre[i]);
        out->radius[i] = std::fmax(parts[i].shape ? parts[i].shape->bound_radius : 0.0f, parts[i].extra);
    }
}

bool bike_part_bounds_meet(const BikePartBounds &a, const BikePartBounds &b, float margin)
{
    for (int i = 0; i < BIKE_PART_BOUNDS; i++)
        for (int j = 0; j < BIKE_PART_BOUNDS; j++) {
            const float reach = a.radius[i] + b.radius[j] + margin;
            float d[3];
            v3_sub(d, a.centre[i], b.centre[j]);
            if (v3_length_sq(d) < reach * reach)
                return true;
        }
    return false;
}

float bike_contact_reach(const Bike *bike)
{
    float frame[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], frame);
    BikePartBounds parts;
    bike_part_bounds(bike, &parts);
    float reach = 0;
    for (int i = 0; i < BIKE_PART_BOUNDS; i++)
        reach = std::fmax(reach, v3_distance(parts.centre[i], frame) + parts.radius[i]);
    return reach;
}

namespace {

// The frame's position and the bike's reach, the sphere about the frame
// that holds every part of the bike.
struct BikeBound {
    float frame[3];
    float reach;
};

BikeBound bike_bound(const Bike *bike)
{
    BikeBound bound;
    bike_body_position(bike->bodies[BIKE_BODY_FRAME], bound.frame);
    bound.reach = bike_contact_reach(bike);
    return bound;
}

bool bounds_meet(const BikeBound &a, const BikeBound &b)
{
    float reach = a.reach + b.reach;
    float d[3];
    v3_sub(d, a.frame, b.frame);
    return v3_length_sq(d) < reach * reach;
}

// The pair's parts against each other, the two bounds having met.
int collide_bike_parts(Bike *a, Bike *b)
{
    int use_forces = a->last_bike_hit_tick == physics.tick || b->last_bike_hit_tick == physics.tick;
    struct Part {
        CollisionShape *shape;
        int body;
    } parts[] = {
        {a->front_wheel_shape, BIKE_BODY_FRONT_WHEEL}, {a->rear_wheel_shape, BIKE_BODY_REAR_WHEEL},
        {a->frame_shape, BIKE_BODY_FRAME},             {a->fork_upper_shape, BIKE_BODY_FORK_UPPER},
        {a->fork_lower_shape, BIKE_BODY_FORK_LOWER},   {a->swingarm_shape, BIKE_BODY_SWINGARM},
        {a->rider_shape, BIKE_BODY_RIDER},
    };
    int touched = 0;
    for (const Part &part : parts) {
        if (!part.shape)
            continue;
        dBodyID body = a->bodies[part.body];
        float position[3], rotation[9];
        body_pose(body, position, rotation);
        touched |= bike_collide_shape(b, part.shape, body, position, rotation, use_forces);
    }
    if (touched) {
        a->last_bike_hit_tick = b->last_bike_hit_tick = physics.tick;
        for (int i = 0; i < 4; i++)
            a->followed_lines[i] = b->followed_lines[i] = 0;
    }
    return touched;
}

}  // namespace

int bike_collide_bike(Bike *a, Bike *b)
{
    if (!bounds_meet(bike_bound(a), bike_bound(b)))
        return 0;
    return collide_bike_parts(a, b);
}

void bike_collide_bikes(Bike *const *list, int count)
{
    // No body moves during the collision pass, so each bike's bound is
    // found once, not once for every pair it is in. The worlds collide
    // side by side, each with its own bounds.
    constexpr int ON_STACK = 64;
    BikeBound on_stack[ON_STACK];
    std::vector<BikeBound> more;
    BikeBound *bounds = on_stack;
    if (count > ON_STACK) {
        more.resize(static_cast<size_t>(count));
        bounds = more.data();
    }
    for (int i = 0; i < count; i++)
        bounds[i] = bike_bound(list[i]);
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++)
            if (bounds_meet(bounds[i], bounds[j]))
                collide_bike_parts(list[i], list[j]);
}

int bike_collide_bike_damped(Bike *local, Bike *other)
{
    dVector3 saved[BIKE_BODY_COUNT];
    int enabled[BIKE_BODY_COUNT];
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodyID body = other->bodies[i];
        enabled[i] = dBodyIsEnabled(body);
        const dReal *v = dBodyGetLinearVel(body);
        for (int k = 0; k < 3; k++)
            saved[i][k] = v[k];
        double speed_sq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        if (speed_sq >= 0.25) {
            double speed = std::sqrt(speed_sq);
            double scale = std::fmax(0.0, speed / 2 - 10) / speed;
            dBodySetLinearVel(body, v[0] * scale, v[1] * scale, v[2] * scale);
        }
    }
    int touched = bike_collide_bike(local, other);
    // Put back the remote bike's velocities and, should anything have woken
    // it, its disabled state (the contacts themselves never reach a disabled
    // body: sphere_pair_contact treats it as the static world).
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodyID body = other->bodies[i];
        dBodySetLinearVel(body, saved[i][0], saved[i][1], saved[i][2]);
        if (!enabled[i])
            dBodyDisable(body);
    }
    return touched;
}

void bike_place_on_ground(Bike *bike, float x, float z, float heading)
{
    const Terrain *terrain = physics.terrain;
    float h = 0;
    if (terrain && terrain->heights && terrain->size > 0) {
        int n = terrain->size;
        int ix = clampi(static_cast<int>(x / terrain->spacing), 0, n - 1);
        int iz = clampi(static_cast<int>(z / terrain->spacing), 0, n - 1);
        h = terrain->heights[ix + iz * n];
    }
    for (int i = 0; i < 400; i++) {
        bike_reset_pose(bike);
        bike_orient(bike, 0, 1, 0, heading);
        bike_translate(bike, x, h, z);
        h += 0.25f;
        if (!bike_collide_terrain(bike))
            break;
    }
    physics_contacts_empty();
}
