// Test support: a window to draw into on the tests' X display (xvfb-run),
// shared by the drawing tests of a suite. For the tests of resources and the
// components above it.
#pragma once

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdlib>

#include "platform/kova_window.h"
#include "resources/font.h"
#include "resources/gl_ext.h"
#include "resources/shaders.h"

namespace testsupport {

// Opens a window of width x height with a depth buffer and begins its first
// frame, which the caller ends with kova_end_frame once its set-up is drawn.
// Fatal failures when there is no display, window or frame.
inline void gl_window_open(const char *title, int width, int height, KovaWindow **window, KovaSurface **surface)
{
    const char *display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "needs an X display (run under xvfb-run)";
    *window = kova_open_window(title, width, height, 24, 0, 16, 0, 0);
    ASSERT_NE(*window, nullptr);
    *surface = nullptr;
    // The first frames may be refused while the window is mapped.
    for (int attempt = 0; attempt < 100 && !*surface; attempt++)
        *surface = kova_begin_frame(*window);
    ASSERT_NE(*surface, nullptr);
}

// Within a begun frame: the drawing state the game's start-up sets up once
// its window is open (extensions, shader programs where supported, fonts),
// with pixel rows packed byte by byte for reading frames back.
inline void gl_window_use_game_drawing()
{
    gl_init_extensions();
    if (gl_caps.fragment_shader)
        shader_init_programs();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    fonts_init();
}

}  // namespace testsupport
