// Test support for the terrain: track folders written file by file, console
// capture, and a heap-held terrain record that frees itself.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "resources/data_folder_fixture.h"
#include "resources/helpers.h"
#include "resources/image.h"
#include "resources/stream.h"
#include "terrain/terrain.h"
#include "track/track_lighting.h"
#include "terrain/terrain_light.h"

namespace terrain_test {

using Bytes = std::vector<unsigned char>;

struct TerrainDeleter {
    void operator()(Terrain *terrain) const
    {
        terrain_free(terrain);
        delete terrain;
    }
};
using TerrainPtr = std::unique_ptr<Terrain, TerrainDeleter>;

// An empty record on the heap (it holds a 1 MiB staging buffer).
inline TerrainPtr make_terrain()
{
    return TerrainPtr(new Terrain());
}

// The console lines printed while the object lives, oldest first.
class ConsoleCapture {
public:
    ConsoleCapture() : start_(console_ring.next) {}
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (int i = start_; i != console_ring.next; i = (i + 1) % CONSOLE_RING_LINES)
            out.emplace_back(console_ring.lines[i]);
        return out;
    }

private:
    int start_;
};

inline std::string as_text(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &line : lines)
        out += "[" + line + "]";
    return out;
}

// A stream over the given bytes (through a file of its own).
class TextStream {
public:
    explicit TextStream(const std::string &text)
    {
        dir_ = testdata::make_temp_dir("text");
        testdata::write_file(dir_ + "/file", text);
        stream_ = stream_open((dir_ + "/file").c_str(), "rb");
    }
    ~TextStream()
    {
        stream_close(stream_);
        std::filesystem::remove_all(dir_);
    }
    TextStream(const TextStream &) = delete;
    TextStream &operator=(const TextStream &) = delete;
    Stream *get() const { return stream_; }

private:
    std::string dir_;
    Stream *stream_ = nullptr;
};

inline std::string bytes_text(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline std::string ppm_text(const char *magic, int width, int height, const Bytes &pixels)
{
    return std::string(magic) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
           bytes_text(pixels);
}

inline std::string pgm_text(int width, int height, const Bytes &pixels)
{
    return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + bytes_text(pixels);
}

// A small track folder: every file a load needs, each one changeable before
// write() puts them on disk. Heights are inline unless png_samples is set.
struct TrackFiles {
    int levels = 7;
    std::string header;  // the text of terrain.hf before the samples
    std::vector<uint16_t> samples;
    bool inline_heights = true;
    std::vector<uint16_t> png_samples;
    int png_width = 0, png_height = 0;
    std::string shading_x2;  // file contents; empty = no file
    std::string shading;
    std::string shadows;
    std::string tileinfo;
    std::string texturelist;
    std::string tilemap;
    std::string decals;
    bool has_tilemap = true;

    int side() const { return (2 << levels) + 1; }
    int tiles_side() const { return 1 << levels; }

    // A field with varied heights, shading and tiles over three tile types.
    static TrackFiles standard(int levels = 7)
    {
        TrackFiles f;
        f.levels = levels;
        const int n = f.side(), t = f.tiles_side();
        f.header = std::to_string(levels) + " 2 -5 20:";
        f.samples.resize(static_cast<size_t>(n) * n);
        uint32_t state = 12345;
        for (size_t i = 0; i < f.samples.size(); i++) {
            state = state * 1664525u + 1013904223u;
            f.samples[i] = static_cast<uint16_t>(state >> 16);
        }
        Bytes shade(static_cast<size_t>(n) * n * 3);
        for (size_t i = 0; i < shade.size(); i++)
            shade[i] = static_cast<unsigned char>((i * 7 + i / 3) & 0xff);
        f.shading_x2 = ppm_text("P6", n, n, shade);
        f.tileinfo = "texture @a.png\naddtile\ntexture @b.png\naddtile\ntexture @c.png\naddtile\n";
        Bytes map(static_cast<size_t>(t) * t);
        for (size_t i = 0; i < map.size(); i++)
            map[i] = static_cast<unsigned char>(i % 3);
        f.tilemap = bytes_text(map);
        return f;
    }

    std::string hf_text() const
    {
        std::string text = header;
        if (inline_heights)
            for (uint16_t v : samples) {
                text += static_cast<char>(v & 0xff);
                text += static_cast<char>(v >> 8);
            }
        return text;
    }

    void write(const std::string &dir) const
    {
        namespace fs = std::filesystem;
        fs::create_directories(dir);
        for (const char *name : {"terrain.hf", "terrain.png", "shadingx2.ppm", "shading.ppm", "shadows.pgm",
                                 "tileinfo", "texturelist", "tilemap", "decals"})
            fs::remove(dir + "/" + name);
        testdata::write_file(dir + "/terrain.hf", hf_text());
        if (!png_samples.empty()) {
            EXPECT_EQ(png_write_gray16((dir + "/terrain.png").c_str(), png_samples.data(), png_width, png_height), 1);
        }
        auto optional = [&](const char *name, const std::string &text) {
            if (!text.empty())
                testdata::write_file(dir + "/" + name, text);
        };
        optional("shadingx2.ppm", shading_x2);
        optional("shading.ppm", shading);
        optional("shadows.pgm", shadows);
        optional("tileinfo", tileinfo);
        optional("texturelist", texturelist);
        optional("decals", decals);
        if (has_tilemap)
            testdata::write_file(dir + "/tilemap", tilemap);
    }

    // Height of a sample: min + v * (max - min) / 65535, all in float, as
    // the data generator computes the heights it lights.
    float height_of(uint16_t v) const
    {
        float spacing, min, max;
        int l;
        std::sscanf(header.c_str(), "%d %f %f %f", &l, &spacing, &min, &max);
        return min + static_cast<float>(v) * (max - min) / 65535.0f;
    }
};

// The light of a track's "lighting" text as the game lights its ground:
// the program's defaults where a line is missing, the sun vector at unit
// length.
inline TerrainLight track_light(const std::string &lighting)
{
    TerrainLight light{{1, 1, 1}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}};
    std::istringstream lines(lighting);
    for (std::string line; std::getline(lines, line);) {
        float v[3];
        if (std::sscanf(line.c_str(), "sun_vector [ %f %f %f ]", &v[0], &v[1], &v[2]) == 3)
            std::copy(v, v + 3, light.sun_vector);
        if (std::sscanf(line.c_str(), "sun_color [ %f %f %f ]", &v[0], &v[1], &v[2]) == 3)
            std::copy(v, v + 3, light.sun_color);
        if (std::sscanf(line.c_str(), "ambient [ %f %f %f ]", &v[0], &v[1], &v[2]) == 3)
            std::copy(v, v + 3, light.ambient);
    }
    lighting_normalise_sun(light.sun_vector);  // as the track loader does
    return light;
}

// Checks that a record is in its empty state.
inline void expect_empty(const Terrain &t)
{
    EXPECT_EQ(t.heights, nullptr);
    EXPECT_EQ(t.shading, nullptr);
    EXPECT_EQ(t.shadows, nullptr);
    EXPECT_EQ(t.tilemap, nullptr);
    EXPECT_EQ(t.lod_thresholds, nullptr);
    EXPECT_EQ(t.lod_nodes, nullptr);
    EXPECT_EQ(t.decals.items, nullptr);
    EXPECT_EQ(t.camera_cell[0], TERRAIN_NO_CAMERA_CELL);
    EXPECT_EQ(t.camera_cell[1], TERRAIN_NO_CAMERA_CELL);
    EXPECT_EQ(t.ground_texture_size, 128);
    EXPECT_EQ(t.framebuffer, 0u);
    EXPECT_EQ(t.tile_count, 0);
}

}  // namespace terrain_test
