/*
 * Runs the command-line reader on made-up lines and compares what comes out with tables. The
 * helper scan puts the global options back to their start, lays the words out as an argv, fills in
 * the defaults, scans with stderr captured and hands back the status, the messages, the parsed
 * line and a copy of the options. In these tables a status of -1 means the line was accepted, 1
 * comes with a message, and 0 is what --open-home gives. One test drives match_option by hand on a
 * cursor, and the last asks which accepted lines open the editor.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/start_options.h"

namespace {

// What one scan left behind. The options are a copy, so the next scan does not change them;
// strings in line can point into the words of the scan and are to be read before scan is called
// again.
struct Scan {
    int status;
    std::string errors;
    CommandLine line;
    StartOptions options;
};

// Copied while the program's globals are set up, before a test has scanned anything, so it holds
// the values a fresh program starts with.
const StartOptions initial_options = options;

// What a --threads value that is no whole number of 0 or more is answered with.
constexpr char THREADS_BAD_ARG[] =
    "Bad arg for --threads: give a whole number of worker threads, 0 (none) or more; at most 8 run\n";

// The words are the arguments alone, without a program name in front: the first word is already an
// option or a file.
Scan scan(std::vector<std::string> words)
{
    // The scan writes into this global. Without the reset a --fugly from one case would still be
    // set in the next, and the cases that expect fugly to be 0 would fail.
    options = initial_options;
    // Static, so that pointers into the words stay good after the return; the next call replaces
    // the words and ends that.
    static std::vector<std::string> storage;
    storage = std::move(words);
    std::vector<char *> argv;
    // Taken by reference and only once storage has its final content: a pointer into a copy, or
    // into a vector that still grows, would dangle.
    for (std::string &w : storage)
        argv.push_back(w.data());
    Scan result;
    // The defaults go in before the scan, since many cases look at fields no word of theirs names,
    // such as demo_file for the empty line.
    command_line_defaults(&result.line);
    ::testing::internal::CaptureStderr();
    result.status = command_line_scan(static_cast<int>(argv.size()), argv.data(), &result.line);
    result.errors = ::testing::internal::GetCapturedStderr();
    result.options = options;
    return result;
}

}  // namespace

// The four words are used up as 1 + 2 + 1: a value after '=' takes one word, a value in the next
// word takes two, and the last --track stands alone.
TEST(MatchOption, SwitchesAndValueForms)
{
    char a0[] = "--track=x", a1[] = "--track", a2[] = "y", a3[] = "--track";
    char *args[] = {a0, a1, a2, a3};
    OptionCursor cursor{4, args, 0};
    const char *value = nullptr;
    // A failed match must leave the cursor where it is: the next line still finds the first word.
    EXPECT_EQ(match_option(&cursor, "--fugly", nullptr), 0);
    EXPECT_EQ(match_option(&cursor, "--track", &value), 1);
    EXPECT_STREQ(value, "x");
    EXPECT_EQ(match_option(&cursor, "--track", &value), 1);
    EXPECT_STREQ(value, "y");
    EXPECT_EQ(match_option(&cursor, "--track", &value), 1);  // last argument: no value
    // The option matched, but the "y" of the match before must not linger as its value.
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(cursor.left, 0);
    EXPECT_EQ(match_option(&cursor, "--track", &value), 0);
}

TEST(CommandLineScan, TableOfCases)
{
    // A case without a check, given as nullptr, is judged by its status and messages alone.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *errors;
        std::function<void(const Scan &)> check;
    };
    // Out-of-range numbers are pulled to the nearest limit, not refused: --fake-loss 150 becomes
    // 100. The --fake-lag value is scaled by a thousandth, so 250 gives 0.25, while 2500 would be
    // 2.5 and stops at 1. Text that is no number is an error for these options.
    const std::vector<Case> cases = {
        {{}, -1, "", [](const Scan &s) { EXPECT_EQ(s.line.demo_file, nullptr); }},
        {{"--fugly"}, -1, "", [](const Scan &s) { EXPECT_EQ(s.options.fugly, 1); }},
        {{"--fugly=1"}, 1, "bad option '--fugly=1'\n", nullptr},
        {{"-x"}, 1, "bad option '-x'\n", nullptr},
        {{"--track=x"}, -1, "", [](const Scan &s) { EXPECT_STREQ(s.line.track, "x"); }},
        {{"--track", "x"}, -1, "", [](const Scan &s) { EXPECT_STREQ(s.line.track, "x"); }},
        {{"--track", "--fugly"}, -1, "",
         [](const Scan &s) {
             // A value option takes the next word whatever it looks like, so --fugly is the
             // track's name here and the switch stays off.
             EXPECT_STREQ(s.line.track, "--fugly");
             EXPECT_EQ(s.options.fugly, 0);
         }},
        {{"--", "-x"}, -1, "", [](const Scan &s) { EXPECT_STREQ(s.line.demo_file, "-x"); }},
        {{"--fugly", "--"}, -1, "", [](const Scan &s) { EXPECT_EQ(s.line.demo_file, nullptr); }},
        {{"--", "--fugly"}, -1, "",
         [](const Scan &s) {
             // Behind "--" a word is a file name even when it spells a known option.
             EXPECT_STREQ(s.line.demo_file, "--fugly");
             EXPECT_EQ(s.options.fugly, 0);
         }},
        {{"a.rldemo"}, -1, "", [](const Scan &s) { EXPECT_STREQ(s.line.demo_file, "a.rldemo"); }},
        {{"a.rldemo", "b.rldemo"}, 1, "Too many files!\n", nullptr},
        {{"--texture-detail", "7"}, -1, "",
         [](const Scan &s) {
             // The general option sets both skips, and 7 is cut to 4; the ground option in the
             // next case leaves the other skip at its initial 0.
             EXPECT_EQ(s.options.texture_skip, 4);
             EXPECT_EQ(s.options.ground_texture_skip, 4);
         }},
        {{"--ground-texture-detail=2"}, -1, "",
         [](const Scan &s) {
             EXPECT_EQ(s.options.ground_texture_skip, 2);
             EXPECT_EQ(s.options.texture_skip, 0);
         }},
        {{"--roostfrequency", "5000"}, -1, "", [](const Scan &s) { EXPECT_EQ(s.options.roost_frequency, 1000); }},
        {{"--erode", "-3"}, -1, "", [](const Scan &s) { EXPECT_EQ(s.options.erode, 0.0f); }},
        {{"--lod-scale", "0"}, -1, "", [](const Scan &s) { EXPECT_FLOAT_EQ(s.options.lod_scale, 0.000001f); }},
        {{"--lod-bias", "-7.5"}, -1, "", [](const Scan &s) { EXPECT_FLOAT_EQ(s.options.lod_bias, -7.5f); }},
        {{"--detail", "0.5"}, -1, "", [](const Scan &s) { EXPECT_FLOAT_EQ(s.options.ground_detail, 0.5f); }},
        {{"--fake-lag", "2500"}, -1, "", [](const Scan &s) { EXPECT_FLOAT_EQ(s.line.fake_lag, 1.0f); }},
        {{"--fake-lag", "-5"}, -1, "", [](const Scan &s) { EXPECT_FLOAT_EQ(s.line.fake_lag, 0.0f); }},
        {{"--fake-lag", "250"}, -1, "", [](const Scan &s) { EXPECT_FLOAT_EQ(s.line.fake_lag, 0.25f); }},
        {{"--fake-loss", "150"}, -1, "", [](const Scan &s) { EXPECT_EQ(s.line.fake_loss, 100); }},
        {{"--threads", "3"}, -1, "",
         [](const Scan &s) {
             EXPECT_EQ(s.line.has_threads, 1);
             EXPECT_EQ(s.line.threads, 3);
         }},
        {{"--threads", "0"}, -1, "", [](const Scan &s) { EXPECT_EQ(s.line.threads, 0); }},
        // The number asked for is kept: start-up runs at most 8 and says so.
        {{"--threads", "500"}, -1, "", [](const Scan &s) { EXPECT_EQ(s.line.threads, 500); }},
        {{"--threads", "-1"}, 1, THREADS_BAD_ARG, nullptr},
        {{"--threads", "zz"}, 1, THREADS_BAD_ARG, nullptr},
        {{"--chase-center", "1,2"}, 1, "Bad arg for --chase-center\n", nullptr},
        {{"--chase-center", "1,2,3,4"}, -1, "",
         [](const Scan &s) {
             // Two numbers are too few and end in an error, while a fourth one does no harm: the
             // first three are used.
             EXPECT_FLOAT_EQ(s.line.chase_center[0], 1.0f);
             EXPECT_FLOAT_EQ(s.line.chase_center[2], 3.0f);
         }},
        {{"--connect", "rutline:host:19800"}, -1, "",
         [](const Scan &s) { EXPECT_STREQ(s.line.connect, "host:19800"); }},
        {{"--connect=host"}, -1, "", [](const Scan &s) { EXPECT_STREQ(s.line.connect, "host"); }},
        {{"--bikes", "3", "--warp"}, -1, "--bikes doesn't do anything anymore\n",
         [](const Scan &s) { EXPECT_EQ(s.line.warp, 1); }},
        {{"--width", "abc", "--height", "600"}, -1, "",
         [](const Scan &s) {
             // A width that is no number is passed over without a message: its flag stays 0 and
             // the scan goes on to --height.
             EXPECT_EQ(s.line.has_width, 0);
             EXPECT_EQ(s.line.has_height, 1);
             EXPECT_EQ(s.line.height, 600);
         }},
        {{"--rotate-lineup", "x"}, -1, "", [](const Scan &s) { EXPECT_EQ(s.line.has_rotate_lineup, 0); }},
        {{"--depth", "32", "--draw-fps", "1"}, -1, "",
         [](const Scan &s) {
             EXPECT_EQ(s.line.colour_bits, 32);
             EXPECT_EQ(s.line.draw_fps, 1);
         }},
        {{"--record-audio", "out.raw", "--record-video", "--hidden-hud", "--hidden-pause"}, -1, "",
         [](const Scan &s) {
             EXPECT_STREQ(s.line.record_audio, "out.raw");
             EXPECT_EQ(s.line.record_video, 1);
             EXPECT_EQ(s.line.show_hud, 0);
             EXPECT_EQ(s.line.show_pause, 0);
         }},
        {{"--debug"}, -1, "", [](const Scan &s) { EXPECT_EQ(s.options.verbose, 1); }},
        {{"--super-debug"}, -1, "", [](const Scan &s) { EXPECT_EQ(s.options.verbose, 2); }},
        {{"--open-home", "--bogus"}, 0, "", [](const Scan &s) { EXPECT_EQ(s.line.open_home, 1); }},
        // A value option given last has no value: a number does not parse,
        // and every other value is missing; the idle --bikes goes on.
        {{"--lod-bias"}, 1, "Bad arg for --lod-bias\n", nullptr},
        {{"--fugly", "--track"}, 1, "option '--track' needs a value\n", nullptr},
        {{"--bikes"}, -1, "--bikes doesn't do anything anymore\n", nullptr},
        // Values that are not finite would slip past the clamps.
        {{"--erode", "nan"}, 1, "Bad arg for --erode\n", nullptr},
        {{"--lod-scale", "inf"}, 1, "Bad arg for --lod-scale\n", nullptr},
        {{"--fake-lag", "nan"}, 1, "Bad arg for --fake-lag\n", nullptr},
        {{"--chase-center", "1,nan,3"}, 1, "Bad arg for --chase-center\n", nullptr},
    };
    // Options that refuse a value they cannot parse, with one wording for the lot. --threads
    // refuses too but has a message of its own, so its cases are in the table.
    for (const char *option : {"--texture-detail", "--ground-texture-detail", "--roostfrequency", "--erode", "--detail",
                               "--max-detail-distance", "--lod-scale", "--lod-bias", "--lock-fps", "--fake-lag",
                               "--fake-loss", "--chase-center"}) {
        Scan s = scan({option, "zz"});
        EXPECT_EQ(s.status, 1) << option;
        EXPECT_EQ(s.errors, std::string("Bad arg for ") + option + "\n");
    }
    // Options that fail only when no word follows. What the value says does not matter to the
    // status, which is why --width is here although "abc" gives it no number.
    for (const char *option : {"--record-audio", "--rotate-lineup", "--width", "--height", "--depth", "--draw-fps",
                               "--draw-time", "--draw-ping", "--draw-render-stats", "--track", "--connect",
                               "--password"}) {
        Scan s = scan({option});
        EXPECT_EQ(s.status, 1) << option;
        EXPECT_EQ(s.errors, std::string("option '") + option + "' needs a value\n");
        // Given a value, even an empty one, the option is content.
        EXPECT_EQ(scan({option, ""}).status, -1) << option;
    }
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        Scan s = scan(c.args);
        EXPECT_EQ(s.status, c.status) << shown;
        EXPECT_EQ(s.errors, c.errors) << shown;
        // The check is skipped after a wrong status, where the fields would only add failures that
        // follow from the first, and when the case has none, since calling an empty std::function
        // throws.
        if (c.check && s.status == c.status) {
            SCOPED_TRACE(shown);
            c.check(s);
        }
    }
}

// The editor opens at start only for --editor with a track named: a demo to
// play or a server to join goes first, and --editor alone only makes the
// editor reachable with Tab.
TEST(CommandLineScan, WhichLinesOpenTheEditor)
{
    // Each case needs at least one word, because the failure messages read args[0].
    const struct {
        std::vector<std::string> args;
        int opens;
    } cases[] = {
        {{"--editor", "--track", "rabbithill"}, 1},
        {{"--track=oval", "--editor"}, 1},
        {{"--editor"}, 0},
        {{"--track", "rabbithill"}, 0},
        {{"--editor", "--track", "rabbithill", "race.rldemo"}, 0},
        {{"--editor", "--track", "rabbithill", "--connect", "host"}, 0},
    };
    for (const auto &c : cases) {
        Scan s = scan(c.args);
        // A line that was refused says nothing about the editor, so the test stops here instead of
        // comparing.
        ASSERT_EQ(s.status, -1) << c.args[0];
        EXPECT_EQ(command_line_opens_editor(&s.line), c.opens) << c.args.size() << " arguments from " << c.args[0];
    }
}
