// Test support: a whole file read into a string.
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

}  // namespace testsupport
