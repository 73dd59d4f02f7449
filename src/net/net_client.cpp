// The multiplayer client: joining a race server, starting its races and
// exchanging bike states, clock stamps and acknowledged messages with it.
//
// Every datagram is input from outside: each packet's length is checked for
// its type before a field is read, every slot and count is bounded before it
// indexes a table, and texts are cut at their field and printed as text,
// with their control characters escaped. A message the server can make the
// client print for every datagram is shown once and then counted.
#include "net/net_state.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "bike/bike.h"
#include "bike/bike_progress.h"
#include "bike/packed_state.h"
#include "game/demo.h"
#include "game/game_state.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/results.h"
#include "game/settings.h"
#include "menu/menu_state.h"
#include "platform/kova_log.h"
#include "platform/kova_time.h"
#include "resources/helpers.h"
#include "resources/rmd160.h"
#include "resources/shared_state.h"
#include "resources/strings.h"
#include "resources/udp.h"
#include "track/track.h"

namespace {

constexpr int MENU_PAGE_BIKE_SETUP = 7;
constexpr int MENU_PAGE_CHOOSER = 2;
// Server ticks beyond this (about 97 days) are not believed, so the race
// clock never runs into the end of an int.
constexpr uint32_t NET_TICK_LIMIT = 1u << 30;

void put_u32(unsigned char *at, uint32_t v)
{
    // The low byte goes first whatever the machine's own order, so 0x01020304 is stored as 04 03
    // 02 01. get_u32 reads the same order back.
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
    at[2] = static_cast<unsigned char>(v >> 16);
    at[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t get_u32(const unsigned char *at)
{
    // The upper bytes are widened before their shifts: an unsigned char promotes to int, and a top
    // byte of 128 or more shifted by 24 would not fit in one.
    return at[0] | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

bool is_slot(int slot)
{
    return slot >= 0 && slot < NET_SLOTS;
}

bool joined()
{
    // After a reset client_id is NO_SLOT, until a hello reply brings a valid one. Handlers that
    // have passed this test may index the slot tables with client_id.
    return is_slot(net.client_id);
}

// A slot number from the wire: 40 for anything outside 0..39.
int wire_slot(uint32_t v)
{
    return v < static_cast<uint32_t>(NET_SLOTS) ? static_cast<int>(v) : NO_SLOT;
}

Bike *own_bike()
{
    return joined() ? race.bikes[net.client_id] : nullptr;
}

// The shortest datagram of each server packet type that holds all its
// fixed fields; 0 for types the client does not take.
int minimum_length(int type)
{
    // Each number is the sum of the fixed fields. A race has the type byte, four u32 and a 20-byte
    // digest: 1 + 16 + 20 = 37. A text after them may be empty. A handler that reads a further
    // fixed field needs its number raised here, since net_handle_datagram relies on it.
    switch (type) {
    case NET_SERVER_FULL: return 1;
    case NET_HELLO_REPLY: return 13;
    case NET_RACE: return 37;
    case NET_PLAYER: return 9;
    case NET_START: return 9;
    case NET_CLOCK: return 13;
    case NET_STATE: return 17;
    case NET_RESTART: return 5;
    case NET_DISCONNECT: return 1;
    case NET_MESSAGE: return 1;
    case NET_RELIABLE: return 6;
    case NET_ACK: return 5;
    default: return 0;
    }
}

void log_short_packet(int type, int length)
{
    // One flag for each possible type byte, kept as long as the program runs, so a stream of short
    // packets adds one line per type to the log.
    static bool logged[256];
    if (logged[type & 255])
        return;
    logged[type & 255] = true;
    kova_log("Dropped a short packet of type %d (%d bytes)\n", type, length);
}

// A text field running from `from` to the end of the datagram, cut at a
// zero byte and terminated.
void copy_text(char *out, int size, const unsigned char *bytes, int from, int length)
{
    // A text field that starts at the end of the datagram gives 0 bytes and an empty string; a
    // long one is cut to leave room for the terminator.
    int n = std::max(0, std::min(length - from, size - 1));
    std::memcpy(out, bytes + from, static_cast<size_t>(n));
    out[n] = '\0';
}

void report_send_failure()
{
    if (udp_last_error)
        console_printf("sendto error (%.100s)", udp_last_error);
}

bool send_bytes(const unsigned char *bytes, int length)
{
    if (net.socket < 0)
        return false;
    if (udp_send(net.socket, bytes, length, &net.server_address) < 0) {
        report_send_failure();
        return false;
    }
    return true;
}

// Sends a periodic packet: its message when it went (or failed without an
// error text), the error otherwise.
void send_with_message(const unsigned char *bytes, int length, const char *message)
{
    if (net.socket < 0)
        return;
    if (udp_send(net.socket, bytes, length, &net.server_address) < 0 && udp_last_error)
        report_send_failure();
    else if (message)
        console_print(message);
}

// A packet of the client's header (type, client id, key) and one u32.
void send_short(int type, uint32_t value, const char *message = nullptr)
{
    unsigned char b[13];
    b[0] = static_cast<unsigned char>(type);
    put_u32(b + 1, static_cast<uint32_t>(net.client_id));
    put_u32(b + 5, net.connection_key);
    put_u32(b + 9, value);
    send_with_message(b, sizeof b, message);
}

void send_hello()
{
    // There is no id or key before the server's reply, so the bytes between the password flag and
    // the version stay zero. The flag says that a password is set, not what it is.
    unsigned char b[13] = {};
    b[0] = NET_HELLO;
    b[1] = net.password ? 1 : 0;
    put_u32(b + 9, NET_HELLO_VERSION);
    send_with_message(b, sizeof b, "Contacting server\n");
}

void send_disconnect()
{
    unsigned char b[9];
    b[0] = NET_DISCONNECT;
    put_u32(b + 1, static_cast<uint32_t>(net.client_id));
    put_u32(b + 5, net.connection_key);
    send_with_message(b, sizeof b, "Disconnecting\n");
}

void resend_now()
{
    // A resend time of 0 makes the next periodic packet overdue, so net_client_update need not
    // wait out the rest of a second after a change of state.
    net.resend_time = 0;
}

// The reason on the Multiplayer page, opened over whatever the player is
// looking at, once for each new reason (a server that stays full says so
// every second; the player may close the page and wait). A page already
// open keeps the player's focus, so that reasons coming one after another
// (a server may send message after message) never keep the player from
// the page's Disconnect.
void tell_player(const char *message)
{
    char reason[NET_FAILURE_SIZE];
    std::snprintf(reason, sizeof reason, "%s", message);
    // The reason is cut at its line end before it is compared and stored, so the same words with
    // and without a newline count as one reason.
    reason[std::strcspn(reason, "\n")] = '\0';
    if (std::strcmp(reason, net.failure) == 0)
        return;
    std::memcpy(net.failure, reason, sizeof reason);
    // Connect on the page tries the same server again.
    MenuTextEntry &field = settings.server_name;
    // This needs connect_address, so a failure has to be reported before the address is cleared,
    // as net_client_reset and connect_to_server do.
    if (net.connect_address && field.text && std::strcmp(field.text, net.connect_address) != 0) {
        std::snprintf(field.text, static_cast<size_t>(field.max_length) + 1, "%s", net.connect_address);
        field.cursor = static_cast<int>(std::strlen(field.text));
        menu.server_history_index = -1;
    }
    if (menu.page != MENU_PAGE_MULTIPLAYER) {
        menu.page = MENU_PAGE_MULTIPLAYER;
        menu.selected = 0;
    }
}

void go_leaving()
{
    // The time is taken on entering the state, not on later calls; otherwise a server sending one
    // message after another would keep pushing the leave time-out ahead.
    if (net.state != NET_LEAVING)
        net.leave_time = game.clock;
    net.state = NET_LEAVING;
    resend_now();
}

void free_queue()
{
    while (ReliableMessage *m = net.reliable_queue) {
        net.reliable_queue = m->next;
        std::free(m);
    }
}

// ---------------------------------------------------------------- receiving

void clear_race_tables()
{
    // The ticks have to go back to 0 for each race, because on_states takes a rider's state just
    // when its tick is higher than the last one. A 5000 left from the previous race would hold
    // that rider's states back until the new race had passed tick 5000.
    for (int i = 0; i < NET_SLOTS; i++) {
        net.players[i] = PlayerInfo{};
        net.slot_types[i] = SLOT_EMPTY;
        net.last_state_tick[i] = 0;
        net.ping[i] = 0;
    }
    net_history_clear();
    net.last_server_tick = 0;
    net.server_tick = 0;
    net.gates_reported = 0;
    net.own_slot = NO_SLOT;
    net.announced_slot = NO_SLOT;
    net.states_heard = false;
}

bool known_track(const char *name)
{
    // The name has to equal one of the directories the game has listed; names with path separators
    // or ".." are turned down before that search. An empty name, which a packet of minimum length
    // carries, fails here too.
    if (!name[0] || std::strchr(name, '/') || std::strchr(name, '\\') || std::strstr(name, ".."))
        return false;
    for (int i = 0; i < game.track_count && game.track_dirs; i++)
        if (game.track_dirs[i] && std::strcmp(game.track_dirs[i], name) == 0)
            return true;
    return false;
}

void on_race(const unsigned char *b, int length)
{
    if (!joined() || (net.state != NET_DESCRIBING && net.state != NET_RESTARTING))
        return;
    uint32_t id = get_u32(b + 1);
    // With race_id still 0 the first description is taken whatever its id. After a restart
    // on_restart has already stored the new id, so a late description of the old race is dropped.
    if (net.race_id != 0 && id != net.race_id)
        return;
    net.race_id = id;
    // The limits are applied while the numbers are still unsigned: 0xffffffff becomes 1 << 30
    // here, where a cast made first would give -1.
    net.time_limit = static_cast<int>(std::min(get_u32(b + 5), NET_TICK_LIMIT));
    net.laps = static_cast<int>(std::min(get_u32(b + 9), static_cast<uint32_t>(PROGRESS_MAX_LAPS)));
    net.gate_drop_tick = static_cast<int>(std::min(get_u32(b + 13), NET_TICK_LIMIT));
    std::memcpy(net.track_digest, b + 17, sizeof net.track_digest);
    char name[NET_MAX_DATAGRAM + 1];
    copy_text(name, sizeof name, b, 37, length);
    if (!known_track(name)) {
        char message[NET_FAILURE_SIZE];
        std::snprintf(message, sizeof message, "Can't find track '%.150s'\n", text_escape_controls(name).c_str());
        net_fail(message);
        go_leaving();
        return;
    }
    net.track_name = intern_string(name);
    net.state = NET_RACE_KNOWN;
    resend_now();
    clear_race_tables();
}

void on_player(const unsigned char *b, int length)
{
    if (!joined() || (net.state != NET_RACE_KNOWN && net.state != NET_PLAYERS) || get_u32(b + 1) != net.race_id)
        return;
    int slot = wire_slot(get_u32(b + 5));
    if (slot == NO_SLOT)
        return;
    // Riders are taken in rising slot order. After slots 3 and 7 a second 3 changes nothing, and
    // net_client_update goes on acknowledging slot 7 once a second until the server moves on.
    if (net.announced_slot != NO_SLOT && slot <= net.announced_slot)
        return;
    char text[NET_MAX_DATAGRAM + 1];
    copy_text(text, sizeof text, b, 9, length);
    parse_player_info(slot, text);
    net.announced_slot = slot;
    net.slot_types[slot] = SLOT_NETWORK;
    net.state = NET_PLAYERS;
    resend_now();
}

void on_start(const unsigned char *b, int length)
{
    if (!joined() || (net.state != NET_RACE_KNOWN && net.state != NET_PLAYERS) || get_u32(b + 1) != net.race_id)
        return;
    // start_race is handed slot_types, so the table has to be complete by then: riders announced
    // by on_player are marked as network riders, and the client's own slot as human.
    net.slot_types[net.client_id] = SLOT_HUMAN;
    char text[NET_MAX_DATAGRAM + 1];
    copy_text(text, sizeof text, b, 9, length);
    parse_player_info(net.client_id, text);
    // A number outside the slots becomes NO_SLOT. The client then has no ride of its own: it sends
    // no states and shows the others from the history.
    net.own_slot = wire_slot(get_u32(b + 5));
    start_race(net.slot_types, 0, settings.record.index, net.time_limit, net.laps, 0);
    net.state = NET_STARTED;
    resend_now();
    // The digest sent with the race description is compared with the one held here once start_race
    // has run; on a difference the client gives its reason and leaves at once.
    if (std::memcmp(track_digest, net.track_digest, sizeof net.track_digest) != 0) {
        char message[NET_FAILURE_SIZE];
        std::snprintf(message, sizeof message, "Client track modified - does not match server's track (%.100s)\n",
                      net.track_name ? net.track_name : "");
        net_fail(message);
        go_leaving();
    }
}

// A tick from the server, or -1 when it is beyond belief.
int wire_tick(uint32_t v)
{
    return v < NET_TICK_LIMIT ? static_cast<int>(v) : -1;
}

// The client's own round trip from the tick the server echoed.
void own_ping(uint32_t echoed)
{
    if (echoed == 0 || !joined())
        return;
    // At tick 1000 an echo of 980 gives a ping of 20 ticks. The difference is taken in 64 bits,
    // where no echoed value can overflow it, and then clamped.
    long long trip = static_cast<long long>(race.tick) - echoed;
    // An echo of a tick from before the clock jumped reads as no time at all.
    net.ping[net.client_id] = static_cast<int>(std::clamp(trip, 0LL, static_cast<long long>(NET_TICK_LIMIT)));
}

void clock_steps(uint32_t server_tick)
{
    int t = wire_tick(server_tick);
    if (t < 0)
        return;
    // The first stamp of a race sets the race clock. Later ones leave race.tick alone and move
    // server_tick, and then just when they are newer than the last, since datagrams can arrive out
    // of order.
    if (net.last_server_tick == 0)
        race.tick = t;
    if (server_tick > net.last_server_tick) {
        net.last_server_tick = server_tick;
        net.server_tick = t;
    }
    // The first believable stamp turns NET_STARTED into NET_RACING, so the length of the race is
    // printed once per start. The 0.5 rounds the minutes to the nearest whole number.
    if (net.state != NET_RACING) {
        if (race.time_limit <= 0) {
            console_printf("%d laps\n", race.laps);
        } else {
            int minutes = static_cast<int>(race.time_limit * TICK_LENGTH / 60 + 0.5);
            if (race.laps <= 0)
                console_printf("%d minutes\n", minutes);
            else
                console_printf("%d minutes + %d laps\n", minutes, race.laps);
        }
        net.state = NET_RACING;
    }
}

bool accepts_clock()
{
    return joined() && (net.state == NET_STARTED || net.state == NET_RACING);
}

void on_clock(const unsigned char *b)
{
    if (!accepts_clock() || get_u32(b + 1) != net.race_id)
        return;
    own_ping(get_u32(b + 9));
    clock_steps(get_u32(b + 5));
}

void on_states(const unsigned char *b, int length)
{
    if (!accepts_clock() || get_u32(b + 1) != net.race_id)
        return;
    uint32_t echoed = get_u32(b + 9);
    uint32_t count = get_u32(b + 13);
    int at = 17;
    for (uint32_t k = 0; k < count; k++, at += NET_STATE_RECORD) {
        // The count is a number from the wire, so each record is checked against the real length
        // before it is read. A packet that ends too early keeps the records already taken but
        // skips the clock step below.
        if (at + NET_STATE_RECORD > length) {
            console_print_repeated("State packet too small");
            return;
        }
        uint32_t w = get_u32(b + at);
        // One word holds two numbers, the slot in the low 6 bits and the ping above them: 3205 is
        // 50 * 64 + 5, so slot 5 with a ping of 50. Six bits reach 63, hence the test against
        // NET_SLOTS.
        int slot = static_cast<int>(w & 63);
        int tick = wire_tick(get_u32(b + at + 4));
        // Old and repeated states fail the last comparison, and so does the -1 of an unbelievable
        // tick, because last_state_tick starts at 0.
        if (slot < NET_SLOTS && race.rider_kind[slot] == RIDER_REMOTE && race.bikes[slot] &&
            tick > net.last_state_tick[slot]) {
            PackedBikeState state;
            std::memcpy(state.bytes, b + at + 8, sizeof state.bytes);
            // With a ride of its own the client applies the state on arrival. A client that just
            // watches stores it in the history, from which net_remote_states_tick shows it later.
            if (net.own_slot != NO_SLOT)
                bike_apply_packed_state(race.bikes[slot], &state, PACKED_BIKE_STATE_VERSION,
                                        tick - net.last_state_tick[slot]);
            net.ping[slot] = static_cast<int>(w >> 6);
            net.last_state_tick[slot] = tick;
            net_history_push(slot, tick, &state);
        }
        own_ping(echoed);
    }
    clock_steps(get_u32(b + 5));
    if (!net.states_heard && net.state == NET_RACING) {
        net.states_heard = true;
        if (options.verbose)
            kova_log("Net: states from the server\n");
    }
}

void on_restart(const unsigned char *b)
{
    if (!accepts_clock())
        return;
    uint32_t id = get_u32(b + 1);
    // Race ids have to rise, so a repeated or late restart for the current race does nothing. In
    // the new state the client repeats NET_RESTART until on_race accepts the next description.
    if (id > net.race_id) {
        net.race_id = id;
        net.state = NET_RESTARTING;
    }
}

void on_gate_crossings(const unsigned char *b, int length)
{
    // on_reliable is sure of 6 bytes; this subtype adds a race id and a count, 14 in all. The loop
    // then stops at the last whole 12-byte record, however large the count is.
    if (length < 14 || get_u32(b + 6) != net.race_id)
        return;
    uint32_t count = get_u32(b + 10);
    int at = 14;
    for (uint32_t k = 0; k < count && at + 12 <= length; k++, at += 12) {
        int slot = wire_slot(get_u32(b + at));
        uint32_t gate = get_u32(b + at + 4);
        if (slot == NO_SLOT || slot == net.client_id || !race.bikes[slot])
            continue;
        Bike *bike = race.bikes[slot];
        // No gate at all: the rider's count went back to the start.
        if (gate == 0xffffffffu) {
            bike_set_gates_passed(bike, 0);
            continue;
        }
        if (gate >= NET_TICK_LIMIT)
            continue;
        int index = static_cast<int>(gate);
        // The time is stored first, and the size of the gate table afterwards shows whether the
        // index was accepted. Gates count from 0, so crossing gate 4 means 5 gates passed.
        bike_set_gate_time(bike, index, static_cast<int>(get_u32(b + at + 8)));
        // A gate the race cannot reach is not believed.
        if (bike->gate_times.count > index)
            bike_set_gates_passed(bike, index + 1);
    }
    race_update_results();
}

void on_reliable(const unsigned char *b, int length)
{
    uint32_t seq = get_u32(b + 1);
    // The acknowledgment goes out before the number is checked, so a repeat is answered as well:
    // the answer to its first copy may have been lost. The content is acted on just when the
    // number is the next one expected, so a repeat is not shown or counted twice.
    send_short(NET_ACK, seq);
    if (seq != net.recv_seq)
        return;
    net.recv_seq++;
    int subtype = b[5];
    if (subtype == NET_RELIABLE_CHAT) {
        char text[NET_MAX_DATAGRAM + 1];
        copy_text(text, sizeof text, b, 6, length);
        console_print_repeated(text_escape_controls(text).c_str());
    } else if (subtype == NET_RELIABLE_GATES) {
        on_gate_crossings(b, length);
    }
}

void on_ack(const unsigned char *b)
{
    // One message is under way at a time, the head of the queue, so comparing the head is enough.
    // A repeated acknowledgment carries the number of a message already freed and matches nothing.
    ReliableMessage *m = net.reliable_queue;
    if (m && m->seq == get_u32(b + 1)) {
        net.reliable_queue = m->next;
        std::free(m);
    }
}

void take_datagram(const unsigned char *bytes, int length, const UdpAddress &sender)
{
    // The port is compared as well as the address. The silence timer is reset after this test, so
    // packets from elsewhere do not make a silent server look alive.
    const sockaddr_in &a = sender.ipv4, &s = net.server_address.ipv4;
    if (sender.length != net.server_address.length || a.sin_family != s.sin_family || a.sin_port != s.sin_port ||
        a.sin_addr.s_addr != s.sin_addr.s_addr)
        return;
    net.unheard = 0;
    net_handle_datagram(bytes, length);
}

// The test mode's random draw, apart from the game's own generator so that
// lost packets do not change the races.
int loss_draw()
{
    // The | 1 keeps the seed from being zero, a value at which these shifts and xors would stay
    // for good.
    static uint32_t x = static_cast<uint32_t>(std::time(nullptr)) | 1u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<int>(x & 32767);
}

// ------------------------------------------------------------------ sending

void queue_gate_crossing(int gates)
{
    unsigned char p[12];
    put_u32(p, net.race_id);
    // With no gates passed, gates - 1 wraps to 0xffffffff, the value on_gate_crossings reads as a
    // count gone back to the start; the time is then sent as -1. With 5 gates passed, gate 4 and
    // its time are sent.
    put_u32(p + 4, static_cast<uint32_t>(gates - 1));
    put_u32(p + 8, static_cast<uint32_t>(gates > 0 ? bike_get_gate_time(own_bike(), gates - 1) : -1));
    net_queue_reliable(NET_RELIABLE_GATES, p, sizeof p);
}

void racing_step()
{
    Bike *bike = own_bike();
    if (bike && net.own_slot != NO_SLOT) {
        int g = bike_get_gates_passed(bike);
        // The test is for any difference, not for a higher count, so a count that goes back is
        // reported too.
        if (g != net.gates_reported) {
            net.gates_reported = g;
            queue_gate_crossing(g);
        }
    }
    net_send_state();
    // While one of these two pages is open the change stays pending, so several edits go out as
    // one description once the page is left.
    if (net.info_changed && menu.page != MENU_PAGE_BIKE_SETUP && menu.page != MENU_PAGE_CHOOSER) {
        char text[465];
        int n = format_player_info(text, sizeof text);
        net_queue_reliable(NET_RELIABLE_INFO, text, n);
        net.info_changed = 0;
    }
}

bool connect_to_server()
{
    if (!udp_resolve(&net.server_address, net.connect_address, NET_DEFAULT_PORT)) {
        net_fail("Can't resolve address\n");
        // The address is cleared after net_fail, which still needs it to fill the server field.
        // Left set, it would make net_client_update try again on every call.
        net.connect_address = nullptr;
        return false;
    }
    net.socket = udp_open();
    if (net.socket < 0) {
        net_fail("Can't create socket\n");
        net.connect_address = nullptr;
        return false;
    }
    net.state = NET_CONTACTING;
    // The first hello is sent below at once, so the repeat is counted from now and follows a
    // second later.
    net.resend_time = game.clock;
    net.unheard = 0;
    net.update_time = kova_time_now_seconds();
    send_hello();
    return true;
}

// Kept from one graphics list only: a name that is not one of the game's
// own graphics is dropped (the default look), so no other file is opened.
const char *own_graphics(const DynArray &paths, const char *name)
{
    if (!name[0])
        return nullptr;
    for (int i = 0; i < paths.count; i++) {
        const char *p = static_cast<const char *>(dynarray_ptr_at(&paths, i));
        if (p && std::strcmp(p, name) == 0)
            return intern_string(name);
    }
    return nullptr;
}

const char *own_bike_model(const char *name)
{
    for (const char *model : bike_option_names)
        if (std::strcmp(model, name) == 0)
            return intern_string(name);
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- interface

void net_handle_datagram(const unsigned char *bytes, int length)
{
    if (length < 1)
        return;
    int type = bytes[0];
    int minimum = minimum_length(type);
    if (minimum == 0)
        return;
    if (length < minimum) {
        log_short_packet(type, length);
        return;
    }
    switch (type) {
    case NET_SERVER_FULL:
        console_print_repeated("Server is full\n");
        tell_player("Server is full\n");
        break;
    case NET_HELLO_REPLY: {
        // A second copy of the reply can arrive when a hello was repeated. Taken in a later state
        // it would throw the client back to NET_DESCRIBING.
        if (net.state != NET_CONTACTING)
            break;
        int id = wire_slot(get_u32(bytes + 1));
        if (id == NO_SLOT)
            break;  // an id no table holds: the hello goes on
        // Id and key are stored before the version is compared, because the disconnect packet sent
        // after a mismatch has to carry both.
        net.client_id = id;
        net.connection_key = get_u32(bytes + 5);
        if (get_u32(bytes + 9) == NET_PROTOCOL_VERSION) {
            net.state = NET_DESCRIBING;
            net.failure[0] = '\0';  // a full or silent server has let this client in
        } else {
            net_fail("Server version does not match client version\n");
            go_leaving();
        }
        resend_now();
        break;
    }
    case NET_RACE: on_race(bytes, length); break;
    case NET_PLAYER: on_player(bytes, length); break;
    case NET_START: on_start(bytes, length); break;
    case NET_CLOCK: on_clock(bytes); break;
    case NET_STATE: on_states(bytes, length); break;
    case NET_RESTART: on_restart(bytes); break;
    case NET_DISCONNECT:
        // Sent away by the server: the player is told; leaving, the reason
        // for leaving stays.
        if (net.state == NET_LEAVING)
            console_print("Disconnected\n");
        else
            net_fail("Disconnected\n");
        // The reset clears the connect address, so the reason has to be given before it. It also
        // closes the socket under net_receive, whose loop tests for that before reading on.
        net_client_reset();
        break;
    case NET_MESSAGE: {
        char text[NET_MAX_DATAGRAM + 1];
        copy_text(text, sizeof text, bytes, 1, length);
        // The line's own end stays a line end; only the text is escaped.
        const size_t end = std::strlen(text);
        const bool line_end = end > 0 && text[end - 1] == '\n';
        if (line_end)
            text[end - 1] = '\0';
        std::string message = text_escape_controls(text);
        console_print_repeated((line_end ? message + "\n" : message).c_str());
        tell_player(message.c_str());
        go_leaving();
        break;
    }
    case NET_RELIABLE: on_reliable(bytes, length); break;
    case NET_ACK: on_ack(bytes); break;
    default: break;
    }
}

void net_receive()
{
    // One byte more than is read, so a text at the end always has room for
    // its terminator.
    unsigned char buffer[NET_MAX_DATAGRAM + 1];
    bool test_mode = net.fake_lag != 0 || net.fake_loss != 0;
    if (test_mode && !net.delay_queue)
        net.delay_queue = static_cast<DelayedDatagram *>(xcalloc(NET_DELAY_QUEUE, sizeof(DelayedDatagram)));
    int &head = net.delay_head;  // oldest entry of the delay ring
    // The budget limits how many datagrams one call handles, so a steady stream cannot keep the
    // game from going on; the rest wait for the next call.
    for (int budget = NET_RECEIVE_BUDGET; budget > 0 && net.socket != -1; budget--) {
        UdpAddress sender = {};
        sender.length = sizeof(sockaddr_in);
        int n;
        if (!test_mode) {
            n = udp_receive(net.socket, buffer, NET_MAX_DATAGRAM, &sender);
            if (n < 0) {
                if (udp_last_error)
                    console_print_repeated(udp_last_error);
                return;
            }
        } else {
            // In test mode the socket is first emptied into the ring, so that each datagram gets
            // its arrival time near when it came in. When the ring is full, further ones stay in
            // the socket.
            while (net.delay_count < NET_DELAY_QUEUE) {
                DelayedDatagram &d = net.delay_queue[(head + net.delay_count) % NET_DELAY_QUEUE];
                d.sender = UdpAddress{};
                d.sender.length = sizeof(sockaddr_in);
                int got = udp_receive(net.socket, d.bytes, sizeof d.bytes, &d.sender);
                if (got < 0)
                    break;
                // fake_loss works as a percentage: the draw runs from 0 to 32767, so 10 drops
                // draws below 3270, about one in ten. A dropped datagram does not raise
                // delay_count, and the next one reuses its entry.
                if (loss_draw() < net.fake_loss * 327)
                    continue;
                d.length = got;
                d.arrival = game.clock;
                net.delay_count++;
            }
            if (net.delay_count == 0)
                return;
            DelayedDatagram &d = net.delay_queue[head];
            // Entries leave in the order they came, so when the oldest is not yet due none of the
            // later ones is.
            if (!(d.arrival + net.fake_lag < game.clock))
                return;
            n = std::min(d.length, NET_MAX_DATAGRAM);
            std::memcpy(buffer, d.bytes, static_cast<size_t>(n));
            sender = d.sender;
            // The entry is copied out and taken off the ring before it is handled. A handler may
            // call net_client_reset, which empties the ring, and lowering the count after that
            // would make it -1.
            head = (head + 1) % NET_DELAY_QUEUE;
            net.delay_count--;
        }
        take_datagram(buffer, n, sender);
    }
}

void net_client_update()
{
    if (!net.connect_address)
        return;
    console_flush_repeats();
    if (net.socket == -1 && !connect_to_server())
        return;
    const double now = kova_time_now_seconds();
    // The time added per call is limited, so a long pause of the game itself, such as a slow load,
    // is not taken for silence of the server. A clock that steps back adds nothing.
    net.unheard += std::clamp(now - net.update_time, 0.0, NET_LISTEN_STEP_MAX);
    net.update_time = now;
    // Between stamps the server's clock is carried on by one tick per call; clock_steps puts it
    // right with the next newer stamp.
    if (net.server_tick > 0)
        net.server_tick++;
    if (net.own_slot != NO_SLOT && own_bike()) {
        PackedBikeState state;
        bike_pack_state(own_bike(), &state);
        net_history_push(net.client_id, race.tick, &state);
    }
    net_receive();
    // A datagram just handled may have ended the connection through net_client_reset, and nothing
    // below may run without a socket.
    if (net.socket == -1)
        return;

    // A server unheard for the answer time-out: before joining the hello
    // goes on (the server may yet come up); once joined the server answers
    // every packet the client repeats (in a lobby waiting for riders too),
    // so its silence means it is gone, and the client leaves it, offline
    // again: the race goes on locally, and Connect on the page tries the
    // same server again.
    static const char NO_ANSWER[] = "No answer from the server";
    const bool unheard = net.unheard > NET_ANSWER_TIMEOUT;
    // tell_player keeps the reason in net.failure, and the comparison with it stops the message
    // from being printed on every call while the silence lasts. The text has no newline because
    // the stored copy is cut at one and would then never match.
    if (net.state == NET_CONTACTING && unheard && std::strcmp(net.failure, NO_ANSWER) != 0)
        net_fail(NO_ANSWER);
    if (net.state != NET_CONTACTING && net.state != NET_LEAVING && unheard) {
        net_fail(NO_ANSWER);
        net_client_reset();
        return;
    }

    // Leaving gives up when the server never confirms it.
    if (net.state == NET_LEAVING && game.clock > net.leave_time + NET_LEAVE_TIMEOUT) {
        console_print("Disconnected\n");
        net_client_reset();
        return;
    }

    // Just the head of the queue is sent, and again every half second until on_ack removes it,
    // which keeps the messages in order. A send_time of 0 marks one not sent yet, so the next
    // message goes out without a wait.
    if (ReliableMessage *m = net.reliable_queue)
        if (m->send_time == 0 || game.clock > m->send_time) {
            m->send_time = game.clock + 0.5;
            send_bytes(m->bytes, m->length);
        }

    // While joining, leaving or restarting, the packet of the current state is repeated once a
    // second, since either it or its answer may be lost. When racing, the step below runs on every
    // call.
    if (net.state != NET_RACING) {
        if (game.clock < net.resend_time + 1.0)
            return;
    }
    net.resend_time = game.clock;
    switch (net.state) {
    case NET_CONTACTING: send_hello(); break;
    case NET_DESCRIBING: net_send_client_info(); break;
    case NET_RACE_KNOWN:
        send_short(NET_TRACK_ACK, net.race_id, "Sending track acknowledgment\n");
        break;
    case NET_PLAYERS: {
        unsigned char b[17];
        b[0] = NET_PLAYERS_ACK;
        put_u32(b + 1, static_cast<uint32_t>(net.client_id));
        put_u32(b + 5, net.connection_key);
        put_u32(b + 9, net.race_id);
        put_u32(b + 13, static_cast<uint32_t>(net.announced_slot));
        char message[64];
        std::snprintf(message, sizeof message, "Sending bike acknowledgment %d\n", net.announced_slot);
        send_with_message(b, sizeof b, message);
        break;
    }
    case NET_STARTED: send_short(NET_READY, net.race_id); break;
    case NET_RACING: racing_step(); break;
    case NET_RESTARTING:
        send_short(NET_RESTART, net.race_id, "Sending restart\n");
        break;
    case NET_LEAVING: send_disconnect(); break;
    default: break;
    }
}

void net_send_client_info()
{
    // The buffer starts zeroed, so the bytes between the header and the description at offset 41
    // that are not written below go out as zeros. The last byte is for the terminator, which is
    // not sent.
    unsigned char b[41 + NET_PLAYER_INFO_MAX + 1] = {};
    b[0] = NET_CLIENT_INFO;
    put_u32(b + 1, static_cast<uint32_t>(net.client_id));
    put_u32(b + 5, net.connection_key);
    if (net.password) {
        Rmd160 digest;
        rmd160_init(&digest);
        rmd160_update(&digest, net.password, std::strlen(net.password));
        unsigned char key[4];
        put_u32(key, net.connection_key);
        // The connection key is hashed after the password, so the result depends on this
        // connection as well as on the password.
        rmd160_update(&digest, key, sizeof key);
        rmd160_final(&digest);
        // Four entries of the digest are sent, in reverse order. Without a password these bytes
        // stay zero.
        for (int i = 0; i < 4; i++)
            b[9 + i] = digest.digest[3 - i];
    }
    int n = format_player_info(reinterpret_cast<char *>(b + 41), NET_PLAYER_INFO_MAX + 1);
    send_with_message(b, 41 + n, "Sending client info\n");
    net.info_changed = 0;
}

void net_send_state()
{
    Bike *bike = own_bike();
    // States go out on every fourth tick, and just when the client has a ride of its own.
    if (net.own_slot == NO_SLOT || !bike || race.tick % 4 != 0)
        return;
    // The header and the two ticks take 21 bytes, which leaves 39 for the packed state; a change
    // to the size of PackedBikeState has to be followed here.
    unsigned char b[60];
    b[0] = NET_STATE;
    put_u32(b + 1, static_cast<uint32_t>(net.client_id));
    put_u32(b + 5, net.connection_key);
    put_u32(b + 9, net.race_id);
    put_u32(b + 13, net.last_server_tick);
    put_u32(b + 17, static_cast<uint32_t>(race.tick));
    PackedBikeState state;
    bike_pack_state(bike, &state);
    std::memcpy(b + 21, state.bytes, sizeof state.bytes);
    send_bytes(b, sizeof b);
}

void net_queue_reliable(int subtype, const void *payload, int length)
{
    if (net.socket == -1) {
        console_print("Not connected to server");
        return;
    }
    // The header takes 14 bytes: type, client id, key, sequence number and subtype. A longer
    // payload is cut to what is left of the record.
    length = std::clamp(length, 0, NET_RELIABLE_BYTES - 14);
    if (!payload)
        length = 0;
    auto *m = static_cast<ReliableMessage *>(xcalloc(1, sizeof(ReliableMessage)));
    m->seq = net.send_seq++;
    m->bytes[0] = NET_RELIABLE;
    put_u32(m->bytes + 1, static_cast<uint32_t>(net.client_id));
    put_u32(m->bytes + 5, net.connection_key);
    put_u32(m->bytes + 9, m->seq);
    m->bytes[13] = static_cast<unsigned char>(subtype);
    if (length > 0)
        std::memcpy(m->bytes + 14, payload, static_cast<size_t>(length));
    m->length = 14 + length;
    // The walk goes over the links rather than the messages, so an empty queue needs no case of
    // its own. The message is just stored here; net_client_update sends it when it reaches the
    // head.
    ReliableMessage **end = &net.reliable_queue;
    while (*end)
        end = &(*end)->next;
    *end = m;
}

void net_request_restart()
{
    if (net.socket != -1 && net.state == NET_RACING)
        send_short(NET_RESTART_REQUEST, 1, "Requesting restart\n");
}

void net_client_reset()
{
    if (net.socket != -1)
        udp_close(net.socket);
    // Clearing the socket and the address makes net_client_update idle until a new address is set.
    // net.failure is kept, so the page can still show why the connection ended, and the race
    // itself is not touched.
    net.socket = -1;
    net.connect_address = nullptr;
    net.state = NET_CONTACTING;
    net.client_id = NO_SLOT;
    net.connection_key = 0;
    net.resend_time = 0;
    net.race_id = 0;
    net.time_limit = net.laps = net.gate_drop_tick = 0;
    net.own_slot = NO_SLOT;
    net.server_tick = 0;
    net.last_server_tick = 0;
    net.gates_reported = 0;
    net.send_seq = net.recv_seq = 0;
    net.info_changed = 0;
    net.states_heard = false;
    net.delay_count = 0;
    net.delay_head = 0;
    free_queue();
}

void net_disconnect()
{
    if (net.socket == -1)
        return;
    // The packet is sent once and the socket closed without waiting for an answer; net_leave is
    // the way that repeats it until the server confirms or the time-out passes.
    send_disconnect();
    net_client_reset();
}

void net_fail(const char *message)
{
    console_print(message);
    tell_player(message);
}

void net_leave()
{
    // Before a hello reply there is no id or key to sign off with, so the client just stops.
    if (net.state == NET_CONTACTING)
        net_client_reset();
    else
        go_leaving();
}

// ------------------------------------------------------ player descriptions

int format_player_info(char *buffer, int size)
{
    if (size <= 0)
        return 0;
    const char *bike = bike_option_names[std::clamp(settings.bike.index, 0, BIKE_OPTION_COUNT - 1)];
    auto path = [](const DynArray &paths, const MenuChoice &choice) -> const char * {
        // A choice that points at no listed file is sent as an empty field, which own_graphics
        // turns into the default look at the other end.
        if (choice.index < 0 || choice.index >= paths.count)
            return "";
        const char *p = static_cast<const char *>(dynarray_ptr_at(&paths, choice.index));
        return p ? p : "";
    };
    const char *gear = path(graphics_variants.gear_paths, settings.rider_texture);
    const char *graphics = path(graphics_variants.bike_paths, settings.bike_texture);
    const char *wheels = path(graphics_variants.wheel_paths, settings.wheel_texture);
    const char *helmet = path(graphics_variants.helmet_paths, settings.head_texture);
    const char *number = settings.number.text ? settings.number.text : "";
    const char *name = settings.name.text ? settings.name.text : "";
    // The 6 counts the separators between the seven texts, four bars and two newlines. When the
    // whole does not fit, the four graphics names are left out together, so that no name arrives
    // cut short; the bike, number and name still go.
    size_t total = std::strlen(bike) + std::strlen(gear) + std::strlen(graphics) + std::strlen(wheels) +
                   std::strlen(helmet) + std::strlen(number) + std::strlen(name) + 6;
    int n;
    if (total < static_cast<size_t>(size))
        n = std::snprintf(buffer, static_cast<size_t>(size), "%s|%s|%s|%s|%s\n%s\n%s", bike, gear, graphics, wheels,
                          helmet, number, name);
    else
        n = std::snprintf(buffer, static_cast<size_t>(size), "%s\n%s\n%s", bike, number, name);
    // snprintf returns the length the text would have had, which can exceed the buffer; the clamp
    // gives the characters really stored.
    return std::clamp(n, 0, size - 1);
}

void parse_player_info(int slot, char *text)
{
    if (!is_slot(slot) || !text)
        return;
    PlayerInfo &p = net.players[slot];
    // The number and name are cut off before the first line is split at its bars, so a bar in a
    // player's name does not count as a separator. The text is changed in place.
    if (char *nl = std::strchr(text, '\n')) {
        *nl = '\0';
        char *number = nl + 1;
        char *nl2 = std::strchr(number, '\n');
        if (nl2)
            *nl2 = '\0';
        std::memset(p.number, 0, sizeof p.number);
        std::strncpy(p.number, number, sizeof p.number - 1);
        if (nl2) {
            char *name = nl2 + 1;
            if (char *nl3 = std::strchr(name, '\n'))
                *nl3 = '\0';
            p.name = intern_string(text_escape_controls(name).c_str());
        }
    }
    char *fields[5] = {};
    int count = 0;
    // The short form has no bars and gives one field. From "bike|gear||wheels|" come five, the
    // third and fifth empty; anything after a fifth bar is ignored.
    for (char *f = text; f && count < 5; count++) {
        fields[count] = f;
        char *bar = std::strchr(f, '|');
        if (bar)
            *bar = '\0';
        f = bar ? bar + 1 : nullptr;
    }
    // Fields that did not come leave the stored choice as it was, so a short description changes
    // the bike but not the graphics.
    if (count > 0)
        p.bike = own_bike_model(fields[0]);
    if (count > 1)
        p.rider_texture = own_graphics(graphics_variants.gear_paths, fields[1]);
    if (count > 2)
        p.bike_texture = own_graphics(graphics_variants.bike_paths, fields[2]);
    if (count > 3)
        p.wheel_texture = own_graphics(graphics_variants.wheel_paths, fields[3]);
    if (count > 4)
        p.head_texture = own_graphics(graphics_variants.helmet_paths, fields[4]);
}

// ------------------------------------------------------------ state history

void net_history_push(int slot, int tick, const PackedBikeState *state)
{
    if (!is_slot(slot))
        return;
    int &newest = net.history_newest[slot];
    newest = std::clamp(newest, 0, NET_HISTORY_LEN - 1);
    // A tick equal to the newest entry is not stored again, so repeated calls within one tick do
    // not push older states out of the ring.
    if (net.history_ticks[slot][newest] == tick)
        return;
    newest = (newest + 1) % NET_HISTORY_LEN;
    net.history_ticks[slot][newest] = tick;
    net.history_states[slot][newest] = *state;
}

void net_remote_states_tick()
{
    for (int slot = 0; slot < NET_SLOTS; slot++) {
        Bike *bike = race.bikes[slot];
        if (!bike || race.rider_kind[slot] != RIDER_REMOTE)
            continue;
        // A client that only watches shows the riders 127 ticks behind the race clock, which gives
        // their states time to arrive. One that rides needs the others at the present tick, so the
        // last state received is carried forward instead.
        if (net.own_slot == NO_SLOT) {
            PackedBikeState state;
            history_state_at(slot, &state, race.tick - 127);
            bike_apply_packed_state(bike, &state, PACKED_BIKE_STATE_VERSION, 1);
        } else if (race.tick - net.last_state_tick[slot] > 0) {
            // The gap is the age of the last state in ticks. It is capped at 64, so a rider whose
            // packets stop is not carried on further and further from an old state.
            bike_extrapolate_remote(bike, std::min(race.tick - net.last_state_tick[slot], 64));
        }
    }
}
