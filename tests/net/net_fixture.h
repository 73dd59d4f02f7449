// Test support for the multiplayer client: a scripted server socket on
// 127.0.0.1 for exchanges packet by packet, the test race server program,
// and a client loop that runs the client and the race in real time.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "game/game_state.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/sim_tick.h"
#include "net/net_state.h"
#include "resources/helpers.h"
#include "resources/rmd160.h"

namespace nettest {

using Bytes = std::vector<unsigned char>;

inline void put(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

inline uint32_t get(const Bytes &b, size_t at)
{
    return b[at] | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(b[at + 3]) << 24;
}

inline Bytes bytes_of(std::initializer_list<int> list)
{
    Bytes b;
    for (int v : list)
        b.push_back(static_cast<unsigned char>(v));
    return b;
}

inline void append_text(Bytes &b, const std::string &text)
{
    b.insert(b.end(), text.begin(), text.end());
}

inline double monotonic()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// A UDP socket bound to 127.0.0.1 (or another loopback address, such as
// 127.0.0.7, to stand for another host) that plays the server by hand.
struct ScriptedServer {
    int fd = -1;
    int port = 0;
    sockaddr_in client{};
    bool have_client = false;

    explicit ScriptedServer(const char *local = "127.0.0.1")
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, local, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~ScriptedServer() { close(fd); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    // The next datagram from the client, waiting up to the given seconds;
    // empty when none came.
    Bytes receive(double seconds = 0.5)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0)
            return {};
        unsigned char buffer[2048];
        socklen_t n = sizeof client;
        ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&client), &n);
        have_client = true;
        return got > 0 ? Bytes(buffer, buffer + got) : Bytes{};
    }
    // Every datagram waiting now.
    std::vector<Bytes> drain()
    {
        std::vector<Bytes> all;
        for (Bytes b = receive(0.05); !b.empty(); b = receive(0.05))
            all.push_back(b);
        return all;
    }
    void send(const Bytes &b)
    {
        ASSERT_TRUE(have_client);
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&client), sizeof client);
    }
};

// A client's hello, as the game sends it.
inline Bytes hello_packet(bool password)
{
    Bytes b = bytes_of({0, password ? 1 : 0, 0, 0, 0, 0, 0, 0, 0});
    put(b, 3);
    return b;
}

// Sends a datagram to the client from the scripted server and lets the
// client take it.
inline void deliver(ScriptedServer &server, const Bytes &b)
{
    server.send(b);
    usleep(2000);
    net_receive();
}

// The test race server program, stopped when the test ends.
struct RaceServerProcess {
    pid_t pid = -1;
    int out = -1;
    int port = 0;
    std::string pending;
    std::vector<std::string> lines;   // its output lines as printed
    std::vector<std::string> events;  // the same lines after their time ("[0:00:01.25] ")

    explicit RaceServerProcess(std::vector<std::string> options)
    {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            return;
        std::vector<std::string> args = {RL_RACE_SERVER_EXE, "--port", "0"};
        args.insert(args.end(), options.begin(), options.end());
        pid = spawn_child(args, -1, pipe_fds[1]);
        close(pipe_fds[1]);
        out = pipe_fds[0];
        fcntl(out, F_SETFL, O_NONBLOCK);
        double until = monotonic() + 5;
        while (port == 0 && monotonic() < until) {
            poll_events();
            for (const std::string &e : events)
                if (e.rfind("port ", 0) == 0)
                    port = std::atoi(e.c_str() + 5);
            usleep(5000);
        }
    }
    ~RaceServerProcess()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            wait_exit(pid, 5, true);
        }
        if (out >= 0)
            close(out);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    void poll_events()
    {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(n));
        }
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            const std::string &line = lines.back();
            const size_t time_end = line.find("] ");
            events.push_back(!line.empty() && line[0] == '[' && time_end != std::string::npos ? line.substr(time_end + 2)
                                                                                              : line);
        }
    }
    bool saw(const std::string &prefix)
    {
        poll_events();
        for (const std::string &e : events)
            if (e.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // The process's exit status, -1 while it runs.
    int status()
    {
        int s;
        if (waitpid(pid, &s, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        }
        return -1;
    }
};

// A rider played by hand on a socket of its own, aimed at a race server:
// just enough of the client to join (with the password, when given), be
// described, start, send states and come back after a restart. It keeps
// what it received; with `join` off it only says hello, with `acknowledge`
// off it never acknowledges a reliable message, and with `ack_delay` it
// acknowledges each that many seconds late, as over a slow link.
struct HandRider {
    ScriptedServer socket;  // its own socket (on 127.0.0.1 unless told), aimed at the server
    uint32_t id = NO_SLOT, key = 0, race = 0;
    bool started = false, restarting = false;
    std::string password, info;
    bool join = true, acknowledge = true;
    double ack_delay = 0;
    std::vector<std::pair<double, uint32_t>> late_acks;  // due time, sequence number
    uint32_t send_seq = 0;
    Bytes race_packet;             // the newest race packet
    std::vector<Bytes> states;     // the states packets it received
    std::vector<Bytes> reliables;  // the reliable messages, acknowledged or not
    std::vector<Bytes> others;     // every other datagram from the server

    explicit HandRider(int server_port, const char *local = "127.0.0.1") : socket(local)
    {
        socket.client.sin_family = AF_INET;
        socket.client.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socket.client.sin_port = htons(static_cast<uint16_t>(server_port));
        socket.have_client = true;
    }
    Bytes packet(int type)
    {
        Bytes b = bytes_of({type});
        put(b, id);
        put(b, key);
        return b;
    }
    void send(const Bytes &b) { socket.send(b); }
    void send_reliable(int subtype, const Bytes &payload)
    {
        Bytes b = packet(NET_RELIABLE);
        put(b, send_seq++);
        b.push_back(static_cast<unsigned char>(subtype));
        b.insert(b.end(), payload.begin(), payload.end());
        socket.send(b);
    }
    bool racing() const { return started && !restarting; }
    // The datagrams of a type among the others.
    int count(int type) const
    {
        int n = 0;
        for (const Bytes &b : others)
            n += b[0] == type;
        return n;
    }
    // Answers what came and sends what its stage repeats.
    void step(int tick)
    {
        for (Bytes b = socket.receive(0); !b.empty(); b = socket.receive(0)) {
            if (b[0] == NET_HELLO_REPLY && b.size() >= 13) {
                id = get(b, 1);
                key = get(b, 5);
            } else if (b[0] == NET_RACE && b.size() >= 37) {
                race = get(b, 1);
                race_packet = b;
                started = restarting = false;
            } else if (b[0] == NET_PLAYER && b.size() >= 9) {
                Bytes ack = packet(NET_PLAYERS_ACK);
                put(ack, race);
                put(ack, get(b, 5));
                socket.send(ack);
            } else if (b[0] == NET_START) {
                started = true;
            } else if (b[0] == NET_STATE) {
                states.push_back(b);
            } else if (b[0] == NET_RESTART && b.size() >= 5) {
                race = get(b, 1);
                restarting = true;
            } else if (b[0] == NET_RELIABLE && b.size() >= 5) {
                reliables.push_back(b);
                if (acknowledge)
                    late_acks.emplace_back(monotonic() + ack_delay, get(b, 1));
            } else {
                others.push_back(b);
            }
        }
        const double now = monotonic();
        for (auto k = late_acks.begin(); k != late_acks.end();) {
            if (k->first > now) {
                ++k;
                continue;
            }
            Bytes ack = packet(NET_ACK);
            put(ack, k->second);
            socket.send(ack);
            k = late_acks.erase(k);
        }
        if (id == NO_SLOT) {
            socket.send(hello_packet(!password.empty()));
        } else if (restarting) {
            Bytes ack = packet(NET_RESTART);
            put(ack, race);
            socket.send(ack);
        } else if (race == 0) {
            if (join)
                socket.send(client_info(password));
        } else if (!started) {
            Bytes ack = packet(NET_TRACK_ACK);
            put(ack, race);
            socket.send(ack);
        } else {
            Bytes ready = packet(NET_READY);
            put(ready, race);
            socket.send(ready);
            Bytes state = packet(NET_STATE);
            put(state, race);
            put(state, 0);
            put(state, static_cast<uint32_t>(tick));
            state.resize(60, 0);
            socket.send(state);
        }
    }
    // The client info packet with the proof of the given password.
    Bytes client_info(const std::string &with_password)
    {
        Bytes b = packet(NET_CLIENT_INFO);
        if (with_password.empty()) {
            put(b, 0);
        } else {
            Rmd160 d;
            rmd160_init(&d);
            rmd160_update(&d, with_password.data(), with_password.size());
            unsigned char k[4] = {static_cast<unsigned char>(key), static_cast<unsigned char>(key >> 8),
                                  static_cast<unsigned char>(key >> 16), static_cast<unsigned char>(key >> 24)};
            rmd160_update(&d, k, 4);
            rmd160_final(&d);
            for (int i = 0; i < 4; i++)
                b.push_back(d.digest[3 - i]);
        }
        b.resize(41, 0);
        append_text(b, info.empty() ? "crf250(2009)\n" + std::to_string(id) + "\nhand" + std::to_string(id) : info);
        return b;
    }
};

// Steps every rider, one tick every 10 ms, until done() or the seconds are
// over; the result of done().
template <typename Riders, typename Done>
bool step_riders(Riders &riders, double seconds, Done done)
{
    const double until = monotonic() + seconds;
    for (int tick = 1; monotonic() < until; tick++) {
        if (done())
            return true;
        for (auto &rider : riders)
            rider->step(tick);
        usleep(10000);
    }
    return done();
}

// One tick of the game as the main loop runs it online: the clock, the
// client step, and the simulation once the server's clock is known.
inline void client_tick()
{
    game.clock += TICK_LENGTH;
    net_client_update();
    if (net.socket != -1 && net.server_tick > 0 && game.track_name)
        sim_tick();
}

// Waits for the next tick's time. A loop held up (loading a track under the
// sanitizers) goes on from now rather than running the missed ticks in a
// burst: the race clock catches up with the server's as the main loop has
// it catch up, not all at once.
inline void pace_tick(double &start, long &ticks)
{
    ticks++;
    double ahead = start + ticks * TICK_LENGTH - monotonic();
    if (ahead > 0)
        usleep(static_cast<useconds_t>(ahead * 1e6));
    else if (ahead < -4 * TICK_LENGTH)
        start -= ahead;
}

// Runs client ticks in real time until done() or the seconds are over; the
// result of done().
template <typename Done>
bool run_client(double seconds, Done done)
{
    double start = monotonic(), begun = start;
    long ticks = 0;
    while (monotonic() - begun < seconds) {
        if (done())
            return true;
        client_tick();
        pace_tick(start, ticks);
    }
    return done();
}

// Whether one of the last `back` console lines contains the text.
inline bool console_has(const std::string &text, int back = 60)
{
    for (int k = 1; k <= back; k++) {
        const char *line = console_line_back(k);
        if (line && std::strstr(line, text.c_str()))
            return true;
    }
    return false;
}

}  // namespace nettest
