// The benchmarks' wall clock, and the processor time of the calling thread.
#pragma once

#include <time.h>

#include <chrono>

using Clock = std::chrono::steady_clock;

// Seconds from start until now.
inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor seconds the whole process has used, every thread's.
inline double process_cpu_seconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Processor seconds the calling thread has used: on a shared machine the
// main thread's share of a frame, which waits neither for other programs
// nor for the renderer's own threads.
inline double thread_cpu_seconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
