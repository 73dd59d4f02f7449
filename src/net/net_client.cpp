// Placeholder until the multiplayer client is built: it stays offline.
#include "net/net_state.h"

void net_client_update()
{
}

void net_disconnect()
{
}

void net_remote_states_tick()
{
}
