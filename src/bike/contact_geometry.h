// Contact geometry: the pure tests of a wheel (a torus) and of a sphere
// against one triangle, and the two operations they stand on. The physics
// engine's own collision detection is not used; the ground contacts run
// these tests over the terrain's triangles.
//
// Every test returns a penetration depth (positive means contact) with a
// contact point P and a normal N pointing from the triangle towards the
// solid. A triangle is nine floats (V0, V1, V2); its normal
// (V1 - V0) x (V2 - V0) points out of the ground. All single precision.
#pragma once

// The point of the circle (centre, axis, radius) nearest to `point`. A point
// on or next to the axis gets the nearest point along the first fallback
// direction that is not parallel to the axis. A zero axis or radius gives
// the centre.
void circle_nearest_point(float out[3], const float centre[3], const float axis[3], float radius,
                          const float point[3]);

// 1 with the intersection of the line and the plane; 0 when the direction
// lies in the plane (direction . normal exactly 0), or so nearly that the
// intersection lies beyond the floats, with out = origin.
int line_plane_intersect(float out[3], const float origin[3], const float direction[3], const float plane_point[3],
                         const float plane_normal[3]);

// Wheel against triangle: centre C, axle A (any length), tyre radius R,
// tube radius r. Depth > 0 means contact; N is then a unit vector.
float collide_torus_triangle(float P[3], float N[3], const float C[3], const float A[3], float R, float r,
                             const float triangle[9]);

// The same for a caller that keeps only contacts deeper than `floor` (0 or
// more; the deepest so far over several triangles): triangle features that
// cannot give such a depth are not searched, so a depth above the floor is
// exactly collide_torus_triangle's, but a result at or below it says only
// that this triangle does not beat it, not how far apart the two are.
float collide_torus_triangle_contact(float P[3], float N[3], const float C[3], const float A[3], float R, float r,
                                     const float triangle[9], float floor = 0.0f);

// What the tests derive from a triangle's corners alone: its vertices,
// edges ei = V(i+1) - Vi, normal n = e0 x (V2 - V0), outward edge normals
// mi = ei x n and unit normal; `usable` is 0 for a triangle of zero or
// non-finite area. Kept with the ground, it spares the tests rebuilding it.
struct TrianglePlanes {
    float v[3][3];
    float e[3][3];
    float n[3];
    float m[3][3];
    float n_unit[3];
    int usable;
};
void triangle_planes(TrianglePlanes &out, const float triangle[9]);
// collide_torus_triangle_contact for a triangle's planes.
float collide_torus_planes_contact(float P[3], float N[3], const float C[3], const float A[3], float R, float r,
                                   const TrianglePlanes &triangle, float floor = 0.0f);

// The edge and vertex step of collide_torus_triangle: the distance from the
// nearest triangle feature to the wheel (n is the triangle's normal). N may
// come back unnormalised (its length the distance); the caller normalises.
float collide_torus_triangle_edges(float P[3], float N[3], const float C[3], const float A[3], float R, float r,
                                   const float triangle[9], const float n[3]);

// Sphere (centre c, radius) against triangle. Depth > 0 means contact.
float collide_sphere_triangle(float P[3], float N[3], const float c[3], float radius, const float triangle[9]);
