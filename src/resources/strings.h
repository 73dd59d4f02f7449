// Small helpers on C strings and bytes, the same for every locale: the
// program's names and files are ASCII where it matters.
#pragma once

#include <cstring>
#include <string>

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

// The text with every byte that is not printable ASCII (control characters,
// DEL and bytes of 128 and above) written as "\xHH" (two lower-case hex
// digits): text from another program, safe to log and to draw.
inline std::string text_escape_controls(const char *text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (*p >= 0x20 && *p < 0x7f) {
            out += static_cast<char>(*p);
        } else {
            out += "\\x";
            out += digits[*p >> 4];
            out += digits[*p & 15];
        }
    }
    return out;
}
