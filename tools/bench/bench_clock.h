// The benchmarks' wall clock.
#pragma once

#include <chrono>

using Clock = std::chrono::steady_clock;

// Seconds from start until now.
inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}
