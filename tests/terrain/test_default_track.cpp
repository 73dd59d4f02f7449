// The default track of the generated data set: its tile types as the files
// name them, and a load, save, load round trip whose second save repeats the
// first byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/read_file.h"
#include "resources/test_gl_context.h"
#include "resources/texture.h"
#include "terrain/terrain_light.h"
#include "track/track_lighting.h"
#include "terrain_fixture.h"
#include "terrain_home_test.h"

using testsupport::read_file;

namespace fs = std::filesystem;
using terrain_test::as_text;
using terrain_test::ConsoleCapture;
using terrain_test::make_terrain;
using terrain_test::TerrainPtr;

namespace {

const char *const TRACK_FILES[] = {"terrain.hf", "terrain.png", "shading.ppm", "shadingx2.ppm", "tilemap", "decals"};

std::string game_file(const std::string &name)
{
    return std::string(RL_GAME_DIR) + "/" + name;
}

// The texture names of the track's tileinfo, in type order.
std::vector<std::string> tile_names(const std::string &tileinfo)
{
    std::vector<std::string> names;
    std::istringstream in(tileinfo);
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.rfind("texture ", 0) == 0)
            current = line.substr(8);
        else if (line == "addtile")
            names.push_back(current);
    }
    return names;
}

// The word a tile type's file name asks for, worked out from the name
// alone: "a-b-0110.png" blends a into b, "a-alt1.png" is a variant of a.
int expected_word(const std::vector<std::string> &names, size_t type)
{
    auto index = [&](const std::string &stem) {
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == "@" + stem + ".png")
                return static_cast<int>(i);
        return -1;
    };
    std::string stem = names[type].substr(1, names[type].size() - 5);
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t dash = stem.find('-', start);
        parts.push_back(stem.substr(start, dash - start));
        if (dash == std::string::npos)
            break;
        start = dash + 1;
    }
    int t = static_cast<int>(type);
    if (parts.size() == 2 && parts[1].rfind("alt", 0) == 0)
        return (index(parts[0]) << 16) | (index(parts[0]) << 8);
    if (parts.size() == 3)
        return (index(parts[0]) << 16) | (index(parts[1]) << 8) | std::stoi(parts[2], nullptr, 2);
    return (t << 16) | (t << 8);
}

class DefaultTrack : public TerrainHomeTest {
protected:
    DefaultTrack() : TerrainHomeTest("default_track") {}
    std::string home_track(const std::string &name) const { return root_ + "/xdg/Rutline/" + name; }

    TerrainPtr load(const char *folder)
    {
        TerrainPtr t = make_terrain();
        ConsoleCapture capture;
        EXPECT_EQ(terrain_load(t.get(), folder), 1) << folder << as_text(capture.lines());
        return t;
    }

    // Saves into a new track folder that also gets the files a save leaves
    // alone (tile types and shadows), as the track's own folder has them.
    void save_as(Terrain *t, const std::string &name)
    {
        ConsoleCapture capture;
        ASSERT_EQ(terrain_save(t, name.c_str()), 1) << as_text(capture.lines());
        for (const char *kept : {"tileinfo", "shadows.pgm"})
            fs::copy_file(game_file("rabbithill/") + kept, home_track(name) + "/" + kept);
    }

};

}  // namespace

TEST_F(DefaultTrack, TileTypesFollowTheirNames)
{
    TerrainPtr t = load("@rabbithill");
    ASSERT_NE(t->heights, nullptr);
    std::vector<std::string> names = tile_names(read_file(game_file("rabbithill/tileinfo")));
    ASSERT_EQ(t->tile_count, static_cast<int>(names.size()));
    int blends = 0;
    for (size_t i = 0; i < names.size(); i++) {
        EXPECT_EQ(t->tile_corners[i], expected_word(names, i)) << names[i];
        EXPECT_NE(t->tile_textures[i], 0u) << names[i];
        blends += (t->tile_corners[i] & 15) != 0;
    }
    EXPECT_GT(blends, 0);
    for (int i = 0; i < 512 * 512; i++)
        ASSERT_LT(t->tilemap[i], t->tile_count);
    // The first type's curves as its lines give them.
    EXPECT_EQ(t->tile_friction_keys[0][0], 1.0f);
    EXPECT_EQ(t->tile_friction_keys[0][1], 15.0f);
    EXPECT_EQ(t->tile_friction_keys[0][2], 45.0f);
    EXPECT_EQ(t->tile_friction_keys[0][3], 0.0f);
    EXPECT_EQ(t->tile_friction[0][1], 0.95f);
    EXPECT_NE(t->tile_roost[0][0].texture, 0u);
}

TEST_F(DefaultTrack, LoadSaveLoadKeepsTheTrack)
{
    TerrainPtr first = load("@rabbithill");
    ASSERT_NE(first->heights, nullptr);
    const int n = first->size;
    ASSERT_EQ(n, 1025);
    std::string decal_lines = read_file(game_file("rabbithill/decals"));
    ASSERT_EQ(first->decals.count, static_cast<int>(std::count(decal_lines.begin(), decal_lines.end(), '\n')))
        << "every decal texture of the data set loads";
    const float min = first->min_height, max = first->max_height;

    save_as(first.get(), "round-a");
    std::string check = "pngcheck -q '" + home_track("round-a") + "/terrain.png' > /dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0) << "pngcheck refuses the height map";
    TerrainPtr second = load("@round-a");
    ASSERT_NE(second->heights, nullptr);

    const float quantum = (max - min) / 65535.0f;
    float worst = 0.0f;
    for (size_t i = 0; i < static_cast<size_t>(n) * n; i++)
        worst = std::max(worst, std::fabs(second->heights[i] - first->heights[i]));
    EXPECT_LE(worst, quantum) << "heights move by at most one 16-bit step";
    EXPECT_EQ(second->min_height, min);
    EXPECT_EQ(second->max_height, max);
    EXPECT_EQ(0, std::memcmp(second->shading, first->shading, static_cast<size_t>(n) * n * 3));
    EXPECT_EQ(0, std::memcmp(second->shadows, first->shadows, static_cast<size_t>(n) * n));
    EXPECT_EQ(0, std::memcmp(second->tilemap, first->tilemap, 512 * 512));
    ASSERT_EQ(second->decals.count, first->decals.count);
    for (int i = 0; i < first->decals.count; i++) {
        const Decal *a = static_cast<const Decal *>(dynarray_at(&first->decals, i));
        const Decal *b = static_cast<const Decal *>(dynarray_at(&second->decals, i));
        ASSERT_EQ(b->texture, a->texture) << i;
        ASSERT_EQ(b->x, a->x) << i;
        ASSERT_EQ(b->z, a->z) << i;
        ASSERT_EQ(b->angle, a->angle) << i;
        ASSERT_EQ(b->size, a->size) << i;
        ASSERT_EQ(b->aspect, a->aspect) << i;
    }

    save_as(second.get(), "round-b");
    for (const char *name : TRACK_FILES) {
        std::string a = read_file(home_track("round-a") + "/" + name);
        std::string b = read_file(home_track("round-b") + "/" + name);
        EXPECT_FALSE(a.empty()) << name;
        EXPECT_TRUE(a == b) << name << " differs between the first and the second save";
    }
    // The data set's own files already are what a save writes.
    for (const char *name : {"shadingx2.ppm", "tilemap", "decals", "terrain.hf"})
        EXPECT_TRUE(read_file(home_track("round-a") + "/" + name) == read_file(game_file("rabbithill/") + name))
            << name;
}

TEST(DefaultTrackHeadless, LoadsWithoutAWindow)
{
    terrain_gl_uploads = 0;
    for (const char *track : {"@rabbithill", "@practice"}) {
        SCOPED_TRACE(track);
        TerrainPtr t = make_terrain();
        ConsoleCapture capture;
        ASSERT_EQ(terrain_load(t.get(), track), 1) << as_text(capture.lines());
        EXPECT_GT(t->tile_count, 0);
        for (int i = 0; i < t->tile_count; i++)
            ASSERT_EQ(t->tile_textures[i], 0u);
        EXPECT_EQ(t->decals.items, nullptr);
        EXPECT_EQ(t->framebuffer, 0u);
        const size_t n = static_cast<size_t>(t->size);
        for (size_t i = 0; i < n * n; i++)
            ASSERT_TRUE(t->heights[i] >= t->min_height && t->heights[i] <= t->max_height) << i;
        // The ground under the middle of the field is where the height
        // query puts it.
        float mid = t->extent / 2;
        EXPECT_NEAR(terrain_height_at(t.get(), mid, mid), t->heights[n / 2 + (n / 2) * n], 1e-4);
    }
    terrain_gl_uploads = 1;
}

// The generator bakes each track's shading with the lighting the game uses
// for relighting. Relighting the heights as the game loaded them must give
// the very bytes the track ships with, or every edit would leave a seam.
TEST(DefaultTrackHeadless, ShadingIsTheLightOfTheLoadedHeights)
{
    terrain_gl_uploads = 0;
    for (const char *track : {"rabbithill", "practice"}) {
        SCOPED_TRACE(track);
        TerrainPtr t = make_terrain();
        ASSERT_EQ(terrain_load(t.get(), (std::string("@") + track).c_str()), 1);
        TerrainLight light = terrain_test::track_light(read_file(game_file(std::string(track) + "/lighting")));
        TerrainLightField field{t->heights, t->shadows, t->size, t->spacing};
        int mismatches = 0;
        for (int z = 0; z < t->size; z++)
            for (int x = 0; x < t->size; x++) {
                unsigned char lit[3];
                terrain_light_shade(&field, &light, x, z, lit);
                mismatches += std::memcmp(lit, t->shading + (static_cast<size_t>(z) * t->size + x) * 3, 3) != 0;
            }
        EXPECT_EQ(mismatches, 0);
    }
    terrain_gl_uploads = 1;
}
