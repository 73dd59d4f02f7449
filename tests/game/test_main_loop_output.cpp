// The main loop's three outputs, in-process through the real window: the
// screenshot key pressed through the X server, video frames read by ffmpeg,
// and the recorded audio of the read-back driver. A track name stands in for
// a loaded track, so the loop stays in the rider view. The tests run on an
// Xvfb of their own, so xdotool's key presses reach this test's window only.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/private_xvfb.h"
#include "common/read_file.h"
#include "common/temp_home.h"
#include "game/controls.h"
#include "game/game_state.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/settings.h"
#include "game/start_options.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "platform/kova_audio.h"
#include "platform/kova_input.h"
#include "platform/kova_time.h"
#include "platform/kova_window.h"
#include "resources/data_dir.h"
#include "resources/helpers.h"

using testsupport::read_file;

namespace {

constexpr int WINDOW_WIDTH = 200;
constexpr int WINDOW_HEIGHT = 150;
constexpr const char *FAKE_TRACK = "fake track";

double now_seconds()
{
    long seconds, microseconds;
    kova_time_now(&seconds, &microseconds);
    return static_cast<double>(seconds) + static_cast<double>(microseconds) * 1e-6;
}

// ffmpeg reading the video: its output is not wanted.
pid_t spawn(const std::vector<std::string> &arguments, int stdin_fd)
{
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = spawn_child(arguments, stdin_fd, quiet);
    close(quiet);
    return pid;
}

long file_size(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Standard output sent into a pipe for a while (the video goes there).
class StdoutTo {
public:
    explicit StdoutTo(int fd)
    {
        std::fflush(stdout);
        saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        dup2(fd, STDOUT_FILENO);
    }
    ~StdoutTo() { restore(); }
    void restore()
    {
        if (saved_ < 0)
            return;
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }

private:
    int saved_ = -1;
};

// What ffmpeg's frame checksums tell of the frames it decoded.
struct DecodedVideo {
    std::string dimensions;  // "WxH"
    std::vector<long> frame_sizes;
};

DecodedVideo read_framemd5(const std::string &path)
{
    DecodedVideo video;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#dimensions 0: ", 0) == 0)
            video.dimensions = line.substr(15);
        if (line.empty() || line[0] == '#')
            continue;
        // stream, dts, pts, duration, size, hash
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && std::getline(fields, field, ','); i++) {
        }
        video.frame_sizes.push_back(std::stol(field));
    }
    return video;
}

std::vector<std::string> ffmpeg_reading_ppm(const std::string &md5_path, int frames)
{
    std::vector<std::string> arguments = {"ffmpeg", "-v", "error", "-f", "image2pipe", "-c:v", "ppm", "-i", "-"};
    if (frames > 0)
        arguments.insert(arguments.end(), {"-frames:v", std::to_string(frames)});
    arguments.insert(arguments.end(), {"-f", "framemd5", md5_path});
    return arguments;
}

PrivateXvfb xvfb;
std::string xvfb_display;

class MainLoopOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (xvfb.start())
            xvfb_display = xvfb.display;
    }

    static void TearDownTestSuite()
    {
        xvfb.stop();
        xvfb_display.clear();
    }

    std::string root;
    std::string home;      // the home data folder, where screenshots go
    std::string game_dir;  // the game's data folder
    testsupport::TempHome temp_home;
    CommandLine line;
    MainLoop loop;
    int console_mark = 0;

    void SetUp() override
    {
        ASSERT_FALSE(xvfb_display.empty()) << "Xvfb did not start";
        setenv("DISPLAY", xvfb_display.c_str(), 1);
        ASSERT_TRUE(temp_home.make("rl_loop_output", "/home"));
        root = temp_home.root();
        home = temp_home.home();
        game_dir = temp_home.use_game_folder("/game/");
        ASSERT_FALSE(game_dir.empty());

        settings_reset();
        game = GameState{};
        race = RaceState{};
        net = NetClient{};
        menu.page = MENU_CLOSED;
        menu.capture = nullptr;
        menu.page_changed = 0;
        for (int slot = 0; slot < MAX_BIKES; slot++)
            race.rider_kind[slot] = RIDER_REMOTE;
        race.rider_kind[0] = RIDER_LOCAL;
        game.followed_slot = 0;
        // All the loop asks of a loaded track.
        game.track_name = FAKE_TRACK;

        // xdotool needs the window on the X server, not a fallback.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        game.window = kova_open_window("Rutline", WINDOW_WIDTH, WINDOW_HEIGHT, 24, 0, 16, 0, 0);
        ASSERT_NE(game.window, nullptr);
        game.video_mode = 1;
        controls_resolve(game.window);
        command_line_defaults(&line);
        console_mark = console_ring.next;
    }

    void TearDown() override
    {
        controls_close();
        kova_audio_close();
        kova_close_window(game.window);
        game = GameState{};
        temp_home.remove();
    }

    void start(FILE *audio_file = nullptr)
    {
        main_loop_init(&loop, &line, audio_file);
    }

    // One frame on the system clock; true when the window gave it a surface.
    bool frame()
    {
        game.window_width = 0;
        EXPECT_EQ(main_loop_frame(&loop), 1) << "the loop ended";
        return game.window_width > 0;
    }

    // Frames until `wanted` have been drawn; false when the window would not
    // give them.
    bool drawn_frames(int wanted)
    {
        int drawn = 0;
        for (int attempt = 0; attempt < 500 && drawn < wanted; attempt++)
            drawn += frame();
        return drawn == wanted;
    }

    // Frames until done() holds or the seconds have passed.
    bool frames_until(const std::function<bool()> &done, double seconds)
    {
        double end = now_seconds() + seconds;
        while (!done() && now_seconds() < end)
            frame();
        return done();
    }

    void frames_for(double seconds)
    {
        frames_until([] { return false; }, seconds);
    }

    std::vector<std::string> console_lines_since_setup()
    {
        std::vector<std::string> lines;
        for (int k = console_ring.next - console_mark; k >= 1; k--)
            lines.push_back(console_line_back(k));
        return lines;
    }

    std::string x_window()
    {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(kova_window_sdl(game.window), &info)) {
            ADD_FAILURE() << "no X window: " << SDL_GetError();
            return "";
        }
        return std::to_string(static_cast<unsigned long>(info.info.x11.window));
    }

    // Frames (which pump the window's messages) until the window has the
    // keyboard focus.
    bool focus_window()
    {
        std::string id = x_window();
        if (id.empty())
            return false;
        SDL_Window *sdl = kova_window_sdl(game.window);
        // Until the window is mapped, focusing it fails.
        double end = now_seconds() + 10;
        while (now_seconds() < end) {
            std::system(("xdotool windowfocus " + id + " 2>/dev/null").c_str());
            if (frames_until([&] { return SDL_GetKeyboardFocus() == sdl; }, 0.2))
                return true;
        }
        return false;
    }
};

struct PngSize {
    int width = -1;
    int height = -1;
};

PngSize png_size(const std::string &path)
{
    std::string bytes = read_file(path);
    PngSize size;
    if (bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0)
        return size;
    auto be32 = [&](size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    size.width = be32(16);
    size.height = be32(20);
    return size;
}

}  // namespace

TEST_F(MainLoopOutput, TheScreenshotKeyThroughTheWindowSavesTheNextNumberedPng)
{
    // Earlier screenshots in either data folder; the run numbers on from
    // the largest.
    std::ofstream(home + "screenshot004.png") << "an earlier shot";
    std::ofstream(game_dir + "screenshot002.png") << "an older one";
    start();
    ASSERT_TRUE(focus_window());
    const std::string first = home + "screenshot005.png";
    const std::string second = home + "screenshot006.png";

    // Without a track the loop turns to the title view, which drops the key.
    game.track_name = nullptr;
    frame();
    ASSERT_EQ(loop.view, VIEW_TITLE);
    ASSERT_EQ(std::system("xdotool key s"), 0);
    frames_for(0.5);
    EXPECT_EQ(file_size(first), -1) << "a screenshot of the title view";
    EXPECT_TRUE(console_lines_since_setup().empty());

    // With the track, in the rider view, the key takes a shot.
    game.track_name = FAKE_TRACK;
    loop.view = VIEW_RIDER;
    ASSERT_EQ(std::system("xdotool key s"), 0);
    EXPECT_TRUE(frames_until([&] { return file_size(first) > 0; }, 10)) << "no " << first;
    ASSERT_EQ(std::system("xdotool key s"), 0);
    EXPECT_TRUE(frames_until([&] { return file_size(second) > 0; }, 10)) << "no " << second;
    frames_for(0.2);

    // No bike stands in the followed slot: the corrections show the free-fly view.
    EXPECT_EQ(loop.view, VIEW_FREE);
    int width = 0, height = 0;
    SDL_GetWindowSize(kova_window_sdl(game.window), &width, &height);
    EXPECT_EQ(width, WINDOW_WIDTH);
    EXPECT_EQ(height, WINDOW_HEIGHT);
    for (const std::string &path : {first, second}) {
        EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0) << path;
        PngSize size = png_size(path);
        EXPECT_EQ(size.width, width) << path;
        EXPECT_EQ(size.height, height) << path;
    }
    EXPECT_EQ(console_lines_since_setup(),
              (std::vector<std::string>{"Saved \"screenshot005.png\"", "Saved \"screenshot006.png\""}));
    EXPECT_EQ(file_size(home + "screenshot007.png"), -1) << "one shot per press";
}

TEST_F(MainLoopOutput, RecordedVideoIsOneFramePerDrawnFrameWhileTheRaceIsShown)
{
    line.record_video = 1;
    start();
    const std::string md5 = root + "/frames.md5";
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t ffmpeg = spawn(ffmpeg_reading_ppm(md5, 0), fds[0]);
    close(fds[0]);

    // Riding, paused, the title view, riding again: only the riding frames
    // are written.
    struct Phase {
        const char *what;
        int paused;
        ViewMode view;
        int frames;
        int written;
    };
    const Phase phases[] = {
        {"riding", 0, VIEW_RIDER, 3, 3},
        {"paused", 1, VIEW_RIDER, 2, 0},
        {"the title view", 0, VIEW_TITLE, 2, 0},
        {"riding again", 0, VIEW_RIDER, 3, 3},
    };
    int expected = 0;
    bool all_drawn = true;
    {
        StdoutTo video(fds[1]);
        close(fds[1]);
        for (const Phase &phase : phases) {
            loop.paused = phase.paused;
            loop.view = phase.view;
            game.track_name = phase.view == VIEW_TITLE ? nullptr : FAKE_TRACK;
            all_drawn = drawn_frames(phase.frames) && all_drawn;
            expected += phase.written;
        }
    }
    // Standard output is back: ffmpeg sees the end of its input.
    EXPECT_TRUE(all_drawn);
    ASSERT_EQ(wait_exit(ffmpeg, 60, true), 0) << "ffmpeg failed on the frames";
    DecodedVideo video = read_framemd5(md5);
    EXPECT_EQ(video.dimensions, std::to_string(WINDOW_WIDTH) + "x" + std::to_string(WINDOW_HEIGHT));
    EXPECT_EQ(video.frame_sizes, std::vector<long>(static_cast<size_t>(expected), WINDOW_WIDTH * WINDOW_HEIGHT * 3));
    EXPECT_EQ(loop.record_video, 1);
}

TEST_F(MainLoopOutput, AReaderThatGoesAwayStopsTheVideoNotTheGame)
{
    // The loop's own set-up must keep a closed pipe from ending the process.
    std::signal(SIGPIPE, SIG_DFL);
    line.record_video = 1;
    start();
    struct sigaction action;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_IGN);

    // ffmpeg takes two frames and goes.
    const std::string md5 = root + "/frames.md5";
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t ffmpeg = spawn(ffmpeg_reading_ppm(md5, 2), fds[0]);
    close(fds[0]);
    bool stopped, went_on;
    {
        StdoutTo video(fds[1]);
        close(fds[1]);
        stopped = frames_until([&] { return loop.record_video == 0; }, 20);
        went_on = drawn_frames(3);
    }
    EXPECT_TRUE(stopped) << "the video went on into a closed pipe";
    EXPECT_TRUE(went_on) << "the frames stopped with the video";
    EXPECT_EQ(wait_exit(ffmpeg, 30, true), 0);
    EXPECT_EQ(read_framemd5(md5).frame_sizes.size(), 2u);

    // Stopped for good: a new reader gets nothing.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    {
        StdoutTo video(fds[1]);
        went_on = drawn_frames(2);
    }
    EXPECT_TRUE(went_on);
    char byte;
    EXPECT_EQ(read(fds[0], &byte, 1), -1) << "a frame after the video stopped";
    close(fds[0]);
    close(fds[1]);
}

TEST_F(MainLoopOutput, RecordedAudioIsOneBlockPerGameTick)
{
    const std::string raw = root + "/audio.raw";
    FILE *file = std::fopen(raw.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    game.audio = kova_audio_open_readback(game.window, READBACK_RATE, RECORD_AUDIO_BLOCK_SAMPLES);
    ASSERT_NE(game.audio, nullptr);
    // A steady tone, so the blocks hold sound rather than silence.
    const std::vector<unsigned char> tone(2048, 224);
    KovaSound *sound = kova_sound_create(game.audio, static_cast<int>(tone.size()), tone.data(), 22050);
    ASSERT_NE(sound, nullptr);
    kova_sound_set_loop(sound, 1);
    kova_sound_play(sound);

    // --lock-fps 32 makes every frame four ticks, whatever the clock does.
    line.record_audio = raw.c_str();
    line.lock_fps = 32;
    start(file);
    struct Phase {
        const char *what;
        int paused;
        const char *track;
        ViewMode view;
        int frames;
        int game_ticks;
    };
    const Phase phases[] = {
        {"riding: four game ticks a frame", 0, FAKE_TRACK, VIEW_RIDER, 3, 12},
        {"paused: no game tick", 1, FAKE_TRACK, VIEW_RIDER, 3, 0},
        {"riding again", 0, FAKE_TRACK, VIEW_RIDER, 2, 8},
        {"the title view: no game tick", 0, nullptr, VIEW_TITLE, 3, 0},
        {"no track: the tick turns to the title view first", 0, nullptr, VIEW_RIDER, 2, 0},
        {"back to the race", 0, FAKE_TRACK, VIEW_RIDER, 1, 4},
    };
    long expected = 0;
    for (const Phase &phase : phases) {
        loop.paused = phase.paused;
        game.track_name = phase.track;
        loop.view = phase.view;
        for (int f = 0; f < phase.frames; f++)
            frame();
        std::fflush(file);
        expected += static_cast<long>(phase.game_ticks) * RECORD_AUDIO_BLOCK_BYTES;
        EXPECT_EQ(file_size(raw), expected) << phase.what;
    }

    // --warp: 100 game ticks a frame.
    line.lock_fps = 0;
    line.warp = 1;
    start(file);
    for (int f = 0; f < 2; f++)
        frame();
    std::fclose(file);
    expected += 200L * RECORD_AUDIO_BLOCK_BYTES;
    EXPECT_EQ(file_size(raw), expected) << "--warp";

    std::string bytes = read_file(raw);
    EXPECT_NE(bytes.find_first_not_of('\x80'), std::string::npos) << "only silence was recorded";
    kova_sound_free(sound);
}
