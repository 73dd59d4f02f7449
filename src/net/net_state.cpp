#include "net/net_state.h"

NetClient net;

namespace {

// Every history ring starts empty (ticks of -1).
[[maybe_unused]] const bool histories_emptied = [] {
    for (auto &ticks : net.history_ticks)
        for (int &tick : ticks)
            tick = -1;
    return true;
}();

}  // namespace
