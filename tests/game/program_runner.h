// Runs the built game program with arguments and environment changes, and
// collects its exit status, standard error and the log it wrote.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/program_home.h"
#include "common/read_file.h"

using testsupport::read_file;

struct ProgramRun {
    int status = -1;
    std::string errors;
};

// env entries with an empty value are removed from the child's environment.
// With a log path and a marker, the program is sent SIGTERM once its log
// holds the marker (the way a user's desktop asks a program to end); a
// marker that the main loop writes lets the program run into its loop.
inline ProgramRun run_program(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
                              int timeout_seconds = 60, const std::string &log_path = "",
                              const std::string &terminate_after = "")
{
    char pattern[] = "/tmp/rl_stderr_XXXXXX";
    int err = mkstemp(pattern);
    ProgramRun result;
    pid_t pid = fork();
    if (pid == 0) {
        testsupport::env_apply(env);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        std::vector<char *> argv;
        std::string exe = RL_GAME_EXE;
        argv.push_back(exe.data());
        std::vector<std::string> copy = args;
        for (std::string &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        alarm(static_cast<unsigned>(timeout_seconds));
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    if (!terminate_after.empty()) {
        for (int i = 0; i < timeout_seconds * 50; i++) {
            if (waitpid(pid, &wstatus, WNOHANG) == pid)
                goto done;
            if (read_file(log_path).find(terminate_after) != std::string::npos) {
                kill(pid, SIGTERM);
                break;
            }
            usleep(20000);
        }
    }
    waitpid(pid, &wstatus, 0);
done:
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    close(err);
    result.errors = read_file(pattern);
    unlink(pattern);
    return result;
}
