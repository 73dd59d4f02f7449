// Test support: the game program run on an Xvfb of each test's own, with a
// home folder of its own, so key presses, windows, settings and logs of one
// test never reach another's. For the tests of resources and the components
// above it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/private_xvfb.h"
#include "common/program_home.h"
#include "resources/data_dir.h"

namespace testsupport {

// Each test sets this process's environment to the program's (children
// started with spawn_child inherit it) and starts the X server; a game still
// running at the end is killed, and the environment comes back.
class GameProgramTest : public ::testing::Test {
protected:
    explicit GameProgramTest(const char *prefix) : prefix_(prefix) {}

    void SetUp() override
    {
        ASSERT_TRUE(files.make(prefix_));
        root = files.root;
        home = files.home;
        files.use_here();
        data_dir_reset();
        ASSERT_TRUE(xvfb.start()) << "Xvfb did not start";
    }
    void TearDown() override
    {
        if (game > 0) {
            kill(game, SIGKILL);
            waitpid(game, nullptr, 0);
            game = -1;
        }
        xvfb.stop();
        files.remove();
        data_dir_reset();
    }
    std::string log() const { return files.log(); }

    ProgramHome files;
    std::string root;  // the test's temporary folder
    std::string home;  // the game's home folder in it
    PrivateXvfb xvfb;
    pid_t game = -1;

private:
    const char *prefix_;
};

}  // namespace testsupport
