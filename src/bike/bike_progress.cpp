// Race progress: the gate scan around the next gate, passing gates, laps,
// lap times and finishing, the stall test and the mishap charge, and the
// hand-over of recorded points and completed sections to line learning.
#include "bike/bike_progress.h"

#include <algorithm>

#include "bike/bike.h"
#include "bike/bike_control_step.h"
#include "bike/physics_world.h"
#include "resources/vec3.h"
#include "robot/robot_lines.h"
#include "track/track_timing.h"

ProgressHooks progress_hooks;

namespace {

constexpr double TICK_LENGTH = 1.0 / 128;
// Standing still this long after the gate drop is no mishap yet.
constexpr double STALL_GRACE = 2.0;  // s
constexpr float STALL_SPEED = 5.0f;  // ft/s
// A line point is recorded every this many ticks.
constexpr int LINE_POINT_TICKS = 32;

// The window of the gate scan around gates_passed; -1, the gate just
// passed, is never tested.
constexpr int SCAN_WINDOW[] = {-3, -2, 0, 1, 2};

bool timing_ready()
{
    const TrackTiming &t = track_timing;
    return t.gate_count > 0 && t.gates && t.lap_gates && t.first_lap_gates >= 0 && t.lap_gate_count > 0;
}

// The lap sequence entry of unrolled index i (i >= 0, timing ready).
int raw_entry(int i)
{
    const TrackTiming &t = track_timing;
    if (i < t.first_lap_gates)
        return t.lap_gates[i];
    return t.lap_gates[t.first_lap_gates + (i - t.first_lap_gates) % t.lap_gate_count];
}

int gate_time(const Bike *bike, int index)
{
    return bike_get_gate_time(bike, index);
}

// Grows gate_times with -1 entries until it covers index, then stores the
// tick there.
void store_gate_time(Bike *bike, int index, int tick)
{
    DynArray *times = &bike->gate_times;
    if (!times->items)
        dynarray_create(times, static_cast<int>(sizeof(int)));
    const int skipped = -1;
    while (times->count <= index) {
        int before = times->count;
        dynarray_append(times, &skipped);
        if (times->count == before)
            out_of_memory_stop();
    }
    *static_cast<int *>(dynarray_at(times, index)) = tick;
}

int gate_drop_tick()
{
    return progress_hooks.gate_drop_tick ? *progress_hooks.gate_drop_tick : 0;
}

int final_lap()
{
    return progress_hooks.final_lap ? *progress_hooks.final_lap : PROGRESS_LAP_UNSET;
}

// The unrolled index of the gate that ends the race's final lap (0 when the
// final lap is 0).
long long final_gate_index()
{
    int lap = final_lap();
    if (lap == 0)
        return 0;
    const TrackTiming &t = track_timing;
    return t.first_lap_gates + static_cast<long long>(lap - 1) * t.lap_gate_count - 1;
}

const Bike *leader(int *crossings)
{
    *crossings = 0;
    return progress_hooks.leader ? progress_hooks.leader(crossings) : nullptr;
}

// True when the front wheel is inside the gate: within its radius and on or
// past its plane in its direction, over the ground.
bool front_wheel_in_gate(const Bike *bike, const TimingGate &gate)
{
    float p[3];
    bike_body_position(bike->bodies[BIKE_BODY_FRONT_WHEEL], p);
    float dx = p[0] - gate.centre[0], dz = p[2] - gate.centre[2];
    return dx * dx + dz * dz <= gate.radius * gate.radius && dx * gate.direction[0] + dz * gate.direction[2] >= 0;
}

bool unpassed(const Bike *bike, int index)
{
    return gate_time(bike, index) == -1;
}

void empty_recordings(Bike *bike)
{
    bike->line_recording[0].count = 0;
    bike->line_recording[1].count = 0;
}

// Passes unrolled entry g, found at offset k from gates_passed.
void pass_gate(Bike *bike, int g, int k)
{
    int tick = physics.tick;
    if (bike->mishap != MISHAP_CLEAN)
        bike->spoiled_recordings |= 1 << (timing_sections_passed(bike->gates_passed) % 2);
    bike->gates_passed = g;
    store_gate_time(bike, g, tick);

    if (timing_entry_timed(g)) {
        int section = timing_sections_passed(g);
        if (bike->personality == 0 && k != 0) {
            // A human who jumped gates here offers neither the section just
            // finished nor the one under way.
            empty_recordings(bike);
        } else {
            int start = section > 0 ? gate_time(bike, timing_section_end(section - 1)) : 0;
            robot_lines_section_done(bike, section, start, tick);
        }
    }

    bike->gates_passed = g + 1;
    const TrackTiming &t = track_timing;
    int into_laps = bike->gates_passed - t.first_lap_gates;
    if (into_laps >= 0 && into_laps % t.lap_gate_count == 0 && !bike->finished) {
        int crossings;
        const Bike *first = leader(&crossings);
        if ((first && crossings > final_gate_index()) || bike_get_laps_completed(bike) >= final_lap()) {
            bike->finished = 1;
            if (bike->personality != 0)
                robot_lines_slow_down(bike);  // a robot eases off along the rest of its path
        }
    }
    if (progress_hooks.gate_passed)
        progress_hooks.gate_passed();
    bike->mishap = MISHAP_CLEAN;
}

}  // namespace

int timing_entry_gate(int i)
{
    if (i < 0 || !timing_ready())
        return -1;
    int entry = raw_entry(i);
    if (entry >= LAP_GATE_UNTIMED)
        entry -= LAP_GATE_UNTIMED;
    return entry >= 0 && entry < track_timing.gate_count ? entry : -1;
}

int timing_entry_timed(int i)
{
    return i >= 0 && timing_ready() && raw_entry(i) < LAP_GATE_UNTIMED ? 1 : 0;
}

int timing_entry_ends_lap(int i)
{
    if (i < 0 || !timing_ready())
        return 0;
    const TrackTiming &t = track_timing;
    return i >= t.first_lap_gates - 1 && (i + 1 - t.first_lap_gates) % t.lap_gate_count == 0 ? 1 : 0;
}

int timing_sections_passed(int c)
{
    if (c <= 0 || !timing_ready())
        return 0;
    const TrackTiming &t = track_timing;
    int sections = 0;
    if (c < t.first_lap_gates) {
        for (int i = 0; i < c; i++)
            sections += t.lap_gates[i] < LAP_GATE_UNTIMED;
        return sections;
    }
    int laps = (c - t.first_lap_gates) / t.lap_gate_count;
    int rest = (c - t.first_lap_gates) % t.lap_gate_count;
    sections = t.first_lap_sections + laps * t.lap_sections;
    for (int i = 0; i < rest; i++)
        sections += t.lap_gates[t.first_lap_gates + i] < LAP_GATE_UNTIMED;
    return sections;
}

int timing_section_end(int section)
{
    if (section < 0 || !timing_ready())
        return -1;
    const TrackTiming &t = track_timing;
    int base = 0, first = 0, count = t.first_lap_gates;
    if (section >= t.first_lap_sections) {
        if (t.lap_sections <= 0)
            return -1;
        section -= t.first_lap_sections;
        base = t.first_lap_gates + (section / t.lap_sections) * t.lap_gate_count;
        first = t.first_lap_gates;
        count = t.lap_gate_count;
        section %= t.lap_sections;
    }
    for (int i = 0; i < count; i++)
        if (t.lap_gates[first + i] < LAP_GATE_UNTIMED && section-- == 0)
            return base + i;
    return -1;
}

void bike_progress_update(Bike *bike)
{
    if (!timing_ready() || bike->finished)
        return;
    int tick = physics.tick;

    if (bike->personality == 0 && tick % LINE_POINT_TICKS == 0)
        robot_lines_record_point(bike);

    if (bike->mishap == MISHAP_CLEAN && tick * TICK_LENGTH > gate_drop_tick() * TICK_LENGTH + STALL_GRACE &&
        bike_speed(bike) < STALL_SPEED)
        bike->mishap = MISHAP_NEW;
    if (bike->mishap == MISHAP_NEW) {
        bike->mishap = MISHAP_CHARGED;
        if (bike->personality != 0)
            robot_lines_charge_failure(bike);
    }

    bool skipped_seen = false;
    for (int k : SCAN_WINDOW) {
        int g = bike->gates_passed + k;
        if (g < 0)
            continue;
        bool open = unpassed(bike, g);
        skipped_seen = skipped_seen || open;
        int gate = timing_entry_gate(g);
        if (gate < 0 || !front_wheel_in_gate(bike, track_timing.gates[gate])) {
            // No gate beyond a lap line that has not been passed.
            if (timing_entry_ends_lap(g) && open)
                return;
            continue;
        }
        // A gate behind is taken again only to fill a gap left by a jump.
        if (k < 0 && !skipped_seen)
            continue;
        pass_gate(bike, g, k);
        return;
    }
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

int timing_laps_completed(int crossings)
{
    const int first = track_timing.first_lap_gates, per_lap = track_timing.lap_gate_count;
    if (track_timing.gate_count <= 0 || per_lap <= 0 || crossings < first)
        return 0;
    const int laps = (crossings - first) / per_lap + 1;
    return laps < PROGRESS_MAX_LAPS ? laps : PROGRESS_MAX_LAPS;
}

int bike_get_laps_completed(const Bike *bike)
{
    return timing_laps_completed(bike->gates_passed);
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

void bike_set_gate_time(Bike *bike, int index, int tick)
{
    if (index < 0 || !timing_ready())
        return;
    // The race cannot reach past its final lap (a final lap found late may
    // still grow, hence the grace), so a larger index is not believed.
    const TrackTiming &t = track_timing;
    long long laps = std::min(final_lap(), PROGRESS_MAX_LAPS);
    if (laps < 0)
        laps = 0;
    long long limit = t.first_lap_gates + (laps + 2) * t.lap_gate_count;
    if (index >= limit)
        return;
    store_gate_time(bike, index, tick);
}

float bike_get_lap_time(const Bike *bike, int lap)
{
    int done = bike_get_laps_completed(bike);
    if (lap < 0)
        lap = done;
    if (lap < 1 || lap > done)
        return 0;
    const TrackTiming &t = track_timing;
    int start, end;
    if (lap == 1) {
        start = gate_drop_tick();
        end = gate_time(bike, t.first_lap_gates - 1);
    } else {
        start = gate_time(bike, t.first_lap_gates - 1 + t.lap_gate_count * (lap - 2));
        end = gate_time(bike, t.first_lap_gates - 1 + t.lap_gate_count * (lap - 1));
    }
    if (start == -1 || end == -1)
        return 0;
    return static_cast<float>((end - start) * TICK_LENGTH);
}

int bike_check_finished(Bike *bike)
{
    if (bike->finished)
        return 1;
    if (!timing_ready())
        return 0;
    int crossings;
    const Bike *first = leader(&crossings);
    long long last_gate = final_gate_index();
    if (!first || crossings <= last_gate)
        return 0;
    int leader_time = gate_time(first, static_cast<int>(last_gate));
    if (leader_time == -1)
        return 0;
    // Only the end of a lap this bike completed compares with the leader's
    // finish; before its first lap is done there is none.
    const TrackTiming &t = track_timing;
    if (bike->gates_passed < t.first_lap_gates)
        return 0;
    int reference =
        t.first_lap_gates + t.lap_gate_count * ((bike->gates_passed - t.first_lap_gates) / t.lap_gate_count) - 1;
    int own_time = gate_time(bike, reference);
    if (own_time != -1 && own_time >= leader_time) {
        bike->finished = 1;
        if (bike->personality != 0)
            robot_lines_slow_down(bike);
        return 1;
    }
    return 0;
}

int bike_progress_target_point(Bike *bike, float out[3], int)
{
    int gate = timing_entry_gate(bike->gates_passed);
    if (gate < 0)
        return 0;
    v3_copy(out, track_timing.gates[gate].centre);
    return 1;
}
