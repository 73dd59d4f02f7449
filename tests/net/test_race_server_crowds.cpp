// The race server against hostile clients from many addresses at once
// (127.0.0.2 and up stand for other hosts): hellos that never prove the
// password, guesses from a hundred addresses, chat from many addresses at a
// player on a slow link, restart requests in turns, and a rider taking
// another's name. Each prints the figure it measures.
#include "race_server_fixture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "admission.h"
#include "bike/bike_scene.h"

namespace {

using namespace nettest;

class RaceServerCrowds : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bike_scene_find_data()); }
};

// Ten addresses say hello to a password server from fifty senders, again
// and again, never with a proof (with forged addresses they could not even
// read the replies): players coming one after the other all join.
TEST_F(RaceServerCrowds, HellosThatNeverProveKeepNoPlayerOut)
{
    RaceServerProcess server(server_options({"--password", "sesame"}));
    ASSERT_GT(server.port, 0);
    Riders hostile;
    for (int a = 0; a < 10; a++)
        for (int k = 0; k < 5; k++)
            hostile.push_back(std::make_unique<HandRider>(server.port, host(2 + a).c_str()));
    for (auto &h : hostile)
        h->send(hello_packet(true));
    usleep(200000);
    size_t next = 0;
    auto keep_at_it = [&] {
        for (auto &h : hostile)
            discard(*h);
        hostile[next++ % hostile.size()]->send(hello_packet(true));
    };
    constexpr int PLAYERS = 8;
    int joined = 0;
    for (int k = 0; k < PLAYERS; k++) {
        HandRider player(server.port);
        player.password = "sesame";
        const double until = monotonic() + 4;
        while (player.race == 0 && monotonic() < until) {
            player.step(1);
            keep_at_it();
            usleep(125000);
        }
        joined += player.race != 0;
        player.send(player.packet(NET_DISCONNECT));
    }
    std::printf("players kept out by ten addresses saying hello: %d of %d\n", PLAYERS - joined, PLAYERS);
    EXPECT_EQ(joined, PLAYERS);
    EXPECT_EQ(count_events(server, "join"), PLAYERS) << "only the players joined";
}

// A hundred addresses guess the password as fast as they are answered, each
// guess from a new sender: the server looks at no more proofs a second than
// its budget, and a player from an address of its own still joins, within
// the turn of every guessing address, hearing from the server meanwhile.
TEST_F(RaceServerCrowds, AHundredAddressesGuessingAreLookedAtNoFasterInAll)
{
    RaceServerProcess server(server_options({"--password", "sesame"}));
    ASSERT_GT(server.port, 0);
    constexpr int ADDRESSES = 100;
    Riders guessers;
    for (int a = 0; a < ADDRESSES; a++)
        guessers.push_back(std::make_unique<HandRider>(server.port, host(2 + a).c_str()));
    int guesses = 0;
    // Each address guesses ten times a second: a thousand guesses a second
    // in all, far more than the server looks at.
    double next_round = 0;
    auto guess_round = [&] {
        if (monotonic() < next_round)
            return;
        next_round = monotonic() + 0.1;
        for (int a = 0; a < ADDRESSES; a++) {
            HandRider &g = *guessers[a];
            bool refused = false;
            for (Bytes b = g.socket.receive(0); !b.empty(); b = g.socket.receive(0)) {
                if (b[0] == NET_HELLO_REPLY && b.size() >= 13) {
                    g.id = get(b, 1);
                    g.key = get(b, 5);
                }
                refused |= b[0] == NET_MESSAGE || b[0] == NET_DISCONNECT;
            }
            if (refused) {
                // A new sender of the same address: no wait of its own.
                guessers[a] = std::make_unique<HandRider>(server.port, host(2 + a).c_str());
                guessers[a]->send(hello_packet(true));
            } else if (g.id == NO_SLOT) {
                g.send(hello_packet(true));
            } else {
                g.send(g.client_info("guess" + std::to_string(guesses++)));
            }
        }
    };
    // The budget's first burst goes by before the count starts.
    for (double until = monotonic() + 2; monotonic() < until; usleep(10000))
        guess_round();
    const int refused_before = count_events(server, "refused");
    const double began = monotonic();
    HandRider player(server.port, host(200).c_str());
    player.password = "sesame";
    double joined_after = -1, heard = began, longest_silence = 0;
    size_t received = 0;
    for (double until = began + 9; monotonic() < until; usleep(10000)) {
        guess_round();
        if (joined_after >= 0)
            continue;
        player.step(1);
        const size_t now_received = player.others.size() + player.reliables.size() + (player.id != NO_SLOT);
        if (now_received != received) {
            received = now_received;
            heard = monotonic();
        }
        longest_silence = std::max(longest_silence, monotonic() - heard);
        if (player.race != 0)
            joined_after = monotonic() - began;
    }
    const double seconds = monotonic() - began;
    const int looked_at = count_events(server, "refused") - refused_before;
    std::printf("proofs looked at from %d addresses: %.1f a second (%d guesses sent); a newcomer joined after %.1f s\n",
                ADDRESSES, looked_at / seconds, guesses, joined_after);
    EXPECT_LE(looked_at, 16 * seconds + 2);
    EXPECT_GT(guesses, 100 * seconds) << "the guessers were not guessing fast enough to tell";
    // The newcomer waits at most for each guessing address to have its
    // turn once, and hears from the server meanwhile, so a game would not
    // take it for lost.
    EXPECT_GE(joined_after, 0) << "the player never joined";
    EXPECT_LT(joined_after, ADDRESSES / 16.0 + 1.5);
    EXPECT_LT(longest_silence, 2.0);
}

// Nine addresses with four racing slots each chat at the rate each slot may;
// a player whose acknowledgements take a quarter of a second is not dropped
// for their talk, and still gets the bike states and the gate crossings.
TEST_F(RaceServerCrowds, ChatFromManyAddressesDropsNoPlayerOnASlowLink)
{
    RaceServerProcess server(server_options());
    ASSERT_GT(server.port, 0);
    Riders riders;
    for (int a = 0; a < 9; a++)
        for (int k = 0; k < 4; k++)
            riders.push_back(std::make_unique<HandRider>(server.port, host(2 + a).c_str()));
    riders.push_back(std::make_unique<HandRider>(server.port));
    HandRider &slow = *riders.back();
    slow.ack_delay = 0.25;
    ASSERT_TRUE(step_riders(riders, 30, [&] { return all_racing(riders); }));
    HandRider &reporter = *riders[0];
    const std::string dropped = "leave " + std::to_string(slow.id);
    int line = 0, gate = 0;
    double next_gate = 0;
    const double began = monotonic();
    step_riders(riders, 15, [&] {
        for (size_t r = 0; r + 1 < riders.size(); r++) {
            HandRider &h = *riders[r];
            // One line every half second each, acknowledged or not.
            if (h.send_seq < 1 + static_cast<uint32_t>((monotonic() - began) * 2))
                h.send_reliable(NET_RELIABLE_CHAT, text_bytes("talk " + std::to_string(line++)));
        }
        if (monotonic() > next_gate) {
            reporter.send_reliable(NET_RELIABLE_GATES, gate_payload(reporter.race, static_cast<uint32_t>(gate++), 100));
            next_gate = monotonic() + 1;
        }
        return server.saw(dropped);
    });
    const double seconds = monotonic() - began;
    EXPECT_FALSE(server.saw(dropped)) << "the slow player was dropped";
    // Its last states came in the last second, and the newest gate crossing
    // reported reached it.
    slow.states.clear();
    EXPECT_TRUE(step_riders(riders, 2, [&] { return slow.states.size() > 5; }));
    uint32_t newest_gate = 0;
    bool any_gate = false;
    step_riders(riders, 3, [&] {
        for (const Bytes &b : slow.reliables)
            if (b.size() >= 26 && b[5] == NET_RELIABLE_GATES && get(b, 14) == reporter.id) {
                newest_gate = std::max(newest_gate, get(b, 18));
                any_gate = true;
            }
        return any_gate && newest_gate + 1 == static_cast<uint32_t>(gate);
    });
    EXPECT_TRUE(any_gate);
    EXPECT_EQ(newest_gate + 1, static_cast<uint32_t>(gate));
    const int relayed = count_events(server, "chat");
    std::printf("slow-link player under chat from 9 addresses: %s; %d of %d lines relayed in %.0f s\n",
                server.saw(dropped) ? "dropped" : "not dropped", relayed, line, seconds);
    EXPECT_LE(relayed, 8 + 4 * (seconds + 5)) << "more chat than the server's own rate";
}

// Ten hostile addresses among twenty-two racers ask for restarts in turns:
// they are not most of the riders, so the race goes on. Most of the riders
// asking restart it; asking again at once does not.
TEST_F(RaceServerCrowds, RestartsNeedMostRidersAndComeSeldom)
{
    RaceServerProcess server(server_options({"--max-per-address", "12"}));
    ASSERT_GT(server.port, 0);
    Riders riders = make_riders(12, server.port);
    for (int a = 0; a < 10; a++)
        riders.push_back(std::make_unique<HandRider>(server.port, host(2 + a).c_str()));
    ASSERT_TRUE(step_riders(riders, 30, [&] { return all_racing(riders); }));
    auto ask = [&](HandRider &r) {
        Bytes b = r.packet(NET_RESTART_REQUEST);
        put(b, 1);
        r.send(b);
    };
    const double began = monotonic();
    size_t turn = 0;
    step_riders(riders, 6, [&] {
        ask(*riders[12 + turn++ % 10]);
        usleep(50000);
        return server.saw("restart");
    });
    const double longest = monotonic() - began;
    std::printf("race under ten addresses asking for restarts: %s after %.1f s\n",
                server.saw("restart") ? "restarted" : "still running", longest);
    EXPECT_FALSE(server.saw("restart")) << "a minority restarted the race";
    EXPECT_TRUE(server.saw("vote")) << "the requests were counted";
    // Twelve of twenty-two: the race restarts.
    for (int k = 0; k < 2; k++)
        ask(*riders[k]);
    ASSERT_TRUE(step_riders(riders, 5, [&] { return server.saw("restart 2"); }));
    ASSERT_TRUE(step_riders(riders, 20, [&] {
        return all_racing(riders) && std::all_of(riders.begin(), riders.end(), [](auto &r) { return r->race == 2; });
    }));
    for (auto &r : riders)
        ask(*r);
    step_riders(riders, 1, [] { return false; });
    EXPECT_FALSE(server.saw("restart 3")) << "restarted again at once";
    // The riders were told how far the requests had come.
    bool told = false;
    for (const std::string &line : chats(*riders[0]))
        told |= line.find("asks for a restart") != std::string::npos;
    EXPECT_TRUE(told);
}


// Flooding addresses of four slots each chat faster than each slot may,
// while a rider on an address of her own sends a line every 2.5 s, well
// within her own rate: every one of her lines reaches another rider, the
// flooders get no more through than the server's allowance (8 at once, then
// 4 a second), and the lines held back are told to their senders and
// logged, none of hers.
TEST_F(RaceServerCrowds, AFloodOfChatSilencesNoRiderWithinHerRate)
{
    const std::string notice = "Not sent: too much chat, wait a moment";
    for (int flooding : {2, 9}) {
        SCOPED_TRACE(flooding);
        RaceServerProcess server(server_options());
        ASSERT_GT(server.port, 0);
        Riders riders;
        for (int a = 0; a < flooding; a++)
            for (int k = 0; k < 4; k++)
                riders.push_back(std::make_unique<HandRider>(server.port, host(2 + a).c_str()));
        const size_t flooders = riders.size();
        riders.push_back(std::make_unique<HandRider>(server.port, host(100).c_str()));
        riders.push_back(std::make_unique<HandRider>(server.port, host(101).c_str()));
        HandRider &honest = *riders[flooders], &listener = *riders[flooders + 1];
        ASSERT_TRUE(step_riders(riders, 30, [&] { return all_racing(riders); }));
        auto flood_relayed = [&] {
            server.poll_events();
            int n = 0;
            for (const std::string &e : server.events)
                for (size_t r = 0; r < flooders; r++)
                    n += e.rfind("chat " + std::to_string(riders[r]->id) + " ", 0) == 0;
            return n;
        };
        auto heard = [&] {
            int n = 0;
            for (const std::string &line : chats(listener))
                n += line.find(": honest ") != std::string::npos;
            return n;
        };
        constexpr int LINES = 8;
        int sent = 0;
        const double began = monotonic();
        step_riders(riders, LINES * 2.5, [&] {
            const double t = monotonic() - began;
            // Each flooding slot: a burst of three, then a line a second,
            // twice what its own rate lets through, the slots one after the
            // other, so that together they take each line of the allowance
            // as it comes.
            for (size_t r = 0; r < flooders; r++) {
                const double own = t - static_cast<double>(r) / static_cast<double>(flooders);
                while (own >= 0 && riders[r]->send_seq < 3 + static_cast<uint32_t>(own))
                    riders[r]->send_reliable(NET_RELIABLE_CHAT, text_bytes("flood"));
            }
            if (sent < LINES && t >= 2.5 * sent)
                honest.send_reliable(NET_RELIABLE_CHAT, text_bytes("honest " + std::to_string(sent++)));
            return false;
        });
        const double seconds = monotonic() - began;
        const int flood_in_window = flood_relayed();
        step_riders(riders, 12, [&] { return heard() == sent; });
        const int flood_total = flood_relayed();
        const double elapsed = monotonic() - began;
        std::printf("honest rider's lines (one every 2.5 s) reaching another rider under %d flooding addresses of 4 "
                    "slots: %d of %d; the flooders' lines relayed: %.1f a second in all (%d in %.1f s)\n",
                    flooding, heard(), sent, flood_in_window / seconds, flood_in_window, seconds);
        EXPECT_EQ(sent, LINES);
        EXPECT_EQ(heard(), sent) << "her lines were lost in the flood";
        EXPECT_LE(flood_total, ADMIT_CHAT_TOTAL.burst + elapsed / ADMIT_CHAT_TOTAL.interval + 1)
            << "more chat than the server's allowance";
        for (const std::string &line : chats(honest))
            EXPECT_EQ(line.find(notice), std::string::npos) << "she was told a line was held back";
        int told = 0;
        for (size_t r = 0; r < flooders; r++)
            for (const std::string &line : chats(*riders[r]))
                told += line == notice;
        EXPECT_GT(told, 0) << "no flooder was told its lines were held back";
        EXPECT_TRUE(server.saw("held ")) << "the log says nothing of the lines held back";
        EXPECT_FALSE(server.saw("held " + std::to_string(honest.id) + " "));
    }
}

// Four slots of one address ask for a restart every 50 ms for 20 s while
// three riders on addresses of their own race on: one address weighs as
// one rider, and the race goes on. Once the three ask too, it restarts.
TEST_F(RaceServerCrowds, OneAddressDoesNotOutvoteTheRiders)
{
    RaceServerProcess server(server_options());
    ASSERT_GT(server.port, 0);
    Riders riders;
    for (int a = 0; a < 3; a++)
        riders.push_back(std::make_unique<HandRider>(server.port, host(2 + a).c_str()));
    for (int k = 0; k < 4; k++)
        riders.push_back(std::make_unique<HandRider>(server.port, host(9).c_str()));
    ASSERT_TRUE(step_riders(riders, 30, [&] { return all_racing(riders); }));
    auto ask = [&](HandRider &r) {
        Bytes b = r.packet(NET_RESTART_REQUEST);
        put(b, 1);
        r.send(b);
    };
    double next = 0;
    int requests = 0;
    step_riders(riders, 20, [&] {
        if (monotonic() >= next) {
            next = monotonic() + 0.05;
            for (size_t k = 3; k < riders.size(); k++, requests++)
                ask(*riders[k]);
        }
        return false;
    });
    const int restarts = count_events(server, "restart");
    std::printf("restarts with 3 riders on their own addresses and 4 slots of one address asking every 50 ms for "
                "20 s (%d requests): %d\n",
                requests, restarts);
    EXPECT_EQ(restarts, 0) << "one address outvoted the riders";
    EXPECT_TRUE(server.saw("vote")) << "the requests were not counted";
    for (size_t k = 0; k < 3; k++)
        ask(*riders[k]);
    EXPECT_TRUE(step_riders(riders, 5, [&] { return server.saw("restart 2"); }));
}

// A rider taking another's name gets a number after it, in its chat and in
// its own description; a refused proof is its own event, the join comes
// only once the slot has joined, and a chat line is logged whole, the
// backslash escaped like the control bytes.
TEST_F(RaceServerCrowds, NamesStayDistinctAndTheEventsTellWhatHappened)
{
    RaceServerProcess server(server_options({"--password", "sesame"}));
    ASSERT_GT(server.port, 0);
    Riders riders = make_riders(1, server.port);
    HandRider &bob = *riders[0];
    bob.password = "sesame";
    bob.info = "crf250(2009)\n7\nbob";
    ASSERT_TRUE(step_riders(riders, 10, [&] { return bob.racing(); }));

    auto impostor = std::make_unique<HandRider>(server.port, host(9).c_str());
    impostor->password = "sesame";
    impostor->info = "crf250(2009)\n8\nBob";
    ASSERT_TRUE(say_hello(*impostor));
    impostor->send(impostor->client_info("wrong"));
    ASSERT_TRUE(step_riders(riders, 5, [&] { return server.saw("refused " + std::to_string(impostor->id)); }));
    EXPECT_FALSE(server.saw("join " + std::to_string(impostor->id))) << "a join printed for a refused proof";
    // Then the right password, looked at once its wait is over.
    riders.push_back(std::move(impostor));
    HandRider &other = *riders.back();
    ASSERT_TRUE(step_riders(riders, 10, [&] { return other.racing(); }));
    EXPECT_TRUE(server.saw("join " + std::to_string(other.id)));

    other.send_reliable(NET_RELIABLE_CHAT, text_bytes("it's me"));
    // Renamed to the same name again, in capitals.
    other.send_reliable(NET_RELIABLE_INFO, text_bytes("crf250(2009)\n8\nBOB"));
    ASSERT_TRUE(step_riders(riders, 5, [&] { return other.count(NET_ACK) >= 2; }));
    other.send_reliable(NET_RELIABLE_CHAT, text_bytes("really"));
    const std::string text = std::string("a\0b\\x0a", 7);
    bob.send_reliable(NET_RELIABLE_CHAT, text_bytes(text));
    ASSERT_TRUE(step_riders(riders, 5, [&] { return chats(bob).size() >= 3; }));
    const std::vector<std::string> lines = chats(bob);
    EXPECT_EQ(lines[0], "Bob 2: it's me");
    EXPECT_EQ(lines[1], "BOB 2: really");
    EXPECT_EQ(lines[2], "bob: a?b\\x0a");
    EXPECT_TRUE(server.saw("chat " + std::to_string(bob.id) + " a\\x00b\\x5cx0a")) << "the line logged whole";
}

}  // namespace
