// The texts of the HUD's read-outs, worked out from the race: laps,
// positions, gaps and lap times. Every number printed is bounded here: a
// rider with no gate times shows lap 0 and zero times, never a garbage one.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bike/bike_controls.h"
#include "bike/bike_progress.h"
#include "game/hud.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/results.h"
#include "net/net_state.h"
#include "track/track.h"

namespace {

// The longest time shown: 999 minutes.
constexpr double HUD_TIME_MAX = 999.0 * 60.0 + 59.999;

// The negated comparison turns NaN into 0 along with zero and negative times. The upper limit
// keeps the minutes at three digits, and the fraction is cut off, not rounded.
long long whole_millis(double seconds)
{
    if (!(seconds > 0.0))
        return 0;
    if (seconds > HUD_TIME_MAX)
        seconds = HUD_TIME_MAX;
    return static_cast<long long>(seconds * 1000.0);
}

const Bike *slot_bike(int slot)
{
    return slot >= 0 && slot < MAX_BIKES ? race.bikes[slot] : nullptr;
}

// Returns an empty string instead of null, so the result can go straight to a %s.
const char *number_of(int slot)
{
    const Bike *bike = slot_bike(slot);
    const char *number = bike ? bike_get_number(bike) : nullptr;
    return number ? number : "";
}

// Brings a count into 0 to MAX_BIKES, so loops over a table stay inside it.
int entry_count(int count)
{
    return count < 0 ? 0 : (count > MAX_BIKES ? MAX_BIKES : count);
}

// A missing bike gives -1, which the callers' tests for a valid tick reject.
int tick_at(const Bike *bike, int index)
{
    return bike ? bike_get_gate_time(bike, index) : -1;
}

}  // namespace

// Cuts to tenths: 83.456 seconds becomes "1:23.4".
void hud_format_tenths(char *out, int size, double seconds)
{
    const long long ms = whole_millis(seconds);
    std::snprintf(out, static_cast<size_t>(size), "%d:%02d.%d", static_cast<int>(ms / 60000),
                  static_cast<int>(ms / 1000 % 60), static_cast<int>(ms / 100 % 10));
}

// The same with three decimals: 83.5 seconds becomes "1:23.500".
void hud_format_millis(char *out, int size, double seconds)
{
    const long long ms = whole_millis(seconds);
    std::snprintf(out, static_cast<size_t>(size), "%d:%02d.%03d", static_cast<int>(ms / 60000),
                  static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
}

// Finds the ticks at which entries b (into t) and a (into u) reached the same point, so that their
// difference is a true gap. An index outside the table leaves both at 0, which callers treat as no
// time.
void hud_entry_ticks(const RaceResult *table, int count, int b, int a, int *t, int *u)
{
    *t = 0;
    *u = 0;
    count = entry_count(count);
    if (b < 0 || b >= count || a < 0 || a >= count)
        return;
    const RaceResult &mine = table[b], &other = table[a];
    if (mine.crossings == other.crossings) {
        *t = mine.last_tick;
        *u = other.last_tick;
    } else {
        // The last gate both have crossed. With 12 and 10 crossings that is index 9, the tenth
        // crossing, and the times come from the bikes, as the table holds just the latest tick.
        const int gate = (mine.crossings < other.crossings ? mine.crossings : other.crossings) - 1;
        *t = tick_at(slot_bike(mine.slot), gate);
        *u = tick_at(slot_bike(other.slot), gate);
    }
}

// Clears the row first, so an index outside the table gives empty texts.
void hud_results_row(const RaceResult *table, int count, int i, HudResultsRow *row)
{
    std::memset(row, 0, sizeof *row);
    count = entry_count(count);
    if (i < 0 || i >= count)
        return;
    const RaceResult &entry = table[i];
    const Bike *bike = slot_bike(entry.slot);
    std::snprintf(row->number, sizeof row->number, "%3s", number_of(entry.slot));
    std::snprintf(row->lap, sizeof row->lap, "L%d", timing_laps_completed(entry.crossings));
    int gap = 0;
    if (count >= 2) {
        int t, u;
        // Each rider is compared with the one ahead, the first with the second. The first normally
        // has the earlier tick, so the test below fails and the gap prints as 0.000.
        hud_entry_ticks(table, count, i, i == 0 ? 1 : i - 1, &t, &u);
        if (t >= 1 && u >= 1 && t >= u)
            gap = t - u;
    }
    std::snprintf(row->gap, sizeof row->gap, "%7.3f", gap * TICK_LENGTH);
    int best_ticks;
    const int best = results_best_lap(bike, &best_ticks);
    hud_format_millis(row->best_time, sizeof row->best_time, bike ? bike_get_lap_time(bike, best) : 0.0);
    std::snprintf(row->best_lap, sizeof row->best_lap, "(%d)", best);
}

// Fills the board's texts and returns 0, with all of them empty, when the slot has no bike. A bike
// missing from the standings keeps p at count and is shown one place after the last entry, without
// a gap.
int hud_pitboard(int slot, HudPitboard *board)
{
    std::memset(board, 0, sizeof *board);
    const Bike *bike = slot_bike(slot);
    if (!bike)
        return 0;
    const int count = entry_count(race.standings_count);
    int p = count;
    for (int i = 0; i < count; i++)
        if (race.standings[i].slot == slot) {
            p = i;
            break;
        }
    std::snprintf(board->number, sizeof board->number, "%s", number_of(slot));
    const int laps = bike_get_laps_completed(bike);
    // A time trial shows the place alone. Otherwise the lap is the one being ridden, completed
    // laps plus one, with the completed laps limited to PROGRESS_MAX_LAPS.
    if (race.time_trial)
        std::snprintf(board->position, sizeof board->position, "P%d", p + 1);
    else
        std::snprintf(board->position, sizeof board->position, "L%d P%d",
                      (laps < PROGRESS_MAX_LAPS ? laps : PROGRESS_MAX_LAPS) + 1, p + 1);
    int gap = 0;
    if (count >= 2 && p < count) {
        int t, u;
        hud_entry_ticks(race.standings, count, p, p == 0 ? 1 : p - 1, &t, &u);
        // The other rider's tick minus this one's. A leader at 1000 with the second at 1100 shows
        // a positive gap, while anyone behind shows a negative one. The results box subtracts the
        // other way round.
        if (t >= 1 && u >= 1)
            gap = u - t;
    }
    std::snprintf(board->gap, sizeof board->gap, "%+.1f ", gap * TICK_LENGTH);
    double last, best;
    if (race.time_trial) {
        last = race.last_lap * TICK_LENGTH;
        best = race.best_lap * TICK_LENGTH;
    } else {
        last = laps >= 2 ? bike_get_lap_time(bike, laps) : 0.0;
        int best_ticks;
        best = bike_get_lap_time(bike, results_best_lap(bike, &best_ticks));
    }
    char time[32];
    // Without a time the text stays empty, and draw_pitboard then leaves the line out.
    if (last > 0.0) {
        hud_format_tenths(time, sizeof time, last);
        std::snprintf(board->last, sizeof board->last, "Last - %s ", time);
    }
    if (best > 0.0) {
        hud_format_tenths(time, sizeof time, best);
        std::snprintf(board->best, sizeof board->best, "Best - %s", time);
    }
    return 1;
}

// Lists the numbers of riders about to lap this one. It looks at entries placed ahead in the
// standings and asks, for each, how long after this rider they passed the same spot on the track.
void hud_blue_flag_text(int slot, char *out, int size)
{
    if (size <= 0)
        return;
    out[0] = 0;
    const Bike *bike = slot_bike(slot);
    const int count = entry_count(race.standings_count);
    const int first = track_timing.first_lap_gates, per_lap = track_timing.lap_gate_count;
    if (!bike || count < 2 || per_lap <= 0)
        return;
    int p = count;
    for (int i = 0; i < count; i++)
        if (race.standings[i].slot == slot) {
            p = i;
            break;
        }
    if (p >= count)
        return;
    const RaceResult &mine = race.standings[p];
    const int e = mine.crossings;
    for (int i = 0; i < p; i++) {
        const RaceResult &other = race.standings[i];
        const int d = other.crossings;
        if (e < first || e >= d)
            continue;
        // k is the number of whole laps to take off beyond the first, and g is this rider's own
        // crossing at the spot the other crossed last. With 10 gates a lap, d = 21 and e = 12, k
        // is 0 and g is 10, one before this rider's latest index of 11.
        const int k = (d - e - 1) / per_lap;
        const int g = d - per_lap * k - per_lap - 1;
        const int t = tick_at(bike, g);
        // Skips riders with no time at that gate, and others who were there before this rider and
        // so are not coming up from behind.
        if (t < 0 || other.last_tick < t)
            continue;
        // The flag needs this rider's crossing there to be at most 15 seconds older than their
        // latest one, and the other rider to have followed in under 3 seconds.
        if ((mine.last_tick - t) * TICK_LENGTH > 15.0 || (other.last_tick - t) * TICK_LENGTH >= 3.0)
            continue;
        const size_t used = std::strlen(out);
        // Appends behind what is there. The text always ends inside the buffer, so the remaining
        // size is at least one, and a full buffer just cuts the list short.
        std::snprintf(out + used, static_cast<size_t>(size) - used, " %s ", number_of(other.slot));
    }
}

// Gives an empty text and 0 without a socket or with a client id outside the ping table.
int hud_ping_text(char *out, int size)
{
    if (size <= 0)
        return 0;
    out[0] = 0;
    if (net.socket == -1 || net.client_id < 0 || net.client_id >= NET_SLOTS)
        return 0;
    const double ms_per_tick = TICK_LENGTH * 1000.0;
    const long long ping = static_cast<long long>(net.ping[net.client_id] * ms_per_tick);
    // Converted to double before subtracting, so the difference cannot overflow an int. A positive
    // offset means the server's tick is ahead of the local race.
    const long long offset = static_cast<long long>((static_cast<double>(net.server_tick) - race.tick) * ms_per_tick);
    std::snprintf(out, static_cast<size_t>(size), "Ping - %lldms (%lldms offset)", ping, offset);
    return 1;
}
