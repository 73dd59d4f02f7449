// Who may act on the race server, and how often: the slots and keys given
// to hellos, the password proofs looked at, the rate of chat, rider
// descriptions, gate reports and restart requests, and what the server
// remembers of each address and each sender (address and port) to keep
// those limits. Plain records and free functions with the time passed in, so
// that each rule can be read and tested without a socket; the relaying lives
// in race_server.cpp.
//
// The rules, against strangers on an open port:
// - A hello holds nothing. Its reply names a free slot and a key made from
//   a secret of this run, the sender and the slot, so only the sender can
//   answer it; the slot is taken only when its client info comes with the
//   key and (when there is a password) a right proof. So slots that never
//   join, from any number of addresses, forged or not, cannot keep a player
//   out, and a hello always finds room to try its proof. One address holds
//   at most `per_address` joined slots.
// - Wrong proofs slow down their sender (address and port), not the whole
//   address, so a player sharing an address with a guesser is never held
//   back by the guesser's proofs.
// - The server looks at no more than ADMIT_PROOF_RATE proofs a second in
//   all, the waiting one of the address looked at least recently first, so
//   many addresses guessing together gain nothing and a newcomer goes first.
// - An address record is not forgotten while a limit of its own still runs;
//   a new address that finds the table full of such records is refused chat
//   and restarts, and its proofs are looked at last.
// - Chat has a rate per slot and per address (every slot it may hold
//   together, so leaving and joining again gains nothing), checked as a
//   line comes; a line within them waits for its turn at the whole
//   server's allowance, which goes round the addresses with lines waiting,
//   the one served least recently first, and within an address round its
//   slots. So a rider within her own rate gets her lines through however
//   many others flood, and the flooders share what is left; a line that
//   waits too long, or finds too many of its slot's lines waiting, is not
//   relayed, and its sender is to be told.
// - A restart needs most of the racing riders and most of their addresses
//   asking within a short time (one rider's wish, one address's, where two
//   or fewer race), so one address weighs no more than one rider; an
//   address asks as often as the slots it may hold, each once in a while;
//   and the race restarts at most once in a longer while, whoever asks.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "net/net_limits.h"

// A token bucket: at most `burst` at once, one more every `interval` seconds.
struct Rate {
    double burst, interval;
};

struct Bucket {
    double tokens = -1;  // -1: full, not used yet
    double time = 0;
};

// Whether the bucket has a token at time t; takes it.
bool bucket_take(Bucket &b, const Rate &rate, double t);
// Whether the bucket would have a token at time t (it takes none).
bool bucket_ready(const Bucket &b, const Rate &rate, double t);
// Whether the bucket has filled up again by time t: nothing is left to remember.
bool bucket_full(const Bucket &b, const Rate &rate, double t);

constexpr int ADMIT_SLOTS = NET_SLOTS;
constexpr int ADMIT_DEFAULT_PER_ADDRESS = 4;
constexpr double ADMIT_PROOF_DELAY_FIRST = 0.5;  // a sender's wait after its first wrong proof, doubling
constexpr double ADMIT_PROOF_DELAY_MAX = 30;     // ... up to this
constexpr Rate ADMIT_PROOF_RATE = {16, 1.0 / 16};  // proofs looked at, all senders together
constexpr int ADMIT_PROOFS_WAITING = 64;         // proofs kept for their turn, one a sender
constexpr double ADMIT_PROOF_KEPT = 5;           // a waiting proof is forgotten after this (the client repeats it)
constexpr Rate ADMIT_CHAT_RATE = {3, 2};         // one slot's chat lines
constexpr Rate ADMIT_CHAT_TOTAL = {8, 0.25};     // every slot's chat lines together
constexpr int ADMIT_CHAT_WAITING = 4;            // one slot's lines waiting for their turn
constexpr double ADMIT_CHAT_WAIT = 10;           // a line waits no longer for its turn
constexpr Rate ADMIT_INFO_RATE = {3, 5};         // one slot's rider descriptions
constexpr Rate ADMIT_GATE_RATE = {16, 0.125};    // one slot's gate reports
constexpr double ADMIT_RESTART_ADDRESS = 30;  // each slot an address may hold asks at most once in this
constexpr double ADMIT_RESTART_RACE = 60;     // the race restarts at most once in this, whoever asks
constexpr double ADMIT_VOTE_SECONDS = 15;     // how long a rider's request counts towards a restart
constexpr double ADMIT_LOOK_MEMORY = 30;      // how long an address's last looked-at proof is remembered
constexpr double ADMIT_WRONG_MEMORY = 600;    // how long a sender's wrong proofs are remembered
constexpr int ADMIT_ADDRESS_RECORDS = 2048;
constexpr int ADMIT_SENDER_RECORDS = 1024;

// A chat line waiting for its turn at the server's allowance.
struct ChatLine {
    int id = -1;  // its slot
    std::string text;
    double since = 0;
};

// One joined slot as the admission sees it.
struct AdmitSlot {
    bool used = false;
    uint32_t address = 0;  // IPv4, network order
    uint16_t port = 0;     // network order
    double vote = -1;      // when it last asked for a restart; -1 = not in this race
    Bucket chat, info, gate;
    std::deque<ChatLine> lines;  // its chat lines waiting, oldest first
    double chat_turn = -1;       // when a line of it was last relayed; -1 = never
};

// A password proof kept for its turn.
struct ProofWait {
    bool used = false;
    uint32_t address = 0;
    uint16_t port = 0;
    int id = -1;  // the slot its hello reply named
    unsigned char proof[4] = {};
    std::string info;  // the player info that came with it
    double since = 0;
};

// What the server remembers of one address.
struct AddressRecord {
    uint32_t address = 0;  // 0 = free
    double seen = 0;
    double last_look = -1;  // when a proof from it was last looked at; -1 = never
    Bucket restart;         // its slots' restart requests together
    Bucket chat;            // its slots' chat together
    double chat_turn = -1;  // when a line of its slots was last relayed; -1 = never
};

// What the server remembers of one sender (address and port).
struct SenderRecord {
    uint32_t address = 0;  // 0 = free
    uint16_t port = 0;
    double seen = 0;
    int wrong = 0;          // wrong proofs in a row
    double next_proof = 0;  // its proofs wait until then
};

struct Admission {
    int max_clients = ADMIT_SLOTS;
    int per_address = ADMIT_DEFAULT_PER_ADDRESS;
    bool password = false;          // whether a proof is needed to join
    unsigned char secret[16] = {};  // this run's, from the system's random source
    AdmitSlot slots[ADMIT_SLOTS];
    uint64_t offers = 0;                 // hello replies so far
    uint64_t offered[ADMIT_SLOTS] = {};  // the reply that last named each slot; 0 = none
    ProofWait waiting[ADMIT_PROOFS_WAITING];
    AddressRecord addresses[ADMIT_ADDRESS_RECORDS];
    SenderRecord senders[ADMIT_SENDER_RECORDS];
    std::unordered_map<uint32_t, int> address_index;  // address to its record
    std::unordered_map<uint64_t, int> sender_index;   // address and port to its record
    Bucket proofs;  // proofs looked at, all together
    Bucket chat;    // chat lines, all together
    bool restarted = false;  // whether the race has restarted yet
    double last_restart = 0;
};

// The slot a hello reply names for the sender: the one it has joined, else
// the free slot named least recently; -1 when the server is full for it.
int admit_hello(Admission &a, uint32_t address, uint16_t port);
// The key of the sender on a slot: only the sender that had the hello reply
// knows it.
uint32_t admit_key(const Admission &a, uint32_t address, uint16_t port, int id);

enum AdmitInfo {
    ADMIT_INFO_IGNORED,  // not a key this server gave the sender for the slot
    ADMIT_INFO_JOIN,     // it may join now (no password)
    ADMIT_INFO_PROOF,    // its proof is to be looked at (admit_offer_proof)
    ADMIT_INFO_FULL,     // the slot was taken meanwhile, or the address holds its share
};
// A client info from a sender not yet joined, with the slot and key it names.
AdmitInfo admit_client_info(Admission &a, uint32_t address, uint16_t port, int id, uint32_t key);
// Keeps the sender's proof for its turn (the newest one a sender).
void admit_offer_proof(Admission &a, uint32_t address, uint16_t port, int id, const unsigned char proof[4],
                       const std::string &info, double t);
// Whether a proof of the sender waits for its turn.
bool admit_proof_waiting(const Admission &a, uint32_t address, uint16_t port);
// The proof to look at now, taken from the budget and out of the waiting
// ones; false when none may be looked at now.
bool admit_next_proof(Admission &a, double t, ProofWait *out);
// What the look found: a wrong proof slows its sender down.
void admit_proof_result(Admission &a, const ProofWait &p, bool right, double t);
// The sender joins on the slot; false when the slot was taken meanwhile or
// its address holds its share.
bool admit_join(Admission &a, int id, uint32_t address, uint16_t port);
// The slot is free again.
void admit_free(Admission &a, int id);

// What becomes of a chat line.
enum AdmitChat {
    ADMIT_CHAT_WAITS,       // (admit_chat) within its rates: it waits for its turn
    ADMIT_CHAT_RELAY,       // (admit_next_chat) its turn has come: relay it
    ADMIT_CHAT_RIDER,       // not relayed: over the slot's own rate
    ADMIT_CHAT_ADDRESS,     // not relayed: over its address's rate, or no room to remember the address
    ADMIT_CHAT_QUEUED,      // not relayed: too many of the slot's lines wait already
    ADMIT_CHAT_LATE,        // (admit_next_chat) not relayed: it waited too long for its turn
    ADMIT_CHAT_NOT_JOINED,  // not relayed: the slot has not joined
};
// A chat line from the slot, as it comes: it waits for its turn, or is
// refused at once.
AdmitChat admit_chat(Admission &a, int id, const std::string &text, double t);
// The next waiting line the server is to act on at t, taken out of the
// waiting ones: a line that has waited too long (ADMIT_CHAT_LATE), else,
// when the whole server's allowance has room, the line whose turn it is
// (ADMIT_CHAT_RELAY); false when there is none to act on now.
bool admit_next_chat(Admission &a, double t, ChatLine *out, AdmitChat *what);

// Whether the slot may relay a rider description or a gate report now (it
// counts when it may).
bool admit_info(Admission &a, int id, double t);
bool admit_gate(Admission &a, int id, double t);

// How far the riders are from a restart: the racing riders and their
// addresses asking, and how many of each are needed.
struct AdmitVotes {
    int riders = 0, riders_needed = 0;
    int addresses = 0, addresses_needed = 0;
};

enum AdmitRestart {
    ADMIT_RESTART_REFUSED,  // not counted: its address asked too often, or it is not racing
    ADMIT_RESTART_COUNTED,  // counted towards a restart, not enough yet (or too soon after the last)
    ADMIT_RESTART_NOW,      // the race restarts
};
// A restart request from a slot; `racing` marks the slots racing now.
AdmitRestart admit_restart(Admission &a, int id, const bool racing[ADMIT_SLOTS], double t, AdmitVotes *votes);

// The address's record, made when new; nullptr when the table is full of
// records whose limits still run.
AddressRecord *admit_address(Admission &a, uint32_t address, double t);
// The sender's record, made when new (the one whose wait ended first
// making room).
SenderRecord &admit_sender(Admission &a, uint32_t address, uint16_t port, double t);
