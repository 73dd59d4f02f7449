// The race server as a player hosts it, on an open port: it tells its
// clients the digest of its track as the game works it out, and hostile
// clients on 127.0.0.1 (hand-made datagrams on sockets of their own) can
// neither act before they have joined, nor stop the race for the others,
// nor hold every slot, nor forge lines of its output or jam another client,
// nor bring it down with junk. The sanitizer build runs these against its
// own sanitized server.
#include "race_server_fixture.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bike/bike.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "common/temp_folder.h"
#include "game/race_fixture.h"
#include "game/settings.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

using namespace nettest;

std::string hex(const uint8_t *bytes, int n)
{
    std::string text;
    char pair[3];
    for (int i = 0; i < n; i++) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

class RaceServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bike_scene_find_data()); }
};

TEST_F(RaceServer, TellsTheDigestOfItsTrackAsTheGameWorksItOut)
{
    settings_reset();
    bike_gl_uploads = 0;
    terrain_gl_uploads = 0;
    game.window = nullptr;
    testrace::use_default_tracks();
    struct Case {
        std::vector<std::string> options;
        int track;  // index among the default tracks; -1: the given digest
    };
    const std::string given = "00112233445566778899aabbccddeeff01234567";
    const Case cases[] = {
        {{}, 0},  // the default track
        {{"--track", "practice"}, 1},
        {{"--track", "practice", "--digest", given}, -1},
    };
    for (const Case &c : cases) {
        std::string want = given;
        if (c.track >= 0) {
            settings.track.index = c.track;
            start_race(nullptr, 0, 0, 0, 1, 0);
            want = hex(track_digest, 20);
            race_free_bikes();
            free_track();
        }
        std::vector<std::string> o = server_options();
        o.insert(o.end(), c.options.begin(), c.options.end());
        RaceServerProcess server(o);
        ASSERT_GT(server.port, 0);
        Riders riders = make_riders(1, server.port);
        ASSERT_TRUE(step_riders(riders, 10, [&] { return riders[0]->race_packet.size() > 37; }));
        const Bytes &race = riders[0]->race_packet;
        EXPECT_EQ(hex(race.data() + 17, 20), want);
        EXPECT_EQ(std::string(race.begin() + 37, race.end()), c.track == 0 ? "rabbithill" : "practice");
    }
    physics_world_destroy();
}

// What the server prints when it ends before it listens, and its status.
std::pair<int, std::string> run_to_end(const std::string &options)
{
    std::string command = std::string(RL_RACE_SERVER_EXE) + " --port 0 " + options + " 2>&1";
    FILE *out = popen(command.c_str(), "r");
    if (!out)
        return {-1, ""};
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out))
        text += buffer;
    const int status = pclose(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST_F(RaceServer, AnUnknownTrackEndsItNamingTheTrackAndTheFoldersSearched)
{
    const auto [status, text] = run_to_end("--track nosuchtrack");
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("nosuchtrack"), std::string::npos) << text;
    EXPECT_NE(text.find(RL_GAME_DIR), std::string::npos) << "the game folder is named: " << text;
    EXPECT_EQ(text.find("port"), std::string::npos) << "it never listened";
}

// The password can come from a file, out of sight of the machine's other
// users: its first line is the password; a file that can't be read or holds
// no password ends the server before it listens, not open to anyone.
TEST_F(RaceServer, APasswordFileGivesThePasswordOrEndsTheServer)
{
    testsupport::TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string good = folder.path() + "/good", empty = folder.path() + "/empty";
    std::ofstream(good) << "sesame\r\nnot this line\n";
    std::ofstream(empty) << "\nsesame\n";
    for (const std::string &bad : {folder.path() + "/missing", empty}) {
        const auto [status, text] = run_to_end("--password-file " + bad);
        EXPECT_EQ(status, 1) << bad;
        EXPECT_NE(text.find(bad), std::string::npos) << text;
        EXPECT_EQ(text.find("port"), std::string::npos) << "it never listened: " << text;
    }
    RaceServerProcess server(server_options({"--password-file", good}));
    ASSERT_GT(server.port, 0);
    Riders riders = make_riders(2, server.port);
    riders[0]->password = "sesame";
    riders[1]->password = "not this line";
    ASSERT_TRUE(step_riders(riders, 20, [&] { return riders[0]->racing() && riders[1]->count(NET_MESSAGE) > 0; }));
    EXPECT_EQ(riders[1]->race, 0u);
}

// A client that has said hello but not passed the password tries everything
// a racer may do, and one that has joined but waits in the lobby reports a
// gate, asks for a restart and sends a state; the race and the racer see
// none of it, and the stranger's reliable messages are not even taken.
TEST_F(RaceServer, OnlyAJoinedClientActsAndOnlyARacerReportsGatesOrRestarts)
{
    RaceServerProcess server(server_options({"--password", "sesame"}));
    ASSERT_GT(server.port, 0);
    Riders riders = make_riders(2, server.port);
    HandRider &racer = *riders[0], &waiter = *riders[1];
    racer.password = waiter.password = "sesame";
    // The waiter joins and then stays in the lobby: it is no longer stepped,
    // so it never acknowledges the track.
    Riders racers;
    racers.push_back(std::move(riders[0]));
    ASSERT_TRUE(step_riders(racers, 20, [&] {
        if (waiter.race == 0)
            waiter.step(1);
        return racer.racing() && waiter.race != 0;
    }));
    // The stranger comes once they are in: its wrong password slows down
    // the proofs from this address.
    racers.push_back(std::make_unique<HandRider>(server.port));
    HandRider &stranger = *racers.back();
    stranger.password = "wrong";
    ASSERT_TRUE(step_riders(racers, 10, [&] { return stranger.count(NET_MESSAGE) > 0; }));
    server.poll_events();
    const size_t events_before = server.events.size();
    stranger.send_reliable(NET_RELIABLE_CHAT, text_bytes("let me in"));
    stranger.send_reliable(NET_RELIABLE_INFO, text_bytes("crf250(2009)\n1\nimpostor"));
    for (HandRider *h : {&stranger, &waiter}) {
        h->send_reliable(NET_RELIABLE_GATES, gate_payload(racer.race, 3, 500));
        Bytes restart = h->packet(NET_RESTART_REQUEST);
        put(restart, 1);
        h->send(restart);
        Bytes state = h->packet(NET_STATE);
        put(state, racer.race);
        state.resize(60, 7);
        h->send(state);
    }
    // The racer's own gate report for another race counts for nothing either.
    racer.send_reliable(NET_RELIABLE_GATES, gate_payload(racer.race + 1, 3, 500));
    // Then a line from the racer, which every other event came before.
    racer.send_reliable(NET_RELIABLE_CHAT, text_bytes("done"));
    const std::string done = "chat " + std::to_string(racer.id) + " done";
    ASSERT_TRUE(step_riders(racers, 10, [&] { return server.saw(done); }));
    step_riders(racers, 0.3, [] { return false; });
    server.poll_events();
    for (size_t k = events_before; k < server.events.size(); k++)
        EXPECT_EQ(server.events[k], done);
    EXPECT_EQ(chats(racer), std::vector<std::string>{"hand" + std::to_string(racer.id) + ": done"});
    EXPECT_TRUE(stranger.reliables.empty());
    // Its waiting proof is answered with an acknowledgment of no message;
    // none of its messages was taken.
    for (const Bytes &b : stranger.others)
        if (b[0] == NET_ACK) {
            EXPECT_EQ(get(b, 1), 0xffffffffu) << "a message of the stranger's was taken";
        }
    EXPECT_EQ(stranger.race, 0u);
    EXPECT_FALSE(racer.states.empty());
    for (const Bytes &b : racer.states)
        EXPECT_EQ(get(b, 13), 0u) << "no state of anyone else reached the racer";
}

// Wrong password proofs slow down their sender: one is looked at right away,
// the next half a second later, then one, then two seconds on; a right one
// sent in the wait is kept and looked at when the wait is over. Another
// sender of the same address is not held back at all, and a joined slot's
// repeated client info is not looked at again.
TEST_F(RaceServer, WrongProofsSlowDownTheirSenderAndNoOneElse)
{
    RaceServerProcess server(server_options({"--password", "sesame"}));
    ASSERT_GT(server.port, 0);
    Riders riders = make_riders(2, server.port);
    HandRider &guesser = *riders[0], &player = *riders[1];
    guesser.password = player.password = "sesame";
    ASSERT_TRUE(say_hello(guesser));
    std::vector<double> answers;  // the "Wrong password" messages to the guesser
    int player_answers = 0;
    auto take_replies = [&] {
        for (auto &r : riders)
            for (Bytes b = r->socket.receive(0); !b.empty(); b = r->socket.receive(0)) {
                if (b[0] == NET_MESSAGE && r.get() == &guesser)
                    answers.push_back(monotonic());
                if (b[0] == NET_MESSAGE && r.get() == &player)
                    player_answers++;
                if (b[0] == NET_RACE)
                    r->race = get(b, 1);
            }
    };
    int proofs = 0;
    double until = monotonic() + 15;
    while (answers.size() < 4 && monotonic() < until) {
        guesser.send(guesser.client_info("guess" + std::to_string(proofs++)));
        usleep(20000);
        take_replies();
    }
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_GE(answers[1] - answers[0], 0.45);
    EXPECT_GE(answers[2] - answers[1], 0.95);
    EXPECT_GE(answers[3] - answers[2], 1.95);
    EXPECT_GE(proofs, 100) << "the others were not answered";
    EXPECT_EQ(count_events(server, "refused " + std::to_string(guesser.id)), 4);
    EXPECT_EQ(count_events(server, "join"), 0) << "no slot has joined yet";

    // In the guesser's four-second wait, a player of the same address joins
    // at once.
    ASSERT_TRUE(say_hello(player));
    const double asked = monotonic();
    until = asked + 5;
    while (player.race == 0 && monotonic() < until) {
        player.send(player.client_info("sesame"));
        usleep(20000);
        take_replies();
    }
    EXPECT_NE(player.race, 0u);
    EXPECT_LT(monotonic() - asked, 1.0) << "held back by another sender's wrong proofs";
    EXPECT_TRUE(server.saw("join " + std::to_string(player.id)));

    // The guesser's right proof waits for the end of its wait.
    guesser.send(guesser.client_info("sesame"));
    usleep(200000);
    take_replies();
    EXPECT_EQ(guesser.race, 0u) << "looked at in the wait";
    until = monotonic() + 10;
    while (guesser.race == 0 && monotonic() < until) {
        usleep(20000);
        take_replies();
    }
    EXPECT_NE(guesser.race, 0u);
    EXPECT_GE(monotonic() - answers[3], 3.9);
    EXPECT_EQ(answers.size(), 4u);

    player.send(player.client_info("guess"));
    usleep(200000);
    take_replies();
    EXPECT_EQ(player_answers, 0) << "a joined slot's proof was looked at again";
    // Each slot has a key of its own, not one of a fixed sequence.
    EXPECT_NE(guesser.key, player.key);
    EXPECT_NE(guesser.key, 3992670690u) << "the first key of a fixed seed";
}

// A guesser on the players' own address (a shared home connection, a LAN
// party) sends a wrong proof every 20 ms, so that one is there the moment
// any wait runs out, and comes back with a new slot now and then; players
// of that address join one after the other, each sending the right
// password once a second as the game does. None is kept out.
TEST_F(RaceServer, AGuesserOnAPlayersAddressKeepsNoOneOut)
{
    RaceServerProcess server(server_options({"--password", "sesame"}));
    ASSERT_GT(server.port, 0);
    std::unique_ptr<HandRider> guesser;
    double guesser_since = -10;
    auto guess = [&] {
        if (monotonic() - guesser_since > 5) {
            guesser = std::make_unique<HandRider>(server.port);
            guesser->password = "sesame";
            say_hello(*guesser, 1);
            guesser_since = monotonic();
        }
        guesser->send(guesser->client_info("guess"));
        discard(*guesser);
    };
    constexpr int PLAYERS = 8;
    int joined = 0;
    for (int k = 0; k < PLAYERS; k++) {
        HandRider player(server.port);
        player.password = "sesame";
        guess();
        if (!say_hello(player, 2))
            continue;
        double next_try = 0;
        for (const double until = monotonic() + 4; player.race == 0 && monotonic() < until; usleep(20000)) {
            if (monotonic() > next_try) {
                player.send(player.client_info("sesame"));
                next_try = monotonic() + 1;
            }
            for (Bytes b = player.socket.receive(0); !b.empty(); b = player.socket.receive(0))
                if (b[0] == NET_RACE)
                    player.race = get(b, 1);
            guess();
        }
        joined += player.race != 0;
        player.send(player.packet(NET_DISCONNECT));
    }
    std::printf("players kept out by a guesser on their address: %d of %d\n", PLAYERS - joined, PLAYERS);
    EXPECT_EQ(joined, PLAYERS);
}

TEST_F(RaceServer, AClientRestartsTheRaceAtMostOnceInAWhile)
{
    RaceServerProcess server(server_options());
    ASSERT_GT(server.port, 0);
    Riders riders = make_riders(2, server.port);
    ASSERT_TRUE(step_riders(riders, 10, [&] { return all_racing(riders); }));
    auto request = [&] {
        Bytes b = riders[0]->packet(NET_RESTART_REQUEST);
        put(b, 1);
        riders[0]->send(b);
    };
    request();
    ASSERT_TRUE(step_riders(riders, 10, [&] { return server.saw("restart 2"); }));
    ASSERT_TRUE(step_riders(riders, 10, [&] { return all_racing(riders) && riders[0]->race == 2; }));
    // Back in the new race, it asks again and again: the race goes on.
    for (int k = 0; k < 20; k++) {
        request();
        step_riders(riders, 0.05, [] { return false; });
    }
    EXPECT_FALSE(server.saw("restart 3"));
    EXPECT_TRUE(all_racing(riders));
    // Leaving and joining again from the same address lifts nothing.
    riders[0]->send(riders[0]->packet(NET_DISCONNECT));
    ASSERT_TRUE(step_riders(riders, 10, [&] { return server.saw("leave 0 disconnect"); }));
    riders.erase(riders.begin());
    riders.push_back(std::make_unique<HandRider>(server.port));
    ASSERT_TRUE(step_riders(riders, 10, [&] { return all_racing(riders) && riders.back()->race == 2; }));
    Bytes again = riders.back()->packet(NET_RESTART_REQUEST);
    put(again, 1);
    riders.back()->send(again);
    step_riders(riders, 1, [] { return false; });
    EXPECT_FALSE(server.saw("restart 3"));
}

// One address joins a few slots at most: its riders beyond that are sent
// away (and a hello from it then finds the server full), while another
// address finds the rest open. Hellos alone hold nothing: ten of them
// change no slot.
TEST_F(RaceServer, OneAddressJoinsAFewSlotsAndHellosHoldNone)
{
    struct Case {
        std::vector<std::string> options;
        int slots;  // that one address may hold
    };
    const Case cases[] = {{{}, 4}, {{"--max-per-address", "6"}, 6}};
    for (const Case &c : cases) {
        std::vector<std::string> o = server_options({"--max-clients", "10"});
        o.insert(o.end(), c.options.begin(), c.options.end());
        RaceServerProcess server(o);
        ASSERT_GT(server.port, 0);
        Riders idle = make_riders(10, server.port, host(3));
        for (auto &r : idle)
            r->join = false;
        step_riders(idle, 0.5, [] { return false; });
        for (auto &r : idle)
            EXPECT_NE(r->id, static_cast<uint32_t>(NO_SLOT)) << "a hello was not answered";
        EXPECT_EQ(count_events(server, "join"), 0);

        Riders riders = make_riders(c.slots + 2, server.port);
        auto racing = [&] {
            int n = 0;
            for (auto &r : riders)
                n += r->racing();
            return n;
        };
        step_riders(riders, 10, [&] { return racing() == c.slots; });
        step_riders(riders, 0.5, [] { return false; });
        EXPECT_EQ(racing(), c.slots);
        int told = 0;
        for (auto &r : riders)
            told += r->count(NET_DISCONNECT) > 0;
        EXPECT_EQ(told, 2) << "the riders beyond the address's share are sent away";
        HandRider late(server.port);
        late.send(hello_packet(false));
        Bytes reply = late.socket.receive(5);
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(reply[0], NET_SERVER_FULL);
        // Other addresses join the rest.
        Riders other;
        for (int k = 0; k < 10 - c.slots; k++)
            other.push_back(std::make_unique<HandRider>(server.port, host(10 + k).c_str()));
        EXPECT_TRUE(step_riders(other, 10, [&] { return all_racing(other); }));
        EXPECT_EQ(count_events(server, "leave"), 0);
    }
}

// Racers send chat lines longer than a client sends, with control bytes
// that would forge lines of the server's output, a name of control bytes,
// and lines faster than a client may: what the others get is bounded, has
// no control byte and fits what a client reads; the output has one line per
// accepted chat line; every line is acknowledged, so no queue jams.
TEST_F(RaceServer, RelayedTextIsBoundedCleanAndRateLimited)
{
    RaceServerProcess server(server_options());
    ASSERT_GT(server.port, 0);
    Riders riders = make_riders(2, server.port);
    riders[0]->info = "crf250(2009)\n1\nEvil\x1b[2J" + std::string(200, 'n');
    ASSERT_TRUE(step_riders(riders, 10, [&] { return all_racing(riders); }));
    HandRider &sender = *riders[0], &reader = *riders[1];
    const std::string forged = "hi\nleave 1 disconnect\nstart 9\r\x1b[31m";
    const std::string long_line = forged + std::string(990 - 14 - forged.size(), 'a');
    const int LINES = 12;
    const double began = monotonic();
    for (int k = 0; k < LINES; k++) {
        sender.send_reliable(NET_RELIABLE_CHAT, text_bytes(k == 0 ? long_line : "line " + std::to_string(k)));
        size_t acked = static_cast<size_t>(sender.count(NET_ACK));
        ASSERT_TRUE(step_riders(riders, 5, [&] { return static_cast<size_t>(sender.count(NET_ACK)) > acked; }));
    }
    // A burst of three, and one more every two seconds.
    const size_t allowed = 3 + static_cast<size_t>((monotonic() - began) / 2);
    step_riders(riders, 1, [] { return false; });
    std::vector<std::string> lines = chats(reader);
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.size(), allowed);
    EXPECT_GE(lines.size(), 3u);
    for (const std::string &line : lines) {
        EXPECT_LE(line.size() + 6, static_cast<size_t>(NET_MAX_DATAGRAM));
        for (unsigned char ch : line)
            EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << "control byte " << int(ch) << " in " << line;
    }
    EXPECT_EQ(lines[0].rfind("Evil?[2J", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("hi?leave 1 disconnect?start 9??[31m"), std::string::npos) << lines[0];
    size_t colon = lines[0].find(": ");
    ASSERT_NE(colon, std::string::npos);
    EXPECT_EQ(colon, 63u) << "the name is cut to what the game's Name entry holds";
    EXPECT_EQ(lines[0].size() - colon - 2, 466u) << "the line is cut to what a client sends";
    server.poll_events();
    int chat_events = 0;
    for (const std::string &e : server.events) {
        EXPECT_NE(e, "leave 1 disconnect") << "a forged line";
        EXPECT_NE(e, "start 9") << "a forged line";
        if (e.rfind("chat ", 0) == 0) {
            chat_events++;
            for (unsigned char ch : e)
                EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << e;
        }
    }
    EXPECT_EQ(chat_events, static_cast<int>(lines.size()));
    EXPECT_TRUE(server.saw("chat " + std::to_string(sender.id) + " hi\\x0aleave 1 disconnect\\x0astart 9\\x0d\\x1b[31m"));
    EXPECT_TRUE(all_racing(riders));
}

// An address that leaves and joins again with a new slot chats no faster:
// its slots together have the rate of as many slots as it may hold (here
// two, the reader's and the sender's: six lines at once, then one a second).
TEST_F(RaceServer, LeavingAndJoiningAgainGivesAnAddressNoMoreChat)
{
    RaceServerProcess server(server_options({"--max-per-address", "2"}));
    ASSERT_GT(server.port, 0);
    Riders readers = make_riders(1, server.port);
    HandRider &reader = *readers[0];
    const double began = monotonic();
    constexpr int ROUNDS = 6, LINES = 3;
    for (int round = 0; round < ROUNDS; round++) {
        Riders riders = make_riders(1, server.port);
        riders.push_back(std::move(readers[0]));
        ASSERT_TRUE(step_riders(riders, 10, [&] { return all_racing(riders); })) << "round " << round;
        HandRider &sender = *riders[0];
        for (int k = 0; k < LINES; k++) {
            sender.send_reliable(NET_RELIABLE_CHAT, text_bytes("round " + std::to_string(round)));
            ASSERT_TRUE(step_riders(riders, 5, [&] { return sender.count(NET_ACK) > k; }));
        }
        sender.send(sender.packet(NET_DISCONNECT));
        ASSERT_TRUE(step_riders(riders, 5, [&] {
            server.poll_events();
            return std::count_if(server.events.begin(), server.events.end(),
                                 [](const std::string &e) { return e.rfind("leave ", 0) == 0; }) > round;
        }));
        readers[0] = std::move(riders[1]);
    }
    step_riders(readers, 1, [] { return false; });
    const size_t allowed = 6 + static_cast<size_t>(monotonic() - began);
    EXPECT_LE(chats(reader).size(), allowed) << "of " << ROUNDS * LINES << " lines";
    EXPECT_GE(chats(reader).size(), 6u);
}

// A racer that never acknowledges, while everyone else chats as fast as the
// server takes it: it is not dropped for the others' talk (its queue stays
// short, the oldest chat lines going first), but once its oldest message
// has waited unacknowledged for long it is dropped; everyone else races on,
// and the server's memory stays where it was.
TEST_F(RaceServer, AClientThatNeverAcknowledgesIsDroppedInTimeNotForOthersTalk)
{
    constexpr int RIDERS = 40;
    RaceServerProcess server(server_options({"--max-per-address", "40"}));
    ASSERT_GT(server.port, 0);
    Riders riders = make_riders(RIDERS, server.port);
    riders[0]->acknowledge = false;
    ASSERT_TRUE(step_riders(riders, 30, [&] { return all_racing(riders); }));
    long before = resident_kb(server.pid);
    const double began = monotonic();
    int k = 0;
    const std::string stalled = "leave " + std::to_string(riders[0]->id) + " stalled";
    bool dropped = step_riders(riders, 60, [&] {
        for (int r = 1; r < RIDERS; r++)
            if (riders[r]->send_seq <= static_cast<uint32_t>(riders[r]->count(NET_ACK)))
                riders[r]->send_reliable(NET_RELIABLE_CHAT, text_bytes(std::to_string(k++) + std::string(400, 'c')));
        return server.saw(stalled);
    });
    EXPECT_TRUE(dropped);
    EXPECT_GE(monotonic() - began, 19.0) << "dropped before its time";
    EXPECT_FALSE(server.saw("leave " + std::to_string(riders[0]->id) + " flood"));
    for (int r = 1; r < RIDERS; r++)
        EXPECT_FALSE(server.saw("leave " + std::to_string(riders[r]->id))) << r;
    long after = resident_kb(server.pid);
    if (MEMORY_MEASURED) {
        EXPECT_LT(after - before, 8 * 1024) << before << " kB before, " << after << " kB after";
    }
}

// Junk of every kind from a stranger and from a racer (every type cut at
// every length, random bytes, oversized datagrams, wild ids, counts and
// slots, replays of what a racer sent): the server stays up, a racer races
// on, and its memory stays flat.
TEST_F(RaceServer, JunkTruncatedOversizedAndReplayedDatagramsChangeNothing)
{
    RaceServerProcess server(server_options({"--players", "2"}));
    ASSERT_GT(server.port, 0);
    Riders riders = make_riders(2, server.port);
    ASSERT_TRUE(step_riders(riders, 10, [&] { return all_racing(riders); }));
    HandRider &hostile = *riders[0];
    long before = resident_kb(server.pid);
    // Oversized, with a good header: refused whole, so the same sequence
    // number is still to come.
    Bytes huge = hostile.packet(NET_RELIABLE);
    put(huge, hostile.send_seq);
    huge.push_back(NET_RELIABLE_CHAT);
    huge.resize(4000, 'z');
    hostile.send(huge);
    hostile.send_reliable(NET_RELIABLE_CHAT, text_bytes("ok"));
    ASSERT_TRUE(step_riders(riders, 10, [&] { return server.saw("chat " + std::to_string(hostile.id) + " ok"); }));
    EXPECT_FALSE(server.saw("chat " + std::to_string(hostile.id) + " zzz"));

    std::mt19937 random(7);
    const uint32_t WILD[] = {0, 1, 39, 40, 41, 63, 64, 0x7fffffffu, 0x80000000u, 0xffffffffu};
    auto wild = [&] { return random() % 2 ? WILD[random() % 10] : static_cast<uint32_t>(random()); };
    std::vector<Bytes> sent;
    for (int round = 0; round < 3; round++) {
        for (int type = 0; type < 256; type++) {
            // The real header (a wrong key for the disconnect, which would
            // end this client) and wild fields, cut at every length.
            Bytes full = type == 0 ? Bytes(1, 0) : hostile.packet(type);
            if (type == NET_DISCONNECT)
                full[5] ^= 0x5a;
            for (int k = 0; k < 16; k++)
                put(full, k == 0 ? hostile.race : wild());
            for (size_t n = 0; n <= full.size(); n++)
                hostile.send(Bytes(full.begin(), full.begin() + static_cast<long>(n)));
            // The same with a wrong key, and random bytes behind the type.
            Bytes bad = full;
            bad[5] ^= 0x33;
            hostile.send(bad);
            Bytes noise(1 + random() % 1100, 0);
            for (unsigned char &b : noise)
                b = static_cast<unsigned char>(random());
            noise[0] = static_cast<unsigned char>(type);
            hostile.send(noise);
            sent.push_back(full);
            usleep(1000);
        }
        // Replays of everything, out of order.
        for (int k = 0; k < 200; k++)
            hostile.send(sent[random() % sent.size()]);
        step_riders(riders, 0.2, [] { return false; });
    }
    EXPECT_EQ(server.status(), -1) << "the server still runs";
    // A racer still races: states keep coming.
    riders[1]->states.clear();
    EXPECT_TRUE(step_riders(riders, 5, [&] { return riders[1]->states.size() > 10; }));
    EXPECT_FALSE(server.saw("chat 0 zzz")) << "the oversized line was refused";
    long after = resident_kb(server.pid);
    if (MEMORY_MEASURED) {
        EXPECT_LT(after - before, 8 * 1024) << before << " kB before, " << after << " kB after";
    }
}


// A racer's gate reports: only those the race can have are relayed (a gate
// of the race, no later than the last of its last lap, at a tick from its
// first on and not ahead of its clock, or no gate at all after a restart);
// the rest are logged as bad input with the sender's address. Ticks are
// logged unsigned.
TEST_F(RaceServer, GateReportsTheRaceCannotHaveAreNotRelayed)
{
    int first_lap = 0, lap = 0;
    ASSERT_TRUE(count_lap_gates("@rabbithill/timing_gates", &first_lap, &lap));
    RaceServerProcess server(server_options({"--players", "2"}));
    ASSERT_GT(server.port, 0);
    Riders riders = make_riders(2, server.port);
    HandRider &reporter = *riders[0], &listener = *riders[1];
    ASSERT_TRUE(step_riders(riders, 20, [&] { return all_racing(riders) && !listener.states.empty(); }));
    const uint32_t now = get(listener.states.back(), 5);
    ASSERT_GT(now, 1u);
    const uint32_t last = static_cast<uint32_t>(first_lap + lap - 1);  // two laps
    struct Case {
        const char *what;
        uint32_t gate, tick;
        bool relayed;
    };
    const Case cases[] = {
        {"the first gate", 0, now, true},
        {"the last gate of the last lap", last, now, true},
        {"past the race's last gate", last + 1, now, false},
        {"a gate no race has, at the end of time", 0x7ffffffeu, 0xfffffff0u, false},
        {"a tick ahead of the race's clock", 3, 0xfffffff0u, false},
        {"a minute ahead of it", 3, now + 60 * 128, false},
        {"before the race began", 2, 0, false},
        {"no gate at all, as after a restart", 0xffffffffu, 0xffffffffu, true},
    };
    const std::string from = " 127.0.0.1:" + std::to_string(reporter.socket.port);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto relayed = [&] {
            for (const Bytes &b : listener.reliables)
                if (b.size() >= 26 && b[5] == NET_RELIABLE_GATES && get(b, 14) == reporter.id && get(b, 18) == c.gate &&
                    get(b, 22) == c.tick)
                    return true;
            return false;
        };
        const std::string numbers = std::to_string(c.gate) + " " + std::to_string(c.tick);
        const std::string logged = "gate " + std::to_string(reporter.id) + " " + numbers;
        const std::string bad = "bad " + std::to_string(reporter.id) + " gate " + numbers + from;
        reporter.send_reliable(NET_RELIABLE_GATES, gate_payload(reporter.race, c.gate, c.tick));
        ASSERT_TRUE(step_riders(riders, 5, [&] { return relayed() || server.saw(bad); }));
        EXPECT_EQ(relayed(), c.relayed);
        EXPECT_EQ(server.saw(logged), c.relayed);
        EXPECT_EQ(server.saw(bad), !c.relayed);
    }
}

// What a host reads: every line begins with the time since the server
// started, and the join, refused, vote and leave lines end with the
// sender's address and port; a port in use is named, with the way out.
TEST_F(RaceServer, TheLogTellsTheHostWhenAndWho)
{
    RaceServerProcess server(server_options({"--password", "sesame"}));
    ASSERT_GT(server.port, 0);
    Riders riders;
    riders.push_back(std::make_unique<HandRider>(server.port, "127.0.0.7"));
    riders.push_back(std::make_unique<HandRider>(server.port, "127.0.0.8"));
    HandRider &rider = *riders[0], &guesser = *riders[1];
    rider.password = "sesame";
    guesser.password = "wrong";
    ASSERT_TRUE(step_riders(riders, 20, [&] { return rider.racing() && guesser.count(NET_MESSAGE) > 0; }));
    Bytes restart = rider.packet(NET_RESTART_REQUEST);
    put(restart, 1);
    rider.send(restart);
    ASSERT_TRUE(step_riders(riders, 5, [&] { return server.saw("restart 2"); }));
    rider.send(rider.packet(NET_DISCONNECT));
    const std::string at = "127.0.0.7:" + std::to_string(rider.socket.port);
    const std::string id = std::to_string(rider.id);
    ASSERT_TRUE(step_riders(riders, 5, [&] { return server.saw("leave " + id + " disconnect " + at); }));
    EXPECT_TRUE(server.saw("join " + id + " " + at));
    EXPECT_TRUE(server.saw("refused " + std::to_string(guesser.id) + " 127.0.0.8:" + std::to_string(guesser.socket.port)));
    EXPECT_TRUE(server.saw("vote " + id + " riders 1 of 1 addresses 1 of 1 " + at));
    double before = 0;
    for (const std::string &line : server.lines) {
        int h = -1, m = -1, sec = -1, cs = -1, used = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "[%d:%2d:%2d.%2d] %n", &h, &m, &sec, &cs, &used), 4) << line;
        EXPECT_GT(used, 0) << line;
        const double t = h * 3600 + m * 60 + sec + cs / 100.0;
        EXPECT_GE(t, before) << line;
        before = t;
    }
    EXPECT_LT(before, 60) << "the times are since the server started";
    const auto [status, text] = run_to_end("--port " + std::to_string(server.port));
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("port " + std::to_string(server.port)), std::string::npos) << text;
    EXPECT_NE(text.find("--port"), std::string::npos) << text;
}

}  // namespace
