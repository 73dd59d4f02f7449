// The game program as started on a player's machine: pinned to a few CPUs
// with taskset. Each run waits for the log lines the game writes, then ends
// the game the orderly way.
#include <gtest/gtest.h>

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
using testsupport::read_file;

class StartProgram : public testsupport::GameProgramTest {
protected:
    StartProgram() : GameProgramTest("rl_start_program") {}
    // Ends a running game as a desktop asks it to; its exit status.
    static int stop(pid_t *pid)
    {
        kill(*pid, SIGTERM);
        int status = wait_exit(*pid, PROGRAM_WAIT_SECONDS, true);
        *pid = -1;
        return status;
    }
};

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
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
            c.logged = {"Simulation: " + std::to_string(std::clamp(usable - 1, 0, 8)) + " worker threads\n"};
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
        EXPECT_EQ(count_of(log(), " worker threads\n"), 1u) << log();
        EXPECT_EQ(stop(&game), 0) << log();
    }
    if (!skipped.empty())
        GTEST_SKIP() << "this machine lets the test use " << cpus.size() << " CPUs: not run with" << skipped;
}
