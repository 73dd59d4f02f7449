// Wheel (torus) and sphere against one triangle, in single precision.
//
// Degenerate input never produces NaN and nothing loops: a zero axle, a
// zero-area triangle or a non-finite solid is no contact; an axle parallel
// to the triangle's normal (a wheel lying flat) leaves the direction
// towards the triangle undefined and goes to the edge and vertex step; an
// edge through the hub falls back to the triangle's normal; a point on the
// circle's axis tries a bounded set of fallback directions.
#include "bike/contact_geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "resources/vec3.h"

namespace {

constexpr float EDGE_TOUCH = 0.00000095367431640625f;        // 2^-20
constexpr float NEWTON_FLAT = 0.0000000009313225746154785f;  // 2^-30
// Newton steps accepted from each start, unless a step moves the point by
// less than NEWTON_DONE. Four leave one edge contact in ten off by more
// than 0.3 mm of depth, some by over a centimetre; by twelve every start
// has converged as far as single precision goes.
constexpr int NEWTON_STEPS = 16;
constexpr float NEWTON_DONE = 0.00000095367431640625f;  // 2^-20 of the edge
// |u| below this (u built from unit vectors, so |u| is the sine of the
// angle between axle and normal) is an axle parallel to the normal.
constexpr float PARALLEL_SINE = 1e-12f;
// How far (ft) a distance found in single precision may fall short of the
// true one: a feature is searched unless it lies this much beyond what it
// would need to beat a depth already found.
constexpr float FLOOR_MARGIN = 0.00390625f;  // 2^-8

const float UP[3] = {0.0f, 1.0f, 0.0f};

using Triangle = TrianglePlanes;

// false for a triangle of zero (or non-finite) area.
bool triangle_setup(Triangle &t, const float tri[9])
{
    for (int i = 0; i < 3; i++)
        v3_copy(t.v[i], tri + 3 * i);
    for (int i = 0; i < 3; i++)
        v3_sub(t.e[i], t.v[(i + 1) % 3], t.v[i]);
    float e2[3];
    v3_sub(e2, t.v[2], t.v[0]);
    v3_cross(t.n, t.e[0], e2);
    for (int i = 0; i < 3; i++)
        v3_cross(t.m[i], t.e[i], t.n);
    v3_copy(t.n_unit, t.n);
    t.usable = v3_normalise(t.n_unit) > 0.0f;
    return t.usable;
}

bool inside_edge(const float x[3], const float v[3], const float m[3])
{
    float d[3];
    v3_sub(d, x, v);
    return v3_dot(d, m) <= 0.0f;
}

bool inside_prism(const Triangle &t, const float x[3])
{
    return inside_edge(x, t.v[0], t.m[0]) && inside_edge(x, t.v[1], t.m[1]) && inside_edge(x, t.v[2], t.m[2]);
}

// The same test with the vertical in place of n: mi = (-ei.z, 0, ei.x).
bool inside_vertical_prism(const Triangle &t, const float x[3])
{
    for (int i = 0; i < 3; i++) {
        const float m[3] = {-t.e[i][2], 0.0f, t.e[i][0]};
        if (!inside_edge(x, t.v[i], m))
            return false;
    }
    return true;
}

// Distance from x to the circle's nearest point.
float distance_to_circle(const float x[3], const float C[3], const float A[3], float R)
{
    float q[3];
    circle_nearest_point(q, C, A, R, x);
    return v3_distance(x, q);
}

// F(t) and F'(t) of the edge step's quartic, coefficients t^4 first.
float quartic(const float c[5], float t)
{
    return (((c[0] * t + c[1]) * t + c[2]) * t + c[3]) * t + c[4];
}

float quartic_slope(const float c[5], float t)
{
    return ((4.0f * c[0] * t + 3.0f * c[1]) * t + 2.0f * c[2]) * t + c[3];
}

// At most four accepted Newton steps; a step that makes |F| grow, or that
// leaves the finite numbers, ends the search at the last good t.
float newton_root(const float c[5], float t)
{
    float f = quartic(c, t);
    for (int accepted = 0; accepted < NEWTON_STEPS;) {
        float slope = quartic_slope(c, t);
        if (!(std::fabs(slope) >= NEWTON_FLAT))
            break;
        float next = t - f / slope;
        float f_next = quartic(c, next);
        if (!(std::fabs(f_next) <= std::fabs(f)))
            break;
        const float moved = std::fabs(next - t);
        t = next;
        f = f_next;
        accepted++;
        // Converged: a step this small leaves the edge's point within a
        // millionth of the edge.
        if (moved <= NEWTON_DONE)
            break;
    }
    return t;
}

// The point of edge V + t e at parameter t clamped to 0..1 (a non-finite t
// counts as 0); the far end is the next vertex itself.
void edge_point(float out[3], const float v[3], const float v_next[3], const float e[3], float t)
{
    if (!(t > 0.0f))
        v3_copy(out, v);
    else if (t >= 1.0f)
        v3_copy(out, v_next);
    else
        v3_add_scaled(out, v, e, t);
}

}  // namespace

void circle_nearest_point(float out[3], const float centre[3], const float axis[3], float radius,
                          const float point[3])
{
    float a[3];
    v3_copy(a, axis);
    if (!(radius > 0.0f) || v3_normalise(a) == 0.0f) {
        v3_copy(out, centre);
        return;
    }
    float v[3];
    v3_sub(v, point, centre);
    v3_add_scaled(v, v, a, -v3_dot(v, a));
    // The threshold is the radius itself, not its square, as the wheel code
    // has always compared it.
    const float near_axis = radius * 0.000001f;
    if (!(v3_dot(v, v) >= near_axis)) {
        // On or next to the axis: the fallback directions (radius, 0, 0),
        // (0, radius, 0), (radius, radius, 0), (0, 0, radius) ... without
        // their axis part, the first that clears the threshold. A radius so
        // small that none clears it takes the best of the seven, so the
        // search always ends.
        float best[3] = {0.0f, 0.0f, 0.0f};
        float best_sq = 0.0f;
        for (int k = 1; k < 8; k++) {
            float c[3] = {(k & 1) ? radius : 0.0f, (k & 2) ? radius : 0.0f, (k & 4) ? radius : 0.0f};
            v3_add_scaled(c, c, a, -v3_dot(c, a));
            float sq = v3_dot(c, c);
            if (sq > best_sq) {
                v3_copy(best, c);
                best_sq = sq;
            }
            if (sq >= near_axis)
                break;
        }
        v3_copy(v, best);
    }
    float length = v3_length(v);
    if (!(length > 0.0f) || !std::isfinite(length)) {
        v3_copy(out, centre);
        return;
    }
    v3_add_scaled(out, centre, v, radius / length);
}

int line_plane_intersect(float out[3], const float origin[3], const float direction[3], const float plane_point[3],
                         const float plane_normal[3])
{
    float d = v3_dot(direction, plane_normal);
    if (d != 0.0f) {
        float w[3], x[3];
        v3_sub(w, plane_point, origin);
        v3_add_scaled(x, origin, direction, v3_dot(w, plane_normal) / d);
        if (v3_finite(x)) {
            v3_copy(out, x);
            return 1;
        }
    }
    v3_copy(out, origin);
    return 0;
}

namespace {

float torus_triangle_edges(float P[3], float N[3], const float C[3], const float A_in[3], float R, float r,
                           const float triangle[9], const float n[3], const float fallback[3], float reach)
{
    const float *V[3] = {triangle, triangle + 3, triangle + 6};
    float A[3];
    v3_copy(A, A_in);
    if (!v3_finite(C) || !std::isfinite(R) || v3_normalise(A) == 0.0f)
        return FLT_MAX;
    const float k = 1.0f / v3_dot(A, A);

    float distance[6], point[6][3], edge[3][3];
    bool beyond_rim[3];
    // Vertices against the disc, not the circle. They come first: an edge
    // that cannot come nearer than the nearest feature so far is not
    // searched (it could not win).
    float rim_offset[3][3];
    for (int j = 0; j < 3; j++) {
        float p[3];
        v3_sub(p, V[j], C);
        v3_add_scaled(p, p, A, -v3_dot(p, A) * k);
        beyond_rim[j] = v3_dot(p, p) > R * R;
        if (beyond_rim[j])
            v3_scale(p, p, R / v3_length(p));
        float on_disc[3];
        v3_add(on_disc, C, p);
        v3_copy(rim_offset[j], on_disc);
        distance[3 + j] = v3_distance(on_disc, V[j]);
        v3_copy(point[3 + j], V[j]);
    }

    float nearest = std::min(std::min(distance[3], distance[4]), distance[5]);
    for (int i = 0; i < 3; i++) {
        distance[i] = INFINITY;
        const float *v = V[i], *v_next = V[(i + 1) % 3];
        float *e = edge[i];
        float w[3];
        v3_sub(e, v_next, v);
        v3_sub(w, C, v);
        const float ee = v3_dot(e, e), ew = v3_dot(e, w), eA = v3_dot(e, A), ww = v3_dot(w, w), wA = v3_dot(w, A);
        if (!(ee > 0.0f))
            continue;  // a zero-length edge is its vertices
        // No point of the edge is nearer to the circle than its distance
        // from the hub less R, nor than its distance from the wheel's plane.
        {
            float x[3];
            edge_point(x, v, v_next, e, ew / ee);
            const float from_hub = v3_distance(x, C) - R;
            const float a0 = -wA, a1 = eA - wA;
            const float from_plane = (a0 > 0.0f) == (a1 > 0.0f) ? std::min(std::fabs(a0), std::fabs(a1)) : 0.0f;
            if (std::max(from_hub, from_plane) > std::min(nearest, reach) * (1.0f + 1e-5f) + 1e-6f)
                continue;
        }
        // X(t) = v + t e. With q the part of X - C off the axle,
        // q.e = alpha t + beta and |q|^2 = alpha t^2 + 2 beta t + gamma; the
        // distance to the circle is stationary where
        // F(t) = R^2 (q.e)^2 - (t ee - ew)^2 |q|^2 = 0.
        const float alpha = ee - eA * eA * k;
        const float beta = wA * eA * k - ew;
        const float gamma = ww - wA * wA * k;
        const float R2 = R * R;
        const float c[5] = {
            -ee * ee * alpha,
            -(2.0f * ee * ee * beta - 2.0f * ee * ew * alpha),
            R2 * alpha * alpha - (ee * ee * gamma - 4.0f * ee * ew * beta + ew * ew * alpha),
            2.0f * R2 * alpha * beta - (2.0f * beta * ew * ew - 2.0f * ee * ew * gamma),
            R2 * beta * beta - ew * ew * gamma,
        };
        const float t_mid = ew / ee;
        float q[3];
        v3_cross(q, e, A);
        v3_cross(q, q, A);
        const float qq = v3_dot(q, q);
        const float delta = qq >= R * 0.000001f && qq > 0.0f ? std::fabs(v3_dot(q, e) * (R / std::sqrt(qq))) / ee
                                                             : R * 0.001f;
        const float t1 = newton_root(c, t_mid - delta);
        const float t2 = newton_root(c, t_mid + delta);
        float x1[3], x2[3];
        edge_point(x1, v, v_next, e, t1);
        edge_point(x2, v, v_next, e, t2);
        const float d1 = distance_to_circle(x1, C, A, R);
        const float d2 = distance_to_circle(x2, C, A, R);
        if (d2 < d1) {
            distance[i] = d2;
            v3_copy(point[i], x2);
        } else {
            distance[i] = d1;
            v3_copy(point[i], x1);
        }
        nearest = std::min(nearest, distance[i]);
    }
    int winner = -1;
    float best = INFINITY;
    for (int i = 0; i < 6; i++)
        if (distance[i] < best) {
            best = distance[i];
            winner = i;
        }
    if (winner < 0)
        return FLT_MAX;

    v3_copy(P, point[winner]);
    if (winner < 3) {
        float q[3];
        circle_nearest_point(q, C, A, R, P);
        if (best > EDGE_TOUCH) {
            v3_sub(N, q, P);  // its length is the distance; the caller normalises
            return best;
        }
        // The edge passes through the centre circle.
        float tangent[3], qc[3];
        v3_sub(qc, q, C);
        v3_cross(tangent, qc, A);
        if (v3_dot(tangent, n) < 0.0f)
            v3_scale(tangent, tangent, -1.0f);
        v3_cross(N, edge[winner], tangent);
        if (!(v3_dot(N, N) >= EDGE_TOUCH) || v3_normalise(N) == 0.0f)
            v3_copy(N, fallback);
        v3_add_scaled(P, q, N, -r);
        return best;
    }
    const int j = winner - 3;
    if (!beyond_rim[j]) {
        // The vertex lies over the disc: push along the axle, away from the
        // vertex's side of the wheel's plane.
        float pc[3];
        v3_sub(pc, P, C);
        v3_copy(N, A);
        if (v3_dot(pc, A) > 0.0f)
            v3_scale(N, N, -1.0f);
    } else if (best > EDGE_TOUCH) {
        // Beyond the rim the nearest point of the disc is on the circle:
        // push from the vertex towards it, as for an edge.
        v3_sub(N, rim_offset[j], P);
    } else {
        v3_copy(N, fallback);
    }
    return best;
}

float edges_step(float P[3], float N[3], const float C[3], const float A[3], float R, float r,
                 const float triangle[9], const float n[3], float reach)
{
    float fallback[3];
    v3_copy(fallback, n);
    if (v3_normalise(fallback) == 0.0f)
        v3_copy(fallback, UP);
    v3_copy(P, triangle);
    v3_copy(N, fallback);
    float distance = torus_triangle_edges(P, N, C, A, R, r, triangle, n, fallback, reach);
    if (std::isfinite(distance) && v3_finite(P) && v3_finite(N))
        return distance;
    v3_copy(P, v3_finite(triangle) ? triangle : UP);
    v3_copy(N, fallback);
    return FLT_MAX;
}

// `reach`: features farther than this from the wheel need not be searched
// (infinity for the exact clearance, r when only a contact matters).
float torus_triangle(float P[3], float N[3], const float C[3], const float A_in[3], float R, float r,
                     const Triangle &t, float reach)
{
    v3_copy(P, C);
    v3_copy(N, UP);
    float A[3];
    v3_copy(A, A_in);
    if (!v3_finite(C) || !std::isfinite(R) || !std::isfinite(r) || !t.usable || v3_normalise(A) == 0.0f)
        return 0.0f;
    const float *triangle = &t.v[0][0];
    const float *V0 = t.v[0];
    const float nn = v3_dot(t.n, t.n);

    // u: the part of n perpendicular to the axle, pointing against n.
    float u[3];
    v3_cross(u, t.n_unit, A);
    v3_cross(u, u, A);
    if (v3_dot(u, t.n) > 0.0f)
        v3_scale(u, u, -1.0f);
    const float u_length = v3_length(u);
    if (u_length > PARALLEL_SINE && std::isfinite(u_length)) {
        float d[3], q_plus[3], q_minus[3], w[3];
        v3_scale(d, u, R / u_length);
        v3_add(q_plus, C, d);
        v3_sub(q_minus, C, d);
        v3_sub(w, q_plus, V0);
        const float height_plus = v3_dot(w, t.n);  // scaled by |n|
        if (height_plus > 0.0f) {
            // The centre circle stays above the plane; the whole wheel
            // clear of it by more than the reach touches nothing of it.
            if (height_plus > reach * std::sqrt(nn))
                return r - height_plus / std::sqrt(nn);
            if (inside_prism(t, q_plus)) {
                float xp[3], nearest[3];
                v3_add_scaled(xp, q_plus, t.n, -height_plus / nn);
                v3_copy(N, t.n_unit);
                float depth = r - v3_distance(xp, q_plus);
                circle_nearest_point(nearest, C, A, R, xp);
                v3_add_scaled(P, nearest, N, -r);
                return depth;
            }
        } else {
            v3_sub(w, q_minus, V0);
            if (v3_dot(w, t.n) > 0.0f) {
                // The centre circle crosses the plane; X is where the
                // wheel's diameter along u meets it.
                float X[3];
                if (line_plane_intersect(X, C, u, V0, t.n)) {
                    if (inside_prism(t, X)) {
                        float nearest[3];
                        v3_copy(N, t.n_unit);
                        float depth = r + std::fabs(height_plus) / std::sqrt(nn);
                        circle_nearest_point(nearest, C, A, R, q_plus);
                        v3_add_scaled(P, nearest, N, -r);
                        return depth;
                    }
                    // The wheel hangs over an edge: the first edge on the
                    // outside of X that crosses the wheel's plane inside the
                    // disc decides.
                    bool side[3];
                    for (int j = 0; j < 3; j++) {
                        float vc[3];
                        v3_sub(vc, t.v[j], C);
                        side[j] = v3_dot(vc, A) <= 0.0f;
                    }
                    for (int i = 0; i < 3; i++) {
                        if (inside_edge(X, t.v[i], t.m[i]) || side[i] == side[(i + 1) % 3])
                            continue;
                        float Y[3], yc[3];
                        if (!line_plane_intersect(Y, t.v[i], t.e[i], C, A))
                            continue;
                        v3_sub(yc, Y, C);
                        if (!(v3_dot(yc, yc) < R * R))
                            continue;
                        float tangent[3], normal[3], nearest[3];
                        v3_cross(tangent, yc, A);
                        if (v3_dot(tangent, t.n) < 0.0f)
                            v3_scale(tangent, tangent, -1.0f);
                        v3_cross(normal, t.e[i], tangent);
                        // An edge through the hub has no tangent there.
                        if (!(v3_dot(normal, normal) >= EDGE_TOUCH) || v3_normalise(normal) == 0.0f)
                            v3_copy(normal, t.n_unit);
                        v3_copy(N, normal);
                        circle_nearest_point(nearest, C, A, R, Y);
                        v3_add_scaled(P, nearest, N, -r);
                        return r - EDGE_TOUCH;
                    }
                }
            } else if (inside_vertical_prism(t, C)) {
                // The whole centre circle is sunk under the plane.
                v3_copy(P, q_plus);
                v3_copy(N, UP);
                return 2.0f * R;
            }
        }
    }
    float distance = edges_step(P, N, C, A, R, r, triangle, t.n, reach);
    if (v3_normalise(N) == 0.0f)
        v3_copy(N, t.n_unit);
    return r - distance;
}

float sphere_triangle(float P[3], float N[3], const float c[3], float radius, const float triangle[9])
{
    v3_copy(P, c);
    v3_copy(N, UP);
    Triangle t;
    if (!v3_finite(c) || !std::isfinite(radius) || !triangle_setup(t, triangle))
        return 0.0f;
    if (inside_prism(t, c)) {
        float w[3];
        v3_sub(w, c, t.v[0]);
        const float depth = radius - v3_dot(w, t.n_unit);
        if (depth <= 2.0f * radius) {
            v3_copy(N, t.n_unit);
        } else if (inside_vertical_prism(t, c)) {
            v3_copy(N, UP);  // the centre lies more than a radius under the ground
        } else {
            return 0.0f;
        }
        v3_add_scaled(P, c, N, -radius);
        return depth;
    }
    // Outside the prism: the nearest point of the triangle's boundary, over
    // all three edges (the nearest edge, not the first whose span covers
    // the centre, which may be a far one).
    float best_sq = INFINITY, best_d[3] = {0.0f, 0.0f, 0.0f};
    for (int j = 0; j < 3; j++) {
        const float *e = t.e[j];
        float w[3], x[3], d[3];
        v3_sub(w, c, t.v[j]);
        const float ee = v3_dot(e, e);
        const float s = ee > 0.0f ? v3_dot(w, e) / ee : 0.0f;
        edge_point(x, t.v[j], t.v[(j + 1) % 3], e, s);
        v3_sub(d, c, x);
        const float sq = v3_dot(d, d);
        if (sq < best_sq) {
            best_sq = sq;
            v3_copy(best_d, d);
        }
    }
    const float length = std::sqrt(best_sq);
    v3_copy(N, best_d);
    // A centre on the boundary itself (outside the prism only by rounding)
    // has no direction of its own: straight up.
    if (!(length > EDGE_TOUCH) || v3_normalise(N) == 0.0f)
        v3_copy(N, UP);
    v3_add_scaled(P, c, N, -radius);
    return radius - length;
}

// What overflowed on the way (coordinates too large to square) is no
// contact, with finite outputs.
float finite_result(float depth, float P[3], float N[3], const float centre[3])
{
    if (std::isfinite(depth) && v3_finite(P) && v3_finite(N))
        return depth;
    v3_copy(P, v3_finite(centre) ? centre : UP);
    v3_copy(N, UP);
    return -FLT_MAX;
}

}  // namespace

void triangle_planes(TrianglePlanes &out, const float triangle[9])
{
    triangle_setup(out, triangle);
}

float collide_torus_triangle(float P[3], float N[3], const float C[3], const float A[3], float R, float r,
                             const float triangle[9])
{
    Triangle t;
    triangle_setup(t, triangle);
    return finite_result(torus_triangle(P, N, C, A, R, r, t, INFINITY), P, N, C);
}

float collide_torus_triangle_contact(float P[3], float N[3], const float C[3], const float A[3], float R, float r,
                                     const float triangle[9], float floor)
{
    Triangle t;
    triangle_setup(t, triangle);
    return collide_torus_planes_contact(P, N, C, A, R, r, t, floor);
}

float collide_torus_planes_contact(float P[3], float N[3], const float C[3], const float A[3], float R, float r,
                                   const TrianglePlanes &triangle, float floor)
{
    // Depth d needs a feature within r - d of the wheel. The margin keeps
    // the features whose rounded distance could still beat the floor.
    float reach = r;
    if (floor > 0.0f)
        reach = std::min(r, r - floor + FLOOR_MARGIN);
    return finite_result(torus_triangle(P, N, C, A, R, r, triangle, reach), P, N, C);
}

float collide_sphere_triangle(float P[3], float N[3], const float c[3], float radius, const float triangle[9])
{
    return finite_result(sphere_triangle(P, N, c, radius, triangle), P, N, c);
}

float collide_torus_triangle_edges(float P[3], float N[3], const float C[3], const float A[3], float R, float r,
                                   const float triangle[9], const float n[3])
{
    return edges_step(P, N, C, A, R, r, triangle, n, INFINITY);
}
