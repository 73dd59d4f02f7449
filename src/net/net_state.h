// State of the multiplayer client.
#pragma once

#include <cstdint>

#include "bike/packed_state.h"
#include "net/net_limits.h"
#include "resources/udp.h"

constexpr int NET_SERVER_HISTORY = 16;
constexpr int NET_SERVER_NAME_SIZE = 128;

// No slot: not given one by the server, or riding outside the race.
constexpr int NO_SLOT = NET_SLOTS;

constexpr int NET_DEFAULT_PORT = 19800;
constexpr int NET_PROTOCOL_VERSION = 4;  // the server version the client speaks
constexpr int NET_HELLO_VERSION = 3;     // the client's own version in its hello
constexpr int NET_HISTORY_LEN = 128;
constexpr int NET_DELAY_QUEUE = 1024;
constexpr int NET_RELIABLE_BYTES = 484;
constexpr int NET_STATE_RECORD = 47;     // one rider's record in a states packet

// Connection states.
constexpr int NET_CONTACTING = 0;
constexpr int NET_DESCRIBING = 3;
constexpr int NET_RACE_KNOWN = 5;
constexpr int NET_PLAYERS = 7;
constexpr int NET_STARTED = 9;
constexpr int NET_RACING = 11;
constexpr int NET_RESTARTING = 14;
constexpr int NET_LEAVING = 15;

// Packet types (byte 0 of a datagram).
enum NetPacket {
    NET_HELLO = 0,
    NET_SERVER_FULL = 1,
    NET_HELLO_REPLY = 2,
    NET_CLIENT_INFO = 3,
    NET_RACE = 4,
    NET_TRACK_ACK = 5,
    NET_PLAYER = 6,
    NET_PLAYERS_ACK = 7,
    NET_START = 8,
    NET_READY = 9,
    NET_CLOCK = 10,
    NET_STATE = 11,  // from the client one state, from the server the states of a step
    NET_RESTART_REQUEST = 13,
    NET_RESTART = 14,  // from the server the restart, from the client its acknowledgment
    NET_DISCONNECT = 15,
    NET_MESSAGE = 16,
    NET_RELIABLE = 17,
    NET_ACK = 18,
};

// Subtypes of reliable messages.
constexpr int NET_RELIABLE_INFO = 3;
constexpr int NET_RELIABLE_CHAT = 19;
constexpr int NET_RELIABLE_GATES = 21;

// Leaving this long without the server's confirmation ends the connection
// locally.
constexpr double NET_LEAVE_TIMEOUT = 5.0;
// A server unheard for this many seconds of listening does not answer:
// contacting it, the player is told (the hello still goes out every
// second); joined or racing, it is lost.
constexpr double NET_ANSWER_TIMEOUT = 3.0;
// The most one update counts as listening: a longer wait since the last
// one (the game busy loading a track) is the game's, not the server's
// silence, and what the server sent meanwhile is read now.
constexpr double NET_LISTEN_STEP_MAX = 0.5;
constexpr int NET_FAILURE_SIZE = 256;
// Datagrams acted on in one update at most; the rest wait for the next.
constexpr int NET_RECEIVE_BUDGET = 256;

// A player's description as the server sent it: interned texts, "" or NULL =
// the default look.
struct PlayerInfo {
    const char *bike;
    char number[4];
    const char *name;
    const char *rider_texture;
    const char *head_texture;
    const char *bike_texture;
    const char *wheel_texture;
};

struct ReliableMessage {
    double send_time;  // game.clock of the next send; 0 = at the next update
    ReliableMessage *next;
    uint32_t seq;
    int length;
    unsigned char bytes[NET_RELIABLE_BYTES];
};

struct DelayedDatagram {
    double arrival;
    unsigned char bytes[1024];
    int length;
    UdpAddress sender;
};

struct NetClient {
    // Recently used servers, newest first; empty entries are "".
    char server_name_history[NET_SERVER_HISTORY][NET_SERVER_NAME_SIZE];

    const char *connect_address = nullptr;  // server to race on; NULL = offline
    int socket = -1;                        // UDP socket, -1 = none
    UdpAddress server_address = {};
    int state = NET_CONTACTING;
    double resend_time = 0;                 // game.clock of the last periodic send; 0 = send now
    int own_slot = NO_SLOT;                 // gate position in the current race
    int server_tick = 0;                    // estimate of the server's tick; 0 = unknown
    const char *password = nullptr;         // given to the server when joining
    int client_id = NO_SLOT;                // the server's id of this client
    uint32_t connection_key = 0;
    uint32_t race_id = 0;                   // the server's race, 0 = none yet
    int time_limit = 0;                     // ticks, 0 = laps only
    int laps = 0;
    int gate_drop_tick = 0;                 // the server's gate drop of the race; 0 = none
    uint8_t track_digest[20] = {};
    const char *track_name = nullptr;       // the server's track folder
    int announced_slot = NO_SLOT;           // highest slot whose description arrived
    int slot_types[NET_SLOTS] = {};
    PlayerInfo players[NET_SLOTS] = {};
    int last_state_tick[NET_SLOTS] = {};    // race tick of each slot's last received state
    int ping[NET_SLOTS] = {};               // round trip per slot, in ticks
    PackedBikeState history_states[NET_SLOTS][NET_HISTORY_LEN] = {};
    int history_ticks[NET_SLOTS][NET_HISTORY_LEN] = {};
    int history_newest[NET_SLOTS] = {};
    uint32_t last_server_tick = 0;          // newest server tick received, 0 = none
    int gates_reported = 0;
    uint32_t send_seq = 0, recv_seq = 0;
    ReliableMessage *reliable_queue = nullptr;  // unacknowledged, oldest first
    int info_changed = 0;                   // the rider's description changed
    float fake_lag = 0.0f;                  // seconds of made-up delay on every packet (testing)
    int fake_loss = 0;                      // percent of packets dropped on purpose (testing)
    DelayedDatagram *delay_queue = nullptr; // NET_DELAY_QUEUE entries, made on first use
    int delay_count = 0;
    int delay_head = 0;                     // oldest entry of the delay ring
    double leave_time = 0;                  // game.clock when leaving began
    // Seconds listened without a word from the server, in real time (not
    // the game clock, which runs fast while the race catches up with the
    // server's); the system clock of the last update.
    double unheard = 0;
    double update_time = 0;
    bool states_heard = false;              // the server's states of this race have come
    // Why racing on the server cannot go on, "" = nothing wrong: shown on
    // the Multiplayer page until the next Connect, a join or a race offline.
    char failure[NET_FAILURE_SIZE] = {};
};

extern NetClient net;

// Network riders take their received states for this tick (step 1 of the
// simulation tick).
void net_remote_states_tick();
// One client step; called by the main loop once per tick.
void net_client_update();
// Appends a reliable message (subtype, payload) to the queue sent to the
// server; with no socket, "Not connected to server" and nothing is queued.
void net_queue_reliable(int subtype, const void *payload, int length);
// When a server socket is open: sends the disconnect packet once, closes the
// socket and resets the client.
void net_disconnect();

// Reads and acts on the waiting server datagrams (net_client_update's step).
void net_receive();
// Acts on one datagram from the server (its first `length` bytes).
void net_handle_datagram(const unsigned char *bytes, int length);
void net_send_client_info();
void net_send_state();
// The restart request of the Multiplayer page.
void net_request_restart();
// Closes the socket and forgets the connection; the player tables and
// histories stay until the next race packet.
void net_client_reset();
// The Multiplayer page's Disconnect: at once in state 0, else by leaving.
void net_leave();
// Tells the player why racing on the server cannot go on: the message goes
// to the console, and when it is new it becomes net.failure and the
// Multiplayer page opens, where the player can connect again or leave.
void net_fail(const char *message);

// The local rider's description: "bike|gear|bike graphics|wheels|helmet\n
// number\nname", or without the paths when that does not fit. The length
// written.
int format_player_info(char *buffer, int size);
// Fills net.players[slot] from a description; the text is cut apart in place.
// Graphics outside the game's own lists and unknown bike models are dropped
// (the default look).
void parse_player_info(int slot, char *text);

// Appends a state to the slot's history unless its tick is the newest one.
void net_history_push(int slot, int tick, const PackedBikeState *state);
// Empties every slot's state history.
void net_history_clear();
// The slot's state at a tick from its history: history_state_at in
// game/demo.h, which blends the two stored states around the tick.
