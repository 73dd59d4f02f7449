#include "resources/random.h"

namespace {

constexpr int MT_N = 624;
constexpr int MT_M = 397;
constexpr uint32_t MT_MATRIX_A = 0x9908B0DFu;
constexpr uint32_t MT_UPPER_MASK = 0x80000000u;
constexpr uint32_t MT_LOWER_MASK = 0x7FFFFFFFu;

struct MtState {
    uint32_t words[MT_N];
    int index;
};

// Zero-initialised: an unseeded generator regenerates zeros and gives 0.
MtState mt;
thread_local unsigned long thread_draws = 0;

}  // namespace

unsigned long mt_thread_draws()
{
    return thread_draws;
}

void mt_seed(uint32_t seed)
{
    mt.words[0] = seed;
    for (int i = 1; i < MT_N; i++) {
        uint32_t previous = mt.words[i - 1];
        mt.words[i] = 1812433253u * (previous ^ (previous >> 30)) + static_cast<uint32_t>(i);
    }
    mt.index = MT_N;
}

uint32_t mt_next()
{
    thread_draws++;
    if (mt.index >= MT_N)
        mt.index = 0;
    // Regenerating one word per draw, in order, gives the same words as the
    // usual block regeneration: every word still sees its successor's old
    // value and the already regenerated word 397 places ahead (mod 624).
    int i = mt.index;
    uint32_t y = (mt.words[i] & MT_UPPER_MASK) | (mt.words[(i + 1) % MT_N] & MT_LOWER_MASK);
    mt.words[i] = mt.words[(i + MT_M) % MT_N] ^ (y >> 1) ^ ((y & 1u) ? MT_MATRIX_A : 0u);
    mt.index = i + 1;

    y = mt.words[i];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}
