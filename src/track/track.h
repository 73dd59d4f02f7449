// Loading and freeing a track folder.
#pragma once

// The loaded track's timing gates.
struct TrackTiming {
    int gate_count;       // 0: the track has no timing
    int first_lap_gates;  // entries of the first lap in the lap gate sequence
    int lap_gate_count;   // entries of each further lap
};

extern TrackTiming track_timing;

// Frees the loaded track's terrain and objects.
void free_track();
