// Test support: waiting for what a running game program has done (a line in
// its log, a file written, a page drawn) instead of waiting a fixed time, so
// the tests that drive the program pass on a busy machine too. Every wait
// has a generous upper limit, reached only when the program failed.
#pragma once

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/read_file.h"

namespace testsupport {

// Long enough for a sanitizer build on a machine whose every core is busy.
constexpr double PROGRAM_WAIT_SECONDS = 90;

// Polls until done() holds or the seconds have passed; whether it held.
inline bool wait_until(const std::function<bool()> &done, double seconds = PROGRAM_WAIT_SECONDS)
{
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (done())
            return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) * 1e-9 > seconds)
            return done();
        usleep(20000);
    }
}

// Whether a file of at least the given size is there within the time.
inline bool wait_for_file(const std::string &path, long size = 0, double seconds = PROGRAM_WAIT_SECONDS)
{
    return wait_until(
        [&] {
            struct stat info;
            return stat(path.c_str(), &info) == 0 && info.st_size >= size;
        },
        seconds);
}

// A program's log read on from the last line waited for: each text waited
// for has to come after the one before, so a line the program wrote earlier
// never answers a later wait.
struct ProgramLog {
    std::string path;
    size_t from = 0;

    // Waits for the text after the last one found, and moves past it.
    bool wait_for(const std::string &text, double seconds = PROGRAM_WAIT_SECONDS)
    {
        size_t at = std::string::npos;
        bool found = wait_until(
            [&] {
                at = read_file(path).find(text, from);
                return at != std::string::npos;
            },
            seconds);
        if (found)
            from = at + text.size();
        return found;
    }
    // From now on only what the program writes after this counts.
    void skip() { from = read_file(path).size(); }
    std::string text() const { return read_file(path); }
};

}  // namespace testsupport
