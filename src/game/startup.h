// Start-up and shutdown of the game program.
#pragma once

#include <cstdio>

#include "game/start_options.h"

struct KovaDisplayMode;

// What the start-up prepared for the main loop and the shutdown.
struct Startup {
    CommandLine line;
    FILE *record_audio_file;  // --record-audio output, or NULL
    int have_frame;           // the window gave its first frame
    int world_created;
    int controls_resolved;
};

// Runs every start-up step. Returns -1 when the main loop should run, or the
// exit status when the program ends here.
int startup_run(int argc, char **argv, Startup *start);
// Saves what must persist and releases everything that was set up, in order.
void shutdown_run(Startup *start);

// The steps below are separate so they can be tested on their own.

// The Video Mode choice: "Default Fullscreen", "Windowed", then "%dx%d" for
// every listed mode of the first mode's colour depth. Fills game.mode_sizes.
void startup_build_video_modes(const KovaDisplayMode *modes);
// The tracks among the data files, sorted by display name; the Track choice
// gets the display names. Returns the number of tracks.
int startup_find_tracks(const char *const *files);
// Compares display names for the track order: letters folded to lower case,
// a prefix first.
int startup_compare_names(const char *a, const char *b);
// The demos under "demos/" among the data files.
void startup_find_demos(const char *const *files);
// The demos again, with those written to the home folder since start-up
// (the race just recorded); the list page shown stays where it can.
void startup_refresh_demos();
// Selects the Track choice option of the wanted folder (game.track_name, or
// the default track), when such a track exists. 1 when found.
int startup_select_track(const char *wanted);
// The detail options that follow from the graphics settings.
void startup_derive_detail_options();
// Points the track loader at the game's state and at the calls it makes
// into the layers above it (the loading frame), and the bikes' progress at
// the race.
void startup_install_track_hooks();

// One frame of the loading screen with its text, while a track or a race is
// being prepared: sized to the window's surface, since the main loop has not
// yet learnt the window's size when the command line starts a race. Nothing
// without a window or a frame.
void draw_loading_frame(const char *text);
