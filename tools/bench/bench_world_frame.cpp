// Times whole race frames on the default track in a 1024 x 768 window: ten
// bikes on the starting gate, the camera circling them, every frame the
// terrain upkeep and the world frame (sky, fog, terrain, bikes, statues,
// billboards, lens flares). Prints frames per second and what a frame drew.
//
//   bench_world_frame [frames, default 600]
//
// Run it under Xvfb for the software renderer's figures:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/tools/bench/bench_world_frame
// The game folder of the build is the data folder unless RL_HOME says else.
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bike/bike.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "game/game_state.h"
#include "game/race.h"
#include "game/render_objects.h"
#include "game/render_world.h"
#include "game/settings.h"
#include "game/startup.h"
#include "menu/menu_state.h"
#include "platform/kova_window.h"
#include "resources/font.h"
#include "resources/gl_ext.h"
#include "resources/model.h"
#include "resources/shaders.h"
#include "resources/texture.h"
#include "terrain/terrain.h"
#include "terrain/terrain_lod.h"
#include "track/track.h"

#include "bench_clock.h"

namespace {

// The width and height are only the size asked for: the camera frames take theirs from the surface
// each frame hands back. BIKES must not exceed MAX_BIKES, as it bounds the filling of the slots
// array.
constexpr int WIDTH = 1024, HEIGHT = 768, BIKES = 10;

}  // namespace

int main(int argc, char **argv)
{
    // Text that is no number reads as 0 and is raised to 1, so the division by frames in the
    // camera angle stays defined.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    setenv("RL_HOME", RL_GAME_DIR, 0);
    if (!bike_scene_find_data()) {
        std::fprintf(stderr, "bench_world_frame: no game data\n");
        return 1;
    }
    settings_reset();
    startup_derive_detail_options();
    terrain_gl_uploads = 1;
    bike_gl_uploads = 1;
    game.window = kova_open_window("bench_world_frame", WIDTH, HEIGHT, 24, 0, 16, 0, 0);
    if (!game.window) {
        std::fprintf(stderr, "bench_world_frame: no window (is DISPLAY set?)\n");
        return 1;
    }
    KovaSurface *surface = nullptr;
    // Stops at the first surface and gives up after 100 tries. The GL setup below runs inside this
    // one opened frame, which is ended before the race is loaded and is not part of the timing.
    for (int attempt = 0; attempt < 100 && !surface; attempt++)
        surface = kova_begin_frame(game.window);
    if (!surface) {
        std::fprintf(stderr, "bench_world_frame: the window gives no frame\n");
        return 1;
    }
    game.window_width = surface->width;
    game.window_height = surface->height;
    gl_init_extensions();
    if (gl_caps.fragment_shader)
        shader_init_programs();
    glEnable(GL_CULL_FACE);
    // GL's default alignment of 4 pads rows: a 5-pixel RGB row of 15 bytes would be taken as 16.
    // With 1, tightly packed rows are read and written as they lie.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    fonts_init();
    game.title_texture = texture_load("!@title.ppm");
    kova_end_frame(game.window);
    std::printf("renderer: %s; shader programs %s, pixel buffers %s\n", gl_caps.renderer,
                gl_caps.fragment_shader ? "on" : "off", gl_caps.pixel_buffer_object ? "on" : "off");

    static const char *dirs[] = {"rabbithill"};
    game.track_dirs = dirs;
    game.track_count = 1;
    game.terrain = &terrain_storage;
    settings.track.index = 0;
    startup_install_track_hooks();
    physics_world_create();
    physics.terrain = game.terrain;
    // The whole array is set to empty first, so with BIKES at 10, slot 0 is the human, 1 to 9 are
    // robots and any further ones stay empty.
    int slots[MAX_BIKES];
    for (int &type : slots)
        type = SLOT_EMPTY;
    slots[0] = SLOT_HUMAN;
    for (int i = 1; i < BIKES; i++)
        slots[i] = SLOT_ROBOT;
    Clock::time_point start = Clock::now();
    start_race(slots, 0, 0, 0, 3, 0);
    // Counts the entries that hold a bike, so the line printed tells how many really started, not
    // how many were asked for.
    int bikes = 0;
    for (Bike *bike : race.bikes)
        bikes += bike != nullptr;
    std::printf("race start on rabbithill with %d bikes: %.0f ms\n", bikes, seconds_since(start) * 1e3);
    // Must come before the camera takes positions[0] as the centre of its circle.
    if (!start_gates.count) {
        std::fprintf(stderr, "bench_world_frame: the track has no starting gate\n");
        return 1;
    }

    // The camera circles the gate 30 ft out, 8 ft up, looking at it.
    const float *gate = start_gates.positions[0];
    long long triangles = 0, vertices = 0, meshes = 0, billboards = 0, polygons = 0, ground_calls = 0;
    start = Clock::now();
    // Processor time is kept beside the wall clock, which also runs on while the thread waits.
    const double cpu_start = thread_cpu_seconds();
    int drawn = 0;
    for (int i = 0; i < frames; i++) {
        surface = kova_begin_frame(game.window);
        // A frame without a surface still uses up its index, so the camera skips that angle; drawn
        // is not raised, and the averages divide by drawn, not by frames.
        if (!surface)
            continue;
        game.window_width = surface->width;
        game.window_height = surface->height;
        // With 600 frames, frame 150 gives a quarter turn: the eye stands at the gate's x and 30
        // ft further along z.
        const float a = 2.0f * static_cast<float>(M_PI) * static_cast<float>(i) / static_cast<float>(frames);
        float eye[3] = {gate[0] + 30 * std::cos(a), 0, gate[2] + 30 * std::sin(a)};
        // The ground is sampled under the eye itself, so the camera follows the slope around the
        // gate, while the target keeps to the ground height at the gate.
        eye[1] = terrain_height_at(&terrain_storage, eye[0], eye[2]) + 8;
        const float target[3] = {gate[0], terrain_height_at(&terrain_storage, gate[0], gate[2]) + 3, gate[2]};
        terrain_refresh_step(&terrain_storage);
        render_view_look_at(eye, target);
        // The counters are added up as the figures of the frame just drawn, so they are read after
        // the view is rendered and before the next one.
        triangles += model_triangles_drawn;
        vertices += model_vertices_drawn;
        meshes += model_meshes_drawn;
        ground_calls += terrain_draw_calls;
        billboards += billboards_drawn;
        polygons += terrain_storage.stat_ground_polygons;
        kova_end_frame(game.window);
        drawn++;
    }
    // Waits until GL has carried out all queued commands; otherwise the clock would stop with
    // drawing still outstanding.
    glFinish();
    const double took = seconds_since(start);
    const double cpu = thread_cpu_seconds() - cpu_start;
    // Guards the divisions below when no frame was drawn. The per-frame counts are whole-number
    // divisions, so 1999 billboards over 600 frames print as 3.
    if (drawn > 0) {
        std::printf("race frames at %dx%d over %d frames: %.1f frames a second (%.2f ms a frame)\n", WIDTH, HEIGHT,
                    drawn, drawn / took, took / drawn * 1e3);
        std::printf("main thread: %.2f ms of processor time a frame\n", cpu / drawn * 1e3);
        std::printf("per frame: %lld ground polygons in %lld draw calls; %lld model triangles, %lld model vertices "
                    "in %lld draw calls; %lld billboards\n",
                    polygons / drawn, ground_calls / drawn, triangles / drawn, vertices / drawn, meshes / drawn,
                    billboards / drawn);
    }
    race_free_bikes();
    free_track();
    physics_world_destroy();
    lens_flares_reset_readback();
    kova_close_window(game.window);
    return 0;
}
