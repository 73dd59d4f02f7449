// Wheel and sphere contacts with the ground: the contact geometry run over
// the terrain triangles under a solid, the deepest contact kept, and for a
// wheel one contact joint per tick with the friction of the tile under it,
// a softness that grows with depth, and the tile's rolling resistance.
#pragma once

#include <ode/ode.h>

struct ShapeSphere;
struct Terrain;

// One wheel's ground contact, rewritten every tick by wheel_ground_contact.
// Without a contact only `depth` is set (to 0); the other fields keep the
// last contact's values.
struct WheelContact {
    dBodyID body;           // the wheel's body
    float axle[3];          // axle in the wheel body's own frame: (1, 0, 0)
    float tyre_radius;      // R, radius of the tyre's centre circle
    float tube_radius;      // r, radius of the tyre's tube
    float point[3];         // contact point of this tick, world
    float point_velocity[3];  // the wheel body's velocity at `point`
    float normal[3];        // unit, from the ground towards the wheel
    float depth;            // 0 = no contact this tick
    dJointFeedback feedback;  // what this tick's contact joint applied
    // The tyre's grip against its load, kept from tick to tick by
    // wheel_ground_contact (all 0 on a new or reset bike): the friction
    // coefficients the last ground joint was given in its first and second
    // friction directions, and how many pounds of load each pound of
    // braking friction takes off the tyre within a step (learnt from the
    // ticks the tyre slid).
    float joint_mu[2];
    float load_coupling;
};

// The triangles of terrain cell (u, v): `first` selects the first or the
// second of its two, as nine floats. Cells beyond the field repeat the
// border heights.
void terrain_cell_triangle(const Terrain *terrain, int u, int v, int first, float out[9]);

// 1 with the deepest contact of the wheel with the terrain; 0 (outputs
// untouched) when it touches nothing. A position that is not finite or
// lies millions of cells past the field, and a solid wider than 1024
// cells, touch nothing.
int collide_torus_terrain(const Terrain *terrain, const WheelContact *contact, float point[3], float normal[3],
                          float *depth);

// The same for a sphere.
int collide_sphere_terrain(const Terrain *terrain, const float centre[3], float radius, float point[3],
                           float normal[3], float *depth);
// 1 when every one of the spheres (world centres) finds no contact with
// collide_sphere_terrain because each lies above every vertex around it;
// 0 when that is not known (then each sphere must be tested).
int spheres_clear_of_terrain(const Terrain *terrain, const ShapeSphere *spheres, int count);

// A wheel's ground search made ahead of its contact, so that the searches
// of many wheels can run at once on worker threads (it reads the terrain
// and the wheel's body, and writes only `out`).
struct WheelSearch {
    const WheelContact *contact;  // NULL once answered
    const Terrain *terrain;
    float tyre_radius, tube_radius;
    float hub[3], axle[3];  // where the wheel was searched, world
    int found;              // collide_torus_terrain's answer for that pose
    float point[3], normal[3], depth;
};
void wheel_search_ahead(const Terrain *terrain, const WheelContact *contact, WheelSearch *out);
// Until the next call, collide_torus_terrain answers once from each of the
// searches for its wheel, while the wheel's hub and axle are bit for bit
// where they were searched and the terrain is the same (the caller keeps the
// ground unchanged in between); (NULL, 0) ends it.
void wheel_searches_use(WheelSearch *searches, int count);

// The contact joint of one wheel for this tick, made in the physics world's
// contact group (physics_world.h). 1 when a joint was made; 0 when the wheel
// touches nothing (then depth = 0). grip_scale multiplies the friction.
int wheel_ground_contact(const Terrain *terrain, WheelContact *contact, float grip_scale);

// The load (lb) the wheel's ground joint of the last world step put on the
// tyre along its normal: 0 when the wheel had no ground joint then (no
// contact, or a contact with a bike or an object).
float wheel_last_load(const WheelContact *contact);
// The size of that joint's friction on the tyre (lb, the force's part
// across the normal); 0 likewise.
float wheel_last_friction(const WheelContact *contact);

// The softness of a contact of that depth in a tube of radius r:
// spring k and damper c, and the ODE error reduction and mixing they give
// at the tick length.
struct ContactSoftness {
    float k, c, erp, cfm;
};
ContactSoftness wheel_contact_softness(float depth, float tube_radius);

// The friction of a tile type at the contact point's speed squared, and its
// rolling-resistance pair (a, b) at a ground speed.
float tile_friction_at(const Terrain *terrain, int type, float speed_sq);
void tile_roll_resist_at(const Terrain *terrain, int type, float speed, float out[2]);
// The tile type under world (x, z), the nearest border tile outside the field.
int terrain_tile_type_at(const Terrain *terrain, float x, float z);
