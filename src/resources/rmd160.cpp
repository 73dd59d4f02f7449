/*
 * Computes the 20-byte RIPEMD-160 digest of a byte stream and compares a digest with its
 * hexadecimal text. The caller runs init, then update as often as needed, then final, all on one
 * Rmd160. Update gathers input in a 64-byte block and mixes each full block into the five chain
 * words. Final pads the rest and writes the chain out as the digest.
 */
#include "resources/rmd160.h"

#include <cstring>

namespace {

// n must stay within 1 to 31, since a shift by 32 is undefined. The shift tables hold 5 to 15 and
// the fixed rotation is 10.
inline uint32_t rol(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t f(int j, uint32_t x, uint32_t y, uint32_t z)
{
    switch (j / 16) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
    }
}

constexpr uint32_t K_LEFT[5] = {0x00000000u, 0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xa953fd4eu};
constexpr uint32_t K_RIGHT[5] = {0x50a28be6u, 0x5c4dd124u, 0x6d703ef3u, 0x7a6d76e9u, 0x00000000u};

// Each row of 16 is a permutation of 0 to 15, so every round uses each message word once.
constexpr uint8_t R_LEFT[80] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
    3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
    1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
    4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13};
constexpr uint8_t R_RIGHT[80] = {
    5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
    6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
    15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
    8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
    12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11};
constexpr uint8_t S_LEFT[80] = {
    11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
    7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
    11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
    11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
    9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6};
constexpr uint8_t S_RIGHT[80] = {
    8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
    9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
    9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
    15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
    8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11};

void compress(uint32_t chain[5], const uint8_t block[64])
{
    uint32_t x[16];
    // Words are built low byte first by shifts, so the result doesn't depend on the host's byte
    // order: bytes 80 00 00 00 give 0x00000080.
    for (int i = 0; i < 16; i++)
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;

    uint32_t al = chain[0], bl = chain[1], cl = chain[2], dl = chain[3], el = chain[4];
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    for (int j = 0; j < 80; j++) {
        uint32_t t = rol(al + f(j, bl, cl, dl) + x[R_LEFT[j]] + K_LEFT[j / 16], S_LEFT[j]) + el;
        al = el;
        el = dl;
        dl = rol(cl, 10);
        cl = bl;
        bl = t;
        t = rol(ar + f(79 - j, br, cr, dr) + x[R_RIGHT[j]] + K_RIGHT[j / 16], S_RIGHT[j]) + er;
        ar = er;
        er = dr;
        dr = rol(cr, 10);
        cr = br;
        br = t;
    }
    // The new chain[0] waits in t because the old one is still needed for chain[4].
    uint32_t t = chain[1] + cl + dr;
    chain[1] = chain[2] + dl + er;
    chain[2] = chain[3] + el + ar;
    chain[3] = chain[4] + al + br;
    chain[4] = chain[0] + bl + cr;
    chain[0] = t;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

void rmd160_init(Rmd160 *state)
{
    state->chain[0] = 0x67452301u;
    state->chain[1] = 0xefcdab89u;
    state->chain[2] = 0x98badcfeu;
    state->chain[3] = 0x10325476u;
    state->chain[4] = 0xc3d2e1f0u;
    std::memset(state->digest, 0, sizeof state->digest);
    state->count[0] = state->count[1] = 0;
    state->fill = 0;
}

// With fill at 60, ten bytes go in as 4, a compress, then 6. A full block is compressed at once,
// so fill is 0 to 63 on return.
void rmd160_update(Rmd160 *state, const void *bytes, size_t length)
{
    const uint8_t *in = static_cast<const uint8_t *>(bytes);
    uint64_t total = (uint64_t(state->count[1]) << 32 | state->count[0]) + length;
    state->count[0] = uint32_t(total);
    state->count[1] = uint32_t(total >> 32);
    while (length > 0) {
        size_t take = 64 - static_cast<size_t>(state->fill);
        if (take > length)
            take = length;
        std::memcpy(state->block + state->fill, in, take);
        state->fill += static_cast<int>(take);
        in += take;
        length -= take;
        if (state->fill == 64) {
            compress(state->chain, state->block);
            state->fill = 0;
        }
    }
}

void rmd160_final(Rmd160 *state)
{
    uint64_t bits = (uint64_t(state->count[1]) << 32 | state->count[0]) << 3;
    // The marker byte always fits, as fill is at most 63 here.
    state->block[state->fill++] = 0x80;
    // The last 8 bytes hold the length. 55 leftover bytes plus the marker make 56 and still fit;
    // 56 make 57 and need an extra block.
    if (state->fill > 56) {
        std::memset(state->block + state->fill, 0, 64 - static_cast<size_t>(state->fill));
        compress(state->chain, state->block);
        state->fill = 0;
    }
    std::memset(state->block + state->fill, 0, 56 - static_cast<size_t>(state->fill));
    for (int i = 0; i < 8; i++)
        state->block[56 + i] = uint8_t(bits >> (8 * i));
    compress(state->chain, state->block);
    state->fill = 0;
    for (int i = 0; i < 5; i++)
        for (int b = 0; b < 4; b++)
            state->digest[4 * i + b] = uint8_t(state->chain[i] >> (8 * b));
}

// Each byte must be spelled by exactly two hexadecimal digits. Blanks, signs
// or a "0x" inside a pair would let a text that is no digest pass for one,
// and a short text ends at its terminator (no digit), so nothing behind it
// is ever read.
int rmd160_matches(const char *text, const uint8_t digest[20])
{
    for (int i = 0; i < 20; i++) {
        int high = hex_value(text[2 * i]);
        if (high < 0)
            return 0;
        int low = hex_value(text[2 * i + 1]);
        // "9c" gives 9 << 4 | 12 = 156; upper and lower case digits are equal.
        if (low < 0 || (high << 4 | low) != digest[i])
            return 0;
    }
    return 1;
}
