// The race server's admission on its own, with the time passed in: which
// slot a hello is given, whose proof is looked at when, how often chat and
// restarts go through, and what it keeps of many addresses.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "admission.h"

namespace {

uint32_t address(int host)
{
    return htonl(0x7f000000u | static_cast<uint32_t>(host));
}

uint16_t port(int n)
{
    return htons(static_cast<uint16_t>(40000 + n));
}

std::unique_ptr<Admission> admission(bool password, int per_address = ADMIT_DEFAULT_PER_ADDRESS)
{
    auto a = std::make_unique<Admission>();
    a->password = password;
    a->per_address = per_address;
    for (int i = 0; i < 16; i++)
        a->secret[i] = static_cast<unsigned char>(i * 37 + 11);
    return a;
}

// The sender's hello, client info with the key it was given and join, as a
// game does; the slot.
int join(Admission &a, int host, int p)
{
    const int id = admit_hello(a, address(host), port(p));
    if (id < 0 || admit_client_info(a, address(host), port(p), id, admit_key(a, address(host), port(p), id)) !=
                      ADMIT_INFO_JOIN)
        return -1;
    return admit_join(a, id, address(host), port(p)) ? id : -1;
}

void offer(Admission &a, int host, int p, double t)
{
    const int id = admit_hello(a, address(host), port(p));
    const unsigned char proof[4] = {1, 2, 3, 4};
    ASSERT_EQ(admit_client_info(a, address(host), port(p), id, admit_key(a, address(host), port(p), id)),
              ADMIT_INFO_PROOF);
    admit_offer_proof(a, address(host), port(p), id, proof, "info", t);
}

TEST(RaceAdmission, HellosHoldNothingAndAKeyIsTheSendersOwn)
{
    auto a = admission(false);
    // Hellos in a row are given slots of their own, and hold none.
    std::set<int> given;
    for (int k = 0; k < 10; k++)
        given.insert(admit_hello(*a, address(2), port(k)));
    EXPECT_EQ(given.size(), 10u);
    for (const AdmitSlot &s : a->slots)
        EXPECT_FALSE(s.used);

    const int id = admit_hello(*a, address(1), port(1));
    const uint32_t key = admit_key(*a, address(1), port(1), id);
    const int second = admit_hello(*a, address(1), port(1));
    ASSERT_NE(second, id) << "a second hello before joining names another slot";
    EXPECT_NE(key, admit_key(*a, address(1), port(2), id)) << "another sender";
    EXPECT_NE(key, admit_key(*a, address(1), port(1), id + 1)) << "another slot";
    EXPECT_EQ(admit_client_info(*a, address(1), port(2), id, key), ADMIT_INFO_IGNORED) << "a key heard by another";
    EXPECT_EQ(admit_client_info(*a, address(1), port(1), id, key ^ 1), ADMIT_INFO_IGNORED);
    EXPECT_EQ(admit_client_info(*a, address(1), port(1), 40, key), ADMIT_INFO_IGNORED);
    EXPECT_EQ(admit_client_info(*a, address(1), port(1), -1, key), ADMIT_INFO_IGNORED);
    EXPECT_EQ(admit_client_info(*a, address(1), port(1), id, key), ADMIT_INFO_JOIN);
    ASSERT_TRUE(admit_join(*a, id, address(1), port(1)));
    EXPECT_EQ(admit_hello(*a, address(1), port(1)), id) << "a joined sender keeps its slot";
    EXPECT_EQ(admit_client_info(*a, address(1), port(1), second, admit_key(*a, address(1), port(1), second)),
              ADMIT_INFO_IGNORED)
        << "a sender joined two slots";
    // Another sender that was told the same slot finds it taken.
    EXPECT_EQ(admit_client_info(*a, address(3), port(1), id, admit_key(*a, address(3), port(1), id)),
              ADMIT_INFO_FULL);
    EXPECT_FALSE(admit_join(*a, id, address(3), port(1)));
}

TEST(RaceAdmission, AnAddressJoinsItsShareAndTheServerItsSlots)
{
    auto a = admission(false, 3);
    a->max_clients = 5;
    for (int k = 0; k < 3; k++)
        EXPECT_GE(join(*a, 1, k), 0) << k;
    EXPECT_EQ(admit_hello(*a, address(1), port(9)), -1) << "past the address's share";
    EXPECT_GE(join(*a, 2, 0), 0);
    EXPECT_GE(join(*a, 3, 0), 0);
    EXPECT_EQ(admit_hello(*a, address(4), port(0)), -1) << "past the slots the server has";
    for (const AdmitSlot &s : a->slots)
        EXPECT_TRUE(&s - a->slots < 5 || !s.used);
    admit_free(*a, 0);
    EXPECT_EQ(admit_hello(*a, address(4), port(0)), 0);
}

TEST(RaceAdmission, WrongProofsSlowTheirSenderAlone)
{
    auto a = admission(true);
    ProofWait p;
    double t = 10;
    // Each wrong proof doubles its sender's wait, up to half a minute.
    const double waits[] = {0.5, 1, 2, 4, 8, 16, 30, 30};
    for (double wait : waits) {
        offer(*a, 1, 1, t);
        ASSERT_TRUE(admit_next_proof(*a, t, &p));
        admit_proof_result(*a, p, false, t);
        offer(*a, 1, 1, t);
        EXPECT_FALSE(admit_next_proof(*a, t + wait - 0.01, &p)) << wait;
        // Another sender of the same address is looked at meanwhile.
        offer(*a, 1, 2, t + 0.01);
        ASSERT_TRUE(admit_next_proof(*a, t + 0.01, &p));
        EXPECT_EQ(p.port, port(2));
        admit_proof_result(*a, p, true, t + 0.01);
        // The waiting one is kept for its turn, for a while.
        if (wait < ADMIT_PROOF_KEPT) {
            ASSERT_TRUE(admit_next_proof(*a, t + wait, &p)) << wait;
            EXPECT_EQ(p.port, port(1));
        }
        t += wait + 1;
    }
}

TEST(RaceAdmission, ProofsAreLookedAtWithinABudgetNewcomersFirst)
{
    auto a = admission(true, 40);
    ProofWait p;
    for (int h = 0; h < 40; h++)
        offer(*a, 10 + h, 1, 0);
    int looked = 0;
    while (admit_next_proof(*a, 0, &p))
        looked++;
    EXPECT_EQ(looked, static_cast<int>(ADMIT_PROOF_RATE.burst));
    // Then one every sixteenth of a second, however many wait.
    looked = 0;
    for (double t = 0.01; t <= 1.0; t += 0.01)
        while (admit_next_proof(*a, t, &p))
            looked++;
    EXPECT_NEAR(looked, 1 / ADMIT_PROOF_RATE.interval, 1);
    for (double t = 1; t < 3; t += 0.01)
        while (admit_next_proof(*a, t, &p)) {
        }
    // Addresses looked at a while ago try again, then a newcomer: the
    // newcomer's proof is looked at first.
    for (int h = 0; h < 16; h++)
        offer(*a, 10 + h, 2, 5);
    offer(*a, 200, 1, 5.01);
    ASSERT_TRUE(admit_next_proof(*a, 5.01, &p));
    EXPECT_EQ(p.address, address(200));
}

TEST(RaceAdmission, AFullWaitingListMakesRoomForANewcomer)
{
    auto a = admission(true, 40);
    ProofWait p;
    // Addresses looked at once, then waiting again, fill the list.
    for (int h = 0; h < ADMIT_PROOFS_WAITING; h++) {
        offer(*a, 10 + h, 1, h * 0.07);
        ASSERT_TRUE(admit_next_proof(*a, h * 0.07, &p));
        admit_proof_result(*a, p, true, h * 0.07);
        offer(*a, 10 + h, 2, h * 0.07);
    }
    const double t = ADMIT_PROOFS_WAITING * 0.07;
    offer(*a, 200, 1, t);
    EXPECT_TRUE(admit_proof_waiting(*a, address(200), port(1)));
    EXPECT_FALSE(admit_proof_waiting(*a, address(10 + ADMIT_PROOFS_WAITING - 1), port(2)))
        << "the address looked at last gives its place";
}

// Records whose limits run are kept however many addresses come; an
// address the full table has no room for is refused what it would need one
// for, and room comes back as limits run out.
TEST(RaceAdmission, AddressRecordsWithLimitsRunningAreNotForgotten)
{
    auto a = admission(false, 1);
    const int id = join(*a, 1, 1);
    bool racing[ADMIT_SLOTS] = {};
    racing[id] = true;
    AdmitVotes votes;
    ASSERT_EQ(admit_restart(*a, id, racing, 0, &votes), ADMIT_RESTART_NOW);
    a->restarted = false;  // the race-wide limit aside
    for (int h = 0; h < ADMIT_ADDRESS_RECORDS + 100; h++) {
        AddressRecord *r = admit_address(*a, address(1000 + h), 1 + h * 1e-4);
        if (h < ADMIT_ADDRESS_RECORDS - 1) {
            ASSERT_NE(r, nullptr) << h;
            ASSERT_TRUE(bucket_take(r->chat, {3, 2}, 1));  // a limit that runs
        } else {
            EXPECT_EQ(r, nullptr) << "a record with a limit running was forgotten";
        }
    }
    EXPECT_EQ(admit_restart(*a, id, racing, 2, &votes), ADMIT_RESTART_REFUSED)
        << "the address's restart limit was forgotten";
    EXPECT_EQ(admit_restart(*a, id, racing, 1 + ADMIT_RESTART_ADDRESS, &votes), ADMIT_RESTART_NOW);
    // The others' limits have run out by now: a newcomer gets a record.
    EXPECT_NE(admit_address(*a, address(5000), 100), nullptr);
}

TEST(RaceAdmission, ARestartNeedsMostRidersAndComesSeldom)
{
    struct Case {
        int riders, needed;
    };
    const Case cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 3}, {12, 7}, {22, 12}};
    for (const Case &c : cases) {
        auto a = admission(false, 40);
        bool racing[ADMIT_SLOTS] = {};
        std::vector<int> ids;
        for (int r = 0; r < c.riders; r++) {
            ids.push_back(join(*a, 10 + r, 1));
            racing[ids.back()] = true;
        }
        // A joined rider that is not racing has no say, and no count.
        const int watcher = join(*a, 100, 1);
        AdmitVotes votes;
        EXPECT_EQ(admit_restart(*a, watcher, racing, 1, &votes), ADMIT_RESTART_REFUSED);
        AdmitRestart answer = ADMIT_RESTART_REFUSED;
        int asked = 0;
        while (answer != ADMIT_RESTART_NOW && asked < c.riders) {
            answer = admit_restart(*a, ids[asked], racing, 1 + asked * 0.1, &votes);
            asked++;
            EXPECT_EQ(votes.riders_needed, c.needed) << c.riders;
            EXPECT_EQ(votes.addresses_needed, c.needed) << c.riders;
        }
        EXPECT_EQ(answer, ADMIT_RESTART_NOW) << c.riders;
        EXPECT_EQ(asked, c.needed) << c.riders;
        // Again at once, everyone: not before the race has had its while.
        for (int r = 0; r < c.riders; r++)
            EXPECT_NE(admit_restart(*a, ids[r], racing, 5, &votes), ADMIT_RESTART_NOW);
    }
    // Requests count for a short time only.
    auto a = admission(false, 40);
    bool racing[ADMIT_SLOTS] = {};
    std::vector<int> ids;
    for (int r = 0; r < 4; r++) {
        ids.push_back(join(*a, 10 + r, 1));
        racing[ids.back()] = true;
    }
    AdmitVotes votes;
    double t = 0;
    for (int r = 0; r < 4; r++, t += ADMIT_VOTE_SECONDS * 0.6)
        EXPECT_EQ(admit_restart(*a, ids[r], racing, t, &votes), ADMIT_RESTART_COUNTED) << r;
}

// Riders sharing an address weigh as one address: however many of them
// ask, most of the addresses must ask too; riders who race alone on one
// address restart their race.
TEST(RaceAdmission, OneAddressWeighsNoMoreThanOneRider)
{
    struct Case {
        const char *what;
        std::vector<int> hosts;  // each racing rider's address
        std::vector<int> asking; // the riders asking, in turn
        bool restarts;
        int addresses_needed;
    };
    const Case cases[] = {
        {"four of one address among three riders of their own", {1, 1, 1, 1, 2, 3, 4}, {0, 1, 2, 3}, false, 3},
        {"the three and one of the four", {1, 1, 1, 1, 2, 3, 4}, {4, 5, 6, 0}, true, 3},
        {"two on one address, alone", {1, 1}, {0}, true, 1},
        {"three on one address, alone: most of them", {1, 1, 1}, {0, 1}, true, 1},
        {"two addresses of two: one is enough", {1, 1, 2, 2}, {0, 1, 2}, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto a = admission(false, 40);
        bool racing[ADMIT_SLOTS] = {};
        std::vector<int> ids;
        for (size_t r = 0; r < c.hosts.size(); r++) {
            ids.push_back(join(*a, c.hosts[r], static_cast<int>(r)));
            ASSERT_GE(ids.back(), 0);
            racing[ids.back()] = true;
        }
        AdmitRestart answer = ADMIT_RESTART_REFUSED;
        AdmitVotes votes;
        double t = 1;
        for (int r : c.asking) {
            answer = admit_restart(*a, ids[static_cast<size_t>(r)], racing, t += 0.05, &votes);
            ASSERT_NE(answer, ADMIT_RESTART_REFUSED);
            EXPECT_EQ(votes.addresses_needed, c.addresses_needed);
        }
        EXPECT_EQ(answer == ADMIT_RESTART_NOW, c.restarts);
        // The same address asking again and again all the while adds nothing.
        if (!c.restarts) {
            int most = 0;
            for (; t < 1 + ADMIT_VOTE_SECONDS; t += 0.05)
                for (int r : c.asking) {
                    EXPECT_NE(admit_restart(*a, ids[static_cast<size_t>(r)], racing, t, &votes), ADMIT_RESTART_NOW);
                    most = std::max(most, votes.addresses);
                }
            EXPECT_EQ(most, 1);
        }
    }
}

// Offers a chat line and relays what the allowance lets through at t; the
// lines relayed, by slot.
std::vector<int> chat_and_relay(Admission &a, int id, double t, AdmitChat *answer = nullptr)
{
    const AdmitChat got = admit_chat(a, id, "line", t);
    if (answer)
        *answer = got;
    std::vector<int> relayed;
    ChatLine line;
    AdmitChat what;
    while (admit_next_chat(a, t, &line, &what))
        if (what == ADMIT_CHAT_RELAY)
            relayed.push_back(line.id);
    return relayed;
}

TEST(RaceAdmission, ChatHasARatePerSlotPerAddressAndInAll)
{
    auto a = admission(false, 2);
    const int one = join(*a, 1, 1), two = join(*a, 1, 2);
    int passed = 0;
    AdmitChat answer;
    for (int k = 0; k < 10; k++)
        passed += static_cast<int>(chat_and_relay(*a, one, 0).size());
    EXPECT_EQ(passed, 3) << "a slot's burst";
    chat_and_relay(*a, one, 1.9, &answer);
    EXPECT_EQ(answer, ADMIT_CHAT_RIDER);
    EXPECT_EQ(chat_and_relay(*a, one, 2.1).size(), 1u);
    // Leaving and joining again: the address's share is what is left.
    admit_free(*a, one);
    const int again = join(*a, 1, 3);
    passed = 0;
    for (int k = 0; k < 10; k++)
        passed += static_cast<int>(chat_and_relay(*a, again, 2.1).size() + chat_and_relay(*a, two, 2.1).size());
    EXPECT_EQ(passed, 4) << "two new slots' bursts would be six";
    chat_and_relay(*a, two, 2.1, &answer);
    EXPECT_EQ(answer, ADMIT_CHAT_ADDRESS);
    // Forty slots of twenty addresses: the server's own rate in all; the
    // lines that found no turn are given back, too late, never relayed.
    auto b = admission(false, 2);
    std::vector<int> ids;
    for (int h = 0; h < 20; h++)
        for (int p = 0; p < 2; p++)
            ids.push_back(join(*b, 10 + h, p));
    passed = 0;
    int late = 0, refused = 0;
    for (double t = 0; t < 30; t += 0.05)
        for (int id : ids) {
            if (t < 20 && admit_chat(*b, id, "line", t) != ADMIT_CHAT_WAITS)
                refused++;
            ChatLine line;
            AdmitChat what;
            while (admit_next_chat(*b, t, &line, &what)) {
                passed += what == ADMIT_CHAT_RELAY && t < 20;
                late += what == ADMIT_CHAT_LATE;
                EXPECT_LE(t - line.since, ADMIT_CHAT_WAIT + 0.05);
            }
        }
    EXPECT_NEAR(passed, ADMIT_CHAT_TOTAL.burst + 20 / ADMIT_CHAT_TOTAL.interval, 2);
    EXPECT_GT(late, 0);
    EXPECT_GT(refused, 0);
    for (const AdmitSlot &s : b->slots)
        EXPECT_TRUE(s.lines.empty()) << "a line waits past its time";
}

// Flooding addresses, four slots each chatting as fast as a slot may, and
// a rider of her own address with a line every 2.5 s: every line of hers
// goes out, soon; the flooders share the rest evenly, address by address
// and slot by slot, and get no more through than the server's allowance.
TEST(RaceAdmission, ChatIsSharedFairlyBetweenAddressesAndTheirSlots)
{
    for (int flooding : {2, 9}) {
        SCOPED_TRACE(flooding);
        auto a = admission(false);
        std::vector<int> flooders;
        for (int h = 0; h < flooding; h++)
            for (int p = 0; p < 4; p++)
                flooders.push_back(join(*a, 10 + h, p));
        const int honest = join(*a, 1, 1);
        std::vector<int> relayed(ADMIT_SLOTS);
        std::vector<double> offered_at;
        double longest_wait = 0;
        constexpr double SECONDS = 60;
        for (double t = 0; t < SECONDS; t += 0.01) {
            // Each flooding slot offers a line whenever its own rate lets it.
            for (int id : flooders)
                if (bucket_ready(a->slots[id].chat, ADMIT_CHAT_RATE, t))
                    admit_chat(*a, id, "flood", t);
            if (t >= 2.5 * static_cast<double>(offered_at.size())) {
                EXPECT_EQ(admit_chat(*a, honest, "honest", t), ADMIT_CHAT_WAITS);
                offered_at.push_back(t);
            }
            ChatLine line;
            AdmitChat what;
            while (admit_next_chat(*a, t, &line, &what)) {
                ASSERT_TRUE(line.id != honest || what == ADMIT_CHAT_RELAY) << "a line of hers was held back";
                if (what != ADMIT_CHAT_RELAY)
                    continue;
                relayed[static_cast<size_t>(line.id)]++;
                if (line.id == honest)
                    longest_wait = std::max(longest_wait, t - line.since);
            }
        }
        EXPECT_GE(relayed[static_cast<size_t>(honest)], static_cast<int>(offered_at.size()) - 1);
        EXPECT_LT(longest_wait, 1.0);
        int flood_total = 0, least = 1 << 30, most = 0;
        for (int id : flooders) {
            flood_total += relayed[static_cast<size_t>(id)];
            least = std::min(least, relayed[static_cast<size_t>(id)]);
            most = std::max(most, relayed[static_cast<size_t>(id)]);
        }
        EXPECT_LE(flood_total + relayed[static_cast<size_t>(honest)],
                  ADMIT_CHAT_TOTAL.burst + SECONDS / ADMIT_CHAT_TOTAL.interval + 1);
        EXPECT_GT(flood_total, 0.9 * (SECONDS / ADMIT_CHAT_TOTAL.interval - relayed[static_cast<size_t>(honest)]))
            << "the allowance went unused";
        EXPECT_LE(most - least, 3) << "the flooding slots did not share evenly";
    }
}

}  // namespace
