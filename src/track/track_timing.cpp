/*
 * Turns the text of a timing_gates file into the lap timing and starting slots of a track, and
 * back into text. One parser fills fixed-size scratch lists for both loading and counting; a flag
 * decides whether starting gates are also placed as statues. Loading clears both globals first,
 * then copies the lists into exact-size heap arrays once the whole file has been accepted.
 * Starting slots are filled during parsing instead, so they stay even when the timing is rejected
 * afterwards. Saving writes the sections in the order the parser expects them.
 */
#include "track/track_timing.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/kova_log.h"
#include "resources/helpers.h"
#include "resources/shared_state.h"
#include "resources/stream.h"
#include "track/track.h"
#include "track/track_files.h"

TrackTiming track_timing;
StartGates start_gates;

namespace {

// Where the start-gate statue stands behind its slot, feet.
constexpr float START_GATE_SETBACK = 3.0f;

// The width is one less than TOKEN_SIZE, which leaves room for the terminating NUL; change the two
// together.
constexpr char TOKEN_FORMAT[] = " %80s ";
constexpr int TOKEN_SIZE = 81;

// One lap list as read: its entries and the timed sections among them.
struct LapList {
    // Raw numbers from the file, with the untimed mark and any out-of-range gate still in them;
    // normalise_entry is applied only when they are copied.
    int entries[MAX_LAP_ENTRIES];
    int count;
    int timed;
};

// The next starting gate entry: slot position and angle; false at the end
// of the list.
bool read_start_gate(Stream *in, float values[4])
{
    // The finite check runs only after all four numbers were read. A section header after the list
    // does not match the "[", which is how the list ends.
    return stream_scanf(in, " [ %f %f %f ] %f ", &values[0], &values[1], &values[2], &values[3]) == 4 &&
           track_all_finite(values, 4);
}

// The starting gates, each with its gate statue when place is set (the
// statues load their models and textures); without, they are only read past.
void read_start_gates(Stream *in, bool place)
{
    float values[4];
    // The loop counts entries read, not slots placed, so the limit is the same whether or not
    // place is set.
    for (int read = 0; read < MAX_START_GATES && read_start_gate(in, values); read++) {
        if (!place)
            continue;
        const float x = values[0], y = values[1], z = values[2], angle = values[3];
        // The slot index continues from start_gates.count, so the arrays hold 40 entries only
        // because track_timing_reset set the count to 0 beforehand.
        int i = start_gates.count;
        start_gates.positions[i][0] = x;
        start_gates.positions[i][1] = y;
        start_gates.positions[i][2] = z;
        start_gates.angles[i] = angle;
        // Forward is (sin a, cos a) in x and z, so subtracting it moves the statue backwards: a
        // slot at x 100, z 50 with angle 0 gets its statue at x 100, z 47.
        start_gates.statues[i] = add_statue(x - START_GATE_SETBACK * std::sin(angle), y,
                                            z - START_GATE_SETBACK * std::cos(angle), angle, "@startgate.zm",
                                            "@startgate.ppm", START_GATE_SHAPE);
        start_gates.count++;
    }
}

int read_gates(Stream *in, TimingGate *gates)
{
    int count = 0;
    // Zeroed once because the file has no value for warning; each stored copy therefore starts
    // with warning 0.
    TimingGate g{};
    while (count < MAX_TIMING_GATES &&
           stream_scanf(in, "%f [ %f %f %f ] [ %f %f %f ] ", &g.radius, &g.centre[0], &g.centre[1], &g.centre[2],
                        &g.direction[0], &g.direction[1], &g.direction[2]) == 7) {
        float values[7] = {g.radius, g.centre[0], g.centre[1], g.centre[2], g.direction[0], g.direction[1],
                           g.direction[2]};
        // One number that is not finite ends the list here; the gates before it are kept.
        if (!track_all_finite(values, 7))
            break;
        gates[count++] = g;
    }
    return count;
}

void read_lap_list(Stream *in, LapList *list)
{
    int entry;
    while (list->count < MAX_LAP_ENTRIES && stream_scanf(in, "%d ", &entry) == 1) {
        list->entries[list->count++] = entry;
        // An entry such as 100002 is gate 2 without a timed section and is not counted; a negative
        // entry is counted, as it later becomes gate 0.
        if (entry < LAP_GATE_UNTIMED)
            list->timed++;
    }
}

// A negative entry becomes gate 0; any other keeps its untimed mark and has
// its gate index brought below gate_count.
int normalise_entry(int entry, int gate_count)
{
    if (entry < 0)
        return 0;
    // With 5 gates, 7 becomes 4, 100007 becomes 100004 and 100002 stays. gate_count must be at
    // least 1, or the index would come out as -1; load_timing_gates calls this only after
    // read_timing has accepted the gates.
    int index = entry % LAP_GATE_UNTIMED;
    if (index > gate_count - 1)
        index = gate_count - 1;
    return entry >= LAP_GATE_UNTIMED ? index + LAP_GATE_UNTIMED : index;
}

std::string timing_text()
{
    std::string text;
    char line[256];
    if (start_gates.count > 0) {
        text += "startinggate:\n";
        for (int i = 0; i < start_gates.count && i < MAX_START_GATES; i++) {
            const float *p = start_gates.positions[i];
            std::snprintf(line, sizeof line, "[%f %f %f] %f\n", p[0], p[1], p[2], start_gates.angles[i]);
            text += line;
        }
    }
    const TrackTiming &t = track_timing;
    if (t.gate_count > 0 && t.gates) {
        text += "checkpoints:\n";
        for (int i = 0; i < t.gate_count; i++) {
            const TimingGate &g = t.gates[i];
            std::snprintf(line, sizeof line, "%f [%f %f %f] [%f %f %f]\n", g.radius, g.centre[0], g.centre[1],
                          g.centre[2], g.direction[0], g.direction[1], g.direction[2]);
            text += line;
        }
    }
    if (t.lap_gates) {
        const char *headers[2] = {"firstlap:\n", "normallap:\n"};
        // Both laps share one array, the normal lap directly after the first: with 5 and 4 entries
        // they occupy indices 0 to 4 and 5 to 8.
        const int starts[2] = {0, t.first_lap_gates};
        const int counts[2] = {t.first_lap_gates, t.lap_gate_count};
        for (int list = 0; list < 2; list++) {
            if (counts[list] <= 0)
                continue;
            text += headers[list];
            for (int i = 0; i < counts[list]; i++) {
                std::snprintf(line, sizeof line, "%d ", t.lap_gates[starts[list] + i]);
                text += line;
            }
            text += "\n";
        }
    }
    return text;
}

}  // namespace

void track_timing_reset()
{
    std::free(track_timing.gates);
    std::free(track_timing.lap_gates);
    // Zeroing the pointers as well as the counts makes a second reset harmless. The old slot
    // positions stay in memory, hidden by count 0, and the statues themselves are not removed,
    // only their indices forgotten.
    track_timing = TrackTiming{};
    start_gates.count = 0;
    for (int &statue : start_gates.statues)
        statue = -1;
}

int count_start_gates(const char *path)
{
    StreamPtr stream(stream_open(path, "rb"));
    char token[TOKEN_SIZE] = "";
    if (!stream || stream_scanf(stream.get(), TOKEN_FORMAT, token) != 1 || std::strcmp(token, "startinggate:") != 0)
        return 0;
    // Shares read_start_gate and the limit with the loader, so a bad entry ends both counts at the
    // same place.
    int count = 0;
    float values[4];
    while (count < MAX_START_GATES && read_start_gate(stream.get(), values))
        count++;
    return count;
}

namespace {

// A timing_gates file as read: the gates and the two lap lists.
struct TimingLists {
    TimingGate gates[MAX_TIMING_GATES];
    int gate_count;
    LapList laps[2];
};

// Reads the file at path into lists, placing the starting gates when
// place_start_gates is set; false when the file gives the track no timing
// (no gates, an empty lap list or a lap of no timed section).
bool read_timing(const char *path, bool place_start_gates, TimingLists *lists)
{
    // The lap readers add to count and timed, so these must start at 0; a list missing from the
    // file then fails the final test by its zero count.
    std::memset(static_cast<void *>(lists), 0, sizeof *lists);
    StreamPtr stream(stream_open(path, "rb"));
    if (!stream)
        return false;
    Stream *in = stream.get();

    char token[TOKEN_SIZE] = "";
    if (stream_scanf(in, TOKEN_FORMAT, token) != 1)
        return false;
    // The starting list is optional: without it the token already read has to be the checkpoints
    // header.
    if (std::strcmp(token, "startinggate:") == 0) {
        read_start_gates(in, place_start_gates);
        if (stream_scanf(in, TOKEN_FORMAT, token) != 1)
            return false;
    }
    if (std::strcmp(token, "checkpoints:") != 0)
        return false;

    lists->gate_count = read_gates(in, lists->gates);
    if (stream_scanf(in, TOKEN_FORMAT, token) == 1 && std::strcmp(token, "firstlap:") == 0) {
        read_lap_list(in, &lists->laps[0]);
        if (stream_scanf(in, TOKEN_FORMAT, token) != 1)
            token[0] = '\0';
    }
    if (std::strcmp(token, "normallap:") == 0)
        read_lap_list(in, &lists->laps[1]);

    const LapList &first = lists->laps[0], &normal = lists->laps[1];
    // A lap holding only 100001 and 100002 has two entries but no timed section, so the file is
    // refused.
    return lists->gate_count > 0 && first.count > 0 && normal.count > 0 && first.timed > 0 && normal.timed > 0;
}

}  // namespace

void load_timing_gates(const char *path)
{
    // Must come before read_timing, which appends starting slots at the current count.
    track_timing_reset();
    // The lists are bounded, so they are collected on the heap in full
    // before anything is kept.
    auto lists = std::make_unique<TimingLists>();
    if (!read_timing(path, true, lists.get()))
        return;

    const LapList &first = lists->laps[0], &normal = lists->laps[1];
    const int gate_count = lists->gate_count;
    TrackTiming &t = track_timing;
    t.gates = static_cast<TimingGate *>(xmalloc(sizeof(TimingGate) * static_cast<size_t>(gate_count)));
    std::memcpy(t.gates, lists->gates, sizeof(TimingGate) * static_cast<size_t>(gate_count));
    t.gate_count = gate_count;
    t.lap_gates = static_cast<int *>(xmalloc(sizeof(int) * static_cast<size_t>(first.count + normal.count)));
    for (int i = 0; i < first.count; i++)
        t.lap_gates[i] = normalise_entry(first.entries[i], gate_count);
    for (int i = 0; i < normal.count; i++)
        t.lap_gates[first.count + i] = normalise_entry(normal.entries[i], gate_count);
    t.first_lap_gates = first.count;
    t.lap_gate_count = normal.count;
    // The counts made from the raw entries still hold, since normalise_entry never adds or drops
    // the untimed mark.
    t.first_lap_sections = first.timed;
    t.lap_sections = normal.timed;

    if (track_hooks.robot_lines_create)
        track_hooks.robot_lines_create(t.first_lap_sections, t.lap_sections);
    if (options.verbose)
        kova_log("Found %d timing gates, first lap has %d gates, normal lap has %d\n", t.gate_count,
                 t.first_lap_gates, t.lap_gate_count);
}

bool count_lap_gates(const char *path, int *first_lap_gates, int *lap_gate_count)
{
    auto lists = std::make_unique<TimingLists>();
    // With placing off, no statue is made and neither global is touched.
    const bool timed = read_timing(path, false, lists.get());
    *first_lap_gates = timed ? lists->laps[0].count : 0;
    *lap_gate_count = timed ? lists->laps[1].count : 0;
    return timed;
}

int save_timing_gates()
{
    return track_save_text("timing_gates", timing_text());
}
