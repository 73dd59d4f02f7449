// The game program as started on a player's machine: pinned to a few CPUs
// with taskset, and two games one after the other on one home folder, the
// first still shutting down while the second starts. Each run waits for the
// log lines the game writes, then ends the game the orderly way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/game_program_fixture.h"
#include "common/program_wait.h"
#include "common/read_file.h"
#include "platform/kova_cpus.h"

namespace {

using testsupport::PROGRAM_WAIT_SECONDS;
using testsupport::ProgramLog;
using testsupport::count_of;
using testsupport::read_file;

const char MAIN_MENU[] = "Menu: Main Menu, item 0\n";
const char SHUT_DOWN[] = "Finished deallocating bikes\n";

class StartProgram : public testsupport::GameProgramTest {
protected:
    StartProgram() : GameProgramTest("rl_start_program") {}
    void TearDown() override
    {
        if (second > 0) {
            kill(second, SIGKILL);
            wait_exit(second, PROGRAM_WAIT_SECONDS);
        }
        GameProgramTest::TearDown();
    }
    // Ends a running game as a desktop asks it to; its exit status.
    static int stop(pid_t *pid)
    {
        kill(*pid, SIGTERM);
        int status = wait_exit(*pid, PROGRAM_WAIT_SECONDS, true);
        *pid = -1;
        return status;
    }
    pid_t second = -1;  // a second game on the same home folder
};

// The text of a descriptor's file from its start.
std::string read_descriptor(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Whether every line of a log is one whole entry: no NUL byte, each line
// starts with its time stamp, and the text ends with a line end.
::testing::AssertionResult whole_entries(const std::string &log)
{
    if (log.empty() || log.back() != '\n')
        return ::testing::AssertionFailure() << "the log does not end with a line end";
    if (log.find('\0') != std::string::npos)
        return ::testing::AssertionFailure() << "NUL byte at " << log.find('\0');
    for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1)
        if (log.compare(at, 1, "[") != 0 || log.find("] ", at) > log.find('\n', at))
            return ::testing::AssertionFailure() << "broken line: " << log.substr(at, log.find('\n', at) - at);
    return ::testing::AssertionSuccess();
}

}  // namespace

// Pinned to a few CPUs, the game takes one worker thread fewer than it was
// given; --threads above the most the game runs gets that most, and the log
// says so.
TEST_F(StartProgram, WorkerThreadsFollowTheCpusTheGameIsGiven)
{
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; i++)
        if (CPU_ISSET(i, &own))
            cpus.push_back(i);
    // A CPU quota on the test machine takes CPUs away as well.
    const int quota = kova_cgroup_cpu_limit(KOVA_CGROUP_ROOT, read_file("/proc/self/cgroup").c_str());
    struct Case {
        int cpus;
        std::vector<std::string> arguments;
        std::vector<std::string> logged;
    } cases[] = {
        {1, {}, {}},
        {2, {}, {}},
        {5, {}, {}},
        {2, {"--threads", "20"},
         {"Simulation: --threads 20 is more than the 8 worker threads the game runs at most\n",
          "Simulation: 8 worker threads\n"}},
    };
    std::string skipped;
    for (Case &c : cases) {
        if (static_cast<int>(cpus.size()) < c.cpus) {
            skipped += " " + std::to_string(c.cpus);
            continue;
        }
        if (c.logged.empty()) {
            int usable = quota > 0 ? std::min(c.cpus, quota) : c.cpus;
            const int workers = std::clamp(usable - 1, 0, 8);
            c.logged = {"Simulation: " + std::to_string(workers) +
                        (workers == 1 ? " worker thread\n" : " worker threads\n")};
        }
        // Spread over the machine, as "taskset -c 5,14" would.
        std::string list;
        for (int i = 0; i < c.cpus; i++) {
            if (i > 0)
                list += ',';
            list += std::to_string(cpus[(static_cast<size_t>(i) * cpus.size()) / static_cast<size_t>(c.cpus)]);
        }
        std::filesystem::remove(home + "lastlog.txt");
        std::vector<std::string> command = {"taskset", "-c", list, RL_GAME_EXE, "--nosound"};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        game = spawn_child(command, -1, -1);
        ProgramLog game_log{home + "lastlog.txt"};
        for (const std::string &line : c.logged)
            EXPECT_TRUE(game_log.wait_for(line)) << "taskset -c " << list << "\n" << log();
        EXPECT_EQ(count_of(log(), " worker thread\n") + count_of(log(), " worker threads\n"), 1u) << log();
        EXPECT_EQ(stop(&game), 0) << log();
    }
    if (!skipped.empty())
        GTEST_SKIP() << "this machine lets the test use " << cpus.size() << " CPUs: not run with" << skipped;
}

// Two games on one home folder, the second started while the first is still
// running: the first ends after the second has begun its log. Each game's
// log entries stay whole lines, and no NUL bytes (the first game writing at
// its old offset into a file the second cut down) come into either. With a
// log that truncates, the second game's log is a file of its own and the
// first goes on in the file it opened; with one that appends (">>"), both
// games' entries come into the one file, each whole. The settings both
// save are one game's whole file, with no temporary file left.
TEST_F(StartProgram, TwoGamesOnOneFolderKeepTheirLogsWhole)
{
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "appending log" : "truncating log");
        const std::string path = home + "lastlog.txt";
        std::filesystem::remove(path);
        if (append)
            setenv("KOVA_LOGFILE", (">>" + path).c_str(), 1);
        const std::vector<std::string> command = {RL_GAME_EXE, "--debug", "--nosound"};
        game = spawn_child(command, -1, -1);
        ProgramLog first_log{path};
        ASSERT_TRUE(first_log.wait_for(MAIN_MENU)) << log();
        // The first game's own file, whatever becomes of the name.
        int first_file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(first_file, 0);

        const std::string before_second = read_file(path);
        second = spawn_child(command, -1, -1);
        if (append) {
            ProgramLog second_log{path};
            second_log.skip();
            EXPECT_TRUE(second_log.wait_for(MAIN_MENU)) << log();
        } else {
            // The second game's log begun, in place of the first's.
            EXPECT_TRUE(testsupport::wait_until([&] {
                const std::string now = read_file(path);
                return now.compare(0, before_second.size(), before_second) != 0 && now.find(MAIN_MENU) != now.npos;
            })) << log();
        }
        EXPECT_EQ(stop(&game), 0) << log();
        EXPECT_EQ(stop(&second), 0) << log();
        unsetenv("KOVA_LOGFILE");

        const std::string shared = read_file(path);
        const std::string first = read_descriptor(first_file);
        close(first_file);
        EXPECT_TRUE(whole_entries(shared)) << shared;
        EXPECT_TRUE(whole_entries(first)) << first;
        if (append) {
            EXPECT_EQ(first, shared);
            EXPECT_EQ(count_of(shared, "Logfile \""), 2u) << shared;
            EXPECT_EQ(count_of(shared, SHUT_DOWN), 2u) << shared;
        } else {
            // One game's start to its end in each file.
            for (const std::string *log : {&shared, &first}) {
                EXPECT_EQ(log->find("Logfile \""), log->find("] ") + 2) << *log;
                EXPECT_EQ(count_of(*log, "Logfile \""), 1u) << *log;
                EXPECT_EQ(count_of(*log, SHUT_DOWN), 1u) << *log;
            }
        }
        const std::string config = read_file(home + "config");
        EXPECT_EQ(config.find('\0'), std::string::npos);
        EXPECT_EQ(count_of(config, "xres="), 1u) << config;
        EXPECT_NE(config.find("\nname=Pat Holeshot\n"), std::string::npos) << config;
        for (const auto &entry : std::filesystem::directory_iterator(home))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}
