// Times the load of the default track (without a window, as the physics
// tests load it) and the height and normal queries over it.
//
//   bench_terrain [track folder, default @rabbithill] [load rounds, default 5]
//
// The game folder of the build is the data folder unless RL_HOME says else.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "terrain/terrain.h"

#include "bench_clock.h"

int main(int argc, char **argv)
{
    const char *track = argc > 1 ? argv[1] : "@rabbithill";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    setenv("RL_HOME", RL_GAME_DIR, 0);
    terrain_gl_uploads = 0;

    static Terrain terrain;
    double best = 1e30, total = 0.0;
    for (int i = 0; i < rounds; i++) {
        Clock::time_point start = Clock::now();
        if (!terrain_load(&terrain, track)) {
            std::fprintf(stderr, "bench_terrain: cannot load %s\n", track);
            return 1;
        }
        double took = seconds_since(start);
        best = std::min(best, took);
        total += took;
        if (i + 1 < rounds)
            terrain_free(&terrain);
    }
    std::printf("terrain_load %s (%dx%d vertices, %d tile types, no GL): best %.1f ms, mean %.1f ms over %d\n",
                track, terrain.size, terrain.size, terrain.tile_count, best * 1e3, total / rounds * 1e3, rounds);

    // Query points spread over the field and a margin around it, drawn
    // beforehand so that only the queries are timed.
    const int count = 1 << 20;
    const int passes = 16;
    std::mt19937 random(1);
    std::uniform_real_distribution<float> coordinate(-0.05f * terrain.extent, 1.05f * terrain.extent);
    std::vector<float> xs(count), zs(count);
    for (int i = 0; i < count; i++) {
        xs[i] = coordinate(random);
        zs[i] = coordinate(random);
    }

    double sum = 0.0;
    Clock::time_point start = Clock::now();
    for (int pass = 0; pass < passes; pass++)
        for (int i = 0; i < count; i++)
            sum += terrain_height_at(&terrain, xs[i], zs[i]);
    double took = seconds_since(start);
    double queries = static_cast<double>(count) * passes;
    std::printf("terrain_height_at: %.2f ns a query, %.1f million a second (checksum %.6g)\n", took / queries * 1e9,
                queries / took / 1e6, sum);

    float normal[3];
    double normal_sum = 0.0;
    start = Clock::now();
    for (int pass = 0; pass < passes; pass++)
        for (int i = 0; i < count; i++) {
            terrain_triangle_normal(&terrain, xs[i], zs[i], normal);
            normal_sum += normal[0] + normal[2];
        }
    took = seconds_since(start);
    std::printf("terrain_triangle_normal: %.2f ns a query, %.1f million a second (checksum %.6g)\n",
                took / queries * 1e9, queries / took / 1e6, normal_sum);

    terrain_free(&terrain);
    return 0;
}
