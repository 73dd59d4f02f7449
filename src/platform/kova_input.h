// KOVA input events, button and axis names, input devices.
//
// Every input the game reacts to arrives as an event in one time-ordered
// queue: keys, typed characters, mouse buttons, the close request and the
// buttons of input devices (the mouse as a device, joysticks). Analog input is
// read on demand from axes. Keys, buttons and axes have names, and a name
// written by kova_button_name reads back to the same code through
// kova_button_code, because the settings file stores the names.
#pragma once

#include <cstdint>

union SDL_Event;
struct KovaWindow;
struct KovaDevice;

// Event codes. A typed character is its code 0..255 (Latin-1, presses only).
constexpr int KOVA_KEY_BASE = 0x1000; // + scan code (9 bits, bit 8 for extended keys)
constexpr int KOVA_KEY_LAST = 0x11FF;
constexpr int KOVA_MOUSE_LEFT = 0x2000;
constexpr int KOVA_MOUSE_MIDDLE = 0x2001;
constexpr int KOVA_MOUSE_RIGHT = 0x2002;
constexpr int KOVA_EVENT_CLOSE = 0xDEAD; // the user asked to close the window
// A device button is (device id << 16) + button index, id 1..0x7FFF, index 0..255.
constexpr int KOVA_DEVICE_BUTTONS_MAX = 256;
constexpr int KOVA_DEVICE_AXES_MAX = 100;
// Device names are never longer than this, so that every axis and button
// name made from one reads back.
constexpr int KOVA_DEVICE_NAME_MAX = 200;

constexpr int KOVA_EVENT_QUEUE_SIZE = 256;

// Called by the window: open the input devices, build the axis-name list and
// the default aliases when the window opens; close them when it closes.
void kova_input_open(KovaWindow *window);
void kova_input_close(KovaWindow *window);

// Called by the window's message pump for every SDL event it does not handle
// itself (keys, text, mouse buttons and motion, joystick events, and the
// platform's own window-system events, which carry the exact event times).
void kova_input_sdl_event(KovaWindow *window, const SDL_Event *event);

// Where the pointer was when a mouse button went down or up, in window
// pixels as the cursor axes give them; valid is 0 for an event without one
// (keys, typed characters, joystick buttons, the close request).
struct KovaEventPoint {
    int valid;
    int x, y;
};

// Queues an event; pressed is 1 for a press, 0 for a release. The stamp is a
// kova_time_now reading; a mouse button event brings its pointer position.
// The queue stays in stamp order (equal stamps in arrival order); an event
// pushed into a full queue is dropped.
void kova_push_event(int code, int pressed, long seconds, long microseconds, const KovaEventPoint *point = nullptr);

// The oldest queued event when its stamp is not later than the given time:
// 1 with code and pressed filled in (and the event's pointer position when
// point is given), else 0 and the queue stays as it was. Both reads first
// dispatch the window's messages (none for a NULL window), and poll the
// devices whose buttons are bound when nothing was queued.
int kova_read_event_before(KovaWindow *window, int *code, int *pressed, long seconds, long microseconds,
                           KovaEventPoint *point = nullptr);
int kova_read_event(KovaWindow *window, int *code, int *pressed, KovaEventPoint *point = nullptr);

// Name to code: aliases, "Close", "Mouse Left" ..., key names (exactly, then
// ignoring case with blanks and "_" alike), "0x" + scan code, and device
// buttons "Device.key[n]" or "Device button n" (this binds the device's
// buttons, so they make events from now on). 1 and the code, or 0.
int kova_button_code(KovaWindow *window, int *code, const char *name);
// Code to name (interned, valid for the life of the program), or NULL for
// typed characters and codes that name nothing.
const char *kova_button_name(KovaWindow *window, int code);

// An open axis: the device and the axis index.
struct KovaAxis {
    KovaDevice *device;
    int index;
};

// Opens "Device.axis[n]" or "Device axis n" (after the aliases), or NULL.
KovaAxis *kova_axis_open(KovaWindow *window, const char *name);
// Absolute axes give -0x7FFF..0x7FFF; relative axes the motion since the
// previous read; the cursor axes the pointer position in window pixels.
int32_t kova_axis_read(KovaAxis *axis);
void kova_axis_close(KovaAxis *axis);
// The NULL-terminated names of every absolute axis of every device.
const char *const *kova_axis_names(KovaWindow *window);

// Defines a name that stands for another. 1, or 0 when the alias already
// stands for something else (logged) or memory ran out.
int kova_alias_define(const char *alias, const char *target);

// The stored copy of a text (one per distinct text, kept for the life of the
// program), or NULL when it cannot be allocated.
const char *kova_intern(const char *text);
// 0 when two names are equal ignoring letter case, with white space and "_"
// counting as the same blank (position by position), else non-zero.
int kova_name_compare(const char *a, const char *b);

// The device id rule: from the name's characters, then the next free id.
int kova_device_id(KovaWindow *window, const char *name);

// --- Inside the input layer (shared by its files and the tests) ---

// The key code for an SDL scancode (KOVA_KEY_BASE + scan code), or 0.
int kova_key_from_sdl_scancode(int sdl_scancode);
// The built-in key names and their scan codes, and our own names for keys the
// table leaves out ("" when a scan code has none).
struct KovaKeyName {
    const char *name;
    int scan;
};
extern const KovaKeyName kova_key_names[];
extern const int kova_key_name_count;
const char *kova_system_key_name(int scan);

// Maps a 32-bit wrapping millisecond clock of another origin (the X server's
// event time) onto our clock by a running offset: the smallest difference
// seen over the last one to two minutes, so a stamp is never later than now.
struct KovaClockMap {
    bool started;
    uint32_t current_min, previous_min;
    int64_t window_start;
};
int64_t kova_clock_map(KovaClockMap *map, uint32_t other_ms, int64_t now_ms);

// From a window-system event that SDL passed on: 1 with its kind (0 key press,
// 1 key release, 2 button press, 3 button release, 4 another event with a
// time, which only keeps the clock map current), the button number for
// buttons, and its time on the window system's clock; 0 for anything else and
// for events sent by other programs (whose times mean nothing).
int kova_window_system_event_time(const SDL_Event *event, int *kind, int *button, uint32_t *time);
