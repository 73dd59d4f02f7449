// Demo files: recording and playback.
#pragma once

struct Stream;

struct DemoState {
    const char *play_path;  // file named on the command line or chosen on the Playback page
    Stream *record_stream;
    Stream *play_stream;
    int rider_count;         // recorded riders of the playback; 0 = no playback
    const char *track_name;  // track folder of the playback
    const char *rider_header[40];
    // The file name the recording takes when it is closed, ending in
    // ".rldemo"; empty = none.
    char name[1024];
};

extern DemoState demo;

// The look of one recorded rider of the playback header.
struct DemoRider {
    const char *number, *model, *body, *head, *bike, *wheels;
};

// Opens and parses the playback header; 1 on success.
int demo_play_open();
// Closes the playback stream; no riders are replayed.
void demo_play_close();
// Recorded rider i of the playback header; 0 when there is none.
int demo_rider_look(int i, DemoRider *rider);
// Opens the recording of the race just started.
void demo_record_begin();
// Writes this tick's frame of the recording.
void demo_write_frame();
// Reads the next recorded frame of every replayed rider.
void demo_read_frames();
// Closes the recording; renames it when named.
void demo_record_end();
// Moves the playback by the given seconds (negative: back).
void demo_seek(float seconds);
