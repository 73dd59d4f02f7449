// A small GL compatibility-profile context for the GL tests: a hidden 64x64
// SDL window, made current once per test program. A test that cannot get a
// display fails; it never skips.
#pragma once

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/read_file.h"
#include "platform/kova_log.h"
#include "resources/gl_ext.h"

constexpr int GL_TEST_SIZE = 64;

class GlTestContext {
public:
    static GlTestContext &get()
    {
        static GlTestContext context;
        return context;
    }
    bool ok() const { return context_ != nullptr; }
    const std::string &error() const { return error_; }
    // Leaves the thread without a current context until make_current.
    void release() { SDL_GL_MakeCurrent(window_, nullptr); }
    void make_current() { SDL_GL_MakeCurrent(window_, context_); }

private:
    GlTestContext()
    {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            error_ = std::string("SDL_Init: ") + SDL_GetError();
            return;
        }
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
        window_ = SDL_CreateWindow("gl test", 0, 0, GL_TEST_SIZE, GL_TEST_SIZE, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window_) {
            error_ = std::string("SDL_CreateWindow: ") + SDL_GetError();
            return;
        }
        context_ = SDL_GL_CreateContext(window_);
        if (!context_)
            error_ = std::string("SDL_GL_CreateContext: ") + SDL_GetError();
    }
    ~GlTestContext()
    {
        if (context_)
            SDL_GL_DeleteContext(context_);
        if (window_)
            SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    SDL_Window *window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    std::string error_;
};

// Fixture for tests that draw: a current context, gl_caps filled from it and
// the log sent to a file of this test's own.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GlTestContext &context = GlTestContext::get();
        ASSERT_TRUE(context.ok()) << "no GL context (is DISPLAY set?): " << context.error();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        log_path_ = ::testing::TempDir() + "rl_gl_" + std::to_string(getpid()) + "_" + name + ".log";
        setenv("KOVA_LOGFILE", log_path_.c_str(), 1);
        kova_log_reset();
        gl_init_extensions();
    }
    void TearDown() override
    {
        kova_log_reset();
        unsetenv("KOVA_LOGFILE");
        std::remove(log_path_.c_str());
    }
    std::string log_text() const { return testsupport::read_file(log_path_); }

    std::string log_path_;
};
