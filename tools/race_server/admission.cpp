// Who may act on the race server, and how often (see admission.h).
#include "admission.h"

#include <algorithm>
#include <tuple>

#include "resources/rmd160.h"

namespace {

double refilled(const Bucket &b, const Rate &rate, double t)
{
    if (b.tokens < 0)
        return rate.burst;
    return std::min(rate.burst, b.tokens + std::max(0.0, t - b.time) / rate.interval);
}

bool valid(const Admission &a, int id)
{
    return id >= 0 && id < ADMIT_SLOTS && a.slots[id].used;
}

int open_slots(const Admission &a)
{
    return std::clamp(a.max_clients, 0, ADMIT_SLOTS);
}

int joined_from(const Admission &a, uint32_t address)
{
    int n = 0;
    for (const AdmitSlot &c : a.slots)
        n += c.used && c.address == address;
    return n;
}

// The slot the sender has joined, or -1.
int slot_of(const Admission &a, uint32_t address, uint16_t port)
{
    for (int s = 0; s < ADMIT_SLOTS; s++)
        if (a.slots[s].used && a.slots[s].address == address && a.slots[s].port == port)
            return s;
    return -1;
}

// An address's slots together: as often as each of the slots it may hold.
Rate address_rate(const Admission &a, const Rate &slot)
{
    return {slot.burst * a.per_address, slot.interval / a.per_address};
}

Rate address_chat_rate(const Admission &a)
{
    return address_rate(a, ADMIT_CHAT_RATE);
}

Rate address_restart_rate(const Admission &a)
{
    return address_rate(a, {1, ADMIT_RESTART_ADDRESS});
}

// Whether the record keeps nothing that still matters at t.
bool idle(const Admission &a, const AddressRecord &r, double t)
{
    return bucket_full(r.restart, address_restart_rate(a), t) && bucket_full(r.chat, address_chat_rate(a), t) &&
           (r.last_look < 0 || t - r.last_look >= ADMIT_LOOK_MEMORY) && joined_from(a, r.address) == 0;
}

// The address's record when it has one, touching nothing (the chat turns
// look at it every tick).
AddressRecord *known_address(Admission &a, uint32_t address)
{
    const auto found = a.address_index.find(address);
    return found == a.address_index.end() ? nullptr : &a.addresses[found->second];
}

// When a proof from the address was last looked at: -1 for never; an
// address the table has no room for counts as looked at just now.
double last_look(Admission &a, uint32_t address, double t)
{
    const AddressRecord *r = admit_address(a, address, t);
    return r ? r->last_look : t;
}

}  // namespace

bool bucket_take(Bucket &b, const Rate &rate, double t)
{
    b.tokens = refilled(b, rate, t);
    b.time = t;
    if (b.tokens < 1)
        return false;
    b.tokens -= 1;
    return true;
}

bool bucket_ready(const Bucket &b, const Rate &rate, double t)
{
    return refilled(b, rate, t) >= 1;
}

bool bucket_full(const Bucket &b, const Rate &rate, double t)
{
    return refilled(b, rate, t) >= rate.burst;
}

AddressRecord *admit_address(Admission &a, uint32_t address, double t)
{
    if (auto found = a.address_index.find(address); found != a.address_index.end()) {
        AddressRecord &r = a.addresses[found->second];
        r.seen = t;
        return &r;
    }
    AddressRecord *room = nullptr;
    for (AddressRecord &r : a.addresses)
        if (r.address == 0) {
            room = &r;
            break;
        }
    // A full table forgets the least recently seen record that keeps
    // nothing of note; with none such, the newcomer has no record.
    if (!room)
        for (AddressRecord &r : a.addresses)
            if ((!room || r.seen < room->seen) && idle(a, r, t))
                room = &r;
    if (!room)
        return nullptr;
    if (room->address != 0)
        a.address_index.erase(room->address);
    *room = AddressRecord{};
    room->address = address;
    room->seen = t;
    a.address_index[address] = static_cast<int>(room - a.addresses);
    return room;
}

SenderRecord &admit_sender(Admission &a, uint32_t address, uint16_t port, double t)
{
    const uint64_t key = static_cast<uint64_t>(address) << 16 | port;
    if (auto found = a.sender_index.find(key); found != a.sender_index.end()) {
        SenderRecord &r = a.senders[found->second];
        r.seen = t;
        return r;
    }
    // A free record, else the one whose wait ended first.
    SenderRecord *room = &a.senders[0];
    for (SenderRecord &r : a.senders) {
        if (r.address == 0) {
            room = &r;
            break;
        }
        if (r.next_proof < room->next_proof)
            room = &r;
    }
    if (room->address != 0)
        a.sender_index.erase(static_cast<uint64_t>(room->address) << 16 | room->port);
    *room = SenderRecord{};
    room->address = address;
    room->port = port;
    room->seen = t;
    a.sender_index[key] = static_cast<int>(room - a.senders);
    return *room;
}

int admit_hello(Admission &a, uint32_t address, uint16_t port)
{
    const int own = slot_of(a, address, port);
    if (own >= 0)
        return own;
    if (joined_from(a, address) >= a.per_address)
        return -1;
    // The free slot named least recently, so that players saying hello at
    // about the same time are given slots of their own.
    int id = -1;
    for (int s = 0; s < open_slots(a); s++)
        if (!a.slots[s].used && (id < 0 || a.offered[s] < a.offered[id]))
            id = s;
    if (id >= 0)
        a.offered[id] = ++a.offers;
    return id;
}

uint32_t admit_key(const Admission &a, uint32_t address, uint16_t port, int id)
{
    unsigned char b[11];
    for (int i = 0; i < 4; i++)
        b[i] = static_cast<unsigned char>(address >> (8 * i));
    b[4] = static_cast<unsigned char>(port);
    b[5] = static_cast<unsigned char>(port >> 8);
    for (int i = 0; i < 4; i++)
        b[6 + i] = static_cast<unsigned char>(static_cast<uint32_t>(id) >> (8 * i));
    b[10] = 'k';
    Rmd160 d;
    rmd160_init(&d);
    rmd160_update(&d, a.secret, sizeof a.secret);
    rmd160_update(&d, b, sizeof b);
    rmd160_update(&d, a.secret, sizeof a.secret);
    rmd160_final(&d);
    return d.digest[0] | static_cast<uint32_t>(d.digest[1]) << 8 | static_cast<uint32_t>(d.digest[2]) << 16 |
           static_cast<uint32_t>(d.digest[3]) << 24;
}

AdmitInfo admit_client_info(Admission &a, uint32_t address, uint16_t port, int id, uint32_t key)
{
    // A sender holds one slot: a key of another slot it was told before it
    // joined counts for nothing.
    if (id < 0 || id >= open_slots(a) || key != admit_key(a, address, port, id) || slot_of(a, address, port) >= 0)
        return ADMIT_INFO_IGNORED;
    if (a.slots[id].used || joined_from(a, address) >= a.per_address)
        return ADMIT_INFO_FULL;
    return a.password ? ADMIT_INFO_PROOF : ADMIT_INFO_JOIN;
}

void admit_offer_proof(Admission &a, uint32_t address, uint16_t port, int id, const unsigned char proof[4],
                       const std::string &info, double t)
{
    ProofWait *room = nullptr;
    for (ProofWait &w : a.waiting) {
        if (w.used && t - w.since > ADMIT_PROOF_KEPT)
            w = ProofWait{};
        if (w.used && w.address == address && w.port == port) {
            room = &w;
            break;
        }
        if (!w.used && (!room || room->used))
            room = &w;
    }
    if (!room) {
        // Full: the newcomer takes the place of a proof from the address
        // looked at most recently, when its own was looked at less so.
        const double look = last_look(a, address, t);
        double latest = look;
        for (ProofWait &w : a.waiting) {
            const double l = last_look(a, w.address, t);
            if (l > latest) {
                latest = l;
                room = &w;
            }
        }
        if (!room)
            return;
    }
    const double since = room->used && room->address == address && room->port == port ? room->since : t;
    room->used = true;
    room->address = address;
    room->port = port;
    room->id = id;
    std::copy(proof, proof + 4, room->proof);
    room->info = info;
    room->since = since;
}

bool admit_proof_waiting(const Admission &a, uint32_t address, uint16_t port)
{
    for (const ProofWait &w : a.waiting)
        if (w.used && w.address == address && w.port == port)
            return true;
    return false;
}

bool admit_next_proof(Admission &a, double t, ProofWait *out)
{
    ProofWait *best = nullptr;
    double best_look = 0;
    for (ProofWait &w : a.waiting) {
        if (w.used && t - w.since > ADMIT_PROOF_KEPT)
            w = ProofWait{};
        if (!w.used || t < admit_sender(a, w.address, w.port, t).next_proof)
            continue;
        // A newcomer first, then the address looked at least recently.
        const double look = last_look(a, w.address, t);
        if (!best || look < best_look || (look == best_look && w.since < best->since)) {
            best = &w;
            best_look = look;
        }
    }
    if (!best || !bucket_take(a.proofs, ADMIT_PROOF_RATE, t))
        return false;
    *out = *best;
    *best = ProofWait{};
    if (AddressRecord *r = admit_address(a, out->address, t))
        r->last_look = t;
    return true;
}

void admit_proof_result(Admission &a, const ProofWait &p, bool right, double t)
{
    SenderRecord &s = admit_sender(a, p.address, p.port, t);
    if (right) {
        s.wrong = 0;
        return;
    }
    // Forgotten after a long quiet, or it would wait half a minute for ever.
    if (s.wrong > 0 && t - s.next_proof > ADMIT_WRONG_MEMORY)
        s.wrong = 0;
    s.wrong = std::min(s.wrong + 1, 16);
    s.next_proof = t + std::min(ADMIT_PROOF_DELAY_MAX, ADMIT_PROOF_DELAY_FIRST * (1 << (s.wrong - 1)));
}

bool admit_join(Admission &a, int id, uint32_t address, uint16_t port)
{
    if (id < 0 || id >= open_slots(a) || a.slots[id].used || joined_from(a, address) >= a.per_address)
        return false;
    AdmitSlot &c = a.slots[id];
    c = AdmitSlot{};
    c.used = true;
    c.address = address;
    c.port = port;
    return true;
}

void admit_free(Admission &a, int id)
{
    if (id >= 0 && id < ADMIT_SLOTS)
        a.slots[id] = AdmitSlot{};
}

AdmitChat admit_chat(Admission &a, int id, const std::string &text, double t)
{
    if (!valid(a, id))
        return ADMIT_CHAT_NOT_JOINED;
    AdmitSlot &c = a.slots[id];
    AddressRecord *r = admit_address(a, c.address, t);
    const Rate address = address_chat_rate(a);
    if (!bucket_ready(c.chat, ADMIT_CHAT_RATE, t))
        return ADMIT_CHAT_RIDER;
    if (!r || !bucket_ready(r->chat, address, t))
        return ADMIT_CHAT_ADDRESS;
    if (c.lines.size() >= ADMIT_CHAT_WAITING)
        return ADMIT_CHAT_QUEUED;
    bucket_take(c.chat, ADMIT_CHAT_RATE, t);
    bucket_take(r->chat, address, t);
    c.lines.push_back({id, text, t});
    return ADMIT_CHAT_WAITS;
}

bool admit_next_chat(Admission &a, double t, ChatLine *out, AdmitChat *what)
{
    // A line that has waited too long goes first, so that its sender hears
    // of it.
    for (AdmitSlot &c : a.slots)
        if (c.used && !c.lines.empty() && t - c.lines.front().since > ADMIT_CHAT_WAIT) {
            *out = std::move(c.lines.front());
            c.lines.pop_front();
            *what = ADMIT_CHAT_LATE;
            return true;
        }
    // The turn goes round the addresses with lines waiting, the one served
    // least recently first, then round that address's slots the same way.
    AdmitSlot *next = nullptr;
    AddressRecord *next_address = nullptr;
    std::tuple<double, double, double> next_order;
    for (AdmitSlot &c : a.slots) {
        if (!c.used || c.lines.empty())
            continue;
        AddressRecord *r = known_address(a, c.address);
        const std::tuple<double, double, double> order(r ? r->chat_turn : t, c.chat_turn, c.lines.front().since);
        if (!next || order < next_order) {
            next = &c;
            next_address = r;
            next_order = order;
        }
    }
    if (!next || !bucket_take(a.chat, ADMIT_CHAT_TOTAL, t))
        return false;
    *out = std::move(next->lines.front());
    next->lines.pop_front();
    next->chat_turn = t;
    if (next_address)
        next_address->chat_turn = t;
    *what = ADMIT_CHAT_RELAY;
    return true;
}

bool admit_info(Admission &a, int id, double t)
{
    return valid(a, id) && bucket_take(a.slots[id].info, ADMIT_INFO_RATE, t);
}

bool admit_gate(Admission &a, int id, double t)
{
    return valid(a, id) && bucket_take(a.slots[id].gate, ADMIT_GATE_RATE, t);
}

AdmitRestart admit_restart(Admission &a, int id, const bool racing[ADMIT_SLOTS], double t, AdmitVotes *votes)
{
    *votes = AdmitVotes{};
    if (!valid(a, id) || !racing[id])
        return ADMIT_RESTART_REFUSED;
    AddressRecord *r = admit_address(a, a.slots[id].address, t);
    if (!r || !bucket_take(r->restart, address_restart_rate(a), t))
        return ADMIT_RESTART_REFUSED;
    a.slots[id].vote = t;
    // The racing riders and their addresses, and those of them asking: an
    // address asks when any of its riders does.
    uint32_t seen[ADMIT_SLOTS], asking[ADMIT_SLOTS];
    int riders = 0, addresses = 0, asking_addresses = 0;
    for (int s = 0; s < ADMIT_SLOTS; s++) {
        const AdmitSlot &c = a.slots[s];
        if (!c.used || !racing[s])
            continue;
        riders++;
        const bool asks = c.vote >= 0 && t - c.vote <= ADMIT_VOTE_SECONDS;
        votes->riders += asks;
        if (std::find(seen, seen + addresses, c.address) == seen + addresses)
            seen[addresses++] = c.address;
        if (asks && std::find(asking, asking + asking_addresses, c.address) == asking + asking_addresses)
            asking[asking_addresses++] = c.address;
    }
    auto most = [](int n) { return n <= 2 ? 1 : n / 2 + 1; };
    votes->riders_needed = most(riders);
    votes->addresses = asking_addresses;
    votes->addresses_needed = most(addresses);
    if (votes->riders < votes->riders_needed || votes->addresses < votes->addresses_needed ||
        (a.restarted && t - a.last_restart < ADMIT_RESTART_RACE))
        return ADMIT_RESTART_COUNTED;
    a.restarted = true;
    a.last_restart = t;
    for (AdmitSlot &c : a.slots)
        c.vote = -1;
    return ADMIT_RESTART_NOW;
}
