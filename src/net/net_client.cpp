// Placeholder until the multiplayer client is built: it stays offline.
#include "net/net_state.h"

#include "resources/helpers.h"

void net_client_update()
{
}

void net_disconnect()
{
}

void net_remote_states_tick()
{
}

void net_queue_reliable(int, const void *, int)
{
    console_print("Not connected to server");
}
