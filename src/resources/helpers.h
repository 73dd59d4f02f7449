// Shared helpers: growable arrays, the allocation that stops on failure, the
// on-screen message ring, string interning, heap sort and the graphics
// variant lists.
#pragma once

#include <cstddef>

// The growable array used everywhere. A DynArray whose storage is NULL has
// not been created yet; the first append creates it with room for 16.
struct DynArray {
    void *items;
    int capacity;
    int count;
    int element_size;
};

// Pointer lists store the pointer itself: element size sizeof(void *).
constexpr int DYNARRAY_POINTER_SIZE = static_cast<int>(sizeof(void *));

void dynarray_create(DynArray *array, int element_size);
void dynarray_append(DynArray *array, const void *element);
void *dynarray_at(const DynArray *array, int index);
// The pointer stored at index of a pointer list, or NULL.
void *dynarray_ptr_at(const DynArray *array, int index);
void dynarray_free(DynArray *array);
// Test support: while set, a full array cannot grow, as when memory runs
// out: dynarray_append then leaves it as it was.
extern int dynarray_fail_growth;

void heap_sort(void *base, int count, int element_size, int (*compare)(const void *, const void *));

// Allocation that never returns on failure: the out-of-memory stop closes the
// audio and the window, shows "Out of virtual memory" and exits with code 1.
void *xmalloc(size_t size);
void *xcalloc(size_t count, size_t size);
void *xrealloc(void *block, size_t size);
char *xstrdup(const char *text);
[[noreturn]] void out_of_memory_stop();

constexpr int CONSOLE_RING_LINES = 1000;
constexpr int CONSOLE_LINE_SIZE = 128;
constexpr int CONSOLE_VISIBLE_MAX = 5;

struct ConsoleRing {
    char lines[CONSOLE_RING_LINES][CONSOLE_LINE_SIZE];
    int next;
    int visible;
    double show_until;
};

extern ConsoleRing console_ring;

// The clock console_print times the lines by, in seconds: the game clock,
// which the game layer points this at (it lives in the game's state). NULL
// reads as 0.
extern const double *console_clock;

void console_print(const char *text);
// printf-style form of console_print (the text is formatted first).
void console_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// console_print for a message that another program can make the game repeat
// at will, one for every datagram it sends: the first is shown and logged;
// while the same text keeps coming it is counted instead, and the count is
// logged once a second ("Repeated N more times: <text>"). A text that has
// not come for a second is shown again when it comes.
void console_print_repeated(const char *text);
// Logs the counts of repeats whose second is over and forgets texts that
// stopped coming; the multiplayer client calls it every tick.
void console_flush_repeats();
// Drops the oldest visible line once its time is up; the main loop calls it
// once per frame after the ticks, with the game clock in seconds.
void console_expire(double clock);
// The line k places back from the newest (k = 1 is the newest message).
const char *console_line_back(int k);

// The one stored copy of the text (made at its first call, never freed);
// equal texts give the same pointer. A lookup costs the same however many
// texts are stored.
const char *intern_string(const char *text);
// Text compares made by intern_string's lookups so far: a measure of its
// work for the tests.
extern long long intern_string_compares;

void list_graphics_variants(DynArray *paths, DynArray *names, const char *prefix);

struct GraphicsVariants {
    DynArray wheel_paths, wheel_names;
    DynArray bike_paths, bike_names;
    DynArray helmet_paths, helmet_names;
    DynArray gear_paths, gear_names;
};

extern GraphicsVariants graphics_variants;
