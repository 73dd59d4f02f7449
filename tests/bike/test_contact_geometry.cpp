// The contact geometry against independent references in double precision.
//
// Wheel: the tyre's surface lies the tube radius r out from the wheel's
// core, the filled centre circle (the disc). While the disc stays above the
// triangle's plane the depth is r minus the distance from the disc to the
// triangle, found here by sampling the disc densely (its rim and its
// inside) and polishing the best sample; the distance of a point to the
// triangle is the textbook closest-point construction. While the centre
// circle dips through the plane over the triangle, the depth is how far
// the tube's surface, sampled densely, reaches below the plane.
// Sphere: the depth is the radius minus the distance from the centre to the
// triangle, found by sampling the triangle densely and polishing; a centre
// under the plane over the triangle counts its depth below the plane.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bike/bike_info.h"
#include "bike/contact_geometry.h"

namespace {

using D3 = std::array<double, 3>;

D3 operator+(const D3 &a, const D3 &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
D3 operator-(const D3 &a, const D3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
D3 operator*(const D3 &a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const D3 &a, const D3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 cross(const D3 &a, const D3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const D3 &a) { return std::sqrt(dot(a, a)); }
D3 unit(const D3 &a) { return a * (1.0 / length(a)); }
D3 of(const float v[3]) { return {v[0], v[1], v[2]}; }

struct Tri {
    D3 v[3];
    D3 normal() const { return unit(cross(v[1] - v[0], v[2] - v[0])); }
    void to_floats(float out[9]) const
    {
        for (int i = 0; i < 3; i++)
            for (int c = 0; c < 3; c++)
                out[3 * i + c] = static_cast<float>(v[i][c]);
    }
};

// The triangle as the tests see it: rounded to floats first, so that the
// reference and the code under test meet the same solid.
Tri rounded(const Tri &t)
{
    float f[9];
    t.to_floats(f);
    Tri r;
    for (int i = 0; i < 3; i++)
        r.v[i] = {f[3 * i], f[3 * i + 1], f[3 * i + 2]};
    return r;
}

D3 rounded(const D3 &p)
{
    return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

// How far p's foot lies inside the triangle, in feet (negative outside).
double inside_margin(const Tri &t, const D3 &p)
{
    D3 n = t.normal();
    double margin = 1e30;
    for (int i = 0; i < 3; i++) {
        D3 e = t.v[(i + 1) % 3] - t.v[i];
        D3 inward = unit(cross(n, e));
        margin = std::min(margin, dot(p - t.v[i], inward));
    }
    return margin;
}

// Closest point of the triangle to p, by the regions of its vertices,
// edges and face.
D3 closest_on_triangle(const Tri &t, const D3 &p)
{
    const D3 &a = t.v[0], &b = t.v[1], &c = t.v[2];
    D3 ab = b - a, ac = c - a, ap = p - a;
    double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0)
        return a;
    D3 bp = p - b;
    double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return a + ab * (d1 / (d1 - d3));
    D3 cp = p - c;
    double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return a + ac * (d2 / (d2 - d6));
    double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    double denom = 1.0 / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

struct Wheel {
    D3 C, A;  // A unit
    double R, r;
    D3 e1, e2;  // unit, spanning the wheel's plane
    D3 at(double a, double b) const { return C + e1 * a + e2 * b; }
};

Wheel make_wheel(const D3 &C, const D3 &A, double R, double r)
{
    Wheel w{C, unit(A), R, r, {}, {}};
    D3 helper = std::fabs(w.A[0]) < 0.6 ? D3{1, 0, 0} : D3{0, 1, 0};
    w.e1 = unit(cross(w.A, helper));
    w.e2 = cross(w.A, w.e1);
    return w;
}

struct Nearest {
    double distance;
    D3 on_disc, on_triangle;
};

// Distance from the disc to the triangle by sampling: the rim at 720
// angles, then a golden-section polish around the best; the inside on a
// polar grid, then a pattern search (the distance is convex over the disc).
Nearest disc_to_triangle(const Wheel &w, const Tri &t)
{
    auto distance_at = [&](const D3 &x) { return length(x - closest_on_triangle(t, x)); };
    auto rim = [&](double phi) { return w.at(w.R * std::cos(phi), w.R * std::sin(phi)); };
    const int rim_samples = 720;
    const double step = 2 * M_PI / rim_samples;
    int best_k = 0;
    double best_rim = 1e300;
    for (int k = 0; k < rim_samples; k++) {
        double d = distance_at(rim(k * step));
        if (d < best_rim) {
            best_rim = d;
            best_k = k;
        }
    }
    double lo = (best_k - 1) * step, hi = (best_k + 1) * step;
    const double golden = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i < 80; i++) {
        double m1 = hi - golden * (hi - lo), m2 = lo + golden * (hi - lo);
        if (distance_at(rim(m1)) < distance_at(rim(m2)))
            hi = m2;
        else
            lo = m1;
    }
    Nearest best{distance_at(rim((lo + hi) / 2)), rim((lo + hi) / 2), {}};

    double ba = 0, bb = 0, inside = distance_at(w.C);
    for (int i = 1; i < 16; i++)
        for (int k = 0; k < 64; k++) {
            double a = w.R * i / 16 * std::cos(k * M_PI / 32), b = w.R * i / 16 * std::sin(k * M_PI / 32);
            double d = distance_at(w.at(a, b));
            if (d < inside) {
                inside = d;
                ba = a;
                bb = b;
            }
        }
    const double dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (double h = w.R / 16; h > 1e-13;) {
        bool moved = false;
        for (const auto &dir : dirs) {
            double a = ba + dir[0] * h, b = bb + dir[1] * h;
            if (a * a + b * b > w.R * w.R)
                continue;
            double d = distance_at(w.at(a, b));
            if (d < inside) {
                inside = d;
                ba = a;
                bb = b;
                moved = true;
            }
        }
        if (!moved)
            h /= 2;
    }
    if (inside < best.distance)
        best = {inside, w.at(ba, bb), {}};
    best.on_triangle = closest_on_triangle(t, best.on_disc);
    return best;
}

// The deepest point of the tube's surface below the triangle's plane, by
// sampling the surface at 180 x 24 points and polishing the best.
struct Deepest {
    double depth;  // below the plane
    D3 point;
};

Deepest tube_deepest_below(const Wheel &w, const Tri &t)
{
    const D3 n = t.normal();
    auto surface = [&](double phi, double psi) {
        D3 radial = w.e1 * std::cos(phi) + w.e2 * std::sin(phi);
        return w.C + radial * w.R + (radial * std::cos(psi) + w.A * std::sin(psi)) * w.r;
    };
    auto below = [&](double phi, double psi) { return -dot(surface(phi, psi) - t.v[0], n); };
    double best = -1e300, bphi = 0, bpsi = 0;
    for (int i = 0; i < 180; i++)
        for (int j = 0; j < 24; j++) {
            double phi = i * 2 * M_PI / 180, psi = j * 2 * M_PI / 24;
            double d = below(phi, psi);
            if (d > best) {
                best = d;
                bphi = phi;
                bpsi = psi;
            }
        }
    const double dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (double h = 2 * M_PI / 180; h > 1e-13;) {
        bool moved = false;
        for (const auto &dir : dirs) {
            double d = below(bphi + dir[0] * h, bpsi + dir[1] * h);
            if (d > best) {
                best = d;
                bphi += dir[0] * h;
                bpsi += dir[1] * h;
                moved = true;
            }
        }
        if (!moved)
            h /= 2;
    }
    return {best, surface(bphi, bpsi)};
}

// Distance from p to the triangle by sampling it on a barycentric grid and
// polishing by a pattern search over the weights (convex, and every edge
// of the weight triangle runs along one of the search directions).
Nearest point_to_triangle_sampled(const Tri &t, const D3 &p)
{
    auto at = [&](double u, double v) { return t.v[0] + (t.v[1] - t.v[0]) * u + (t.v[2] - t.v[0]) * v; };
    const int steps = 100;
    double best = 1e300, bu = 0, bv = 0;
    for (int i = 0; i <= steps; i++)
        for (int j = 0; i + j <= steps; j++) {
            double u = double(i) / steps, v = double(j) / steps;
            double d = length(p - at(u, v));
            if (d < best) {
                best = d;
                bu = u;
                bv = v;
            }
        }
    const double dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (double h = 1.0 / steps; h > 1e-14;) {
        bool moved = false;
        for (const auto &dir : dirs) {
            double u = bu + dir[0] * h, v = bv + dir[1] * h;
            if (u < 0 || v < 0 || u + v > 1)
                continue;
            double d = length(p - at(u, v));
            if (d < best) {
                best = d;
                bu = u;
                bv = v;
                moved = true;
            }
        }
        if (!moved)
            h /= 2;
    }
    return {best, p, at(bu, bv)};
}

double distance_to_circle(const Wheel &w, const D3 &p)
{
    D3 v = p - w.C;
    double axial = dot(v, w.A);
    double radial = length(v - w.A * axial);
    return std::sqrt(axial * axial + (radial - w.R) * (radial - w.R));
}

double angle_degrees(const D3 &a, const D3 &b)
{
    double c = dot(unit(a), unit(b));
    return std::acos(std::min(1.0, std::max(-1.0, c))) * 180 / M_PI;
}

D3 random_unit(std::mt19937 &random)
{
    std::normal_distribution<double> g;
    for (;;) {
        D3 v{g(random), g(random), g(random)};
        if (length(v) > 1e-3)
            return unit(v);
    }
}

// A random triangle of terrain-like size whose angles are all at least 15
// degrees.
Tri random_triangle(std::mt19937 &random)
{
    std::uniform_real_distribution<double> coordinate(-1.5, 1.5);
    for (;;) {
        Tri t;
        for (auto &v : t.v)
            v = {coordinate(random), coordinate(random), coordinate(random)};
        bool good = length(cross(t.v[1] - t.v[0], t.v[2] - t.v[0])) > 0.5;
        for (int i = 0; i < 3 && good; i++) {
            D3 a = t.v[(i + 1) % 3] - t.v[i], b = t.v[(i + 2) % 3] - t.v[i];
            good = angle_degrees(a, b) >= 15;
        }
        if (good)
            return rounded(t);
    }
}

// Where the foot of the wheel's lowest point goes: the triangle's inside,
// either side of one of its edges, or around a corner.
enum class Region { Inside, EdgeInner, EdgeOuter, Corner };

D3 random_foot(const Tri &t, Region region, int index, std::mt19937 &random)
{
    std::uniform_real_distribution<double> u01(0, 1);
    const D3 n = t.normal();
    switch (region) {
    case Region::Inside: {
        double a = 0.15 + 0.7 * u01(random), b = (1 - a) * (0.15 + 0.7 * u01(random));
        return t.v[0] + (t.v[1] - t.v[0]) * a + (t.v[2] - t.v[0]) * b;
    }
    case Region::EdgeInner:
    case Region::EdgeOuter: {
        D3 e = t.v[(index + 1) % 3] - t.v[index];
        D3 outward = unit(cross(e, n));
        double along = 0.1 + 0.8 * u01(random), offset = 0.002 + 0.5 * u01(random) * u01(random);
        return t.v[index] + e * along + outward * (region == Region::EdgeOuter ? offset : -offset);
    }
    case Region::Corner: {
        D3 dir = unit(cross(n, random_unit(random)));
        return t.v[index] + dir * (0.002 + 0.6 * u01(random));
    }
    }
    return t.v[0];
}

// The wheel whose centre circle's lowest point (towards the triangle) lies
// `gap` above (negative: below) `foot` along the triangle's normal.
Wheel place_wheel(const Tri &t, const D3 &foot, double gap, const D3 &axle, double R, double r)
{
    const D3 n = t.normal();
    D3 A = unit(axle);
    D3 down = unit(A * dot(n, A) - n);  // the part of -n perpendicular to the axle
    D3 lowest = foot + n * gap;
    return make_wheel(rounded(lowest - down * R), rounded(A), R, r);
}

struct TorusResult {
    float depth;
    float P[3], N[3];
};

TorusResult torus(const Wheel &w, const Tri &t)
{
    float C[3] = {float(w.C[0]), float(w.C[1]), float(w.C[2])};
    float A[3] = {float(w.A[0]), float(w.A[1]), float(w.A[2])};
    float tri[9];
    t.to_floats(tri);
    TorusResult out;
    out.depth = collide_torus_triangle(out.P, out.N, C, A, float(w.R), float(w.r), tri);
    // The contacts-only search agrees on every contact deeper than its
    // floor and finds none that beats the floor where there is none.
    for (float floor : {0.0f, 0.25f, 0.5f, 0.75f, 0.95f}) {
        floor *= float(w.r);
        float P[3], N[3];
        float contact = collide_torus_triangle_contact(P, N, C, A, float(w.R), float(w.r), tri, floor);
        if (out.depth > floor) {
            EXPECT_EQ(contact, out.depth) << "floor " << floor;
            EXPECT_EQ(of(P), of(out.P));
            EXPECT_EQ(of(N), of(out.N));
        } else {
            EXPECT_LE(contact, floor);
        }
    }
    return out;
}

bool finite3(const float v[3])
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The two wheels of a bike of the table.
std::vector<BikeWheelInfo> table_wheels()
{
    const BikeInfo *bike = bike_info_table[0];
    return {bike->front_wheel, bike->rear_wheel};
}

// Depth tolerance: a thousandth of the tube radius, a tenth of a
// millimetre on these tyres.
double depth_tolerance(const BikeWheelInfo &wheel)
{
    return wheel.tube_radius * 1e-3;
}

}  // namespace

TEST(ContactGeometry, CircleNearestPoint)
{
    struct Case {
        const char *name;
        float centre[3], axis[3], radius, point[3];
        D3 expected;
    };
    const float s = std::sqrt(0.5f);
    const Case cases[] = {
        {"in the plane", {1, 2, 3}, {0, 0, 1}, 2, {4, 6, 3}, {1 + 1.2, 2 + 1.6, 3}},
        {"off the plane", {0, 0, 0}, {0, 0, 5}, 1, {3, 4, 7}, {0.6, 0.8, 0}},
        {"tilted axis", {0, 0, 0}, {s, s, 0}, 1, {0, 0, 2}, {0, 0, 1}},
        // On the axis: the first fallback not parallel to it, (0, R, 0)
        // for an axle along x.
        {"on the axis", {1, 1, 1}, {1, 0, 0}, 0.75f, {3, 1, 1}, {1, 1.75, 1}},
        {"at the centre, axle along y", {0, 0, 0}, {0, 2, 0}, 1, {0, 0, 0}, {1, 0, 0}},
        {"at the centre, axle along (1, 1, 0)", {0, 0, 0}, {1, 1, 0}, 1, {0, 0, 0}, {s, -s, 0}},
        {"zero radius", {1, 2, 3}, {0, 0, 1}, 0, {5, 5, 5}, {1, 2, 3}},
        {"zero axis", {1, 2, 3}, {0, 0, 0}, 1, {5, 5, 5}, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        float out[3];
        circle_nearest_point(out, c.centre, c.axis, c.radius, c.point);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(out[i], c.expected[i], 1e-6);
    }

    // Radii too small for any fallback to clear the on-axis threshold still
    // end, on the circle or at the centre.
    for (float radius : {1e-7f, 1e-20f, 1e-38f, 1e-45f}) {
        SCOPED_TRACE(radius);
        const float centre[3] = {0, 0, 0}, axis[3] = {0, 1, 0};
        float out[3];
        circle_nearest_point(out, centre, axis, radius, centre);
        ASSERT_TRUE(finite3(out));
        EXPECT_LE(length(of(out) - of(centre)), radius * 1.001);
    }
}

TEST(ContactGeometry, LinePlaneIntersect)
{
    const float point[3] = {0, 2, 0}, normal[3] = {0, 1, 0};
    float out[3];
    const float origin[3] = {1, 5, 1}, down[3] = {1, -1, 0};
    EXPECT_EQ(line_plane_intersect(out, origin, down, point, normal), 1);
    EXPECT_EQ(of(out), (D3{4, 2, 1}));
    const float along[3] = {3, 0, -1};
    EXPECT_EQ(line_plane_intersect(out, origin, along, point, normal), 0);
    EXPECT_EQ(of(out), of(origin));
    // So nearly parallel that the intersection lies beyond the floats: no
    // intersection, and the origin, not infinity.
    const float grazing[3] = {1, -1e-40f, 0};
    EXPECT_EQ(line_plane_intersect(out, origin, grazing, point, normal), 0);
    EXPECT_EQ(of(out), of(origin));
}

// The disc above the plane: the face, both sides of every edge and every
// corner, for random triangles, placements and axles, against the disc's
// sampled distance.
TEST(TorusTriangle, MatchesTheDiscDistanceAboveThePlane)
{
    std::mt19937 random(19);
    std::uniform_real_distribution<double> u01(0, 1);
    int contacts[4] = {0, 0, 0, 0};
    int face_contacts = 0, feature_contacts = 0;
    for (const BikeWheelInfo &wheel : table_wheels()) {
        const double R = wheel.tyre_radius, r = wheel.tube_radius, tolerance = depth_tolerance(wheel);
        for (int region = 0; region < 4; region++)
            for (int index = 0; index < 3; index++)
                for (int trial = 0; trial < 60; trial++) {
                    Tri t = random_triangle(random);
                    D3 foot = random_foot(t, Region(region), index, random);
                    double gap = 1e-3 + 1.3 * r * u01(random);
                    Wheel w = place_wheel(t, foot, gap, random_unit(random), R, r);
                    TorusResult got = torus(w, t);
                    Nearest ref = disc_to_triangle(w, t);
                    const double expected = r - ref.distance;
                    SCOPED_TRACE("region " + std::to_string(region) + " edge/corner " + std::to_string(index) +
                                 " trial " + std::to_string(trial) + " expected depth " + std::to_string(expected));
                    ASSERT_TRUE(std::isfinite(got.depth) && finite3(got.P) && finite3(got.N));
                    if (expected < -r)
                        continue;
                    ASSERT_NEAR(got.depth, expected, tolerance);
                    if (expected <= 0)
                        continue;
                    contacts[region]++;
                    EXPECT_NEAR(length(of(got.N)), 1.0, 1e-5);
                    if (ref.distance > 0.01) {
                        EXPECT_LT(angle_degrees(of(got.N), ref.on_disc - ref.on_triangle), 1.0);
                    }
                    // The point: over the face, the tyre's lowest point (on
                    // the tyre, the depth under the plane); beside it, a
                    // nearest point of the triangle.
                    D3 P = of(got.P);
                    double margin = inside_margin(t, ref.on_disc);
                    if (margin > 1e-4) {
                        face_contacts++;
                        EXPECT_NEAR(dot(P - t.v[0], t.normal()), -expected, tolerance);
                        EXPECT_NEAR(distance_to_circle(w, P), r, tolerance);
                    } else if (margin < -1e-4) {
                        feature_contacts++;
                        EXPECT_LT(length(P - closest_on_triangle(t, P)), tolerance);
                        EXPECT_NEAR(disc_to_triangle(w, Tri{{P, P, P}}).distance, ref.distance, tolerance);
                    }
                }
    }
    for (int region = 0; region < 4; region++)
        EXPECT_GT(contacts[region], 50) << region;
    EXPECT_GT(face_contacts, 50);
    EXPECT_GT(feature_contacts, 200);
}

// The centre circle through the plane over the triangle: the depth is how
// far the tube's surface reaches below the plane, along the normal.
TEST(TorusTriangle, MatchesTheTubeSurfaceThroughThePlane)
{
    std::mt19937 random(1931);
    std::uniform_real_distribution<double> u01(0, 1);
    int checked = 0;
    for (const BikeWheelInfo &wheel : table_wheels()) {
        const double R = wheel.tyre_radius, r = wheel.tube_radius, tolerance = depth_tolerance(wheel);
        for (int trial = 0; trial < 300; trial++) {
            Tri t = random_triangle(random);
            D3 foot = random_foot(t, Region::Inside, 0, random);
            Wheel w = place_wheel(t, foot, -0.3 * R * u01(random), random_unit(random), R, r);
            Deepest ref = tube_deepest_below(w, t);
            // Only where both the deepest point and the wheel's diameter
            // meet the plane inside the triangle is the face the answer.
            D3 down = unit(w.A * dot(t.normal(), w.A) - t.normal());
            double along = dot(t.v[0] - w.C, t.normal()) / dot(down, t.normal());
            D3 X = w.C + down * along;
            if (inside_margin(t, ref.point) < 0.01 || inside_margin(t, X) < 0.01)
                continue;
            SCOPED_TRACE("trial " + std::to_string(trial));
            checked++;
            TorusResult got = torus(w, t);
            ASSERT_NEAR(got.depth, ref.depth, tolerance);
            EXPECT_LT(angle_degrees(of(got.N), t.normal()), 1.0);
            EXPECT_LT(length(of(got.P) - ref.point), 10 * tolerance);
        }
    }
    EXPECT_GT(checked, 200);
}

TEST(TorusTriangle, LevelGroundCases)
{
    const BikeWheelInfo wheel = table_wheels()[0];
    const float R = wheel.tyre_radius, r = wheel.tube_radius;
    // A level triangle, normal up; the wheel upright with its axle along x.
    const float tri[9] = {0, 0, 0, 0, 0, 10, 10, 0, 0};
    const float axle[3] = {1, 0, 0};
    float P[3], N[3];
    struct Lift {
        float h;
        float depth;
    };
    // The centre circle touching the plane: the tyre reaches r below it.
    for (Lift lift : {Lift{0, r}, Lift{0.1f, r - 0.1f}, Lift{r - 0.01f, 0.01f}}) {
        SCOPED_TRACE(lift.h);
        const float C[3] = {3, R + lift.h, 3};
        EXPECT_NEAR(collide_torus_triangle(P, N, C, axle, R, r, tri), lift.depth, 1e-6);
        EXPECT_EQ(of(N), (D3{0, 1, 0}));
        EXPECT_NEAR(length(of(P) - D3{3, lift.h - r, 3}), 0, 1e-6);
    }
    const float clear[3] = {3, R + r + 0.05f, 3};
    EXPECT_LE(collide_torus_triangle(P, N, clear, axle, R, r, tri), 0);

    // The whole centre circle under the plane, hub over the triangle: 2R,
    // straight up, at the circle's deepest point.
    const float sunk[3] = {3, -R - 0.1f, 3};
    EXPECT_EQ(collide_torus_triangle(P, N, sunk, axle, R, r, tri), 2 * R);
    EXPECT_EQ(of(N), (D3{0, 1, 0}));
    EXPECT_NEAR(length(of(P) - D3{3, -2 * R - 0.1f, 3}), 0, 1e-6);
    // Hub outside the triangle in plan view: the edge and vertex step.
    const float sunk_outside[3] = {-0.5f, -R - 0.1f, 3};
    float Pe[3], Ne[3];
    const float up[3] = {0, 100, 0};
    float depth = collide_torus_triangle(P, N, sunk_outside, axle, R, r, tri);
    EXPECT_FLOAT_EQ(depth, r - collide_torus_triangle_edges(Pe, Ne, sunk_outside, axle, R, r, tri, up));
    EXPECT_LT(depth, 2 * R);

    // An edge through the disc while the wheel's diameter meets the plane
    // outside the triangle: r - 2^-20, the normal across that edge (here
    // the edge along x at z = 0), tilted up and away from the triangle.
    const float over_edge[3] = {2, 0.5f, -0.3f};
    EXPECT_EQ(collide_torus_triangle(P, N, over_edge, axle, R, r, tri), r - 0.00000095367431640625f);
    EXPECT_NEAR(N[0], 0, 1e-6);
    EXPECT_NEAR(length(of(N)), 1, 1e-6);
    EXPECT_GT(N[1], 0);
    EXPECT_LT(N[2], 0);
}

TEST(TorusTriangle, DegenerateInputsGiveFiniteResults)
{
    const float R = 0.8f, r = 0.3f;
    const float level[9] = {0, 0, 0, 0, 0, 10, 10, 0, 0};
    const float line[9] = {0, 0, 0, 1, 0, 1, 2, 0, 2};
    const float point[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        float C[3], A[3], R, r;
        const float *tri;
        float min_depth, max_depth;  // expected range
        D3 normal;                   // checked when its length is 1
    };
    const Case cases[] = {
        // Lying flat (axle parallel to the normal) over the inside: the
        // edge and vertex step, which finds the triangle's features far
        // off.
        {"flat over the inside", {3, 0.1f, 3}, {0, 1, 0}, R, r, level, -FLT_MAX, 0, {}},
        // Flat over a corner that lies under the disc: the axle is the
        // normal, whichever way it points.
        {"flat over a corner", {0.2f, 0.1f, 0.3f}, {0, 1, 0}, R, r, level, r - 0.1f, r - 0.1f, {0, 1, 0}},
        {"flat over a corner, axle down", {0.2f, 0.1f, 0.3f}, {0, -1, 0}, R, r, level, r - 0.1f, r - 0.1f, {0, 1, 0}},
        // A flat wheel whose rim is the nearest to a corner beyond it pushes
        // from the corner towards the rim, not along the axle.
        {"flat beside a corner", {-R - 0.1f, 0.05f, -0.2f}, {0, 1, 0}, R, r, level, 0, r, {}},
        {"hub on an edge", {2, 0, 0}, {1, 0, 0}, R, r, level, 0, 2 * R + r, {}},
        {"hub on a vertex, tilted", {0, 0, 0}, {0.6f, 0.8f, 0}, R, r, level, 0, 2 * R + r, {}},
        // A point-sized circle on an edge: the edge runs through the hub.
        {"zero radius on an edge", {2, 0, 0}, {0, 0, 1}, 0, r, level, 0, 2 * r, {}},
        {"zero radius beside an edge", {2, 0.1f, -0.1f}, {0, 0, 1}, 0, r, level, 0, r, {}},
        {"tiny radius", {3, 0.1f, 3}, {1, 0, 0}, 1e-30f, r, level, r - 0.1f - 1e-6f, r - 0.1f + 1e-6f, {0, 1, 0}},
        {"zero axle", {3, R, 3}, {0, 0, 0}, R, r, level, -FLT_MAX, 0, {}},
        {"denormal axle", {3, R, 3}, {1e-44f, 0, 0}, R, r, level, -FLT_MAX, r, {}},
        {"collinear triangle", {1, 0.5f, 1}, {1, 0, 0}, R, r, line, -FLT_MAX, 0, {}},
        {"point triangle", {1, 0.5f, 1}, {1, 0, 0}, R, r, point, -FLT_MAX, 0, {}},
        {"centre at infinity", {inf, 0, 0}, {1, 0, 0}, R, r, level, -FLT_MAX, 0, {}},
        {"centre NaN", {nan, 0, 0}, {1, 0, 0}, R, r, level, -FLT_MAX, 0, {}},
        {"far away", {1e30f, 1e30f, -1e30f}, {1, 0, 0}, R, r, level, -FLT_MAX, 0, {}},
        {"huge wheel", {3, 0, 3}, {1, 0, 0}, 1e30f, r, level, -FLT_MAX, FLT_MAX, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        float P[3], N[3];
        float depth = collide_torus_triangle(P, N, c.C, c.A, c.R, c.r, c.tri);
        ASSERT_TRUE(std::isfinite(depth) && finite3(P) && finite3(N));
        EXPECT_GE(depth, c.min_depth);
        EXPECT_LE(depth, c.max_depth);
        if (depth > 0) {
            EXPECT_NEAR(length(of(N)), 1, 1e-5);
            if (length(c.normal) == 1) {
                EXPECT_LT(angle_degrees(of(N), c.normal), 1e-3);
            }
        }
        // The edge step on its own stays finite too.
        float n[3] = {0, 1, 0};
        float Pe[3], Ne[3];
        float distance = collide_torus_triangle_edges(Pe, Ne, c.C, c.A, c.R, c.r, c.tri, n);
        EXPECT_TRUE(std::isfinite(distance) && finite3(Pe) && finite3(Ne));
    }

    // The flat wheel beside a corner: pushed from the corner (0, 0, 0)
    // towards the rim point nearest to it.
    {
        const float C[3] = {-R - 0.1f, 0.05f, -0.2f}, A[3] = {0, 1, 0};
        float P[3], N[3];
        ASSERT_GT(collide_torus_triangle(P, N, C, A, R, r, level), 0);
        D3 rim = D3{C[0], C[1], C[2]} + unit(D3{-C[0], 0, -C[2]}) * R;
        EXPECT_LT(angle_degrees(of(N), rim), 1e-3);
    }

    // The vertex branch of the edge step on its own (a triangle shrunk to a
    // point has no edges): a vertex over the disc is pushed along the
    // axle, one beyond the rim towards the rim.
    {
        const float C[3] = {0, 1, 0}, A[3] = {0, 0, 1}, n[3] = {0, 1, 0};
        const float over[9] = {0.3f, 1, 0.05f, 0.3f, 1, 0.05f, 0.3f, 1, 0.05f};
        const float beyond[9] = {R + 0.1f, 1, 0.05f, R + 0.1f, 1, 0.05f, R + 0.1f, 1, 0.05f};
        float P[3], N[3];
        EXPECT_NEAR(collide_torus_triangle_edges(P, N, C, A, R, r, over, n), 0.05f, 1e-6);
        EXPECT_LT(angle_degrees(of(N), D3{0, 0, -1}), 1e-3);
        EXPECT_NEAR(collide_torus_triangle_edges(P, N, C, A, R, r, beyond, n), std::sqrt(0.01 + 0.0025), 1e-6);
        EXPECT_LT(angle_degrees(of(N), D3{-0.1, 0, -0.05}), 1e-3);
    }

    // The axle's length plays no part.
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; trial++) {
        Tri t = random_triangle(random);
        Wheel w = place_wheel(t, random_foot(t, Region(trial % 4), trial % 3, random), 0.1, random_unit(random), R, r);
        float C[3] = {float(w.C[0]), float(w.C[1]), float(w.C[2])}, tri[9];
        t.to_floats(tri);
        float P[3], N[3];
        float unit_axle[3] = {float(w.A[0]), float(w.A[1]), float(w.A[2])};
        float expected = collide_torus_triangle(P, N, C, unit_axle, R, r, tri);
        for (float scale : {1e-3f, 1e3f}) {
            float axle[3] = {unit_axle[0] * scale, unit_axle[1] * scale, unit_axle[2] * scale};
            EXPECT_NEAR(collide_torus_triangle(P, N, C, axle, R, r, tri), expected, 1e-5) << trial;
        }
    }
}

// A wheel of zero tyre radius is a ball of the tube radius.
TEST(TorusTriangle, ZeroTyreRadiusIsABall)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> u01(0, 1);
    const float r = table_wheels()[0].tube_radius;
    for (int trial = 0; trial < 400; trial++) {
        Tri t = random_triangle(random);
        D3 foot = random_foot(t, Region(trial % 4), trial % 3, random);
        D3 c = rounded(foot + t.normal() * (0.01 + 1.2 * r * u01(random)));
        D3 axle = random_unit(random);
        float C[3] = {float(c[0]), float(c[1]), float(c[2])}, A[3] = {float(axle[0]), float(axle[1]), float(axle[2])};
        float tri[9], P[3], N[3], Ps[3], Ns[3];
        t.to_floats(tri);
        float wheel = collide_torus_triangle(P, N, C, A, 0, r, tri);
        float ball = collide_sphere_triangle(Ps, Ns, C, r, tri);
        ASSERT_NEAR(wheel, ball, 1e-5) << trial;
        if (ball > 0) {
            EXPECT_LT(angle_degrees(of(N), of(Ns)), 0.01) << trial;
        }
    }
}

TEST(SphereTriangle, MatchesTheSampledTriangle)
{
    std::mt19937 random(1913);
    std::uniform_real_distribution<double> u01(0, 1);
    int contacts[4] = {0, 0, 0, 0};
    for (double radius : {0.2, 0.45, 0.8}) {
        const double tolerance = 1e-5 + radius * 2e-6;
        for (int region = 0; region < 4; region++)
            for (int index = 0; index < 3; index++)
                for (int trial = 0; trial < 40; trial++) {
                    Tri t = random_triangle(random);
                    D3 foot = random_foot(t, Region(region), index, random);
                    D3 c = rounded(foot + t.normal() * ((-0.9 + 2.2 * u01(random)) * radius));
                    float centre[3] = {float(c[0]), float(c[1]), float(c[2])}, tri[9], P[3], N[3];
                    t.to_floats(tri);
                    float depth = collide_sphere_triangle(P, N, centre, float(radius), tri);
                    SCOPED_TRACE("region " + std::to_string(region) + " trial " + std::to_string(trial));
                    double height = dot(c - t.v[0], t.normal());
                    double expected;
                    D3 normal;
                    if (inside_margin(t, c) >= 0) {
                        expected = radius - height;
                        normal = t.normal();
                    } else {
                        Nearest ref = point_to_triangle_sampled(t, c);
                        expected = radius - ref.distance;
                        normal = c - ref.on_triangle;
                    }
                    ASSERT_NEAR(depth, expected, tolerance);
                    if (expected <= 0)
                        continue;
                    contacts[region]++;
                    EXPECT_LT(angle_degrees(of(N), normal), 1.0);
                    EXPECT_LT(length(of(P) - (c - unit(normal) * radius)), 1e-4);
                }
    }
    for (int region = 0; region < 4; region++)
        EXPECT_GT(contacts[region], 60) << region;
}

TEST(SphereTriangle, Cases)
{
    const float level[9] = {0, 0, 0, 0, 0, 10, 10, 0, 0};
    float P[3], N[3];
    // Beside a corner: the radius minus the distance to the vertex.
    const float corner[3] = {-0.3f, 0.1f, -0.2f};
    EXPECT_FLOAT_EQ(collide_sphere_triangle(P, N, corner, 0.5f, level), 0.5f - float(length(of(corner))));
    EXPECT_LT(angle_degrees(of(N), of(corner)), 1e-3);

    // Just outside the long edge of a thin triangle, where the span of
    // another edge also covers the centre: the nearest edge decides.
    const float thin[9] = {0, 0, 0, 0, 0, 10, 1, 0, 0};
    const float beside[3] = {0.6f, 0.2f, 5};
    D3 hyp = unit(D3{1, 0, -10});
    D3 outward = unit(D3{10, 0, 1});
    double distance_to_edge = length((of(beside) - D3{1, 0, 0}) - hyp * dot(of(beside) - D3{1, 0, 0}, hyp));
    ASSERT_GT(dot(of(beside) - D3{1, 0, 0}, outward), 0);
    EXPECT_NEAR(collide_sphere_triangle(P, N, beside, 0.5f, thin), 0.5 - distance_to_edge, 1e-6);

    // More than a radius under a steep face: straight up over the triangle
    // in plan view, nothing beside it.
    const float c = std::cos(1.0f), s = std::sin(1.0f);
    const float steep[9] = {0, 0, 0, 0, 0, 1, c, s, 0};  // normal (-s, c, 0)
    const float big_steep[9] = {-20 * c, -20 * s, -20, -20 * c, -20 * s, 21, 20 * c, 20 * s, 0};
    const float under[3] = {0.2f * c + 3 * s, 0.2f * s - 3 * c, 0.3f};
    EXPECT_EQ(collide_sphere_triangle(P, N, under, 0.5f, steep), 0);
    EXPECT_NEAR(collide_sphere_triangle(P, N, under, 0.5f, big_steep), 0.5f + 3, 1e-5);
    EXPECT_EQ(of(N), (D3{0, 1, 0}));
    EXPECT_NEAR(length(of(P) - (of(under) - D3{0, 0.5, 0})), 0, 1e-6);
}

TEST(SphereTriangle, DegenerateInputsGiveFiniteResults)
{
    const float level[9] = {0, 0, 0, 0, 0, 10, 10, 0, 0};
    const float line[9] = {0, 0, 0, 1, 0, 1, 2, 0, 2};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        float c[3], radius;
        const float *tri;
        float min_depth, max_depth;
    };
    const Case cases[] = {
        {"centre on a vertex", {0, 0, 0}, 0.5f, level, 0.5f, 0.5f},
        {"centre mid-edge", {5, 0, 0}, 0.5f, level, 0.5f, 0.5f},
        {"centre on an edge's extension", {0, 0, 12}, 0.5f, level, -2, -1},
        {"zero radius", {1, 0.1f, 1}, 0, level, -FLT_MAX, 0},
        {"collinear triangle", {1, 0, 1}, 0.5f, line, -FLT_MAX, 0},
        {"centre NaN", {nan, 0, 0}, 0.5f, level, -FLT_MAX, 0},
        {"far away", {1e30f, 1e30f, 0}, 0.5f, level, -FLT_MAX, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        float P[3], N[3];
        float depth = collide_sphere_triangle(P, N, c.c, c.radius, c.tri);
        ASSERT_TRUE(std::isfinite(depth) && finite3(P) && finite3(N));
        EXPECT_GE(depth, c.min_depth);
        EXPECT_LE(depth, c.max_depth);
        EXPECT_NEAR(length(of(N)), 1, 1e-6);
    }

    // Centres on the edges of random triangles, as rounded to floats: some
    // fall a rounding outside the triangle, and those, on the boundary
    // itself, point straight up; the others take the face's normal.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u01(0, 1);
    for (int trial = 0; trial < 2000; trial++) {
        Tri t = random_triangle(random);
        float tri[9];
        t.to_floats(tri);
        int i = trial % 3;
        float along = u01(random), centre[3];
        for (int k = 0; k < 3; k++)
            centre[k] = tri[3 * i + k] + (tri[3 * ((i + 1) % 3) + k] - tri[3 * i + k]) * along;
        float P[3], N[3];
        float depth = collide_sphere_triangle(P, N, centre, 0.5f, tri);
        ASSERT_TRUE(std::isfinite(depth) && finite3(P) && finite3(N)) << trial;
        EXPECT_NEAR(depth, 0.5f, 1e-5) << trial;
        EXPECT_TRUE(of(N) == (D3{0, 1, 0}) || angle_degrees(of(N), t.normal()) < 1e-3) << trial;
    }
}
