/*
 * Tests the main loop: how long a frame lasts, how many game ticks it runs, where key events go,
 * and what a drawn frame writes out. The first tests call the timing, rule and video functions
 * directly with tables of inputs and expected results. The fixture tests drive a MainLoop one
 * frame at a time on a clock that moves only when the test or a requested sleep moves it. They
 * share the global game, race, net, menu and settings, so SetUp puts a known state in place and
 * start() begins a new loop on it. Ticks are counted by the length of a recorded audio file, and
 * the window tests add a real X window and a data folder of their own.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/temp_home.h"
#include "game/controls.h"
#include "game/game_state.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/settings.h"
#include "game/start_options.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "resources/udp.h"
#include "platform/kova_audio.h"
#include "platform/kova_input.h"
#include "platform/kova_time.h"
#include "platform/kova_window.h"
#include "resources/data_dir.h"
#include "resources/helpers.h"
#include "track/track.h"

namespace {

// A clock the test moves; sleeping moves it too.
struct FakeClock {
    double t = 0;
    // Total of the requested sleeps, kept apart from t so a test can tell time slept from time it
    // added itself.
    double slept = 0;
    int sleeps = 0;
};

// FrameClock holds plain function pointers and one context pointer, so the context has to be cast
// back to the FakeClock it points at.
double fake_now(void *context)
{
    return static_cast<FakeClock *>(context)->t;
}

// Moving t here matters: frame_step reports a time that includes its sleep, and the tests compare
// that with t afterwards.
void fake_sleep(void *context, double seconds)
{
    auto *clock = static_cast<FakeClock *>(context);
    clock->t += seconds;
    clock->slept += seconds;
    clock->sleeps++;
}

// The event queue belongs to the platform layer and outlives a test, so a key left over from one
// test would otherwise be dispatched in the next one's first frame. The null first argument asks
// for no time stamp.
void drain_events()
{
    int code, pressed;
    while (kova_read_event(nullptr, &code, &pressed)) {
    }
}

}  // namespace

TEST(FrameTiming, StepsFromTheClock)
{
    constexpr double tick = TICK_LENGTH;
    // A tick is 1/128 s, so 0.125 s is the 16-tick limit on a frame's step. The step is what the
    // game advances by, and slept is what the clock was asked to wait: a 0.00390625 s frame is
    // half a tick, so it sleeps the other half and steps a whole one.
    struct Case {
        const char *what;
        float lock_fps;
        int warp;
        double elapsed;
        double step;
        double slept;
    } cases[] = {
        {"a frame of one tick or more adds its time", 0, 0, 0.046875, 0.046875, 0},
        {"a frame of 0.5 s adds only 0.125 s", 0, 0, 0.5, 0.125, 0},
        {"a short frame sleeps up to the tick", 0, 0, 0.00390625, tick, tick - 0.00390625},
        {"a frame of no time sleeps a whole tick", 0, 0, 0, tick, tick},
        {"--lock-fps 30 sleeps the rest of a short frame", 30, 0, 0.01, 1.0 / 30, 1.0 / 30 - 0.01},
        {"--lock-fps 30 adds 1/30 s after a long frame", 30, 0, 0.5, 1.0 / 30, 0},
        {"--warp adds 100 ticks without sleeping", 0, 1, 0.001, 100 * tick, 0},
        {"--warp after a long frame", 0, 1, 2.0, 100 * tick, 0},
        {"--lock-fps rules over --warp", 30, 1, 0.5, 1.0 / 30, 0},
    };
    for (const Case &c : cases) {
        FakeClock fake;
        // The last frame is taken to be at 50, so the clock stands the case's elapsed time after
        // it when frame_step reads it.
        fake.t = 50 + c.elapsed;
        FrameClock clock{fake_now, fake_sleep, &fake};
        FrameTiming timing{c.lock_fps, c.warp, tick};
        // frame_max starts at 0, so whatever the one frame measures becomes the maximum.
        double now = 0, frame_min = 1.0, frame_max = 0;
        double step = frame_step(&timing, 50, &clock, &now, &frame_min, &frame_max);
        EXPECT_NEAR(step, c.step, 1e-12) << c.what;
        EXPECT_NEAR(fake.slept, c.slept, 1e-12) << c.what;
        EXPECT_DOUBLE_EQ(now, fake.t) << c.what;
        // The maximum records the real length of the frame, sleep included and without the limit:
        // the 0.5 s frame steps by only 0.125 s but is recorded as 0.5.
        EXPECT_NEAR(frame_max, c.elapsed + c.slept, 1e-12) << c.what;
    }
}

TEST(FrameTiming, TicksCatchUpWithTheFrames)
{
    // One entry of elapsed and ticks per frame. The tick clock carries its remainder over: with
    // frames of 1.5, 1.5 and 1 ticks the target goes 1.5, 3, 4, and the ticks run reach 2, 3, 4,
    // giving 2, 1 and 1.
    struct Case {
        const char *what;
        float lock_fps;
        int warp;
        std::vector<double> elapsed;
        std::vector<int> ticks;
    } cases[] = {
        {"three ticks' time, three ticks", 0, 0, {3 * TICK_LENGTH, 3 * TICK_LENGTH}, {3, 3}},
        {"a part tick runs ahead, the next frame evens out", 0, 0,
         {1.5 * TICK_LENGTH, 1.5 * TICK_LENGTH, TICK_LENGTH}, {2, 1, 1}},
        {"at most 16 ticks a frame", 0, 0, {0.5, 2.0, 0.0625}, {16, 16, 8}},
        {"--lock-fps 32: four ticks whatever the clock", 32, 0, {0.001, 0.5, 0.03125}, {4, 4, 4}},
        {"--warp: 100 ticks a frame", 0, 1, {0.001, 1.0}, {100, 100}},
    };
    for (const Case &c : cases) {
        FakeClock fake;
        FrameClock clock{fake_now, fake_sleep, &fake};
        FrameTiming timing{c.lock_fps, c.warp, TICK_LENGTH};
        // Kept across the frames of a case, because the part tick left by one frame decides how
        // many ticks the next one runs.
        TickClock ticks{};
        double last = 0, frame_min = 1, frame_max = 0;
        for (size_t f = 0; f < c.elapsed.size(); f++) {
            // Measured from the last time frame_step returned, which includes its sleep. Setting
            // the clock from the frame's start instead would shorten the frame that follows a
            // sleep.
            fake.t = last + c.elapsed[f];
            double now;
            // The target grows by the step, not by the elapsed time, so the 16-tick limit,
            // --lock-fps and --warp all act through this one sum.
            ticks.target += frame_step(&timing, last, &clock, &now, &frame_min, &frame_max);
            last = now;
            int count = 0;
            while (tick_clock_next(&ticks, TICK_LENGTH)) {
                // Each tick's deadline lies one tick after the previous one's,
                // the last one at or past the frame's time.
                EXPECT_LE(tick_deadline(&ticks, now) - now, TICK_LENGTH) << c.what;
                count++;
            }
            EXPECT_EQ(count, c.ticks[f]) << c.what << ", frame " << f;
            EXPECT_GE(tick_deadline(&ticks, now), now) << c.what;
        }
    }
}

TEST(FrameTiming, OnlineStepFollowsTheLag)
{
    // lag = (server tick - race tick - 1) ticks.
    auto at_lag = [](double lag_seconds, int before_drop) {
        // Large enough that even the lag of -2 s, 256 ticks back, leaves a server tick well above
        // zero.
        int race_tick = 10000;
        int server_tick = race_tick + 1 + static_cast<int>(lag_seconds * TICK_RATE);
        // A gate drop tick after the race tick means the start is still to come, and 0 means no
        // drop lies ahead.
        return net_step_factor(server_tick, race_tick, before_drop ? race_tick + 1 : 0, TICK_LENGTH);
    };
    // Before the start the loop may catch up at up to four times the speed, while in the race it
    // is held to 1.125 so the riding hardly changes pace. Running ahead slows it the same way in
    // both: 0.5 s ahead gives 0.75, and the factor stops at 0.5.
    struct Case {
        double lag;
        int before_drop;
        double factor;
    } cases[] = {
        {-0.5, 0, 0.75}, {-0.5, 1, 0.75}, {-2, 0, 0.5},   // ahead: down to half speed
        {0, 0, 1},       {0, 1, 1},                       // in step
        {0.25, 1, 1.75}, {2, 1, 4},                       // behind before the start
        {0.0625, 0, 1.0625}, {0.125, 0, 1.125}, {3, 0, 1.125},  // behind in the race
    };
    for (const Case &c : cases)
        EXPECT_NEAR(at_lag(c.lag, c.before_drop), c.factor, 1e-9) << c.lag << " before drop " << c.before_drop;
}

TEST(MainLoopRules, EngineSoundGain)
{
    // The volume setting runs to 10 for full gain, so 5 gives 0.5. Pause, the editor and a menu
    // over the local rider silence the engines, while a menu over some other rider only lowers
    // them to a quarter.
    struct Case {
        int paused;
        ViewMode view;
        int menu_shown, followed_local;
        double volume;
        float gain;
    } cases[] = {
        {0, VIEW_RIDER, 0, 1, 10, 1},   {0, VIEW_RIDER, 0, 1, 5, 0.5f}, {1, VIEW_RIDER, 0, 1, 10, 0},
        {0, VIEW_EDITOR, 0, 1, 10, 0},  {0, VIEW_CHASE, 1, 1, 10, 0},   {0, VIEW_CHASE, 1, 0, 10, 0.25f},
        {0, VIEW_FREE, 0, 0, 10, 1},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(engine_sound_gain(c.paused, c.view, c.menu_shown, c.followed_local, c.volume), c.gain)
            << c.paused << c.view << c.menu_shown << c.followed_local;
}

TEST(MainLoopRules, PreviousAndNextRider)
{
    // Only the first member, the slot, matters here. The slots are out of numerical order on
    // purpose: neighbours are found by place in the standings, so the one after 3 is 12 and the
    // one before it is 7.
    const RaceResult standings[] = {{7, 0, 0}, {3, 0, 0}, {12, 0, 0}};
    // An absent rider counts as standing at index 3, one past the last: a step back gives index 2,
    // slot 12, and a step forward is held at index 2 as well.
    struct Case {
        int count, followed, direction, expected;
    } cases[] = {
        {3, 3, 1, 12}, {3, 3, -1, 7},     // neighbours
        {3, 7, -1, 7}, {3, 12, 1, 12},    // not beyond either end
        {3, 20, -1, 12}, {3, 20, 1, 12},  // absent: one past the last
        {0, 5, 1, 5},                     // empty standings: no change
    };
    for (const Case &c : cases)
        EXPECT_EQ(follow_switch_slot(standings, c.count, c.followed, c.direction), c.expected)
            << c.followed << " " << c.direction;
}

TEST(MainLoopRules, ScreenshotNumbers)
{
    // The first number is one more than the highest found. Digits are read as decimal whatever
    // zeros lead them, so 010 counts as ten and gives 11. A name has to begin with the word and go
    // straight on to digits, which is why a minus sign or a folder in front does not count.
    struct Case {
        std::vector<const char *> files;
        int first;
    } cases[] = {
        {{}, 1},
        {{"config", "screenshot007.png", "tracks/x"}, 8},
        {{"screenshot2.ppm", "screenshot010.png", "screenshot9"}, 11},
        {{"screenshots.txt", "screenshot-4.png", "my_screenshot50.png", "shots/screenshot60.png"}, 1},
        {{"screenshot99999999999999.png", "screenshot3.png"}, 4},  // too large to count on from
    };
    for (Case &c : cases) {
        // The list ends with a null pointer, as screenshot_first_number takes no length. An empty
        // case becomes a list of just that null, and the loop variable is not const because of
        // this line.
        c.files.push_back(nullptr);
        EXPECT_EQ(screenshot_first_number(c.files.data()), c.first);
    }
    EXPECT_EQ(screenshot_first_number(nullptr), 1);
}

TEST(VideoOutput, FramesAreTopRowFirstAndAClosedPipeStopsThem)
{
    // Two rows, bottom row first as read back: blue below, red on top.
    const unsigned char pixels[] = {0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(video_write_frame(fds[1], pixels, 2, 2), 1);
    // The read loop below ends only at end of file, which a pipe gives once every write end is
    // closed. The 23 bytes written fit in the pipe's buffer, so writing before reading does not
    // block.
    close(fds[1]);
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    const std::string header = "P6\n2 2\n255\n";
    ASSERT_EQ(got.size(), header.size() + 12);
    EXPECT_EQ(got.substr(0, header.size()), header);
    EXPECT_EQ(static_cast<unsigned char>(got[header.size()]), 255) << "top row first";
    // A row is 2 pixels of 3 bytes, so the second row starts at offset 6 and the blue of its first
    // pixel is at 8.
    EXPECT_EQ(static_cast<unsigned char>(got[header.size() + 8]), 255) << "bottom row last";

    // The loop ignores SIGPIPE, so a reader that went away gives EPIPE
    // instead of ending the program.
    game.quit = 1;
    CommandLine line;
    command_line_defaults(&line);
    main_loop_run(&line, nullptr);
    game.quit = 0;
    struct sigaction action;
    // A null new action makes sigaction only report the current one.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
    ASSERT_EQ(pipe(fds), 0);
    // Closing the only read end before the write is what makes the write fail with EPIPE.
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(video_write_frame(fds[1], pixels, 2, 2), 0);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

namespace {

// The loop without a window, on a clock of the test's own, recording one
// block of read-back audio per game tick: the file's length counts the
// game ticks.
class MainLoopTest : public ::testing::Test {
protected:
    FakeClock fake;
    MainLoop loop;
    CommandLine line;
    FILE *audio_file = nullptr;

    void SetUp() override
    {
        // The order matters further down: controls_resolve runs after the settings are back at
        // their defaults, the audio is opened after game is cleared since game holds its pointer,
        // and start() comes last because it hands the command line and the audio file to the loop.
        settings_reset();
        game = GameState{};
        race = RaceState{};
        net = NetClient{};
        menu.page = MENU_CLOSED;
        menu.capture = nullptr;
        menu.page_changed = 0;
        for (int slot = 0; slot < MAX_BIKES; slot++)
            race.rider_kind[slot] = RIDER_REMOTE;
        // Slot 0 is the only local rider, and it is also the slot a fresh GameState follows, so
        // tests begin by watching their own rider.
        race.rider_kind[0] = RIDER_LOCAL;
        game.track_name = "test track";
        controls_resolve(nullptr);
        drain_events();
        game.audio = kova_audio_open_readback(nullptr, READBACK_RATE, RECORD_AUDIO_BLOCK_SAMPLES);
        ASSERT_NE(game.audio, nullptr);
        audio_file = std::tmpfile();
        ASSERT_NE(audio_file, nullptr);
        command_line_defaults(&line);
        // Switches on the audio recording; the blocks land in audio_file, which is passed to
        // main_loop_init already open.
        line.record_audio = "recorded";
        start();
    }
    // Also runs when an ASSERT in SetUp has failed, so audio_file may still be null here.
    void TearDown() override
    {
        drain_events();
        // Closed before game is cleared, since game.audio is part of what the next line wipes.
        kova_audio_close();
        game = GameState{};
        if (audio_file)
            std::fclose(audio_file);
        controls_close();
        menu.page = MENU_CLOSED;
        net = NetClient{};
    }
    // Begins a new loop with the current command line, so a test that changes an option calls it
    // again afterwards. The fake clock goes in after main_loop_init, and last_frame is set to
    // match, so the first frame's length is exactly what the test adds. It leaves audio_file as it
    // is, and the tick count goes on unless the test empties the file.
    void start()
    {
        main_loop_init(&loop, &line, audio_file);
        fake.t = 100.0;
        loop.clock = FrameClock{fake_now, fake_sleep, &fake};
        loop.last_frame = loop.now = fake.t;
    }
    // Counts the game ticks since the file was last emptied, not since the last frame. A length
    // that is no whole number of blocks fails the test, as the division would hide it.
    int game_ticks()
    {
        std::fflush(audio_file);
        long bytes = std::ftell(audio_file);
        EXPECT_EQ(bytes % RECORD_AUDIO_BLOCK_BYTES, 0);
        return static_cast<int>(bytes / RECORD_AUDIO_BLOCK_BYTES);
    }
    // Runs one frame that begins the given time after the last. Returns what main_loop_frame does:
    // 1 to go on, 0 once quit was set before the frame.
    int frame(double elapsed)
    {
        fake.t += elapsed;
        return main_loop_frame(&loop);
    }
    void event(int code, int pressed, double at)
    {
        long seconds = static_cast<long>(at);
        // Rounded, not cut off: 100.05 less 100 is slightly under 0.05 in a double, and truncating
        // would give 49999 microseconds instead of 50000.
        kova_push_event(code, pressed, seconds, std::lround((at - seconds) * 1e6));
    }
};

}  // namespace

TEST_F(MainLoopTest, EventsReachTheTickWhoseDeadlinePassesTheirStamp)
{
    // 16 ticks in a frame of 0.125 s; tick k of the frame takes the events
    // stamped up to 100 + k/128 s. Pause at 100.05 s lands in tick 7, so
    // six game ticks run; the press at 100.2 s of the next frame lands in
    // tick 26, which runs, and so do the six after it.
    int pause = settings.pause_key.key_code;
    ASSERT_NE(pause, 0);
    // Queued before the frame whose time span covers the stamp; the frame then hands it to the
    // right tick.
    event(pause, 1, 100.05);
    event(pause, 0, 100.06);
    ASSERT_EQ(frame(0.125), 1);
    event(pause, 1, 100.2);
    EXPECT_EQ(game_ticks(), 6);
    EXPECT_EQ(loop.paused, 1);
    ASSERT_EQ(frame(0.125), 1);
    EXPECT_EQ(game_ticks(), 13);
    EXPECT_EQ(loop.paused, 0);
    // The clock covers all 32 ticks of the two frames, though only 13 game ticks ran: it goes on
    // while paused.
    EXPECT_DOUBLE_EQ(game.clock, 0.25);
}

TEST_F(MainLoopTest, WhenTheGameTickRuns)
{
    struct Case {
        const char *what;
        int page;
        int followed_kind;
        ViewMode view;
        const char *server;
        int server_tick;
        const char *track;
        int paused;
        int ticks;
    } cases[] = {
        {"riding", MENU_CLOSED, RIDER_LOCAL, VIEW_RIDER, nullptr, 0, "t", 0, 16},
        {"paused", MENU_CLOSED, RIDER_LOCAL, VIEW_RIDER, nullptr, 0, "t", 1, 0},
        {"a page over the local rider offline", MENU_PAGE_MAIN, RIDER_LOCAL, VIEW_RIDER, nullptr, 0, "t", 0, 0},
        {"a page over a robot goes on", MENU_PAGE_MAIN, RIDER_ROBOT, VIEW_CHASE, nullptr, 0, "t", 0, 16},
        {"a page over a replay goes on", MENU_PAGE_MAIN, RIDER_REMOTE, VIEW_FREE, nullptr, 0, "t", 0, 16},
        {"online the race goes on behind a page", MENU_PAGE_MAIN, RIDER_LOCAL, VIEW_RIDER, "host", 5, "t", 0, 16},
        {"online no pause", MENU_CLOSED, RIDER_LOCAL, VIEW_RIDER, "host", 5, "t", 1, 16},
        {"online before the server's clock", MENU_CLOSED, RIDER_LOCAL, VIEW_RIDER, "host", 0, "t", 0, 0},
        // No bike stands in the followed slot here, so the frame's corrections
        // turn the editor into the free-fly view, where the race goes on.
        {"the editor offline, no bike followed", MENU_CLOSED, RIDER_LOCAL, VIEW_EDITOR, nullptr, 0, "t", 0, 16},
        {"the editor online", MENU_CLOSED, RIDER_LOCAL, VIEW_EDITOR, "host", 5, "t", 0, 16},
        {"no track: the title view", MENU_CLOSED, RIDER_LOCAL, VIEW_RIDER, nullptr, 0, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        // Rewinding sets the position game_ticks() reads back to 0, and the truncation drops the
        // blocks of the previous case.
        std::rewind(audio_file);
        ASSERT_EQ(ftruncate(fileno(audio_file), 0), 0);
        start();
        menu.page = c.page;
        race.rider_kind[0] = c.followed_kind;
        loop.view = c.view;
        loop.paused = c.paused;
        net.connect_address = c.server;
        if (c.server) {
            // Connected (a socket towards a port nobody serves), with the
            // server's clock one tick ahead, where the frame step is not
            // scaled.
            net.socket = udp_open();
            ASSERT_TRUE(udp_resolve(&net.server_address, "127.0.0.1:9", 19800));
            // The table's server_tick only says whether the server's clock is known; the real
            // value is taken from race.tick, which has moved on through the earlier cases.
            net.server_tick = c.server_tick > 0 ? race.tick + 1 : 0;
        }
        game.track_name = c.track;
        ASSERT_EQ(frame(0.125), 1);
        EXPECT_EQ(game_ticks(), c.ticks) << c.what;
        // Every case sets the connect address, but only the online ones set a socket, so it has to
        // be cleared before an offline case follows.
        net_client_reset();
    }
}

TEST_F(MainLoopTest, WarpAndLockedFramesRunTheirTicks)
{
    line.warp = 1;
    start();
    ASSERT_EQ(frame(0.001), 1);
    EXPECT_EQ(game_ticks(), 100);
    EXPECT_EQ(fake.sleeps, 0);

    line.warp = 0;
    line.lock_fps = 32;
    start();
    ASSERT_EQ(frame(0.5), 1);
    ASSERT_EQ(frame(0.001), 1);
    // The audio file was not emptied between the runs, so the 100 warp ticks are still counted.
    // Each locked frame adds 128 / 32 = 4 ticks, whether it took 0.5 s or 0.001 s.
    EXPECT_EQ(game_ticks(), 100 + 4 + 4);
    // Only the short frame sleeps; the one of 0.5 s was already past 1/32 s.
    EXPECT_NEAR(fake.slept, 1.0 / 32 - 0.001, 1e-9);
}

TEST_F(MainLoopTest, EscOpensAndClosesTheMenuAndPagesChangeOncePerFrame)
{
    main_loop_dispatch(&loop, menu_keys.esc, 1);
    EXPECT_EQ(menu.page, MENU_PAGE_MAIN);
    EXPECT_EQ(menu.page_changed, 0) << "the same esc goes on to the page";
    main_loop_dispatch(&loop, menu_keys.esc, 0);
    EXPECT_EQ(menu.page, MENU_PAGE_MAIN) << "releases do nothing";
    EXPECT_EQ(menu.page_changed, 1) << "the next event sees the changed page";
    menu.selected = 4;
    main_loop_dispatch(&loop, menu_keys.esc, 1);
    EXPECT_EQ(menu.page, MENU_CLOSED);
    EXPECT_EQ(menu.selected, 0);

    // Chat opens the console, except in the editor.
    int chat = settings.console_key.key_code;
    main_loop_dispatch(&loop, chat, 1);
    EXPECT_EQ(menu.page, MENU_PAGE_CONSOLE);
    menu.page = MENU_CLOSED;
    loop.view = VIEW_EDITOR;
    main_loop_dispatch(&loop, chat, 1);
    EXPECT_EQ(menu.page, MENU_CLOSED);

    // A frame clears the page-changed mark before its ticks.
    menu.page_changed = 1;
    ASSERT_EQ(frame(0.01), 1);
    EXPECT_EQ(menu.page_changed, 0);
}

TEST_F(MainLoopTest, PauseStepAndTheTitleView)
{
    int pause = settings.pause_key.key_code;
    main_loop_dispatch(&loop, pause, 1);
    EXPECT_EQ(loop.paused, 1);
    main_loop_dispatch(&loop, pause, 0);
    EXPECT_EQ(loop.paused, 1);
    main_loop_dispatch(&loop, pause, 1);
    EXPECT_EQ(loop.paused, 0);

    // No pause online.
    net.connect_address = "host";
    main_loop_dispatch(&loop, pause, 1);
    EXPECT_EQ(loop.paused, 0);
    net.connect_address = nullptr;

    // The title view drops the keys.
    loop.view = VIEW_TITLE;
    main_loop_dispatch(&loop, pause, 1);
    EXPECT_EQ(loop.paused, 0);
}

TEST_F(MainLoopTest, RiderSwitchingNeedsAnotherRiderOrSpying)
{
    // Slots 0, 4 and 9 in this order. With spying, one step goes from 0 to 4. Without it, two
    // steps forward reach 9 and stay there, and two back pass 4 and end at 0, where the local
    // rider is followed again.
    race.standings_count = 3;
    race.standings[0] = {0, 5, 100};
    race.standings[1] = {4, 4, 90};
    race.standings[2] = {9, 4, 95};
    int next = settings.next_key.key_code;
    int prev = settings.prev_key.key_code;

    // The local rider is followed: the keys do nothing.
    main_loop_dispatch(&loop, next, 1);
    EXPECT_EQ(game.followed_slot, 0);
    // With spying allowed they move on.
    game.spy = 1;
    main_loop_dispatch(&loop, next, 1);
    EXPECT_EQ(game.followed_slot, 4);
    EXPECT_EQ(loop.followed_local, 0);
    game.spy = 0;
    // Away from the local rider they move freely.
    main_loop_dispatch(&loop, next, 1);
    main_loop_dispatch(&loop, next, 1);
    EXPECT_EQ(game.followed_slot, 9);
    main_loop_dispatch(&loop, prev, 1);
    main_loop_dispatch(&loop, prev, 1);
    EXPECT_EQ(game.followed_slot, 0);
    EXPECT_EQ(loop.followed_local, 1);
    // Watching online without a slot.
    net.socket = 5;
    main_loop_dispatch(&loop, next, 1);
    EXPECT_EQ(game.followed_slot, 4);
    net.socket = -1;
}

TEST_F(MainLoopTest, KeysDuringACaptureBindInsteadOfActing)
{
    menu.page = 10;
    menu.capture = &settings.throttle_key;
    int pause = settings.pause_key.key_code;
    main_loop_dispatch(&loop, pause, 1);
    EXPECT_EQ(menu.capture, nullptr);
    // The captured key takes the code of the key that was pressed, so throttle and pause now share
    // it, and the loop is not paused by the same press.
    EXPECT_EQ(settings.throttle_key.key_code, pause);
    EXPECT_EQ(loop.paused, 0);
    EXPECT_EQ(menu.page, 10);

    // esc during a capture cancels it and keeps the page open.
    menu.capture = &settings.throttle_key;
    main_loop_dispatch(&loop, menu_keys.esc, 1);
    EXPECT_EQ(menu.capture, nullptr);
    EXPECT_EQ(menu.page, 10);
    EXPECT_EQ(settings.throttle_key.key_code, pause);
}

TEST_F(MainLoopTest, TheCloseButtonEndsTheLoop)
{
    event(KOVA_EVENT_CLOSE, 1, 100.01);
    // The frame in which the close event arrives still finishes and returns 1; only the next one
    // sees quit and returns 0.
    ASSERT_EQ(frame(0.125), 1);
    EXPECT_EQ(game.quit, 1);
    EXPECT_EQ(frame(0.125), 0);
}

TEST_F(MainLoopTest, KeysWithNoPageShownFollowTheView)
{
    // The order with no page: Chat first (not in the editor), then the title
    // view drops everything else, then the editor's turn (it uses none of
    // these), then the loop's own keys.
    int chat = settings.console_key.key_code;
    int pause = settings.pause_key.key_code;
    int shot = settings.screenshot_key.key_code;
    struct Case {
        const char *what;
        ViewMode view;
        int code;
        int page;
        int paused;
        int screenshots;
    } cases[] = {
        {"Chat opens the console", VIEW_RIDER, chat, MENU_PAGE_CONSOLE, 0, 0},
        {"Chat opens the console over the title", VIEW_TITLE, chat, MENU_PAGE_CONSOLE, 0, 0},
        {"Chat is no key in the editor", VIEW_EDITOR, chat, MENU_CLOSED, 0, 0},
        {"Pause in the rider view", VIEW_RIDER, pause, MENU_CLOSED, 1, 0},
        {"Pause in the free view", VIEW_FREE, pause, MENU_CLOSED, 1, 0},
        {"Pause the editor does not use", VIEW_EDITOR, pause, MENU_CLOSED, 1, 0},
        {"Pause over the title is dropped", VIEW_TITLE, pause, MENU_CLOSED, 0, 0},
        {"Screenshot in the chase view", VIEW_CHASE, shot, MENU_CLOSED, 0, 1},
        {"Screenshot is no key in the editor", VIEW_EDITOR, shot, MENU_CLOSED, 0, 0},
        {"Screenshot over the title is dropped", VIEW_TITLE, shot, MENU_CLOSED, 0, 0},
    };
    for (const Case &c : cases) {
        start();
        loop.view = c.view;
        // The console opened by a Chat case would otherwise stay and take the next case's key.
        menu.page = MENU_CLOSED;
        main_loop_dispatch(&loop, c.code, 1);
        EXPECT_EQ(menu.page, c.page) << c.what;
        EXPECT_EQ(loop.paused, c.paused) << c.what;
        EXPECT_EQ(loop.screenshots_pending, c.screenshots) << c.what;
        // Releases do nothing of the kind.
        main_loop_dispatch(&loop, c.code, 0);
        EXPECT_EQ(loop.paused, c.paused) << c.what;
        EXPECT_EQ(loop.screenshots_pending, c.screenshots) << c.what;
    }
    // With a page shown, a key goes to the page and nowhere else.
    start();
    menu.page = MENU_PAGE_MAIN;
    main_loop_dispatch(&loop, pause, 1);
    main_loop_dispatch(&loop, shot, 1);
    EXPECT_EQ(loop.paused, 0);
    EXPECT_EQ(loop.screenshots_pending, 0);
}

TEST_F(MainLoopTest, OnlineTheFrameStepFollowsTheLagToTheServer)
{
    // A socket open without a server address: the step is scaled while the
    // ticks still run as offline. 0.125 s at 0.75 is 12 ticks, at 1.75 is 28.
    struct Case {
        const char *what;
        int socket;
        int server_tick, race_tick, gate_drop_tick;
        double clock;
        int ticks;
    } cases[] = {
        {"offline", -1, 0, 1000, 0, 0.125, 16},
        {"ahead by 0.5 s", 3, 1000 - 64 + 1, 1000, 0, 0.09375, 12},
        {"behind by 0.25 s before the start", 3, 1000 + 32 + 1, 1000, 2000, 0.21875, 28},
        {"behind during the race", 3, 1000 + 64 + 1, 1000, 0, 0.140625, 18},
    };
    for (const Case &c : cases) {
        std::rewind(audio_file);
        ASSERT_EQ(ftruncate(fileno(audio_file), 0), 0);
        game.clock = 0;
        start();
        net.socket = c.socket;
        net.server_tick = c.server_tick;
        race.tick = c.race_tick;
        race.gate_drop_tick = c.gate_drop_tick;
        ASSERT_EQ(frame(0.125), 1);
        EXPECT_DOUBLE_EQ(game.clock, c.clock) << c.what;
        EXPECT_EQ(game_ticks(), c.ticks) << c.what;
        // The longest frame is taken from the real time, before the lag scales it.
        EXPECT_DOUBLE_EQ(game.frame_time_max, 0.125) << c.what;
    }
    net.socket = -1;
}

TEST_F(MainLoopTest, WarpStartsTheNextRaceOnceTheLeaderReachesTheFinalLap)
{
    struct Case {
        const char *what;
        int warp;
        int crossings;
        int final_lap;
        const char *track;
        int rotated;
    } cases[] = {
        {"the leader on the final lap", 1, 8, 2, "t", 1},
        {"the leader past it", 1, 20, 2, "t", 1},
        {"one gate short", 1, 7, 2, "t", 0},
        {"the final lap not known yet", 1, 20, LAP_UNSET, "t", 0},
        {"no warp", 0, 8, 2, "t", 0},
        {"the title view", 1, 8, 2, nullptr, 0},
    };
    for (const Case &c : cases) {
        line.warp = c.warp;
        start();
        // First lap 3 gates, then 5 a lap: 8 crossings are lap 2. (Each
        // warp's race start frees the track, timing and all.)
        track_timing.gate_count = 5;
        track_timing.first_lap_gates = 3;
        track_timing.lap_gate_count = 5;
        race.standings_count = 1;
        race.standings[0] = {0, c.crossings, 50};
        race.final_lap = c.final_lap;
        game.track_name = c.track;
        // Each slot gets a value of its own, so the check below can tell from where every entry
        // came.
        for (int i = 0; i < MAX_BIKES; i++)
            menu.slot_types[i] = 100 + i;
        ASSERT_EQ(frame(0.01), 1);
        for (int i = 0; i < MAX_BIKES; i++) {
            // A new race under warp moves the slot types on by one: slot 0 gets the last slot's
            // type and slot 1 gets that of slot 0. An unmoved list shows that no new race began.
            int from = c.rotated ? (i + MAX_BIKES - 1) % MAX_BIKES : i;
            EXPECT_EQ(menu.slot_types[i], 100 + from) << c.what << ", slot " << i;
        }
    }
    track_timing = TrackTiming{};
}

TEST_F(MainLoopTest, MessageLinesExpireOnTheGameClockAfterTheTicks)
{
    // The first frame ends at 0.125, short of 0.2, and the second at 0.25, past it. The new time
    // of 5.25 counts from the end of that frame, which shows the check comes after the ticks:
    // before them the clock would still read 0.125.
    console_ring.visible = 3;
    console_ring.show_until = 0.2;
    game.clock = 0;
    ASSERT_EQ(frame(0.125), 1);
    EXPECT_EQ(console_ring.visible, 3) << "not past the show-until time yet";
    ASSERT_EQ(frame(0.125), 1);
    EXPECT_EQ(console_ring.visible, 2);
    EXPECT_DOUBLE_EQ(console_ring.show_until, 0.25 + 5);
    ASSERT_EQ(frame(0.125), 1);
    EXPECT_EQ(console_ring.visible, 2) << "the next line five seconds later";

    // Over the title nothing expires.
    game.track_name = nullptr;
    console_ring.show_until = 0;
    ASSERT_EQ(frame(0.125), 1);
    EXPECT_EQ(console_ring.visible, 2);
    // SetUp does not assign console_ring, so the lines are cleared here for the tests that follow.
    console_ring.visible = 0;
}

namespace {

// A real window over a data folder of the test's own.
class MainLoopWindowTest : public MainLoopTest {
protected:
    testsupport::TempHome temp_home;
    std::string home;

    void SetUp() override
    {
        const char *display = std::getenv("DISPLAY");
        ASSERT_TRUE(display && *display) << "needs an X display (run under xvfb-run)";
        ASSERT_TRUE(temp_home.make("rl_main_loop", "/home"));
        home = temp_home.home();
        ASSERT_FALSE(temp_home.use_game_folder("/game").empty());
        // Has to come before the window is opened, as it replaces the whole of game and would lose
        // the window pointer.
        MainLoopTest::SetUp();
        game.window = kova_open_window("Rutline test", 160, 120, 24, 0, 16, 0, 0);
        ASSERT_NE(game.window, nullptr);
        game.video_mode = 1;
    }
    void TearDown() override
    {
        // Closed before the base TearDown clears game, which holds the only pointer to the window.
        kova_close_window(game.window);
        game.window = nullptr;
        MainLoopTest::TearDown();
        temp_home.remove();
    }
    // Frames until the window has given one.
    bool drawn_frames(int wanted)
    {
        int drawn = 0;
        for (int attempt = 0; attempt < 300 && drawn < wanted; attempt++) {
            int before = game.window_width;
            game.window_width = 0;
            if (!frame(0.01))
                return false;
            if (game.window_width > 0)
                drawn++;
            else
                game.window_width = before;
            // A real wait, since the fake clock passes no time for the display to catch up.
            kova_sleep(0, 5000);
        }
        return drawn == wanted;
    }
};

}  // namespace

TEST_F(MainLoopWindowTest, ScreenshotsAreNumberedOnFromTheDataFiles)
{
    // Written after SetUp has run main_loop_init, so numbering on from 008 shows that the folder
    // is looked at later than that. The temporary stream closes the file at the end of the
    // statement.
    std::ofstream(home + "screenshot007.png") << "x";
    int shot = settings.screenshot_key.key_code;
    ASSERT_NE(shot, 0);
    main_loop_dispatch(&loop, shot, 1);
    main_loop_dispatch(&loop, shot, 0);
    ASSERT_TRUE(drawn_frames(1));
    main_loop_dispatch(&loop, shot, 1);
    ASSERT_TRUE(drawn_frames(1));

    EXPECT_STREQ(console_line_back(2), "Saved \"screenshot008.png\"");
    EXPECT_STREQ(console_line_back(1), "Saved \"screenshot009.png\"");
    EXPECT_EQ(settings.xres, 160);
    EXPECT_EQ(settings.yres, 120);
    for (const char *name : {"screenshot008.png", "screenshot009.png"}) {
        std::string path = home + name;
        EXPECT_EQ(std::system(("pngcheck -q '" + path + "' > /dev/null").c_str()), 0) << name;
        // The size from the PNG header.
        std::ifstream in(path, std::ios::binary);
        // A PNG starts with 8 bytes of signature, then the length and type of the IHDR chunk, 4
        // bytes each. The width follows at 16 to 19 and the height at 20 to 23, high byte first,
        // so the low two bytes are enough for 160 and 120.
        unsigned char ihdr[24] = {};
        in.read(reinterpret_cast<char *>(ihdr), sizeof ihdr);
        EXPECT_EQ((ihdr[18] << 8) | ihdr[19], 160) << name;
        EXPECT_EQ((ihdr[22] << 8) | ihdr[23], 120) << name;
    }
}

TEST_F(MainLoopWindowTest, RecordedVideoIsOneFramePerDrawnFrameUntilThePipeCloses)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Room for two frames without a reader.
    ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 1 << 18), 2 * (160 * 120 * 3 + 64));
    int saved = dup(STDOUT_FILENO);
    // Anything still buffered for stdout would otherwise be flushed into the pipe and mix with the
    // frames.
    std::fflush(stdout);
    dup2(fds[1], STDOUT_FILENO);
    // Leaves stdout as the only write end, so putting the saved one back closes the pipe and ends
    // the read loop.
    close(fds[1]);
    // The frames are driven without main_loop_run, so the test ignores the signal itself.
    std::signal(SIGPIPE, SIG_IGN);
    loop.record_video = 1;
    // Kept in a variable and checked after stdout is restored, because a failure message printed
    // earlier would go into the pipe and stdout would stay redirected.
    bool drawn = drawn_frames(2);
    dup2(saved, STDOUT_FILENO);
    ASSERT_TRUE(drawn);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    const std::string header = "P6\n160 120\n255\n";
    size_t frame_bytes = header.size() + 160 * 120 * 3;
    ASSERT_EQ(got.size(), 2 * frame_bytes);
    EXPECT_EQ(got.compare(0, header.size(), header), 0);
    EXPECT_EQ(got.compare(frame_bytes, header.size(), header), 0);

    // A reader that goes away stops the video, not the game.
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    std::fflush(stdout);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    drawn = drawn_frames(1);
    dup2(saved, STDOUT_FILENO);
    // Not closed before now, as it restores stdout after both halves of the test.
    close(saved);
    EXPECT_TRUE(drawn);
    EXPECT_EQ(loop.record_video, 0);
}
