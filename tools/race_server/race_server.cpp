// rl_race_server: the race server a player hosts for online races, also the
// peer the tests race the game's multiplayer client against. It runs one
// race on one track for two or more clients: it joins them, describes every
// player to the others, starts the race when enough have acknowledged the
// track, keeps the race clock, relays bike states every 4th tick (at most 21
// riders a packet, each with its round trip), relays chat (to its sender too)
// and gate crossings as acknowledged messages, and handles restart requests
// and leaving. With --hostile it also sends every client malformed,
// truncated, oversized, out-of-order and replayed datagrams.
//
// It works out the digest of its track from the game's data folders (the
// home folder, then RL_HOME or the folder of the program), as the game does,
// so a game with the same track is accepted; --digest gives it instead.
//
// It runs on an open port, so every sender is a stranger: a client can act in
// the race only once it has joined (passed the password, when there is one),
// a gate report or restart only while racing; keys are made from a random
// secret of the run and the sender, so no one else can use them. Who may act
// and how often (slots, password proofs, rate limits, restart votes, what is
// remembered of each address) is admission.h's; this file relays. Relayed
// texts are bounded in length and lose their control bytes, rider names are
// kept distinct, a client that lags behind loses old chat lines rather than
// its place, and one that acknowledges nothing for long is dropped. Every
// datagram is read through a bounded reader.
//
// Options: --port N (19800 by default, 0 = any; "port N" is printed first),
// --bind ADDRESS (IPv4, 127.0.0.1 by default; 0.0.0.0 for every interface),
// --track NAME (a track folder, the game's default track when not given),
// --digest HEX (40 digits), --laps N, --time-limit TICKS, --gate-drop TICKS,
// --players N (clients needed to start), --max-clients N,
// --max-per-address N (slots one IPv4 address may hold, 4 by default),
// --password TEXT, --password-file FILE (the password is the file's first
// line: unlike the command line, which every user of the machine can read,
// a file can be kept private), --version N (the version in hello replies),
// --seconds S
// (run time; 0, the default, runs until stopped), --silence S (how long a
// client may stay unheard before it is dropped, 10 s by default), --chat
// TEXT (a chat line sent to every client once it races), --hostile.
//
// Events go to standard output, one line each, after the time since the
// server started ("[0:01:02.50] "): "port", "join" (a slot has joined:
// passed the password, when there is one), "refused" (a wrong password
// proof), "info", "start", "chat" (a line relayed), "held" (chat lines of a
// rider not relayed, how many and why: "rider" or "address" for over its
// own or its address's rate, "waiting" and "late" for lines that found no
// turn at the server's allowance; the rider is told), "gate", "bad" (a gate
// report that cannot be true, not relayed), "vote" (a restart asked for:
// riders and addresses asking, and those needed), "restart", "leave" (with
// why: "disconnect", "timeout", "stalled", "flood"). Join, refused, held,
// bad, vote and leave lines end with the sender's address and port, so a
// host can tell who did what. Client text in them has every byte that is
// not printable ASCII, and the backslash, written as "\xHH".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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

#include "admission.h"
#include "net/net_limits.h"
#include "platform/kova_log.h"
#include "resources/data_dir.h"
#include "resources/rmd160.h"
#include "resources/strings.h"
#include "track/track.h"
#include "track/track_timing.h"

namespace {

constexpr int SLOTS = NET_SLOTS;
constexpr int TICK_RATE = 128;

// What the game client reads and sends, and so what the server takes and
// relays.
constexpr size_t MAX_DATAGRAM = NET_MAX_DATAGRAM;  // a longer datagram is refused by the client, and so here
constexpr size_t RELIABLE_HEAD = 6;       // type, sequence number, subtype of a reliable message to a client
constexpr size_t MAX_PLAYER_INFO = NET_PLAYER_INFO_MAX;
constexpr size_t MAX_CHAT_TEXT = NET_CHAT_MAX_BYTES;
constexpr size_t MAX_NAME = NET_RIDER_NAME_MAX;
// A relayed chat line, "name: text", fits one datagram of a client.
static_assert(RELIABLE_HEAD + MAX_NAME + 2 + MAX_CHAT_TEXT <= MAX_DATAGRAM);

// Limits against a hostile client (the admission's are in admission.h).
constexpr size_t MAX_QUEUE = 256;          // unacknowledged reliable messages waiting for one client
constexpr size_t MAX_CHAT_WAITING = 16;    // chat lines waiting for one client; older ones are dropped
constexpr double STALL_SECONDS = 20;       // a client that leaves a message unacknowledged this long goes
constexpr double HELD_TELL_SECONDS = 1;    // a rider is told of its chat held back at most this often
constexpr uint32_t GATE_AHEAD_TICKS = 2 * 128;  // a gate report ahead of the race's clock by more is untrue

// What a rider whose chat line is not relayed is told.
constexpr char HELD_NOTICE[] = "Not sent: too much chat, wait a moment";

// A bounded reader over one datagram: every read past the end fails, gives
// zeros and leaves `ok` false.
struct Reader {
    const unsigned char *at;
    size_t left;
    bool ok = true;
};

uint32_t read_u32(Reader &r)
{
    if (r.left < 4) {
        r.ok = false;
        r.left = 0;
        return 0;
    }
    uint32_t v = r.at[0] | static_cast<uint32_t>(r.at[1]) << 8 | static_cast<uint32_t>(r.at[2]) << 16 |
                 static_cast<uint32_t>(r.at[3]) << 24;
    r.at += 4;
    r.left -= 4;
    return v;
}

int read_byte(Reader &r)
{
    if (r.left < 1) {
        r.ok = false;
        return 0;
    }
    r.left--;
    return *r.at++;
}

// n bytes into out (zeros when fewer are left).
void read_bytes(Reader &r, unsigned char *out, size_t n)
{
    if (r.left < n) {
        r.ok = false;
        r.left = 0;
        std::memset(out, 0, n);
        return;
    }
    std::memcpy(out, r.at, n);
    r.at += n;
    r.left -= n;
}

void read_skip(Reader &r, size_t n)
{
    if (r.left < n) {
        r.ok = false;
        r.left = 0;
        return;
    }
    r.at += n;
    r.left -= n;
}

// The rest of the datagram as text, at most max bytes of it.
std::string read_rest(Reader &r, size_t max)
{
    std::string text(reinterpret_cast<const char *>(r.at), std::min(r.left, max));
    r.at += r.left;
    r.left = 0;
    return text;
}

// A reliable message waiting for its client. Its sequence number is given
// when it is first sent, so a chat line dropped before then leaves no gap.
struct Outgoing {
    bool sent = false;
    uint32_t seq = 0;
    std::vector<unsigned char> bytes;
    int gate_from = -1;  // a gate crossing of this slot, replaced by a newer one while unsent
    bool chat = false;
};

struct Client {
    bool used = false;
    sockaddr_in address{};
    uint32_t key = 0;
    std::string info;  // the player info text
    std::string name;
    int stage = 1;     // 1 joined and described, 2 track acknowledged, 3 started, 4 racing, 5 restarting
    bool have_state = false;
    unsigned char state[39] = {};
    uint32_t state_tick = 0;  // the client's race tick of its newest state
    uint32_t echo = 0;        // the client tick to echo back
    uint32_t ping = 0;        // round trip in ticks: our tick less the one its newest state echoed
    uint32_t send_seq = 0, recv_seq = 0;
    std::deque<Outgoing> out;
    double out_time = 0;      // next send of the oldest message
    double out_since = 0;     // when the oldest message was first sent
    double restart_time = 0;
    double heard = 0;
    bool chat_sent = false;
    int held = 0;              // chat lines not relayed since the rider was last told
    AdmitChat held_why = ADMIT_CHAT_RIDER;  // why the latest of them was not
    double held_told = -HELD_TELL_SECONDS;  // when the rider was last told
    std::deque<std::vector<unsigned char>> sent;  // recent datagrams, for replays (hostile mode)
};

struct Server {
    int socket = -1;
    std::string track = DEFAULT_TRACK;
    unsigned char digest[20] = {};
    bool digest_given = false;
    uint32_t laps = 2, time_limit = 0, gate_drop = 256;
    int players_needed = 2;
    std::string password;
    uint32_t version = 4;
    double seconds = 0;  // run time; 0 = until stopped
    double silence = 10;  // a client unheard for longer is dropped
    std::string chat;
    bool hostile = false;
    uint32_t race_id = 1;
    bool race_started = false;
    double started = 0;  // when the server started, for the event times
    // The track's lap lists, when the server found the track: a gate report
    // past the race's last gate is untrue.
    bool track_known = false;
    int first_lap_gates = 0, lap_gate_count = 0;
    uint32_t tick = 0;  // race tick, from 1 once the race starts
    Client clients[SLOTS];
    Admission admission;
    std::mt19937 random{12345};  // hostile mode's noise only
};

Server server;

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Bytes nobody can guess, from the system's random source.
void random_fill(unsigned char *out, size_t n)
{
    if (getrandom(out, n, 0) == static_cast<ssize_t>(n))
        return;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool got = fd >= 0 && read(fd, out, n) == static_cast<ssize_t>(n);
    if (fd >= 0)
        close(fd);
    if (!got) {
        std::fprintf(stderr, "rl_race_server: no random source\n");
        std::exit(1);
    }
}

void put_u32(std::vector<unsigned char> &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void event(const char *format, ...) __attribute__((format(printf, 1, 2)));
// One event line, after the time since the server started in the game log's
// form ("[0:01:02.50] ").
void event(const char *format, ...)
{
    const double since = std::max(0.0, now() - server.started);
    const long seconds = static_cast<long>(since);
    char prefix[64];
    kova_log_prefix(prefix, sizeof prefix, seconds, static_cast<long>((since - seconds) * 1e6));
    std::fputs(prefix, stdout);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
}

// Client text for other clients: control bytes (other than the line breaks
// of a player info text, when kept) become "?", and the length is bounded.
std::string relay_text(const std::string &text, size_t max, bool keep_newlines)
{
    std::string out = text.substr(0, max);
    for (char &c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 || u == 0x7f) && !(keep_newlines && c == '\n'))
            c = '?';
    }
    return out;
}

// The IPv4 address alone, as text.
std::string address_text(const sockaddr_in &a)
{
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

// The sender as the event lines name it: "address:port".
std::string where(const sockaddr_in &a)
{
    return address_text(a) + ":" + std::to_string(ntohs(a.sin_port));
}

bool same_sender(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Client text for the event output: every byte that is not printable
// ASCII, and the backslash, as "\xHH", so no text of a client reads as
// another line or as an escape of the server's own.
std::string escape_bytes(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char ch : text) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (u >= 0x20 && u < 0x7f && u != '\\') {
            out += ch;
        } else {
            out += "\\x";
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

void send_to(const sockaddr_in &to, const std::vector<unsigned char> &b)
{
    sendto(server.socket, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

void send_client(Client &c, const std::vector<unsigned char> &b)
{
    send_to(c.address, b);
    if (!server.hostile)
        return;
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

// Frees the slot and tells its client ("disconnected"), so a client sent
// away for its silence, its flood or a join never finished does not go on
// talking to a freed slot.
void drop_client(int id, const char *why)
{
    Client &c = server.clients[id];
    event("leave %d %s %s", id, why, where(c.address).c_str());
    send_to(c.address, packet(15));
    c = Client{};
    admit_free(server.admission, id);
}

// Queues a reliable message for the client; false when its queue is full
// and it was dropped for that. Only the newest crossing of a rider counts,
// so an unsent one is replaced, and crossings go ahead of unsent chat, which
// waits for no race; a client that lags behind loses its oldest unsent chat
// line rather than its place.
bool queue_reliable(int id, int subtype, const std::vector<unsigned char> &payload, int gate_from = -1)
{
    Client &c = server.clients[id];
    std::vector<unsigned char> b = packet(17);
    put_u32(b, 0);  // the sequence number, given when first sent
    b.push_back(static_cast<unsigned char>(subtype));
    b.insert(b.end(), payload.begin(), payload.end());
    if (gate_from >= 0)
        for (Outgoing &o : c.out)
            if (!o.sent && o.gate_from == gate_from && o.bytes.size() == b.size()) {
                o.bytes = b;
                return true;
            }
    const bool chat = subtype == 19;
    if (chat) {
        size_t waiting = 0;
        for (const Outgoing &o : c.out)
            waiting += o.chat && !o.sent;
        if (waiting >= MAX_CHAT_WAITING)
            for (auto k = c.out.begin(); k != c.out.end(); ++k)
                if (k->chat && !k->sent) {
                    c.out.erase(k);
                    break;
                }
    }
    if (c.out.size() >= MAX_QUEUE) {
        drop_client(id, "flood");
        return false;
    }
    auto at = c.out.end();
    if (!chat)
        at = std::find_if(c.out.begin(), c.out.end(), [](const Outgoing &o) { return o.chat && !o.sent; });
    c.out.insert(at, {false, 0, b, gate_from, chat});
    return true;
}

void queue_chat(int id, const std::string &text)
{
    std::vector<unsigned char> payload(text.begin(), text.end());
    queue_reliable(id, 19, payload);
}

// A line to every joined client.
void chat_to_all(const std::string &line)
{
    for (int s = 0; s < SLOTS; s++)
        if (server.clients[s].used && server.clients[s].stage >= 1)
            queue_chat(s, line);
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
        // Waiting for riders: the race again, which a client that knows it
        // passes over, so that it goes on hearing from the server (a client
        // that hears nothing for a few seconds takes the server for lost).
        if (count_stage(2) < server.players_needed) {
            send_race(c);
            return;
        }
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
    unsigned char differ = 0;
    for (int i = 0; i < 4; i++)
        differ |= static_cast<unsigned char>(proof[i] ^ d.digest[3 - i]);
    return differ == 0;
}

void relay_gate(int from, uint32_t gate, uint32_t tick)
{
    for (int s = 0; s < SLOTS; s++) {
        Client &o = server.clients[s];
        if (!o.used || o.stage < 1 || s == from)
            continue;
        std::vector<unsigned char> p;
        put_u32(p, server.race_id);
        put_u32(p, 1);
        put_u32(p, static_cast<uint32_t>(from));
        put_u32(p, gate);
        put_u32(p, tick);
        queue_reliable(s, 21, p, from);
    }
}

bool same_name(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether another joined rider goes by the name (letter case aside).
bool name_taken(int id, const std::string &name)
{
    for (int s = 0; s < SLOTS; s++)
        if (s != id && server.clients[s].used && server.clients[s].stage >= 1 &&
            same_name(server.clients[s].name, name))
            return true;
    return false;
}

// The player info text, and the rider name in it: its third line, as the
// game reads it. A name another rider goes by gets a number after it ("bob
// 2"), in the text the others are given too, so no rider's chat or place
// reads as another's.
void set_info(int id, const std::string &text)
{
    Client &c = server.clients[id];
    c.info = relay_text(text, MAX_PLAYER_INFO, true);
    c.name.clear();
    const size_t first = c.info.find('\n');
    const size_t second = first == std::string::npos ? first : c.info.find('\n', first + 1);
    if (second == std::string::npos)
        return;
    const size_t end = std::min(c.info.find('\n', second + 1), c.info.size());
    const std::string given = c.info.substr(second + 1, std::min(MAX_NAME, end - second - 1));
    std::string name = given;
    for (int n = 2; !name.empty() && name_taken(id, name) && n < 100; n++) {
        std::string number(1, ' ');
        number += std::to_string(n);
        name = given.substr(0, MAX_NAME - number.size());
        name += number;
    }
    c.name = name;
    std::string info = c.info.substr(0, second + 1);
    info += name;
    info.append(c.info, end, std::string::npos);
    c.info = std::move(info);
}

// A chat line of the rider's that is not relayed: it is told so, at most
// once in a while for all of them (held_step).
void hold_chat(int id, AdmitChat why)
{
    Client &c = server.clients[id];
    c.held++;
    c.held_why = why;
}

const char *held_reason(AdmitChat why)
{
    switch (why) {
    case ADMIT_CHAT_RIDER:
        return "rider";      // over the rider's own rate
    case ADMIT_CHAT_ADDRESS:
        return "address";    // over its address's
    case ADMIT_CHAT_QUEUED:
        return "waiting";    // too many of its lines waited for their turn
    case ADMIT_CHAT_LATE:
        return "late";       // it waited too long for its turn
    default:
        return "not-joined";
    }
}

// Tells the rider of its lines held back since it was last told, and logs
// them, at most once in a while, so a flood of lines makes no flood of
// notices or log lines.
void held_step(int id, double t)
{
    Client &c = server.clients[id];
    if (c.held == 0 || t - c.held_told < HELD_TELL_SECONDS)
        return;
    event("held %d %d %s %s", id, c.held, held_reason(c.held_why), where(c.address).c_str());
    c.held = 0;
    c.held_told = t;
    queue_chat(id, HELD_NOTICE);
}

// Relays the chat lines whose turn has come at the server's allowance.
void relay_chat(double t)
{
    ChatLine line;
    AdmitChat what;
    while (admit_next_chat(server.admission, t, &line, &what)) {
        if (line.id < 0 || line.id >= SLOTS || !server.clients[line.id].used)
            continue;
        if (what != ADMIT_CHAT_RELAY) {
            hold_chat(line.id, what);
            continue;
        }
        event("chat %d %s", line.id, escape_bytes(line.text).c_str());
        // Every client sees the line, its sender too: that is how the
        // sender knows it went out.
        chat_to_all(server.clients[line.id].name + ": " + relay_text(line.text, MAX_CHAT_TEXT, false));
    }
}

// Whether a rider can have passed the gate at the tick: a gate the race
// has (when the server knows the track: no later than the last gate of the
// last lap, in a race of laps), at a tick from the race's first on and not
// ahead of its clock. No gate at all (the rider's count went back to the
// start) can always be.
bool gate_can_be(uint32_t gate, uint32_t tick)
{
    if (gate == 0xffffffffu)
        return true;
    if (tick < 1 || tick > server.tick + GATE_AHEAD_TICKS)
        return false;
    if (!server.track_known)
        return true;
    if (server.lap_gate_count <= 0)
        return false;  // a track without timing has no gate to pass
    if (server.time_limit > 0 || server.laps == 0)
        return true;   // the race's last lap is known only once its time runs out
    const uint64_t gates = static_cast<uint64_t>(server.first_lap_gates) +
                           static_cast<uint64_t>(server.laps - 1) * static_cast<uint64_t>(server.lap_gate_count);
    return gate < gates;
}

// A reliable message from a client that has joined.
void on_reliable(int id, Reader &r, double t)
{
    Client &c = server.clients[id];
    uint32_t seq = read_u32(r);
    int subtype = read_byte(r);
    if (!r.ok)
        return;
    std::vector<unsigned char> ack = packet(18);
    put_u32(ack, seq);
    send_client(c, ack);
    if (seq != c.recv_seq)
        return;
    c.recv_seq++;
    if (subtype == 19) {
        // A line within the rider's rates waits for its turn at the
        // server's allowance; one over them is acknowledged all the same
        // (the game would send it again and again otherwise) and the rider
        // is told it went nowhere. The bytes beyond what a client sends are
        // dropped.
        const AdmitChat answer = admit_chat(server.admission, id, read_rest(r, MAX_CHAT_TEXT), t);
        if (answer != ADMIT_CHAT_WAITS)
            hold_chat(id, answer);
        relay_chat(t);
    } else if (subtype == 21) {
        uint32_t race = read_u32(r), gate = read_u32(r), tick = read_u32(r);
        if (!r.ok || race != server.race_id || c.stage != 4 || !admit_gate(server.admission, id, t))
            return;
        if (!gate_can_be(gate, tick)) {
            event("bad %d gate %u %u %s", id, gate, tick, where(c.address).c_str());
            return;
        }
        event("gate %d %u %u", id, gate, tick);
        relay_gate(id, gate, tick);
    } else if (subtype == 3) {
        if (!admit_info(server.admission, id, t))
            return;
        set_info(id, read_rest(r, MAX_PLAYER_INFO));
        event("info %d", id);
    }
}

// A hello holds nothing: its reply names a slot and the sender's key for
// it, and the slot is the sender's once it joins with them.
void on_hello(Reader &r, const sockaddr_in &from, double t)
{
    read_skip(r, 12);
    if (!r.ok)
        return;
    const int id = admit_hello(server.admission, from.sin_addr.s_addr, from.sin_port);
    if (id < 0) {
        send_to(from, packet(1));
        return;
    }
    Client &c = server.clients[id];
    if (c.used)
        c.heard = t;
    std::vector<unsigned char> reply = packet(2);
    put_u32(reply, static_cast<uint32_t>(id));
    put_u32(reply, admit_key(server.admission, from.sin_addr.s_addr, from.sin_port, id));
    put_u32(reply, server.version);
    send_to(from, reply);
}

// The sender joins on the slot: its description is taken and the race goes
// to it. A slot taken meanwhile (or an address with its share) sends it away.
void join(int id, const sockaddr_in &from, const std::string &info, double t)
{
    if (!admit_join(server.admission, id, from.sin_addr.s_addr, from.sin_port)) {
        send_to(from, packet(15));
        return;
    }
    Client &c = server.clients[id];
    c = Client{};
    c.used = true;
    c.address = from;
    c.key = admit_key(server.admission, from.sin_addr.s_addr, from.sin_port, id);
    c.heard = t;
    set_info(id, info);
    event("join %d %s", id, where(from).c_str());
    send_race(c);
}

sockaddr_in sender_address(uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = port;
    return a;
}

// Looks at the waiting password proofs the admission lets through now.
void look_at_proofs(double t)
{
    for (ProofWait p; admit_next_proof(server.admission, t, &p);) {
        const bool right = password_matches(p.proof, admit_key(server.admission, p.address, p.port, p.id));
        admit_proof_result(server.admission, p, right, t);
        const sockaddr_in from = sender_address(p.address, p.port);
        if (right) {
            join(p.id, from, p.info, t);
        } else {
            event("refused %d %s", p.id, where(from).c_str());
            std::vector<unsigned char> m = packet(16);
            append(m, "Wrong password\n");
            send_to(from, m);
        }
    }
}

// A client info from a sender that has not joined: with the key of its
// hello reply, it joins, or its proof waits for its turn.
void on_first_client_info(int id, uint32_t key, Reader &r, const sockaddr_in &from, double t)
{
    unsigned char proof[4];
    read_bytes(r, proof, 4);
    read_skip(r, 28);
    if (!r.ok)
        return;
    switch (admit_client_info(server.admission, from.sin_addr.s_addr, from.sin_port, id, key)) {
    case ADMIT_INFO_IGNORED:
        return;
    case ADMIT_INFO_FULL:
        send_to(from, packet(15));
        return;
    case ADMIT_INFO_JOIN:
        join(id, from, read_rest(r, MAX_PLAYER_INFO), t);
        return;
    case ADMIT_INFO_PROOF:
        admit_offer_proof(server.admission, from.sin_addr.s_addr, from.sin_port, id, proof,
                          read_rest(r, MAX_PLAYER_INFO), t);
        look_at_proofs(t);
        // A proof waiting for its turn is answered with an acknowledgment
        // of no message the client can have sent, which it passes over: so
        // it knows it is heard while many others are looked at first.
        if (admit_proof_waiting(server.admission, from.sin_addr.s_addr, from.sin_port)) {
            std::vector<unsigned char> heard = packet(18);
            put_u32(heard, 0xffffffffu);
            send_to(from, heard);
        }
        return;
    }
}

void on_state(Client &c, Reader &r)
{
    uint32_t heard = read_u32(r), tick = read_u32(r);
    unsigned char state[39];
    read_bytes(r, state, sizeof state);
    if (!r.ok || c.stage < 3 || c.stage > 4)
        return;
    c.stage = 4;
    // A tick far beyond the server's clock would stand for every later one.
    if (tick > server.tick + 60u * TICK_RATE)
        return;
    if (!c.have_state || tick > c.state_tick) {
        std::memcpy(c.state, state, sizeof state);
        c.state_tick = tick;
        c.have_state = true;
    }
    c.echo = tick;
    if (heard > 0 && heard <= server.tick)
        c.ping = std::min<uint32_t>(server.tick - heard, (1u << 26) - 1);
}

void restart_race(int id, double t)
{
    Client &c = server.clients[id];
    if (c.stage != 4 || !server.race_started)
        return;
    bool racing[SLOTS] = {};
    for (int s = 0; s < SLOTS; s++)
        racing[s] = server.clients[s].used && server.clients[s].stage == 4;
    AdmitVotes votes;
    const AdmitRestart answer = admit_restart(server.admission, id, racing, t, &votes);
    if (answer == ADMIT_RESTART_REFUSED)
        return;
    event("vote %d riders %d of %d addresses %d of %d %s", id, votes.riders, votes.riders_needed, votes.addresses,
          votes.addresses_needed, where(c.address).c_str());
    if (answer == ADMIT_RESTART_COUNTED) {
        // The riders are told, so the others can ask too.
        const std::string line = c.name + " asks for a restart (" + std::to_string(votes.riders) + " of " +
                                 std::to_string(votes.riders_needed) + " riders and " +
                                 std::to_string(votes.addresses) + " of " + std::to_string(votes.addresses_needed) +
                                 " addresses needed";
        chat_to_all(line + ")");
        return;
    }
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
}

void on_datagram(const unsigned char *b, size_t n, const sockaddr_in &from, double t)
{
    Reader r{b, n};
    int type = read_byte(r);
    if (!r.ok)
        return;
    if (type == 0) {
        on_hello(r, from, t);
        return;
    }
    uint32_t id = read_u32(r), key = read_u32(r);
    if (!r.ok || id >= SLOTS)
        return;
    Client &c = server.clients[id];
    const int slot = static_cast<int>(id);
    if (!c.used || c.key != key || !same_sender(c.address, from)) {
        if (type == 3)
            on_first_client_info(slot, key, r, from, t);
        return;
    }
    c.heard = t;
    if (type == 3) {
        // Once joined, the info changes only through the reliable message,
        // whose rate is bounded; the client info packets that cross the
        // race packet repeat what was taken, their proofs not looked at again.
        if (c.stage == 1)
            send_race(c);
        return;
    }
    if (type == 15) {
        drop_client(slot, "disconnect");
        return;
    }
    if (type == 17) {
        on_reliable(slot, r, t);
        return;
    }
    uint32_t race = read_u32(r);
    if (!r.ok)
        return;
    switch (type) {
    case 5:
        if (race == server.race_id && c.stage <= 3) {
            if (c.stage < 2)
                c.stage = 2;
            send_next(slot, -1);
        }
        break;
    case 7: {
        uint32_t announced = read_u32(r);
        if (r.ok && race == server.race_id && c.stage <= 3)
            send_next(slot, announced < SLOTS ? static_cast<int>(announced) : -1);
        break;
    }
    case 9:
        if (race == server.race_id && server.race_started && c.stage >= 3 && c.stage <= 4) {
            c.stage = 4;
            send_clock(c);
        }
        break;
    case 11:
        if (race == server.race_id)
            on_state(c, r);
        break;
    case 13:
        restart_race(slot, t);
        break;
    case 14:
        if (race == server.race_id && c.stage == 5) {
            c.stage = 1;
            send_race(c);
        }
        break;
    case 18:
        if (!c.out.empty() && c.out.front().sent && c.out.front().seq == race) {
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
        uint32_t oldest = c.out.empty() || !c.out.front().sent ? c.send_seq : c.out.front().seq;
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

void hostile_step(int id)
{
    Client &c = server.clients[id];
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
    // Now and then a chat line in sequence whose text is hostile, in a
    // datagram the client takes (a longer one it refuses, unacknowledged,
    // and the queue behind it would stand still).
    if (c.stage == 4 && server.random() % 64 == 0 && c.out.size() < 4)
        queue_chat(id, nasty_text().substr(0, MAX_DATAGRAM - RELIABLE_HEAD));
}

// --------------------------------------------------------------------- loop

void step(double t)
{
    look_at_proofs(t);
    relay_chat(t);
    for (int s = 0; s < SLOTS; s++) {
        Client &c = server.clients[s];
        if (!c.used)
            continue;
        held_step(s, t);
        if (t - c.heard > server.silence) {
            drop_client(s, "timeout");
            continue;
        }
        if (!c.out.empty()) {
            Outgoing &o = c.out.front();
            if (!o.sent) {
                o.sent = true;
                o.seq = c.send_seq++;
                for (int i = 0; i < 4; i++)
                    o.bytes[1 + i] = static_cast<unsigned char>(o.seq >> (8 * i));
                c.out_since = t;
                c.out_time = t;
            } else if (t - c.out_since > STALL_SECONDS) {
                drop_client(s, "stalled");
                continue;
            }
            if (t >= c.out_time) {
                send_client(c, o.bytes);
                c.out_time = t + 0.5;
            }
        }
        if (c.stage == 5 && t >= c.restart_time) {
            std::vector<unsigned char> b = packet(14);
            put_u32(b, server.race_id);
            send_client(c, b);
            c.restart_time = t + 0.5;
        }
        if (c.stage == 4 && !c.chat_sent && !server.chat.empty()) {
            c.chat_sent = true;
            queue_chat(s, relay_text(server.chat, MAX_DATAGRAM - RELIABLE_HEAD, false));
        }
        // Only once racing: before, a wild race or start packet would be
        // taken as the server's word and end the session by the rules.
        if (server.hostile && c.used && c.stage == 4)
            hostile_step(s);
    }
}

bool parse_digest(const char *hex)
{
    if (std::strlen(hex) != 40)
        return false;
    for (int i = 0; i < 20; i++) {
        unsigned v;
        if (!std::isxdigit(static_cast<unsigned char>(hex[2 * i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[2 * i + 1])) || std::sscanf(hex + 2 * i, "%2x", &v) != 1)
            return false;
        server.digest[i] = static_cast<unsigned char>(v);
    }
    return true;
}

// Whether the game would find the track: a data file "<name>/terrain.hf"
// (or its ".gz") in the data folders or their archives.
bool track_found(const std::string &name)
{
    const char *const *files = file_index_build() ? data_file_list() : nullptr;
    for (int i = 0; files && files[i]; i++)
        if (files[i] == name + "/terrain.hf" || files[i] == name + "/terrain.hf.gz")
            return true;
    return false;
}

std::string data_folders()
{
    std::string list;
    for (int i = 0; const char *folder = data_dir(i); i++)
        list += (i ? ", " : "") + std::string(folder);
    return list.empty() ? "no data folder" : list;
}

int usage()
{
    std::fprintf(stderr, "usage: rl_race_server [--port N] [--bind ADDRESS] [--track NAME] [--digest HEX] [--laps N] "
                         "[--time-limit TICKS] [--gate-drop TICKS] [--players N] [--max-clients N] "
                         "[--max-per-address N] [--password TEXT] [--password-file FILE] [--version N] [--seconds S] [--silence S] "
                         "[--chat TEXT] [--hostile]\n");
    return 1;
}

int bad_arg(const std::string &option)
{
    std::fprintf(stderr, "Bad arg for %s\n", option.c_str());
    return 1;
}

// A whole number from low to high.
bool parse_number(const char *text, long low, long high, long *out)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// The first line of a password file, without its line end; false when the
// file can't be read or the line is empty (the server would let anyone in).
bool read_password_file(const char *path, std::string *out)
{
    FILE *f = std::fopen(path, "r");
    if (!f) {
        const int error = errno;  // before the escaping below can change it
        std::fprintf(stderr, "rl_race_server: can't read password file '%s': %s\n",
                     text_escape_controls(path).c_str(), std::strerror(error));
        return false;
    }
    char line[1024];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    *out = read ? std::string(line, std::strcspn(line, "\r\n")) : std::string();
    if (out->empty()) {
        std::fprintf(stderr, "rl_race_server: the password file '%s' has no password on its first line\n",
                     text_escape_controls(path).c_str());
        return false;
    }
    return true;
}

bool parse_seconds(const char *text, double *out)
{
    char *end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= 0 && v < 1e9))
        return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    server.started = now();
    long port = 19800;
    std::string bind_address;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--hostile") {
            server.hostile = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const char *v = argv[++i];
        long n = 0;
        bool ok = true;
        if (a == "--port")
            ok = parse_number(v, 0, 65535, &port);
        else if (a == "--bind")
            bind_address = v;
        else if (a == "--track")
            server.track = v;
        else if (a == "--digest")
            ok = server.digest_given = parse_digest(v);
        else if (a == "--password")
            server.password = v;
        else if (a == "--password-file") {
            if (!read_password_file(v, &server.password))
                return 1;
        }
        else if (a == "--chat")
            server.chat = v;
        else if (a == "--seconds")
            ok = parse_seconds(v, &server.seconds);
        else if (a == "--silence")
            ok = parse_seconds(v, &server.silence);
        else if (a == "--laps" || a == "--time-limit" || a == "--gate-drop" || a == "--version") {
            ok = parse_number(v, 0, 0x7fffffff, &n);
            uint32_t &field = a == "--laps" ? server.laps : a == "--time-limit" ? server.time_limit
                            : a == "--gate-drop" ? server.gate_drop : server.version;
            field = static_cast<uint32_t>(n);
        } else if (a == "--players" || a == "--max-clients" || a == "--max-per-address") {
            ok = parse_number(v, 1, SLOTS, &n);
            int &field = a == "--players" ? server.players_needed : a == "--max-clients" ? server.admission.max_clients
                       : server.admission.per_address;
            field = static_cast<int>(n);
        } else
            return usage();
        if (!ok)
            return bad_arg(a);
    }

    server.admission.password = !server.password.empty();
    random_fill(server.admission.secret, sizeof server.admission.secret);

    // The digest of the track as the game works it out from the same data
    // folders, unless one is given; and its lap lists, to tell the gate
    // reports a rider can have sent.
    server.track_known = track_found(server.track);
    if (server.track_known)
        count_lap_gates(("@" + server.track + "/timing_gates").c_str(), &server.first_lap_gates,
                        &server.lap_gate_count);
    if (!server.digest_given) {
        if (!server.track_known) {
            std::fprintf(stderr, "rl_race_server: can't find track '%s' in %s\n",
                         text_escape_controls(server.track.c_str()).c_str(), data_folders().c_str());
            return 1;
        }
        track_digest_of(server.track.c_str(), server.digest);
    }

    server.socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!bind_address.empty() && inet_pton(AF_INET, bind_address.c_str(), &address.sin_addr) != 1)
        return bad_arg("--bind");
    if (server.socket < 0) {
        std::perror("rl_race_server: socket");
        return 1;
    }
    if (bind(server.socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        const std::string shown = address_text(address);
        if (error == EADDRINUSE)
            std::fprintf(stderr,
                         "rl_race_server: UDP port %ld on %s is in use (another server?): choose another with "
                         "--port N\n",
                         port, shown.c_str());
        else
            std::fprintf(stderr, "rl_race_server: can't listen on %s, UDP port %ld: %s\n", shown.c_str(), port,
                         std::strerror(error));
        return 1;
    }
    socklen_t length = sizeof address;
    getsockname(server.socket, reinterpret_cast<sockaddr *>(&address), &length);
    event("port %d", ntohs(address.sin_port));

    double start = now(), next_tick = start;
    unsigned char buffer[MAX_DATAGRAM + 1];
    while (server.seconds <= 0 || now() - start < server.seconds) {
        pollfd p = {server.socket, POLLIN, 0};
        int wait_ms = static_cast<int>((next_tick - now()) * 1000);
        poll(&p, 1, wait_ms > 0 ? wait_ms : 0);
        for (int k = 0; k < 1000; k++) {
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            // MSG_TRUNC gives a datagram's whole length: one longer than any
            // a client sends is refused, not read cut short.
            ssize_t n = recvfrom(server.socket, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr *>(&from), &from_length);
            if (n < 0)
                break;
            if (static_cast<size_t>(n) <= MAX_DATAGRAM && from_length == sizeof from && from.sin_family == AF_INET)
                on_datagram(buffer, static_cast<size_t>(n), from, now());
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
