// Test support for the input layer: the clock in milliseconds, reading
// events by their stamps, and events as values to compare.
#pragma once

#include <cstdint>
#include <ostream>

#include "platform/kova_input.h"
#include "platform/kova_time.h"

namespace testinput {

inline int64_t now_ms()
{
    long seconds, microseconds;
    kova_time_now(&seconds, &microseconds);
    return static_cast<int64_t>(seconds) * 1000 + microseconds / 1000;
}

// Reads the next event if its stamp is not later than the given ms.
inline bool read_before(int64_t ms, int *code, int *pressed)
{
    return kova_read_event_before(nullptr, code, pressed, static_cast<long>(ms / 1000),
                                  static_cast<long>(ms % 1000) * 1000) == 1;
}

struct Event {
    int code;
    int pressed;
    bool operator==(const Event &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Event &event)
{
    return out << "{0x" << std::hex << event.code << std::dec << "," << event.pressed << "}";
}

}  // namespace testinput
