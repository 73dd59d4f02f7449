#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>

#include "resources/random.h"

// The generator is process-wide, so the unseeded check runs in a freshly
// started copy of the test program, where nothing has seeded it yet.
TEST(MersenneTwister, UnseededDrawsAreZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool all_zero = true;
            for (int i = 0; i < 1500; i++)  // past two regenerations of the state
                all_zero = all_zero && mt_next() == 0;
            std::exit(all_zero ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MersenneTwister, DefaultSeedGivesThePublishedOutputs)
{
    mt_seed(5489);
    const uint32_t first[] = {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u};
    for (uint32_t expected : first)
        EXPECT_EQ(mt_next(), expected);

    mt_seed(5489);
    uint32_t value = 0;
    for (int i = 0; i < 10000; i++)
        value = mt_next();
    EXPECT_EQ(value, 4123659995u);
}

TEST(MersenneTwister, MatchesTheStandardLibraryForManySeeds)
{
    const uint32_t seeds[] = {0u, 1u, 42u, 19800u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    for (uint32_t seed : seeds) {
        SCOPED_TRACE(seed);
        std::mt19937 reference(seed);
        mt_seed(seed);
        for (int i = 0; i < 5000; i++) {
            uint32_t expected = static_cast<uint32_t>(reference());
            uint32_t got = mt_next();
            if (got != expected) {
                ADD_FAILURE() << "draw " << i << ": " << got << " != " << expected;
                break;
            }
        }
    }
}
