// Times the readers of a track's files on the crowded and oversized files
// that fuzzing found: a lines file of 45 lines of 3000 equal points in one
// row (pruned at race start), a billboards file of 100,000 different
// texture names, and 1000 statues naming one shape of 65536 spheres (with
// the memory the statues' shapes take).
//
//   bench_track_files [scratch folder, default /tmp/rl-bench-track-files]
//
// Runs without a window: textures are not uploaded, so the billboards time
// is the reading and the interning of the names.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "resources/data_dir.h"
#include "resources/shape.h"
#include "robot/robot_lines.h"
#include "terrain/terrain.h"
#include "track/track.h"
#include "track/track_objects.h"

#include "bench_clock.h"

namespace {

void write(const std::string &path, const std::string &text)
{
    if (!file_write_atomic(path.c_str(), text.data(), text.size())) {
        std::fprintf(stderr, "bench_track_files: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::string home = argc > 1 ? argv[1] : "/tmp/rl-bench-track-files";
    std::filesystem::remove_all(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("RL_HOME", RL_GAME_DIR, 0);
    terrain_gl_uploads = 0;
    std::string folder = std::string(data_dir(0)) + "bench";
    static const char *track = "bench";
    track_hooks.track_name = &track;

    // 44 crowded first-lap lines and one more, of 3000 equal points each.
    std::string lines = "ct03 3\n45\n";
    for (int l = 0; l < 45; l++) {
        lines += "3000 1000 2000 0 1000000 1000000 0 0 0\n";
        for (int j = 0; j < 3000; j++)
            lines += "[5.000000 2.000000 5.000000] 30.000000 0.000000\n";
    }
    lines += "0\n0\n";
    write(folder + "/lines_amateur", lines);
    robot_lines_create(1, 2);
    Clock::time_point start = Clock::now();
    robot_lines_load(1);
    double load = seconds_since(start);
    std::printf("lines file %.1f MB: loaded and pruned in %.3f s, %lld segment pairs tested\n",
                static_cast<double>(lines.size()) / 1e6, load, robot_lines_segment_pairs_tested);
    robot_learning_enabled = 0;
    robot_lines_free();

    // Billboards with 100,000 different texture names.
    std::string billboards;
    char line[256];
    for (int i = 0; i < 100000; i++) {
        std::snprintf(line, sizeof line, "[%d 0 %d] 5 1 @billboards/tree-%d.png\n", i % 500, i / 500, i);
        billboards += line;
    }
    write(folder + "/billboards", billboards);
    dynarray_create(&track_objects.billboards, static_cast<int>(sizeof(Billboard)));
    dynarray_create(&track_objects.billboard_order, static_cast<int>(sizeof(int32_t)));
    start = Clock::now();
    load_billboards("@bench/billboards");
    std::printf("billboards file of %d names: read in %.3f s\n", track_objects.billboards.count,
                seconds_since(start));

    // 1000 statues of one 65536-sphere shape.
    std::string shape = std::to_string(SHAPE_MAX_SPHERES) + "\n";
    for (int i = 0; i < SHAPE_MAX_SPHERES; i++)
        shape += "0 1 0 1 1 1 1\n";
    write(folder + "/big.shp", shape);
    std::string statues;
    for (int i = 0; i < 1000; i++) {
        std::snprintf(line, sizeof line, "[%d 0 100] 0 NULL @tree.png @bench/big.shp\n", i);
        statues += line;
    }
    write(folder + "/statues", statues);
    dynarray_create(&track_objects.statues, static_cast<int>(sizeof(Statue)));
    start = Clock::now();
    load_statues("@bench/statues");
    double statue_time = seconds_since(start);
    std::set<const ShapeSphere *> arrays;
    size_t bytes = 0;
    for (int i = 0; i < track_objects.statues.count; i++) {
        const CollisionShape *s = track_statue(i)->shape;
        if (!s)
            continue;
        bytes += sizeof(CollisionShape);
        if (arrays.insert(s->spheres).second)
            bytes += sizeof(ShapeSphere) * static_cast<size_t>(s->sphere_count);
    }
    std::printf("%d statues of one %d-sphere shape: read in %.3f s, their shapes take %.2f MB\n",
                track_objects.statues.count, SHAPE_MAX_SPHERES, statue_time, static_cast<double>(bytes) / 1e6);
    std::filesystem::remove_all(home);
    return 0;
}
