/*
 * Defines the shared client state and empties its history rings during static initialization.
 */
#include "net/net_state.h"

NetClient net;

void net_history_clear()
{
    for (int slot = 0; slot < NET_SLOTS; slot++) {
        // Zero-initialized entries would read as tick 0, so -1 marks them empty.
        for (int &tick : net.history_ticks[slot])
            tick = -1;
        net.history_newest[slot] = 0;
    }
}

namespace {

// Every history ring starts empty.
[[maybe_unused]] const bool histories_emptied = [] {
    net_history_clear();
    return true;
}();

}  // namespace
