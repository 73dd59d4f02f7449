/*
 * Runs the game program as a child process and judges it by its exit status, its error output, its
 * log and the settings file it leaves. The fixture makes a fresh folder and an environment for
 * each test; a test may alter its copy of that environment before handing it to the runner.
 * Command-line and data errors end the program by themselves, while the tests that get further
 * name a log text whose appearance ends the run. The log is read only after the run has returned.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "program_runner.h"

namespace {

// A home folder of the test's own, so runs never share settings or logs.
class Program : public ::testing::Test {
protected:
    testsupport::ProgramHome files;
    std::string root;
    std::map<std::string, std::string> env;
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs the program
        // without its folder.
        ASSERT_TRUE(files.make("rl_program", false));
        root = files.root;
        env = files.env();
    }
    std::string log() { return files.log(); }
};

}  // namespace

TEST_F(Program, CommandLineErrorsAndTheirStatus)
{
    // The error text is compared whole, so an extra message fails a case too. With
    // "--track=no-such-track --bogus" only the bad option is reported: options are parsed to the
    // end before the track is looked up.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errors;
    } cases[] = {
        {{"--bogus"}, 1, "bad option '--bogus'\n"},
        {{"-x"}, 1, "bad option '-x'\n"},
        {{"--fugly=1"}, 1, "bad option '--fugly=1'\n"},
        {{"--lod-bias", "abc"}, 1, "Bad arg for --lod-bias\n"},
        {{"--texture-detail=x"}, 1, "Bad arg for --texture-detail\n"},
        {{"--chase-center", "1,2"}, 1, "Bad arg for --chase-center\n"},
        {{"--fake-loss", "--"}, 1, "Bad arg for --fake-loss\n"},
        {{"a.rldemo", "b.rldemo"}, 1, "Too many files!\n"},
        {{"--", "-a", "-b"}, 1, "Too many files!\n"},
        {{"--bikes", "4", "--nonsense"}, 1, "--bikes doesn't do anything anymore\nbad option '--nonsense'\n"},
        {{"--track", "no-such-track"}, 1, "No track 'no-such-track' found\n"},
        {{"--track=no-such-track", "--bogus"}, 1, "bad option '--bogus'\n"},
        // A value option given last, with no value.
        {{"--track"}, 1, "option '--track' needs a value\n"},
        {{"--connect"}, 1, "option '--connect' needs a value\n"},
        {{"--nosound", "--password"}, 1, "option '--password' needs a value\n"},
        {{"--record-audio"}, 1, "option '--record-audio' needs a value\n"},
        // Any argument after a value option is its value.
        {{"--track", "--fugly"}, 1, "No track '--fugly' found\n"},
    };
    // Each of these options must refuse a value that is no number, and name itself in the message.
    for (const char *option : {"--texture-detail", "--ground-texture-detail", "--roostfrequency", "--erode", "--detail",
                               "--max-detail-distance", "--lod-scale", "--lod-bias", "--lock-fps", "--fake-lag",
                               "--fake-loss", "--chase-center"}) {
        ProgramRun run = run_program({option, "zz"}, env);
        EXPECT_EQ(run.status, 1) << option;
        EXPECT_EQ(run.errors, std::string("Bad arg for ") + option + "\n");
    }
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        ProgramRun run = run_program(c.args, env);
        EXPECT_EQ(run.status, c.status) << shown;
        EXPECT_EQ(run.errors, c.errors) << shown;
    }
}

TEST_F(Program, MissingGameDataIsReportedAndEndsWithStatusZero)
{
    std::system(("mkdir -p '" + root + "/empty'").c_str());
    // Only the data folder moves; the log still goes to the home folder, which the last check
    // relies on.
    env["RL_HOME"] = root + "/empty";
    ProgramRun run = run_program({}, env);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "Problem starting Rutline: Can't find game data\n");
    // The log was opened in the home folder before the check.
    EXPECT_NE(log().find("Logfile \""), std::string::npos);
}

TEST_F(Program, GameDataWithoutTracks)
{
    std::string data = root + "/data";
    // With this one file the folder passes as game data, so the run gets as far as looking for
    // tracks and ends with status 1, not 0.
    std::system(("mkdir -p '" + data + "' && cp '" RL_GAME_DIR "/zzzz.ykb' '" + data + "/'").c_str());
    env["RL_HOME"] = data;
    ProgramRun run = run_program({}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "No tracks found\n");
}

TEST_F(Program, OpenHomeEndsAtOnce)
{
    env["PATH"] = "/nonexistent";  // no xdg-open: nothing is started
    // The bad option after it would give status 1 if it were parsed, so status 0 shows the program
    // ended before reaching it.
    ProgramRun run = run_program({"--open-home", "--bogus"}, env);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
}

TEST_F(Program, ConnectDropsItsPrefixAndTheTrack)
{
    // Online the track comes from the server: a --track that names no track
    // is no error, and the menu stays closed.
    std::string log_path = files.home + "lastlog.txt";
    ProgramRun run = run_program({"--nosound", "--connect", "rutline:127.0.0.1:9", "--track", "no-such-track"}, env,
                                 120, log_path, "Contacting server");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors.find("No track"), std::string::npos) << run.errors;
}

TEST_F(Program, FullStartReachesTheLoopAndShutsDownInOrder)
{
    std::string log_path = files.home + "lastlog.txt";
    // Ended once the main loop has drawn the main menu.
    ProgramRun run = run_program({"--nosound", "--debug"}, env, 120, log_path, "Menu: Main Menu");
    EXPECT_EQ(run.status, 0) << run.errors;
    std::string text = log();
    const char *in_order[] = {"Logfile \"", "KOVA 0.31", "Creating window", "Creating OpenGL context",
                              "GL_VENDOR: ", "GL_RENDERER: ", "GL_VERSION: ", "GL_EXTENSIONS: ", "Signal 15",
                              "Deallocating bikes", "Finished deallocating bikes", "Deleting OpenGL context",
                              "Window shutdown complete"};
    // Each search starts at the previous match, so "Deallocating bikes" must be found after
    // "Signal 15"; an earlier one from a race start does not count. A missing line leaves the
    // position alone, so the later ones are still checked.
    size_t at = 0;
    for (const char *line : in_order) {
        size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        if (found != std::string::npos)
            at = found;
    }
    std::string config = read_file(files.home + "config");
    // "xres=640" and its newline are nine characters, so the setting must be the file's first
    // line.
    EXPECT_EQ(config.substr(0, 9), "xres=640\n");
}
