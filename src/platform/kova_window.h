// KOVA window, GL context, display modes and frames.
//
// One window with a double-buffered OpenGL compatibility context (the game
// draws with the fixed-function pipeline), built on SDL2. The window's
// messages are dispatched by kova_pump_messages on the thread that opened it;
// the GL context is current on that same thread.
#pragma once

#include <cstdint>

struct KovaWindow;
struct SDL_Window;
struct KovaInputState;
union SDL_Event;

// Open flags: bits 0-7 are the colour bits, 0x200 asks for full screen.
constexpr int KOVA_WINDOW_COLOR_BITS = 0xFF;
constexpr int KOVA_WINDOW_FULLSCREEN = 0x200;

struct KovaDisplayMode {
    int32_t width;
    int32_t height;
    int32_t bits;  // bits per pixel
};

// What kova_begin_frame hands out. Drawing goes through OpenGL, so callers
// read width and height only.
struct KovaSurface {
    void *pixels;  // always NULL
    int width;     // client area in pixels
    int height;
    int pitch;     // 0
    int reserved;  // 0
};

// Opens the window and makes its GL context current on the calling thread.
// Colour, alpha, depth, stencil and accumulation bits are minimums. A window
// (not full screen) larger than the display is brought down to fit it, and
// the log says so. NULL when the window or the context cannot be made (the
// reason is logged).
KovaWindow *kova_open_window(const char *title, int width, int height, int flags, int alpha_bits, int depth_bits,
                             int stencil_bits, int accum_bits);
// Deletes the GL context, closes the input devices and the window, frees the
// record. NULL is allowed.
void kova_close_window(KovaWindow *window);

// The window opened by kova_open_window and not yet closed, or NULL.
KovaWindow *kova_current_window();

// Starts a frame: the surface with the window lock held, or NULL when no frame
// may be drawn now (no window or context, minimised or hidden, a display mode
// switch asked for or running). Every surface must be ended by kova_end_frame.
KovaSurface *kova_begin_frame(KovaWindow *window);
// Swaps the buffers and releases the lock taken by kova_begin_frame. 1 when
// the buffers were swapped; 0 without a context, and once the program has
// been asked to end by SIGINT or SIGTERM (the main loop then shuts down).
int kova_end_frame(KovaWindow *window);

// Asks for windowed (flags 0) or full-screen (flags 0x200) mode at the given
// size; a zero side means the desktop size, and a window larger than the
// display is brought down to fit it. Returns 1 at once: the switch is
// carried out on the window's thread by the next frame or message pump, and
// kova_begin_frame refuses frames until it is done.
int kova_set_display_mode(KovaWindow *window, int width, int height, int flags);

// The display modes, desktop mode first, ended by an all-zero entry; built on
// the first call and kept. NULL when it cannot be allocated.
const KovaDisplayMode *kova_display_modes();

// Dispatches the window's pending messages (called at every event read):
// size, close request (a KOVA_EVENT_CLOSE event), focus, a pending display
// mode switch, a termination signal; every other event goes to the input side.
// A window destroyed by another program ends the program with exit code 1
// after the log line "Unexpected destroy message!".
void kova_pump_messages(KovaWindow *window);

// A modal box with one OK button, owned by no window. Without a display
// (DISPLAY and WAYLAND_DISPLAY unset, KOVA_NO_MESSAGE_BOX set, or the box
// cannot be shown) the title and text go to standard error and nothing blocks.
void kova_message_box(const char *title, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The SIGINT or SIGTERM that asked the program to end, or 0.
int kova_termination_signal();

// Another program destroying the window: 1 when the event says the window
// system destroyed this window, else 0. While watched, an X error about the
// window being gone calls `gone` (which does not return).
int kova_window_system_destroyed(const SDL_Event *event, SDL_Window *window);
void kova_window_system_watch(SDL_Window *window, void (*gone)());
void kova_window_system_unwatch();

// For the input side: the platform window, and a slot for its own state.
SDL_Window *kova_window_sdl(const KovaWindow *window);
KovaInputState *kova_window_input(const KovaWindow *window);
void kova_window_set_input(KovaWindow *window, KovaInputState *state);

// --- Pure parts of the mode handling, used by the above and by tests ---

// A display setting as the system reports it.
struct KovaModeInfo {
    int width;
    int height;
    int bits;
    int refresh;
};

// Bit depths that are listed: 8, 15, 16, 24 and 32.
bool kova_mode_depth_listed(int bits);

// Builds the zero-ended mode list: the desktop setting first (when given and
// of a listed depth), then every found setting of a listed depth that is not
// already there by width, height and bits. Logs each setting. The array is
// malloc'ed (count + 2 entries); NULL when it cannot be allocated.
KovaDisplayMode *kova_build_mode_list(const KovaModeInfo *desktop, const KovaModeInfo *found, int count);

// The full-screen size for a request: with both sides non-zero, the listed
// mode at least as wide and high as asked with the least excess (width +
// height), the first listed on a tie; no such mode, or a zero side: the
// desktop size.
void kova_choose_fullscreen_size(const KovaDisplayMode *modes, int width, int height, int desktop_width,
                                 int desktop_height, int *out_width, int *out_height);

// The minimum red, green and blue sizes asked of the GL for a colour depth
// (32 is asked as 24).
void kova_gl_color_sizes(int color_bits, int *red, int *green, int *blue);

// Test support: while set, creating the window lock fails.
void kova_window_test_fail_lock(int fail);
