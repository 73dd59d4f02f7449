// A settings save cut short by the end of the program: the next start-up
// removes what it left.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/child_process.h"
#include "common/read_file.h"
#include "common/temp_home.h"
#include "game/settings.h"
#include "resources/data_dir.h"

namespace {

int stop_fd = -1;

void stop_before_rename(const char *)
{
    const char done = 1;
    if (write(stop_fd, &done, 1) != 1)
        _exit(3);
    for (;;)
        pause();
}

}  // namespace

// The program killed while it saves the settings at quit, between writing
// the new file and putting it in place: the old settings file stays, and
// the next start-up removes the temporary file (each run's has a name of
// its own, so they would pile up).
TEST(SettingsSave, ASaveKilledAtQuitLeavesNothingAfterTheNextStartUp)
{
    testsupport::TempHome home;
    ASSERT_TRUE(home.make("rl_settings_kill"));
    settings_reset();
    ASSERT_EQ(save_config(), 1);
    const std::string config = home.home() + "config";
    const std::string before = testsupport::read_file(config);
    for (int run = 0; run < 2; run++) {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        stop_fd = pipe_fds[1];
        const pid_t child = fork_child([] {
            file_write_step_hook = stop_before_rename;
            settings.xres = 1234;
            save_config();
        });
        close(pipe_fds[1]);
        pollfd ready = {pipe_fds[0], POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 30000), 1) << "the save never got to its rename";
        close(pipe_fds[0]);
        kill(child, SIGKILL);
        ASSERT_EQ(wait_exit(child, 10, true), 128 + SIGKILL);
        const std::string left = config + ".tmp" + std::to_string(child);
        ASSERT_TRUE(std::filesystem::exists(left));

        settings_remove_unfinished_save();
        EXPECT_FALSE(std::filesystem::exists(left));
        EXPECT_EQ(testsupport::read_file(config), before);
        int files = 0;
        for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(home.home()))
            files++;
        EXPECT_EQ(files, 1) << "only the settings file";
    }
}
