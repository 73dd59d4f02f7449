// RIPEMD-160 digest.
#pragma once

#include <cstddef>
#include <cstdint>

struct Rmd160 {
    uint32_t chain[5];
    uint8_t digest[20];    // filled by rmd160_final
    uint32_t count[2];     // bytes fed so far: low, high
    uint8_t block[64];     // the block being filled
    int fill;              // bytes in block, 0..63
};

void rmd160_init(Rmd160 *state);
void rmd160_update(Rmd160 *state, const void *bytes, size_t length);
// Pads and finishes; state->digest then holds the 20 bytes.
void rmd160_final(Rmd160 *state);
// 1 when the first 40 characters of text spell the digest in hexadecimal,
// two digits a byte (either letter case), else 0.
int rmd160_matches(const char *text, const uint8_t digest[20]);
