// Demo files: recording a race, playing it back with replayed riders,
// skipping and rewinding, the time trial's ghost laps, and the per-slot
// state history that online riders are replayed from.
//
// A demo file (".rldemo") is a text header, then one frame per tick from
// tick 0 on, each frame one packed bike state per recorded rider in slot
// order:
//   "RL05 riders time_limit laps gate_drop_tick\n"
//   track folder "\n"
//   per rider: "model|body|bike|wheels|helmet\n" number "\n"
// Old files ("RL04") hold 26-byte states and may stop line 1 after the
// laps or the time limit.
//
// A demo file is input from outside: its track folder must be one of the
// game's track folders, its model one of the game's models, its textures
// data files the game has (others count as missing), its counts bounded;
// a malformed header refuses the playback, a truncated body plays what is
// whole and then leaves the riders standing, muted.
#pragma once

#include "bike/packed_state.h"

struct Stream;

constexpr int DEMO_MAX_RIDERS = 40;
constexpr int DEMO_HEADER_LINE_SIZE = 1024;
// The gate drop of an old header that does not give one (14 s).
constexpr int DEMO_OLD_GATE_DROP_TICK = 1792;
// Online recordings lag this many ticks behind the race.
constexpr int DEMO_ONLINE_LAG_TICKS = 127;

struct DemoState {
    const char *play_path;  // file named on the command line or chosen on the Playback page; NULL = default
    Stream *record_stream;
    Stream *play_stream;
    int rider_count;         // recorded riders of the playback; 0 = no playback
    int version;             // format of the playback: 4 or 5
    long data_offset;        // bytes of the playback's header: where frame 0 starts
    const char *track_name;  // track folder of the playback
    // The recorded rider who rode the recorded race (the local rider), when
    // the first header line names one after the gate drop; -1 = none.
    int recorder;
    const char *rider_header[DEMO_MAX_RIDERS];  // each rider's look line as read
    const char *rider_model[DEMO_MAX_RIDERS];
    char rider_number[DEMO_MAX_RIDERS][4];
    const char *rider_texture[DEMO_MAX_RIDERS];
    const char *helmet_texture[DEMO_MAX_RIDERS];
    const char *bike_texture[DEMO_MAX_RIDERS];
    const char *wheel_texture[DEMO_MAX_RIDERS];
    // The playback has run out of frames: the replayed riders stand on the
    // last whole frame, of tick frame_tick (the tick race.tick had when that
    // frame was read; the race clock runs on).
    int ended;
    int frame_tick;
    // Why the last demo_play_open refused the playback ("no such file",
    // "not a demo", "cut short", ...); empty after one that opened.
    char play_error[256];
    // The file name the recording takes when it is closed, ending in
    // ".rldemo"; empty = none.
    char name[1024];

    // The recording: its slots in frame order, whether it goes to the
    // default file, whether a write failed, and whether it began at the
    // start of a time-trial lap.
    int recorded_slots[DEMO_MAX_RIDERS];
    int recorded_count;
    int recording_default;
    int record_failed;
    int recording_lap;
};

extern DemoState demo;

// The look of one recorded rider of the playback header.
struct DemoRider {
    const char *number, *model, *body, *head, *bike, *wheels;
};

// Bytes of one rider's state in a demo of that version: 26 for 4, 39 for
// 5, 0 otherwise.
int demo_frame_size(int version);

// Opens and parses the playback header (demo.play_path, else the time
// trial's "fastlap.rldemo", else "@demos/default.rldemo"); 1 on success.
// On failure nothing stays open, demo.rider_count is 0 and demo.play_error
// says why.
int demo_play_open();
// Closes the playback stream; no riders are replayed.
void demo_play_close();
// Recorded rider i of the playback header; 0 when there is none.
int demo_rider_look(int i, DemoRider *rider);
// Opens the recording of the race just started and writes its header.
void demo_record_begin();
// Writes this tick's frame of the recording.
void demo_write_frame();
// Reads the next recorded frame of every replayed rider.
void demo_read_frames();
// Closes the recording; renames it when named.
void demo_record_end();
// Moves the playback by the given seconds (negative: back); only while a
// demo plays, nothing is recorded and every bike is a replayed rider.
// Afterwards the bikes show the frame of the tick race.tick was set to.
// After the playback's end the seconds count from its last frame, so
// Rewind goes back into the demo however long ago it ended.
void demo_seek(float seconds);
// 1 when a played demo has run out of frames (a time trial's ghost lap is
// no played demo).
int demo_playback_ended();

// Names the recording: 1 when the name is usable (no "/", no "..", not
// empty, short enough), stored with ".rldemo" added when missing; 0
// otherwise, leaving the name as it was. The rename never replaces a file.
int demo_set_name(const char *name);

// The time trial's lap change. demo_lap_recording_end closes the lap's
// recording and tells whether it holds one lap recorded whole (begun at the
// lap's start, every write done). demo_lap_files then makes it the fast lap
// when it is whole and there is no fast lap yet or the rider beat the ghost
// (replacing the old one atomically; a failed copy keeps it), opens the fast
// lap as the ghost and begins the next lap's recording.
int demo_lap_recording_end();
void demo_lap_files(int whole, int beat_ghost);
// Puts the ghosts of the opened playback into slots 1.. (replayed riders,
// bodies disabled, voices started) with gates_passed gates passed.
void demo_create_ghosts(int gates_passed);

// The slot's state at tick t from its state history (blended between the
// two stored states around t); the bike's current state without history,
// zeros without a bike.
void history_state_at(int slot, PackedBikeState *out, int tick);
// The current-version state a fraction t of the way from a to b.
void packed_state_lerp(PackedBikeState *out, const PackedBikeState *a, const PackedBikeState *b, float t);
