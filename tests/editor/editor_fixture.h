// Test support for the editor: a small synthetic terrain (levels 7, 257 x 257
// vertices one foot apart) handed to the editor, with a window of 256 x 256
// pixels at zoom 1, so that one pixel is one foot. The view is centred on
// the field's corner, so the ground point (x, z) lies at the window pixel
// (x + 128, z + 128): every point of the field is right of the panel.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "editor/editor_state.h"
#include "game/game_state.h"
#include "resources/helpers.h"
#include "terrain/terrain.h"

namespace editor_test {

constexpr int LEVELS = 7;
constexpr int N = (2 << LEVELS) + 1;
constexpr int TILES = 1 << LEVELS;

class EditorField : public ::testing::Test {
protected:
    void SetUp() override
    {
        terrain_ = new Terrain();
        Terrain &t = *terrain_;
        t.levels = LEVELS;
        t.size = N;
        t.spacing = 1;
        t.tile_size = 2;
        t.extent = static_cast<float>(N - 1);
        t.heights = static_cast<float *>(xmalloc(sizeof(float) * N * N));
        t.shading = static_cast<unsigned char *>(xmalloc(static_cast<size_t>(N) * N * 3));
        t.tilemap = static_cast<unsigned char *>(xmalloc(TILES * TILES));
        std::memset(t.shading, 127, static_cast<size_t>(N) * N * 3);
        std::memset(t.tilemap, 0, TILES * TILES);
        fill([](int, int) { return 0.0f; });
        game.window_width = 256;
        game.window_height = 256;
        game.view_half_width = 1;
        game.view_half_height = 1;
        start_editor();
        cursor(128, 128);
    }
    void start_editor()
    {
        editor_init(terrain_);
        editor.view_x = 0;
        editor.view_z = 0;
    }
    void TearDown() override
    {
        editor_free();
        terrain_free(terrain_);
        delete terrain_;
    }
    // Sets the heights (live and, through a new start, the snapshot).
    void fill(const std::function<float(int, int)> &f)
    {
        for (int z = 0; z < N; z++)
            for (int x = 0; x < N; x++)
                terrain_->heights[x + z * N] = f(x, z);
        terrain_->min_height = terrain_->max_height = terrain_->heights[0];
    }
    void restart(const std::function<float(int, int)> &f)
    {
        editor_free();
        fill(f);
        start_editor();
    }
    static void cursor(int x, int z)
    {
        game.mouse_x = x + 128;
        game.mouse_y = z + 128;
    }
    float height(int x, int z) const { return terrain_->heights[x + z * N]; }
    std::vector<float> heights() const { return std::vector<float>(terrain_->heights, terrain_->heights + N * N); }
    std::vector<unsigned char> shading() const
    {
        return std::vector<unsigned char>(terrain_->shading, terrain_->shading + static_cast<size_t>(N) * N * 3);
    }
    bool all_finite() const
    {
        for (int i = 0; i < N * N; i++)
            if (!std::isfinite(terrain_->heights[i]))
                return false;
        return true;
    }
    Terrain *terrain_ = nullptr;
};

}  // namespace editor_test
