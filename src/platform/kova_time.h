// KOVA clock and sleep.
#pragma once

#include <cstdint>

// The system millisecond clock (monotonic, counting from system start) split
// into whole seconds and microseconds (a multiple of 1000). Always 1.
int kova_time_now(long *seconds, long *microseconds);
void kova_sleep(long seconds, long microseconds);

// The same clock in seconds.
double kova_time_now_seconds();

// The same clock in microseconds, for waits that must not be cut short.
int64_t kova_time_now_us();

// Test support: while set, kova_time_now reports this reading instead of the
// system clock (microseconds since system start); -1 clears it.
void kova_time_set_fake(int64_t microseconds);
