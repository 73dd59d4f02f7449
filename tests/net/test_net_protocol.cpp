// The client's side of the protocol, packet by packet against a scripted
// server socket on 127.0.0.1: the bytes of every packet the client sends,
// how it takes each server packet, and how it stands up to packets that are
// short, out of range, replayed or hostile.
#include "net_fixture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_progress.h"
#include "bike/physics_world.h"
#include "bike/bike_scene.h"
#include "game/demo.h"
#include "game/settings.h"
#include "game/startup.h"
#include "game/controls.h"
#include "menu/menu_pages.h"
#include "menu/menu_state.h"
#include "platform/kova_log.h"
#include "platform/kova_time.h"
#include "resources/rmd160.h"
#include "terrain/terrain.h"
#include "track/track.h"
#include "track/track_timing.h"

#include "common/read_file.h"
#include "game/race_fixture.h"

namespace {

using namespace nettest;

constexpr uint32_t ID = 3;
constexpr uint32_t KEY = 0xA1B2C3D4u;
constexpr uint32_t RACE = 77;

Bytes header(int type, uint32_t id = ID, uint32_t key = KEY)
{
    Bytes b = bytes_of({type});
    put(b, id);
    put(b, key);
    return b;
}

Bytes client_packet(int type, uint32_t value)
{
    Bytes b = header(type);
    put(b, value);
    return b;
}

Bytes hello_reply(uint32_t id, uint32_t key, uint32_t version)
{
    Bytes b = bytes_of({2});
    put(b, id);
    put(b, key);
    put(b, version);
    return b;
}

Bytes race_packet(uint32_t race_id, const std::string &track, const uint8_t *digest, uint32_t laps = 2,
                  uint32_t limit = 0, uint32_t drop = 300)
{
    Bytes b = bytes_of({4});
    put(b, race_id);
    put(b, limit);
    put(b, laps);
    put(b, drop);
    for (int i = 0; i < 20; i++)
        b.push_back(digest ? digest[i] : 0);
    append_text(b, track);
    return b;
}

Bytes player_packet(uint32_t slot, const std::string &info, uint32_t race_id = RACE)
{
    Bytes b = bytes_of({6});
    put(b, race_id);
    put(b, slot);
    append_text(b, info);
    return b;
}

Bytes start_packet(uint32_t own_slot, const std::string &info = "crf250(2009)\n7\nme")
{
    Bytes b = bytes_of({8});
    put(b, RACE);
    put(b, own_slot);
    append_text(b, info);
    return b;
}

Bytes clock_packet(uint32_t tick, uint32_t echo, uint32_t race_id = RACE)
{
    Bytes b = bytes_of({10});
    put(b, race_id);
    put(b, tick);
    put(b, echo);
    return b;
}

Bytes reliable(uint32_t seq, int subtype, const Bytes &payload)
{
    Bytes b = bytes_of({17});
    put(b, seq);
    b.push_back(static_cast<unsigned char>(subtype));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The track digest of the first generated track, as the client computes it.
uint8_t rabbithill_digest[20];

class NetProtocol : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(bike_scene_find_data());
        settings_reset();
        bike_gl_uploads = 0;
        terrain_gl_uploads = 0;
        game.window = nullptr;
        testrace::use_default_tracks();
        start_race(nullptr, 0, 0, 0, 1, 0);
        std::memcpy(rabbithill_digest, track_digest, sizeof rabbithill_digest);
        race_free_bikes();
        free_track();
        physics_world_destroy();
    }
    void SetUp() override
    {
        settings_reset();
        bike_gl_uploads = 0;
        terrain_gl_uploads = 0;
        game.window = nullptr;
        game.clock = 100;
        menu.page = MENU_CLOSED;
        testrace::use_default_tracks();
        net.password = nullptr;
        net.fake_lag = 0;
        net.fake_loss = 0;
        net.failure[0] = '\0';
        address = server.address();
        net.connect_address = address.c_str();
    }
    void TearDown() override
    {
        kova_time_set_fake(-1);
        net_client_reset();
        net.password = nullptr;
        race_free_bikes();
        free_track();
        physics_world_destroy();
    }

    // The hello out and a version-4 reply in: state 3.
    void join()
    {
        net_client_update();
        ASSERT_FALSE(server.receive().empty());
        deliver(server, hello_reply(ID, KEY, 4));
        ASSERT_EQ(net.state, NET_DESCRIBING);
        server.drain();
    }
    // On to state 5 with the first generated track.
    void race_known()
    {
        join();
        deliver(server, race_packet(RACE, "rabbithill", rabbithill_digest));
        ASSERT_EQ(net.state, NET_RACE_KNOWN);
    }
    // Started with players at slots 1 and 4, the own slot given.
    void started(uint32_t own_slot = ID)
    {
        race_known();
        deliver(server, player_packet(1, "crf250(2009)\n11\nann"));
        deliver(server, player_packet(4, "crf250(2009)\n44\nbob"));
        deliver(server, start_packet(own_slot));
        ASSERT_EQ(net.state, NET_STARTED);
        ASSERT_NE(race.bikes[ID], nullptr);
    }
    void racing()
    {
        started();
        deliver(server, clock_packet(500, 0));
        ASSERT_EQ(net.state, NET_RACING);
        server.drain();
    }
    // The packet the next periodic send puts out.
    Bytes next_periodic()
    {
        game.clock += 1.01;
        net_client_update();
        return server.receive();
    }

    ScriptedServer server;
    std::string address;
};

// ------------------------------------------------------------ client packets

TEST_F(NetProtocol, HelloCarriesThePasswordFlagAndVersionThree)
{
    struct Case {
        const char *password;
        int flag;
    } cases[] = {{nullptr, 0}, {"secret", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flag);
        net_client_reset();
        net.connect_address = address.c_str();
        net.password = c.password;
        net_client_update();
        EXPECT_EQ(server.receive(), bytes_of({0, c.flag, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}));
        EXPECT_TRUE(console_has("Contacting server"));
        // Repeated every second, not before.
        game.clock += 0.5;
        net_client_update();
        EXPECT_TRUE(server.receive(0.05).empty());
        game.clock += 0.6;
        net_client_update();
        EXPECT_EQ(server.receive().size(), 13u);
    }
}

TEST_F(NetProtocol, ClientInfoCarriesThePasswordProofAndTheRiderDescription)
{
    net.password = "secret";
    std::snprintf(settings.number.text, 4, "%s", "42");
    std::snprintf(settings.name.text, 10, "%s", "Rider");
    join();
    net.info_changed = 1;
    net_client_update();
    Bytes got = server.receive();

    Rmd160 d;
    rmd160_init(&d);
    rmd160_update(&d, "secret", 6);
    const unsigned char key[4] = {0xD4, 0xC3, 0xB2, 0xA1};
    rmd160_update(&d, key, 4);
    rmd160_final(&d);
    Bytes want = header(3);
    for (int i = 3; i >= 0; i--)
        want.push_back(d.digest[i]);
    want.resize(41, 0);
    std::string text = std::string(bike_option_names[settings.bike.index]) + "||||\n42\nRider";
    append_text(want, text);
    EXPECT_EQ(got, want);
    EXPECT_EQ(net.info_changed, 0);
    EXPECT_TRUE(console_has("Sending client info"));

    // Without a password the proof is 0.
    net.password = nullptr;
    got = next_periodic();
    ASSERT_GE(got.size(), 41u);
    EXPECT_EQ(get(got, 9), 0u);
}

TEST_F(NetProtocol, HelloReplyVersionDecidesBetweenJoiningAndLeaving)
{
    struct Case {
        uint32_t version;
        int state;
    } cases[] = {{4, NET_DESCRIBING}, {3, NET_LEAVING}, {5, NET_LEAVING}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        net_client_reset();
        net.connect_address = address.c_str();
        net_client_update();
        server.drain();
        deliver(server, hello_reply(ID, KEY, c.version));
        EXPECT_EQ(net.state, c.state);
        EXPECT_EQ(net.client_id, static_cast<int>(ID));
        // Resend now: the next update sends the new state's packet.
        net_client_update();
        Bytes got = server.receive();
        ASSERT_FALSE(got.empty());
        if (c.state == NET_LEAVING) {
            EXPECT_TRUE(console_has("Server version does not match client version"));
            EXPECT_EQ(got, header(15));
        } else {
            EXPECT_EQ(got[0], 3);
        }
    }
}

TEST_F(NetProtocol, StartSequenceSendsEachAcknowledgmentAndTheReady)
{
    race_known();
    EXPECT_STREQ(net.track_name, "rabbithill");
    net_client_update();
    EXPECT_EQ(server.receive(), client_packet(5, RACE));

    deliver(server, player_packet(7, "kx125\n77\nseven"));
    EXPECT_EQ(net.state, NET_PLAYERS);
    EXPECT_EQ(net.slot_types[7], SLOT_NETWORK);
    net_client_update();
    Bytes ack = client_packet(7, RACE);
    put(ack, 7);
    EXPECT_EQ(server.receive(), ack);
    EXPECT_TRUE(console_has("Sending bike acknowledgment 7"));

    // A slot not above the highest announced changes nothing.
    deliver(server, player_packet(5, "crf250(2009)\n5\nfive"));
    EXPECT_EQ(net.slot_types[5], SLOT_EMPTY);
    EXPECT_EQ(net.announced_slot, 7);
    EXPECT_EQ(next_periodic(), ack);

    deliver(server, start_packet(2));
    EXPECT_EQ(net.state, NET_STARTED);
    EXPECT_EQ(net.own_slot, 2);
    EXPECT_EQ(race.rider_kind[ID], RIDER_LOCAL);
    ASSERT_NE(race.bikes[7], nullptr);
    EXPECT_EQ(race.rider_kind[7], RIDER_REMOTE);
    // Each bike as the server described its rider.
    EXPECT_STREQ(bike_get_number(race.bikes[7]), "77");
    EXPECT_STREQ(bike_get_model_name(race.bikes[7]), "kx125");
    EXPECT_STREQ(bike_get_number(race.bikes[ID]), "7");
    EXPECT_EQ(race.gate_drop_tick, 300);
    EXPECT_EQ(race.laps, 2);
    net_client_update();
    EXPECT_EQ(server.receive(), client_packet(9, RACE));
}

TEST_F(NetProtocol, StatePacketsGoOutEveryFourthTickWithTheOwnPackedState)
{
    racing();
    EXPECT_EQ(race.tick, 500);
    EXPECT_TRUE(console_has("2 laps"));
    int sent = 0;
    for (int i = 0; i < 8; i++) {
        net_client_update();
        std::vector<Bytes> got = server.drain();
        if (race.tick % 4 == 0) {
            ASSERT_EQ(got.size(), 1u) << race.tick;
            PackedBikeState state;
            bike_pack_state(race.bikes[ID], &state);
            Bytes want = client_packet(11, RACE);
            put(want, 500);
            put(want, static_cast<uint32_t>(race.tick));
            want.insert(want.end(), state.bytes, state.bytes + 39);
            EXPECT_EQ(got[0], want);
            sent++;
        } else {
            EXPECT_TRUE(got.empty()) << race.tick;
        }
        race.tick++;
    }
    EXPECT_EQ(sent, 2);
}

TEST_F(NetProtocol, ReliableMessagesGoOneAtATimeUntilAcknowledged)
{
    racing();
    race.tick = 501;  // no state packets in between
    Bike *own = race.bikes[ID];
    bike_set_gate_time(own, 0, 400);
    bike_set_gate_time(own, 1, 450);
    bike_set_gates_passed(own, 2);
    net_queue_reliable(19, "hi there", 8);
    net_client_update();  // queues the crossing behind the chat line, sends the chat line

    Bytes chat = header(17);
    put(chat, 0);
    chat.push_back(19);
    append_text(chat, "hi there");
    EXPECT_EQ(server.receive(), chat);
    EXPECT_TRUE(server.receive(0.05).empty());

    // Not acknowledged: the same message again after half a second.
    game.clock += 0.3;
    net_client_update();
    EXPECT_TRUE(server.receive(0.05).empty());
    game.clock += 0.3;
    net_client_update();
    EXPECT_EQ(server.receive(), chat);

    // An acknowledgment of another number changes nothing; the right one
    // lets the gate crossing go.
    Bytes ack = bytes_of({18});
    put(ack, 1);
    deliver(server, ack);
    ack = bytes_of({18});
    put(ack, 0);
    deliver(server, ack);
    net_client_update();
    Bytes gate = header(17);
    put(gate, 1);
    gate.push_back(21);
    put(gate, RACE);
    put(gate, 1);
    put(gate, 450);
    EXPECT_EQ(server.receive(), gate);
}

TEST_F(NetProtocol, AChangedDescriptionGoesOutOnceTheSetupPagesAreClosed)
{
    racing();
    race.tick = 501;
    std::snprintf(settings.number.text, 4, "%s", "5");
    net.info_changed = 1;
    menu.page = 7;  // Bike Setup still open
    net_client_update();
    EXPECT_EQ(net.reliable_queue, nullptr);
    menu.page = MENU_CLOSED;
    net_client_update();  // queued
    net_client_update();  // sent
    Bytes want = header(17);
    put(want, 0);
    want.push_back(3);
    char text[465];
    int n = format_player_info(text, sizeof text);
    want.insert(want.end(), text, text + n);
    EXPECT_EQ(server.receive(), want);
    EXPECT_EQ(net.info_changed, 0);

    // A gate count that went back to none is reported as no gate.
    bike_set_gates_passed(race.bikes[ID], 0);
    net.gates_reported = 4;
    Bytes ack = bytes_of({18});
    put(ack, 0);
    deliver(server, ack);
    net_client_update();
    net_client_update();
    Bytes gate = header(17);
    put(gate, 1);
    gate.push_back(21);
    put(gate, RACE);
    put(gate, 0xffffffffu);
    put(gate, 0xffffffffu);
    EXPECT_EQ(server.receive(), gate);
}

TEST_F(NetProtocol, QueuedMessagesAreBoundedAndNeedASocket)
{
    net_queue_reliable(19, "x", 1);
    EXPECT_TRUE(console_has("Not connected to server"));
    EXPECT_EQ(net.reliable_queue, nullptr);
    join();
    std::string big(2000, 'a');
    net_queue_reliable(19, big.data(), static_cast<int>(big.size()));
    ASSERT_NE(net.reliable_queue, nullptr);
    EXPECT_EQ(net.reliable_queue->length, NET_RELIABLE_BYTES);
    net_queue_reliable(19, nullptr, 10);
    ASSERT_NE(net.reliable_queue->next, nullptr);
    EXPECT_EQ(net.reliable_queue->next->length, 14);
}

TEST_F(NetProtocol, RestartDisconnectAndRestartRequestBytes)
{
    racing();
    net_request_restart();
    EXPECT_EQ(server.receive(), client_packet(13, 1));
    Bytes restart = bytes_of({14});
    put(restart, RACE - 1);
    deliver(server, restart);
    EXPECT_EQ(net.state, NET_RACING);  // not a newer race
    restart = bytes_of({14});
    put(restart, RACE + 1);
    deliver(server, restart);
    EXPECT_EQ(net.state, NET_RESTARTING);
    EXPECT_EQ(next_periodic(), client_packet(14, RACE + 1));
    EXPECT_TRUE(console_has("Sending restart"));
    // The new race with its id starts the sequence again.
    deliver(server, race_packet(RACE + 1, "rabbithill", rabbithill_digest));
    EXPECT_EQ(net.state, NET_RACE_KNOWN);

    net_disconnect();
    EXPECT_EQ(server.receive(), header(15));
    EXPECT_EQ(net.socket, -1);
    EXPECT_EQ(net.connect_address, nullptr);
    EXPECT_EQ(net.client_id, NO_SLOT);
}

// ------------------------------------------------------------ server packets

TEST_F(NetProtocol, ServerFullKeepsHelloing)
{
    net_client_update();
    server.drain();
    deliver(server, bytes_of({1}));
    EXPECT_TRUE(console_has("Server is full"));
    EXPECT_EQ(net.state, NET_CONTACTING);
    EXPECT_EQ(next_periodic()[0], 0);
}

TEST_F(NetProtocol, TrackNamesMustBeOneOfTheGamesTrackFolders)
{
    const char *refused[] = {"nosuchtrack", "../rabbithill", "rabbithill/..", "/etc", "", "practice/../../x"};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        net_client_reset();
        net.connect_address = address.c_str();
        join();
        deliver(server, race_packet(RACE, name, rabbithill_digest));
        EXPECT_EQ(net.state, NET_LEAVING);
        EXPECT_TRUE(console_has("Can't find track '" + std::string(name) + "'"));
    }
}

TEST_F(NetProtocol, RacePacketTakenOnlyWhenJoinedAndWaiting)
{
    join();
    deliver(server, race_packet(5, "rabbithill", rabbithill_digest));  // any id while none is known
    EXPECT_EQ(net.state, NET_RACE_KNOWN);
    EXPECT_EQ(net.race_id, 5u);
    deliver(server, race_packet(6, "practice", rabbithill_digest));
    EXPECT_STREQ(net.track_name, "rabbithill");
}

TEST_F(NetProtocol, AModifiedTrackMakesTheClientLeave)
{
    join();
    uint8_t wrong[20] = {1};
    deliver(server, race_packet(RACE, "rabbithill", wrong));
    deliver(server, start_packet(ID));
    EXPECT_EQ(net.state, NET_LEAVING);
    EXPECT_TRUE(console_has("Client track modified - does not match server's track (rabbithill)"));
}

TEST_F(NetProtocol, ClockPacketsSetTheRaceClockOnceAndThenOnlyMoveForward)
{
    started();
    deliver(server, clock_packet(900, 0));
    EXPECT_EQ(race.tick, 900);
    EXPECT_EQ(net.server_tick, 900);
    EXPECT_EQ(net.state, NET_RACING);
    race.tick = 910;
    deliver(server, clock_packet(800, 0));
    EXPECT_EQ(net.server_tick, 900);
    EXPECT_EQ(race.tick, 910);
    deliver(server, clock_packet(950, 902));
    EXPECT_EQ(net.server_tick, 950);
    EXPECT_EQ(net.ping[ID], 8);
    // An echo from before the clock jumped gives no negative round trip.
    deliver(server, clock_packet(951, 5000));
    EXPECT_EQ(net.ping[ID], 0);
    // A tick no race reaches is not believed.
    deliver(server, clock_packet(0xfffffff0u, 0));
    EXPECT_EQ(net.server_tick, 951);
}

TEST_F(NetProtocol, RaceDescriptionLine)
{
    struct Case {
        uint32_t limit, laps;
        const char *line;
    } cases[] = {{0, 3, "3 laps"}, {128 * 60 * 5, 0, "5 minutes"}, {128 * 90, 2, "2 minutes + 2 laps"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        net_client_reset();
        net.connect_address = address.c_str();
        join();
        deliver(server, race_packet(RACE, "rabbithill", rabbithill_digest, c.laps, c.limit));
        deliver(server, start_packet(ID));
        deliver(server, clock_packet(10, 0));
        EXPECT_STREQ(console_line_back(1), (std::string(c.line) + "\n").c_str());
    }
}

Bytes state_record(uint32_t slot, uint32_t ping, uint32_t tick, int fill)
{
    Bytes b;
    put(b, slot | ping << 6);
    put(b, tick);
    for (int i = 0; i < 39; i++)
        b.push_back(static_cast<unsigned char>(fill + i));
    return b;
}

Bytes states_packet(uint32_t tick, uint32_t echo, uint32_t count, const std::vector<Bytes> &records)
{
    Bytes b = bytes_of({11});
    put(b, RACE);
    put(b, tick);
    put(b, echo);
    put(b, count);
    for (const Bytes &r : records)
        b.insert(b.end(), r.begin(), r.end());
    return b;
}

TEST_F(NetProtocol, StateRecordsCountOnlyForRemoteBikesWithNewerTicks)
{
    racing();
    race.tick = 520;
    deliver(server, states_packet(520, 512, 2, {state_record(1, 9, 516, 10), state_record(4, 3, 516, 20)}));
    EXPECT_EQ(net.last_state_tick[1], 516);
    EXPECT_EQ(net.ping[1], 9);
    EXPECT_EQ(net.last_state_tick[4], 516);
    EXPECT_EQ(net.ping[ID], 8);
    EXPECT_EQ(net.history_ticks[1][net.history_newest[1]], 516);
    EXPECT_EQ(net.history_states[1][net.history_newest[1]].bytes[0], 10);

    // Own slot, an empty slot, a slot of 40 and more, an old tick: skipped,
    // yet the echo still sets the own round trip.
    race.tick = 530;
    deliver(server, states_packet(524, 526, 5,
                                  {state_record(ID, 1, 600, 0), state_record(9, 1, 600, 0),
                                   state_record(40, 1, 600, 0), state_record(63, 1, 600, 0),
                                   state_record(1, 1, 516, 0)}));
    EXPECT_EQ(net.last_state_tick[ID], 0);
    EXPECT_EQ(net.last_state_tick[9], 0);
    EXPECT_EQ(net.ping[1], 9);
    EXPECT_EQ(net.ping[ID], 4);
    EXPECT_EQ(net.server_tick, 524);

    // The third record cut short: the first two count, the clock stays.
    Bytes cut = state_record(1, 2, 560, 0);
    cut.resize(30);
    deliver(server, states_packet(600, 0, 3, {state_record(1, 2, 540, 0), state_record(4, 2, 540, 0), cut}));
    EXPECT_TRUE(console_has("State packet too small"));
    EXPECT_EQ(net.last_state_tick[1], 540);
    EXPECT_EQ(net.last_state_tick[4], 540);
    EXPECT_EQ(net.server_tick, 524);

    // A count far beyond the records is bounded by the datagram.
    deliver(server, states_packet(610, 0, 0xffffffffu, {state_record(1, 2, 550, 0)}));
    EXPECT_EQ(net.last_state_tick[1], 550);
}

TEST_F(NetProtocol, InWarmUpRemoteBikesFollowTheirHistoryOneSecondBehind)
{
    started(NO_SLOT);
    deliver(server, clock_packet(500, 0));
    ASSERT_EQ(net.own_slot, NO_SLOT);
    PackedBikeState before, sent;
    bike_pack_state(race.bikes[1], &before);
    bike_pack_state(race.bikes[ID], &sent);  // a pose on the track: the own bike's
    Bytes record;
    put(record, 1);
    put(record, 510);
    record.insert(record.end(), sent.bytes, sent.bytes + 39);
    deliver(server, states_packet(512, 0, 1, {record}));
    ASSERT_EQ(net.last_state_tick[1], 510);
    // Not posed at once...
    PackedBikeState now;
    bike_pack_state(race.bikes[1], &now);
    EXPECT_EQ(0, std::memcmp(now.bytes, before.bytes, 39));
    // ...but once the race clock is a second past the state.
    race.tick = 510 + 128;
    net_remote_states_tick();
    bike_pack_state(race.bikes[1], &now);
    EXPECT_EQ(0, std::memcmp(now.bytes, sent.bytes, 9));
}

TEST_F(NetProtocol, HistoryKeepsOneEntryPerTickAndWraps)
{
    PackedBikeState s = {};
    for (int i = 0; i < NET_HISTORY_LEN; i++)
        net.history_ticks[6][i] = -1;
    net.history_newest[6] = 0;
    net_history_push(6, 10, &s);
    net_history_push(6, 10, &s);
    EXPECT_EQ(net.history_newest[6], 1);
    for (int t = 11; t < 11 + NET_HISTORY_LEN; t++) {
        s.bytes[0] = static_cast<unsigned char>(t);
        net_history_push(6, t, &s);
    }
    // 129 states: the first was overwritten.
    for (int i = 0; i < NET_HISTORY_LEN; i++)
        EXPECT_NE(net.history_ticks[6][i], 10);
    PackedBikeState out;
    history_state_at(6, &out, 50);
    EXPECT_EQ(out.bytes[0], 50);
    history_state_at(6, &out, 100000);
    EXPECT_EQ(out.bytes[0], static_cast<unsigned char>(10 + NET_HISTORY_LEN));
    net_history_push(NO_SLOT, 1, &s);  // no slot: nothing
}

TEST_F(NetProtocol, ReliableMessagesAreActedOnOnceInOrder)
{
    racing();
    auto acks = [&] {
        int n = 0;
        for (const Bytes &b : server.drain())
            n += b[0] == 18;
        return n;
    };
    Bytes chat = reliable(0, 19, Bytes{'h', 'e', 'y'});
    deliver(server, chat);
    Bytes ack = header(18);
    put(ack, 0);
    EXPECT_EQ(server.receive(), ack);
    deliver(server, chat);
    EXPECT_EQ(acks(), 1);
    EXPECT_STREQ(console_line_back(1), "hey");
    EXPECT_EQ(net.recv_seq, 1u);

    // Early: acknowledged and dropped.
    deliver(server, reliable(5, 19, Bytes{'x'}));
    EXPECT_EQ(acks(), 1);
    EXPECT_STREQ(console_line_back(1), "hey");

    // A chat text is printed as text, cut at its field: format directives
    // stand as they are, high bytes are written out.
    Bytes nasty = {'%', 's', '%', 'n', 0xE9, 0x80, 0xFF};
    deliver(server, reliable(1, 19, nasty));
    EXPECT_EQ(std::string(console_line_back(1)), "%s%n\\xe9\\x80\\xff");
    EXPECT_EQ(net.recv_seq, 2u);
}

TEST_F(NetProtocol, GateCrossingsSetRemoteBikesOnlyWithinTheRace)
{
    racing();
    auto crossings = [&](uint32_t race_id, uint32_t count, std::vector<std::array<uint32_t, 3>> records) {
        Bytes p;
        put(p, race_id);
        put(p, count);
        for (auto &r : records)
            for (uint32_t v : r)
                put(p, v);
        return p;
    };
    Bike *own = race.bikes[ID];
    int own_before = bike_get_gates_passed(own);
    deliver(server, reliable(0, 21, crossings(RACE, 2, {{1, 2, 600}, {ID, 5, 600}})));
    EXPECT_EQ(bike_get_gates_passed(race.bikes[1]), 3);
    EXPECT_EQ(bike_get_gate_time(race.bikes[1], 2), 600);
    EXPECT_EQ(bike_get_gates_passed(own), own_before);

    // Another race, wild slots and gates, a count beyond the records: no
    // change and no read past the datagram.
    deliver(server, reliable(1, 21, crossings(RACE + 1, 1, {{4, 1, 600}})));
    EXPECT_EQ(bike_get_gates_passed(race.bikes[4]), 0);
    deliver(server, reliable(2, 21,
                             crossings(RACE, 0xffffffffu,
                                       {{40, 1, 1}, {0xffffffffu, 1, 1}, {4, 0xffffffffu, 1}, {4, 0x7fffffffu, 1},
                                        {4, 50000000, 1}})));
    EXPECT_EQ(bike_get_gates_passed(race.bikes[4]), 0);
    EXPECT_EQ(net.recv_seq, 3u);

    // A count that went back to none comes as no gate and takes the rider
    // back to none passed.
    deliver(server, reliable(3, 21, crossings(RACE, 1, {{1, 0xffffffffu, 0xffffffffu}})));
    EXPECT_EQ(bike_get_gates_passed(race.bikes[1]), 0);
    EXPECT_EQ(net.recv_seq, 4u);
}

TEST_F(NetProtocol, ShortPacketsAreDroppedWhateverTheirType)
{
    racing();
    const int minimum[][2] = {{2, 13}, {4, 37}, {6, 9}, {8, 9}, {10, 13}, {11, 17}, {14, 5}, {17, 6}, {18, 5}};
    int state = net.state, tick = race.tick;
    uint32_t recv = net.recv_seq;
    for (const auto &m : minimum)
        for (int length = 1; length < m[1]; length++) {
            // An exact-size buffer: a read past its end is caught by the
            // address sanitizer.
            Bytes b(static_cast<size_t>(length), 0x41);
            b[0] = static_cast<unsigned char>(m[0]);
            net_handle_datagram(b.data(), length);
        }
    EXPECT_EQ(net.state, state);
    EXPECT_EQ(race.tick, tick);
    EXPECT_EQ(net.recv_seq, recv);
    net_handle_datagram(nullptr, 0);
}

TEST_F(NetProtocol, DatagramsFromAnotherAddressAreIgnored)
{
    net_client_update();
    server.drain();
    ScriptedServer stranger;
    stranger.client = server.client;
    stranger.have_client = true;
    stranger.send(hello_reply(ID, KEY, 4));
    usleep(2000);
    net_receive();
    EXPECT_EQ(net.state, NET_CONTACTING);
}

TEST_F(NetProtocol, WildIdsAndSlotsMeanNone)
{
    net_client_update();
    server.drain();
    deliver(server, hello_reply(40, KEY, 4));
    EXPECT_EQ(net.state, NET_CONTACTING);
    EXPECT_EQ(net.client_id, NO_SLOT);
    deliver(server, hello_reply(ID, KEY, 4));
    deliver(server, race_packet(RACE, "rabbithill", rabbithill_digest));
    deliver(server, player_packet(40, "crf250(2009)\n1\nx"));
    deliver(server, player_packet(0xffffffffu, "crf250(2009)\n1\nx"));
    EXPECT_EQ(net.announced_slot, NO_SLOT);
    EXPECT_EQ(net.state, NET_RACE_KNOWN);
    deliver(server, start_packet(0x80000000u));
    EXPECT_EQ(net.own_slot, NO_SLOT);
}

TEST_F(NetProtocol, ServerMessageAndDisconnected)
{
    join();
    Bytes message = bytes_of({16});
    append_text(message, "Race over %s%n\n");
    deliver(server, message);
    EXPECT_STREQ(console_line_back(1), "Race over %s%n\n");
    EXPECT_STREQ(net.failure, "Race over %s%n") << "the page shows the text without its line end";
    EXPECT_EQ(net.state, NET_LEAVING);
    net_client_update();
    EXPECT_EQ(server.receive(), header(15));
    deliver(server, bytes_of({15}));
    EXPECT_TRUE(console_has("Disconnected"));
    EXPECT_EQ(net.socket, -1);
    EXPECT_EQ(net.state, NET_CONTACTING);
}

// The reason a race cannot go on opens the Multiplayer page once and stays
// there: a server that stays full does not reopen a page the player closed,
// the server's confirmation of leaving keeps the reason for leaving, and a
// join, a new Connect or a race offline clears it.
TEST_F(NetProtocol, TheReasonStaysOnTheMultiplayerPageUntilAJoinANewConnectOrARaceOffline)
{
    std::snprintf(settings.server_name.text, 10, "%s", "old");
    net_client_update();
    server.drain();
    deliver(server, bytes_of({1}));
    EXPECT_STREQ(net.failure, "Server is full");
    EXPECT_EQ(menu.page, MENU_PAGE_MULTIPLAYER);
    EXPECT_EQ(settings.server_name.text, address) << "Connect tries the same server again";
    menu.page = MENU_CLOSED;
    deliver(server, bytes_of({1}));
    EXPECT_EQ(menu.page, MENU_CLOSED);
    deliver(server, hello_reply(ID, KEY, 4));
    ASSERT_EQ(net.state, NET_DESCRIBING);
    EXPECT_STREQ(net.failure, "");

    // Sent away while racing, the page open on its Disconnect: the player
    // is told, and the focus stays where the player put it.
    menu.page = MENU_PAGE_MULTIPLAYER;
    menu.selected = 1;
    deliver(server, bytes_of({15}));
    EXPECT_STREQ(net.failure, "Disconnected");
    EXPECT_EQ(menu.page, MENU_PAGE_MULTIPLAYER);
    EXPECT_EQ(menu.selected, 1) << "a new reason moved the focus";

    // Connect on the page: a new try, no reason yet; a modified track is
    // the reason, and the server's "disconnected" after it leaves it alone.
    menu_keys.enter = 13;
    menu.selected = 1;
    multiplayer_handle_key(13);
    EXPECT_STREQ(net.failure, "");
    EXPECT_EQ(menu.page, MENU_CLOSED);
    join();
    uint8_t wrong[20] = {1};
    deliver(server, race_packet(RACE, "rabbithill", wrong));
    deliver(server, start_packet(ID));
    EXPECT_STREQ(net.failure, "Client track modified - does not match server's track (rabbithill)");
    EXPECT_EQ(menu.page, MENU_PAGE_MULTIPLAYER);
    deliver(server, bytes_of({15}));
    EXPECT_EQ(net.socket, -1);
    EXPECT_STREQ(net.failure, "Client track modified - does not match server's track (rabbithill)");
    // A race offline puts it behind.
    menu_leave_server();
    EXPECT_STREQ(net.failure, "");
}

TEST_F(NetProtocol, LeavingInStateZeroIsAtOnceOtherwiseByTheServer)
{
    net_client_update();
    net_leave();
    EXPECT_EQ(net.socket, -1);
    net.connect_address = address.c_str();
    server.drain();
    join();
    net_leave();
    EXPECT_EQ(net.state, NET_LEAVING);
    EXPECT_NE(net.socket, -1);
}

TEST_F(NetProtocol, ALobbyIsWaitedForAndOnlyLeavingGivesUp)
{
    // A lobby may keep a player waiting long for more riders: the server
    // answers each track acknowledgment with the race again, which the
    // client passes over, and the client stays.
    race_known();
    for (int i = 0; i < 90; i++) {
        const Bytes sent = next_periodic();
        ASSERT_FALSE(sent.empty()) << i;
        ASSERT_EQ(sent[0], NET_TRACK_ACK) << i;
        deliver(server, race_packet(RACE, "rabbithill", rabbithill_digest));
    }
    EXPECT_EQ(net.state, NET_RACE_KNOWN);
    EXPECT_NE(net.socket, -1);
    EXPECT_STREQ(net.failure, "");
    // Leaving is given up when the server never confirms it.
    net_leave();
    for (int i = 0; i < 4; i++) {
        const Bytes sent = next_periodic();
        ASSERT_FALSE(sent.empty()) << i;
        EXPECT_EQ(sent[0], NET_DISCONNECT) << i;
    }
    EXPECT_NE(net.socket, -1);
    for (int i = 0; i < 2; i++)
        next_periodic();
    EXPECT_EQ(net.socket, -1);
    EXPECT_TRUE(console_has("Disconnected"));
}

// Joined or racing, a server unheard for the answer time-out is lost: the
// reason on the Multiplayer page, the client offline, so the race goes on
// locally and Connect (the Server field holding the address) tries again.
// A second's hiccup ends nothing, nor does the game's own wait (a track
// loading); the time-out is in real seconds, also while the game clock runs
// fast to catch up with the server's. Each state is silent from a datagram
// the client passes over there, as a live server's repeats are.
TEST_F(NetProtocol, AServerUnheardForThreeSecondsOnceJoinedIsLost)
{
    Bytes restart = bytes_of({14});
    put(restart, RACE + 1);
    struct Stage {
        const char *name;
        int state;
        std::function<void()> reach;
        Bytes passed_over;
    };
    const Stage stages[] = {
        {"describing the rider", NET_DESCRIBING, [this] { join(); }, bytes_of({18, 9, 0, 0, 0})},
        {"race known", NET_RACE_KNOWN, [this] { race_known(); },
         race_packet(RACE, "rabbithill", rabbithill_digest)},
        {"receiving the players", NET_PLAYERS,
         [this] {
             race_known();
             deliver(server, player_packet(1, "crf250(2009)\n11\nann"));
         },
         race_packet(RACE, "rabbithill", rabbithill_digest)},
        {"started", NET_STARTED, [this] { started(); }, race_packet(RACE, "rabbithill", rabbithill_digest)},
        {"racing", NET_RACING, [this] { racing(); }, clock_packet(600, 0)},
        {"restarting", NET_RESTARTING,
         [&] {
             racing();
             deliver(server, restart);
         },
         restart},
    };
    menu_keys.enter = 13;
    for (const Stage &stage : stages) {
        SCOPED_TRACE(stage.name);
        stage.reach();
        ASSERT_EQ(net.state, stage.state);
        menu.page = MENU_CLOSED;
        std::snprintf(settings.server_name.text, 10, "%s", "other");
        // The system clock in the test's hands; the game clock runs at four
        // times its pace, as while the race catches up before the gate drop.
        double system = 1000;
        kova_time_set_fake(static_cast<int64_t>(system * 1e6));
        auto wait = [&](double seconds) {
            system += seconds;
            kova_time_set_fake(static_cast<int64_t>(system * 1e6));
        };
        auto tick = [&] {
            wait(TICK_LENGTH);
            game.clock += 4 * TICK_LENGTH;
            net_client_update();
        };
        deliver(server, stage.passed_over);

        // A hiccup: a second without a word, then the server again.
        for (const double until = system + 1.0; system < until;)
            tick();
        EXPECT_EQ(net.state, stage.state);
        EXPECT_NE(net.socket, -1);
        deliver(server, stage.passed_over);
        // The game held up for ten seconds in one update.
        wait(10);
        net_client_update();
        EXPECT_EQ(net.state, stage.state);
        EXPECT_NE(net.socket, -1);
        deliver(server, stage.passed_over);
        EXPECT_EQ(net.state, stage.state);

        // Silent from now: lost once the time-out has passed, not before.
        const double silent_from = system;
        while (net.socket != -1 && system < silent_from + 10)
            tick();
        kova_time_set_fake(-1);
        EXPECT_EQ(net.socket, -1);
        EXPECT_GE(system - silent_from, NET_ANSWER_TIMEOUT);
        EXPECT_LT(system - silent_from, NET_ANSWER_TIMEOUT + 0.05);
        EXPECT_STREQ(net.failure, "No answer from the server");
        EXPECT_STREQ(console_line_back(1), "No answer from the server");
        EXPECT_EQ(menu.page, MENU_PAGE_MULTIPLAYER);
        EXPECT_EQ(settings.server_name.text, address);
        // Offline: the main loop runs the race on without the server's clock.
        EXPECT_EQ(net.connect_address, nullptr);
        EXPECT_EQ(net.server_tick, 0);
        EXPECT_EQ(net.state, NET_CONTACTING);

        // Connect on the page tries the same server again.
        server.drain();
        menu.selected = 1;
        multiplayer_handle_key(13);
        ASSERT_NE(net.connect_address, nullptr);
        EXPECT_EQ(std::string(net.connect_address), address);
        net_client_update();
        const Bytes hello = server.receive();
        ASSERT_FALSE(hello.empty());
        EXPECT_EQ(hello[0], NET_HELLO);
        net_client_reset();
        server.drain();
        net.connect_address = address.c_str();
    }
}

TEST_F(NetProtocol, TheMultiplayerPageRequestsARestartAndLeavesTheServer)
{
    menu_keys.enter = 13;
    // Before the race runs, Request Restart sends nothing.
    started();
    server.drain();
    menu.page = MENU_PAGE_MULTIPLAYER;
    menu.selected = 2;
    multiplayer_handle_key(13);
    EXPECT_EQ(menu.page, MENU_CLOSED);
    EXPECT_TRUE(server.drain().empty());

    deliver(server, clock_packet(500, 0));
    ASSERT_EQ(net.state, NET_RACING);
    server.drain();
    menu.page = MENU_PAGE_MULTIPLAYER;
    menu.selected = 2;
    multiplayer_handle_key(13);
    EXPECT_EQ(server.receive(), client_packet(13, 1));
    EXPECT_TRUE(console_has("Requesting restart"));
    EXPECT_EQ(menu.page, MENU_CLOSED);

    // Disconnect leaves through the client's own leaving state.
    menu.page = MENU_PAGE_MULTIPLAYER;
    menu.selected = 1;
    multiplayer_handle_key(13);
    EXPECT_EQ(net.state, NET_LEAVING);
    EXPECT_EQ(menu.page, MENU_PAGE_MULTIPLAYER);
}

TEST_F(NetProtocol, ARestartWhoseRaceIsLateIsWaitedFor)
{
    racing();
    Bytes restart = bytes_of({14});
    put(restart, RACE + 1);
    deliver(server, restart);
    ASSERT_EQ(net.state, NET_RESTARTING);
    // The server goes on talking, but not yet with the new race: the client
    // acknowledges the restart every second and waits.
    for (int i = 0; i < 40; i++) {
        deliver(server, clock_packet(600 + i, 0));
        const Bytes sent = next_periodic();
        ASSERT_EQ(sent, client_packet(14, RACE + 1)) << i;
    }
    EXPECT_EQ(net.state, NET_RESTARTING);
    deliver(server, race_packet(RACE + 1, "rabbithill", rabbithill_digest));
    EXPECT_EQ(net.state, NET_RACE_KNOWN);
}

TEST_F(NetProtocol, FakeLagHoldsDatagramsAndFakeLossDropsThem)
{
    net.fake_lag = 0.2f;
    net_client_update();
    server.drain();
    server.send(hello_reply(ID, KEY, 4));
    usleep(5000);
    net_receive();
    EXPECT_EQ(net.state, NET_CONTACTING);
    game.clock += 0.1;
    net_receive();
    EXPECT_EQ(net.state, NET_CONTACTING);
    game.clock += 0.15;
    net_receive();
    EXPECT_EQ(net.state, NET_DESCRIBING);

    // At 100 % about 99.8 % go.
    net.fake_lag = 0;
    net.fake_loss = 100;
    Bytes ack = bytes_of({18});
    put(ack, 12345);
    int kept = 0;
    for (int round = 0; round < 10; round++) {
        for (int i = 0; i < 100; i++)
            server.send(ack);
        usleep(20000);
        net_receive();
        kept += net.delay_count;
        net.delay_count = 0;
    }
    EXPECT_LE(kept, 10);
}

// ------------------------------------------------------- rider descriptions

TEST_F(NetProtocol, PlayerInfoTextsAreCutAndOnlyTheGamesOwnNamesKept)
{
    struct Case {
        const char *text;
        const char *bike, *number, *name;
    } cases[] = {
        {"crf250(2009)", "crf250(2009)", "", nullptr},
        {"crf250(2009)\n12345\nLong name\nmore", "crf250(2009)", "123", "Long name"},
        {"nosuchbike|a|b|c|d|e\n7", nullptr, "7", nullptr},
        {"../../etc/passwd\n1\n%s%n", nullptr, "1", "%s%n"},
        {"crf250(2009)\n2\n\rAnn\x1b[2J\xc3\xa9", "crf250(2009)", "2", "\\x0dAnn\\x1b[2J\\xc3\\xa9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        net.players[9] = PlayerInfo{};
        std::string copy = c.text;
        parse_player_info(9, copy.data());
        const PlayerInfo &p = net.players[9];
        EXPECT_STREQ(p.bike, c.bike);
        EXPECT_STREQ(p.number, c.number);
        EXPECT_STREQ(p.name, c.name);
    }
    // Paths that are not the game's graphics are never kept.
    std::string paths = "crf250(2009)|../../x.png|/etc/passwd|@../out.png|..\n1\nx";
    parse_player_info(9, paths.data());
    EXPECT_EQ(net.players[9].rider_texture, nullptr);
    EXPECT_EQ(net.players[9].bike_texture, nullptr);
    EXPECT_EQ(net.players[9].wheel_texture, nullptr);
    EXPECT_EQ(net.players[9].head_texture, nullptr);
    std::string text = "x";
    parse_player_info(40, text.data());
    parse_player_info(-1, text.data());
}

TEST_F(NetProtocol, PlayerInfoFallsBackToTheShortForm)
{
    std::snprintf(settings.number.text, 4, "%s", "9");
    std::snprintf(settings.name.text, 10, "%s", "Al");
    char buffer[465];
    int n = format_player_info(buffer, sizeof buffer);
    std::string bike = bike_option_names[settings.bike.index];
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), bike + "||||\n9\nAl");
    char small[20];
    n = format_player_info(small, static_cast<int>(bike.size()) + 9);
    EXPECT_EQ(std::string(small, static_cast<size_t>(n)), bike + "\n9\nAl");
}

}  // namespace

namespace {

// The log's entries from the given offset, without their time stamps.
std::string log_entries(const std::string &log)
{
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        size_t close = log.find("] ", at);
        out += close != std::string::npos && close < end ? log.substr(close + 2, end - close - 2)
                                                         : log.substr(at, end - at);
        at = end;
    }
    return out;
}

}  // namespace

// A server that sends the same message with every datagram, as fast as it
// can, from a real socket: the client shows and logs it once, then logs how
// many more came once a second; chat and server texts with terminal escapes,
// raw high bytes and blank lines are logged and shown escaped, one line each.
TEST_F(NetProtocol, AFloodOfOneMessageIsLoggedOnceAndThenCountedEverySecond)
{
    const std::string log_path = std::string(::testing::TempDir()) + "rl_flood_" + std::to_string(getpid());
    unsetenv("KOVA_LOGFILE");
    kova_log_reset();
    kova_log(("KOVA_LOGFILE=" + log_path).c_str());
    const std::string hostile = std::string("\x1b[2J\x1b[31mRED\x1b]0;owned\x07 \xff\xfe\x9b") + std::string(200, '\n');
    std::string escaped = "\\x1b[2J\\x1b[31mRED\\x1b]0;owned\\x07 \\xff\\xfe\\x9b";
    for (int i = 0; i < 200; i++)
        escaped += "\\x0a";
    racing();

    uint32_t seq = 0;
    const struct {
        const char *what;
        std::function<Bytes()> datagram;
        std::string shown;
    } cases[] = {
        {"states declaring two records, holding none", [] { return states_packet(600, 0, 2, {}); },
         "State packet too small"},
        {"server full", [] { return bytes_of({1}); }, "Server is full\n"},
        {"one chat line, again and again", [&] { return reliable(seq++, 19, Bytes(hostile.begin(), hostile.end())); },
         escaped},
        {"a server text", [&] {
             Bytes b = bytes_of({16});
             append_text(b, hostile);
             return b;
         },
         // its last line break ends the line
         escaped.substr(0, escaped.size() - 4) + "\n"},
    };
    constexpr int FIRST_SECOND = 600, SECOND_SECOND = 300;
    std::string expected;
    int64_t base_ms = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto flood = [&](int count, int64_t from_ms) {
            for (int sent = 0; sent < count;) {
                kova_time_set_fake((from_ms + sent) * 1000);
                for (int batch = 0; batch < 50 && sent < count; batch++, sent++)
                    server.send(c.datagram());
                net_receive();
            }
        };
        const int shown_at = console_ring.next;
        flood(FIRST_SECOND, base_ms);
        kova_time_set_fake((base_ms + 1000) * 1000);
        net_client_update();
        flood(SECOND_SECOND, base_ms + 1000);
        kova_time_set_fake((base_ms + 2000) * 1000);
        net_client_update();
        int shown = 0;
        for (int k = shown_at; k != console_ring.next; k = (k + 1) % CONSOLE_RING_LINES)
            shown += console_ring.lines[k] == c.shown.substr(0, CONSOLE_LINE_SIZE - 1);
        EXPECT_EQ(shown, 1) << console_ring.lines[shown_at];
        std::string text = c.shown;
        if (text.back() == '\n')
            text.pop_back();
        expected += text + "\n";
        expected += "Repeated " + std::to_string(FIRST_SECOND - 1) + " more times: " + text.substr(0, 100) + "\n";
        expected += "Repeated " + std::to_string(SECOND_SECOND) + " more times: " + text.substr(0, 100) + "\n";
        base_ms += 10000;
        server.drain();
    }
    kova_time_set_fake(-1);
    kova_log_reset();
    const std::string log = testsupport::read_file(log_path);
    std::remove(log_path.c_str());
    // Only what the flood made, once and counted; no byte of the log is a
    // control character but the newline that ends each entry.
    std::string entries = log_entries(log);
    const size_t from = entries.find("State packet too small");
    ASSERT_NE(from, std::string::npos) << entries;
    std::string flood_part;
    std::istringstream lines(entries.substr(from));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Sending", 0) != 0 && line.rfind("Disconnecting", 0) != 0)
            flood_part += line + "\n";
    EXPECT_EQ(flood_part, expected);
    const size_t raw = std::count_if(log.begin(), log.end(), [](unsigned char ch) {
        return ch != '\n' && (ch < 0x20 || ch >= 0x7f);
    });
    EXPECT_EQ(raw, 0u);
}
