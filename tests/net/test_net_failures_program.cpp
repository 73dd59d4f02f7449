// The game program told why an online race cannot go on: for each cause a
// real race server on 127.0.0.1 (or a silent socket where no server
// answers), the real game joined to it with --connect on an Xvfb of its own.
// The test waits for what the game did: the reason in its log, then the
// Multiplayer page drawn (its --debug line), the screen read back for the
// reason's band with its text on it, the message lines under it and none
// over the page's title, and the page's Connect or Disconnect pressed, as
// the player would go on from there.
#include "net_fixture.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/game_program_fixture.h"
#include "common/program_wait.h"
#include "common/scoped_env.h"
#include "common/screen_grab.h"
#include "game/race_fixture.h"
#include "game/settings.h"
#include "menu/menu_state.h"

namespace {

using namespace nettest;

constexpr int SCREEN_W = 640, SCREEN_H = 480;

struct Cause {
    const char *name;
    std::vector<std::string> server;  // the race server's options; none = no server answers
    const char *reason;               // the message the player is shown
    bool waits = false;               // the game goes on asking the server to let it in
    bool hold_slot = false;           // this test's own client takes the only slot first
    bool server_data = false;         // the server gets a data folder with a track the game lacks
};

// The screen as RGB rows, top row first; empty when it could not be read.
std::vector<unsigned char> grab_screen(const std::string &display, const std::string &path)
{
    const std::string screen = testsupport::grab_screen(display, SCREEN_W, SCREEN_H, path);
    return {screen.begin(), screen.end()};
}

// The reason's band: rows that are red across most of the page; the light
// pixels of its white text on those rows.
struct Band {
    int rows = 0;
    int text_pixels = 0;
    int last_row = -1;
};

Band find_band(const std::vector<unsigned char> &rgb)
{
    Band band;
    for (int y = 0; y < SCREEN_H; y++) {
        const unsigned char *row = rgb.data() + static_cast<size_t>(y) * SCREEN_W * 3;
        int red = 0, light = 0;
        for (int x = 0; x < SCREEN_W; x++) {
            const unsigned char *p = row + 3 * x;
            red += p[0] > 140 && p[1] < 70 && p[2] < 70;
            light += p[1] > 150 && p[2] > 150;
        }
        if (red > SCREEN_W / 2) {
            band.rows++;
            band.text_pixels += light;
            band.last_row = y;
        }
    }
    return band;
}

const unsigned char *pixel(const std::vector<unsigned char> &rgb, int x, int y)
{
    return rgb.data() + (static_cast<size_t>(y) * SCREEN_W + x) * 3;
}

// Light grey pixels (text: the sky and the page's boxes are coloured or
// darker) in the left quarter of the screen, in the rows from y0 up to y1.
int text_pixels(const std::vector<unsigned char> &rgb, int y0, int y1)
{
    int text = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, SCREEN_H); y++)
        for (int x = 0; x < SCREEN_W / 4; x++) {
            const unsigned char *p = pixel(rgb, x, y);
            const int low = std::min({p[0], p[1], p[2]}), high = std::max({p[0], p[1], p[2]});
            text += low >= 100 && high - low < 20;
        }
    return text;
}

// What stands over the page's title: in the left half of the screen, above
// the focused "Back to Main Menu" (the first row that is light across the
// button's width), the pixels lighter than the sky seen through the page,
// leaving out the title's own text (the box round its light pixels, 2
// pixels wider). Message lines under the page's backdrop and title box
// show there, dimmed.
int over_title(const std::vector<unsigned char> &rgb)
{
    const int button = SCREEN_H / 32 * 15;  // a button's width in pixels
    int back = 0;
    for (; back < SCREEN_H / 4; back++) {
        int light = 0;
        for (int x = 0; x < button; x++)
            light += pixel(rgb, x, back)[0] > 180;
        if (light > button * 9 / 10)
            break;
    }
    int x0 = SCREEN_W, x1 = -1, y0 = back, y1 = -1;
    for (int y = 0; y < back; y++)
        for (int x = 0; x < button; x++)
            if (pixel(rgb, x, y)[0] > 150) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    int covered = 0;
    for (int y = 0; y < back; y++)
        for (int x = 0; x < SCREEN_W / 2; x++) {
            const bool title = x >= x0 - 2 && x <= x1 + 2 && y >= y0 - 2 && y <= y1 + 2;
            covered += !title && pixel(rgb, x, y)[0] > 85;
        }
    return covered;
}

// The game's window on the test's display, "" when none shows.
std::string game_window()
{
    std::string window = run_text("timeout 90 xdotool search --sync --onlyvisible --name '^Rutline$' | head -n 1");
    window.erase(window.find_last_not_of("\n") + 1);
    return window;
}

// A key pressed in the game's window, as the player would; 0 when it went.
int press(const std::string &window, const std::string &key)
{
    const std::string command = "xdotool windowfocus --sync " + window + " key --window " + window + " " + key;
    return std::system(command.c_str());
}

// The seconds from a server's death to its reason on the screen that the
// game is held to: the time-out, then a frame or two; more leeway where the
// sanitizers slow every frame.
#if defined(__SANITIZE_ADDRESS__)
constexpr double REASON_SHOWN_SECONDS = 15;
#else
constexpr double REASON_SHOWN_SECONDS = 5;
#endif

class NetFailuresProgram : public testsupport::GameProgramTest {
protected:
    NetFailuresProgram() : GameProgramTest("rl_net_failures") {}
    void SetUp() override
    {
        GameProgramTest::SetUp();
        game_log.path = home + "lastlog.txt";
        settings_reset();
        ::game.clock = 10;
        menu.page = MENU_CLOSED;
        testrace::use_default_tracks();
    }
    void TearDown() override
    {
        net_disconnect();
        physics_world_destroy();
        GameProgramTest::TearDown();
    }
    testsupport::ProgramLog game_log;

    // The red band of a reason with its text, once it is on the screen
    // (what was read last when it never comes); the screen read.
    Band wait_for_band(std::vector<unsigned char> *screen)
    {
        Band band;
        testsupport::wait_until([&] {
            *screen = grab_screen(xvfb.display, root + "/screen.rgb");
            band = find_band(*screen);
            return band.rows >= SCREEN_H / 60 && band.text_pixels >= 50;
        });
        return band;
    }

    // The game started against the server, racing once the server's states
    // come; the address it was given.
    std::string start_racing(const RaceServerProcess &server)
    {
        const std::string address = server.address();
        game = spawn_child({RL_GAME_EXE, "--debug", "--nosound", "--connect", address}, -1, -1);
        EXPECT_TRUE(game_log.wait_for("Net: states from the server\n")) << log();
        return address;
    }
};

TEST_F(NetFailuresProgram, TheReasonARaceCannotGoOnIsOnTheMultiplayerPage)
{
    const std::string wrong_digest(40, '7');
    const Cause causes[] = {
        {"the track differs", {"--players", "1", "--digest", wrong_digest},
         "Client track modified - does not match server's track (rabbithill)"},
        {"the track is missing", {"--players", "1", "--track", "elsewhere"}, "Can't find track 'elsewhere'", false,
         false, true},
        {"the server is full", {"--players", "2", "--max-clients", "1"}, "Server is full", true, true},
        {"another version", {"--players", "1", "--version", "5"}, "Server version does not match client version"},
        {"no answer", {}, "No answer from the server", true},
    };
    for (const Cause &cause : causes) {
        SCOPED_TRACE(cause.name);
        std::filesystem::remove(game_log.path);
        game_log.from = 0;

        // The server, with a data folder of its own when it is to race on
        // a track the game does not have.
        std::unique_ptr<RaceServerProcess> server;
        std::unique_ptr<ScriptedServer> silent;
        std::string address;
        if (cause.server.empty()) {
            silent = std::make_unique<ScriptedServer>();
            address = silent->address();
        } else {
            std::vector<std::string> options = cause.server;
            options.insert(options.end(), {"--seconds", "290", "--silence", "90"});
            std::string data = root + "/server_data";
            std::unique_ptr<testsupport::ScopedEnv> server_home;
            if (cause.server_data) {
                std::filesystem::create_directories(data);
                std::filesystem::copy(std::string(RL_GAME_DIR) + "/practice", data + "/elsewhere",
                                      std::filesystem::copy_options::recursive |
                                          std::filesystem::copy_options::skip_existing);
                server_home = std::make_unique<testsupport::ScopedEnv>("RL_HOME", data.c_str());
            }
            server = std::make_unique<RaceServerProcess>(options);
            server_home.reset();
            ASSERT_GT(server->port, 0);
            address = server->address();
        }
        // This test's own client in the only slot, waiting in the lobby.
        if (cause.hold_slot) {
            net.connect_address = address.c_str();
            ASSERT_TRUE(run_client(30, [] { return net.state == NET_RACE_KNOWN; }));
        }

        game = spawn_child({RL_GAME_EXE, "--debug", "--nosound", "--connect", address}, -1, -1);
        // The reason, then the page that shows it; the own client, holding
        // its slot, keeps answering the server meanwhile.
        auto seen_from = [&](const std::string &text, size_t from) {
            auto found = [&] { return game_log.text().find(text, from) != std::string::npos; };
            return cause.hold_slot ? run_client(testsupport::PROGRAM_WAIT_SECONDS, found)
                                   : testsupport::wait_until(found);
        };
        auto wait_log = [&](const std::string &text) {
            return seen_from(text, game_log.from) && game_log.wait_for(text);
        };
        ASSERT_TRUE(wait_log(cause.reason)) << log();
        const size_t told = game_log.from;
        ASSERT_TRUE(wait_log("Menu: Multiplayer, item 0\n")) << log();

        // On the screen: a red band across the page with the reason's text
        // (the page is logged as it is drawn, before the frame is shown).
        std::vector<unsigned char> screen;
        const Band band = wait_for_band(&screen);
        ASSERT_FALSE(screen.empty()) << "the screen could not be read";
        EXPECT_GE(band.rows, SCREEN_H / 60) << "no band for the reason";
        EXPECT_GE(band.text_pixels, 50) << "no text on the band";
        // The message lines (the reason among them) stand on the page under
        // the band, and none over the title.
        EXPECT_GE(text_pixels(screen, band.last_row + 1, band.last_row + 41), 50) << "no message lines";
        EXPECT_LE(over_title(screen), 5) << "the title is drawn over";

        // The player acts from the page: once the game has left the server,
        // Connect tries the same server again and meets the same reason;
        // while the game still asks to be let in, the button leaves.
        if (!cause.waits) {
            ASSERT_TRUE(seen_from("Disconnected\n", told)) << log();
        }
        const std::string window = game_window();
        ASSERT_FALSE(window.empty()) << log();
        ASSERT_EQ(press(window, "Down"), 0);
        ASSERT_TRUE(wait_log("Menu: Multiplayer, item 1\n")) << log();
        ASSERT_EQ(press(window, "Return"), 0);
        if (cause.waits) {
            EXPECT_TRUE(wait_log("Disconnected\n")) << log();
        } else {
            EXPECT_TRUE(wait_log("Contacting server")) << log();
            EXPECT_TRUE(wait_log(cause.reason)) << log();
        }

        kill(game, SIGTERM);
        EXPECT_EQ(wait_exit(game, testsupport::PROGRAM_WAIT_SECONDS, true), 0) << log();
        game = -1;
        net_disconnect();
    }
}

// A server killed in the middle of a race: the game, racing and hearing
// the server's states, tells the player within seconds that the server
// does not answer, and Connect on the page tries the same server again.
TEST_F(NetFailuresProgram, AServerThatDiesDuringTheRaceIsToldOnTheMultiplayerPage)
{
    RaceServerProcess server({"--players", "1", "--seconds", "290", "--silence", "90"});
    ASSERT_GT(server.port, 0);
    start_racing(server);
    ASSERT_FALSE(HasFailure());

    ASSERT_EQ(kill(server.pid, SIGKILL), 0);
    const double killed = monotonic();
    wait_exit(server.pid, testsupport::PROGRAM_WAIT_SECONDS, true);
    server.pid = -1;

    ASSERT_TRUE(game_log.wait_for("No answer from the server")) << log();
    ASSERT_TRUE(game_log.wait_for("Menu: Multiplayer, item 0\n")) << log();
    std::vector<unsigned char> screen;
    const Band band = wait_for_band(&screen);
    const double seconds = monotonic() - killed;
    std::printf("Seconds from the server's death to the reason on the screen: %.2f\n", seconds);
    RecordProperty("seconds_to_reason", std::to_string(seconds));
    ASSERT_FALSE(screen.empty()) << "the screen could not be read";
    EXPECT_GE(band.rows, SCREEN_H / 60) << "no band for the reason";
    EXPECT_GE(band.text_pixels, 50) << "no text on the band";
    EXPECT_GE(text_pixels(screen, band.last_row + 1, band.last_row + 41), 50) << "no message lines";
    // Told for the silence, not before it.
    EXPECT_GE(seconds, NET_ANSWER_TIMEOUT - 0.1);
    EXPECT_LE(seconds, REASON_SHOWN_SECONDS);

    // The game runs on, offline: the page takes keys, and Connect (the
    // button reads Connect again) tries the address in the Server field.
    const std::string window = game_window();
    ASSERT_FALSE(window.empty()) << log();
    ASSERT_EQ(press(window, "Down"), 0);
    ASSERT_TRUE(game_log.wait_for("Menu: Multiplayer, item 1\n")) << log();
    ASSERT_EQ(press(window, "Return"), 0);
    EXPECT_TRUE(game_log.wait_for("Contacting server")) << log();
    EXPECT_TRUE(game_log.wait_for("No answer from the server")) << log();

    kill(game, SIGTERM);
    EXPECT_EQ(wait_exit(game, testsupport::PROGRAM_WAIT_SECONDS, true), 0) << log();
    game = -1;
}

// While racing online the page lists the riders, and under the table the
// game's latest messages stand, also once they have faded from the HUD's
// corner; the Server field holds the address given with --connect (the
// settings file keeps it when the game ends).
TEST_F(NetFailuresProgram, WhileRacingThePageShowsTheLatestMessagesUnderThePlayerTable)
{
    RaceServerProcess server({"--players", "1", "--seconds", "290", "--silence", "90"});
    ASSERT_GT(server.port, 0);
    const std::string address = start_racing(server);
    ASSERT_FALSE(HasFailure());

    // The HUD's message lines, under its first read-out line, fade one by
    // one; racing on, the corner is empty.
    auto corner_text = [&] {
        const std::vector<unsigned char> rgb = grab_screen(xvfb.display, root + "/screen.rgb");
        int text = 0;
        for (int y = SCREEN_H / 48; !rgb.empty() && y < SCREEN_H / 8; y++)
            for (int x = 0; x < SCREEN_W / 4; x++)
                text += pixel(rgb, x, y)[0] > 150;  // the sky there has little red
        return rgb.empty() ? -1 : text;
    };
    EXPECT_TRUE(testsupport::wait_until([&] { return corner_text() >= 50; })) << "no message lines in the corner";
    ASSERT_TRUE(testsupport::wait_until([&] {
        const int text = corner_text();
        return text >= 0 && text < 5;
    })) << "the message lines never faded";

    // The page opened from the main menu, as the player would.
    const std::string window = game_window();
    ASSERT_FALSE(window.empty()) << log();
    ASSERT_EQ(press(window, "Escape"), 0);
    ASSERT_TRUE(game_log.wait_for("Menu: Main Menu, item 0\n")) << log();
    for (int item = 1; item <= 4; item++) {
        ASSERT_EQ(press(window, "Down"), 0);
        ASSERT_TRUE(game_log.wait_for("Menu: Main Menu, item " + std::to_string(item) + "\n")) << log();
    }
    ASSERT_EQ(press(window, "Return"), 0);
    ASSERT_TRUE(game_log.wait_for("Menu: Multiplayer, item 0\n")) << log();
    // The page's frame on the screen: the focused "Back to Main Menu", a
    // row light across a button's width, two rows under the title.
    const int unit = SCREEN_H / 32;  // one row of the page, in pixels
    std::vector<unsigned char> screen;
    ASSERT_TRUE(testsupport::wait_until([&] {
        screen = grab_screen(xvfb.display, root + "/screen.rgb");
        if (screen.empty())
            return false;
        for (int y = unit * 2; y < unit * 3; y++) {
            int light = 0;
            for (int x = 0; x < unit * 15; x++)
                light += pixel(screen, x, y)[0] > 180;
            if (light > unit * 15 * 9 / 10)
                return true;
        }
        return false;
    })) << "the page never showed";
    // The table of the one rider ends 12 rows down; the message lines
    // follow it, at three-quarter size.
    EXPECT_GE(text_pixels(screen, unit * 12, unit * 12 + 41), 50) << "no message lines under the player table";

    kill(game, SIGTERM);
    EXPECT_EQ(wait_exit(game, testsupport::PROGRAM_WAIT_SECONDS, true), 0) << log();
    game = -1;
    const std::string config = testsupport::read_file(home + "config");
    EXPECT_NE(config.find("\nserver_name=" + address + "\n"), std::string::npos) << config;
}

}  // namespace
