// Races through the test race server on 127.0.0.1: two clients (this test
// and a forked copy of it, each the real client) join, race, see each
// other's bikes, chat, cross gates and agree on the results; one leaves. The
// hostile server never brings the client down, and the client still races
// on a well-formed server afterwards. The game program itself races this
// test's client through the server.
#include "net_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "common/gl_window.h"
#include "common/private_xvfb.h"
#include "common/program_home.h"
#include "common/read_file.h"
#include "bike/bike.h"
#include "bike/bike_progress.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "game/hud.h"
#include "game/frame_read_back.h"
#include "game/race_fixture.h"
#include "game/results.h"
#include "game/settings.h"
#include "menu/menu_pages.h"
#include "menu/menu_state.h"
#include "platform/kova_window.h"
#include "resources/shared_state.h"
#include "terrain/terrain.h"
#include "track/track.h"
#include "track/track_timing.h"

namespace {

using namespace nettest;

// What one racer saw, passed from the forked client to the test.
struct RacerReport {
    int ok;
    int client_id, other;
    int chat_seen;
    int standings_count;
    RaceResult standings[MAX_BIKES];
    int state_tick;                   // tick of a state received from the other
    unsigned char received[39];       // that state as it came
    unsigned char posed[39];          // the remote bike packed again once posed from it
    int gates_total;
};

bool is_slot_valid(int slot)
{
    return slot >= 0 && slot < MAX_BIKES;
}

int other_slot()
{
    for (int i = 0; i < MAX_BIKES; i++)
        if (race.slot_types[i] == SLOT_NETWORK)
            return i;
    return -1;
}

// Races one client: chats once racing, passes every gate of the lap `pace`
// ticks apart after the gate drop, and ends when it has seen the other's
// chat line, a state of the other's bike and both riders' last gate, with
// nothing left unacknowledged.
RacerReport race_once(const std::string &server, const char *chat, const char *expect_chat, int pace,
                      double seconds)
{
    RacerReport r = {};
    std::string address = server;
    net.connect_address = address.c_str();
    bool chatted = false;
    int last_seen = 0;
    double start = monotonic(), begun = start, steps = 0;
    long ticks = 0;
    while (monotonic() - begun < seconds) {
        game.clock += TICK_LENGTH;
        net_client_update();
        if (net.socket == -1)
            break;
        int other = net.state == NET_RACING ? other_slot() : -1;
        if (other >= 0 && race.bikes[other] && net.last_state_tick[other] > last_seen) {
            last_seen = net.last_state_tick[other];
            r.state_tick = last_seen;
            std::memcpy(r.received, net.history_states[other][net.history_newest[other]].bytes, 39);
            PackedBikeState posed;
            bike_pack_state(race.bikes[other], &posed);
            std::memcpy(r.posed, posed.bytes, 39);
        }
        // The race clock and the remote riders' step of the tick, without
        // the physics, so two racers on one machine keep to real time even
        // under the sanitizers; the clock follows the server's as the main
        // loop has it follow (a client that fell behind, loading the track,
        // catches up).
        if (net.server_tick > 0 && game.track_name) {
            steps += net_step_factor(net.server_tick, race.tick, race.gate_drop_tick, TICK_LENGTH);
            for (; steps >= 1; steps -= 1) {
                net_remote_states_tick();
                race.tick++;
            }
        }
        Bike *own = net.own_slot != NO_SLOT && is_slot_valid(net.client_id) ? race.bikes[net.client_id] : nullptr;
        r.gates_total = track_timing.first_lap_gates;
        if (net.state == NET_RACING && own) {
            if (!chatted) {
                net_queue_reliable(19, chat, static_cast<int>(std::strlen(chat)));
                chatted = true;
            }
            int g = bike_get_gates_passed(own);
            // Gates only once the other rider is heard: the standings take a
            // rider silent for a second as out of the race.
            if (last_seen > 0 && race.tick > race.gate_drop_tick && race.tick % pace == 0 && g < r.gates_total) {
                bike_set_gate_time(own, g, race.tick);
                bike_set_gates_passed(own, g + 1);
                race_update_results();
            }
            r.chat_seen = r.chat_seen || console_has(expect_chat, 200);
            bool other_done = other >= 0 && race.bikes[other] &&
                              bike_get_gates_passed(race.bikes[other]) >= r.gates_total;
            if (r.chat_seen && last_seen > 0 && g >= r.gates_total && other_done && !net.reliable_queue) {
                r.ok = 1;
                break;
            }
        }
        pace_tick(start, ticks);
    }
    r.client_id = net.client_id;
    r.other = other_slot();
    r.standings_count = race.standings_count;
    std::memcpy(r.standings, race.standings, sizeof r.standings);
    return r;
}

// Whether two packed states differ by at most one step in the frame's
// position and attitude.
bool within_one_quantum(const unsigned char *a, const unsigned char *b)
{
    for (int i = 0; i < 3; i++) {
        long va = a[3 * i] | a[3 * i + 1] << 8 | a[3 * i + 2] << 16;
        long vb = b[3 * i] | b[3 * i + 1] << 8 | b[3 * i + 2] << 16;
        if (std::labs(va - vb) > 1)
            return false;
    }
    for (int i = 0; i < 4; i++) {
        long va = a[9 + 2 * i] | a[10 + 2 * i] << 8;
        long vb = b[9 + 2 * i] | b[10 + 2 * i] << 8;
        if (std::labs(va - vb) > 1)
            return false;
    }
    return true;
}

class NetRace : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bike_scene_find_data()); }
    static void prepare()
    {
        settings_reset();
        bike_gl_uploads = 0;
        terrain_gl_uploads = 0;
        game.window = nullptr;
        game.clock = 10;
        menu.page = MENU_CLOSED;
        testrace::use_default_tracks();
    }
    void SetUp() override
    {
        prepare();
        net.fake_lag = 0;
        net.fake_loss = 0;
    }
    void TearDown() override
    {
        net_disconnect();
        net.fake_lag = 0;
        net.fake_loss = 0;
        race_free_bikes();
        free_track();
        physics_world_destroy();
    }
    // The server works out the track's digest itself, as it does for a
    // player who hosts a race, so every race here shows the clients accept it.
    std::vector<std::string> server_options(int players)
    {
        return {"--track", "rabbithill", "--laps", "1", "--gate-drop", "200",
                "--players", std::to_string(players), "--seconds", "120"};
    }

    // Two racers through one server, this process with the given test mode
    // and a forked copy without; both reports.
    void race_two(float lag, int loss, double seconds, RacerReport *mine, RacerReport *theirs,
                  RaceServerProcess &server)
    {
        int fds[2], done[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(pipe(done), 0);
        pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            close(done[1]);
            std::snprintf(settings.name.text, 10, "%s", "Two");
            RacerReport r = race_once(server.address(), "hello from two", "One: hello from one", 7, seconds);
            ssize_t n = write(fds[1], &r, sizeof r);
            // Race on until the other is done too, as a rider who stays on
            // the track does (a rider silent for a second counts as out of
            // the race), then leave.
            double until = monotonic() + seconds;
            pollfd p = {done[0], POLLIN, 0};
            while (monotonic() < until && poll(&p, 1, 0) == 0) {
                game.clock += TICK_LENGTH;
                net_client_update();
                race.tick++;
                usleep(7800);
            }
            net_disconnect();
            _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
        }
        close(fds[1]);
        close(done[0]);
        std::snprintf(settings.name.text, 10, "%s", "One");
        net.fake_lag = lag;
        net.fake_loss = loss;
        *mine = race_once(server.address(), "hello from one", "Two: hello from two", 11, seconds);
        ssize_t n = read(fds[0], theirs, sizeof *theirs);
        close(fds[0]);
        EXPECT_EQ(write(done[1], "x", 1), 1);
        close(done[1]);
        EXPECT_EQ(n, static_cast<ssize_t>(sizeof *theirs));
        EXPECT_EQ(wait_exit(child, seconds + 10, true), 0);
    }

    void expect_same_race(const RacerReport &mine, const RacerReport &theirs)
    {
        ASSERT_TRUE(mine.ok);
        ASSERT_TRUE(theirs.ok);
        EXPECT_EQ(mine.other, theirs.client_id);
        EXPECT_EQ(theirs.other, mine.client_id);
        EXPECT_TRUE(mine.chat_seen);
        EXPECT_TRUE(theirs.chat_seen);
        EXPECT_GT(mine.gates_total, 0);
        // The other's bike stands where its rider sent it.
        EXPECT_TRUE(within_one_quantum(mine.received, mine.posed));
        EXPECT_TRUE(within_one_quantum(theirs.received, theirs.posed));
        // The same results on both sides: order, gate counts and crossing
        // ticks agree, and both riders passed every gate.
        ASSERT_EQ(mine.standings_count, 2);
        ASSERT_EQ(theirs.standings_count, 2);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(mine.standings[i].slot, theirs.standings[i].slot);
            EXPECT_EQ(mine.standings[i].crossings, theirs.standings[i].crossings);
            EXPECT_EQ(mine.standings[i].last_tick, theirs.standings[i].last_tick);
            EXPECT_EQ(mine.standings[i].crossings, mine.gates_total);
        }
    }
};

TEST_F(NetRace, TwoClientsRaceChatAndAgreeOnTheResults)
{
    RaceServerProcess server(server_options(2));
    ASSERT_GT(server.port, 0);
    RacerReport mine, theirs;
    race_two(0, 0, 30, &mine, &theirs, server);
    expect_same_race(mine, theirs);
    EXPECT_TRUE(server.saw("chat " + std::to_string(mine.client_id) + " hello from one"));

    // The state the other rider sent is the one this client keeps for it.
    int other = mine.other;
    ASSERT_TRUE(is_slot_valid(other));
    int seen = net.last_state_tick[other];
    EXPECT_GT(seen, 0);

    // The other client left: the server drops it and its states stop.
    double until = monotonic() + 5;
    while (!server.saw("leave " + std::to_string(other)) && monotonic() < until)
        run_client(0.1, [] { return false; });
    EXPECT_TRUE(server.saw("leave " + std::to_string(other) + " disconnect"));
    run_client(0.2, [] { return false; });  // what was on its way
    int stopped = net.last_state_tick[other];
    run_client(10, [&] { return race.tick - stopped >= 160; });
    EXPECT_EQ(net.last_state_tick[other], stopped);
    EXPECT_GE(race.tick - stopped, 160);
    EXPECT_EQ(net.state, NET_RACING);
}

TEST_F(NetRace, LossAndLagStillFinishTheRaceWithEveryMessage)
{
    RaceServerProcess server(server_options(2));
    ASSERT_GT(server.port, 0);
    RacerReport mine, theirs;
    race_two(0.2f, 30, 60, &mine, &theirs, server);
    expect_same_race(mine, theirs);
}

TEST_F(NetRace, ARestartRequestStartsANewRaceOnTheServer)
{
    RaceServerProcess server(server_options(1));
    ASSERT_GT(server.port, 0);
    std::string address = server.address();
    net.connect_address = address.c_str();
    ASSERT_TRUE(run_client(10, [] { return net.state == NET_RACING; }));
    uint32_t first = net.race_id;
    net_request_restart();
    EXPECT_TRUE(run_client(10, [&] { return net.state == NET_RACING && net.race_id == first + 1; }));
    EXPECT_TRUE(server.saw("restart " + std::to_string(first + 1)));
    EXPECT_NE(race.bikes[net.client_id], nullptr);
}

TEST_F(NetRace, APlayerWaitingInTheLobbyForASecondStaysUntilTheRaceStarts)
{
    RaceServerProcess server(server_options(2));
    ASSERT_GT(server.port, 0);
    std::string address = server.address();
    net.connect_address = address.c_str();
    ASSERT_TRUE(run_client(10, [] { return net.state == NET_RACE_KNOWN; }));
    // A long wait in the lobby, the server silent all the while: the game's
    // clock runs a minute on in steps of a second, the client repeating its
    // acknowledgment each time.
    for (int second = 0; second < 60; second++) {
        game.clock += 1.0;
        net_client_update();
        usleep(2000);
    }
    EXPECT_EQ(net.state, NET_RACE_KNOWN);
    EXPECT_NE(net.socket, -1);
    EXPECT_FALSE(server.saw("leave"));

    // The second player comes: both race.
    pid_t child = fork();
    if (child == 0) {
        net_client_reset();
        net.connect_address = address.c_str();
        bool raced = run_client(20, [] { return net.state == NET_RACING; });
        run_client(1, [] { return false; });
        net_disconnect();
        _exit(raced ? 0 : 1);
    }
    EXPECT_TRUE(run_client(20, [] { return net.state == NET_RACING; }));
    EXPECT_EQ(wait_exit(child, 30, true), 0);
    EXPECT_TRUE(server.saw("start"));
}

// Bright pixels in the rows y0 .. y1 (bottom row 0) of a frame w wide.
int bright_in_rows(const std::vector<unsigned char> &rgb, int w, int y0, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < w; x++)
            n += rgb[(static_cast<size_t>(y) * w + x) * 3] > 64;
    return n;
}

TEST_F(NetRace, OnlineTheHudShowsThePingAndTheMultiplayerPageListsEveryRider)
{
    RaceServerProcess server(server_options(2));
    ASSERT_GT(server.port, 0);
    std::string address = server.address();
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
        close(done[1]);
        std::snprintf(settings.name.text, 10, "%s", "Two");
        net.connect_address = address.c_str();
        pollfd p = {done[0], POLLIN, 0};
        run_client(60, [&] { return poll(&p, 1, 0) != 0; });
        net_disconnect();
        _exit(0);
    }
    close(done[0]);
    std::snprintf(settings.name.text, 10, "%s", "One");
    net.connect_address = address.c_str();
    // Racing, the other rider heard and this client's round trip measured.
    const bool racing = run_client(30, [] {
        const int other = other_slot();
        return net.state == NET_RACING && other >= 0 && net.last_state_tick[other] > 0 &&
               is_slot_valid(net.client_id) && net.ping[net.client_id] > 0;
    });
    EXPECT_TRUE(racing);
    const int other = other_slot();

    KovaWindow *window = nullptr;
    KovaSurface *surface = nullptr;
    if (racing && is_slot_valid(other)) {
        testsupport::gl_window_open("net hud test", 1024, 768, &window, &surface);
        testsupport::gl_window_use_game_drawing();
        kova_end_frame(window);
    }
    if (window) {
        const int w = 1024, h = 768;
        game.draw_fps = game.draw_time = game.render_stats = 0;
        console_ring.visible = 0;
        race.standings_count = 0;

        // The read-out: the client's own round trip and the clock offset,
        // in whole milliseconds, on the overlay's first line.
        char text[128];
        ASSERT_TRUE(hud_ping_text(text, sizeof text));
        int ping = -1, offset = 0;
        ASSERT_EQ(std::sscanf(text, "Ping - %dms (%dms offset)", &ping, &offset), 2) << text;
        EXPECT_EQ(ping, static_cast<int>(net.ping[net.client_id] * TICK_LENGTH * 1000));
        EXPECT_EQ(offset, static_cast<int>((net.server_tick - race.tick) * TICK_LENGTH * 1000));
        EXPECT_GT(ping, 0);
        EXPECT_LT(ping, 1000);  // a round trip on this machine
        const int line = static_cast<int>(0.02 * h);  // one text line of the overlay
        settings.draw_ping = 1;
        const auto shown = testsupport::frame_read_back(window, w, h, [] { draw_hud_overlay(net.client_id); });
        settings.draw_ping = 0;
        const auto hidden = testsupport::frame_read_back(window, w, h, [] { draw_hud_overlay(net.client_id); });
        settings.draw_ping = 1;
        EXPECT_GT(bright_in_rows(shown, w, h - 2 * line, h), 100);
        EXPECT_EQ(bright_in_rows(hidden, w, 0, h), 0);

        // The page's table: a row for this rider and one for the other; the
        // frame without the other's row differs only below the first.
        menu.page = MENU_PAGE_MULTIPLAYER;
        menu.selected = 0;
        const auto both = testsupport::frame_read_back(window, w, h, draw_multiplayer_page);
        const int kept = net.slot_types[other];
        net.slot_types[other] = SLOT_EMPTY;
        const auto own_only = testsupport::frame_read_back(window, w, h, draw_multiplayer_page);
        net.slot_types[other] = kept;
        menu.page = MENU_CLOSED;
        EXPECT_TRUE(both != own_only) << "the other rider has no row";
        int changed = 0;
        for (size_t i = 0; i < both.size(); i++)
            changed += both[i] != own_only[i];
        EXPECT_GT(changed, 100);
        kova_close_window(window);
    }

    EXPECT_EQ(write(done[1], "x", 1), 1);
    close(done[1]);
    EXPECT_EQ(wait_exit(child, 20, true), 0);
    // Offline there is no read-out.
    net_disconnect();
    char text[128];
    EXPECT_FALSE(hud_ping_text(text, sizeof text));
    EXPECT_STREQ(text, "");
}

TEST_F(NetRace, TheStatesOfManyRidersComeInPacketsOfAtMostTwentyOneRecords)
{
    constexpr int RIDERS = 30;
    std::vector<std::string> options = server_options(RIDERS);
    options.insert(options.end(), {"--max-per-address", std::to_string(RIDERS)});
    RaceServerProcess server(options);
    ASSERT_GT(server.port, 0);
    std::vector<std::unique_ptr<HandRider>> riders;
    for (int i = 0; i < RIDERS; i++)
        riders.push_back(std::make_unique<HandRider>(server.port));
    // Until the first rider has heard one server step with every other
    // rider's state in it.
    std::map<uint32_t, int> records_by_step;
    bool whole = false;
    const double until = monotonic() + 20;
    for (int tick = 1; !whole && monotonic() < until; tick++) {
        for (auto &rider : riders)
            rider->step(tick);
        for (const Bytes &b : riders[0]->states) {
            ASSERT_GE(b.size(), 17u);
            const uint32_t n = get(b, 13);
            EXPECT_LE(n, 21u);
            ASSERT_EQ(b.size(), 17 + 47 * n) << "the record count and the length agree";
            EXPECT_LE(b.size(), static_cast<size_t>(NET_MAX_DATAGRAM)) << "the client reads it whole";
            for (uint32_t k = 0; k < n; k++) {
                const uint32_t slot = get(b, 17 + 47 * k) & 63;
                EXPECT_LT(slot, static_cast<uint32_t>(NET_SLOTS));
                EXPECT_NE(slot, riders[0]->id) << "no record of the receiver itself";
            }
            whole = (records_by_step[get(b, 5)] += static_cast<int>(n)) == RIDERS - 1;
        }
        riders[0]->states.clear();
        usleep(10000);
    }
    EXPECT_TRUE(whole) << "no step brought every other rider's state";
}

TEST_F(NetRace, HostileServerNeverBringsTheClientDown)
{
    const char *env = std::getenv("RL_NET_HOSTILE_SECONDS");
    double seconds = env ? std::atof(env) : 8.0;
    {
        std::vector<std::string> options = server_options(1);
        options.insert(options.end(), {"--hostile", "--seconds", std::to_string(seconds + 60)});
        RaceServerProcess server(options);
        ASSERT_GT(server.port, 0);
        std::string address = server.address();
        net.connect_address = address.c_str();
        ASSERT_TRUE(run_client(10, [] { return net.state == NET_RACING; }));
        int tick = race.tick;
        run_client(seconds, [] { return net.socket == -1; });
        EXPECT_EQ(net.state, NET_RACING);
        if (net.state != NET_RACING)
            for (int k = 12; k >= 1; k--)
                std::printf("console: %s\n", console_line_back(k));
        EXPECT_GT(race.tick, tick);
        EXPECT_STREQ(game.track_name, "rabbithill");
        // Only the game's own graphics or the default look for every player.
        for (const PlayerInfo &p : net.players) {
            EXPECT_EQ(p.rider_texture, nullptr);
            EXPECT_EQ(p.bike_texture, nullptr);
        }
        net_disconnect();
    }
    // A well-formed server afterwards: joined, racing, its chat line shown.
    std::vector<std::string> options = server_options(1);
    options.insert(options.end(), {"--chat", "welcome back"});
    RaceServerProcess server(options);
    std::string address = server.address();
    net.connect_address = address.c_str();
    EXPECT_TRUE(run_client(10, [] { return net.state == NET_RACING && console_has("welcome back"); }));
}

TEST_F(NetRace, TheGameProgramRacesThisClientThroughTheServer)
{
    testsupport::ProgramHome files;
    ASSERT_TRUE(files.make("rl_net_program"));
    PrivateXvfb xvfb;
    ASSERT_TRUE(xvfb.start()) << "Xvfb did not start";

    // Every wait below ends as soon as the game has done its part; the
    // limits are for a sanitizer build on a busy machine, where loading the
    // track keeps the game silent for many seconds, and the server outlives
    // them all.
    constexpr double LIMIT = 90;
    std::vector<std::string> options = server_options(2);
    options.insert(options.end(), {"--seconds", "290", "--silence", "90"});
    RaceServerProcess server(options);
    ASSERT_GT(server.port, 0);
    pid_t game_pid = fork();
    if (game_pid == 0) {
        testsupport::env_apply(files.env());
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        std::string address = server.address();
        execl(RL_GAME_EXE, RL_GAME_EXE, "--connect", address.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::snprintf(settings.name.text, 10, "%s", "One");
    std::string address = server.address();
    net.connect_address = address.c_str();
    bool chatted = false;
    int first_seen = 0;
    // Racing, the game's bike seen moving on in states, this client's chat
    // line relayed to it.
    bool raced = run_client(LIMIT, [&] {
        int other = other_slot();
        if (net.state != NET_RACING || other < 0 || !race.bikes[other])
            return false;
        if (!chatted) {
            net_queue_reliable(19, "hello game", 10);
            chatted = true;
        }
        if (first_seen == 0)
            first_seen = net.last_state_tick[other];
        return first_seen > 0 && net.last_state_tick[other] > first_seen + 64 && !net.reliable_queue;
    });
    std::string log_path = files.home + "lastlog.txt";
    EXPECT_TRUE(raced) << testsupport::read_file(log_path);
    // The client keeps racing while it waits for the game's log.
    EXPECT_TRUE(run_client(LIMIT, [&] {
        return testsupport::read_file(log_path).find("One: hello game") != std::string::npos;
    })) << testsupport::read_file(log_path);
    // The sender sees its own line come back, as every client does.
    EXPECT_TRUE(run_client(LIMIT, [] { return console_has("One: hello game", 200); }));

    // The game ends the orderly way and leaves the server as it goes.
    kill(game_pid, SIGTERM);
    double until = monotonic() + LIMIT;
    int status = -1;
    while (status < 0 && monotonic() < until) {
        run_client(0.05, [] { return false; });
        status = wait_exit(game_pid, 0);
    }
    if (status < 0)
        wait_exit(game_pid, 0, true);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(server.saw("leave " + std::to_string(other_slot()) + " disconnect"));
    std::string log = testsupport::read_file(log_path);
    EXPECT_NE(log.find("Contacting server"), std::string::npos);
    EXPECT_NE(log.find("1 laps"), std::string::npos);
    xvfb.stop();
}

}  // namespace
