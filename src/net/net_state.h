// State of the multiplayer client.
#pragma once

constexpr int NET_SERVER_HISTORY = 16;
constexpr int NET_SERVER_NAME_SIZE = 128;

// No slot: not given one by the server, or riding outside the race.
constexpr int NO_SLOT = 40;

struct NetClient {
    // Recently used servers, newest first; empty entries are "".
    char server_name_history[NET_SERVER_HISTORY][NET_SERVER_NAME_SIZE];

    const char *connect_address = nullptr;  // server to race on; NULL = offline
    int socket = -1;                        // UDP socket, -1 = none
    int own_slot = NO_SLOT;                 // gate position in the current race
    int server_tick = 0;                    // estimate of the server's tick; 0 = unknown
    const char *password = nullptr;         // given to the server when joining
    int client_id = NO_SLOT;                // the server's id of this client
    int gate_drop_tick = 0;                 // the server's gate drop of the race; 0 = none
    const char *track_name = nullptr;       // the server's track folder
    int last_state_tick[40] = {};           // race tick of each slot's last received state
    float fake_lag = 0.0f;                  // seconds of made-up delay on every packet (testing)
    int fake_loss = 0;                      // percent of packets dropped on purpose (testing)
    int info_changed = 0;                   // the rider's description changed: resend it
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
