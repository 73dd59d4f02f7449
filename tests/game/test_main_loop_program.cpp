// The game program's main loop from the outside: a key press sent through
// the X server takes a screenshot, "--record-video" feeds ffmpeg, and
// "--record-audio" writes one block per game tick. Each test runs the game on
// an Xvfb of its own, so key presses cannot reach another test's window, and
// waits for what the game has done (with --debug the log tells when the menu
// is drawn and when it closes), never a fixed time.
#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/game_program_fixture.h"
#include "common/program_wait.h"
#include "common/read_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testsupport::wait_for_file;

// The track the data set always holds.
constexpr const char *TEST_TRACK = "rabbithill";
constexpr long AUDIO_BLOCK_BYTES = 1380;  // one game tick of recorded audio

class MainLoopProgram : public testsupport::GameProgramTest {
protected:
    MainLoopProgram() : GameProgramTest("rl_program") {}
    testsupport::ProgramLog game_log;

    void SetUp() override
    {
        GameProgramTest::SetUp();
        game_log.path = home + "lastlog.txt";
    }
    // The game's window once it is shown, with the keyboard's focus.
    std::string focused_window()
    {
        std::string window =
            run_text("timeout 90 xdotool search --sync --onlyvisible --name '^Rutline$' | head -n 1");
        window.erase(window.find_last_not_of("\n") + 1);
        if (!window.empty()) {
            EXPECT_EQ(std::system(("xdotool windowfocus --sync " + window).c_str()), 0);
        }
        return window;
    }
    // The main menu that start-up opens over the race, drawn.
    void wait_for_main_menu() { ASSERT_TRUE(game_log.wait_for("Menu: Main Menu, item 0\n")) << log(); }
    // Esc closes the main menu.
    void close_main_menu(const std::string &window)
    {
        ASSERT_EQ(std::system(("xdotool key --window " + window + " Escape").c_str()), 0);
        ASSERT_TRUE(game_log.wait_for("Menu closed\n")) << log();
    }
    // Ends the game the orderly way; its exit status.
    int stop_game()
    {
        kill(game, SIGTERM);
        int status = wait_exit(game, testsupport::PROGRAM_WAIT_SECONDS);
        if (status >= 0)
            game = -1;
        return status;
    }
};

}  // namespace

TEST_F(MainLoopProgram, ScreenshotKeyWritesANumberedPng)
{
    game = spawn_child({RL_GAME_EXE, "--debug", "--track", TEST_TRACK}, -1, -1);
    std::string window = focused_window();
    ASSERT_FALSE(window.empty()) << log();
    // With the main menu closed the screenshot key reaches the game.
    wait_for_main_menu();
    close_main_menu(window);
    ASSERT_EQ(std::system(("xdotool key --window " + window + " s").c_str()), 0);
    std::string png = home + "screenshot001.png";
    ASSERT_TRUE(game_log.wait_for("Saved \"screenshot001.png\"")) << log();
    ASSERT_TRUE(wait_for_file(png, 33)) << log();
    EXPECT_EQ(std::system(("pngcheck -q '" + png + "' > /dev/null").c_str()), 0);
    EXPECT_EQ(stop_game(), 0);
}

TEST_F(MainLoopProgram, RecordedVideoIsReadByFfmpegAndItsEndDoesNotStopTheGame)
{
    // Each end only in its own process, so that ffmpeg's exit closes the pipe.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    game = spawn_child({RL_GAME_EXE, "--debug", "--track", TEST_TRACK, "--record-video", "--lock-fps", "30"}, -1,
                       fds[1]);
    std::string md5 = root + "/frames.md5";
    pid_t ffmpeg = spawn_child({"ffmpeg", "-v", "error", "-f", "image2pipe", "-c:v", "ppm", "-i", "-", "-frames:v", "5",
                          "-f", "framemd5", md5},
                         fds[0], -1);
    close(fds[0]);
    close(fds[1]);
    wait_for_main_menu();
    ASSERT_EQ(wait_exit(ffmpeg, testsupport::PROGRAM_WAIT_SECONDS), 0) << log();
    std::ifstream in(md5);
    int frames = 0;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            frames++;
    EXPECT_EQ(frames, 5);
    // ffmpeg has gone and the game has seen its video end; it runs on: its
    // menu closes on Esc.
    ASSERT_TRUE(game_log.wait_for("Video output stopped")) << log();
    std::string window = focused_window();
    ASSERT_FALSE(window.empty()) << log();
    close_main_menu(window);
    EXPECT_EQ(kill(game, 0), 0) << "the closed pipe ended the game";
    EXPECT_EQ(stop_game(), 0);
}

TEST_F(MainLoopProgram, RecordedAudioIsOneBlockPerGameTick)
{
    // Under --warp every frame runs 100 game ticks, each writing 1380 bytes.
    std::string raw = root + "/audio.raw";
    game = spawn_child({RL_GAME_EXE, "--track", TEST_TRACK, "--record-audio", raw, "--warp"}, -1, -1);
    ASSERT_TRUE(wait_for_file(raw, 100 * AUDIO_BLOCK_BYTES)) << log();
    ASSERT_EQ(stop_game(), 0);
    struct stat info;
    ASSERT_EQ(stat(raw.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 0);
    EXPECT_EQ(info.st_size % (100 * AUDIO_BLOCK_BYTES), 0) << info.st_size;
}

// "--track" starts a race at once: once the menu over it is closed the
// riders ride the default track, and the program shuts down in order when
// asked to.
TEST_F(MainLoopProgram, TrackStartsARaceThatRunsUntilTheProgramEnds)
{
    // The recorded audio counts the game ticks: one block each.
    std::string raw = root + "/audio.raw";
    game = spawn_child({RL_GAME_EXE, "--debug", "--track", TEST_TRACK, "--record-audio", raw}, -1, -1);
    ASSERT_GT(game, 0);
    // The race is up once its bikes are made and the stale textures purged.
    ASSERT_TRUE(game_log.wait_for("MB texture memory used")) << log();
    std::string window = focused_window();
    ASSERT_FALSE(window.empty()) << log();
    wait_for_main_menu();
    close_main_menu(window);
    // Two seconds of the race.
    ASSERT_TRUE(wait_for_file(raw, 256 * AUDIO_BLOCK_BYTES)) << log();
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
    // Every texture, model and shape the start-up and the race ask for is in
    // the data set: the log names none that could not be opened.
    for (const char *failure : {"Can't open texture", "Can't load", "missing shape"})
        EXPECT_EQ(text.find(failure), std::string::npos) << failure;
}
