// Run-time state of the game, owned by the main thread.
#pragma once

struct KovaWindow;
struct KovaAudioDevice;
struct Terrain;

struct GameState {
    double clock;  // game clock in seconds, advanced by the main loop each frame; the console's clock
    int draw_fps;   // frame-rate read-out on the HUD
    int draw_time;  // race-time read-out on the HUD
    int spy;        // the previous/next rider keys may leave the local rider's view

    // Set up by the start-up.
    KovaWindow *window;
    KovaAudioDevice *audio;
    int video_mode;         // Video Mode option the window was opened with
    int (*mode_sizes)[2];   // width and height per Video Mode option
    const char **track_dirs;        // one per track, in the order of the Track choice
    const char **track_long_names;  // their display names
    int track_count;
    int shaders_detected;
    int fbo_detected;
    Terrain *terrain;
    const char *track_name;  // folder of the track to load; NULL when none
    int accurate_skip;
    int render_stats;
    int editor_enabled;
    int rotate_lineup;
    unsigned tach_texture, shifter_texture, pitboard_texture, title_texture;
    int window_width, window_height;
    int quit;  // set by the quit page: the main loop ends

    // Kept by the main loop.
    int followed_slot;      // the rider the views, the HUD and the controls follow
    int mouse_x, mouse_y;   // pointer position in window pixels, read each frame
    double frame_time_min;  // shortest and longest frame since the HUD last read them
    double frame_time_max;

    float free_camera[3];  // the free-fly camera's position

    // Written by set_projection: the view's half extents at distance 1.
    float view_half_width, view_half_height;
};

extern GameState game;
