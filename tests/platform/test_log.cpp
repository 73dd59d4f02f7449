/*
 * Checks the log, the option lookup and the clock by setting environment variables, calling the
 * functions and reading the log file back from disk. The log's choice of file and the parsed
 * options are process-wide and settled on first use, so a test sets the variables first, then
 * resets, then makes its calls. Some tests also replace the clock with a fixed time, which makes
 * prefixes and entry lengths predictable. Expected log text is compared after the time prefixes
 * have been stripped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "common/read_file.h"
#include "platform/kova_log.h"
#include "platform/kova_time.h"

using testsupport::read_file;

namespace {

// The process id keeps two runs of the tests at the same time from sharing a file.
std::string temp_path(const char *name)
{
    return std::string(::testing::TempDir()) + "rl_log_" + std::to_string(getpid()) + "_" + name;
}

// Drops the "[h:mm:ss.hh] " prefixes so entries can be compared.
std::string strip_prefixes(const std::string &log)
{
    std::string out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first "] " ends the prefix, so later brackets in an entry's text stay in the
        // result.
        size_t close = line.find("] ");
        EXPECT_EQ(line[0], '[') << line;
        // getline drops the newline and this puts one back, so a last line without a newline
        // compares equal to one with it.
        out += line.substr(close + 2) + "\n";
    }
    return out;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable goes before the reset, so that the first entry of the test makes its choice
        // with no path set. Without the reset, the choice made by an earlier test would still
        // hold.
        unsetenv("KOVA_LOGFILE");
        kova_log_reset();
    }
    void TearDown() override
    {
        unsetenv("KOVA_LOGFILE");
        kova_log_reset();
    }
};

}  // namespace

TEST(LogPrefix, FormatsHoursMinutesSecondsHundredths)
{
    // Hundredths are cut, not rounded: 999000 microseconds give 99, so 59.999 seconds do not turn
    // into a minute. Hours are not padded and do not wrap at 24, hence "100:59:59.01".
    struct Case {
        long seconds, microseconds;
        const char *expected;
    } cases[] = {
        {3600 + 120 + 5, 500000, "[1:02:05.50] "},
        {0, 0, "[0:00:00.00] "},
        {59, 999000, "[0:00:59.99] "},
        {100 * 3600 + 59 * 60 + 59, 10000, "[100:59:59.01] "},
    };
    for (const Case &c : cases) {
        char out[64];
        kova_log_prefix(out, sizeof out, c.seconds, c.microseconds);
        EXPECT_STREQ(out, c.expected);
    }
}

TEST_F(LogTest, ConfigurationMessageOpensItsPathWithoutWritingItself)
{
    std::string path = temp_path("config.txt");
    std::string message = "KOVA_LOGFILE=" + path;
    // The fake time is in microseconds: 3725.5 seconds is 3725500000, too large for 32 bits, hence
    // the LL.
    kova_time_set_fake((3600LL + 120 + 5) * 1000000 + 500000);
    kova_log("%s", message.c_str());  // not the configuration message: format is "%s"
    // The entry above found no path and so settled on having no log. Without this reset the real
    // configuration message would come too late.
    kova_log_reset();
    kova_log(message.c_str());
    kova_log("second %d\n", 2);
    kova_error("broken");
    kova_time_set_fake(-1);
    std::string log = read_file(path);
    // The prefix "[1:02:05.50] " is 13 characters long.
    EXPECT_EQ(log.substr(0, 13), "[1:02:05.50] ");
    EXPECT_EQ(strip_prefixes(log), "Logfile \"" + path + "\" opened\nKOVA 0.31\nsecond 2\nError: broken\n");
    std::remove(path.c_str());
}

TEST_F(LogTest, PathWithPercentSignsIsTakenLiterally)
{
    // The path is part of a format string and is repeated in the opening entry. If either were
    // formatted, %s and %n would use arguments that were not passed.
    std::string path = temp_path("odd%s%n.txt");
    std::string message = "KOVA_LOGFILE=" + path;
    kova_log(message.c_str());
    kova_log("after\n");
    EXPECT_EQ(strip_prefixes(read_file(path)), "Logfile \"" + path + "\" opened\nKOVA 0.31\nafter\n");
    std::remove(path.c_str());
}

TEST_F(LogTest, EnvironmentWinsAndAppendsWithDoubleArrow)
{
    std::string env_path = temp_path("env.txt");
    std::string home_path = temp_path("home.txt");
    {
        // The inner scope closes the stream, so the old line is on disk before the log appends to
        // the file.
        std::ofstream old(env_path);
        old << "old line\n";
    }
    setenv("KOVA_LOGFILE", (">>" + env_path).c_str(), 1);
    kova_log(("KOVA_LOGFILE=" + home_path).c_str());
    kova_log("hello\n");
    std::string log = read_file(env_path);
    EXPECT_EQ(log.substr(0, 9), "old line\n");
    EXPECT_EQ(strip_prefixes(log.substr(9)), "Logfile \"" + env_path + "\" opened\nKOVA 0.31\nhello\n");
    // The losing path must not even be created, not just left empty.
    EXPECT_NE(access(home_path.c_str(), F_OK), 0);

    // A single ">" truncates.
    kova_log_reset();
    setenv("KOVA_LOGFILE", (">" + env_path).c_str(), 1);
    kova_log("fresh\n");
    // The whole file is compared here, so "old line" and the first run's entries must be gone.
    EXPECT_EQ(strip_prefixes(read_file(env_path)), "Logfile \"" + env_path + "\" opened\nKOVA 0.31\nfresh\n");
    std::remove(env_path.c_str());
}

TEST_F(LogTest, NoPathMeansNoLogAndNoRetry)
{
    std::string path = temp_path("late.txt");
    kova_log("nobody hears this\n");
    kova_log(("KOVA_LOGFILE=" + path).c_str());  // too late: the choice was made
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// However many entries come, the file stops at its limit: every entry that
// fits is there whole, then one line says the log is full, and nothing
// after it is written; a file appended to counts what it held before.
TEST_F(LogTest, TheFileStopsGrowingAtItsLimitAndSaysSo)
{
    const struct {
        const char *mode;
        // 1500 bytes leave room for some entries; 5000 are already past the limit, so only the
        // notice may be added.
        size_t held_before;
    } cases[] = {{">", 0}, {">>", 0}, {">>", 1500}, {">>", 5000}};
    constexpr long LIMIT = 2000;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.held_before));
        std::string path = temp_path("limit.txt");
        const std::string held(c.held_before, 'h');
        // The temporary stream is closed at the end of this statement, so the file has its full
        // size before the log opens it.
        std::ofstream(path, std::ios::binary) << held;
        kova_log_reset();
        kova_log_limit = LIMIT;
        kova_time_set_fake(0);  // entries of 13 + 21 bytes
        setenv("KOVA_LOGFILE", (c.mode + path).c_str(), 1);
        // 200 entries of 34 bytes make 6800, well over the limit in every case.
        for (int i = 0; i < 200; i++)
            kova_log("entry %03d of a flood\n", i);
        kova_log("after the limit\n");
        kova_log_reset();
        // Limit and clock are put back before the first ASSERT, which would leave the test early
        // and pass them on to later ones.
        kova_log_limit = KOVA_LOG_LIMIT_BYTES;
        kova_time_set_fake(-1);

        std::string log = read_file(path);
        if (std::string(c.mode) == ">>") {
            ASSERT_EQ(log.compare(0, held.size(), held), 0);
            log.erase(0, held.size());
        }
        const std::string notice = "Log file full (2000 bytes): nothing more is written to it\n";
        // Neither the notice's text nor the flood entries contain a "[", so the last one in the
        // file starts the notice's prefix.
        const size_t last = log.rfind('[');
        ASSERT_NE(last, std::string::npos);
        EXPECT_EQ(strip_prefixes(log.substr(last)), notice);
        EXPECT_EQ(log.find("after the limit"), std::string::npos);
        // Before the notice: whole entries in order, up to the limit, and the
        // next one would not have fitted.
        const long kept = static_cast<long>(c.held_before + last);
        // The notice is not counted and may lie beyond the limit. With 5000 bytes held, nothing
        // else is added, so kept stays 5000.
        EXPECT_LE(kept, std::max<long>(LIMIT, static_cast<long>(c.held_before)));
        if (c.held_before < static_cast<size_t>(LIMIT)) {
            EXPECT_GT(kept + 34, LIMIT);
        }
        std::istringstream lines(strip_prefixes(log.substr(0, last)));
        int next = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("entry ", 0) != 0)
                continue;
            char expected[32];
            // Counting up from 000 shows that no entry was dropped before the limit was reached.
            std::snprintf(expected, sizeof expected, "entry %03d of a flood", next++);
            EXPECT_EQ(line, expected);
        }
        // Entries are expected with 0 or 1500 bytes held and none with 5000; 1900 merely separates
        // these cases.
        EXPECT_EQ(next > 0, c.held_before < 1900u);
        std::remove(path.c_str());
    }
}

TEST(KovaOptions, TableOfCases)
{
    // Names are cut to 60 characters before they are looked for.
    const std::string sixty(60, 'q');
    const std::string long_item = std::string("[").append(sixty).append(":no]");
    const std::string long_name = sixty + "-and-more";
    // One character short of the cut name, so it must not match. A cut at 59 would make it match
    // and give 0.
    const std::string item_59 = std::string("[").append(sixty, 0, 59).append(":no]");
    // The rows fix these rules: names and boolean words are case-sensitive, the first matching
    // item wins, and text around items is ignored. A number may follow a space or a sign, ends at
    // the first character that is not a digit, and is held at the largest int. An unusable value
    // gives the default.
    struct Case {
        const char *options;
        const char *name;
        bool boolean;
        int default_value;
        int expected;
    } cases[] = {
        {"", "dsnd", true, 1, 1},
        {"[dsnd:no]", "dsnd", true, 1, 0},
        {"[dsnd:off]", "dsnd", true, 1, 0},
        {"[threaded:yes]", "threaded", true, 0, 1},
        {"[threaded:on]", "threaded", true, 0, 1},
        {"[threaded:YES]", "threaded", true, 0, 0},
        {"[threaded:maybe]", "threaded", true, 1, 1},
        {"[dsnd:no] junk [dsnd:yes]", "dsnd", true, 1, 0},
        {"x[waveout:no]y", "waveout", true, 1, 0},
        {"[dsnd:no]", "waveout", true, 1, 1},
        {"[sound-rate: 44100]", "sound-rate", false, 22050, 44100},
        {"[sound-rate:abc]", "sound-rate", false, 22050, 22050},
        {"[sound-rate:44100abc]", "sound-rate", false, 22050, 44100},
        {"[sound-rate:-5]", "sound-rate", false, 22050, -5},
        {"[sound-rate:99999999999]", "sound-rate", false, 22050, 2147483647},
        {"[sound-channels:8][sound-channels:4]", "sound-channels", false, 16, 8},
        {"[sound-mixahead:]", "sound-mixahead", false, 125, 125},
        {"[sound-rate:+48000]", "sound-rate", false, 22050, 48000},
        {"[sound-rate:-]", "sound-rate", false, 22050, 22050},
        {"[dsnd:no", "dsnd", true, 1, 1},                      // the "]" belongs to a boolean value
        {"[sound-rate:8000", "sound-rate", false, 22050, 8000},  // a number needs none
        {"[dsnd: no]", "dsnd", true, 1, 1},
        {"[Dsnd:no]", "dsnd", true, 1, 1},
        {long_item.c_str(), long_name.c_str(), true, 1, 0},
        {long_item.c_str(), sixty.c_str(), true, 1, 0},
        {item_59.c_str(), long_name.c_str(), true, 1, 1},
    };
    for (const Case &c : cases) {
        setenv("KOVA_OPTIONS", c.options, 1);
        // Without this, each row would be answered from the options text of the row before.
        kova_options_reset();
        int got = c.boolean ? kova_option_bool(c.name, c.default_value) : kova_option_int(c.name, c.default_value);
        EXPECT_EQ(got, c.expected) << c.options << " " << c.name;
    }
    unsetenv("KOVA_OPTIONS");
    kova_options_reset();
}

TEST(KovaOptions, OptionsAreReadOnce)
{
    setenv("KOVA_OPTIONS", "[dsnd:no]", 1);
    kova_options_reset();
    EXPECT_EQ(kova_option_bool("dsnd", 1), 0);
    setenv("KOVA_OPTIONS", "[dsnd:yes]", 1);
    // The variable now says yes, but the text read at the first lookup is kept until a reset.
    EXPECT_EQ(kova_option_bool("dsnd", 1), 0);
    unsetenv("KOVA_OPTIONS");
    kova_options_reset();
}

// This test does not use the LogTest fixture, so it sets up and resets the log itself.
TEST(KovaOptions, MalformedValueIsLogged)
{
    std::string path = temp_path("options.txt");
    unsetenv("KOVA_LOGFILE");
    kova_log_reset();
    kova_log(("KOVA_LOGFILE=" + path).c_str());
    setenv("KOVA_OPTIONS", "[threaded:YES][sound-rate:fast]", 1);
    kova_options_reset();
    kova_option_bool("threaded", 0);
    kova_option_int("sound-rate", 22050);
    // The message names the setting, not the bad value.
    EXPECT_EQ(strip_prefixes(read_file(path)), "Logfile \"" + path +
                                                   "\" opened\nKOVA 0.31\nunrecognized setting for threaded\n"
                                                   "unrecognized setting for sound-rate\n");
    unsetenv("KOVA_OPTIONS");
    kova_options_reset();
    kova_log_reset();
    std::remove(path.c_str());
}

// Entries from two threads never mix: every line is one whole entry.
TEST_F(LogTest, TwoThreadsWriteWholeEntries)
{
    std::string path = temp_path("threads.txt");
    setenv("KOVA_LOGFILE", path.c_str(), 1);
    constexpr int ENTRIES = 2000;
    auto writer = [](char name) {
        // Both threads start without a prior entry, so they may also race to open the file. The
        // opening entries must still come first, and once.
        for (int i = 0; i < ENTRIES; i++)
            kova_log("thread %c entry %d of %s\n", name, i, "a text long enough to be written in pieces");
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();

    std::istringstream lines(read_file(path));
    std::string line;
    int next[2] = {0, 0}, count = 0;
    while (std::getline(lines, line)) {
        ASSERT_EQ(line[0], '[') << line;
        std::string body = line.substr(line.find("] ") + 2);
        if (count++ < 2)
            continue;  // the two opening entries
        ASSERT_EQ(body.substr(0, 7), "thread ") << line;
        // "thread " is seven characters, so body[7] is the writer's letter. The check below keeps
        // it within the bounds of next.
        int who = body[7] - 'a';
        ASSERT_TRUE(who == 0 || who == 1) << line;
        // The threads may interleave in any way, but each one's own entries must appear in order
        // without gaps.
        EXPECT_EQ(body, std::string("thread ") + body[7] + " entry " + std::to_string(next[who]++) +
                            " of a text long enough to be written in pieces");
    }
    EXPECT_EQ(next[0], ENTRIES);
    EXPECT_EQ(next[1], ENTRIES);
    std::remove(path.c_str());
}

TEST(KovaTime, ClockIsMillisecondsAndSleepIsNotCutShort)
{
    long s, us;
    EXPECT_EQ(kova_time_now(&s, &us), 1);
    EXPECT_EQ(us % 1000, 0);
    EXPECT_GE(us, 0);
    EXPECT_LT(us, 1000000);
    // 500, 1500 and 2500 are not whole milliseconds, so a sleep that rounded down to them could
    // end early. Only the lower bound is checked, as a loaded machine may sleep longer.
    for (long asked : {0L, 500L, 1500L, 2500L}) {
        int64_t start = kova_time_now_us();
        kova_sleep(0, asked);
        EXPECT_GE(kova_time_now_us() - start, asked);
    }
}
