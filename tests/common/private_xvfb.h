// An X server of the test program's own: key presses, focus and display
// modes of one test program cannot reach another's, however many run at once.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

struct PrivateXvfb {
    pid_t pid = -1;
    std::string display;  // ":N", empty when the server did not start
    std::optional<std::string> outer_display;

    // Starts the server and points DISPLAY at it.
    bool start(const char *screen = "640x480x24")
    {
        if (const char *outer = std::getenv("DISPLAY"))
            outer_display = outer;
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // gone with the test process
            close(fds[0]);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            std::string fd = std::to_string(fds[1]);
            // Without -noreset the server resets when its last client goes,
            // and SDL's probe connection is one: a window's own connection
            // then now and then finds no server.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        char c;
        while (poll(&wait, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return false;
        display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        return true;
    }

    // Stops the server and gives DISPLAY back.
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        display.clear();
        if (outer_display)
            setenv("DISPLAY", outer_display->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
};
