// KOVA input: the event queue, key and character events from SDL, names of
// keys, buttons and axes, aliases, and the input devices (the pointer as the
// "cursor" device, the mouse as the "Mouse" device, joysticks).
#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kova_input.h"
#include "platform/kova_log.h"
#include "platform/kova_time.h"
#include "platform/kova_window.h"

// One input device with the functions that drive it. Callers go through the function pointers, so
// the cursor, the mouse and joysticks share one path for opening axes, reading and polling.
// Devices hang on the list in input.devices, under input.device_lock.
struct KovaDevice {
    KovaDevice *next;
    KovaWindow *window;
    const char *name;
    // A button's code is base + index. Ids fit in 15 bits, so bit 31 stays free for RELEASE_BIT in
    // the queue.
    int base; // id << 16
    // Count of open KovaAxis handles: the device is acquired when it leaves zero and released when
    // it returns there.
    int open_axes;
    // Set by kova_button_code and kept for the device's life. It has the device polled, and keeps
    // it acquired with no axis open.
    int buttons_bound;
    int button_count;
    int axis_count;
    int (*start_buttons)(KovaDevice *device);
    int (*acquire)(KovaDevice *device);
    void (*release)(KovaDevice *device);
    int32_t (*read_axis)(KovaDevice *device, int index);
    void (*poll)(KovaDevice *device);
    void (*destroy)(KovaDevice *device);
    // The mouse and joysticks.
    SDL_Joystick *joystick; // NULL for the mouse
    // Joystick events name their device by this id, not by the index it was opened with.
    SDL_JoystickID instance;
    bool relative;
    // While this is false, device_button drops changes and mouse motion is not added up.
    bool acquired;
    int32_t *axes;    // current values; relative axes: motion since the last read
    uint8_t *buttons; // last known states
    char name_text[KOVA_DEVICE_NAME_MAX + 1];
};

namespace {

constexpr uint32_t RELEASE_BIT = 0x80000000u;
constexpr int MOUSE_BUTTONS = 5;
constexpr int MOUSE_AXES = 3;
constexpr int MOUSE_WHEEL_STEP = 120;
// A window-system event time belongs to the SDL event made from it when
// SDL stamped both within this many milliseconds.
constexpr int PAIRING_MS = 16;

struct EventSlot {
    uint32_t code; // bit 31 marks a release
    long seconds;
    long microseconds;
    // All zero for events that have no place.
    KovaEventPoint point;
};

// The time of the latest window-system event of one kind, waiting for the SDL
// event that SDL makes from it.
struct PendingTime {
    bool valid;
    int64_t stamp_ms;
    uint32_t sdl_timestamp;
};

// These index input.pending, and window_system_event compares them by order: key kinds come before
// button kinds, and a kind past the last is not stored.
enum { PENDING_KEY_PRESS, PENDING_KEY_RELEASE, PENDING_BUTTON_PRESS, PENDING_BUTTON_RELEASE };

// The input state of the one window.
struct KovaInput {
    std::mutex event_lock;
    // The queue is a ring sorted by stamp: entry i is at (head + i) % KOVA_EVENT_QUEUE_SIZE.
    int head = 0;
    int count = 0;
    EventSlot queue[KOVA_EVENT_QUEUE_SIZE];

    // Devices, names and the keyboard state; taken before the event lock.
    std::recursive_mutex device_lock;
    bool opened = false;
    bool joysticks_started = false;
    KovaWindow *window = nullptr;
    KovaDevice *devices = nullptr; // newest first
    KovaDevice *mouse = nullptr;
    // Must end in a null pointer at all times, because kova_axis_names hands out the raw array.
    std::vector<const char *> axis_names{nullptr};

    // Indexed by scan code; true while a press has been sent and its release is still due.
    bool key_delivered[512] = {};
    // The latest key press: its stamp, its SDL time and whether it was a
    // system key (its text makes no event then).
    bool last_key_valid = false;
    bool last_key_system = false;
    int64_t last_key_stamp = 0;
    uint32_t last_key_sdl_timestamp = 0;
    int64_t last_joystick_stamp = 0; // the latest joystick button event's

    PendingTime pending[4] = {};
    KovaClockMap window_system_clock = {};
    uint32_t sdl_window_id = 0;
};

KovaInput input;

int64_t now_ms()
{
    long seconds, microseconds;
    kova_time_now(&seconds, &microseconds);
    return static_cast<int64_t>(seconds) * 1000 + microseconds / 1000;
}

// Splits milliseconds into the queue's stamp: 1234 becomes 1 s and 234000 microseconds. Times
// before zero are stamped zero.
void push_ms(int code, int pressed, int64_t ms, const KovaEventPoint *point = nullptr)
{
    if (ms < 0)
        ms = 0;
    kova_push_event(code, pressed, static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000, point);
}

// Stamp pairs compare by their difference.
bool later_than(long seconds_a, long micro_a, long seconds_b, long micro_b)
{
    // Widened to 64 bits before the arithmetic. 2 s 100 us against 1 s 999999 us gives 1000000 -
    // 999899 = 101, so the first is later.
    int64_t difference = (static_cast<int64_t>(seconds_a) - seconds_b) * 1000000 + (static_cast<int64_t>(micro_a) - micro_b);
    return difference > 0;
}

// An SDL event time (SDL_GetTicks when SDL queued it) on our clock. Both
// clocks count whole milliseconds from different starts, so the age read here
// can be a millisecond more than the event's real age: the event is taken at
// the end of its SDL millisecond, which never stamps it before it happened
// and never after now.
int64_t stamp_from_sdl(uint32_t timestamp)
{
    int64_t now = now_ms();
    // The unsigned subtraction stays right when SDL's tick counter wraps. An age of 3 at 5000
    // gives 4998; an age of zero, or a timestamp ahead of the ticks, gives now.
    uint32_t age = SDL_GetTicks() - timestamp;
    if (static_cast<int32_t>(age) <= 0)
        return now;
    return now - (age - 1);
}

// The stamp of an SDL key or button event: the window system's own time of
// the event when SDL passed it on, else SDL's time.
int64_t stamp_for(int kind, uint32_t sdl_timestamp)
{
    PendingTime &pending = input.pending[kind];
    // The stored time is used up by the first SDL event of its kind, even if the two are too far
    // apart, so an old time cannot attach itself to a later event.
    if (pending.valid) {
        pending.valid = false;
        int32_t apart = static_cast<int32_t>(sdl_timestamp - pending.sdl_timestamp);
        if (apart >= -PAIRING_MS && apart <= PAIRING_MS) {
            int64_t now = now_ms();
            return pending.stamp_ms < now ? pending.stamp_ms : now;
        }
    }
    return stamp_from_sdl(sdl_timestamp);
}

// ---- Interning, aliases, name comparison ----

std::mutex names_lock;
// Sorted by strcmp. Growth moves only this array of pointers; the strings stay where they are and
// are not freed, so callers and aliases may keep them.
char **interned = nullptr;
int interned_count = 0;
int interned_capacity = 0;

struct Alias {
    Alias *next;
    const char *alias;
    const char *target;
};

Alias *aliases = nullptr; // newest first

// Follows one step only: the target is not looked up as an alias again. An unknown name comes back
// as the very same pointer, which kova_alias_define relies on.
const char *resolve_alias(const char *name)
{
    std::lock_guard<std::mutex> hold(names_lock);
    for (Alias *entry = aliases; entry; entry = entry->next)
        if (std::strcmp(entry->alias, name) == 0)
            return entry->target;
    return name;
}

// Folds case and treats underscores and white space as one blank, so "Mouse_Left" equals "mouse
// left". The parameter is unsigned because the ctype functions are not defined for negative
// characters.
int name_char(unsigned char c)
{
    if (c == '_' || std::isspace(c))
        return ' ';
    return std::tolower(c);
}

// ---- Devices ----

KovaDevice *find_device(const char *name)
{
    // An exact, case-sensitive match; callers hold the device lock.
    for (KovaDevice *device = input.devices; device; device = device->next)
        if (std::strcmp(device->name, name) == 0)
            return device;
    return nullptr;
}

KovaDevice *device_by_base(uint32_t base)
{
    // Codes below 65536, such as typed characters, have base 0 and belong to no device.
    if (base == 0)
        return nullptr;
    for (KovaDevice *device = input.devices; device; device = device->next)
        if (static_cast<uint32_t>(device->base) == base)
            return device;
    return nullptr;
}

bool id_used(int id)
{
    for (KovaDevice *device = input.devices; device; device = device->next)
        if ((device->base >> 16) == id)
            return true;
    return false;
}

// The instance name without blanks and dots, made unique with "#2", "#3" ...
void make_device_name(char *out, const char *instance)
{
    constexpr int base_max = KOVA_DEVICE_NAME_MAX - 12; // room for "#" and a number
    char base[KOVA_DEVICE_NAME_MAX + 1];
    int length = 0;
    // "Joystick 1" becomes "Joystick1", the form used by the aliases in kova_input_open. Blanks
    // and dots must go because parse_device_item ends a device name at the first one.
    for (const char *c = instance; *c && length < base_max; ++c)
        if (!std::isspace(static_cast<unsigned char>(*c)) && *c != '.')
            base[length++] = *c;
    base[length] = 0;
    std::string name = base;
    for (int n = 2; find_device(name.c_str()); ++n)
        name = std::string(base) + "#" + std::to_string(n);
    std::snprintf(out, KOVA_DEVICE_NAME_MAX + 1, "%s", name.c_str());
}

void add_axis_name(const char *name)
{
    // kova_intern returns null when memory runs out; the axis then simply goes unlisted.
    if (!name)
        return;
    for (const char *known : input.axis_names)
        if (known && std::strcmp(known, name) == 0)
            return;
    // The name replaces the closing null and a new null follows it, which keeps the list ended.
    input.axis_names.back() = name;
    input.axis_names.push_back(nullptr);
}

// A button of the mouse or a joystick changed: an event when the device is
// acquired and the state is new.
void device_button(KovaDevice *device, int index, int pressed, int64_t stamp, const KovaEventPoint *point = nullptr)
{
    // mouse_button_event relies on these checks: it may pass a null mouse, and index -1 for a
    // button the device does not have.
    if (!device || !device->acquired || index < 0 || index >= device->button_count)
        return;
    uint8_t state = pressed ? 1 : 0;
    // The stored state filters repeats, so a change seen both as an SDL event and by joystick_poll
    // makes one event.
    if (device->buttons[index] == state)
        return;
    device->buttons[index] = state;
    push_ms(device->base + index, pressed, stamp, point);
}

KovaDevice *joystick_device(SDL_JoystickID instance)
{
    for (KovaDevice *device = input.devices; device; device = device->next)
        if (device->joystick && device->instance == instance)
            return device;
    return nullptr;
}

void joystick_sdl_event(const SDL_Event &event)
{
    // The drain hands over axis, ball and hat events too; they are dropped here, as axes are read
    // directly.
    if (event.type != SDL_JOYBUTTONDOWN && event.type != SDL_JOYBUTTONUP)
        return;
    KovaDevice *device = joystick_device(event.jbutton.which);
    if (!device)
        return;
    // SDL passes the joystick events on in the order they happened, but each
    // stamp is read apart from the others and two of one SDL millisecond can
    // come out a millisecond apart either way: the sorted queue would then
    // put a release before its press.
    int64_t stamp = stamp_from_sdl(event.jbutton.timestamp);
    // A stamp of 4999 after one of 5000 becomes 5000, and the queue keeps equal stamps in arrival
    // order.
    if (stamp < input.last_joystick_stamp)
        stamp = input.last_joystick_stamp;
    input.last_joystick_stamp = stamp;
    device_button(device, event.jbutton.button, event.jbutton.state == SDL_PRESSED, stamp);
}

// Takes the joystick events SDL has queued, so polls see them at once.
void drain_joystick_events()
{
    if (!SDL_WasInit(SDL_INIT_JOYSTICK))
        return;
    // Makes SDL read the joysticks now; otherwise the loop would find only what an earlier update
    // had queued.
    SDL_JoystickUpdate();
    SDL_Event events[32];
    int taken;
    do {
        // Takes just the joystick axis to button range, leaving key, mouse and window events for
        // the pump. A full batch of 32 means more may be waiting; an error gives -1, which ends
        // the loop.
        taken = SDL_PeepEvents(events, 32, SDL_GETEVENT, SDL_JOYAXISMOTION, SDL_JOYBUTTONUP);
        for (int i = 0; i < taken; ++i)
            joystick_sdl_event(events[i]);
    } while (taken == 32);
}

// For the cursor device, whose position can be read without preparation.
int noop_acquire(KovaDevice *)
{
    return 1;
}

void noop_device(KovaDevice *)
{
}

// Picks the window that cursor positions are measured from: that of the last key or mouse event,
// else the current GL window, else one with mouse or keyboard focus. Returns null without video or
// when none is found.
SDL_Window *pointer_window()
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return nullptr;
    SDL_Window *window = input.sdl_window_id ? SDL_GetWindowFromID(input.sdl_window_id) : nullptr;
    // A remembered id can outlast its window; SDL then finds nothing and the search goes on.
    if (!window)
        window = SDL_GL_GetCurrentWindow();
    if (!window)
        window = SDL_GetMouseFocus();
    if (!window)
        window = SDL_GetKeyboardFocus();
    return window;
}

int32_t cursor_read_axis(KovaDevice *, int index)
{
    SDL_Window *window = pointer_window();
    if (!window)
        return 0;
    int x, y, left, top;
    // Over the window, the position the motion events left; the global
    // state can stay cached on X11 while no raw input events come (pointers
    // moved through XTest, as by xdotool).
    if (SDL_GetMouseFocus() == window) {
        SDL_GetMouseState(&x, &y);
        return index == 0 ? x : y;
    }
    // Off the window, the desktop position less the window's corner, which may be negative: x 500
    // with the window at 600 reads -100.
    SDL_GetGlobalMouseState(&x, &y);
    SDL_GetWindowPosition(window, &left, &top);
    return index == 0 ? x - left : y - top;
}

void cursor_destroy(KovaDevice *device)
{
    std::free(device);
}

void sdl_device_destroy(KovaDevice *device)
{
    kova_log("Killing %s\n", device->name);
    if (device->joystick)
        SDL_JoystickClose(device->joystick);
    // Cleared before the memory goes, since later SDL mouse events reach the device through this
    // pointer.
    if (device == input.mouse)
        input.mouse = nullptr;
    std::free(device->axes);
    std::free(device->buttons);
    std::free(device);
}

void sdl_device_release(KovaDevice *device)
{
    // Bound buttons still need their changes seen after the last axis closes, so the device then
    // stays acquired.
    if (!device->buttons_bound)
        device->acquired = false;
}

// Starts from the present: motion is zeroed, and buttons already held are recorded as down so that
// they make no press event. When already acquired it changes nothing, so opening another axis
// loses no motion.
int mouse_acquire(KovaDevice *device)
{
    if (!device->acquired) {
        for (int i = 0; i < device->axis_count; ++i)
            device->axes[i] = 0;
        uint32_t state = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetMouseState(nullptr, nullptr) : 0;
        // Must match the order in mouse_device_button: left, right, middle, X1, X2. SDL's own
        // numbering has middle before right.
        const uint32_t masks[MOUSE_BUTTONS] = {SDL_BUTTON_LMASK, SDL_BUTTON_RMASK, SDL_BUTTON_MMASK, SDL_BUTTON_X1MASK, SDL_BUTTON_X2MASK};
        for (int i = 0; i < device->button_count; ++i)
            device->buttons[i] = (state & masks[i]) ? 1 : 0;
        device->acquired = true;
    }
    return 1;
}

// Hands out the motion since the last read and restarts at zero, so two handles on one axis share
// the motion rather than each seeing all of it.
int32_t mouse_read_axis(KovaDevice *device, int index)
{
    int32_t value = device->axes[index];
    device->axes[index] = 0;
    return value;
}

int joystick_acquire(KovaDevice *device)
{
    if (!device->acquired) {
        drain_joystick_events(); // what happened before belongs to no one
        // Records buttons held at this moment without reporting them; only changes from here on
        // make events.
        for (int i = 0; i < device->button_count; ++i)
            device->buttons[i] = SDL_JoystickGetButton(device->joystick, i) ? 1 : 0;
        device->acquired = true;
    }
    return 1;
}

void joystick_poll(KovaDevice *device)
{
    drain_joystick_events();
    if (!device->acquired)
        return;
    // Changes SDL made no event of (joystick events switched off).
    int64_t now = now_ms();
    // device_button drops states that match the stored ones, so after the drain only leftover
    // differences are sent. They are stamped now, as no event time is known for them.
    for (int i = 0; i < device->button_count; ++i)
        device_button(device, i, SDL_JoystickGetButton(device->joystick, i), now);
}

int32_t joystick_read_axis(KovaDevice *device, int index)
{
    // Brings SDL's axis values up to date, and sends button changes found on the way.
    joystick_poll(device);
    int32_t value = SDL_JoystickGetAxis(device->joystick, index);
    // SDL's axes run from -32768 to 32767; raising the lowest value to -32767 makes the range
    // symmetric.
    return value < -0x7FFF ? -0x7FFF : value;
}

// Builds a device that is not on the list yet: the caller sets its functions and then calls
// add_device. Fields not set here are zero from calloc. On failure it returns null with nothing
// left allocated.
KovaDevice *new_device(const char *name, int axes, int buttons)
{
    auto *device = static_cast<KovaDevice *>(std::calloc(1, sizeof(KovaDevice)));
    if (!device)
        return nullptr;
    if (axes > 0 || buttons > 0) {
        // At least one element is asked for, because calloc of zero may return null and look like
        // a failure.
        device->axes = static_cast<int32_t *>(std::calloc(axes > 0 ? axes : 1, sizeof(int32_t)));
        device->buttons = static_cast<uint8_t *>(std::calloc(buttons > 0 ? buttons : 1, 1));
        if (!device->axes || !device->buttons) {
            std::free(device->axes);
            std::free(device->buttons);
            std::free(device);
            return nullptr;
        }
    }
    std::snprintf(device->name_text, sizeof device->name_text, "%s", name);
    // Points into the device itself, so a KovaDevice must not be copied or moved.
    device->name = device->name_text;
    device->window = input.window;
    device->base = kova_device_id(input.window, name) << 16;
    device->axis_count = axes;
    device->button_count = buttons;
    return device;
}

// Name and id choices check the list for clashes, so a device has to be added before the next one
// is made.
void add_device(KovaDevice *device)
{
    device->next = input.devices;
    input.devices = device;
}

void open_mouse()
{
    char name[KOVA_DEVICE_NAME_MAX + 1];
    kova_log("%s (%s)\n", "Mouse", "Mouse");
    make_device_name(name, "Mouse");
    KovaDevice *device = new_device(name, MOUSE_AXES, MOUSE_BUTTONS);
    if (!device) {
        kova_log("Out of memory\n");
        return;
    }
    kova_log("%d axes, %d keys\n", MOUSE_AXES, MOUSE_BUTTONS);
    for (int i = 0; i < MOUSE_AXES; ++i)
        kova_log("axis %d is %s\n", i, "relative");
    device->relative = true;
    device->start_buttons = mouse_acquire;
    device->acquire = mouse_acquire;
    device->release = sdl_device_release;
    device->read_axis = mouse_read_axis;
    device->poll = noop_device;
    device->destroy = sdl_device_destroy;
    add_device(device);
    input.mouse = device;
}

// Opens one joystick, limits its axes and buttons to what names and codes can carry, and adds it
// to the list. One that fails is logged and skipped, so the others still open.
void open_joystick(int index)
{
    char instance[32], name[KOVA_DEVICE_NAME_MAX + 1];
    std::snprintf(instance, sizeof instance, "Joystick %d", index + 1);
    const char *product = SDL_JoystickNameForIndex(index);
    kova_log("%s (%s)\n", instance, product ? product : "");
    make_device_name(name, instance);
    SDL_Joystick *joystick = SDL_JoystickOpen(index);
    if (!joystick) {
        kova_log("Can't create \"%s\"\n", instance);
        return;
    }
    int axes = SDL_JoystickNumAxes(joystick);
    int buttons = SDL_JoystickNumButtons(joystick);
    // SDL reports an error as a negative count, treated here as having none.
    axes = axes < 0 ? 0 : axes;
    buttons = buttons < 0 ? 0 : buttons;
    kova_log("%d axes, %d keys\n", axes, buttons);
    char ignored[32];
    if (axes > KOVA_DEVICE_AXES_MAX) {
        std::snprintf(ignored, sizeof ignored, "Axis %d", KOVA_DEVICE_AXES_MAX);
        kova_log("Wow! This thing has a lot of axes!\nThe first ignored axis is called \"%s\"\n", ignored);
        axes = KOVA_DEVICE_AXES_MAX;
    }
    // A code carries the button index in 8 bits: further buttons get no name.
    if (buttons > KOVA_DEVICE_BUTTONS_MAX) {
        std::snprintf(ignored, sizeof ignored, "Button %d", KOVA_DEVICE_BUTTONS_MAX);
        kova_log("Wow! This thing has a lot of buttons!\nThe first ignored button is called \"%s\"\n", ignored);
        buttons = KOVA_DEVICE_BUTTONS_MAX;
    }
    for (int i = 0; i < axes; ++i)
        kova_log("axis %d is %s\n", i, "absolute");
    KovaDevice *device = new_device(name, axes, buttons);
    if (!device) {
        kova_log("Out of memory\n");
        // No device owns the joystick yet, so it is closed here; later sdl_device_destroy does
        // that.
        SDL_JoystickClose(joystick);
        return;
    }
    device->joystick = joystick;
    device->instance = SDL_JoystickInstanceID(joystick);
    device->start_buttons = joystick_acquire;
    device->acquire = joystick_acquire;
    device->release = sdl_device_release;
    device->read_axis = joystick_read_axis;
    device->poll = joystick_poll;
    device->destroy = sdl_device_destroy;
    for (int i = 0; i < axes; ++i) {
        char axis[KOVA_DEVICE_NAME_MAX + 32];
        // Written in the "Device word n" form that parse_device_item reads, so a listed name can
        // go straight to kova_axis_open.
        std::snprintf(axis, sizeof axis, "%.200s axis %d", device->name, i);
        kova_log("Adding axis \"%s\"\n", axis);
        add_axis_name(kova_intern(axis));
    }
    add_device(device);
}

void kova_cursor_device_open()
{
    // Two axes, x and y, and no buttons, so kova_button_code refuses button names on this device.
    KovaDevice *device = new_device("cursor", 2, 0);
    if (!device)
        return;
    device->start_buttons = noop_acquire;
    device->acquire = noop_acquire;
    device->release = noop_device;
    device->read_axis = cursor_read_axis;
    device->poll = noop_device;
    device->destroy = cursor_destroy;
    add_device(device);
    kova_alias_define("cursor-x", "cursor.axis[0]");
    kova_alias_define("cursor-y", "cursor.axis[1]");
}

void close_devices()
{
    if (input.devices)
        kova_log("Closing input devices\n");
    // Each device leaves the list before it is destroyed, so the list holds no freed device.
    while (KovaDevice *device = input.devices) {
        input.devices = device->next;
        if (device->open_axes) {
            device->open_axes = 0;
            device->release(device);
        }
        device->destroy(device);
    }
}

void kova_devices_poll()
{
    std::lock_guard<std::recursive_mutex> hold(input.device_lock);
    // Devices without bound buttons are passed over; joystick axes poll for themselves when read.
    for (KovaDevice *device = input.devices; device; device = device->next)
        if (device->buttons_bound)
            device->poll(device);
}

// ---- Names of devices' buttons and axes ----

// An integer with optional sign; at most nine digits.
bool read_index(const char *&p, long *value)
{
    const char *start = p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int digits = 0;
    long number = 0;
    // Nine digits fit a 32-bit long. A tenth digit makes the whole read fail below, with p put
    // back, rather than cutting the number short.
    while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 9) {
        number = number * 10 + (*p++ - '0');
        ++digits;
    }
    if (digits == 0 || std::isdigit(static_cast<unsigned char>(*p))) {
        p = start;
        return false;
    }
    *value = negative ? -number : number;
    return true;
}

// "Device.<short>[n]" or "Device <word> n": the device name (at most the
// longest device name) and the index.
bool parse_device_item(const char *name, const char *short_word, const char *word, std::string *device, long *index)
{
    // First form, such as Joystick1.axis[0]: nothing may follow the closing bracket. Any mismatch
    // falls through to the second form.
    const char *dot = std::strchr(name, '.');
    if (dot && dot > name && dot - name <= KOVA_DEVICE_NAME_MAX) {
        size_t short_length = std::strlen(short_word);
        const char *p = dot + 1;
        if (std::strncmp(p, short_word, short_length) == 0 && p[short_length] == '[') {
            p += short_length + 1;
            if (read_index(p, index) && p[0] == ']' && p[1] == 0) {
                device->assign(name, dot - name);
                return true;
            }
        }
    }
    // Second form, such as "Joystick1 axis 0": the device name ends at the first blank, and the
    // number must end the text.
    const char *p = name;
    while (*p && !std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (p == name || p - name > KOVA_DEVICE_NAME_MAX || !*p)
        return false;
    const char *rest = p;
    while (std::isspace(static_cast<unsigned char>(*rest)))
        ++rest;
    size_t word_length = std::strlen(word);
    if (std::strncmp(rest, word, word_length) != 0)
        return false;
    rest += word_length;
    while (std::isspace(static_cast<unsigned char>(*rest)))
        ++rest;
    if (!read_index(rest, index) || *rest)
        return false;
    device->assign(name, p - name);
    return true;
}

struct SpecialName {
    const char *name;
    int code;
};

constexpr SpecialName special_names[] = {
    {"Close", KOVA_EVENT_CLOSE},
    {"Mouse Left", KOVA_MOUSE_LEFT},
    {"Mouse Middle", KOVA_MOUSE_MIDDLE},
    {"Mouse Right", KOVA_MOUSE_RIGHT},
};

// Key and special names, exactly or by kova_name_compare.
bool lookup_key_name(const char *name, bool loose, int *code)
{
    // An empty known name means the key has none, so it must not match, even against empty input.
    auto same = [&](const char *known) {
        return *known && (loose ? kova_name_compare(known, name) == 0 : std::strcmp(known, name) == 0);
    };
    for (const SpecialName &special : special_names)
        if (same(special.name)) {
            *code = special.code;
            return true;
        }
    // System names come before the fixed table, the same order of preference as in
    // kova_button_name.
    for (int scan = 0; scan < 512; ++scan)
        if (same(kova_system_key_name(scan))) {
            *code = KOVA_KEY_BASE + scan;
            return true;
        }
    for (int i = 0; i < kova_key_name_count; ++i)
        if (same(kova_key_names[i].name)) {
            *code = KOVA_KEY_BASE + kova_key_names[i].scan;
            return true;
        }
    return false;
}

// "0x" and a hexadecimal scan code up to 511.
bool lookup_hex_name(const char *name, int *code)
{
    // The x must be lower case, while the digits may be either case; "0x" alone is refused.
    if (name[0] != '0' || name[1] != 'x' || !name[2])
        return false;
    int value = 0;
    for (const char *p = name + 2; *p; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            return false;
        value = value * 16 + digit;
        // Checked at each digit so that long input cannot overflow. "0x1ff" goes 1, 31, 511 and
        // passes; "0x200" reaches 512 and fails.
        if (value > 511)
            return false;
    }
    *code = KOVA_KEY_BASE + value;
    return true;
}

// ---- Keyboard and text ----

// The control characters typed by keys that SDL makes no text of.
int control_character(int sdl_scancode, bool ctrl)
{
    // Zero means that key_event sends no character, as for Ctrl with Tab.
    switch (sdl_scancode) {
    case SDL_SCANCODE_BACKSPACE:
        return ctrl ? 127 : 8;
    case SDL_SCANCODE_TAB:
        return ctrl ? 0 : 9;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
        return ctrl ? 10 : 13;
    case SDL_SCANCODE_ESCAPE:
        return 27;
    default:
        return 0;
    }
}

// Sends a key as its code and, for a few keys, a control character. Other characters come through
// text_event, which reads the last-key fields set here to find its stamp.
void key_event(const SDL_KeyboardEvent &key, bool down)
{
    int code = kova_key_from_sdl_scancode(key.keysym.scancode);
    int64_t stamp = stamp_for(down ? PENDING_KEY_PRESS : PENDING_KEY_RELEASE, key.timestamp);
    bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
    // The scancode test makes Left Alt itself a system key whatever the modifier state says.
    bool alt = (key.keysym.mod & KMOD_LALT) != 0 || key.keysym.scancode == SDL_SCANCODE_LALT;
    // System keys: F10, and keys pressed with Alt (Right Alt counts as AltGr,
    // and Ctrl with Alt is AltGr too). They make no events, nor their text.
    bool system = key.keysym.scancode == SDL_SCANCODE_F10 || (alt && !ctrl);
    if (down) {
        // Recorded even for keys that have no code, because their text can still arrive.
        input.last_key_valid = true;
        input.last_key_system = system;
        input.last_key_stamp = stamp;
        input.last_key_sdl_timestamp = key.timestamp;
    }
    if (!code)
        return;
    int scan = code - KOVA_KEY_BASE;
    if (down) {
        if (system)
            return;
        input.key_delivered[scan] = true;
        push_ms(code, 1, stamp);
        // Code and character share a stamp, and the queue keeps equal stamps in the order pushed,
        // so the code is read first.
        int character = control_character(key.keysym.scancode, ctrl);
        if (character)
            push_ms(character, 1, stamp);
    } else {
        // A release goes out exactly when its press did.
        if (!input.key_delivered[scan])
            return;
        input.key_delivered[scan] = false;
        push_ms(code, 0, stamp);
    }
}

// Typed text: each character up to 255 (Latin-1) is an event, stamped with
// the key press that typed it.
void text_event(const SDL_TextInputEvent &text)
{
    int64_t stamp;
    // A signed difference, right across a wrap of the tick counter. Text more than 16 ms from the
    // last press is not tied to that press and is stamped with its own time.
    int32_t apart = static_cast<int32_t>(text.timestamp - input.last_key_sdl_timestamp);
    if (input.last_key_valid && apart >= -PAIRING_MS && apart <= PAIRING_MS) {
        if (input.last_key_system)
            return;
        stamp = input.last_key_stamp;
    } else {
        stamp = stamp_from_sdl(text.timestamp);
    }
    const auto *p = reinterpret_cast<const unsigned char *>(text.text);
    // The length is bounded by the array, so a text without a terminator is not read past its end.
    const auto *end = p + strnlen(text.text, sizeof text.text);
    while (p < end) {
        uint32_t c = *p++;
        int more = 0;
        // In UTF-8 the lead byte gives the top bits and the number of bytes to follow. C3 A9
        // becomes 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 233, the Latin-1 code of an accented e.
        if (c >= 0xF0 && c < 0xF8) {
            c &= 0x07;
            more = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            more = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            more = 1;
        } else if (c >= 0x80) {
            continue; // a stray continuation byte
        }
        bool whole = true;
        for (; more > 0; --more) {
            // A missing or bad continuation byte drops the character but is not consumed, so it is
            // read next as a possible lead byte.
            if (p >= end || (*p & 0xC0) != 0x80) {
                whole = false;
                break;
            }
            c = (c << 6) | (*p++ & 0x3F);
        }
        if (whole && c <= 255)
            push_ms(static_cast<int>(c), 1, stamp);
    }
}

// Gives the button order of the "Mouse" device, where right is 1 and middle is 2, as the mouse
// aliases expect. The -1 for other buttons is turned away by device_button.
int mouse_device_button(uint8_t sdl_button)
{
    switch (sdl_button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    case SDL_BUTTON_X1:
        return 3;
    case SDL_BUTTON_X2:
        return 4;
    default:
        return -1;
    }
}

// One click can make two events with the same stamp and place: the Mouse Left, Middle or Right
// code, sent whether or not the device is acquired, and the "Mouse" device's own button code when
// it is.
void mouse_button_event(const SDL_MouseButtonEvent &button, bool down)
{
    // SDL also makes mouse events out of touches; those are left out here, as they are for motion
    // and wheel.
    if (button.which == SDL_TOUCH_MOUSEID)
        return;
    int64_t stamp = stamp_for(down ? PENDING_BUTTON_PRESS : PENDING_BUTTON_RELEASE, button.timestamp);
    int code = button.button == SDL_BUTTON_LEFT     ? KOVA_MOUSE_LEFT
               : button.button == SDL_BUTTON_MIDDLE ? KOVA_MOUSE_MIDDLE
               : button.button == SDL_BUTTON_RIGHT  ? KOVA_MOUSE_RIGHT
                                                    : 0;
    // The button acts where the pointer was as it went down or up: SDL gives
    // the place in the window's coordinates, as the cursor axes read it.
    const KovaEventPoint at = {1, button.x, button.y};
    if (code)
        push_ms(code, down, stamp, &at);
    device_button(input.mouse, mouse_device_button(button.button), down, stamp, &at);
}

void window_system_event(const SDL_Event &event)
{
    int kind, button;
    uint32_t time;
    if (!kova_window_system_event_time(&event, &kind, &button, &time))
        return;
    // Mapped before the kind is checked, so events that are not stored still help to keep the
    // clock offset current.
    int64_t stamp = kova_clock_map(&input.window_system_clock, time, now_ms());
    if (kind > PENDING_BUTTON_RELEASE)
        return;
    // Wheel steps come as buttons 4 to 7; SDL makes no button events of them.
    if (kind >= PENDING_BUTTON_PRESS && !(button >= 1 && button <= 3) && button != 8 && button != 9)
        return;
    // Only the latest time of each kind is kept, until stamp_for takes it for the SDL event that
    // follows.
    PendingTime &pending = input.pending[kind];
    pending.valid = true;
    pending.stamp_ms = stamp;
    pending.sdl_timestamp = event.syswm.timestamp;
}

} // namespace

// ---- Event queue ----

void kova_push_event(int code, int pressed, long seconds, long microseconds, const KovaEventPoint *point)
{
    std::lock_guard<std::mutex> hold(input.event_lock);
    // A full queue drops the new event, releases included, and keeps the older ones.
    if (input.count == KOVA_EVENT_QUEUE_SIZE)
        return;
    EventSlot slot{static_cast<uint32_t>(code) | (pressed ? 0 : RELEASE_BIT), seconds, microseconds,
                   point ? *point : KovaEventPoint{}};
    int position = input.count;
    // Inserts from the tail, moving later events up one slot. With 10 and 20 queued, 15 moves 20
    // up and lands between them. An equal stamp ends the search, which keeps the order of arrival.
    while (position > 0) {
        const EventSlot &before = input.queue[(input.head + position - 1) % KOVA_EVENT_QUEUE_SIZE];
        if (!later_than(before.seconds, before.microseconds, seconds, microseconds))
            break;
        input.queue[(input.head + position) % KOVA_EVENT_QUEUE_SIZE] = before;
        --position;
    }
    input.queue[(input.head + position) % KOVA_EVENT_QUEUE_SIZE] = slot;
    ++input.count;
}

// Removes the oldest event. With timed set, an event later than the limit stays queued, while one
// exactly at the limit is taken. The outputs are left untouched when it returns 0.
static int take_event(int *code, int *pressed, KovaEventPoint *point, bool timed, long seconds, long microseconds)
{
    std::lock_guard<std::mutex> hold(input.event_lock);
    if (input.count == 0)
        return 0;
    const EventSlot &slot = input.queue[input.head];
    if (timed && later_than(slot.seconds, slot.microseconds, seconds, microseconds))
        return 0;
    *code = static_cast<int>(slot.code & ~RELEASE_BIT);
    *pressed = (slot.code & RELEASE_BIT) ? 0 : 1;
    if (point)
        *point = slot.point;
    input.head = (input.head + 1) % KOVA_EVENT_QUEUE_SIZE;
    --input.count;
    return 1;
}

static int read_event(KovaWindow *window, int *code, int *pressed, KovaEventPoint *point, bool timed, long seconds,
                      long microseconds)
{
    // Without a window nothing is pumped, and events come from the queue and the device polls
    // alone.
    if (window)
        kova_pump_messages(window);
    if (take_event(code, pressed, point, timed, seconds, microseconds))
        return 1;
    // Devices are polled only when the first try gave nothing; the second try then finds what the
    // poll pushed.
    kova_devices_poll();
    return take_event(code, pressed, point, timed, seconds, microseconds);
}

int kova_read_event_before(KovaWindow *window, int *code, int *pressed, long seconds, long microseconds,
                           KovaEventPoint *point)
{
    return read_event(window, code, pressed, point, true, seconds, microseconds);
}

int kova_read_event(KovaWindow *window, int *code, int *pressed, KovaEventPoint *point)
{
    return read_event(window, code, pressed, point, false, 0, 0);
}

// Maps a time on another millisecond clock to ours. Events arrive after they happen, so the
// smallest difference seen is the best guess at the offset, and anything above it is delay. With a
// smallest of 1000, time 4000 arriving at 5010 differs by 1010 and maps to 5000.
int64_t kova_clock_map(KovaClockMap *map, uint32_t other_ms, int64_t now_ms)
{
    constexpr int64_t window_ms = 60000;
    uint32_t difference = static_cast<uint32_t>(now_ms) - other_ms;
    if (!map->started) {
        map->started = true;
        map->current_min = map->previous_min = difference;
        map->window_start = now_ms;
    } else if (now_ms - map->window_start >= window_ms) {
        // Keeping the minimum of the previous minute lets the offset follow a drift between the
        // clocks without resting on a single fresh event at each changeover.
        map->previous_min = map->current_min;
        map->current_min = difference;
        map->window_start = now_ms;
    } else if (static_cast<int32_t>(difference - map->current_min) < 0) {
        map->current_min = difference;
    }
    // Takes the smaller of the two minima; the signed test of their difference still works when
    // the 32-bit values wrap.
    uint32_t offset = static_cast<int32_t>(map->current_min - map->previous_min) < 0 ? map->current_min : map->previous_min;
    uint32_t age = difference - offset;
    if (static_cast<int32_t>(age) < 0) {
        // The other clock jumped: start again from this event.
        map->started = false;
        // Goes one level deep at most: after the restart this event's difference is the minimum,
        // so its age is 0.
        return kova_clock_map(map, other_ms, now_ms);
    }
    return now_ms - age;
}

// ---- SDL events from the window ----

void kova_input_sdl_event(KovaWindow *, const SDL_Event *event)
{
    if (!event)
        return;
    // Held for the whole dispatch, since the handlers use the devices and the keyboard state. The
    // event lock is taken inside, for each push.
    std::lock_guard<std::recursive_mutex> hold(input.device_lock);
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        // Remembered so that pointer_window can find the window again for the cursor axes.
        input.sdl_window_id = event->key.windowID;
        key_event(event->key, event->type == SDL_KEYDOWN);
        break;
    case SDL_TEXTINPUT:
        text_event(event->text);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        input.sdl_window_id = event->button.windowID;
        mouse_button_event(event->button, event->type == SDL_MOUSEBUTTONDOWN);
        break;
    case SDL_MOUSEMOTION:
        if (event->motion.which == SDL_TOUCH_MOUSEID)
            break;
        input.sdl_window_id = event->motion.windowID;
        // Motion is added up between reads, because several motion events may arrive before
        // mouse_read_axis takes the sum.
        if (input.mouse && input.mouse->acquired) {
            input.mouse->axes[0] += event->motion.xrel;
            input.mouse->axes[1] += event->motion.yrel;
        }
        break;
    case SDL_MOUSEWHEEL:
        if (event->wheel.which != SDL_TOUCH_MOUSEID && input.mouse && input.mouse->acquired) {
            // A flipped wheel reports its steps with the opposite sign, undone here. Two steps
            // then add 2 * 120 = 240 to the third axis.
            int steps = event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event->wheel.y : event->wheel.y;
            input.mouse->axes[2] += steps * MOUSE_WHEEL_STEP;
        }
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        joystick_sdl_event(*event);
        break;
    case SDL_SYSWMEVENT:
        window_system_event(*event);
        break;
    default:
        break;
    }
}

// ---- Opening and closing ----

void kova_input_open(KovaWindow *window)
{
    std::lock_guard<std::recursive_mutex> hold(input.device_lock);
    if (input.opened)
        return;
    input.opened = true;
    input.window = window;
    // A failure leaves keys and mouse working without joysticks, and the flag keeps
    // kova_input_close from giving back a subsystem that was not started.
    input.joysticks_started = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    // The window system's own events carry the exact input times.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);

    kova_log("DirectInput roll call...\n");
    open_mouse();
    if (input.joysticks_started) {
        int count = SDL_NumJoysticks();
        for (int i = 0; i < count; ++i)
            open_joystick(i);
    }
    kova_log("End of DirectInput roll call\n");
    // An alias is just a pair of strings, so these are defined even for joysticks that are absent;
    // the device is looked up when the name is used. On a later open the same pairs exist already,
    // which kova_alias_define accepts.
    kova_alias_define("mouse-x", "Mouse.axis[0]");
    kova_alias_define("mouse-y", "Mouse.axis[1]");
    kova_alias_define("mouse-left", "Mouse.key[0]");
    kova_alias_define("mouse-right", "Mouse.key[1]");
    kova_alias_define("mouse-middle", "Mouse.key[2]");
    kova_alias_define("joystick-a-x", "Joystick1.axis[0]");
    kova_alias_define("joystick-a-y", "Joystick1.axis[1]");
    kova_alias_define("joystick-a-1", "Joystick1.key[0]");
    kova_alias_define("joystick-a-2", "Joystick1.key[1]");
    kova_alias_define("joystick-b-x", "Joystick2.axis[0]");
    kova_alias_define("joystick-b-y", "Joystick2.axis[1]");
    kova_alias_define("joystick-b-1", "Joystick2.key[0]");
    kova_alias_define("joystick-b-2", "Joystick2.key[1]");

    kova_cursor_device_open();
    kova_alias_define("cursor-left", "Mouse Left");
    kova_alias_define("cursor-middle", "Mouse Middle");
    kova_alias_define("cursor-right", "Mouse Right");
}

void kova_input_close(KovaWindow *)
{
    std::lock_guard<std::recursive_mutex> hold(input.device_lock);
    if (!input.opened)
        return;
    input.axis_names.assign(1, nullptr);
    // Must come before the joystick subsystem is given back, because destroying a device closes
    // its SDL joystick.
    close_devices();
    if (input.joysticks_started)
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    input.joysticks_started = false;
    input.opened = false;
    input.window = nullptr;
    // A key held across a close thus sends no release after the next open, where its press would
    // be unknown.
    std::memset(input.key_delivered, 0, sizeof input.key_delivered);
    input.last_key_valid = false;
    input.last_joystick_stamp = 0;
    for (PendingTime &pending : input.pending)
        pending.valid = false;
    input.sdl_window_id = 0;
    // Events not yet read are discarded along with the rest of the state.
    std::lock_guard<std::mutex> queue_hold(input.event_lock);
    input.head = input.count = 0;
}

// ---- Names ----

const char *kova_intern(const char *text)
{
    if (!text)
        return nullptr;
    std::lock_guard<std::mutex> hold(names_lock);
    // Binary search; when the text is not found, low ends up as the place where it belongs in the
    // order.
    int low = 0, high = interned_count;
    while (low < high) {
        int middle = (low + high) / 2;
        int order = std::strcmp(interned[middle], text);
        if (order == 0)
            return interned[middle];
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (interned_count == interned_capacity) {
        int capacity = interned_capacity ? interned_capacity * 2 : 64;
        // A failed realloc leaves the old array valid, so interned is replaced only after the
        // check.
        auto *grown = static_cast<char **>(std::realloc(interned, capacity * sizeof(char *)));
        if (!grown)
            return nullptr;
        interned = grown;
        interned_capacity = capacity;
    }
    size_t length = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(std::malloc(length));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, length);
    std::memmove(interned + low + 1, interned + low, (interned_count - low) * sizeof(char *));
    interned[low] = copy;
    ++interned_count;
    return copy;
}

// Orders like strcmp after folding each character with name_char. Runs of blanks are not merged,
// so two blanks differ from one.
int kova_name_compare(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        int ca = name_char(static_cast<unsigned char>(*a));
        int cb = name_char(static_cast<unsigned char>(*b));
        if (ca != cb)
            return ca - cb;
        if (!ca)
            return 0;
    }
}

int kova_alias_define(const char *alias, const char *target)
{
    if (!alias || !target)
        return 0;
    const char *current = resolve_alias(alias);
    // The first definition wins: repeating it with the same target succeeds, and a different
    // target is logged and refused.
    if (current != alias && std::strcmp(current, alias) != 0) {
        if (std::strcmp(current, target) == 0)
            return 1;
        kova_log("Second alias for '%s' ('%s') ignored\n", alias, target);
        return 0;
    }
    const char *stored_alias = kova_intern(alias);
    const char *stored_target = kova_intern(target);
    auto *entry = static_cast<Alias *>(std::malloc(sizeof(Alias)));
    if (!stored_alias || !stored_target || !entry) {
        std::free(entry);
        kova_log("Can't alias %s to %s -- out of memory\n", alias, target);
        return 0;
    }
    // Locked only at this point because names_lock is not recursive, and resolve_alias and
    // kova_intern lock it themselves.
    std::lock_guard<std::mutex> hold(names_lock);
    *entry = Alias{aliases, stored_alias, stored_target};
    aliases = entry;
    return 1;
}

int kova_device_id(KovaWindow *, const char *name)
{
    // new_device calls this with the lock already held by kova_input_open, which is why the lock
    // has to be recursive.
    std::lock_guard<std::recursive_mutex> hold(input.device_lock);
    // Sums the characters at even and odd places apart: "ab" gives 97 + 256 * 98 = 25185. The
    // 15-bit mask keeps the id positive when it is shifted up by 16.
    int even = 0, odd = 0;
    for (int i = 0; name[i]; ++i) {
        int c = static_cast<signed char>(name[i]);
        if (i % 2 == 0)
            even += c;
        else
            odd += c;
    }
    int id = (even + 256 * odd) & 0x7FFF;
    // A taken id moves on to the next, wrapping after 0x7FFF and passing over 0. The limit exceeds
    // the 32767 usable ids, so a result of 0 means that none is free.
    for (int tries = 0; tries < 65535; ++tries) {
        if (id != 0 && !id_used(id))
            return id;
        id = (id + 1) & 0x7FFF;
    }
    return 0;
}

int kova_button_code(KovaWindow *, int *code, const char *name)
{
    if (!name)
        return 0;
    name = resolve_alias(name);
    // Exact matches over all names go before loose ones, so a name that differs from another only
    // in case or blanks can still be reached.
    if (lookup_key_name(name, false, code) || lookup_key_name(name, true, code) || lookup_hex_name(name, code))
        return 1;
    std::string device_name;
    long index;
    if (!parse_device_item(name, "key", "button", &device_name, &index) || index < 0 || index >= KOVA_DEVICE_BUTTONS_MAX)
        return 0;
    std::lock_guard<std::recursive_mutex> hold(input.device_lock);
    KovaDevice *device = find_device(device_name.c_str());
    if (!device || device->button_count <= index)
        return 0;
    // Binding acquires the device, so its button changes make events from now on, and the flag
    // brings it into kova_devices_poll.
    device->buttons_bound = device->start_buttons(device);
    *code = device->base + static_cast<int>(index);
    return 1;
}

const char *kova_button_name(KovaWindow *, int code)
{
    for (const SpecialName &special : special_names)
        if (special.code == code)
            return special.name;
    char text[KOVA_DEVICE_NAME_MAX + 32];
    if (code < KOVA_KEY_BASE || code > KOVA_KEY_LAST) {
        std::lock_guard<std::recursive_mutex> hold(input.device_lock);
        uint32_t bits = static_cast<uint32_t>(code);
        KovaDevice *device = device_by_base(bits & 0xFFFF0000u);
        int index = static_cast<int>(bits & 0xFFFF);
        // Only buttons the device has: every name must read back as its code.
        if (!device || index >= device->button_count)
            return nullptr;
        std::snprintf(text, sizeof text, "%.200s button %d", device->name, index); // names are at most 200 long
        // Interned because text is a local buffer; the caller gets a string that lasts and must
        // not free it.
        return kova_intern(text);
    }
    int scan = code - KOVA_KEY_BASE;
    const char *system = kova_system_key_name(scan);
    if (*system)
        return system;
    for (int i = 0; i < kova_key_name_count; ++i)
        if (kova_key_names[i].scan == scan)
            return kova_key_names[i].name;
    // The last resort is the form that lookup_hex_name reads back, such as "0x1f" for scan code
    // 31.
    std::snprintf(text, sizeof text, "0x%x", scan);
    return kova_intern(text);
}

// ---- Axes ----

KovaAxis *kova_axis_open(KovaWindow *, const char *name)
{
    if (!name)
        return nullptr;
    name = resolve_alias(name);
    std::string device_name;
    long index;
    if (!parse_device_item(name, "axis", "axis", &device_name, &index) || index < 0)
        return nullptr;
    std::lock_guard<std::recursive_mutex> hold(input.device_lock);
    KovaDevice *device = find_device(device_name.c_str());
    if (!device || device->axis_count <= index)
        return nullptr;
    // Allocated before the device is acquired, so running out of memory leaves the device as it
    // was.
    auto *axis = static_cast<KovaAxis *>(std::malloc(sizeof(KovaAxis)));
    if (!axis)
        return nullptr;
    if (device->open_axes == 0) {
        if (!device->acquire(device)) {
            std::free(axis);
            return nullptr;
        }
        device->open_axes = 1;
    } else {
        ++device->open_axes;
    }
    // The handle refers to the device without owning it; kova_axis_close frees the handle alone.
    axis->device = device;
    axis->index = static_cast<int>(index);
    return axis;
}

// The meaning depends on the device: motion since the last read for the mouse, the position in the
// window for the cursor, the current value for a joystick. A null handle reads 0.
int32_t kova_axis_read(KovaAxis *axis)
{
    if (!axis)
        return 0;
    std::lock_guard<std::recursive_mutex> hold(input.device_lock);
    return axis->device->read_axis(axis->device, axis->index);
}

void kova_axis_close(KovaAxis *axis)
{
    if (!axis)
        return;
    std::lock_guard<std::recursive_mutex> hold(input.device_lock);
    KovaDevice *device = axis->device;
    if (--device->open_axes <= 0) {
        device->open_axes = 0;
        device->release(device);
    }
    std::free(axis);
}

// Lists the joystick axes, ended by null. The array is the vector's own storage, which opening or
// closing the input can move or shorten, so the pointer should not be kept across those calls. The
// names themselves are interned and stay valid.
const char *const *kova_axis_names(KovaWindow *)
{
    std::lock_guard<std::recursive_mutex> hold(input.device_lock);
    return input.axis_names.data();
}

