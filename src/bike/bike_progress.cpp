// Race progress. The gate scan is not built yet: no bike passes a gate, so
// none finishes and the track offers no target point; the accessors that
// set and count passed gates are real.
#include "bike/bike_progress.h"

#include <algorithm>

#include "bike/bike.h"
#include "track/track_timing.h"

int bike_check_finished(Bike *bike)
{
    return bike->finished ? 1 : 0;
}

int bike_progress_target_point(Bike *, float *, int)
{
    return 0;
}

void bike_progress_update(Bike *)
{
}

void bike_set_gates_passed(Bike *bike, int count)
{
    if (count < 0)
        count = 0;
    if (count < bike->gates_passed)
        bike->finished = 0;
    if (bike->gate_times.count > count)
        bike->gate_times.count = count;
    bike->gates_passed = count;
    bike->mishap = MISHAP_CLEAN;
}

int bike_get_laps_completed(const Bike *bike)
{
    int first = track_timing.first_lap_gates, per_lap = track_timing.lap_gate_count;
    if (track_timing.gate_count <= 0 || per_lap <= 0 || bike->gates_passed < first)
        return 0;
    return (bike->gates_passed - first) / per_lap + 1;
}

int timing_sections_passed(int c)
{
    const TrackTiming &t = track_timing;
    if (c <= 0 || !t.lap_gates)
        return 0;
    auto timed = [&](int from, int count) {
        int n = 0;
        for (int i = from; i < from + count; i++)
            n += t.lap_gates[i] < LAP_GATE_UNTIMED;
        return n;
    };
    if (c < t.first_lap_gates || t.lap_gate_count <= 0)
        return timed(0, std::min(c, t.first_lap_gates));
    int q = (c - t.first_lap_gates) / t.lap_gate_count, r = (c - t.first_lap_gates) % t.lap_gate_count;
    return t.first_lap_sections + q * t.lap_sections + timed(t.first_lap_gates, r);
}

int bike_get_gates_passed(const Bike *bike)
{
    return bike->gates_passed;
}

int bike_get_gate_time(const Bike *bike, int index)
{
    if (index < 0 || index >= bike->gate_times.count)
        return -1;
    return *static_cast<const int *>(dynarray_at(&bike->gate_times, index));
}

void bike_set_gate_time(Bike *, int, int)
{
}

float bike_get_lap_time(const Bike *, int)
{
    return 0;
}
