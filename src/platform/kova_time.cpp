/*
 * Reads the monotonic clock and sleeps to a deadline on it; a fake reading changes what
 * kova_time_now and the seconds form report, but never the microsecond clock or the sleep.
 */
#include "platform/kova_time.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sched.h>

static std::atomic<int64_t> fake_now{-1};

int64_t kova_time_now_us()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int kova_time_now(long *seconds, long *microseconds)
{
    int64_t us = fake_now.load();
    if (us < 0)
        us = kova_time_now_us();
    // Whole milliseconds only: 1234567 us gives 1 s and 234000 us.
    int64_t ms = us / 1000;
    *seconds = static_cast<long>(ms / 1000);
    *microseconds = static_cast<long>(ms % 1000) * 1000;
    return 1;
}

double kova_time_now_seconds()
{
    long seconds, microseconds;
    kova_time_now(&seconds, &microseconds);
    return static_cast<double>(seconds) + static_cast<double>(microseconds) * 1e-6;
}

void kova_time_set_fake(int64_t microseconds)
{
    fake_now.store(microseconds);
}

void kova_sleep(long seconds, long microseconds)
{
    int64_t start = kova_time_now_us();
    int64_t interval = static_cast<int64_t>(seconds) * 1000000 + microseconds;
    int64_t ms = static_cast<int64_t>(seconds) * 1000 + microseconds / 1000;
    // Wakes a millisecond early, as nanosleep may overrun: for 5300 us it sleeps 4 ms and the
    // yield loop covers the rest.
    int64_t first = ms >= 2 ? ms - 1 : ms;
    if (first > 0) {
        // A signal leaves the unslept time in pause, so the retry doesn't start over.
        timespec pause{static_cast<time_t>(first / 1000), static_cast<long>(first % 1000) * 1000000};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    int64_t target = start + interval;
    while (kova_time_now_us() < target)
        sched_yield();
}
