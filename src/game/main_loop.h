// The main loop: one frame drawn, the engine sounds fed, the frame's share of
// simulated time measured, then fixed ticks until the simulation catches up.
// Each tick takes the input events stamped before its deadline, sums the
// control channels, hands them to the local rider's bike or the cameras and
// runs the network client and the game tick.
#pragma once

#include <cstdio>

#include "game/controls.h"
#include "game/views.h"

struct Bike;
struct CommandLine;
struct KovaEventPoint;
struct RaceResult;

constexpr int TICK_RATE = 128;
constexpr double TICK_LENGTH = 1.0 / TICK_RATE;
// A frame adds at most this much simulated time.
constexpr double MAX_FRAME_STEP = 0.125;
constexpr int WARP_TICKS_PER_FRAME = 100;
// One tick of recorded audio: 690 stereo samples of 8-bit PCM.
constexpr int RECORD_AUDIO_BLOCK_SAMPLES = 690;
constexpr int RECORD_AUDIO_BLOCK_BYTES = 2 * RECORD_AUDIO_BLOCK_SAMPLES;
// The typed Tab character changes the view.
constexpr int VIEW_CHANGE_CODE = 9;

// The wall clock and a way to wait, as the frame timing sees them (the
// system clock in the game, a controlled one in tests).
struct FrameClock {
    double (*now)(void *context);  // seconds
    void (*sleep)(void *context, double seconds);
    void *context;
};

// The system clock: kova_time_now and kova_sleep.
FrameClock frame_clock_system();

struct FrameTiming {
    float lock_fps;  // above 0: every frame adds 1 / lock_fps ("--lock-fps")
    int warp;        // every frame adds WARP_TICKS_PER_FRAME ticks ("--warp")
    double tick_length;
};

// The simulated time the frame adds, measured from the previous frame's
// time; sleeps to the tick length (or to the locked frame period) when the
// frame was shorter. *now gets this frame's time; *frame_min and *frame_max
// take the frame time.
double frame_step(const FrameTiming *timing, double last_frame, const FrameClock *clock, double *now,
                  double *frame_min, double *frame_max);

// The online factor on the frame step by the lag behind the server: down to
// half speed ahead of it, up to four times behind before the start, up to
// 1.125 times behind during the race.
double net_step_factor(int server_tick, int race_tick, int gate_drop_tick, double tick_length);

// Simulated time done by ticks against the time the frames asked for.
struct TickClock {
    double simulated;
    double target;
};

// 1 when one more tick is due, which is then counted as done.
int tick_clock_next(TickClock *clock, double tick_length);
// The latest event stamp that the current tick takes.
double tick_deadline(const TickClock *clock, double now);

// The volume factor of the engine sounds in this frame.
float engine_sound_gain(int paused, ViewMode view, int menu_shown, int followed_local, double volume);

// The slot followed after Previous Bike (-1) or Next Bike (+1): the standings
// neighbour of the followed slot (an absent slot counts as one past the last),
// not beyond either end; the followed slot when the standings are empty.
int follow_switch_slot(const RaceResult *standings, int count, int followed, int direction);

// The number of a run's first screenshot: one above the largest number of a
// data file named "screenshot" followed by digits, 1 when there is none.
int screenshot_first_number(const char *const *files);

// Writes one PPM frame (header, then the rows from the top of the window
// down; `pixels` holds them bottom row first, as read back) to the file
// descriptor. 0 when the write failed (a closed pipe among others).
int video_write_frame(int fd, const unsigned char *pixels, int width, int height);

struct MainLoop {
    // What the command line asked for.
    FrameTiming timing;
    int record_video;       // frames go to standard output while set
    int record_audio;       // one audio block per game tick
    FILE *record_audio_file;
    int show_pause;
    int show_hud;
    int glfinish;
    FrameClock clock;

    // Loop state.
    ViewMode view;
    int paused;
    int left_button_held;
    TickClock ticks;
    double last_frame;  // wall-clock time of the previous frame
    double now;         // this frame's
    int last_page;      // menu page seen at the last event
    SitDabState sit_dab;
    int screenshot_number;   // 0 until the first screenshot
    int screenshots_pending; // taken from the next frame drawn
    int previous_mouse_x, previous_mouse_y;
    ControlInputs inputs;

    // The followed rider, refreshed whenever the race may have changed.
    Bike *followed_bike;
    int followed_local;
};

// Sets the loop up as start-up leaves it: the rider view, the frame clock
// started, the system clock, SIGPIPE ignored (a closed video pipe then only
// stops the video).
void main_loop_init(MainLoop *loop, const CommandLine *line, FILE *record_audio_file);
// One frame with its ticks; 0 when the loop is to end (game.quit, or a frame
// that could not be ended).
int main_loop_frame(MainLoop *loop);
// One tick, run by main_loop_frame while the simulation is behind.
void main_loop_tick(MainLoop *loop);
// One input event; a mouse button event brings the pointer position it was
// made at, where it then acts.
void main_loop_dispatch(MainLoop *loop, int code, int pressed, const KovaEventPoint *point = nullptr);
// Re-reads the followed slot's bike and rider kind.
void main_loop_refresh_followed(MainLoop *loop);

// The loop of the game: runs frames until the quit page or the window ends
// it. Start-up runs before and the shutdown after it.
void main_loop_run(const CommandLine *line, FILE *record_audio_file);
