// Live standings, the laps of a timed race, the final results with cut
// penalties, and the results file.
#include "game/results.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_progress.h"
#include "game/game_state.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/series.h"
#include "net/net_state.h"
#include "platform/kova_log.h"
#include "resources/data_dir.h"
#include "resources/helpers.h"
#include "track/track_timing.h"

// The bikes read race.final_lap through a pointer in progress_hooks, so both sides must use the
// same value for a lap not yet known.
static_assert(LAP_UNSET == PROGRESS_LAP_UNSET, "the bikes and the race agree on an unknown lap");

namespace {

constexpr int ONE_SECOND = 128;               // ticks
// Stands in for a stretch that nobody has ridden cleanly. With the extra second, a cut there is
// measured against 7680 + 128 = 7808 ticks, or 61 s.
constexpr int NO_SAMPLE_ESTIMATE = 60 * 128;  // ticks
// A remote rider not heard of for this long counts as finished.
constexpr double SILENT_RIDER = 1.0;  // s

// Without gates both counts read as 0, whatever the track record holds, and the code below tests
// for that before dividing.
int first_lap_gates()
{
    return track_timing.gate_count > 0 ? track_timing.first_lap_gates : 0;
}

int per_lap_gates()
{
    return track_timing.gate_count > 0 ? track_timing.lap_gate_count : 0;
}

// Null for a slot out of range or a bike that is gone; callers have to check.
Bike *bike_of(const RaceResult &entry)
{
    return entry.slot >= 0 && entry.slot < MAX_BIKES ? race.bikes[entry.slot] : nullptr;
}

// The slot must hold a bike. A rider who has passed no gate gets last tick 0.
RaceResult entry_of(int slot)
{
    const Bike *bike = race.bikes[slot];
    int crossings = bike_get_gates_passed(bike);
    return RaceResult{slot, crossings, crossings > 0 ? bike_get_gate_time(bike, crossings - 1) : 0};
}

// The standings entry of every bike, in slot order.
int collect(RaceResult *out)
{
    int count = 0;
    for (int slot = 0; slot < MAX_BIKES; slot++)
        if (race.bikes[slot])
            out[count++] = entry_of(slot);
    return count;
}

// True when every gate strictly between a and b has a time.
bool recorded_between(const Bike *bike, int a, int b)
{
    // The end gates are left out; callers check those times themselves.
    for (int g = a + 1 < 0 ? 0 : a + 1; g < b; g++)
        if (bike_get_gate_time(bike, g) == -1)
            return false;
    return true;
}

// The bike's time at gate g, 0 before the first gate.
int time_from(const Bike *bike, int g)
{
    return g < 0 ? 0 : bike_get_gate_time(bike, g);
}

// A bike that is gone counts as finished, so a rider who left can't hold up the end of the race.
// The silence rule applies online to slots other than the client's own.
bool rider_finished(const RaceResult &entry)
{
    Bike *bike = bike_of(entry);
    if (!bike)
        return true;
    if (bike_check_finished(bike))
        return true;
    return net.socket >= 0 && entry.slot != net.client_id &&
           (race.tick - net.last_state_tick[entry.slot]) * TICK_LENGTH >= SILENT_RIDER;
}

// The final result of one rider: the cut penalty added to its last
// crossing, a full best lap of penalty costing a lap.
RaceResult final_entry(int slot)
{
    RaceResult entry = entry_of(slot);
    const Bike *bike = race.bikes[slot];
    int penalty = results_cut_penalty(bike, entry.crossings);
    int best_ticks = 0;
    int best = results_best_lap(bike, &best_ticks);
    int first = first_lap_gates(), per_lap = per_lap_gates();
    // A best lap without a length (a lap end not recorded) converts nothing.
    if (best > 0 && best_ticks > 0 && penalty > best_ticks && entry.crossings > first) {
        do {
            entry.crossings -= per_lap;
            penalty -= best_ticks;
        } while (penalty > best_ticks && entry.crossings > first);
    }
    // Laps taken off change the crossings alone: the time is still that of the last gate reached,
    // plus what is left of the penalty.
    entry.last_tick += penalty;
    return entry;
}

// A whole number of milliseconds of a tick count, truncated.
long long milliseconds(long long ticks)
{
    // Multiplying first keeps the fraction: 300 ticks give 300000 / 128 = 2343 ms.
    return ticks * 1000 / ONE_SECOND;
}

// 83456 ms become "  1:23.456". Up to 999 minutes the field is 10 characters wide, like the time
// columns of the table.
void append_clock(std::string *text, long long ms)
{
    long long minutes = ms / 60000, seconds = ms / 1000 - minutes * 60, thousandths = ms % 1000;
    char field[64];
    std::snprintf(field, sizeof field, "%3lld:%02lld.%03lld", minutes, seconds, thousandths);
    *text += field;
}

// Reads the order left by the last race_update_results. Without standings, crossings is not
// written.
const Bike *progress_leader(int *crossings)
{
    if (race.standings_count <= 0)
        return nullptr;
    *crossings = race.standings[0].crossings;
    return bike_of(race.standings[0]);
}

}  // namespace

// More gates come first, then the earlier last crossing. The slot settles what is left, so that no
// two bikes compare equal and the order doesn't depend on the sort's stability.
int compare_results(const void *a, const void *b)
{
    const RaceResult &x = *static_cast<const RaceResult *>(a);
    const RaceResult &y = *static_cast<const RaceResult *>(b);
    if (x.crossings != y.crossings)
        return y.crossings - x.crossings;
    if (x.last_tick != y.last_tick)
        return x.last_tick < y.last_tick ? -1 : 1;
    return x.slot - y.slot;
}

// The average time in ticks from gate start to gate end, over riders with a time at each gate of
// the stretch. A start of -1 is the beginning of the race. A rider's laps are averaged first, so
// each rider weighs the same however many laps were ridden.
int cut_time_estimate(int start, int end)
{
    int first = first_lap_gates(), per_lap = per_lap_gates();
    long long sum = 0;
    int samples = 0;
    for (int r = 0; r < race.standings_count && r < MAX_BIKES; r++) {
        const Bike *bike = bike_of(race.standings[r]);
        if (!bike)
            continue;
        // A stretch that starts in the first lap is ridden once, so it gives at most one sample
        // per rider.
        if (start < first) {
            int a = time_from(bike, start), b = bike_get_gate_time(bike, end);
            if (a != -1 && b != -1 && recorded_between(bike, start, end) && b - a >= 0) {
                sum += b - a;
                samples++;
            }
            continue;
        }
        if (per_lap <= 0)
            continue;
        // The same stretch in every normal lap the rider has ridden.
        int from = first + (start - first) % per_lap, to = end + from - start;
        int crossings = race.standings[r].crossings;
        long long total = 0;
        int laps = 0;
        // With 10 first-lap gates and 8 per lap, start 29 and end 32 map to 13 and 16, then 21 and
        // 24, then 29 and 32, as far as the rider has got.
        for (; to < crossings; from += per_lap, to += per_lap) {
            int a = time_from(bike, from), b = bike_get_gate_time(bike, to);
            if (a != -1 && b != -1 && recorded_between(bike, from, to) && b - a >= 0) {
                total += b - a;
                laps++;
            }
        }
        if (laps > 0 && total / laps >= 0) {
            sum += total / laps;
            samples++;
        }
    }
    return samples > 0 ? static_cast<int>(sum / samples) : NO_SAMPLE_ESTIMATE;
}

// Charges each run of missed gates when the next recorded one is reached. If gates 4 and 5 are
// missing, gate 6 is compared with the estimate from 3 to 6 plus a second: with an estimate of
// 1000 ticks and 700 ridden, the penalty is 1128 - 700 = 428. Misses after the last recorded gate
// cost nothing. The estimate reads race.standings, so those must be filled first.
int results_cut_penalty(const Bike *bike, int crossings)
{
    long long penalty = 0;
    int last = 0, skipped = 0;
    for (int g = 0; g < crossings; g++) {
        int t = bike_get_gate_time(bike, g);
        if (t == -1) {
            skipped++;
            continue;
        }
        if (skipped > 0) {
            long long allowance = static_cast<long long>(cut_time_estimate(g - skipped - 1, g)) + ONE_SECOND;
            long long actual = static_cast<long long>(t) - last;
            if (actual < allowance)
                penalty += allowance - actual;
        }
        last = t;
        skipped = 0;
    }
    // The cap fits an int and leaves room for final_entry to add it to a tick count.
    return penalty > 1000000000 ? 1000000000 : static_cast<int>(penalty);
}

// Compares laps from the second on, as the first has its own set of gates. Returns 0 when fewer
// than two laps are complete.
int results_best_lap(const Bike *bike, int *ticks)
{
    *ticks = 0;
    if (!bike)
        return 0;
    int completed = bike_get_laps_completed(bike);
    if (completed < 2)
        return 0;
    int best = 2;
    for (int lap = 3; lap <= completed; lap++) {
        float time = bike_get_lap_time(bike, lap);
        float best_time = bike_get_lap_time(bike, best);
        // A lap time of 0 means no time: it never beats another lap, and gives way to the next
        // one.
        if (best_time == 0 || (time != 0 && time < best_time))
            best = lap;
    }
    int first = first_lap_gates(), per_lap = per_lap_gates();
    // Lap n ends at gate first - 1 + per_lap * (n - 1): with 10 and 8, lap 3 runs from gate 17 to
    // gate 25. If either time is missing, ticks stays 0.
    int end = bike_get_gate_time(bike, first - 1 + per_lap * (best - 1));
    int start = bike_get_gate_time(bike, first - 1 + per_lap * (best - 2));
    if (end != -1 && start != -1)
        *ticks = end - start;
    return best;
}

// Safe to repeat while the race runs; once finished is set it returns at once, so the final
// results and the file are produced a single time.
void race_update_results()
{
    if (race.finished)
        return;
    // 1. Standings.
    race.standings_count = collect(race.standings);
    // The steps below take entry 0 as the leader, so the sort comes first.
    heap_sort(race.standings, race.standings_count, sizeof(RaceResult), compare_results);

    // 2-4. The half-way and final laps from the leader's laps.
    int leader_laps = race.standings_count > 0 ? timing_laps_completed(race.standings[0].crossings) : 0;
    // Fixed once, at the first update from half time on, as the lap the leader is then riding.
    if (race.halfway_lap == LAP_UNSET && race.tick >= race.time_limit / 2)
        race.halfway_lap = leader_laps + 1;
    if (race.tick >= race.time_limit) {
        if (race.final_lap == LAP_UNSET) {
            // The lap under way is finished and race.laps more follow: with 6 laps done and 2
            // extra, the final lap is 9.
            race.final_lap = leader_laps + race.laps + 1;
        } else {
            // A crossing of the lap that was to be the last one, made before
            // the time ran out (arriving late from the network), means
            // another lap was under way when it did.
            int g = race.final_lap == race.laps
                        ? 0
                        : first_lap_gates() - 1 + (race.final_lap - race.laps - 1) * per_lap_gates();
            // In that example g is the gate ending lap 7. If a rider crossed it before the limit,
            // lap 8 was already under way and the final lap becomes 10. One such rider is enough,
            // hence the break.
            for (int r = 0; r < race.standings_count; r++) {
                const Bike *bike = bike_of(race.standings[r]);
                int t = bike ? bike_get_gate_time(bike, g) : -1;
                if (t > 0 && t < race.time_limit) {
                    race.final_lap++;
                    break;
                }
            }
        }
    }

    // 5. Everyone finished? A race without riders never ends.
    if (race.standings_count <= 0)
        return;
    for (int r = 0; r < race.standings_count; r++)
        if (!rider_finished(race.standings[r]))
            return;

    // 6-7. Final results.
    int count = 0;
    // The penalties are worked out while the standings still hold the ridden times, which is why
    // results go to a separate array. They can change the order, so it is sorted again.
    for (int slot = 0; slot < MAX_BIKES; slot++)
        if (race.bikes[slot])
            race.results[count++] = final_entry(slot);
    heap_sort(race.results, count, sizeof(RaceResult), compare_results);

    // 8-9.
    Bike *winner = count > 0 ? bike_of(race.results[0]) : nullptr;
    // A winner counted as finished through silence alone does not get a results file.
    if (winner && bike_check_finished(winner))
        results_write_file();
    race.finished = 1;
    series_record_result();
}

// Lists finished riders in the order of race.results, which must be final by now, then each
// rider's gate times in seconds from the gate drop.
std::string results_file_text(long date)
{
    std::string text;
    char line[512];
    std::snprintf(line, sizeof line, "Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", race.time_limit * TICK_LENGTH,
                  race.laps, game.track_name ? game.track_name : "", date);
    text += line;
    std::snprintf(line, sizeof line, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time",
                  "BLap", "Best Time");
    text += line;

    int count = race.standings_count < MAX_BIKES ? race.standings_count : MAX_BIKES;
    for (int r = 0; r < count; r++) {
        Bike *bike = bike_of(race.results[r]);
        if (!bike || !bike_check_finished(bike))
            continue;
        const char *model = bike_get_model_name(bike);
        std::snprintf(line, sizeof line, "%4s | %12s | %4d | ", bike_get_number(bike), model ? model : "",
                      timing_laps_completed(race.results[r].crossings));
        text += line;
        append_clock(&text, milliseconds(static_cast<long long>(race.results[r].last_tick) - race.gate_drop_tick));
        int best_ticks;
        int best = results_best_lap(bike, &best_ticks);
        long long best_ms = best > 0 ? static_cast<long long>(bike_get_lap_time(bike, best) * 1000.0) : 0;
        std::snprintf(line, sizeof line, " | %4d | ", best);
        text += line;
        append_clock(&text, best_ms);
        text += "\r\n";
    }

    int first = first_lap_gates(), per_lap = per_lap_gates();
    // Numbers the lap a gate belongs to: with 10 and 8, gates 0 to 9 are group 0, 10 to 17 group 1
    // and 18 starts group 2. A change of group starts a new line below.
    auto group = [&](int a) { return a < first || per_lap <= 0 ? 0 : (a - first) / per_lap + 1; };
    for (int r = 0; r < count; r++) {
        Bike *bike = bike_of(race.results[r]);
        if (!bike || !bike_check_finished(bike))
            continue;
        int crossings = bike_get_gates_passed(bike);
        std::snprintf(line, sizeof line, "\r\n%d\r\n", crossings);
        text += line;
        for (int a = 0; a < crossings; a++) {
            int t = bike_get_gate_time(bike, a);
            // A missed gate is written as -1, so the positions in the list still match the gate
            // numbers.
            if (t == -1)
                std::snprintf(line, sizeof line, "%8d", -1);
            else
                std::snprintf(line, sizeof line, "%8.3f", (t - race.gate_drop_tick) * TICK_LENGTH);
            text += line;
            text += a + 1 < crossings && group(a + 1) == group(a) ? " " : "\r\n";
        }
    }
    return text;
}

// Returns 1 once written, 0 after a console message if there is no data directory or the write
// fails.
int results_write_file()
{
    const char *home = data_dir(0);
    if (!home) {
        console_printf("Can't write 'results.txt'");
        return 0;
    }
    std::string path = std::string(home) + "results.txt";
    std::string text = results_file_text(static_cast<long>(std::time(nullptr)));
    if (!file_write_atomic(path.c_str(), text.data(), text.size())) {
        kova_log("Can't write results file \"%s\": %s\n", path.c_str(), std::strerror(errno));
        console_printf("Can't write 'results.txt'");
        return 0;
    }
    return 1;
}

// The hooks get addresses, not values, so the bikes see changes to the gate drop and final lap at
// once. Each gate passed brings the standings up to date through race_update_results.
void results_install_progress_hooks()
{
    progress_hooks.gate_drop_tick = &race.gate_drop_tick;
    progress_hooks.final_lap = &race.final_lap;
    progress_hooks.leader = progress_leader;
    progress_hooks.gate_passed = race_update_results;
}
