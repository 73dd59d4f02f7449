#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/scoped_env.h"
#include "data_folder_fixture.h"
#include "platform/kova_audio.h"
#include "platform/kova_log.h"
#include "platform/kova_time.h"
#include "platform/kova_window.h"
#include "resources/helpers.h"

using testsupport::ScopedEnv;

namespace {

// The log's entries without their "[h:mm:ss.hh] " prefixes. An entry may hold
// several lines; only lines that start an entry carry a prefix.
std::string log_bodies(const std::string &log)
{
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        std::string line = log.substr(at, end - at);
        if (line.size() > 1 && line[0] == '[') {
            size_t close = line.find("] ");
            if (close != std::string::npos)
                line = line.substr(close + 2);
        }
        out += line;
        at = end;
    }
    return out;
}

}  // namespace

TEST(DynArray, GrowsByDoublingAndKeepsOrder)
{
    DynArray array{nullptr, 0, 0, static_cast<int>(sizeof(int))};
    for (int i = 0; i < 70; i++) {
        dynarray_append(&array, &i);
        int capacity = array.capacity;
        EXPECT_EQ(capacity & (capacity / 16 - 1), 0);  // 16 times a power of two
        EXPECT_EQ(capacity % 16, 0);
    }
    EXPECT_EQ(array.count, 70);
    EXPECT_EQ(array.capacity, 128);
    for (int i = 0; i < 70; i++)
        EXPECT_EQ(*static_cast<int *>(dynarray_at(&array, i)), i);
    EXPECT_EQ(dynarray_at(&array, -1), nullptr);
    EXPECT_EQ(dynarray_at(&array, 70), nullptr);
    dynarray_free(&array);
    EXPECT_EQ(dynarray_at(&array, 0), nullptr);
}

TEST(DynArray, PointerListsHoldWholePointers)
{
    DynArray list{nullptr, 0, 0, DYNARRAY_POINTER_SIZE};
    std::vector<std::string> texts(40);
    for (int i = 0; i < 40; i++) {
        texts[i] = "item" + std::to_string(i);
        const char *p = texts[i].c_str();
        dynarray_append(&list, &p);
    }
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(dynarray_ptr_at(&list, i), texts[i].c_str());
    dynarray_free(&list);
}

static int compare_ints(const void *a, const void *b)
{
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return (x > y) - (x < y);
}

struct Wide {
    int key;
    char payload[13];
};

static int compare_wide(const void *a, const void *b)
{
    return compare_ints(&static_cast<const Wide *>(a)->key, &static_cast<const Wide *>(b)->key);
}

TEST(HeapSort, SortsAscendingForManySizes)
{
    std::srand(7);
    for (int n : {0, 1, 2, 3, 7, 16, 100, 1001}) {
        std::vector<int> values(n);
        for (int &v : values)
            v = std::rand() % 50;  // plenty of equal keys
        std::vector<int> expected = values;
        std::sort(expected.begin(), expected.end());
        heap_sort(values.data(), n, sizeof(int), compare_ints);
        EXPECT_EQ(values, expected) << "n=" << n;
    }
}

TEST(HeapSort, SwapsWholeOddSizedElements)
{
    std::vector<Wide> items;
    for (int i = 0; i < 50; i++) {
        Wide w{(i * 37) % 50, {}};
        std::snprintf(w.payload, sizeof w.payload, "k%d", w.key);
        items.push_back(w);
    }
    heap_sort(items.data(), static_cast<int>(items.size()), sizeof(Wide), compare_wide);
    for (int i = 0; i < 50; i++) {
        EXPECT_EQ(items[i].key, i);
        char expected[16];
        std::snprintf(expected, sizeof expected, "k%d", i);
        EXPECT_STREQ(items[i].payload, expected);
    }
}

class ConsoleRingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&console_ring, 0, sizeof console_ring);
        clock_ = 100.0;
        console_clock = &clock_;
        dir_ = testdata::make_temp_dir("console");
        log_path_ = dir_ + "/log.txt";
        unsetenv("KOVA_LOGFILE");
        kova_log_reset();
        kova_log(("KOVA_LOGFILE=" + log_path_).c_str());
    }
    void TearDown() override
    {
        console_clock = nullptr;
        kova_log_reset();
        std::filesystem::remove_all(dir_);
    }
    // What the log received after its two opening entries.
    std::string logged() const
    {
        std::string bodies = log_bodies(testdata::read_file(log_path_));
        std::string opening = "Logfile \"" + log_path_ + "\" opened\nKOVA 0.31\n";
        EXPECT_EQ(bodies.substr(0, opening.size()), opening);
        return bodies.substr(std::min(opening.size(), bodies.size()));
    }

    std::string dir_, log_path_;
    double clock_ = 0.0;  // the game clock the ring reads
};

// The ring keeps 127 characters of a line; the log gets the whole text, with
// a newline added only when it has none.
TEST_F(ConsoleRingTest, RingCutsLinesAndLogKeepsWholeTexts)
{
    const std::string long_text(2000, 'x');
    const std::string with_newline = std::string(126, 'n') + "\n";  // its newline survives the cut
    const std::string newline_cut = std::string(127, 'c') + "\n";   // its newline is cut off
    struct Case {
        std::string text;
        bool formatted;  // through console_printf
        std::string line;
    };
    const Case cases[] = {
        {long_text, false, std::string(127, 'x')},
        {long_text, true, std::string(127, 'x')},
        {with_newline, false, with_newline},
        {newline_cut, true, std::string(127, 'c')},
        {"", false, ""},
        {"short", true, "short"},
    };
    std::string expected_log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        int next = console_ring.next;
        if (c.formatted)
            console_printf("%s", c.text.c_str());
        else
            console_print(c.text.c_str());
        EXPECT_EQ(console_ring.next, next + 1);
        EXPECT_EQ(std::string(console_line_back(1)), c.line);
        expected_log += c.text;
        if (c.text.empty() || c.text.back() != '\n')
            expected_log += "\n";
    }
    EXPECT_EQ(logged(), expected_log);
}

TEST_F(ConsoleRingTest, LinesDropTwoSecondsAfterTheLastThenEveryFive)
{
    for (int i = 0; i < 6; i++) {
        clock_ = 100.0 + i * 0.01;
        console_print("message");
    }
    double last = clock_;
    EXPECT_EQ(console_ring.visible, 5);
    EXPECT_DOUBLE_EQ(console_ring.show_until, last + 2.0);

    // Run frames of 1/60 s and note when each line drops.
    std::vector<double> drops;
    int visible = console_ring.visible;
    for (double clock = last; clock < last + 30.0; clock += 1.0 / 60) {
        console_expire(clock);
        if (console_ring.visible != visible) {
            drops.push_back(clock - last);
            visible = console_ring.visible;
        }
    }
    ASSERT_EQ(drops.size(), 5u);
    const double expected[] = {2, 7, 12, 17, 22};
    for (int i = 0; i < 5; i++)
        EXPECT_NEAR(drops[i], expected[i], (i + 1) * 1.0 / 60 + 1e-9);
}

TEST_F(ConsoleRingTest, ThousandAndFirstMessageOverwritesTheFirst)
{
    console_print("first");
    for (int i = 1; i < CONSOLE_RING_LINES; i++)
        console_print("filler");
    EXPECT_STREQ(console_ring.lines[0], "first");
    console_print("latest\n");
    EXPECT_STREQ(console_ring.lines[0], "latest\n");
    EXPECT_EQ(console_ring.next, 1);
}

// A text that comes again and again (as a server can make it come with
// every datagram) is shown and logged once; then its repeats are counted and
// the count logged once a second, until a second passes without one, after
// which it is shown again. Other texts are shown in between, and with more
// texts than are remembered the oldest goes, its count told first.
TEST_F(ConsoleRingTest, ARepeatedTextIsShownOnceThenCountedEverySecond)
{
    auto at = [](int ms) { kova_time_set_fake(static_cast<int64_t>(ms) * 1000); };
    const int first_line = console_ring.next;
    for (int ms = 0; ms < 500; ms++) {
        at(ms);
        console_print_repeated("flood");
        if (ms == 200)
            console_print_repeated("other\n");
    }
    at(999);
    console_flush_repeats();
    at(1000);
    console_flush_repeats();
    for (int ms = 1000; ms < 1100; ms++) {
        at(ms);
        console_print_repeated("flood");
    }
    at(2000);
    console_flush_repeats();  // 100 more; "other" had none and is forgotten
    at(2500);
    console_print_repeated("other\n");
    at(3000);
    console_flush_repeats();  // "flood" had none: forgotten
    at(3100);
    console_print_repeated("flood");
    at(3200);
    console_print_repeated("flood");
    at(4000);
    for (int i = 1; i <= 9; i++) {
        const std::string text = "t" + std::to_string(i);
        console_print_repeated(text.c_str());
        console_print_repeated(text.c_str());
    }
    kova_time_set_fake(-1);

    std::vector<std::string> lines;
    for (int k = first_line; k != console_ring.next; k = (k + 1) % CONSOLE_RING_LINES)
        lines.emplace_back(console_ring.lines[k]);
    EXPECT_EQ(lines, (std::vector<std::string>{"flood", "other\n", "other\n", "flood", "t1", "t2", "t3", "t4",
                                               "t5", "t6", "t7", "t8", "t9"}));
    EXPECT_EQ(logged(), "flood\nother\n"
                        "Repeated 499 more times: flood\n"
                        "Repeated 100 more times: flood\n"
                        "other\nflood\n"
                        "t1\nt2\nt3\nt4\nt5\nt6\nt7\n"
                        "Repeated 1 more times: flood\n"
                        "t8\n"
                        "Repeated 1 more times: t1\n"
                        "t9\n");
}

TEST(InternString, EqualTextsShareOneCopy)
{
    char a[] = "Mud";
    char b[] = "Mud";
    const char *first = intern_string(a);
    EXPECT_EQ(intern_string(b), first);
    EXPECT_NE(intern_string("mud"), first);
    EXPECT_STREQ(first, "Mud");
    for (int i = 0; i < 100; i++)
        intern_string(("grow" + std::to_string(i)).c_str());
    EXPECT_EQ(intern_string("Mud"), first);
}

// A track with a hundred thousand texture names must not cost a compare
// against every earlier name for each new one.
TEST(InternString, ManyTextsCostAFewComparesEach)
{
    constexpr int COUNT = 20000;
    std::vector<const char *> stored;
    long long before = intern_string_compares;
    for (int i = 0; i < COUNT; i++)
        stored.push_back(intern_string(("@billboards/tree-" + std::to_string(i) + ".png").c_str()));
    for (int i = 0; i < COUNT; i++)
        ASSERT_EQ(intern_string(("@billboards/tree-" + std::to_string(i) + ".png").c_str()), stored[i]) << i;
    EXPECT_LE(intern_string_compares - before, 8LL * COUNT);
    EXPECT_STREQ(stored[COUNT - 1], "@billboards/tree-19999.png");
}

// Data files of every kind; only the PNGs whose base name starts with the
// prefix, and that are neither normal nor specular maps, are variants.
using GraphicsVariantFiles = testdata::DataFolders;

TEST_F(GraphicsVariantFiles, ListMatchingPngsInDataOrder)
{
    using testdata::write_file;
    for (const char *name : {"wheels-slick.png", "bikes/wheels-knobby.png", "wheels-slick_norm.png",
                             "bikes/wheels-knobby_spec.png", "wheels-road.PNG", "Wheels-caps.png",
                             "bikes/old-wheels-x.png", "wheels-dir/other.png", "wheels-mud.png.gz",
                             "wheels-mud.pngx", "crf250-red.png", "bikes/crf250-blue.png"})
        write_file(game() + name, "x");
    write_file(home() + "pack.ykb", testdata::make_archive({{"gear/wheels-chrome.png", "x"},
                                                            {"gear/wheels-chrome_norm.png", "x"}}));

    DynArray paths{nullptr, 0, 0, DYNARRAY_POINTER_SIZE};
    DynArray names{nullptr, 0, 0, DYNARRAY_POINTER_SIZE};
    struct Case {
        const char *prefix;
        std::vector<const char *> paths, names;
    };
    const Case cases[] = {
        {"wheels-",
         {nullptr, "@bikes/wheels-knobby.png", "@gear/wheels-chrome.png", "@wheels-slick.png"},
         {"default", "knobby", "chrome", "slick"}},
        {"crf250-", {nullptr, "@bikes/crf250-blue.png", "@crf250-red.png"}, {"default", "blue", "red"}},
        {"rider_head-", {nullptr}, {"default"}},
    };
    for (const Case &c : cases) {  // each call refills the same lists
        SCOPED_TRACE(c.prefix);
        list_graphics_variants(&paths, &names, c.prefix);
        ASSERT_EQ(paths.count, static_cast<int>(c.paths.size()));
        ASSERT_EQ(names.count, paths.count);
        for (int i = 0; i < paths.count; i++) {
            const char *path = static_cast<const char *>(dynarray_ptr_at(&paths, i));
            const char *name = static_cast<const char *>(dynarray_ptr_at(&names, i));
            EXPECT_STREQ(name, c.names[i]);
            if (!c.paths[i]) {
                EXPECT_EQ(path, nullptr);
                continue;
            }
            EXPECT_STREQ(path, c.paths[i]);
            // Both texts are the interned copies.
            EXPECT_EQ(path, intern_string(c.paths[i]));
            EXPECT_EQ(name, intern_string(c.names[i]));
        }
    }
    dynarray_free(&paths);
    dynarray_free(&names);
}

// Running out of memory closes the audio, then the window, then shows the box
// and ends the program with exit code 1.
TEST(OutOfMemoryStop, ClosesAudioThenWindowAndExitsWithTheBox)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the top: it finds the folder that
    // the parent made in its environment.
    const char *made = std::getenv("RL_TEST_OOM_DIR");
    std::string dir = made ? made : testdata::make_temp_dir("oom");
    ScopedEnv dir_env("RL_TEST_OOM_DIR", dir.c_str());
    std::string log_path = dir + "/log.txt";
    ScopedEnv log("KOVA_LOGFILE", log_path.c_str());
    ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    ScopedEnv options("KOVA_OPTIONS", "[dsnd:no]");
    ScopedEnv no_box("KOVA_NO_MESSAGE_BOX", "1");
    // Under the address sanitizer a failed allocation must return NULL too.
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::string asan_options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                               "allocator_may_return_null=1";
    ScopedEnv sanitizer("ASAN_OPTIONS", asan_options.c_str());

    EXPECT_EXIT(
        {
            kova_log_reset();
            kova_options_reset();
            if (!kova_audio_open(nullptr))
                _exit(3);
            if (!kova_open_window("Rutline test", 320, 200, 24, 0, 16, 0, 0))
                _exit(4);
            volatile size_t too_much = SIZE_MAX / 2;
            xmalloc(too_much);
            _exit(5);
        },
        ::testing::ExitedWithCode(1), "Error: Out of virtual memory\n");

    std::string bodies = log_bodies(testdata::read_file(log_path));
    size_t audio_end = bodies.find("Audio thread end\n");
    size_t window_end = bodies.find("Window shutdown complete\n");
    ASSERT_NE(audio_end, std::string::npos) << bodies;
    ASSERT_NE(window_end, std::string::npos) << bodies;
    EXPECT_LT(audio_end, bodies.find("Destroying window\n")) << bodies;
    std::filesystem::remove_all(dir);
}

TEST(GraphicsVariants, DefaultEntryComesFirst)
{
    DynArray paths{nullptr, 0, 0, DYNARRAY_POINTER_SIZE};
    DynArray names{nullptr, 0, 0, DYNARRAY_POINTER_SIZE};
    list_graphics_variants(&paths, &names, "zz-no-such-prefix-");
    ASSERT_EQ(paths.count, 1);
    ASSERT_EQ(names.count, 1);
    EXPECT_EQ(dynarray_ptr_at(&paths, 0), nullptr);
    EXPECT_STREQ(static_cast<const char *>(dynarray_ptr_at(&names, 0)), "default");
    // A second call refills rather than appends.
    list_graphics_variants(&paths, &names, "zz-no-such-prefix-");
    EXPECT_EQ(names.count, 1);
}
