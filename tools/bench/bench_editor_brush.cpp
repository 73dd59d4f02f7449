// Times one editor brush application of the largest radius (64 pixels in a
// window 768 pixels high at zoom 1) on the default track, for several tools,
// and the commit and undo that follow a stroke.
//
//   bench_editor_brush [track folder, default @rabbithill] [rounds, default 20]
//
// The game folder of the build is the data folder unless RL_HOME says else.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "editor/editor_state.h"
#include "game/game_state.h"
#include "terrain/terrain.h"

#include "bench_clock.h"

namespace {

double ms_since(Clock::time_point start)
{
    return seconds_since(start) * 1e3;
}

struct Tool {
    int tool;
    float strength;
    const char *name;
};

}  // namespace

int main(int argc, char **argv)
{
    const char *track = argc > 1 ? argv[1] : "@rabbithill";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    setenv("RL_HOME", RL_GAME_DIR, 0);
    terrain_gl_uploads = 0;
    static Terrain terrain;
    if (!terrain_load(&terrain, track)) {
        std::fprintf(stderr, "bench_editor_brush: cannot load %s\n", track);
        return 1;
    }
    game.window_width = 1024;
    game.window_height = 768;
    game.view_half_width = 4.0f / 3.0f;
    game.view_half_height = 1;
    editor_init(&terrain);
    const float feet = 64 * editor_pixel_feet();
    const double vertices = 3.14159 * (feet / terrain.spacing) * (feet / terrain.spacing);
    std::printf("track %s: %d x %d vertices, brush radius %.1f ft, about %.0f vertices under it\n", track,
                terrain.size, terrain.size, static_cast<double>(feet), vertices);

    const Tool tools[] = {{TOOL_RAISE, 8, "Raise"},
                          {TOOL_SMOOTH, 8, "Smooth (strength 8)"},
                          {TOOL_SMUDGE, 8, "Smudge (strength 8)"},
                          {TOOL_GRADIENT_LINEAR_PAINT, 1, "Gradient Linear Paint"}};
    editor.profile[0] = {0, 0};
    editor.profile[1] = {100, 20};
    editor.profile_count = 2;
    for (const Tool &t : tools) {
        editor.tool = t.tool;
        editor.strength = t.strength;
        double best = 1e30, total = 0;
        for (int i = 0; i < rounds; i++) {
            // A new place each round, so every application writes.
            game.mouse_x = 512 + (i % 5) * 8;
            game.mouse_y = 384 + (i / 5) * 8;
            editor_height_press();
            editor.trail_x -= 4;  // Smudge: the stroke came from the left
            const Clock::time_point start = Clock::now();
            editor_brush_apply();
            const double ms = ms_since(start);
            best = std::min(best, ms);
            total += ms;
        }
        std::printf("%-24s best %8.3f ms  mean %8.3f ms  (%.1f ns a vertex)\n", t.name, best, total / rounds,
                    best * 1e6 / vertices);
    }
    Clock::time_point start = Clock::now();
    editor_commit();
    std::printf("commit after a stroke      %8.3f ms\n", ms_since(start));
    start = Clock::now();
    editor_undo();
    std::printf("undo of that stroke        %8.3f ms\n", ms_since(start));
    editor_free();
    terrain_free(&terrain);
    return 0;
}
