/*
 * Checks the RMD-160 routines against fixed digests, against the rhash program and against
 * themselves when the input arrives in pieces. Whole messages go through digest_of, which runs
 * init, update and final in that order on a fresh state and returns the digest as text. Tests that
 * feed pieces or need the finished state afterwards make the same three calls themselves. The last
 * two tests turn to rmd160_matches, which compares a finished digest with hexadecimal text, and to
 * the game data constants that rely on it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data_folder_fixture.h"
#include "resources/game_data.h"
#include "resources/rmd160.h"

namespace {

// Each byte gives two lower-case digits with its leading zero kept, so 0x08 becomes "08" and the
// result is 40 characters long. The tests can then compare digests as plain strings.
std::string hex(const uint8_t digest[20])
{
    std::string out;
    char pair[3];
    for (int i = 0; i < 20; i++) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        out += pair;
    }
    return out;
}

std::string repeat(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; i++)
        out += text;
    return out;
}

// A name such as "m55" has no blanks or quotes, so it can stand unquoted in the shell command and
// be read back as one word.
std::string sample_name(size_t length)
{
    char name[32];
    std::snprintf(name, sizeof name, "m%zu", length);
    return name;
}

std::string digest_of(const std::string &bytes)
{
    Rmd160 state;
    rmd160_init(&state);
    rmd160_update(&state, bytes.data(), bytes.size());
    rmd160_final(&state);
    return hex(state.digest);
}

}  // namespace

TEST(Rmd160, PublishedTestVectors)
{
    struct Case {
        std::string message;
        const char *digest;
    };
    // Padding adds one marker byte and an 8-byte length, so 55 bytes still fit one 64-byte block
    // (55 + 1 + 8 = 64). The 56-byte and 62-byte messages here therefore need a second block, and
    // the 80-byte one fills a block before its padding starts.
    const Case cases[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {repeat("1234567890", 8), "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
        {std::string(1000000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(digest_of(c.message), c.digest) << "length " << c.message.size();
}

// Every length up to a few blocks, and some long ones, against the rhash
// program; the lengths around 55/56 and 63/64 decide the padding blocks.
TEST(Rmd160, AgreesWithRhashForManyLengths)
{
    std::string dir = testdata::make_temp_dir("rmd");
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; n++)
        lengths.push_back(n);
    // 1048576 is a multiple of 64, so adding 55 makes a long input whose tail exactly fills the
    // last block.
    for (size_t n : {255u, 256u, 1000u, 4095u, 4096u, 65536u + 7u, 1048576u + 55u})
        lengths.push_back(n);
    std::string command = "cd '" + dir + "' && rhash --ripemd160 --simple";
    for (size_t n : lengths) {
        std::string name = sample_name(n);
        // The length doubles as the seed, so the loop at the end can make the same bytes again
        // instead of keeping every sample in memory.
        testdata::write_file(dir + "/" + name, testdata::sample_bytes(n, static_cast<uint32_t>(n)));
        command += " " + name;
    }
    command += " > '" + dir + "/sums'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::map<std::string, std::string> expected;
    std::istringstream sums(testdata::read_file(dir + "/sums"));
    std::string digest, name;
    while (sums >> digest >> name)
        expected[name] = digest;
    // A file rhash skipped would fail here; without this check, the lookup below would quietly
    // insert an empty digest for it.
    ASSERT_EQ(expected.size(), lengths.size());
    for (size_t n : lengths) {
        std::string bytes = testdata::sample_bytes(n, static_cast<uint32_t>(n));
        EXPECT_EQ(digest_of(bytes), expected[sample_name(n)]) << "length " << n;
    }
    std::filesystem::remove_all(dir);
}

TEST(Rmd160, PiecewiseFeedingGivesTheSameDigest)
{
    std::string bytes = testdata::sample_bytes(3000, 99);
    std::string whole = digest_of(bytes);
    // Sizes on both sides of the 64-byte block make the state carry a partial block from call to
    // call. With pieces of 55, for example, the last one is cut to 30 bytes.
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
        Rmd160 state;
        rmd160_init(&state);
        for (size_t at = 0; at < bytes.size(); at += piece)
            rmd160_update(&state, bytes.data() + at, std::min(piece, bytes.size() - at));
        // An empty update with a null pointer must leave the digest unchanged.
        rmd160_update(&state, nullptr, 0);
        rmd160_final(&state);
        EXPECT_EQ(hex(state.digest), whole) << "pieces of " << piece;
    }
}

TEST(Rmd160, MatchesHexadecimalText)
{
    Rmd160 state;
    rmd160_init(&state);
    rmd160_update(&state, "abc", 3);
    rmd160_final(&state);
    struct Case {
        const char *text;
        int expected;
    };
    // The first 40 characters decide: either letter case is accepted and text after them is
    // ignored, but a wrong, missing or non-hexadecimal digit gives 0.
    const Case cases[] = {
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", 1},
        {"8EB208F7E05D987A9B044A8E98C6B087F15A0BFC", 1},
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfc and more", 1},
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfd", 0},
        {"9eb208f7e05d987a9b044a8e98c6b087f15a0bfc", 0},
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bf", 0},  // one digit short
        {"8eb208f7e05d987a", 0},
        {"", 0},
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfg", 0},
        {" 8eb208f7e05d987a9b044a8e98c6b087f15a0bf", 0},
        // The third byte is 0x08: a sign, a blank or a lone digit in its
        // place spells no digest even where a number reader would take it.
        {"8eb2+8f7e05d987a9b044a8e98c6b087f15a0bfc", 0},
        {"8eb2 8f7e05d987a9b044a8e98c6b087f15a0bfc", 0},
        {"8eb28f7e05d987a9b044a8e98c6b087f15a0bfc", 0},
        {"8Eb208F7e05D987a9B044a8E98c6B087f15A0bFc", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rmd160_matches(c.text, state.digest), c.expected) << '"' << c.text << '"';

    // A text that ends early is not read past its end, even when the right
    // digits happen to lie behind its terminator.
    const char cut[] = "8eb208f7\0e05d987a9b044a8e98c6b087f15a0bfc";
    EXPECT_EQ(rmd160_matches(cut, state.digest), 0);
}

// The program's expected digest and the stamp the build writes come from one
// header; this keeps them in agreement.
TEST(Rmd160, GameDataStampHasTheExpectedDigest)
{
    std::string stamp(GAME_DATA_STAMP, GAME_DATA_STAMP_SIZE);
    ASSERT_LE(stamp.size(), static_cast<size_t>(GAME_DATA_CHECK_BYTES));
    Rmd160 state;
    rmd160_init(&state);
    rmd160_update(&state, stamp.data(), stamp.size());
    rmd160_final(&state);
    EXPECT_EQ(rmd160_matches(GAME_DATA_DIGEST, state.digest), 1);
    // The whole file is compared, so bytes added after the stamp would fail too.
    EXPECT_EQ(testdata::read_file(std::string(RL_GAME_DIR) + "/zzzz.ykb"), stamp);
}
