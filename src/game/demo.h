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
};

extern DemoState demo;

// Opens and parses the playback header; 1 on success.
int demo_play_open();
// Closes the recording; renames it when named.
void demo_record_end();
// Moves the playback by the given seconds (negative: back).
void demo_seek(float seconds);
