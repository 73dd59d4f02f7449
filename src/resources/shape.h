// Collision shapes (.shp): sets of spheres in a body's frame, read through a
// cache that keeps them for the life of the program. Every user gets a
// private copy whose sphere array the collision code overwrites with world
// positions, or, for statues, a shared instance; the cached shape keeps the
// body-frame values.
//
// File form (text): a sphere count, then per sphere seven numbers: centre
// x y z, radius, friction, stiffness, damping.
#pragma once

#include "resources/helpers.h"

// Counts above this are refused as corrupt data.
constexpr int SHAPE_MAX_SPHERES = 1 << 16;

struct ShapeSphere {
    float centre[3];
    float radius;
    float friction;
    float stiffness;
    float damping;
};

// One allocation holds the record, its spheres and its name; a private copy
// is freed with free().
struct CollisionShape {
    const char *name;  // the file name as passed
    int sphere_count;
    ShapeSphere *spheres;
    CollisionShape *base;  // for a private copy: the cached shape
    float bound_radius;    // largest |centre| + radius, 0 without spheres
    // In a cached shape: the sphere array its shared instances place, made
    // at the first of them; NULL before.
    ShapeSphere *shared_spheres;
    // For a private copy: the pose (position, then the rotation's rows) its
    // spheres were last placed at by the collision code, which places them
    // again only for another pose; `placed` is 0 until the first placement.
    float placed_pose[12];
    int placed;
};

// The cached shapes (CollisionShape pointers).
extern DynArray shape_cache;

// A private copy of the shape in that file ("@" names a data file), or
// NULL when the file cannot be read.
CollisionShape *shape_instance_new(const char *file_name);
// A shared instance of the shape in that file, for owners that never move
// the shape's body (statues): a record of its own (freed with free()) whose
// sphere array is the one array every shared instance of that shape places.
// A collision test writes the world positions before it reads them, so the
// instances never see each other's; a thousand statues of one shape cost one
// sphere array. NULL when the file cannot be read.
CollisionShape *shape_instance_shared(const char *file_name);
const char *shape_name(const CollisionShape *shape);
float shape_bound_radius(const CollisionShape *shape);
