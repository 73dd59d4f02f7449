// Test support: a whole file read into a string, and texts counted in it.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// Every byte of the file; empty when it cannot be read.
inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// How often what occurs in text (occurrences may overlap).
inline size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

}  // namespace testsupport
