// Times the drawing of the default track's terrain in a 1024 x 768 window:
// a camera flies a loop over the field a few feet above the ground, and every
// frame updates the ground textures and draws the terrain. Prints frames per
// second and ground polygons per frame, and the costs around them: the load,
// the first update (every coarse texture), one window texture, and the
// threshold rebuild whole and in refresh-step slices.
//
//   bench_terrain_draw [frames, default 600] [track folder, default @rabbithill]
//
// Run it under Xvfb for the software renderer's figures:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/tools/bench/bench_terrain_draw
// The game folder of the build is the data folder unless RL_HOME says else.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/kova_window.h"
#include "resources/gl_ext.h"
#include "resources/shared_state.h"
#include "resources/vec3.h"
#include "terrain/terrain.h"
#include "terrain/terrain_ground.h"
#include "terrain/terrain_lod.h"

#include "bench_clock.h"

namespace {

constexpr int WIDTH = 1024, HEIGHT = 768;

// A perspective camera at eye looking along dir (y up), 70 degrees across.
void set_camera(const float eye[3], const float dir[3])
{
    glViewport(0, 0, WIDTH, HEIGHT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double near = 0.5, w = near * std::tan(35.0 * M_PI / 180.0), h = w * HEIGHT / WIDTH;
    glFrustum(-w, w, -h, h, near, 20000.0);
    glMatrixMode(GL_MODELVIEW);
    // Eye axes: back = -dir, right = dir x world up, up = back x right.
    const float world_up[3] = {0, 1, 0};
    float back[3], right[3], up[3];
    v3_scale(back, dir, -1.0f);
    v3_cross(right, dir, world_up);
    v3_normalise(right);
    v3_cross(up, back, right);
    const GLfloat view[16] = {
        right[0], up[0], back[0], 0, right[1], up[1], back[1], 0, right[2], up[2], back[2], 0,
        -v3_dot(right, eye), -v3_dot(up, eye), -v3_dot(back, eye), 1,
    };
    glLoadMatrixf(view);
}

// The camera of frame i of a loop around the field's middle.
void camera_at(const Terrain &t, int i, int frames, float eye[3], float dir[3])
{
    const float a = 2.0f * static_cast<float>(M_PI) * static_cast<float>(i) / static_cast<float>(frames);
    const float r = t.extent * 0.3f, mid = t.extent * 0.5f;
    eye[0] = mid + r * std::cos(a);
    eye[2] = mid + r * std::sin(a);
    eye[1] = terrain_height_at(&t, eye[0], eye[2]) + 6.0f;
    v3_set(dir, -std::sin(a), -0.15f, std::cos(a));
    v3_normalise(dir);
}

}  // namespace

int main(int argc, char **argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    const char *track = argc > 2 ? argv[2] : "@rabbithill";
    setenv("RL_HOME", RL_GAME_DIR, 0);
    options.ground_detail = 0.125f / 50;  // the settings' defaults
    options.ground_texture_skip = 1;
    options.ground_texture_size = 128;

    KovaWindow *window = kova_open_window("bench_terrain_draw", WIDTH, HEIGHT, 24, 8, 24, 0, 0);
    if (!window) {
        std::fprintf(stderr, "bench_terrain_draw: no window (is DISPLAY set?)\n");
        return 1;
    }
    gl_init_extensions();
    std::printf("renderer: %s\n", gl_caps.renderer);

    static Terrain terrain;
    Clock::time_point start = Clock::now();
    if (!terrain_load(&terrain, track)) {
        std::fprintf(stderr, "bench_terrain_draw: cannot load %s\n", track);
        kova_close_window(window);
        return 1;
    }
    std::printf("terrain_load %s (%dx%d vertices, ground textures of %d pixels, %s): %.0f ms\n", track, terrain.size,
                terrain.size, terrain.ground_texture_size, terrain.framebuffer ? "framebuffer object" : "copy",
                seconds_since(start) * 1e3);

    // The threshold rebuild: whole, then in the slices of the refresh step.
    terrain.edit_generation++;
    start = Clock::now();
    terrain_rebuild_thresholds(&terrain, TERRAIN_UNLIMITED_BUDGET);
    const double whole = seconds_since(start);
    terrain.edit_generation++;
    int slices = 0;
    double longest = 0.0;
    for (int done = 0; !done; slices++) {
        start = Clock::now();
        done = terrain_rebuild_thresholds(&terrain, TERRAIN_REFRESH_BUDGET);
        longest = std::max(longest, seconds_since(start));
    }
    std::printf("threshold rebuild: whole %.1f ms; in %d refresh-step slices of %d units, the longest %.2f ms\n",
                whole * 1e3, slices, TERRAIN_REFRESH_BUDGET, longest * 1e3);

    float eye[3], dir[3];
    camera_at(terrain, 0, frames, eye, dir);
    std::copy(eye, eye + 3, terrain.camera_pos);
    std::copy(dir, dir + 3, terrain.camera_dir);
    start = Clock::now();
    terrain_update_ground_textures(&terrain);
    glFinish();
    std::printf("first ground texture update (%d coarse textures and one window texture): %.0f ms\n",
                (1 << (terrain.levels - 6)) * (1 << (terrain.levels - 6)), seconds_since(start) * 1e3);
    start = Clock::now();
    int renders = 0;
    for (; renders < 200; renders++) {
        bool all = true;
        for (int level = options.ground_texture_skip; level < TERRAIN_WINDOW_LEVELS; level++)
            for (int slot = 0; slot < TERRAIN_WINDOW_SLOTS; slot++)
                all = all && terrain.window_valid[level][slot];
        if (all)
            break;
        terrain_update_ground_textures(&terrain);
    }
    glFinish();
    std::printf("window textures: %d rendered in %.1f ms, %.2f ms each\n", renders, seconds_since(start) * 1e3,
                renders ? seconds_since(start) * 1e3 / renders : 0.0);

    // The flight twice: as the game draws it (refresh step, ground texture
    // update, drawing), then the drawing alone.
    for (int upkeep = 1; upkeep >= 0; upkeep--) {
        long long polygons = 0;
        int most = 0, least = INT_MAX, drawn = 0;
        start = Clock::now();
        for (int i = 0; i < frames; i++, drawn++) {
            if (!kova_begin_frame(window))
                break;
            camera_at(terrain, i, frames, eye, dir);
            std::copy(eye, eye + 3, terrain.camera_pos);
            std::copy(dir, dir + 3, terrain.camera_dir);
            if (upkeep)
                terrain_refresh_step(&terrain);
            glClearColor(0.6f, 0.7f, 0.9f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            if (upkeep)
                terrain_update_ground_textures(&terrain);
            set_camera(eye, dir);
            glDisable(GL_DEPTH_TEST);
            terrain_draw(&terrain);
            polygons += terrain.stat_ground_polygons;
            most = std::max(most, terrain.stat_ground_polygons);
            least = std::min(least, terrain.stat_ground_polygons);
            kova_end_frame(window);
        }
        glFinish();
        const double took = seconds_since(start);
        if (drawn == 0)
            break;
        std::printf("%s at %dx%d over %d frames: %.1f frames a second (%.2f ms a frame)\n",
                    upkeep ? "terrain frames with their upkeep" : "terrain drawing alone", WIDTH, HEIGHT, drawn,
                    drawn / took, took / drawn * 1e3);
        if (upkeep)
            std::printf("ground polygons per frame: mean %lld, least %d, most %d\n", polygons / drawn, least, most);
    }

    terrain_free(&terrain);
    kova_close_window(window);
    return 0;
}
