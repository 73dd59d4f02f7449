// Test support for the race server's tests: riders played by hand from
// one or many loopback addresses, and what they received.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "net_fixture.h"

namespace nettest {

using Riders = std::vector<std::unique_ptr<HandRider>>;

#ifdef __SANITIZE_ADDRESS__
// The sanitizer keeps freed memory aside for a while, so the resident size
// says nothing of leaks there.
constexpr bool MEMORY_MEASURED = false;
#else
constexpr bool MEMORY_MEASURED = true;
#endif

// The server's resident memory in kB, from /proc.
inline long resident_kb(pid_t pid)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    long kb = -1;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld", &kb) == 1)
            break;
    if (f)
        std::fclose(f);
    return kb;
}

// The server's options for a race of the default track that one rider starts.
inline std::vector<std::string> server_options(std::initializer_list<std::string> more = {})
{
    std::vector<std::string> o = {"--players", "1", "--seconds", "120"};
    o.insert(o.end(), more);
    return o;
}

inline Riders make_riders(int n, int port, const std::string &local = "127.0.0.1")
{
    Riders riders;
    for (int i = 0; i < n; i++)
        riders.push_back(std::make_unique<HandRider>(port, local.c_str()));
    return riders;
}

inline bool all_racing(const Riders &riders)
{
    for (const auto &r : riders)
        if (!r->racing())
            return false;
    return true;
}

// The text of every chat line a rider received.
inline std::vector<std::string> chats(const HandRider &r)
{
    std::vector<std::string> lines;
    for (const Bytes &b : r.reliables)
        if (b.size() >= 6 && b[5] == NET_RELIABLE_CHAT)
            lines.emplace_back(b.begin() + 6, b.end());
    return lines;
}

inline Bytes text_bytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

inline Bytes gate_payload(uint32_t race, uint32_t gate, uint32_t tick)
{
    Bytes p;
    put(p, race);
    put(p, gate);
    put(p, tick);
    return p;
}

// The loopback address that stands for host n (1: 127.0.0.1, the tests' own).
inline std::string host(int n)
{
    return "127.0.0." + std::to_string(n);
}

// Says hello and waits for the reply: the rider's slot and key, or false.
inline bool say_hello(HandRider &r, double seconds = 5)
{
    r.send(hello_packet(!r.password.empty()));
    const double until = monotonic() + seconds;
    while (monotonic() < until) {
        Bytes reply = r.socket.receive(0.1);
        if (reply.size() >= 13 && reply[0] == NET_HELLO_REPLY) {
            r.id = get(reply, 1);
            r.key = get(reply, 5);
            return true;
        }
        if (!reply.empty())
            r.others.push_back(reply);
    }
    return false;
}

// Throws away whatever the rider has been sent, without waiting.
inline void discard(HandRider &r)
{
    while (!r.socket.receive(0).empty()) {
    }
}

// The number of events that begin with the prefix.
inline int count_events(RaceServerProcess &server, const std::string &prefix)
{
    server.poll_events();
    int n = 0;
    for (const std::string &e : server.events)
        n += e.rfind(prefix, 0) == 0;
    return n;
}

}  // namespace nettest
