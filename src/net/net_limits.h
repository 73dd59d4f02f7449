// Sizes the game client and the race server share: the slots, what a
// datagram may hold, and the texts a client sends for the server to relay
// (the server cuts what it relays to what a client would send).
#pragma once

constexpr int NET_SLOTS = 40;
constexpr int NET_MAX_DATAGRAM = 1023;    // bytes of a datagram the client reads
constexpr int NET_CHAT_MAX_BYTES = 466;   // a chat line as the client sends it
constexpr int NET_PLAYER_INFO_MAX = 981;  // the player info text of a client info packet
constexpr int NET_RIDER_NAME_MAX = 63;    // a rider name, as long as the Bike Setup page's Name entry holds
