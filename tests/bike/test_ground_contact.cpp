// Wheel and sphere contacts with the ground of the default track: the
// contact triangles are the ground the height query describes, the deepest
// contact is the best over every nearby triangle, a rolling wheel's depth
// has no jumps, and the contact joint holds the wheel with the tile's
// friction and the depth's stiffness, as a heavy wheel in the physics
// world shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bike/bike_info.h"
#include "bike/contact_geometry.h"
#include "bike/ground_contact.h"
#include "bike/physics_world.h"
#include "resources/vec3.h"
#include "terrain/terrain.h"

namespace {

// The wheels of the first bike of the table.
const BikeWheelInfo &front_wheel()
{
    return bike_info_table[0]->front_wheel;
}

double length3(const double v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

class GroundContact : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("RL_HOME", RL_GAME_DIR, 0);
        terrain_gl_uploads = 0;
        terrain_ = new Terrain();
        loaded_ = terrain_load(terrain_, "@rabbithill") == 1;
        terrain_gl_uploads = 1;
    }
    static void TearDownTestSuite()
    {
        terrain_free(terrain_);
        delete terrain_;
        terrain_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(loaded_);
        physics_world_create();
        body_ = dBodyCreate(physics.world);
        // A wheel so heavy, and so hard to turn, that one step barely moves
        // it: the contact's forces then show its spring, damper and
        // friction directly.
        dMass mass;
        dMassSetParameters(&mass, 1e7, 0, 0, 0, 1e13, 1e13, 1e13, 0, 0, 0);
        dBodySetMass(body_, &mass);
        dBodySetGravityMode(body_, 0);
        contact_ = WheelContact{};
        contact_.body = body_;
        v3_set(contact_.axle, 1, 0, 0);
        contact_.tyre_radius = front_wheel().tyre_radius;
        contact_.tube_radius = front_wheel().tube_radius;
    }
    void TearDown() override
    {
        if (physics.contact_group)
            physics_contacts_empty();
        if (body_)
            dBodyDestroy(body_);
        physics_world_destroy();
    }

    // Hub at (x, y, z), turned by yaw about the vertical and leaned by
    // lean about its rolling direction, at rest.
    void place(float x, float y, float z, float yaw = 0, float lean = 0)
    {
        dQuaternion q_yaw, q_lean, q;
        dQFromAxisAndAngle(q_yaw, 0, 1, 0, yaw);
        dQFromAxisAndAngle(q_lean, 0, 0, 1, lean);
        dQMultiply0(q, q_yaw, q_lean);
        dBodySetQuaternion(body_, q);
        dBodySetPosition(body_, x, y, z);
        dBodySetLinearVel(body_, 0, 0, 0);
        dBodySetAngularVel(body_, 0, 0, 0);
        dBodySetForce(body_, 0, 0, 0);
    }

    static Terrain *terrain_;
    static bool loaded_;
    dBodyID body_ = nullptr;
    WheelContact contact_;
};

Terrain *GroundContact::terrain_ = nullptr;
bool GroundContact::loaded_ = false;

// The two triangles of cell (u, v), built here from the height array: the
// diagonal joins (u, v) and (u+1, v+1) when u and v have the same parity,
// else (u+1, v) and (u, v+1); vertices beyond the field take the nearest
// border height.
void own_cell_triangles(const Terrain &t, int u, int v, float out[2][9])
{
    auto vertex = [&](int x, int z, float *p) {
        int cx = std::clamp(x, 0, t.size - 1), cz = std::clamp(z, 0, t.size - 1);
        p[0] = float(x) * t.spacing;
        p[1] = t.heights[cx + size_t(cz) * t.size];
        p[2] = float(z) * t.spacing;
    };
    int w = ((u + v) % 2 == 0) ? 1 : 0;
    vertex(u, v, out[0]);
    vertex(u, v + 1, out[0] + 3);
    vertex(u + 1, v + w, out[0] + 6);
    vertex(u + 1, v + 1, out[1]);
    vertex(u + 1, v, out[1] + 3);
    vertex(u, v + 1 - w, out[1] + 6);
}

struct Best {
    bool found = false;
    float depth = 0, point[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
};

// The best of the given test over every triangle of a square of cells
// reaching four cells past the solid's own.
template <typename Test>
Best brute_force(const Terrain &t, float x, float z, float half_width, Test test)
{
    Best best;
    int x0 = int(std::floor((x - half_width) / t.spacing)) - 4, x1 = int(std::ceil((x + half_width) / t.spacing)) + 4;
    int z0 = int(std::floor((z - half_width) / t.spacing)) - 4, z1 = int(std::ceil((z + half_width) / t.spacing)) + 4;
    for (int v = z0; v < z1; v++)
        for (int u = x0; u < x1; u++) {
            float tris[2][9];
            own_cell_triangles(t, u, v, tris);
            for (const float *tri : tris) {
                float P[3], N[3];
                float d = test(P, N, tri);
                if (d > best.depth) {
                    best.found = true;
                    best.depth = d;
                    v3_copy(best.point, P);
                    v3_copy(best.normal, N);
                }
            }
        }
    if (best.found)
        v3_normalise(best.normal);
    return best;
}

// The brute-force best contact of a wheel of tyre radius R and tube radius
// r on the body as it is placed (its axle the body's x axis).
Best wheel_brute_force(const Terrain &t, dBodyID body, float R, float r)
{
    const dReal *hub = dBodyGetPosition(body);
    dVector3 axle;
    dBodyVectorToWorld(body, 1, 0, 0, axle);
    const float C[3] = {float(hub[0]), float(hub[1]), float(hub[2])};
    const float A[3] = {float(axle[0]), float(axle[1]), float(axle[2])};
    return brute_force(t, C[0], C[2], R + r, [&](float P[3], float N[3], const float tri[9]) {
        return collide_torus_triangle(P, N, C, A, R, r, tri);
    });
}

// The friction curve as the ground contacts use it: blended in squared
// speed, the first value at rest, the last defined one above the last key.
double expected_friction(const Terrain &t, int type, double speed)
{
    const float *keys = t.tile_friction_keys[type], *values = t.tile_friction[type];
    int i = 0;
    while (i < TILE_CURVE_POINTS && keys[i] != 0 && double(keys[i]) * keys[i] <= speed * speed)
        i++;
    if (i == 0)
        return values[0];
    if (i == TILE_CURVE_POINTS || keys[i] == 0)
        return values[i - 1];
    double k0 = double(keys[i - 1]) * keys[i - 1], k1 = double(keys[i]) * keys[i];
    double f = std::clamp((speed * speed - k0) / (k1 - k0), 0.0, 1.0);
    return values[i - 1] + (values[i] - values[i - 1]) * f;
}

// The rolling-resistance pair, blended in plain speed.
void expected_roll_resist(const Terrain &t, int type, double speed, double out[2])
{
    const float *keys = t.tile_roll_resist_keys[type];
    int j = 0;
    while (j < TILE_CURVE_POINTS && keys[j] != 0 && keys[j] <= speed)
        j++;
    for (int c = 0; c < 2; c++) {
        if (j == 0 || j == TILE_CURVE_POINTS || keys[j] == 0) {
            out[c] = t.tile_roll_resist[type][j == 0 ? 0 : j - 1][c];
        } else {
            double f = std::clamp((speed - keys[j - 1]) / (keys[j] - keys[j - 1]), 0.0, 1.0);
            out[c] = t.tile_roll_resist[type][j - 1][c] +
                     (t.tile_roll_resist[type][j][c] - t.tile_roll_resist[type][j - 1][c]) * f;
        }
    }
}

struct Softness {
    double fraction, k, c, erp, cfm;
};

// Spring and damper from the depth as a share of the tube radius, cubed.
Softness expected_softness(double depth, double tube_radius)
{
    Softness s;
    s.fraction = std::min(depth / tube_radius, 1.0);
    double d3 = s.fraction * s.fraction * s.fraction;
    s.k = 24000 * d3 + 1000;
    s.c = 2300 * d3 + 200;
    double dt = 1.0 / 128;
    s.erp = dt * s.k / (dt * s.k + s.c);
    s.cfm = 1 / (dt * s.k + s.c);
    return s;
}

}  // namespace

TEST_F(GroundContact, ContactTrianglesAreTheGroundOfTheHeightQuery)
{
    const Terrain &t = *terrain_;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(-0.02f * t.extent, 1.02f * t.extent);
    for (int i = 0; i < 20000; i++) {
        float x = coordinate(random), z = coordinate(random);
        int u = int(std::floor(x / t.spacing)), v = int(std::floor(z / t.spacing));
        int covering = 0;
        for (int first = 1; first >= 0; first--) {
            float tri[9];
            terrain_cell_triangle(&t, u, v, first, tri);
            float own[2][9];
            own_cell_triangles(t, u, v, own);
            for (int k = 0; k < 9; k++)
                ASSERT_EQ(tri[k], own[1 - first][k]) << u << " " << v;
            // Plan-view weights of (x, z) and the plane's height there.
            double ax = tri[0], az = tri[2], bx = tri[3], bz = tri[5], cx = tri[6], cz = tri[8];
            double det = (bx - ax) * (cz - az) - (cx - ax) * (bz - az);
            ASSERT_LT(det, 0) << "wound so that the normal points up";
            double wb = ((x - ax) * (cz - az) - (cx - ax) * (z - az)) / det;
            double wc = ((bx - ax) * (z - az) - (x - ax) * (bz - az)) / det;
            if (wb < -1e-6 || wc < -1e-6 || wb + wc > 1 + 1e-6)
                continue;
            covering++;
            double h = tri[1] + (tri[4] - tri[1]) * wb + (tri[7] - tri[1]) * wc;
            ASSERT_NEAR(h, terrain_height_at(&t, x, z), 2e-4) << x << " " << z;
        }
        ASSERT_GE(covering, 1) << x << " " << z;
    }
}

TEST_F(GroundContact, DeepestContactIsTheBestOverEveryNearbyTriangle)
{
    const Terrain &t = *terrain_;
    std::mt19937 random(31);
    std::uniform_real_distribution<float> coordinate(-0.01f * t.extent, 1.01f * t.extent), u01(0, 1);
    int wheel_contacts = 0, sphere_contacts = 0;
    for (const BikeWheelInfo *wheel : {&bike_info_table[0]->front_wheel, &bike_info_table[0]->rear_wheel}) {
        const float R = wheel->tyre_radius, r = wheel->tube_radius;
        contact_.tyre_radius = R;
        contact_.tube_radius = r;
        for (int i = 0; i < 600; i++) {
            float x = coordinate(random), z = coordinate(random);
            float yaw = 6.2831853f * u01(random), lean = 1.6f * (u01(random) - 0.5f);
            float y = terrain_height_at(&t, x, z) + R + r - (-0.1f + 0.6f * u01(random));
            place(x, y, z, yaw, lean);
            Best expected = wheel_brute_force(t, body_, R, r);
            float point[3], normal[3], depth = -1;
            int found = collide_torus_terrain(&t, &contact_, point, normal, &depth);
            SCOPED_TRACE("wheel " + std::to_string(i));
            ASSERT_EQ(found, expected.found ? 1 : 0);
            if (!found) {
                EXPECT_EQ(depth, -1) << "outputs untouched";
                continue;
            }
            wheel_contacts++;
            EXPECT_EQ(depth, expected.depth);
            EXPECT_NEAR(v3_distance(point, expected.point), 0, 1e-6);
            EXPECT_NEAR(v3_distance(normal, expected.normal), 0, 1e-6);
            EXPECT_NEAR(v3_length(normal), 1, 1e-6);
        }
    }
    for (float radius : {0.25f, 0.6f, 1.5f})
        for (int i = 0; i < 300; i++) {
            float x = coordinate(random), z = coordinate(random);
            const float c[3] = {x, terrain_height_at(&t, x, z) + radius - (-0.1f + 0.6f * radius * u01(random)), z};
            Best expected = brute_force(t, x, z, radius, [&](float P[3], float N[3], const float tri[9]) {
                return collide_sphere_triangle(P, N, c, radius, tri);
            });
            float point[3], normal[3], depth = -1;
            int found = collide_sphere_terrain(&t, c, radius, point, normal, &depth);
            SCOPED_TRACE("sphere " + std::to_string(i));
            ASSERT_EQ(found, expected.found ? 1 : 0);
            if (!found)
                continue;
            sphere_contacts++;
            EXPECT_EQ(depth, expected.depth);
            EXPECT_NEAR(v3_distance(normal, expected.normal), 0, 1e-6);
            EXPECT_NEAR(v3_distance(point, expected.point), 0, 1e-6);
        }
    EXPECT_GT(wheel_contacts, 700);
    EXPECT_GT(sphere_contacts, 600);
}

// The searches keep what they derive from the ground's triangles until the
// ground changes: a wheel standing still while the heights under it are
// raised, dug out by a single vertex, and put back finds, every time, the
// contact the brute-force scan finds on the ground as it is then.
TEST_F(GroundContact, TheContactFollowsTheGroundWhenItChangesUnderTheWheel)
{
    Terrain &t = *terrain_;
    const float R = contact_.tyre_radius, r = contact_.tube_radius;
    const float x = t.extent * 0.37f, z = t.extent * 0.61f;
    place(x, terrain_height_at(&t, x, z) + R + r - 0.2f, z, 0.4f, 0.1f);
    const int u0 = int(std::floor((x - R - r) / t.spacing)), u1 = int(std::ceil((x + R + r) / t.spacing));
    const int v0 = int(std::floor((z - R - r) / t.spacing)), v1 = int(std::ceil((z + R + r) / t.spacing));
    std::vector<float> saved;
    for (int v = v0; v <= v1; v++)
        for (int u = u0; u <= u1; u++)
            saved.push_back(t.heights[u + size_t(v) * t.size]);
    auto restore = [&] {
        size_t k = 0;
        for (int v = v0; v <= v1; v++)
            for (int u = u0; u <= u1; u++)
                t.heights[u + size_t(v) * t.size] = saved[k++];
    };
    auto expect_brute_force = [&](const char *ground) -> float {
        SCOPED_TRACE(ground);
        Best expected = wheel_brute_force(t, body_, R, r);
        float point[3], normal[3], depth = -1;
        const int found = collide_torus_terrain(&t, &contact_, point, normal, &depth);
        EXPECT_EQ(found, expected.found ? 1 : 0);
        if (!found || !expected.found)
            return -1.0f;
        EXPECT_EQ(depth, expected.depth);
        EXPECT_NEAR(v3_distance(point, expected.point), 0, 1e-6);
        EXPECT_NEAR(v3_distance(normal, expected.normal), 0, 1e-6);
        return depth;
    };
    const float as_it_was = expect_brute_force("as loaded");
    ASSERT_GT(as_it_was, 0);
    for (int v = v0; v <= v1; v++)
        for (int u = u0; u <= u1; u++)
            t.heights[u + size_t(v) * t.size] += 0.1f;
    const float raised = expect_brute_force("raised 0.1 ft");
    EXPECT_GT(raised, as_it_was + 0.05f);
    restore();
    // Dug out at the vertex nearest the hub: only the cells around it change.
    const int nu = int(std::lround(x / t.spacing)), nv = int(std::lround(z / t.spacing));
    t.heights[nu + size_t(nv) * t.size] -= 0.5f;
    expect_brute_force("one vertex dug out");
    restore();
    EXPECT_EQ(expect_brute_force("put back"), as_it_was);
}

// On level ground a wheel over a cell edge, a diagonal or a vertex touches
// several triangles equally deep, each found on the boundary of its prism:
// the contact is exactly the one the brute-force scan finds.
TEST_F(GroundContact, EqualDepthsOnLevelGroundGiveTheScansContact)
{
    Terrain &t = *terrain_;
    const int u0 = t.size / 2, v0 = t.size / 2, n = 12;
    std::vector<float> saved;
    for (int v = v0; v < v0 + n; v++)
        for (int u = u0; u < u0 + n; u++) {
            saved.push_back(t.heights[u + size_t(v) * t.size]);
            t.heights[u + size_t(v) * t.size] = 40;
        }
    const float R = contact_.tyre_radius, r = contact_.tube_radius;
    int contacts = 0;
    for (float du : {0.0f, 0.5f, 0.25f})
        for (float dv : {0.0f, 0.5f, 0.75f})
            for (float yaw : {0.0f, 0.7853982f, 1.5707963f, 2.3561945f})
                for (float lean : {0.0f, 0.3f, -0.3f}) {
                    float x = (u0 + 5 + du) * t.spacing, z = (v0 + 5 + dv) * t.spacing;
                    float y = 40 + R + r - 0.05f;
                    place(x, y, z, yaw, lean);
                    Best expected = wheel_brute_force(t, body_, R, r);
                    float point[3], normal[3], depth = -1;
                    int found = collide_torus_terrain(&t, &contact_, point, normal, &depth);
                    SCOPED_TRACE(std::to_string(du) + " " + std::to_string(dv) + " " + std::to_string(yaw) + " " +
                                 std::to_string(lean));
                    ASSERT_TRUE(expected.found);
                    ASSERT_EQ(found, 1);
                    contacts++;
                    EXPECT_EQ(depth, expected.depth);
                    for (int k = 0; k < 3; k++) {
                        EXPECT_EQ(point[k], expected.point[k]);
                        EXPECT_EQ(normal[k], expected.normal[k]);
                    }
                }
    size_t i = 0;
    for (int v = v0; v < v0 + n; v++)
        for (int u = u0; u < u0 + n; u++)
            t.heights[u + size_t(v) * t.size] = saved[i++];
    EXPECT_EQ(contacts, 108);
}

// A wheel rolled along the ground, its hub a little closer to the ground
// than the tyre's radius, leaned a little: the depth changes by no more
// than the hub moves, across every cell edge and diagonal on the way.
TEST_F(GroundContact, RollingAcrossTriangleBoundariesKeepsTheDepthContinuous)
{
    const Terrain &t = *terrain_;
    const float R = contact_.tyre_radius, r = contact_.tube_radius;
    std::mt19937 random(77);
    std::uniform_real_distribution<float> u01(0, 1);
    int boundaries = 0, steps = 0, in_contact = 0;
    for (int path = 0; path < 16; path++) {
        float x = t.extent * (0.1f + 0.8f * u01(random)), z = t.extent * (0.1f + 0.8f * u01(random));
        const float heading = 6.2831853f * u01(random), lean = 0.8f * (u01(random) - 0.5f);
        const float dx = -std::sin(heading), dz = -std::cos(heading), step = 0.004f;
        float last_depth = 0, last_hub[3] = {0, 0, 0};
        int last_cell[2] = {0, 0}, last_half = 0;
        for (int i = 0; i < 1500; i++, x += dx * step, z += dz * step) {
            const float hub[3] = {x, terrain_height_at(&t, x, z) + R + r - 0.12f, z};
            place(hub[0], hub[1], hub[2], heading, lean);
            float point[3], normal[3], depth = 0;
            if (!collide_torus_terrain(&t, &contact_, point, normal, &depth))
                depth = 0;
            in_contact += depth > 0;
            steps++;
            int cell[2] = {int(std::floor(x / t.spacing)), int(std::floor(z / t.spacing))};
            float fx = x / t.spacing - cell[0], fz = z / t.spacing - cell[1];
            int half = ((cell[0] + cell[1]) % 2 == 0) ? (fz > fx) : (fx + fz > 1);
            if (i > 0) {
                boundaries += cell[0] != last_cell[0] || cell[1] != last_cell[1] || half != last_half;
                ASSERT_LE(std::fabs(depth - last_depth), v3_distance(hub, last_hub) + 1e-4)
                    << "path " << path << " step " << i;
            }
            last_depth = depth;
            v3_copy(last_hub, hub);
            last_cell[0] = cell[0];
            last_cell[1] = cell[1];
            last_half = half;
        }
    }
    EXPECT_GT(boundaries, 16 * 4);
    EXPECT_GT(in_contact, steps * 9 / 10);
}

// The contact joint for every tile type of the track at several depths and
// speeds, against the curves and the softness formula: the heavy wheel, one
// step, shows the spring (k times the depth at rest), the damper (k dt + c
// per ft/s of approach, the implicit step adding the spring's share), and
// the friction (mu times the normal force while sliding); the rolling
// resistance is the force added at the hub.
TEST_F(GroundContact, ContactJointForEveryTileTypeAgainstTheCurves)
{
    Terrain &t = *terrain_;
    const float R = contact_.tyre_radius, r = contact_.tube_radius;
    const int tiles = 1 << t.levels;
    // The flattest tile away from the edges.
    int best_i = 0, best_j = 0;
    float best_relief = 1e30f;
    for (int j = 8; j < tiles - 8; j += 3)
        for (int i = 8; i < tiles - 8; i += 3) {
            float lo = 1e30f, hi = -1e30f;
            for (int dz = 0; dz <= 2; dz++)
                for (int dx = 0; dx <= 2; dx++) {
                    float h = t.heights[(2 * i + dx) + size_t(2 * j + dz) * t.size];
                    lo = std::min(lo, h);
                    hi = std::max(hi, h);
                }
            if (hi - lo < best_relief) {
                best_relief = hi - lo;
                best_i = i;
                best_j = j;
            }
        }
    const float x = (2 * best_i + 1) * t.spacing, z = (2 * best_j + 1) * t.spacing;
    unsigned char &tile = t.tilemap[best_i + size_t(best_j) * tiles];
    const unsigned char kept = tile;
    ASSERT_GT(t.tile_count, 1);

    struct Row {
        float depth, speed, approach, grip;
    };
    const Row rows[] = {
        {0.002f, 0, 0, 1},     {0.1f, 0, 0, 1},       {0.2f, 0.5f, 0, 1},    {r, 6, 0, 1},
        {0.45f, 20, 0, 1},     {0.1f, 60, 0, 0.625f}, {0.25f, 12, 0, 0.8f},  {0.05f, 0, 1, 1},
        {0.3f, 0, 2, 1},       {0.15f, 30, 0, 1},
    };
    int checked = 0;
    for (int type = 0; type < t.tile_count; type++) {
        tile = static_cast<unsigned char>(type);
        for (const Row &row : rows) {
            SCOPED_TRACE("type " + std::to_string(type) + " depth " + std::to_string(row.depth) + " speed " +
                         std::to_string(row.speed) + " approach " + std::to_string(row.approach));
            place(x, terrain_height_at(&t, x, z) + R + r - row.depth, z);
            float point[3], normal[3], depth;
            ASSERT_EQ(collide_torus_terrain(&t, &contact_, point, normal, &depth), 1);
            ASSERT_NEAR(depth, row.depth, 0.01);
            // Rolling along the ground in the wheel's plane, or pressing
            // into it along the normal.
            float along[3];
            v3_cross(along, contact_.axle, normal);
            v3_normalise(along);
            float v[3];
            v3_scale(v, along, row.speed);
            v3_add_scaled(v, v, normal, -row.approach);
            dBodySetLinearVel(body_, v[0], v[1], v[2]);

            ASSERT_EQ(wheel_ground_contact(&t, &contact_, row.grip), 1);
            ASSERT_EQ(dBodyGetNumJoints(body_), 1);
            ASSERT_EQ(terrain_tile_type_at(&t, contact_.point[0], contact_.point[2]), type);
            EXPECT_EQ(contact_.depth, depth);
            EXPECT_NEAR(v3_distance(contact_.point_velocity, v), 0, 1e-5);

            const double speed = v3_length(v);
            const double mu = expected_friction(t, type, speed) * row.grip;
            const Softness soft = expected_softness(depth, r);
            EXPECT_NEAR(tile_friction_at(&t, type, float(speed * speed)), expected_friction(t, type, speed), 1e-6);
            ContactSoftness got = wheel_contact_softness(depth, r);
            EXPECT_NEAR(got.k, soft.k, soft.k * 1e-6);
            EXPECT_NEAR(got.c, soft.c, soft.c * 1e-6);
            EXPECT_NEAR(got.erp, soft.erp, 1e-6);
            EXPECT_NEAR(got.cfm, soft.cfm, soft.cfm * 1e-5);

            // Rolling resistance, added at the hub before the step.
            double pair[2];
            expected_roll_resist(t, type, row.speed, pair);
            const double resist = pair[0] + (pair[1] - pair[0]) * soft.fraction;
            const double scale = row.speed > 1 ? 1.0 : row.speed;
            const dReal *force = dBodyGetForce(body_);
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(force[c], -resist * along[c] * scale, 1e-3) << c;

            dWorldStep(physics.world, PHYSICS_DT);
            const double *f1 = contact_.feedback.f1;
            const double pushed = f1[0] * normal[0] + f1[1] * normal[1] + f1[2] * normal[2];
            const double spring = soft.k * depth + (soft.k / 128 + soft.c) * row.approach;
            EXPECT_NEAR(pushed, spring, spring * 2e-4);
            double side[3] = {f1[0] - pushed * normal[0], f1[1] - pushed * normal[1], f1[2] - pushed * normal[2]};
            if (row.speed > 0) {
                EXPECT_NEAR(length3(side), mu * pushed, mu * pushed * 2e-4);
                // Against the motion.
                EXPECT_LT(side[0] * along[0] + side[1] * along[1] + side[2] * along[2], 0);
            } else {
                EXPECT_LT(length3(side), pushed * 1e-4);
            }
            physics_contacts_empty();
            checked++;
        }
    }
    tile = kept;
    EXPECT_EQ(checked, t.tile_count * int(std::size(rows)));

    // Spot values from the track's tile types: dirt (type 0) grips 1.1 at
    // rest, 0.95 at 15 ft/s and 0.85 from 45 ft/s on, blended in squared
    // speed; the softness runs from k 1000, c 200 when grazing to k 25000,
    // c 2500 at a full tube radius and beyond.
    EXPECT_FLOAT_EQ(tile_friction_at(&t, 0, 0), 1.1f);
    EXPECT_FLOAT_EQ(tile_friction_at(&t, 0, 15 * 15), 0.95f);
    EXPECT_FLOAT_EQ(tile_friction_at(&t, 0, 60 * 60), 0.85f);
    EXPECT_NEAR(tile_friction_at(&t, 0, 8 * 8), 1.1 + (0.95 - 1.1) * (64 - 1) / (225.0 - 1), 1e-6);
    float pair[2];
    tile_roll_resist_at(&t, 0, 10, pair);
    EXPECT_FLOAT_EQ(pair[0], 4);
    EXPECT_FLOAT_EQ(pair[1], 12);
    ContactSoftness full = wheel_contact_softness(r, r), past = wheel_contact_softness(2 * r, r),
                    grazing = wheel_contact_softness(1e-4f, r);
    EXPECT_FLOAT_EQ(full.k, 25000);
    EXPECT_FLOAT_EQ(full.c, 2500);
    EXPECT_FLOAT_EQ(past.k, 25000);
    EXPECT_NEAR(grazing.k, 1000, 0.01);
    EXPECT_NEAR(grazing.c, 200, 0.01);
}

// A wheel standing still (its friction direction from the normal and the
// axle) holds a push at the hub sideways and along: the friction may reach
// mu times the normal force in both directions, well above the push.
TEST_F(GroundContact, WheelAtRestHoldsAPushEitherWay)
{
    const Terrain &t = *terrain_;
    const float x = t.extent * 0.5f, z = t.extent * 0.5f;
    // Light enough that the constraint, not the mass, holds it, and still
    // too hard to turn to roll away from the push.
    dMass mass;
    dMassSetParameters(&mass, 100, 0, 0, 0, 1e13, 1e13, 1e13, 0, 0, 0);
    dBodySetMass(body_, &mass);
    for (int axis : {0, 2}) {
        SCOPED_TRACE(axis);
        place(x, terrain_height_at(&t, x, z) + contact_.tyre_radius + contact_.tube_radius - 0.2f, z);
        ASSERT_EQ(wheel_ground_contact(&t, &contact_, 1), 1);
        const double push = 500;
        dBodyAddForce(body_, axis == 0 ? push : 0, 0, axis == 2 ? push : 0);
        dWorldStep(physics.world, PHYSICS_DT);
        const double *f1 = contact_.feedback.f1;
        const float *n = contact_.normal;
        const double pressed = f1[0] * n[0] + f1[1] * n[1] + f1[2] * n[2];
        const int type = terrain_tile_type_at(&t, contact_.point[0], contact_.point[2]);
        ASSERT_GT(pressed * tile_friction_at(&t, type, 0) * 0.5, push);
        // What the ground holds along the ground balances the push there.
        const double held = f1[axis] - pressed * n[axis];
        EXPECT_NEAR(held, -(push - push * n[axis] * n[axis]), push * 1e-3);
        physics_contacts_empty();
    }
}

TEST_F(GroundContact, WheelInTheAirMakesNoJoint)
{
    const Terrain &t = *terrain_;
    const float x = t.extent * 0.3f, z = t.extent * 0.6f;
    const float ground = terrain_height_at(&t, x, z), R = contact_.tyre_radius, r = contact_.tube_radius;
    place(x, ground + R + r - 0.1f, z);
    dBodySetLinearVel(body_, 3, 0, -4);
    ASSERT_EQ(wheel_ground_contact(&t, &contact_, 1), 1);
    physics_contacts_empty();
    const WheelContact before = contact_;

    place(x, ground + R + r + 2, z);
    dBodySetLinearVel(body_, 30, 5, 0);
    EXPECT_EQ(wheel_ground_contact(&t, &contact_, 1), 0);
    EXPECT_EQ(contact_.depth, 0);
    EXPECT_EQ(dBodyGetNumJoints(body_), 0);
    // Everything else keeps the last contact's values.
    for (int c = 0; c < 3; c++) {
        EXPECT_EQ(contact_.point[c], before.point[c]);
        EXPECT_EQ(contact_.normal[c], before.normal[c]);
        EXPECT_EQ(contact_.point_velocity[c], before.point_velocity[c]);
    }
    const dReal *force = dBodyGetForce(body_);
    EXPECT_EQ(force[0], 0);
    EXPECT_EQ(force[2], 0);
}

// Past the field's edge the border heights run on outward and the tile is
// the nearest border tile; positions no search can reach find nothing, and
// a solid sunk under the ground is pushed straight up.
TEST_F(GroundContact, OutsideTheField)
{
    const Terrain &t = *terrain_;
    const float R = contact_.tyre_radius, r = contact_.tube_radius, e = t.extent, mid = e * 0.43f;
    const int tiles = 1 << t.levels;
    struct Place {
        const char *name;
        float x, z, far_x, far_z;
    };
    const Place places[] = {
        {"west", -3, mid, -2000, mid},       {"east", e + 3, mid, e + 2000, mid},
        {"south", mid, -3, mid, -2000},      {"north", mid, e + 3, mid, e + 2000},
        {"corner", -2, e + 2.5f, -2000, e + 2000},
    };
    for (const Place &p : places) {
        SCOPED_TRACE(p.name);
        float depth_near = 0;
        for (bool far : {false, true}) {
            const float x = far ? p.far_x : p.x, z = far ? p.far_z : p.z;
            place(x, terrain_height_at(&t, x, z) + R + r - 0.1f, z);
            ASSERT_EQ(wheel_ground_contact(&t, &contact_, 1), 1);
            EXPECT_GT(contact_.depth, 0.05f);
            EXPECT_LT(contact_.depth, 0.2f);
            if (!far)
                depth_near = contact_.depth;
            else
                EXPECT_NEAR(contact_.depth, depth_near, 2e-3);
            int tx = std::clamp(int(std::floor(x / t.spacing / 2)), 0, tiles - 1);
            int tz = std::clamp(int(std::floor(z / t.spacing / 2)), 0, tiles - 1);
            EXPECT_EQ(terrain_tile_type_at(&t, contact_.point[0], contact_.point[2]), t.tilemap[tx + tz * tiles]);
            physics_contacts_empty();
        }
    }

    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float unreachable[][3] = {{1e30f, 0, mid}, {-1e30f, 0, mid}, {mid, 0, 1e30f}, {inf, 0, mid},
                                    {mid, 0, -inf},  {nan, 0, mid},    {mid, nan, nan}, {1e9f, 0, 1e9f}};
    for (const float *at : unreachable) {
        SCOPED_TRACE(std::to_string(at[0]) + " " + std::to_string(at[2]));
        place(at[0], at[1], at[2]);
        contact_.depth = 1;
        EXPECT_EQ(wheel_ground_contact(&t, &contact_, 1), 0);
        EXPECT_EQ(contact_.depth, 0);
        EXPECT_EQ(dBodyGetNumJoints(body_), 0);
        float point[3], normal[3], depth;
        EXPECT_EQ(collide_sphere_terrain(&t, at, 0.5f, point, normal, &depth), 0);
    }
    const float centre[3] = {mid, 0, mid};
    float point[3], normal[3], depth;
    EXPECT_EQ(collide_sphere_terrain(&t, centre, 1e6f, point, normal, &depth), 0) << "wider than any solid";
    EXPECT_EQ(collide_sphere_terrain(&t, centre, nan, point, normal, &depth), 0);

    // Far under the lowest ground, inside the field and beside it: the
    // wheel's whole centre circle is under the plane of the triangle under
    // its hub, which pushes it straight up; a sphere meets what the
    // triangles around it give.
    for (float x : {mid, -4.0f, e + 4.0f}) {
        SCOPED_TRACE(x);
        place(x, t.min_height - 50, mid);
        ASSERT_EQ(collide_torus_terrain(&t, &contact_, point, normal, &depth), 1);
        EXPECT_EQ(depth, 2 * R);
        EXPECT_EQ(normal[1], 1);
        const float sunk[3] = {x, t.min_height - 50, mid};
        Best expected = brute_force(t, x, mid, 0.5f, [&](float P[3], float N[3], const float tri[9]) {
            return collide_sphere_triangle(P, N, sunk, 0.5f, tri);
        });
        depth = 0;
        EXPECT_EQ(collide_sphere_terrain(&t, sunk, 0.5f, point, normal, &depth), expected.found ? 1 : 0);
        EXPECT_EQ(depth, expected.depth);
    }
}
