// The game program's main loop from the outside: a key press sent through
// the X server takes a screenshot, "--record-video" feeds ffmpeg, and
// "--record-audio" writes one block per game tick. Each test runs the game on
// an Xvfb of its own, so key presses cannot reach another test's window.
//
#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/game_program_fixture.h"
#include "common/read_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The track the data set always holds.
constexpr const char *TEST_TRACK = "rabbithill";

bool file_size_at_least(const std::string &path, long size, double seconds)
{
    for (int i = 0; i < seconds * 20; i++) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && info.st_size >= size)
            return true;
        usleep(50000);
    }
    return false;
}

class MainLoopProgram : public testsupport::GameProgramTest {
protected:
    MainLoopProgram() : GameProgramTest("rl_program") {}
    // Ends the game the orderly way; its exit status.
    int stop_game()
    {
        kill(game, SIGTERM);
        int status = wait_exit(game, 20);
        if (status >= 0)
            game = -1;
        return status;
    }
};

}  // namespace

TEST_F(MainLoopProgram, ScreenshotKeyWritesANumberedPng)
{
    game = spawn_child({RL_GAME_EXE, "--track", TEST_TRACK}, -1, -1);
    std::string window = run_text("timeout 30 xdotool search --sync --onlyvisible --name '^Rutline$' | head -n 1");
    ASSERT_FALSE(window.empty()) << log();
    window.erase(window.find_last_not_of("\n") + 1);
    // esc closes the main menu, so the screenshot key reaches the game.
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " key Escape").c_str()), 0);
    usleep(300000);
    ASSERT_EQ(std::system(("xdotool key --window " + window + " s").c_str()), 0);
    std::string png = home + "screenshot001.png";
    ASSERT_TRUE(file_size_at_least(png, 33, 10)) << log();
    EXPECT_EQ(std::system(("pngcheck -q '" + png + "' > /dev/null").c_str()), 0);
    EXPECT_NE(log().find("Saved \"screenshot001.png\""), std::string::npos);
    EXPECT_EQ(stop_game(), 0);
}

TEST_F(MainLoopProgram, RecordedVideoIsReadByFfmpegAndItsEndDoesNotStopTheGame)
{
    // Each end only in its own process, so that ffmpeg's exit closes the pipe.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    game = spawn_child({RL_GAME_EXE, "--track", TEST_TRACK, "--record-video", "--lock-fps", "30"}, -1, fds[1]);
    std::string md5 = root + "/frames.md5";
    pid_t ffmpeg = spawn_child({"ffmpeg", "-v", "error", "-f", "image2pipe", "-c:v", "ppm", "-i", "-", "-frames:v", "5",
                          "-f", "framemd5", md5},
                         fds[0], -1);
    close(fds[0]);
    close(fds[1]);
    ASSERT_EQ(wait_exit(ffmpeg, 60), 0) << log();
    std::ifstream in(md5);
    int frames = 0;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            frames++;
    EXPECT_EQ(frames, 5);
    // ffmpeg has gone: the game runs on without its video.
    usleep(500000);
    EXPECT_EQ(kill(game, 0), 0) << "the closed pipe ended the game";
    EXPECT_EQ(stop_game(), 0);
}

TEST_F(MainLoopProgram, RecordedAudioIsOneBlockPerGameTick)
{
    // Under --warp every frame runs 100 game ticks, each writing 1380 bytes.
    std::string raw = root + "/audio.raw";
    game = spawn_child({RL_GAME_EXE, "--track", TEST_TRACK, "--record-audio", raw, "--warp"}, -1, -1);
    ASSERT_TRUE(file_size_at_least(raw, 100 * 1380, 30)) << log();
    usleep(500000);
    ASSERT_EQ(stop_game(), 0);
    struct stat info;
    ASSERT_EQ(stat(raw.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 0);
    EXPECT_EQ(info.st_size % (100 * 1380), 0) << info.st_size;
}

// "--track" starts a race at once: a robot rides the default track while the
// program runs, and the program shuts down in order when asked to.
TEST_F(MainLoopProgram, TrackStartsARaceThatRunsUntilTheProgramEnds)
{
    game = spawn_child({RL_GAME_EXE, "--track", TEST_TRACK}, -1, -1);
    ASSERT_GT(game, 0);
    // The race is up once its bikes are made and the stale textures purged.
    bool started = false;
    for (int i = 0; i < 300 && !started; i++) {
        started = log().find("MB texture memory used") != std::string::npos;
        usleep(50000);
    }
    ASSERT_TRUE(started) << log();
    sleep(2);
    EXPECT_EQ(stop_game(), 0);
    std::string text = log();
    // Race start's clean-up, the race, then shutdown's, in that order.
    size_t first = text.find("Deallocating bikes");
    size_t race_up = text.find("MB texture memory used");
    size_t last = text.rfind("Deallocating bikes");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, race_up);
    EXPECT_LT(race_up, last);
    EXPECT_NE(text.find("Finished deallocating bikes", last), std::string::npos);
    EXPECT_EQ(text.find("non-finite"), std::string::npos) << "a bike went wrong";
}
