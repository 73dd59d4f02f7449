// Test support: one frame of the game's flat drawing (HUD, overlay, menu
// pages) in a viewport of w x h at the window's bottom left, read back
// before the swap. For the tests of the game and the components above it.
#pragma once

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstddef>
#include <vector>

#include "game/game_state.h"
#include "game/hud.h"
#include "platform/kova_window.h"

namespace testsupport {

// The frame's pixels, RGB, bottom row first; all black when no frame could
// be begun (a failure of its own).
template <typename Fn>
std::vector<unsigned char> frame_read_back(KovaWindow *window, int w, int h, Fn draw, float background = 0.0f)
{
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    KovaSurface *surface = nullptr;
    for (int attempt = 0; attempt < 100 && !surface; attempt++)
        surface = kova_begin_frame(window);
    EXPECT_NE(surface, nullptr);
    if (!surface)
        return rgb;
    game.window_width = w;
    game.window_height = h;
    glDisable(GL_SCISSOR_TEST);
    glClearColor(background, background, background, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    set_projection(static_cast<float>(w), static_cast<float>(h));
    draw();
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    kova_end_frame(window);
    return rgb;
}

}  // namespace testsupport
