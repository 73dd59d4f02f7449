// Test support: other programs run from a test (the game, ffmpeg, Xvfb).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Starts the program arguments[0] (looked up in PATH) with standard input and
// output from the given descriptors (-1 leaves them as they are). The child
// ends with the test process.
inline pid_t spawn_child(const std::vector<std::string> &arguments, int stdin_fd, int stdout_fd)
{
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (stdin_fd >= 0)
            dup2(stdin_fd, STDIN_FILENO);
        if (stdout_fd >= 0)
            dup2(stdout_fd, STDOUT_FILENO);
        std::vector<char *> argv;
        for (const std::string &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Runs body in a forked copy of the test process, which then ends with
// _exit(0) without the test's teardown; it also ends with the test process.
inline pid_t fork_child(const std::function<void()> &body)
{
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        body();
        _exit(0);
    }
    return pid;
}

// The child's exit status (128 + the signal when a signal ended it) within
// the given seconds; -1 when it did not end, and then, with kill_when_late,
// it is killed.
inline int wait_exit(pid_t pid, double seconds, bool kill_when_late = false)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) * 1e-9 > seconds) {
            if (kill_when_late) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            return -1;
        }
        usleep(20000);
    }
}

// What a shell command wrote to its standard output.
inline std::string run_text(const std::string &command)
{
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}
