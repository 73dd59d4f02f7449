// Small helpers on C strings and bytes, the same for every locale: the
// program's names and files are ASCII where it matters.
#pragma once

#include <cstring>

// True when text ends with suffix (every text ends with "").
inline bool string_ends_with(const char *text, const char *suffix)
{
    size_t a = std::strlen(text), b = std::strlen(suffix);
    return a >= b && std::memcmp(text + a - b, suffix, b) == 0;
}

// The byte c (0..255) with an ASCII capital turned into its small letter.
inline int ascii_lower(int c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// True for the six white-space bytes of the C locale; false for anything
// else, the end of input (-1) included.
inline bool ascii_is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
