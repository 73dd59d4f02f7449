// The command line, which sets this run's detail levels and switches
// (`options`, kept low in the tree with the other shared state).
#pragma once

#include "resources/shared_state.h"

// The state of the command-line scan.
struct OptionCursor {
    int left;            // arguments left
    char **argument;     // the current argument
    int options_ended;   // "--" was seen
};

// A switch (value NULL) matches its exact name; a value option matches
// "name value", "name=value", and stops the options at "--".
int match_option(OptionCursor *cursor, const char *name, const char **value);

// What the command line asked for beyond the fields of `options`. Integer
// fields of the settings are only changed when `has_*` is set.
struct CommandLine {
    int no_sound;
    int warp;
    float lock_fps;
    const char *record_audio;
    int record_video;
    int show_pause;
    int show_hud;
    int glfinish;
    int colour_bits;
    float chase_center[3];
    int no_learn;
    const char *demo_file;
    const char *track;
    const char *connect;
    const char *password;
    int has_fake_lag;
    float fake_lag;  // seconds
    int has_fake_loss;
    int fake_loss;   // percent
    int has_threads;
    int threads;     // worker threads asked for the simulation tick, 0 or more (start-up runs at most PHYSICS_WORKERS_MAX)
    int has_rotate_lineup, rotate_lineup;
    int editor;
    int accurate_skip;
    int has_width, width;
    int has_height, height;
    int has_draw_fps, draw_fps;
    int has_draw_time, draw_time;
    int has_draw_ping, draw_ping;
    int has_render_stats, render_stats;
    int open_home;
};

// The command line's starting values (colour bits 16, pause and HUD shown,
// chase-camera centre (0, 2.52, 0.52)).
void command_line_defaults(CommandLine *line);

// 1 when the run starts in the editor view with the menu closed: --editor
// with a track named, and neither a demo to play nor a server to join.
int command_line_opens_editor(const CommandLine *line);

// Scans the arguments after the program name into `line` and `options`.
// Returns -1 to go on, or the exit status when the program must stop
// (messages are printed to standard error). A value option given last has
// no value: one whose value is read as a number says "Bad arg for", every
// other says "option '...' needs a value", and the status is 1 (only the
// idle --bikes goes on).
int command_line_scan(int count, char **arguments, CommandLine *line);
