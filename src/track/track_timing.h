// The timing of the loaded track: its checkpoint gates with the lap gate
// sequence, and the starting gates. Read from and written to the track's
// "timing_gates" file.
//
// File form (text):
//   "startinggate:" and up to 40 entries "[x y z] angle" (optional);
//   "checkpoints:" and up to 256 entries "radius [x y z] [dx dy dz]";
//   "firstlap:" and up to 256 lap entries, "normallap:" likewise.
// Each list ends at the first entry that does not read (or at its limit).
#pragma once

// A lap entry at or above this marks a gate that must be passed but ends no
// timed section; the gate index is the entry minus the mark.
constexpr int LAP_GATE_UNTIMED = 100000;
constexpr int MAX_TIMING_GATES = 256;
constexpr int MAX_LAP_ENTRIES = 256;  // of each lap list in the file
constexpr int MAX_START_GATES = 40;   // one per bike slot

struct TimingGate {
    float centre[3];
    float direction[3];  // the gate's facing as written in the file
    float radius;
    int warning;  // written by the world renderer each frame
};

// The loaded track's timing. Every lap after the first repeats the
// lap_gate_count entries that follow the first_lap_gates entries of the
// first lap. gate_count 0: the track has no timing, and the arrays are NULL.
struct TrackTiming {
    TimingGate *gates;   // gate_count gates in file order
    int gate_count;
    int *lap_gates;      // first_lap_gates + lap_gate_count entries
    int first_lap_gates;
    int lap_gate_count;
    int first_lap_sections;  // timed sections of the first lap
    int lap_sections;        // timed sections of each further lap
};

extern TrackTiming track_timing;

// The starting slots; each slot's gate statue stands 3 feet behind it.
struct StartGates {
    float positions[MAX_START_GATES][3];  // y: height above the terrain
    float angles[MAX_START_GATES];        // radians
    int statues[MAX_START_GATES];         // statue index of each slot's gate, -1 = none
    int count;
};

extern StartGates start_gates;

// Reads a timing_gates file ("@" + track + "/timing_gates") into
// track_timing and start_gates after resetting both, adding the start-gate
// statues. A missing file leaves no timing and no slots. A file without
// gates, with an empty lap list or with a lap of no timed section leaves the
// track without timing (its starting slots stay); lap entries are brought
// into range of the gates. The robot line tables are made through the
// track hooks for a track with timing.
void load_timing_gates(const char *path);
// The collision shape of every starting gate's statue.
constexpr const char *START_GATE_SHAPE = "@startgate.shp";
// How many starting gates the timing_gates file at path gives, as
// load_timing_gates reads them; 0 when it does not open.
int count_start_gates(const char *path);

// The first-lap and normal-lap entry counts of the timing_gates file at
// path, as load_timing_gates would keep them, read without loading the
// track or anything it names (the race server's use); false, both 0, when
// the file gives the track no timing.
bool count_lap_gates(const char *path, int *first_lap_gates, int *lap_gate_count);

// Frees the gates and the lap sequence and zeroes every count of
// track_timing and start_gates.
void track_timing_reset();

// Writes the current track's timing_gates file (atomically: a failed write
// keeps the old file). 1 on success; 0 with a console line ("Can't open
// 'timing_gates'" when the file cannot be made, "Error writing
// 'timing_gates'" when it cannot be written in full).
int save_timing_gates();
