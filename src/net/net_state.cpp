#include "net/net_state.h"

NetClient net;

void net_history_clear()
{
    for (int slot = 0; slot < 40; slot++) {
        for (int &tick : net.history_ticks[slot])
            tick = -1;
        net.history_newest[slot] = 0;
    }
}

namespace {
// The histories start empty.
struct HistoryStart {
    HistoryStart() { net_history_clear(); }
} history_start;
}  // namespace
