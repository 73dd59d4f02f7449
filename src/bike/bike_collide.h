// Bike collisions: the bike's collision shapes (sets of spheres) against the
// terrain, against track statues and against other bikes, each contact made
// into a one-tick contact joint, or, between bikes that already touched a
// bike in this tick, into a pair of direct spring-damper forces. Mishaps and
// riders thrown by the ground or by a hit are decided here too.
//
// A shape's pose is its body's position and rotation (3 x 3, rows); a
// missing body is the static world (a statue has none).
#pragma once

#include <ode/ode.h>

struct Bike;
struct CollisionShape;
struct ShapeSphere;
struct Terrain;
struct WheelContact;

// The contact record of a sphere pair: the tail of a WheelContact.
struct SphereContact {
    float point[3];
    float point_velocity[3];
    float normal[3];
    float depth;
};

// Wheels and shapes against the terrain; nonzero on any contact. Also the
// touch test of placing a bike (its joints go with the contact group).
int bike_collide_terrain(Bike *bike);
// Searches the ground under each of the bikes at once, on the physics
// world's worker threads, ahead of their terrain collisions: until
// bike_ground_searches_end, bike_collide_terrain makes its contacts from
// what was found for a bike's part or wheel while it stands where it was
// searched, so the contacts and their order are those of searching one
// bike after the other. The ground must not change in between.
void bike_ground_searches_begin(Bike **bikes, int count);
void bike_ground_searches_end();
// For bikes driven by network states: does nothing, 0.
int bike_collide_none(Bike *bike);
// The bike against one foreign shape at a pose (a statue, another bike's
// part). use_forces: direct forces instead of joints.
int bike_collide_shape(Bike *bike, CollisionShape *shape, dBodyID body, const float position[3],
                       const float rotation[9], int use_forces);
// Every shape of a against the tyres and shapes of b; stamps both bikes'
// last_bike_hit_tick and clears their followed lines on contact.
int bike_collide_bike(Bike *a, Bike *b);
// How far any part of the bike reaches from its frame body: no contact with
// another bike is possible beyond the sum of the two reaches.
float bike_contact_reach(const Bike *bike);
// Each part of the bike (the wheels, frame, forks, swingarm and rider) as a
// sphere about its body that holds whatever of the part can touch another
// bike: two bikes can make no contact unless a sphere of one meets a sphere
// of the other.
constexpr int BIKE_PART_BOUNDS = 7;
struct BikePartBounds {
    float centre[BIKE_PART_BOUNDS][3];
    float radius[BIKE_PART_BOUNDS];
};
void bike_part_bounds(const Bike *bike, BikePartBounds *out);
// Whether a sphere of a and one of b, each pair's reach grown by margin,
// meet.
bool bike_part_bounds_meet(const BikePartBounds &a, const BikePartBounds &b, float margin);
// bike_collide_bike for every pair of the list, the earlier entry first,
// pairs in list order (entry 0 with 1, 2, ...; then 1 with 2, ...).
void bike_collide_bikes(Bike *const *list, int count);
// The same against a remote bike seen at a damped speed (half its speed
// less 10 ft/s); its velocities and its enabled state are restored after.
int bike_collide_bike_damped(Bike *local, Bike *other);

int shape_collide_terrain(CollisionShape *shape, dBodyID body, const float position[3], const float rotation[9],
                          const Terrain *terrain);
int shape_collide_shape(CollisionShape *a, dBodyID body_a, const float position_a[3], const float rotation_a[9],
                        CollisionShape *b, dBodyID body_b, const float position_b[3], const float rotation_b[9],
                        int use_forces);
int shape_collide_wheel(CollisionShape *shape, dBodyID body, const float position[3], const float rotation[9],
                        WheelContact *wheel, int use_forces);
// 1 when the spheres (world centres) overlap; makes a joint (or forces)
// between the bodies that are given. A disabled body counts as the static
// world: no joint or force reaches it, so nothing wakes it.
int sphere_pair_contact(const ShapeSphere *a, dBodyID body_a, const ShapeSphere *b, dBodyID body_b, int use_forces,
                        SphereContact *out);

// Puts a bike on the ground as a race start does: its reset pose turned by
// the heading about the vertical and moved to (x, ground height of the
// vertex below, z), lifted 0.25 ft at a time while it touches the terrain
// (at most 100 ft). The contact group is emptied afterwards.
void bike_place_on_ground(Bike *bike, float x, float z, float heading);

// The pose of a body: position and rotation rows, as floats.
void body_pose(dBodyID body, float position[3], float rotation[9]);
// Writes the world centres of the shape's spheres into its instance.
void shape_place(CollisionShape *shape, const float position[3], const float rotation[9]);
