// The console prompt driven by key events: every command with good and bad
// arguments, chat while offline with its rate limit, and recall and
// scrolling as a short session.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bike/engine_sound.h"
#include "common/read_file.h"
#include "common/scoped_env.h"
#include "game/console.h"
#include "game/controls.h"
#include "game/demo.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/race.h"
#include "game/settings.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "resources/data_dir.h"
#include "resources/data_folder_fixture.h"
#include "resources/helpers.h"
#include "resources/stream.h"
#include "track/track.h"
#include "track/track_timing.h"

namespace {

// All of these lie above 255, so a character that type() sends as an unsigned char can't be taken
// for one of the keys.
constexpr int KEY_UP = 1001, KEY_DOWN = 1002, KEY_LEFT = 1003, KEY_RIGHT = 1004, KEY_ENTER = 1005,
              KEY_PAD_ENTER = 1006, KEY_PAGE_UP = 1007, KEY_PAGE_DOWN = 1008;

// The console works on global state, so every test starts from reset_state() and a temporary data
// folder of its own. Track timing, the digest and the engine profiles are not reset here; a test
// that changes them puts them back itself.
class Console : public testing::Test {
protected:
    void SetUp() override
    {
        reset_state();
        root_ = testdata::make_temp_dir("console");
        // The variable is set before data_dir_reset(), so that the data folder looked up from then
        // on lies under root_, at the path home() spells out.
        xdg_.emplace("XDG_DATA_HOME", (root_ + "/xdg").c_str());
        data_dir_reset();
    }
    void TearDown() override
    {
        // The recording is a file under root_, so it is closed before the folder is removed.
        stop_recording();
        game.track_name = nullptr;
        data_dir_reset();
        xdg_.reset();
        std::filesystem::remove_all(root_);
    }

    // The console, the settings it tunes and the game state it reads as at
    // start-up, with the key codes of this test.
    static void reset_state()
    {
        menu_keys = MenuKeys{};
        menu_keys.up = KEY_UP;
        menu_keys.down = KEY_DOWN;
        menu_keys.left = KEY_LEFT;
        menu_keys.right = KEY_RIGHT;
        menu_keys.enter = KEY_ENTER;
        menu_keys.keypad_enter = KEY_PAD_ENTER;
        menu_keys.page_up = KEY_PAGE_UP;
        menu_keys.page_down = KEY_PAGE_DOWN;
        std::memset(menu.console_history, 0, sizeof menu.console_history);
        std::memset(menu.console_prompt_text, 0, sizeof menu.console_prompt_text);
        // 119 is the longest text the prompt accepts, and the text itself lives in
        // menu.console_prompt_text, which prompt() reads.
        menu.console_prompt = {"", 119, menu.console_prompt_text, 0, 1, {-1, -1, -1, -1}};
        // Entry 0 is the line being edited and counts too, so an empty history has count 1 and the
        // first line entered becomes entry 1 with count 2.
        menu.console_history_count = 1;
        menu.console_history_index = 0;
        menu.console_scroll = 0;
        // With the clock at 100, a last chat at 0 is far outside the 2-second wait, so a test's
        // first chat line is not refused.
        menu.chat_time = 0;
        game.clock = 100;
        game.spy = 0;
        game.render_stats = 0;
        game.track_name = nullptr;
        net.socket = -1;
        race.time_trial = 0;
        // The pointer is dropped without closing the stream. Call stop_recording() before this
        // function if a recording may be open, or the stream is lost.
        demo.record_stream = nullptr;
        demo.name[0] = '\0';
        settings.billboard_optimize_lookahead = 8;
    }
    static void stop_recording()
    {
        if (demo.record_stream)
            stream_close(demo.record_stream);
        // Clearing the pointer lets TearDown() call this again after a test has already stopped
        // its recording.
        demo.record_stream = nullptr;
    }

    static void type(const std::string &text)
    {
        // Without the cast, a character above 127 would reach the console as a negative code
        // wherever char is signed.
        for (char c : text)
            console_handle_key(static_cast<unsigned char>(c));
    }
    // Types the line, presses enter and returns the messages it printed.
    static std::vector<std::string> enter(const std::string &line, int key = KEY_ENTER)
    {
        type(line);
        // The position is taken after typing and before the enter key, so only messages printed by
        // that key are returned. With an empty line, the key acts on whatever the prompt already
        // holds.
        int before = console_ring.next;
        console_handle_key(key);
        std::vector<std::string> lines;
        // The ring position wraps, so the difference is taken modulo the ring size: going from the
        // last slot to slot 1 gives 2 messages, not a negative number. console_line_back(1) is the
        // newest line, so counting k down returns them oldest first. Exactly one full ring of
        // messages would read as none.
        for (int k = (console_ring.next - before + CONSOLE_RING_LINES) % CONSOLE_RING_LINES; k > 0; k--)
            lines.emplace_back(console_line_back(k));
        return lines;
    }
    static std::string prompt() { return menu.console_prompt_text; }

    void start_recording()
    {
        demo.record_stream = stream_open((root_ + "/recording.rldemo").c_str(), "wb");
        // A failed ASSERT leaves only this helper; the calling test carries on with a null stream.
        ASSERT_NE(demo.record_stream, nullptr);
    }
    std::string home() const { return root_ + "/xdg/Rutline/"; }

    std::string root_;
    std::optional<testsupport::ScopedEnv> xdg_;
};

using Messages = std::vector<std::string>;

// The comb of a profile tuned directly, to compare the console's tuning with.
EngineProfile tuned(const EngineProfile &from, float length, float spread, float gain)
{
    // Tunes a copy, so the caller's profile stays as it was and can serve as the base for further
    // expected values.
    EngineProfile p = from;
    engine_profile_set_pipe(&p, length, spread, gain);
    return p;
}

void expect_same_comb(const EngineProfile &a, const EngineProfile &b)
{
    // The gain may differ by float rounding, but each tap has to match exactly.
    EXPECT_FLOAT_EQ(a.comb_gain, b.comb_gain);
    for (int j = 0; j < ENGINE_COMB_TAPS; j++)
        EXPECT_EQ(a.taps[j], b.taps[j]) << "tap " << j;
}

// Each line typed and entered: what it prints, whether it is remembered
// (a line that is no command stays in the prompt), and what it changed.
TEST_F(Console, CommandsTable)
{
    // For each case, before runs after reset_state() and ahead of the typing, and check runs while
    // a recording started by before is still open.
    struct Case {
        const char *line;
        Messages messages;
        bool remembered;
        std::function<void()> before;  // sets the state up; may be empty
        std::function<void()> check;   // what the line must have done; may be empty
    };
    // The commands write to the global profiles, so these copies serve both as the base of the
    // expected tunings and as the values restored at the end.
    const EngineProfile two = engine_profile_two_stroke, four = engine_profile_four_stroke;
    // The starting pipe of 3, 0.5, -0.5 differs from the defaults of both commands (1.75, 0.3,
    // -0.75 and 5, 0.91820717, -0.85), so a command that did nothing can't pass for one that
    // applied its defaults.
    auto reset_pipes = [two, four] {
        engine_profile_two_stroke = tuned(two, 3, 0.5f, -0.5f);
        engine_profile_four_stroke = tuned(four, 3, 0.5f, -0.5f);
    };
    auto pipes_unchanged = [two, four] {
        expect_same_comb(engine_profile_two_stroke, tuned(two, 3, 0.5f, -0.5f));
        expect_same_comb(engine_profile_four_stroke, tuned(four, 3, 0.5f, -0.5f));
    };
    const std::string pipe_refused =
        "Pipe unchanged: length 0.015625 to 400 ft, spread from 0.015625 ft, gain -0.99 to 0.99";
    // Returns a check that holds its own copy of the value, because it runs later, from the loop
    // over the cases.
    auto lookahead_is = [](int value) {
        return [value] { EXPECT_EQ(settings.billboard_optimize_lookahead, value); };
    };
    auto demo_name_is = [](const char *name) { return [name] { EXPECT_STREQ(demo.name, name); }; };
    // The old name lets a refused /namedemo be told from one that cleared or replaced the name.
    auto recording = [this] {
        start_recording();
        std::strcpy(demo.name, "old.rldemo");
    };

    // /togglespy and /renderstats must be the whole line, while /bbopt and /pipe2 match as
    // prefixes: "/bbopt12" sets 12, and "/bboptimize" has no number and keeps 8. In "/pipe2x 2
    // 0.4" the numbers are not read and the defaults apply. A spread longer than the pipe is cut
    // to its length, so "1.5 2" gives 1.5 and 1.5. A number too large for the setting is refused
    // like a negative one.
    const Case cases[] = {
        {"/togglespy", {"Spy mode ON"}, true, nullptr, [] { EXPECT_EQ(game.spy, 1); }},
        {"/togglespy", {"Spy mode OFF"}, true, [] { game.spy = 1; }, [] { EXPECT_EQ(game.spy, 0); }},
        {"\\togglespy", {"Spy mode ON"}, true, nullptr, [] { EXPECT_EQ(game.spy, 1); }},
        {"/togglespy now", {}, false, nullptr, [] { EXPECT_EQ(game.spy, 0); }},
        {"/renderstats", {}, true, [] { render_stats_max[3] = 77; },
         [] {
             // The 77 planted in slot 3 shows that switching the statistics on also clears the
             // recorded maxima.
             EXPECT_EQ(game.render_stats, 1);
             for (int v : render_stats_max)
                 EXPECT_EQ(v, 0);
         }},
        {"/renderstats 1", {}, false, [] { render_stats_max[3] = 77; },
         [] {
             // A trailing argument makes this no command, so the planted 77 has to survive.
             EXPECT_EQ(game.render_stats, 0);
             EXPECT_EQ(render_stats_max[3], 77);
         }},
        {"/bbopt 12", {"Billboard optimization window is now 12"}, true, nullptr, lookahead_is(12)},
        {"/bbopt12", {"Billboard optimization window is now 12"}, true, nullptr, lookahead_is(12)},
        {"\\bbopt 0", {"Billboard optimization window is now 0"}, true, nullptr, lookahead_is(0)},
        {"/bbopt", {"Billboard optimization window is now 8"}, true, nullptr, lookahead_is(8)},
        {"/bboptimize", {"Billboard optimization window is now 8"}, true, nullptr, lookahead_is(8)},
        {"/bbopt -3", {"Billboard optimization window must be 0 or more"}, true, nullptr, lookahead_is(8)},
        {"/bbopt 99999999999", {"Billboard optimization window must be 0 or more"}, true, nullptr,
         lookahead_is(8)},
        {"/pipe2", {"125 pipe updated"}, true, reset_pipes,
         [two] { expect_same_comb(engine_profile_two_stroke, tuned(two, 1.75f, 0.3f, -0.75f)); }},
        {"/pipe2 1.5 2", {"125 pipe updated"}, true, reset_pipes,
         [two] { expect_same_comb(engine_profile_two_stroke, tuned(two, 1.5f, 1.5f, -0.75f)); }},
        {"/pipe2x 2 0.4", {"125 pipe updated"}, true, reset_pipes,
         [two] { expect_same_comb(engine_profile_two_stroke, tuned(two, 1.75f, 0.3f, -0.75f)); }},
        {"/pipe4 6 0.5 -0.5", {"250f pipe updated"}, true, reset_pipes,
         [four, two] {
             // The four-stroke gets the typed values and the two-stroke keeps those of
             // reset_pipes, so each command tunes its own profile only.
             expect_same_comb(engine_profile_four_stroke, tuned(four, 6, 0.5f, -0.5f));
             expect_same_comb(engine_profile_two_stroke, tuned(two, 3, 0.5f, -0.5f));
         }},
        {"\\pipe4", {"250f pipe updated"}, true, reset_pipes,
         [four] { expect_same_comb(engine_profile_four_stroke, tuned(four, 5, 0.91820717f, -0.85f)); }},
        {"/pipe2 nan", {pipe_refused}, true, reset_pipes, pipes_unchanged},
        {"/pipe2 2 inf", {pipe_refused}, true, reset_pipes, pipes_unchanged},
        {"/pipe4 0 0.5", {pipe_refused}, true, reset_pipes, pipes_unchanged},
        {"/pipe4 1e9", {pipe_refused}, true, reset_pipes, pipes_unchanged},
        {"/pipe4 5 0 -0.5", {pipe_refused}, true, reset_pipes, pipes_unchanged},
        {"/pipe4 5 0.5 -1.5", {pipe_refused}, true, reset_pipes, pipes_unchanged},
        {"/pipe2 5 0.5 1", {pipe_refused}, true, reset_pipes, pipes_unchanged},
        {"/namedemo take1", {"Not currently recording a demo"}, true, nullptr, demo_name_is("")},
        {"/namedemo take1", {"Not currently recording a demo"}, true,
         [recording] {
             // A recording is running here, yet a time trial gets the same refusal as no recording
             // at all.
             recording();
             race.time_trial = 1;
         },
         demo_name_is("old.rldemo")},
        {"/namedemo take1", {"Demo name updated"}, true, recording, demo_name_is("take1.rldemo")},
        {"/namedemo   take2.rldemo  later", {"Demo name updated"}, true, recording, demo_name_is("take2.rldemo")},
        {"/namedemo", {"Demo name updated"}, true, recording, demo_name_is(".rldemo")},
        {"/namedemo ../take", {"Demo name must be a plain file name"}, true, recording, demo_name_is("old.rldemo")},
        {"/namedemo runs/take", {"Demo name must be a plain file name"}, true, recording,
         demo_name_is("old.rldemo")},
        {"/namedemo runs\\take", {"Demo name must be a plain file name"}, true, recording,
         demo_name_is("old.rldemo")},
        {"/namedemo ..", {"Demo name must be a plain file name"}, true, recording, demo_name_is("old.rldemo")},
        {"/savetrackinfo", {}, true, nullptr,
         [this] { EXPECT_FALSE(std::filesystem::exists(home() + ".trackinfo")); }},
        {"/savetrackinfo", {}, true, [] { game.track_name = "../outside"; },
         [this] {
             // Both paths name the same place, one folder above home(). The second can be found
             // only if the Rutline folder exists.
             EXPECT_FALSE(std::filesystem::exists(root_ + "/xdg/outside.trackinfo"));
             EXPECT_FALSE(std::filesystem::exists(home() + "../outside.trackinfo"));
         }},
        {"/help", {}, false, nullptr, nullptr},
        {"/", {}, false, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        reset_state();
        if (c.before)
            c.before();
        // Taken after before() has run, so only the entered line can change the count.
        int count_before = menu.console_history_count;
        Messages messages = enter(c.line);
        EXPECT_EQ(messages, c.messages);
        if (c.remembered) {
            // A remembered line moves from the prompt to entry 1, the newest place, and leaves the
            // prompt empty.
            EXPECT_EQ(prompt(), "");
            EXPECT_EQ(menu.console_history_count, count_before + 1);
            EXPECT_STREQ(menu.console_history[1], c.line);
        } else {
            // A line that is no command stays in the prompt for correction and doesn't touch the
            // history.
            EXPECT_EQ(prompt(), c.line);
            EXPECT_EQ(menu.console_history_count, count_before);
        }
        if (c.check)
            c.check();
        // Must come before the next reset_state(), which forgets the stream without closing it.
        stop_recording();
    }
    // reset_state() doesn't cover the profiles, so later tests would otherwise run with the last
    // tuning.
    engine_profile_two_stroke = two;
    engine_profile_four_stroke = four;
}

// The track description of the loaded track, named after its folder, in the
// home data folder; saving again replaces it whole.
TEST_F(Console, SaveTrackInfoWritesTheFiveLines)
{
    // The two arrays run in parallel: index 1 pairs the folder "rabbithill" with the long name
    // "Rabbit Hill". They are static because the game state keeps pointers to them.
    static const char *dirs[] = {"practice", "rabbithill"};
    static const char *names[] = {"Practice", "Rabbit Hill"};
    game.track_dirs = dirs;
    game.track_long_names = names;
    game.track_count = 2;
    game.track_name = "rabbithill";
    TrackTiming timing_before = track_timing;
    track_timing.first_lap_gates = 7;
    track_timing.lap_gate_count = 5;
    uint8_t digest_before[20];
    std::memcpy(digest_before, track_digest, sizeof digest_before);
    // Gives bytes that are easy to check against the hash line: 0 gives 10, written 0a, and 1
    // gives 23, written 17. The last is 19 * 13 + 10 = 257, which wraps to 01 and also shows that
    // leading zeros are written.
    for (int i = 0; i < 20; i++)
        track_digest[i] = static_cast<uint8_t>(i * 13 + 10);
    // The old file is much longer than the new text, so a save that didn't cut it would leave a
    // tail of x and fail the comparison.
    testdata::write_file(home() + "rabbithill.trackinfo", std::string(4000, 'x'));

    EXPECT_EQ(enter("/savetrackinfo"), Messages{"Track info saved to rabbithill.trackinfo"});
    EXPECT_EQ(testsupport::read_file(home() + "rabbithill.trackinfo"),
              "dir=rabbithill\nlongname=Rabbit Hill\nfirstlap=7\nnormallap=5\n"
              "hash=0a1724313e4b5865727f8c99a6b3c0cddae7f401\n");

    // A folder not in the track list names itself.
    game.track_name = "homemade";
    enter("\\savetrackinfo");
    EXPECT_NE(testsupport::read_file(home() + "homemade.trackinfo").find("longname=homemade\n"), std::string::npos);

    // The fixture resets neither the timing, the digest nor the track list, so they are put back
    // here.
    track_timing = timing_before;
    std::memcpy(track_digest, digest_before, sizeof digest_before);
    game.track_dirs = nullptr;
    game.track_long_names = nullptr;
    game.track_count = 0;
}

// Chat while offline: the line is remembered and starts the 2-second wait; a
// second line inside it is refused and stays in the prompt.
TEST_F(Console, ChatOfflineAndTheRateLimit)
{
    EXPECT_EQ(enter("hello"), Messages{"Not connected to server"});
    EXPECT_STREQ(menu.console_history[1], "hello");
    // The wait counts from the clock at the moment the line was accepted.
    EXPECT_DOUBLE_EQ(menu.chat_time, 100);

    game.clock = 101.5;
    EXPECT_EQ(enter("again"), Messages{"No one likes a spammer"});
    EXPECT_EQ(prompt(), "again");
    // Still the edited line and "hello": the refused line was not added.
    EXPECT_EQ(menu.console_history_count, 2);

    game.clock = 102.0;  // exactly 2 s later is still too soon
    // Nothing is typed, so the key sends the "again" still in the prompt. The wait has to be
    // exceeded, not just reached.
    EXPECT_EQ(enter("", KEY_PAD_ENTER), Messages{"No one likes a spammer"});

    game.clock = 102.5;
    // 2.5 s after the accepted line but only 0.5 s after the last refusal, so a refusal doesn't
    // restart the wait.
    EXPECT_EQ(enter("", KEY_PAD_ENTER), Messages{"Not connected to server"});
    EXPECT_STREQ(menu.console_history[1], "again");
    EXPECT_STREQ(menu.console_history[2], "hello");
    EXPECT_EQ(prompt(), "");

    // An empty line is chat too, and enters the history.
    game.clock = 110;
    EXPECT_EQ(enter(""), Messages{"Not connected to server"});
    EXPECT_EQ(menu.console_history_count, 4);
    EXPECT_STREQ(menu.console_history[1], "");
}

// Lines entered, recalled with up and down (an edited recall keeps its
// edit), the oldest pushed out after the hundredth, and the view scrolled
// within 0..950.
TEST_F(Console, RecallAndScrollSession)
{
    // The history now reads, newest first: entry 1 "/togglespy", entry 2 "/bbopt 3", entry 3
    // "/togglespy".
    enter("/togglespy");
    enter("/bbopt 3");
    enter("/togglespy");
    ASSERT_EQ(menu.console_history_count, 4);

    type("draft");
    console_handle_key(KEY_UP);
    EXPECT_EQ(prompt(), "/togglespy");
    // The cursor lands at the end of the recalled line, and "/togglespy" has 10 characters.
    EXPECT_EQ(menu.console_prompt.cursor, 10);
    console_handle_key(KEY_UP);
    EXPECT_EQ(prompt(), "/bbopt 3");
    // Code 8 is backspace: it removes the 3, and the 7 typed next makes "/bbopt 7" in entry 2.
    console_handle_key(8);
    type("7");
    console_handle_key(KEY_UP);
    console_handle_key(KEY_UP);  // the oldest entry: stays
    EXPECT_EQ(prompt(), "/togglespy");
    EXPECT_EQ(menu.console_history_index, 3);
    console_handle_key(KEY_DOWN);
    EXPECT_EQ(prompt(), "/bbopt 7");  // the edit was kept
    // From entry 2 down to entry 1 and then entry 0, where the unfinished "draft" was kept while
    // older lines were shown.
    console_handle_key(KEY_DOWN);
    console_handle_key(KEY_DOWN);
    EXPECT_EQ(prompt(), "draft");
    console_handle_key(KEY_DOWN);  // entry 0: stays
    EXPECT_EQ(prompt(), "draft");
    EXPECT_EQ(menu.console_history_index, 0);

    // Running a recalled line enters it again as the newest.
    console_handle_key(KEY_UP);
    console_handle_key(KEY_UP);
    EXPECT_EQ(enter(""), Messages{"Billboard optimization window is now 7"});
    EXPECT_EQ(menu.console_history_index, 0);
    EXPECT_STREQ(menu.console_history[1], "/bbopt 7");
    // Entering a recalled line also clears entry 0, so the unfinished "draft" is gone.
    EXPECT_STREQ(menu.console_history[0], "");

    // A full history drops its oldest line.
    for (int i = 0; i < 120; i++)
        enter("/bbopt " + std::to_string(i));
    EXPECT_EQ(menu.console_history_count, 100);
    EXPECT_STREQ(menu.console_history[1], "/bbopt 119");
    // The count of 100 includes the edited line, which leaves room for 99 entered ones. Entry 1
    // holds number 119, so entry 99 holds 119 - 98 = 21.
    EXPECT_STREQ(menu.console_history[99], "/bbopt 21");
    // More presses than there are entries, so the index has to stop at entry 99.
    for (int i = 0; i < 150; i++)
        console_handle_key(KEY_UP);
    EXPECT_EQ(prompt(), "/bbopt 21");

    // Scrolling.
    console_handle_key(KEY_PAGE_DOWN);
    EXPECT_EQ(menu.console_scroll, 0);
    // Each key press moves the view by one line, so 1000 presses run past the limit of 950.
    for (int i = 0; i < 1000; i++)
        console_handle_key(KEY_PAGE_UP);
    EXPECT_EQ(menu.console_scroll, 950);
    console_handle_key(KEY_PAGE_DOWN);
    EXPECT_EQ(menu.console_scroll, 949);
}

// Whatever is typed or recalled, the prompt keeps to 119 characters.
TEST_F(Console, PromptNeverOverruns)
{
    type(std::string(300, 'a'));
    EXPECT_EQ(prompt().size(), 119u);
    enter("");  // chat, remembered
    // A history entry left unterminated by other code is cut when recalled.
    std::memset(menu.console_history[1], 'b', sizeof menu.console_history[1]);
    console_handle_key(KEY_UP);
    EXPECT_EQ(prompt(), std::string(119, 'b'));
    type("ccc");
    EXPECT_EQ(prompt().size(), 119u);
    // A prompt record set up with too long a field is held to its buffer.
    menu.console_prompt.max_length = 5000;
    // The prompt is already full, so with a limit of 5000 these characters would be written past
    // its text. The console has to bring the limit back down by itself.
    type(std::string(10, 'd'));
    EXPECT_LE(prompt().size(), 119u);
    EXPECT_LE(menu.console_prompt.max_length, 119);
}

}  // namespace
