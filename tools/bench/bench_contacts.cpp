// Times the ground contacts over the default track (loaded without a
// window): the wheel query, the whole per-tick wheel contact with its joint,
// and the sphere query, for solids placed at random over the field near the
// ground (about half of them touching it).
//
//   bench_contacts [track folder, default @rabbithill] [passes, default 8]
//
// The game folder of the build is the data folder unless RL_HOME says else.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bike/bike_info.h"
#include "bike/contact_geometry.h"
#include "bike/ground_contact.h"
#include "bike/physics_world.h"
#include "terrain/terrain.h"

#include "bench_clock.h"

namespace {

void report(const char *what, double took, double queries, int hits, int tried, double checksum)
{
    std::printf("%-26s %7.1f ns a query, %6.2f million a second, %4.1f%% touching (checksum %.6g)\n", what,
                took / queries * 1e9, queries / took / 1e6, 100.0 * hits / tried, checksum);
}

}  // namespace

int main(int argc, char **argv)
{
    const char *track = argc > 1 ? argv[1] : "@rabbithill";
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    setenv("RL_HOME", RL_GAME_DIR, 0);
    terrain_gl_uploads = 0;

    static Terrain terrain;
    if (!terrain_load(&terrain, track)) {
        std::fprintf(stderr, "bench_contacts: cannot load %s\n", track);
        return 1;
    }
    physics_world_create();
    const BikeWheelInfo &wheel = bike_info_table[0]->front_wheel;
    const float R = wheel.tyre_radius, r = wheel.tube_radius;
    std::printf("%s: %dx%d vertices %.3g ft apart; wheel R %.3g ft, r %.3g ft\n", track, terrain.size, terrain.size,
                terrain.spacing, R, r);

    // Wheels: random place, heading and lean, the hub between 0.1 ft
    // further and 0.4 ft closer to the ground than the tyre's radius.
    const int wheels = 4096;
    std::mt19937 random(1);
    std::uniform_real_distribution<float> coordinate(0.02f * terrain.extent, 0.98f * terrain.extent), u01(0, 1);
    std::vector<WheelContact> contacts(wheels);
    for (WheelContact &c : contacts) {
        c = WheelContact{};
        c.body = dBodyCreate(physics.world);
        c.axle[0] = 1;
        c.tyre_radius = R;
        c.tube_radius = r;
        float x = coordinate(random), z = coordinate(random);
        dBodySetPosition(c.body, x, terrain_height_at(&terrain, x, z) + R + r - (-0.1f + 0.5f * u01(random)), z);
        dQuaternion yaw, lean, q;
        dQFromAxisAndAngle(yaw, 0, 1, 0, 6.2831853f * u01(random));
        dQFromAxisAndAngle(lean, 0, 0, 1, 1.2f * (u01(random) - 0.5f));
        dQMultiply0(q, yaw, lean);
        dBodySetQuaternion(c.body, q);
        dBodySetLinearVel(c.body, 40 * (u01(random) - 0.5f), 0, 40 * (u01(random) - 0.5f));
    }

    float point[3], normal[3], depth;
    double sum = 0;
    int hits = 0;
    Clock::time_point start = Clock::now();
    for (int pass = 0; pass < passes * 16; pass++)
        for (const WheelContact &c : contacts)
            if (collide_torus_terrain(&terrain, &c, point, normal, &depth)) {
                hits++;
                sum += depth;
            }
    double took = seconds_since(start);
    report("collide_torus_terrain", took, double(wheels) * passes * 16, hits, wheels * passes * 16, sum);

    // The whole wheel contact: query, tile, friction, softness, joint and
    // rolling resistance; the joints are cleared as a world step would.
    sum = 0;
    hits = 0;
    start = Clock::now();
    for (int pass = 0; pass < passes * 16; pass++) {
        for (WheelContact &c : contacts)
            if (wheel_ground_contact(&terrain, &c, 1)) {
                hits++;
                sum += c.depth;
            }
        physics_contacts_empty();
    }
    took = seconds_since(start);
    report("wheel_ground_contact", took, double(wheels) * passes * 16, hits, wheels * passes * 16, sum);

    // Spheres of body-part sizes, the centre between a tenth of the radius
    // clear of the ground and half the radius into it.
    const int spheres = 1 << 16;
    std::vector<float> centres(3 * spheres), radii(spheres);
    for (int i = 0; i < spheres; i++) {
        float x = coordinate(random), z = coordinate(random), radius = 0.2f + 0.6f * u01(random);
        centres[3 * i] = x;
        centres[3 * i + 1] = terrain_height_at(&terrain, x, z) + radius * (1.1f - 0.6f * u01(random));
        centres[3 * i + 2] = z;
        radii[i] = radius;
    }
    sum = 0;
    hits = 0;
    start = Clock::now();
    for (int pass = 0; pass < passes; pass++)
        for (int i = 0; i < spheres; i++)
            if (collide_sphere_terrain(&terrain, &centres[3 * i], radii[i], point, normal, &depth)) {
                hits++;
                sum += depth;
            }
    took = seconds_since(start);
    report("collide_sphere_terrain", took, double(spheres) * passes, hits, spheres * passes, sum);

    for (WheelContact &c : contacts)
        dBodyDestroy(c.body);
    physics_world_destroy();
    terrain_free(&terrain);
    return 0;
}
