/*
 * Holds low-level tools that build on each other: byte-copying growable arrays, allocation that
 * exits on failure, an in-place sort, console messages and interned strings. Console text goes to
 * the log at full length and, cut to size, into a ring; the repeat filter sits in front of that
 * path and lets a text through once while it keeps coming. Interning keeps its copies in a
 * growable array beside a hash index, and the variant lists store interned pointers. The ring, the
 * repeat list and the intern table are plain globals used without a lock.
 */
#include "resources/helpers.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/kova_audio.h"
#include "platform/kova_log.h"
#include "platform/kova_time.h"
#include "platform/kova_window.h"
#include "resources/data_dir.h"
#include "resources/strings.h"

// Being a zeroed global, its unwritten lines read as empty strings. The field next is the slot the
// next message will take, so the newest message sits one before it.
ConsoleRing console_ring;
const double *console_clock;
GraphicsVariants graphics_variants;

// Storage the array already holds is not freed here, so call this on an array that has none.
void dynarray_create(DynArray *array, int element_size)
{
    array->items = xmalloc(static_cast<size_t>(16) * static_cast<size_t>(element_size));
    array->capacity = 16;
    array->count = 0;
    array->element_size = element_size;
}

int dynarray_fail_growth = 0;

// The element must not point into the array's own storage, because growth can move that storage
// before the copy is made.
void dynarray_append(DynArray *array, const void *element)
{
    if (!array->items) {
        // The element size must have been set by the creator of the array.
        dynarray_create(array, array->element_size > 0 ? array->element_size : DYNARRAY_POINTER_SIZE);
    }
    if (array->count == array->capacity) {
        size_t bytes = static_cast<size_t>(array->capacity) * 2 * static_cast<size_t>(array->element_size);
        // Plain realloc into a separate pointer, not xrealloc: on failure the old block stays
        // valid and the program goes on. A full array of 16 pointers of 8 bytes asks for 16 * 2 *
        // 8 = 256 bytes.
        void *grown = dynarray_fail_growth ? nullptr : std::realloc(array->items, bytes);
        if (!grown)
            return;  // left as it was; the element is not appended
        array->items = grown;
        array->capacity *= 2;
    }
    std::memcpy(static_cast<char *>(array->items) + static_cast<size_t>(array->count) * array->element_size,
                element, static_cast<size_t>(array->element_size));
    array->count++;
}

// The address returned holds until an append grows the array or the array is freed.
void *dynarray_at(const DynArray *array, int index)
{
    if (!array->items || index < 0 || index >= array->count)
        return nullptr;
    return static_cast<char *>(array->items) + static_cast<size_t>(index) * array->element_size;
}

// A stored NULL and an index out of range both give NULL; compare the index with count to tell
// them apart.
void *dynarray_ptr_at(const DynArray *array, int index)
{
    void *slot = dynarray_at(array, index);
    if (!slot)
        return nullptr;
    void *value;
    std::memcpy(&value, slot, sizeof value);
    return value;
}

void dynarray_free(DynArray *array)
{
    // The element size is kept, so a later append creates storage for elements of the same size.
    std::free(array->items);
    array->items = nullptr;
    array->capacity = 0;
    array->count = 0;
}

static void swap_bytes(char *a, char *b, int size)
{
    for (int i = 0; i < size; i++) {
        char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Lets element p sink in a max-heap of h elements: it trades places with the larger of its
// children, 2p + 1 and 2p + 2, until neither is greater. Both subtrees below p must already be
// heaps.
static void sift_down(char *base, int p, int h, int size, int (*compare)(const void *, const void *))
{
    int c = 2 * p + 1;
    while (c < h) {
        if (c + 1 < h && compare(base + static_cast<size_t>(c + 1) * size, base + static_cast<size_t>(c) * size) > 0)
            c++;
        if (compare(base + static_cast<size_t>(c) * size, base + static_cast<size_t>(p) * size) <= 0)
            break;
        swap_bytes(base + static_cast<size_t>(c) * size, base + static_cast<size_t>(p) * size, size);
        p = c;
        c = 2 * p + 1;
    }
}

// Sorts in place, ascending by compare; equal elements may change their order. With 3, 1, 2 the
// root is already largest; swapping it to the end gives 2, 1, 3, and the next swap gives 1, 2, 3.
void heap_sort(void *base, int count, int element_size, int (*compare)(const void *, const void *))
{
    char *bytes = static_cast<char *>(base);
    if (count < 2)
        return;
    // Starts at the last element that has a child: for 5 elements that is index 1, with children 3
    // and 4.
    for (int p = count / 2 - 1; p >= 0; p--)
        sift_down(bytes, p, count, element_size, compare);
    for (int h = count - 1; h > 0; h--) {
        swap_bytes(bytes, bytes + static_cast<size_t>(h) * element_size, element_size);
        sift_down(bytes, 0, h, element_size, compare);
    }
}

void out_of_memory_stop()
{
    kova_audio_close();
    if (KovaWindow *window = kova_current_window())
        kova_close_window(window);
    kova_message_box("Error", "Out of virtual memory");
    std::exit(1);
}

void *xmalloc(size_t size)
{
    // malloc(0) may return NULL without having failed, so one byte is requested to keep NULL
    // meaning failure.
    void *block = std::malloc(size ? size : 1);
    if (!block)
        out_of_memory_stop();
    return block;
}

void *xcalloc(size_t count, size_t size)
{
    void *block = std::calloc(count ? count : 1, size ? size : 1);
    if (!block)
        out_of_memory_stop();
    return block;
}

void *xrealloc(void *block, size_t size)
{
    // A size of 0 must not reach realloc, which may then free the block and return NULL.
    void *grown = std::realloc(block, size ? size : 1);
    if (!grown)
        out_of_memory_stop();
    return grown;
}

char *xstrdup(const char *text)
{
    size_t length = std::strlen(text);
    char *copy = static_cast<char *>(xmalloc(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

void console_print(const char *text)
{
    size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n')
        kova_log("%s", text);
    else
        kova_log("%s\n", text);

    char *line = console_ring.lines[console_ring.next];
    console_ring.next = (console_ring.next + 1) % CONSOLE_RING_LINES;
    // Cuts the text to 127 characters plus the terminator; a trailing newline is stored as it
    // came.
    std::snprintf(line, CONSOLE_LINE_SIZE, "%s", text);
    if (console_ring.visible <= CONSOLE_VISIBLE_MAX - 1)
        console_ring.visible++;
    console_ring.show_until = (console_clock ? *console_clock : 0.0) + 2.0;
}

void console_printf(const char *format, ...)
{
    // Formatted at full length: the log gets the whole text, only the ring
    // line is cut.
    va_list args, again;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    console_print(text.c_str());
}

namespace {

// A text console_print_repeated showed, and its repeats since `since`.
struct RepeatedText {
    std::string text;
    // When the text was shown or its repeats last logged; log_repeats moves it on.
    int64_t since_us;
    long repeats;
};

constexpr size_t REPEATED_TEXTS = 8;
constexpr int64_t REPEAT_PERIOD_US = 1000000;
std::vector<RepeatedText> repeated_texts;

int64_t log_clock_us()
{
    long seconds, microseconds;
    kova_time_now(&seconds, &microseconds);
    return static_cast<int64_t>(seconds) * 1000000 + microseconds;
}

void log_repeats(RepeatedText &r, int64_t now)
{
    if (r.repeats == 0)
        return;
    size_t length = r.text.size();
    // The format adds its own newline, so the text's own is dropped.
    if (length > 0 && r.text[length - 1] == '\n')
        length--;
    kova_log("Repeated %ld more times: %.*s\n", r.repeats, static_cast<int>(std::min<size_t>(length, 100)),
             r.text.c_str());
    r.repeats = 0;
    r.since_us = now;
}

}  // namespace

// A text shown at 0 s and repeated at 0.4 s has its count logged by a flush at 1 s, which starts a
// new period. If nothing more comes, a flush at 2 s forgets it. The index stays put after an
// erase, since the next entry has moved into that place.
void console_flush_repeats()
{
    const int64_t now = log_clock_us();
    for (size_t i = 0; i < repeated_texts.size();) {
        RepeatedText &r = repeated_texts[i];
        if (now - r.since_us < REPEAT_PERIOD_US) {
            i++;
        } else if (r.repeats > 0) {
            log_repeats(r, now);
            i++;
        } else {
            repeated_texts.erase(repeated_texts.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void console_print_repeated(const char *text)
{
    // Must come before the search: it drops texts whose quiet second has passed, so they are shown
    // again instead of counted.
    console_flush_repeats();
    for (RepeatedText &r : repeated_texts)
        if (r.text == text) {
            r.repeats++;
            return;
        }
    const int64_t now = log_clock_us();
    if (repeated_texts.size() >= REPEATED_TEXTS) {
        // The one shown longest ago makes room, its count told first.
        auto oldest = std::min_element(repeated_texts.begin(), repeated_texts.end(),
                                       [](const RepeatedText &a, const RepeatedText &b) { return a.since_us < b.since_us; });
        log_repeats(*oldest, now);
        repeated_texts.erase(oldest);
    }
    repeated_texts.push_back({text, now, 0});
    console_print(text);
}

void console_expire(double clock)
{
    // At most one line goes per call, and the next gets 5 more seconds. With three lines and
    // show_until at 12, a call at 12.5 leaves two until 17.5, unless a new print resets the time.
    if (clock > console_ring.show_until && console_ring.visible > 0) {
        console_ring.visible--;
        console_ring.show_until = clock + 5.0;
    }
}

const char *console_line_back(int k)
{
    // The remainder of a negative number is negative in C++, hence the added ring size: next = 0
    // and k = 1 give -1, then 999.
    int index = ((console_ring.next - k) % CONSOLE_RING_LINES + CONSOLE_RING_LINES) % CONSOLE_RING_LINES;
    return console_ring.lines[index];
}

long long intern_string_compares = 0;

namespace {

// Text compares of the interning lookup, counted.
struct InternEqual {
    bool operator()(std::string_view a, std::string_view b) const
    {
        intern_string_compares++;
        return a == b;
    }
};

// The stored copies, and an index of them by their text: a lookup costs
// the same however many texts are stored.
DynArray intern_table;
using InternIndex = std::unordered_set<std::string_view, std::hash<std::string_view>, InternEqual>;

// Made at the first use and never destroyed, so that texts can be interned
// from the very start of the program to its very end.
InternIndex &intern_index()
{
    static InternIndex *index = new InternIndex;
    return *index;
}

}  // namespace

const char *intern_string(const char *text)
{
    if (!intern_table.items)
        dynarray_create(&intern_table, DYNARRAY_POINTER_SIZE);
    // The index holds views into the stored copies, so a copy must never be freed or changed. Each
    // view spans a whole copy, which is why its data can be returned as a terminated string.
    auto found = intern_index().find(std::string_view(text));
    if (found != intern_index().end())
        return found->data();
    char *copy = xstrdup(text);
    // A copy that cannot be remembered is still returned.
    int before = intern_table.count;
    dynarray_append(&intern_table, &copy);
    // The append returns nothing, so the count shows whether the copy was taken; only then is it
    // indexed.
    if (intern_table.count > before)
        intern_index().insert(std::string_view(copy));
    return copy;
}

void list_graphics_variants(DynArray *paths, DynArray *names, const char *prefix)
{
    if (!paths->items)
        dynarray_create(paths, DYNARRAY_POINTER_SIZE);
    if (!names->items)
        dynarray_create(names, DYNARRAY_POINTER_SIZE);
    // Old entries can be dropped without freeing, as they are interned strings, a literal or NULL.
    paths->count = 0;
    names->count = 0;

    // Entry 0 pairs a NULL path with the name "default". The two lists run in parallel, so one
    // index serves both.
    const char *none = nullptr;
    const char *default_name = "default";
    dynarray_append(paths, &none);
    dynarray_append(names, &default_name);

    const char *const *files = data_file_list();
    if (!files)
        return;
    size_t prefix_length = std::strlen(prefix);
    for (int i = 0; files[i]; i++) {
        const char *name = files[i];
        if (!string_ends_with(name, ".png") || string_ends_with(name, "_norm.png") || string_ends_with(name, "_spec.png"))
            continue;
        const char *slash = std::strrchr(name, '/');
        const char *base = slash ? slash + 1 : name;
        // The prefix and the ".png" must not overlap, or there is no name between.
        if (std::strncmp(base, prefix, prefix_length) != 0 || std::strlen(base) < prefix_length + 4)
            continue;

        size_t length = std::strlen(name);
        // Two extra bytes: the leading '@' and the terminator.
        char *at_path = static_cast<char *>(xmalloc(length + 2));
        at_path[0] = '@';
        std::memcpy(at_path + 1, name, length + 1);
        const char *path = intern_string(at_path);
        std::free(at_path);

        // With prefix "wheel_", "wheel_red.png" has 13 characters, and 13 - 6 - 4 leaves the 3 of
        // "red".
        std::string_view word(base + prefix_length, std::strlen(base) - prefix_length - 4);
        char variant[256];
        // The view has no terminator after the word, and intern_string needs one. Names longer
        // than 255 characters are cut; the path keeps its full length.
        std::snprintf(variant, sizeof variant, "%.*s", static_cast<int>(word.size()), word.data());
        const char *variant_name = intern_string(variant);
        dynarray_append(paths, &path);
        dynarray_append(names, &variant_name);
    }
}
