// State of the multiplayer client.
#pragma once

constexpr int NET_SERVER_HISTORY = 16;
constexpr int NET_SERVER_NAME_SIZE = 128;

struct NetClient {
    // Recently used servers, newest first; empty entries are "".
    char server_name_history[NET_SERVER_HISTORY][NET_SERVER_NAME_SIZE];
};

extern NetClient net;
