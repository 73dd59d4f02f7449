// Test support: data folders built on disk, archives, gzip data made by the
// real gzip program, and an environment that points the game at them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "common/read_file.h"
#include "common/scoped_env.h"
#include "common/temp_folder.h"
#include "resources/data_dir.h"
#include "resources/stream.h"

namespace testdata {

inline std::string make_temp_dir(const char *tag)
{
    const std::string prefix = std::string("rl_") + tag;
    std::string made = testsupport::make_temp_folder(prefix.c_str());
    EXPECT_FALSE(made.empty()) << prefix;
    return made.empty() ? ::testing::TempDir() + prefix + "_XXXXXX" : made;
}

inline void write_file(const std::string &path, const std::string &bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

using testsupport::read_file;

// A ".ykb" archive: the header lines, "-", then the members back to back.
inline std::string make_archive(const std::vector<std::pair<std::string, std::string>> &members)
{
    std::string header, body;
    for (const auto &[name, bytes] : members) {
        header += std::to_string(bytes.size()) + " " + name + "\n";
        body += bytes;
    }
    return header + "-\n" + body;
}

// Compresses bytes with the gzip program. With a file name the input goes
// in as a file of that name, so gzip records it in the header (FNAME).
inline std::string gzip_bytes(const std::string &bytes, const char *file_name = nullptr)
{
    std::string dir = make_temp_dir("gzip");
    std::string input = dir + "/" + (file_name ? file_name : "input");
    write_file(input, bytes);
    std::string command = std::string("gzip -c -9 ") + (file_name ? "" : "-n ") + "'" + input + "' > '" + dir +
                          "/out.gz'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::string out = read_file(dir + "/out.gz");
    std::filesystem::remove_all(dir);
    return out;
}

inline std::string gunzip_bytes(const std::string &bytes)
{
    std::string dir = make_temp_dir("gunzip");
    write_file(dir + "/in.gz", bytes);
    std::string command = "gzip -dc '" + dir + "/in.gz' > '" + dir + "/out'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::string out = read_file(dir + "/out");
    std::filesystem::remove_all(dir);
    return out;
}

// Turns real gzip output into a member with every optional header field:
// an extra field, the file name gzip wrote, a comment and the header check
// (CRC-32 of the header so far, low 16 bits), which gzip never writes itself.
inline std::string add_gzip_header_fields(const std::string &gz, const std::string &extra,
                                          const std::string &comment)
{
    const int FHCRC = 2, FEXTRA = 4, FNAME = 8, FCOMMENT = 16;
    unsigned char flags = static_cast<unsigned char>(gz[3]);
    EXPECT_TRUE(flags & FNAME) << "gzip was asked to store the name";
    EXPECT_FALSE(flags & (FEXTRA | FCOMMENT | FHCRC));
    size_t name_end = gz.find('\0', 10);
    std::string header = gz.substr(0, 10);
    header[3] = static_cast<char>(flags | FEXTRA | FCOMMENT | FHCRC);
    header += static_cast<char>(extra.size() & 0xff);
    header += static_cast<char>(extra.size() >> 8);
    header += extra;
    header += gz.substr(10, name_end + 1 - 10);
    header += comment;
    header += '\0';
    uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(header.data()), static_cast<uInt>(header.size()));
    header += static_cast<char>(crc & 0xff);
    header += static_cast<char>((crc >> 8) & 0xff);
    return header + gz.substr(name_end + 1);
}

// Deterministic bytes of every value, compressible enough to be realistic
// and long enough to cross every internal buffer.
inline std::string sample_bytes(size_t length, uint32_t seed)
{
    std::string out(length, '\0');
    uint32_t state = seed;
    for (size_t i = 0; i < length; i++) {
        state = state * 1664525u + 1013904223u;
        out[i] = (i % 7 == 3) ? '\n' : static_cast<char>(state >> 24 & ((i / 512) % 2 ? 0xff : 0x3f));
    }
    return out;
}

// Every byte a stream delivers, read in chunks of the given size.
inline std::string read_stream(Stream *stream, int chunk = 1 << 20)
{
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(chunk));
    for (;;) {
        int got = stream_read(stream, buffer.data(), chunk);
        EXPECT_GE(got, 0);
        EXPECT_LE(got, chunk);
        if (got <= 0)
            break;
        out.append(buffer.data(), static_cast<size_t>(got));
    }
    return out;
}

// The whole content of a data file or path, or nothing when it won't open.
inline std::optional<std::string> slurp(const std::string &path)
{
    StreamPtr stream(stream_open(path.c_str(), "rb"));
    if (!stream)
        return std::nullopt;
    return read_stream(stream.get());
}

using testsupport::ScopedEnv;

// Two fresh data folders: home() is $XDG_DATA_HOME/Rutline/, game() is
// RL_HOME. The folder list and index are forgotten before and after, so
// every test scans what it built.
class DataFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = make_temp_dir("data");
        xdg_.emplace("XDG_DATA_HOME", (root_ + "/xdg").c_str());
        rl_home_.emplace("RL_HOME", (root_ + "/game").c_str());
        std::filesystem::create_directories(root_ + "/game");
        data_dir_reset();
    }
    void TearDown() override
    {
        data_dir_reset();
        rl_home_.reset();
        xdg_.reset();
        std::filesystem::remove_all(root_);
    }

    std::string home() const { return root_ + "/xdg/Rutline/"; }
    std::string game() const { return root_ + "/game/"; }
    std::string root() const { return root_; }

    // Empties both folders and forgets the index, for tables of layouts.
    void clear_folders()
    {
        data_dir_reset();
        std::filesystem::remove_all(root_ + "/xdg");
        std::filesystem::remove_all(root_ + "/game");
        std::filesystem::create_directories(root_ + "/game");
    }

    static std::vector<std::string> listed()
    {
        std::vector<std::string> names;
        if (const char *const *list = data_file_list())
            for (int i = 0; list[i]; i++)
                names.emplace_back(list[i]);
        return names;
    }

private:
    std::string root_;
    std::optional<ScopedEnv> xdg_, rl_home_;
};

}  // namespace testdata
