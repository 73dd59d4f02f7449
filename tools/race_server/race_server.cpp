// rl_race_server: a small race server for testing the game's multiplayer
// client. It runs one race on one track for two or more clients: it joins
// them, describes every player to the others, starts the race when enough
// have acknowledged the track, keeps the race clock, relays bike states
// every 4th tick (at most 21 riders a packet, each with its round trip),
// relays chat (to its sender too) and gate crossings as acknowledged messages,
// and handles restart requests and leaving. With --hostile it also sends
// every client malformed, truncated, oversized, out-of-order and replayed
// datagrams.
//
// Options: --port N (0 = any; "port N" is printed first), --bind ADDRESS
// (IPv4, 127.0.0.1 by default), --track NAME,
// --digest HEX (40 digits), --laps N, --time-limit TICKS, --gate-drop TICKS,
// --players N (clients needed to start), --max-clients N, --password TEXT,
// --version N (the version in hello replies), --seconds S (run time),
// --silence S (how long a client may stay unheard before it is dropped, 10 s
// by default), --chat TEXT (a chat line sent to every client once it races),
// --hostile.
//
// Events go to standard output, one line each: "port", "join", "info",
// "start", "chat", "gate", "leave", "restart".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "resources/rmd160.h"

namespace {

constexpr int SLOTS = 40;
constexpr int TICK_RATE = 128;

struct Outgoing {
    uint32_t seq;
    std::vector<unsigned char> bytes;
};

struct Client {
    bool used = false;
    sockaddr_in address{};
    uint32_t key = 0;
    std::string info;  // the player info text
    std::string name;
    int stage = 0;     // 0 joined, 1 described, 2 track acknowledged, 3 started, 4 racing, 5 restarting
    bool have_state = false;
    unsigned char state[39] = {};
    uint32_t state_tick = 0;  // the client's race tick of its newest state
    uint32_t echo = 0;        // the client tick to echo back
    uint32_t ping = 0;        // round trip in ticks: our tick less the one its newest state echoed
    uint32_t send_seq = 0, recv_seq = 0;
    std::deque<Outgoing> out;
    double out_time = 0;      // next send of the oldest message
    double restart_time = 0;
    double heard = 0;
    bool chat_sent = false;
    std::deque<std::vector<unsigned char>> sent;  // recent datagrams, for replays
};

struct Server {
    int socket = -1;
    std::string track = "rabbithill";
    unsigned char digest[20] = {};
    uint32_t laps = 2, time_limit = 0, gate_drop = 256;
    int players_needed = 2, max_clients = SLOTS;
    std::string password;
    uint32_t version = 4;
    double seconds = 60;
    double silence = 10;  // a client unheard for longer is dropped
    std::string chat;
    bool hostile = false;
    uint32_t race_id = 1;
    bool race_started = false;
    uint32_t tick = 0;  // race tick, from 1 once the race starts
    Client clients[SLOTS];
    std::mt19937 random{12345};
};

Server server;

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

void put_u32(std::vector<unsigned char> &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

uint32_t get_u32(const unsigned char *at)
{
    return at[0] | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

void event(const char *format, ...) __attribute__((format(printf, 1, 2)));
void event(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
}

void send_to(const sockaddr_in &to, const std::vector<unsigned char> &b)
{
    sendto(server.socket, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

void send_client(Client &c, const std::vector<unsigned char> &b)
{
    send_to(c.address, b);
    c.sent.push_back(b);
    if (c.sent.size() > 64)
        c.sent.pop_front();
}

std::vector<unsigned char> packet(int type)
{
    return std::vector<unsigned char>(1, static_cast<unsigned char>(type));
}

void append(std::vector<unsigned char> &b, const std::string &text)
{
    b.insert(b.end(), text.begin(), text.end());
}

void queue_reliable(Client &c, int subtype, const std::vector<unsigned char> &payload)
{
    std::vector<unsigned char> b = packet(17);
    put_u32(b, c.send_seq);
    b.push_back(static_cast<unsigned char>(subtype));
    b.insert(b.end(), payload.begin(), payload.end());
    c.out.push_back({c.send_seq++, b});
}

void queue_chat(Client &c, const std::string &text)
{
    std::vector<unsigned char> payload(text.begin(), text.end());
    queue_reliable(c, 19, payload);
}

void send_race(Client &c)
{
    std::vector<unsigned char> b = packet(4);
    put_u32(b, server.race_id);
    put_u32(b, server.time_limit);
    put_u32(b, server.laps);
    put_u32(b, server.gate_drop);
    b.insert(b.end(), server.digest, server.digest + 20);
    append(b, server.track);
    send_client(c, b);
}

int count_stage(int at_least)
{
    int n = 0;
    for (const Client &c : server.clients)
        if (c.used && c.stage >= at_least && c.stage != 5)
            n++;
    return n;
}

// The next player description after slot `after`, or the start packet when
// every player is described.
void send_next(int id, int after)
{
    Client &c = server.clients[id];
    if (!server.race_started) {
        if (count_stage(2) < server.players_needed)
            return;
        server.race_started = true;
        server.tick = 1;
        event("start %u", server.race_id);
    }
    for (int s = after + 1; s < SLOTS; s++) {
        const Client &o = server.clients[s];
        if (s != id && o.used && o.stage >= 1 && o.stage != 5) {
            std::vector<unsigned char> b = packet(6);
            put_u32(b, server.race_id);
            put_u32(b, static_cast<uint32_t>(s));
            append(b, o.info);
            send_client(c, b);
            return;
        }
    }
    std::vector<unsigned char> b = packet(8);
    put_u32(b, server.race_id);
    put_u32(b, static_cast<uint32_t>(id));
    append(b, c.info);
    send_client(c, b);
    if (c.stage < 3)
        c.stage = 3;
}

void send_clock(Client &c)
{
    std::vector<unsigned char> b = packet(10);
    put_u32(b, server.race_id);
    put_u32(b, server.tick);
    put_u32(b, c.echo);
    send_client(c, b);
}

bool password_matches(const unsigned char *proof, uint32_t key)
{
    if (server.password.empty())
        return true;
    Rmd160 d;
    rmd160_init(&d);
    rmd160_update(&d, server.password.data(), server.password.size());
    unsigned char k[4] = {static_cast<unsigned char>(key), static_cast<unsigned char>(key >> 8),
                          static_cast<unsigned char>(key >> 16), static_cast<unsigned char>(key >> 24)};
    rmd160_update(&d, k, 4);
    rmd160_final(&d);
    for (int i = 0; i < 4; i++)
        if (proof[i] != d.digest[3 - i])
            return false;
    return true;
}

void drop_client(int id, const char *why)
{
    Client &c = server.clients[id];
    event("leave %d %s", id, why);
    c = Client{};
}

void relay_gate(int from, uint32_t gate, uint32_t tick)
{
    for (int s = 0; s < SLOTS; s++) {
        Client &o = server.clients[s];
        if (!o.used || s == from)
            continue;
        std::vector<unsigned char> p;
        put_u32(p, server.race_id);
        put_u32(p, 1);
        put_u32(p, static_cast<uint32_t>(from));
        put_u32(p, gate);
        put_u32(p, tick);
        queue_reliable(o, 21, p);
    }
}

void on_reliable(int id, const unsigned char *b, int n, double t)
{
    Client &c = server.clients[id];
    uint32_t seq = get_u32(b + 9);
    std::vector<unsigned char> ack = packet(18);
    put_u32(ack, seq);
    send_client(c, ack);
    if (seq != c.recv_seq)
        return;
    c.recv_seq++;
    int subtype = b[13];
    std::string payload(reinterpret_cast<const char *>(b + 14), static_cast<size_t>(n - 14));
    if (subtype == 19) {
        event("chat %d %s", id, payload.c_str());
        // Every client sees the line, its sender too: that is how the
        // sender knows it went out.
        for (Client &o : server.clients)
            if (o.used)
                queue_chat(o, c.name + ": " + payload);
    } else if (subtype == 21 && n >= 26) {
        uint32_t gate = get_u32(b + 18), tick = get_u32(b + 22);
        event("gate %d %d %d", id, static_cast<int>(gate), static_cast<int>(tick));
        relay_gate(id, gate, tick);
    } else if (subtype == 3) {
        c.info = payload;
        event("info %d", id);
    }
    (void)t;
}

void on_datagram(const unsigned char *b, int n, const sockaddr_in &from, double t)
{
    if (n < 1)
        return;
    int type = b[0];
    if (type == 0) {
        if (n < 13)
            return;
        int id = -1;
        for (int s = 0; s < SLOTS; s++)
            if (server.clients[s].used && server.clients[s].address.sin_port == from.sin_port &&
                server.clients[s].address.sin_addr.s_addr == from.sin_addr.s_addr)
                id = s;
        if (id < 0)
            for (int s = 0; s < server.max_clients && s < SLOTS && id < 0; s++)
                if (!server.clients[s].used)
                    id = s;
        if (id < 0) {
            send_to(from, packet(1));
            return;
        }
        Client &c = server.clients[id];
        if (!c.used) {
            c = Client{};
            c.used = true;
            c.address = from;
            c.key = static_cast<uint32_t>(server.random());
            event("join %d", id);
        }
        c.heard = t;
        std::vector<unsigned char> r = packet(2);
        put_u32(r, static_cast<uint32_t>(id));
        put_u32(r, c.key);
        put_u32(r, server.version);
        send_client(c, r);
        return;
    }
    if (n < 9)
        return;
    uint32_t id = get_u32(b + 1);
    if (id >= SLOTS)
        return;
    Client &c = server.clients[id];
    if (!c.used || c.key != get_u32(b + 5) || c.address.sin_port != from.sin_port ||
        c.address.sin_addr.s_addr != from.sin_addr.s_addr)
        return;
    c.heard = t;
    int slot = static_cast<int>(id);
    uint32_t r = n >= 13 ? get_u32(b + 9) : 0;
    switch (type) {
    case 3:
        if (n < 41)
            return;
        if (!password_matches(b + 9, c.key)) {
            std::vector<unsigned char> m = packet(16);
            append(m, "Wrong password\n");
            send_client(c, m);
            return;
        }
        c.info.assign(reinterpret_cast<const char *>(b + 41), static_cast<size_t>(n - 41));
        {
            size_t last = c.info.rfind('\n');
            c.name = last == std::string::npos ? "" : c.info.substr(last + 1);
        }
        if (c.stage < 1)
            c.stage = 1;
        if (c.stage == 1)
            send_race(c);
        break;
    case 5:
        if (n >= 13 && r == server.race_id && c.stage >= 1 && c.stage <= 3) {
            if (c.stage < 2)
                c.stage = 2;
            send_next(slot, -1);
        }
        break;
    case 7:
        if (n >= 17 && r == server.race_id && c.stage >= 1 && c.stage <= 3)
            send_next(slot, static_cast<int>(std::min<uint32_t>(get_u32(b + 13), SLOTS)));
        break;
    case 9:
        if (n >= 13 && r == server.race_id && server.race_started && c.stage >= 3 && c.stage <= 4) {
            c.stage = 4;
            send_clock(c);
        }
        break;
    case 11:
        if (n >= 60 && r == server.race_id && c.stage >= 3 && c.stage <= 4) {
            c.stage = 4;
            uint32_t tick = get_u32(b + 17);
            if (!c.have_state || tick > c.state_tick) {
                std::memcpy(c.state, b + 21, 39);
                c.state_tick = tick;
                c.have_state = true;
            }
            c.echo = tick;
            uint32_t heard = get_u32(b + 13);
            if (heard > 0 && heard <= server.tick)
                c.ping = std::min<uint32_t>(server.tick - heard, (1u << 26) - 1);
        }
        break;
    case 13:
        server.race_id++;
        server.race_started = false;
        server.tick = 0;
        event("restart %u", server.race_id);
        for (Client &o : server.clients)
            if (o.used && o.stage >= 3) {
                o.stage = 5;
                o.restart_time = 0;
                o.have_state = false;
            }
        break;
    case 14:
        if (n >= 13 && r == server.race_id && c.stage == 5) {
            c.stage = 1;
            send_race(c);
        }
        break;
    case 15:
        send_to(c.address, packet(15));
        drop_client(slot, "disconnect");
        break;
    case 17:
        if (n >= 14)
            on_reliable(slot, b, n, t);
        break;
    case 18:
        if (n >= 13 && !c.out.empty() && c.out.front().seq == r) {
            c.out.pop_front();
            c.out_time = 0;
        }
        break;
    default:
        break;
    }
}

// At most this many state records in one states packet: 17 + 21 x 47 =
// 1004 bytes, within the 1023 a client reads. More riders take more packets.
constexpr int STATES_PER_PACKET = 21;

void send_states()
{
    for (int s = 0; s < SLOTS; s++) {
        Client &c = server.clients[s];
        if (!c.used || c.stage != 4)
            continue;
        std::vector<int> riders;
        for (int o = 0; o < SLOTS; o++) {
            const Client &p = server.clients[o];
            if (o != s && p.used && p.stage == 4 && p.have_state)
                riders.push_back(o);
        }
        // One packet even with nobody else: it carries the clock.
        size_t next = 0;
        do {
            const size_t count = std::min<size_t>(riders.size() - next, STATES_PER_PACKET);
            std::vector<unsigned char> b = packet(11);
            put_u32(b, server.race_id);
            put_u32(b, server.tick);
            put_u32(b, c.echo);
            put_u32(b, static_cast<uint32_t>(count));
            for (size_t k = 0; k < count; k++) {
                const int o = riders[next + k];
                const Client &p = server.clients[o];
                put_u32(b, static_cast<uint32_t>(o) | p.ping << 6);
                put_u32(b, p.state_tick);
                b.insert(b.end(), p.state, p.state + 39);
            }
            next += count;
            send_client(c, b);
        } while (next < riders.size());
    }
}

// ------------------------------------------------------------ hostile mode

std::vector<unsigned char> random_bytes(int n)
{
    std::vector<unsigned char> b(static_cast<size_t>(n));
    for (unsigned char &x : b)
        x = static_cast<unsigned char>(server.random());
    return b;
}

const char *const NASTY_TEXTS[] = {
    "%s%s%s%n%n%x%x", "../../../../etc/passwd", "/etc/passwd", "..", "rabbithill/../..",
    "\xff\xfe\x80\x81\x9f high bytes \xe9", "@../../outside.png", "a|../../x.png|/etc/passwd|..|%n\n999999\n%s%s",
};

std::string nasty_text()
{
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof NASTY_TEXTS / sizeof *NASTY_TEXTS));
    int k = pick(server.random);
    if (k < static_cast<int>(sizeof NASTY_TEXTS / sizeof *NASTY_TEXTS))
        return NASTY_TEXTS[k];
    std::vector<unsigned char> b = random_bytes(static_cast<int>(server.random() % 1100));
    return std::string(b.begin(), b.end());
}

// A datagram of a real type with wild fields, or cut short.
std::vector<unsigned char> malformed(const Client &c)
{
    static const int TYPES[] = {1, 2, 4, 6, 8, 10, 11, 14, 17, 18, 3, 5, 7, 9, 12, 19, 200, 255};
    int type = TYPES[server.random() % (sizeof TYPES / sizeof *TYPES)];
    std::vector<unsigned char> b = packet(type);
    auto wild = [&] {
        static const uint32_t VALUES[] = {0, 1, 39, 40, 41, 63, 64, 0x7fffffffu, 0x80000000u, 0xffffffffu};
        return server.random() % 3 == 0 ? server.random() : VALUES[server.random() % 10];
    };
    uint32_t race = server.random() % 2 ? server.race_id : wild();
    switch (type) {
    case 2:  // a second hello reply, with wild id and version
        put_u32(b, wild());
        put_u32(b, wild());
        put_u32(b, server.random() % 2 ? 4 : wild());
        break;
    case 4:
        put_u32(b, race);
        for (int i = 0; i < 3; i++)
            put_u32(b, wild());
        for (int i = 0; i < 20; i++)
            b.push_back(static_cast<unsigned char>(server.random()));
        append(b, nasty_text());
        break;
    case 6:
    case 8:
        put_u32(b, race);
        put_u32(b, wild());
        append(b, nasty_text());
        break;
    case 10:
        put_u32(b, race);
        put_u32(b, server.random() % 2 ? server.tick - server.random() % 500 : wild());
        put_u32(b, wild());
        break;
    case 11: {
        put_u32(b, race);
        put_u32(b, server.random() % 2 ? server.tick : wild());
        put_u32(b, wild());
        uint32_t n = server.random() % 2 ? server.random() % 25 : wild();
        put_u32(b, n);
        int records = static_cast<int>(server.random() % 25);
        for (int k = 0; k < records; k++) {
            put_u32(b, wild());
            put_u32(b, server.random() % 2 ? server.tick - server.random() % 300 : wild());
            std::vector<unsigned char> s = random_bytes(39);
            b.insert(b.end(), s.begin(), s.end());
        }
        break;
    }
    case 14:  // restarts never above the race, or the client would wait for a race that never comes
        put_u32(b, server.race_id - std::min<uint32_t>(server.random() % 3, server.race_id));
        break;
    case 17: {  // a replayed or early sequence number: acknowledged, never acted on
        uint32_t oldest = c.out.empty() ? c.send_seq : c.out.front().seq;
        uint32_t seq = server.random() % 2 ? c.send_seq + 1 + server.random() % 1000 : oldest - 1 - server.random() % 4;
        put_u32(b, seq);
        b.push_back(server.random() % 2 ? 19 : 21);
        put_u32(b, race);
        put_u32(b, wild());
        for (int k = 0; k < 30; k++)
            put_u32(b, wild());
        break;
    }
    case 18:
        put_u32(b, wild());
        break;
    default: {
        std::vector<unsigned char> r = random_bytes(static_cast<int>(server.random() % 64));
        b.insert(b.end(), r.begin(), r.end());
        break;
    }
    }
    if (server.random() % 3 == 0)
        b.resize(server.random() % (b.size() + 1));  // truncated
    return b;
}

void hostile_step(Client &c)
{
    for (int k = 0; k < 4; k++) {
        int what = static_cast<int>(server.random() % 10);
        if (what < 5) {
            send_to(c.address, malformed(c));
        } else if (what < 7) {
            // Noise of any size, oversized too; never the three types that
            // end a race or the connection for good.
            std::vector<unsigned char> b = random_bytes(static_cast<int>(server.random() % 1500));
            if (!b.empty() && (b[0] == 14 || b[0] == 15 || b[0] == 16))
                b[0] = 99;
            send_to(c.address, b);
        } else if (!c.sent.empty()) {
            // Replayed, and so out of order.
            send_to(c.address, c.sent[server.random() % c.sent.size()]);
        }
    }
    // Now and then a chat line in sequence whose text is hostile.
    if (c.stage == 4 && server.random() % 64 == 0 && c.out.size() < 4)
        queue_chat(c, nasty_text());
}

// --------------------------------------------------------------------- loop

void step(double t)
{
    for (int s = 0; s < SLOTS; s++) {
        Client &c = server.clients[s];
        if (!c.used)
            continue;
        if (t - c.heard > server.silence) {
            drop_client(s, "timeout");
            continue;
        }
        if (!c.out.empty() && t >= c.out_time) {
            send_client(c, c.out.front().bytes);
            c.out_time = t + 0.5;
        }
        if (c.stage == 5 && t >= c.restart_time) {
            std::vector<unsigned char> b = packet(14);
            put_u32(b, server.race_id);
            send_client(c, b);
            c.restart_time = t + 0.5;
        }
        if (c.stage == 4 && !c.chat_sent && !server.chat.empty()) {
            queue_chat(c, server.chat);
            c.chat_sent = true;
        }
        // Only once racing: before, a wild race or start packet would be
        // taken as the server's word and end the session by the rules.
        if (server.hostile && c.stage == 4)
            hostile_step(c);
    }
}

bool parse_digest(const char *hex)
{
    if (std::strlen(hex) != 40)
        return false;
    for (int i = 0; i < 20; i++) {
        unsigned v;
        if (std::sscanf(hex + 2 * i, "%2x", &v) != 1)
            return false;
        server.digest[i] = static_cast<unsigned char>(v);
    }
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: rl_race_server [--port N] [--bind ADDRESS] [--track NAME] [--digest HEX] [--laps N] "
                         "[--time-limit TICKS] [--gate-drop TICKS] [--players N] [--max-clients N] "
                         "[--password TEXT] [--version N] [--seconds S] [--silence S] [--chat TEXT] [--hostile]\n");
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    int port = 19800;
    std::string bind_address;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--hostile") {
            server.hostile = true;
            continue;
        }
        if (!(v = value()))
            return usage();
        if (a == "--port")
            port = std::atoi(v);
        else if (a == "--bind")
            bind_address = v;
        else if (a == "--track")
            server.track = v;
        else if (a == "--digest") {
            if (!parse_digest(v))
                return usage();
        } else if (a == "--laps")
            server.laps = static_cast<uint32_t>(std::atoi(v));
        else if (a == "--time-limit")
            server.time_limit = static_cast<uint32_t>(std::atoi(v));
        else if (a == "--gate-drop")
            server.gate_drop = static_cast<uint32_t>(std::atoi(v));
        else if (a == "--players")
            server.players_needed = std::atoi(v);
        else if (a == "--max-clients")
            server.max_clients = std::atoi(v);
        else if (a == "--password")
            server.password = v;
        else if (a == "--version")
            server.version = static_cast<uint32_t>(std::atoi(v));
        else if (a == "--seconds")
            server.seconds = std::atof(v);
        else if (a == "--silence")
            server.silence = std::atof(v);
        else if (a == "--chat")
            server.chat = v;
        else
            return usage();
    }

    server.socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!bind_address.empty() && inet_pton(AF_INET, bind_address.c_str(), &address.sin_addr) != 1)
        return usage();
    if (server.socket < 0 || bind(server.socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("rl_race_server: bind");
        return 1;
    }
    socklen_t length = sizeof address;
    getsockname(server.socket, reinterpret_cast<sockaddr *>(&address), &length);
    event("port %d", ntohs(address.sin_port));

    double start = now(), next_tick = start;
    unsigned char buffer[2048];
    while (now() - start < server.seconds) {
        pollfd p = {server.socket, POLLIN, 0};
        int wait_ms = static_cast<int>((next_tick - now()) * 1000);
        poll(&p, 1, wait_ms > 0 ? wait_ms : 0);
        for (int k = 0; k < 1000; k++) {
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            ssize_t n = recvfrom(server.socket, buffer, sizeof buffer, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr *>(&from), &from_length);
            if (n < 0)
                break;
            on_datagram(buffer, static_cast<int>(n), from, now());
        }
        double t = now();
        while (t >= next_tick) {
            next_tick += 1.0 / TICK_RATE;
            if (server.race_started) {
                server.tick++;
                if (server.tick % 4 == 0)
                    send_states();
                if (server.tick % 32 == 0)
                    for (Client &c : server.clients)
                        if (c.used && c.stage == 4)
                            send_clock(c);
            }
            step(t);
        }
    }
    return 0;
}
