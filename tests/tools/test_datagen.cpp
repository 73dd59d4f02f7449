// The generated data set: every file the game loads is there and reads back
// by its documented format, the tracks ride as laid out, and the generator
// writes the same bytes every time.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/read_file.h"
#include "common/temp_folder.h"
#include "datagen.h"
#include "terrain/terrain_light.h"
#include "track/track_lighting.h"

using testsupport::read_file;

namespace fs = std::filesystem;

namespace {

// ---- small readers ---------------------------------------------------------------

struct PngInfo {
    // Stays false until read_png gets through the whole file without a libpng error. It says
    // nothing about whether pixels were stored, so a caller that needs samples must also check the
    // size of gray16 or rgb.
    bool ok = false;
    int width = 0, height = 0, bit_depth = 0, color_type = 0;
    std::vector<uint16_t> gray16;  // samples of a 16-bit grey image
    std::vector<uint8_t> rgb;      // pixels of an 8-bit RGB image
};

// With samples false, just the header fields are filled. With samples true, pixels are kept for
// two layouts, 16-bit grey and 8-bit RGB. Another layout, such as RGBA, still returns ok but
// leaves both vectors empty.
PngInfo read_png(const fs::path &path, bool samples)
{
    PngInfo info;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return info;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pinfo = png ? png_create_info_struct(png) : nullptr;
    // Both buffers are declared ahead of setjmp, so a jump back from libpng does not pass over the
    // declaration of an object with a destructor in this function.
    std::vector<png_bytep> rows;
    std::vector<uint8_t> pixels;
    // The tests run left to right, so setjmp is reached just when both structs exist. A later
    // libpng error jumps back here with a non-zero result and takes the same clean-up path, which
    // copes with a null png or pinfo.
    if (!png || !pinfo || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &pinfo, nullptr);
        std::fclose(file);
        info.ok = false;
        return info;
    }
    png_init_io(png, file);
    png_read_info(png, pinfo);
    info.width = static_cast<int>(png_get_image_width(png, pinfo));
    info.height = static_cast<int>(png_get_image_height(png, pinfo));
    info.bit_depth = png_get_bit_depth(png, pinfo);
    info.color_type = png_get_color_type(png, pinfo);
    if (samples && info.bit_depth == 16 && info.color_type == PNG_COLOR_TYPE_GRAY) {
        // PNG stores 16-bit samples with the high byte first. The swap puts the low byte first, so
        // on a little-endian machine the bytes can be copied straight into uint16_t: the file's
        // bytes 01 02 arrive as 258.
        png_set_swap(png);
        pixels.resize(static_cast<size_t>(info.width) * info.height * 2);
        rows.resize(static_cast<size_t>(info.height));
        // Rows are packed without padding, two bytes a sample, so row y starts at y * width * 2
        // and the later memcpy moves the whole image at once.
        for (int y = 0; y < info.height; y++)
            rows[y] = pixels.data() + static_cast<size_t>(y) * info.width * 2;
        png_read_image(png, rows.data());
        info.gray16.resize(static_cast<size_t>(info.width) * info.height);
        std::memcpy(info.gray16.data(), pixels.data(), pixels.size());
    } else if (samples && info.bit_depth == 8 && info.color_type == PNG_COLOR_TYPE_RGB) {
        // Here libpng writes straight into info.rgb through the row pointers. The vector must have
        // its final size before they are taken, because a later resize could move the storage away
        // from them.
        info.rgb.resize(static_cast<size_t>(info.width) * info.height * 3);
        rows.resize(static_cast<size_t>(info.height));
        for (int y = 0; y < info.height; y++)
            rows[y] = info.rgb.data() + static_cast<size_t>(y) * info.width * 3;
        png_read_image(png, rows.data());
    }
    png_destroy_read_struct(&png, &pinfo, nullptr);
    std::fclose(file);
    info.ok = true;
    return info;
}

// ok is set once the four header values have been read. The length of data is not compared with
// width and height here, so the tests do that themselves.
struct Netpbm {
    bool ok = false;
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    std::string data;
};

// "P6"/"P5" with a plain header, one white-space byte after maxval.
Netpbm read_netpbm(const fs::path &path)
{
    Netpbm image;
    std::string bytes = read_file(path);
    char magic[3] = {0, 0, 0};
    int consumed = 0;
    // The %n is not counted in the result, so a full header gives 4. For "P6 2 2 255" and a
    // newline, consumed is 10, and the pixels start at offset 11, after the one white-space byte.
    if (std::sscanf(bytes.c_str(), "%2s %d %d %d%n", magic, &image.width, &image.height, &image.maxval, &consumed) != 4)
        return image;
    image.magic = magic;
    image.data = bytes.substr(static_cast<size_t>(consumed) + 1);
    image.ok = true;
    return image;
}

bool is_power_of_two(int v)
{
    // v & (v - 1) clears the lowest set bit, which leaves zero when there was just one: 64 & 63 is
    // 0, while 96 & 95 is 64. The first test is needed because 0 would otherwise pass.
    return v > 0 && (v & (v - 1)) == 0;
}

// Lines of a text file.
std::vector<std::string> lines_of(const std::string &text)
{
    // Blank lines are dropped, so callers may treat each returned string as an entry and read its
    // first character.
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// A data name of the form "@name" as a path in the folder.
fs::path data_path(const fs::path &folder, const std::string &name)
{
    // An empty name is harmless to index, since name[0] is then the terminating zero. The result
    // names the folder itself, which fails the regular-file checks made by the callers.
    return folder / (name[0] == '@' ? name.substr(1) : name);
}

// The texture name of a billboard field, without its "#rrggbb#" prefix.
std::string strip_colour(const std::string &field)
{
    // For "#e02020#@tree.png" the two marks stand at 0 and 7, and the name starts at 8. A field
    // that ends right after the second mark is returned unchanged instead of as an empty name.
    if (field.size() > 8 && field[0] == '#' && field[7] == '#')
        return field.substr(8);
    return field;
}

// ---- the documented tile transition rule -------------------------------------------

bool name_matches(const std::string &text, const std::string &name)
{
    if (text.empty() || text[0] == '-')
        return false;
    // The part of text before its first dash must equal name up to its dot. "dirt-grass-0110.png"
    // matches "dirt.png": the dash is at 4 and name[4] is the dot. That last check keeps "dirt"
    // from matching a longer name such as "dirty.png".
    size_t dash = text.find('-');
    if (dash == std::string::npos || name.size() <= dash)
        return false;
    return text.compare(0, dash, name, 0, dash) == 0 && name[dash] == '.';
}

// Packs a tile name into one number: base type from bit 16, other type from bit 8, corner mask in
// the low four bits. With dirt.png as type 0 and grass.png as type 1, "dirt-grass-0110.png" gives
// 0x000106. A name without a dash matches no base and gives -1.
int transition_word(const std::string &name, const std::vector<std::string> &names)
{
    int base = -1;
    for (size_t b = 0; b < names.size() && base < 0; b++)
        if (name_matches(name, names[b]))
            base = static_cast<int>(b);
    if (base < 0)
        return -1;
    // What follows the first dash is either "alt" with a digit or a second material. An
    // alternative gets its base as both base and other with mask 0, the same word as the plain
    // type it stands in for.
    std::string rest = name.substr(name.find('-') + 1);
    if (rest.size() > 3 && rest.compare(0, 3, "alt") == 0 && std::isdigit(static_cast<unsigned char>(rest[3])))
        return (base << 16) | (base << 8);
    for (size_t o = 0; o < names.size(); o++) {
        if (!name_matches(rest, names[o]))
            continue;
        // rest is known to hold a dash, because name_matches refuses text without one. The four
        // digits after it are read highest bit first: 0110 builds up as 0, 1, 3, 6.
        size_t dash = rest.find('-');
        int mask = 0;
        for (int k = 0; k < 4; k++) {
            // A name that ends before four digits yields 'x', which takes the same exit as a wrong
            // character: the pair of materials is kept and the mask is 0.
            char c = dash + 1 + k < rest.size() ? rest[dash + 1 + k] : 'x';
            if (c != '0' && c != '1')
                return (base << 16) | (static_cast<int>(o) << 8);
            mask = mask * 2 + (c - '0');
        }
        return (base << 16) | (static_cast<int>(o) << 8) | mask;
    }
    return (base << 16) | (-1 << 8);
}

// The position in textures and names is the tile type number that the bytes of the tilemap refer
// to, so the order of the addtile lines matters. The parser grows both lists and addtile together.
struct TileInfo {
    std::vector<std::string> textures;  // as written, with "@"
    std::vector<std::string> names;     // transition names
    std::vector<std::string> roost_textures;
    int addtile = 0;
    std::vector<std::string> unknown;
};

// Works as a small state machine: a texture line is remembered in pending, and the next addtile
// line turns it into a type and clears it. Friction and roll resistance lines are accepted without
// being stored, and other identifiers are collected in unknown for the caller to reject.
TileInfo parse_tileinfo(const std::string &text)
{
    TileInfo info;
    std::string pending;
    for (const std::string &line : lines_of(text)) {
        size_t space = line.find(' ');
        std::string id = line.substr(0, space);
        std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        if (id == "texture") {
            pending = arg;
        } else if (id == "addtile") {
            info.textures.push_back(pending);
            std::string name = pending[0] == '@' ? pending.substr(1) : pending;
            size_t slash = name.rfind('/');
            info.names.push_back(slash == std::string::npos ? name : name.substr(slash));
            pending.clear();
            info.addtile++;
        } else if (id == "roost") {
            // A roost line mixes several settings, so it is split at white space and the tokens
            // starting with "texture=" give up the name after those eight characters. A shorter
            // token simply fails the comparison.
            std::istringstream tokens(arg);
            std::string token;
            while (tokens >> token)
                if (token.compare(0, 8, "texture=") == 0)
                    info.roost_textures.push_back(token.substr(8));
        } else if (id != "friction" && id != "roll_resist") {
            info.unknown.push_back(id);
        }
    }
    return info;
}

// ---- the track files read back ------------------------------------------------------

struct Gate {
    // x, y, z is the gate's centre and dx, dy, dz the direction of travel through it. The tests
    // here use the horizontal parts alone and expect (dx, dz) to have length 1.
    float radius, x, y, z, dx, dy, dz;
};

// The angle is in radians. The start slot test takes the facing as (-sin, -cos) in x and z, so
// angle 0 looks towards lower z.
struct Slot {
    float x, y, z, angle;
};

// Lap list entries refer to gates by position. The tests take the entry modulo 100000 as the
// index, so 100003 means gate 3, and a raw entry must not be used to index gates.
struct Timing {
    std::vector<Slot> slots;
    std::vector<Gate> gates;
    std::vector<int> first_lap, normal_lap;
};

// The timing_gates file with the reading rules of the track loader.
Timing parse_timing(const std::string &text)
{
    Timing t;
    const char *p = text.c_str();
    char token[81];
    int n = 0;
    if (std::sscanf(p, " %80s %n", token, &n) == 1 && std::strcmp(token, "startinggate:") == 0) {
        p += n;
        Slot s;
        // Reading stops at 40 slots or at the first text that is not a bracketed slot, normally
        // the "checkpoints:" word. If a 41st slot followed, its "[" would be read as the next word
        // and the function would return without gates.
        while (t.slots.size() < 40 && std::sscanf(p, " [ %f %f %f ] %f %n", &s.x, &s.y, &s.z, &s.angle, &n) == 4) {
            t.slots.push_back(s);
            p += n;
        }
        if (std::sscanf(p, " %80s %n", token, &n) != 1)
            return t;
    }
    if (std::strcmp(token, "checkpoints:") != 0)
        return t;
    // n still holds the length of the word read last, whether or not a starting gate block came
    // first, so this step lands just past "checkpoints:" in both cases.
    p += n;
    Gate g;
    // The loop ends by itself at the label of the first lap list, which does not read as a number.
    // p moves only after a full match of seven values, so a failed attempt leaves the label to be
    // read next.
    while (std::sscanf(p, "%f [ %f %f %f ] [ %f %f %f ] %n", &g.radius, &g.x, &g.y, &g.z, &g.dx, &g.dy, &g.dz, &n) == 7) {
        t.gates.push_back(g);
        p += n;
    }
    // The two lists are told apart by their order in the file. The label before each is skipped
    // without being compared, and the numbers run until the next word that is not an integer.
    for (std::vector<int> *list : {&t.first_lap, &t.normal_lap}) {
        if (std::sscanf(p, " %80s %n", token, &n) != 1)
            break;
        p += n;
        int entry;
        while (std::sscanf(p, "%d %n", &entry, &n) == 1) {
            list->push_back(entry);
            p += n;
        }
    }
    return t;
}

// Heights lie on a grid of n by n vertices, stored row by row along z, while the tilemap has one
// byte for each of tiles by tiles squares. A tile spans two vertex steps, so its side is 2 *
// spacing. On failure heights stays empty.
struct Terrain {
    int levels = 0, n = 0, tiles = 0;
    float spacing = 0, min = 0, max = 0;
    std::vector<float> heights;
    std::string tilemap;
    // Positions outside the grid are clamped to the nearest edge vertex, so callers may probe one
    // step past the border. The heights must have been loaded, as an empty grid has no vertex to
    // clamp to.
    float height(int x, int z) const { return heights[static_cast<size_t>(std::clamp(z, 0, n - 1)) * n + std::clamp(x, 0, n - 1)]; }
};

// terrain.hf with terrain.png, as the terrain loader turns them into heights.
Terrain read_terrain(const fs::path &folder)
{
    Terrain t;
    std::string header = read_file(folder / "terrain.hf");
    int consumed = 0;
    if (std::sscanf(header.c_str(), "%d %f %f %f %n", &t.levels, &t.spacing, &t.min, &t.max, &consumed) != 4)
        return t;
    if (static_cast<size_t>(consumed) < header.size() && header[static_cast<size_t>(consumed)] == ':')
        return t;  // inline heights are not what the generator writes
    // Each level doubles the side: 8 levels give 256 tiles, and 2 * 256 + 1 = 513 vertices, the
    // last one closing the far edge. The image must have exactly this size or the heights are
    // refused.
    t.tiles = 1 << t.levels;
    t.n = 2 * t.tiles + 1;
    PngInfo png = read_png(folder / "terrain.png", true);
    if (!png.ok || png.width != t.n || png.height != t.n)
        return t;
    t.heights.resize(png.gray16.size());
    // Sample 0 maps to min and 65535 to max. With a range of 0 to 10, sample 13107 becomes 2. The
    // shading test compares exact bytes computed from these floats, so even a reordering of this
    // arithmetic could make it fail.
    for (size_t i = 0; i < png.gray16.size(); i++)
        t.heights[i] = t.min + static_cast<float>(png.gray16[i]) * (t.max - t.min) / 65535.0f;
    t.tilemap = read_file(folder / "tilemap");
    return t;
}

TerrainLight read_light(const std::string &text)
{
    // A line that is absent from the text leaves its starting value in place, and a repeated line
    // replaces the earlier one.
    TerrainLight light{{1, 1, 1}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}};
    for (const std::string &line : lines_of(text)) {
        float v[3];
        // The literal word in front selects the line. A value is copied just after all three
        // numbers have been read, so a broken line cannot leave a half-filled vector.
        if (std::sscanf(line.c_str(), "sun_vector [ %f %f %f ]", &v[0], &v[1], &v[2]) == 3)
            std::copy(v, v + 3, light.sun_vector);
        if (std::sscanf(line.c_str(), "sun_color [ %f %f %f ]", &v[0], &v[1], &v[2]) == 3)
            std::copy(v, v + 3, light.sun_color);
        if (std::sscanf(line.c_str(), "ambient [ %f %f %f ]", &v[0], &v[1], &v[2]) == 3)
            std::copy(v, v + 3, light.ambient);
    }
    // Normalised by the call the track loader makes.
    lighting_normalise_sun(light.sun_vector);
    return light;
}

// ---- the generated folder -------------------------------------------------------------

const char *const TRACKS[] = {"rabbithill", "practice"};

// Data names the game opens by fixed name.
const char *const FIXED_FILES[] = {
    "tach.png", "shifter.png", "pitboard.png", "title.ppm",                  // HUD and title
    "sky-n.ppm", "sky-e.ppm", "sky-s.ppm", "sky-w.ppm", "sky-u.ppm", "sky-env.ppm",  // sky box
    "roost.png", "startgate.ppm",
};

// Names relative to a track's own folder, checked once for each entry of TRACKS. The fixed names
// above are looked up in the data folder itself.
const char *const TRACK_FILES[] = {
    "terrain.hf", "terrain.png", "tilemap", "shadingx2.ppm", "shading.ppm", "shadows.pgm", "decals", "tileinfo",
    "timing_gates", "flaggers", "lighting", "map.png", "desc", "billboards", "statues",
};

// The names in written are relative to folder, so the same list can be used to compare two
// different folders file by file.
struct Generated {
    fs::path folder;
    std::vector<std::string> written;
    bool ok = false;
};

// An empty path means that no folder could be made. generate then leaves ok false without calling
// the generator.
fs::path make_temp_folder()
{
    std::string made = testsupport::make_temp_folder("rl_datagen");
    return made.empty() ? fs::path() : fs::path(made);
}

// Makes a fresh data set in its own temporary folder. The folder is not removed here: the caller
// owns it and has to delete it when done.
Generated generate()
{
    Generated g;
    g.folder = make_temp_folder();
    if (!g.folder.empty())
        g.ok = datagen_write_all(g.folder.string(), &g.written);
    return g;
}

// The data set the build wrote into the game folder, with the list of files
// the generator reported.
class DataSet : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, and the tests share the result. It points at
    // the real game folder, so a test must read from it and not write. A missing or empty manifest
    // leaves ok false, which each test asserts first.
    static void SetUpTestSuite()
    {
        data = new Generated;
        data->folder = RL_GAME_DIR;
        std::ifstream manifest(RL_DATAGEN_MANIFEST);
        std::string line;
        while (std::getline(manifest, line))
            if (!line.empty())
                data->written.push_back(line);
        data->ok = !data->written.empty();
    }
    static void TearDownTestSuite()
    {
        // Frees the record alone; the files in the game folder stay where they are.
        delete data;
        data = nullptr;
    }
    static Generated *data;
};

Generated *DataSet::data = nullptr;

}  // namespace

// Looks for the fixed names first, then follows the names inside the data files. The second half
// catches a texture that is referred to but was not written, which a plain list of files would not
// show.
TEST_F(DataSet, WritesEveryFileTheGameLoads)
{
    ASSERT_TRUE(data->ok);
    for (const char *name : FIXED_FILES)
        EXPECT_TRUE(fs::is_regular_file(data->folder / name)) << name;
    for (const char *track : TRACKS)
        for (const char *name : TRACK_FILES)
            EXPECT_TRUE(fs::is_regular_file(data->folder / track / name)) << track << "/" << name;
    for (const std::string &name : data->written)
        EXPECT_TRUE(fs::is_regular_file(data->folder / name)) << name;
    // Every name the data files refer to exists.
    for (const char *track : TRACKS) {
        fs::path folder = data->folder / track;
        std::vector<std::string> names;
        TileInfo tiles = parse_tileinfo(read_file(folder / "tileinfo"));
        names.insert(names.end(), tiles.textures.begin(), tiles.textures.end());
        names.insert(names.end(), tiles.roost_textures.begin(), tiles.roost_textures.end());
        for (const std::string &line : lines_of(read_file(folder / "billboards"))) {
            char field[1024];
            // Conversions with %* are read but not counted, so a good line gives 1 for the texture
            // field alone. The width 1023 leaves room for the terminating zero in the buffer.
            ASSERT_EQ(std::sscanf(line.c_str(), "[ %*f %*f %*f ] %*f %*f %1023s", field), 1) << line;
            names.push_back(strip_colour(field));
        }
        for (const std::string &line : lines_of(read_file(folder / "decals"))) {
            char field[1024];
            ASSERT_EQ(std::sscanf(line.c_str(), "[ %*f %*f ] %*f %*f %*f %1023s", field), 1) << line;
            names.push_back(field);
        }
        std::istringstream flaggers(read_file(folder / "flaggers"));
        std::string token;
        // Image names are the tokens that begin with '@', so positions, angles and gate numbers
        // can be passed over without knowing the layout of the entries.
        while (flaggers >> token)
            if (token[0] == '@')
                names.push_back(token);
        for (const std::string &line : lines_of(read_file(folder / "lighting"))) {
            char field[1024];
            // Either pattern gives 1 when its name is read. In the second, %*s swallows the rest
            // of the identifier, so "sky_n" and "sky_env" both match and leave the name in field.
            if (std::sscanf(line.c_str(), "flare_element [ %*f %*f ] [ %*f %*f %*f ] %*f %1023s", field) == 1 ||
                std::sscanf(line.c_str(), "sky_%*s %1023s", field) == 1)
                names.push_back(field);
        }
        // Guards the loop below: if the readers found nothing, it would have no names to check and
        // would pass without testing anything.
        EXPECT_GT(names.size(), 20u);
        for (const std::string &name : names)
            EXPECT_TRUE(fs::is_regular_file(data_path(data->folder, name))) << track << ": " << name;
    }
}

TEST_F(DataSet, EveryPngPassesPngcheckAndTexturesArePowersOfTwo)
{
    ASSERT_TRUE(data->ok);
    int pngs = 0;
    for (const std::string &name : data->written) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0)
            continue;
        pngs++;
        fs::path path = data->folder / name;
        std::string command = "pngcheck -q '" + path.string() + "' > /dev/null 2>&1";
        // std::system returns a wait status, which has to be unpacked before the exit code can be
        // compared. The pngcheck program must be installed: without it the shell exits with 127
        // and each image is reported as failing.
        int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "pngcheck fails on " << name;
        // Header fields are enough here, so no pixels are decoded. Damage in the image data is
        // left to pngcheck above.
        PngInfo info = read_png(path, false);
        ASSERT_TRUE(info.ok) << name;
        if (name.find("terrain.png") != std::string::npos) {
            EXPECT_EQ(info.bit_depth, 16) << name;
            EXPECT_EQ(info.color_type, PNG_COLOR_TYPE_GRAY) << name;
        } else {
            // Textures: 8-bit colour, sides powers of two (no scaling at upload).
            EXPECT_EQ(info.bit_depth, 8) << name;
            EXPECT_TRUE(info.color_type == PNG_COLOR_TYPE_RGB || info.color_type == PNG_COLOR_TYPE_RGBA) << name;
            EXPECT_TRUE(is_power_of_two(info.width) && is_power_of_two(info.height)) << name;
        }
    }
    EXPECT_GT(pngs, 60);
    // The HUD images carry alpha: they are drawn blended over the world.
    for (const char *name : {"tach.png", "shifter.png", "pitboard.png", "roost.png"})
        EXPECT_EQ(read_png(data->folder / name, false).color_type, PNG_COLOR_TYPE_RGBA) << name;
    // The PPM images: binary RGB, square powers of two.
    for (const char *name : {"title.ppm", "sky-n.ppm", "sky-u.ppm", "sky-env.ppm", "startgate.ppm"}) {
        Netpbm image = read_netpbm(data->folder / name);
        ASSERT_TRUE(image.ok) << name;
        EXPECT_EQ(image.magic, "P6") << name;
        EXPECT_EQ(image.maxval, 255) << name;
        // Requiring equal sides extends the power-of-two check from the width to the height.
        EXPECT_TRUE(is_power_of_two(image.width) && image.width == image.height) << name;
        // The size must match exactly, so both a cut-off image and extra bytes at the end fail. A
        // 256 by 256 image needs 196608 bytes.
        EXPECT_EQ(image.data.size(), static_cast<size_t>(image.width) * image.height * 3) << name;
    }
}

TEST_F(DataSet, TrackFilesReadBackByTheirFormats)
{
    ASSERT_TRUE(data->ok);
    for (const char *track : TRACKS) {
        SCOPED_TRACE(track);
        fs::path folder = data->folder / track;
        Terrain t = read_terrain(folder);
        // Must come before the size checks. An empty header would leave the level count, the side
        // and the heights at zero, and 0 == 0 would satisfy the comparisons that follow.
        ASSERT_GE(t.levels, 7);
        ASSERT_LE(t.levels, 15);
        ASSERT_EQ(t.heights.size(), static_cast<size_t>(t.n) * t.n);
        EXPECT_GT(t.spacing, 0.0f);
        EXPECT_LE(t.min, t.max);
        ASSERT_EQ(t.tilemap.size(), static_cast<size_t>(t.tiles) * t.tiles);

        for (const char *name : {"shadingx2.ppm", "shading.ppm"}) {
            Netpbm shading = read_netpbm(folder / name);
            ASSERT_TRUE(shading.ok) << name;
            EXPECT_EQ(shading.magic, "P6");
            EXPECT_EQ(shading.width, t.n);
            EXPECT_EQ(shading.height, t.n);
            EXPECT_EQ(shading.data.size(), static_cast<size_t>(t.n) * t.n * 3) << name;
        }
        Netpbm shadows = read_netpbm(folder / "shadows.pgm");
        ASSERT_TRUE(shadows.ok);
        EXPECT_EQ(shadows.magic, "P5");
        EXPECT_EQ(shadows.width, t.n);
        EXPECT_EQ(shadows.data.size(), static_cast<size_t>(t.n) * t.n);

        TileInfo tiles = parse_tileinfo(read_file(folder / "tileinfo"));
        EXPECT_TRUE(tiles.unknown.empty());
        ASSERT_GT(tiles.addtile, 2);
        // The tilemap stores a type in one byte, so 256 is the most that can be addressed.
        ASSERT_LE(tiles.addtile, 256);
        // The loop variable is unsigned char so that a byte such as 200 is compared as 200 and not
        // as a negative char.
        for (unsigned char type : t.tilemap)
            ASSERT_LT(type, tiles.addtile);

        Timing timing = parse_timing(read_file(folder / "timing_gates"));
        ASSERT_GE(timing.gates.size(), 3u);
        ASSERT_FALSE(timing.first_lap.empty());
        ASSERT_FALSE(timing.normal_lap.empty());
        for (const std::vector<int> *list : {&timing.first_lap, &timing.normal_lap})
            for (int entry : *list) {
                // The whole entry must not be negative, because the remainder of a negative number
                // is negative too and would slip under the upper limit tested next.
                EXPECT_GE(entry, 0);
                EXPECT_LT(entry % 100000, static_cast<int>(timing.gates.size()));
            }
        ASSERT_GE(timing.slots.size(), 8u);
        EXPECT_LE(timing.slots.size(), 40u);

        // flaggers: the start flagger with five pictures, the finish flagger
        // with four, then corner flaggers watching existing gates.
        std::string flaggers = read_file(folder / "flaggers");
        const char *p = flaggers.c_str();
        int n = 0;
        char names[5][1024];
        float v[9];
        // The file is walked with p, and %n tells how far each pattern reached. It is not part of
        // the count, so nine numbers give 9. Since the entries differ in shape, a failed read has
        // to stop the test before p goes astray.
        ASSERT_EQ(std::sscanf(p, " [ %f %f %f ] [ %f %f %f ] %f %f %f %n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &n), 9);
        p += n;
        for (auto &name : names) {
            ASSERT_EQ(std::sscanf(p, " %1023s %n", name, &n), 1);
            p += n;
        }
        ASSERT_EQ(std::sscanf(p, " [ %f %f %f ] %f %f %n", &v[0], &v[1], &v[2], &v[3], &v[4], &n), 5);
        p += n;
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ(std::sscanf(p, " %1023s %n", names[i], &n), 1);
            p += n;
        }
        int gates[4];
        // A corner flagger has five numbers, four gate numbers and two pictures. The loop ends at
        // the first entry that does not fit, so ending here does not yet mean that the end of the
        // file was reached.
        while (std::sscanf(p, " [ %f %f %f ] %f %f %d %d %d %d %n", &v[0], &v[1], &v[2], &v[3], &v[4], &gates[0], &gates[1], &gates[2], &gates[3], &n) == 9) {
            p += n;
            for (int g : gates)
                EXPECT_TRUE(g >= -1 && g < static_cast<int>(timing.gates.size()));
            ASSERT_EQ(std::sscanf(p, " %1023s %1023s %n", names[0], names[1], &n), 2);
            p += n;
        }
        // This is where an entry that stopped the loop shows up: whatever remains after white
        // space is text that could not be read.
        EXPECT_STREQ(p + std::strspn(p, " \n"), "") << "flaggers has entries that do not read";

        // lighting: known identifiers only, a sun above the horizon, fog.
        bool fog = false, flare = false;
        for (const std::string &line : lines_of(read_file(folder / "lighting"))) {
            std::string id = line.substr(0, line.find(' '));
            static const char *const IDS[] = {"sun_vector", "sun_color", "ambient", "global_ambient", "fog",
                                              "flare_element", "flare_point", "flare_vector", "sky_n", "sky_e",
                                              "sky_s", "sky_w", "sky_u", "sky_env"};
            EXPECT_NE(std::find_if(std::begin(IDS), std::end(IDS), [&](const char *k) { return id == k; }), std::end(IDS)) << id;
            float c[4];
            if (std::sscanf(line.c_str(), "fog [ %f %f %f ] %f", &c[0], &c[1], &c[2], &c[3]) == 4)
                fog = c[3] > 0.0f;
            if (std::sscanf(line.c_str(), "flare_vector [ %f %f %f ]", &c[0], &c[1], &c[2]) == 3)
                flare = true;
        }
        EXPECT_TRUE(fog);
        EXPECT_TRUE(flare);
        // After normalising, the vertical component is the sine of the sun's elevation, so 0.3
        // asks for a little over 17 degrees.
        EXPECT_GT(read_light(read_file(folder / "lighting")).sun_vector[1], 0.3f);

        // billboards, statues, decals: every line is one entry inside the field.
        float extent = static_cast<float>(2 * t.tiles) * t.spacing;
        auto inside = [&](float x, float z) { return x >= 0 && z >= 0 && x <= extent && z <= extent; };
        for (const std::string &line : lines_of(read_file(folder / "billboards"))) {
            float x, y, z, h, a;
            char field[1024];
            ASSERT_EQ(std::sscanf(line.c_str(), "[ %f %f %f ] %f %f %1023s", &x, &y, &z, &h, &a, field), 6) << line;
            EXPECT_TRUE(inside(x, z) && h > 0 && a > 0) << line;
        }
        int statues = 0;
        for (const std::string &line : lines_of(read_file(folder / "statues"))) {
            float x, y, z, angle;
            char model[1024], texture[1024], shape[1024];
            ASSERT_EQ(std::sscanf(line.c_str(), "[ %f %f %f ] %f %1023s %1023s %1023s", &x, &y, &z, &angle, model, texture, shape), 7) << line;
            EXPECT_TRUE(inside(x, z)) << line;
            EXPECT_EQ(model[0], '@');
            statues++;
        }
        EXPECT_GT(statues, 10);
        for (const std::string &line : lines_of(read_file(folder / "decals"))) {
            float x, z, angle, size, aspect;
            char field[1024];
            ASSERT_EQ(std::sscanf(line.c_str(), "[ %f %f ] %f %f %f %1023s", &x, &z, &angle, &size, &aspect, field), 6) << line;
            EXPECT_TRUE(inside(x, z) && size > 0 && aspect > 0) << line;
        }
        PngInfo map = read_png(folder / "map.png", false);
        EXPECT_EQ(map.color_type, PNG_COLOR_TYPE_RGBA);
        std::string desc = read_file(folder / "desc");
        EXPECT_FALSE(desc.empty() || desc[0] == '\n');
    }
    EXPECT_EQ(read_file(data->folder / "rabbithill" / "desc"), "Rabbit Hill\n");
}

TEST_F(DataSet, TileNamesGiveTheEditorEveryCornerFit)
{
    ASSERT_TRUE(data->ok);
    TileInfo tiles = parse_tileinfo(read_file(data->folder / "rabbithill" / "tileinfo"));
    ASSERT_EQ(tiles.names.size(), static_cast<size_t>(tiles.addtile));
    // Plain types by material word, and the corner sets that exist.
    std::vector<int> words;
    for (size_t t = 0; t < tiles.names.size(); t++) {
        int word = transition_word(tiles.names[t], tiles.names);
        // A name without a dash has no word of its own, so its type becomes both base and other
        // with mask 0. Type 2 gets 0x020200, and corner then returns 2 whichever bit it is asked
        // for.
        words.push_back(word < 0 ? static_cast<int>((t << 16) | (t << 8)) : word);
    }
    std::vector<int> plain;  // types that are their own base, without alternatives
    for (size_t t = 0; t < words.size(); t++) {
        // Both indexes are checked against the number of types before base is used to index words
        // below.
        int base = (words[t] >> 16) & 0xFF, other = (words[t] >> 8) & 0xFF;
        ASSERT_LT(base, static_cast<int>(words.size())) << tiles.names[t];
        ASSERT_LT(other, static_cast<int>(words.size())) << tiles.names[t];
        ASSERT_GE(words[t], 0) << tiles.names[t] << " names a tile type that does not exist";
        // An alternative or a transition takes its base from another type, so neither passes this
        // test. The pair loops at the end rely on plain holding just the pure materials.
        if (base == static_cast<int>(t) && other == static_cast<int>(t))
            plain.push_back(static_cast<int>(t));
        // An alternative shares its base's word; a transition names two plain types.
        int base_word = words[static_cast<size_t>(base)];
        EXPECT_EQ(base_word, (base << 16) | (base << 8)) << tiles.names[t];
        if (tiles.names[t].find("-alt") != std::string::npos) {
            EXPECT_EQ(words[t], base_word) << tiles.names[t];
        }
    }
    ASSERT_EQ(plain.size(), 3u);  // dirt, grass and bank

    // Corner k of a tile has the other type when its bit is set: 8 at the
    // lowest x and z, 4 at the highest x and lowest z, 2 at the lowest x and
    // highest z, 1 at the highest x and z.
    auto corner = [&](int type, int bit) {
        // A set bit picks the other type and a clear bit the base. For word 0x000106 the mask is
        // 6, so corners 4 and 2 show type 1 and corners 8 and 1 show type 0.
        int w = words[static_cast<size_t>(type)];
        return (w & bit) ? (w >> 8) & 0xFF : (w >> 16) & 0xFF;
    };
    // Neighbouring tiles of the map agree on the corners they share.
    std::string map = read_file(data->folder / "rabbithill" / "tilemap");
    // The map has no header, so its side comes from its size: 65536 bytes give 256. The
    // multiplication that follows rejects a size that is not a square.
    int tiles_per_side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(map.size()))));
    ASSERT_EQ(static_cast<size_t>(tiles_per_side) * tiles_per_side, map.size());
    auto at = [&](int i, int j) { return static_cast<int>(static_cast<unsigned char>(map[static_cast<size_t>(j) * tiles_per_side + i])); };
    int transitions = 0;
    for (int j = 0; j < tiles_per_side; j++) {
        for (int i = 0; i < tiles_per_side; i++) {
            int here = at(i, j);
            transitions += (words[static_cast<size_t>(here)] & 15) != 0;
            // Comparing just the next tile in x and the next in z visits each shared edge once.
            // The limits keep the last column and row from reading beyond the map.
            if (i + 1 < tiles_per_side) {
                int right = at(i + 1, j);
                ASSERT_EQ(corner(here, 4), corner(right, 8)) << "tiles " << i << "," << j << " and the next in x";
                ASSERT_EQ(corner(here, 1), corner(right, 2)) << "tiles " << i << "," << j << " and the next in x";
            }
            if (j + 1 < tiles_per_side) {
                int below = at(i, j + 1);
                ASSERT_EQ(corner(here, 2), corner(below, 8)) << "tiles " << i << "," << j << " and the next in z";
                ASSERT_EQ(corner(here, 1), corner(below, 4)) << "tiles " << i << "," << j << " and the next in z";
            }
        }
    }
    EXPECT_GT(transitions, 1000);

    // Each transition texture shows the right material in each corner (the
    // first texel row lies at the lowest z, the first column at the lowest x).
    std::vector<std::array<float, 3>> means(words.size());
    // Averages each colour channel over a square of size by size texels. The square must lie
    // inside the image, as no bounds are checked.
    auto patch_mean = [](const PngInfo &png, int x0, int y0, int size) {
        std::array<float, 3> sum{0, 0, 0};
        for (int y = y0; y < y0 + size; y++)
            for (int x = x0; x < x0 + size; x++)
                for (int c = 0; c < 3; c++)
                    sum[c] += png.rgb[(static_cast<size_t>(y) * png.width + x) * 3 + c];
        for (float &v : sum)
            v /= static_cast<float>(size * size);
        return sum;
    };
    std::vector<PngInfo> images(words.size());
    for (size_t t = 0; t < words.size(); t++) {
        images[t] = read_png(data_path(data->folder, tiles.textures[t]), true);
        // read_png leaves rgb empty for an unreadable file and also for an image with alpha, so
        // this requires plain 8-bit RGB tiles before patch_mean reads from them.
        ASSERT_FALSE(images[t].rgb.empty()) << tiles.textures[t];
        means[t] = patch_mean(images[t], 0, 0, images[t].width);
    }
    for (size_t t = 0; t < words.size(); t++) {
        if ((words[t] & 15) == 0)
            continue;
        const PngInfo &png = images[t];
        // The patches keep away from the borders and the middle, where materials may blend. For a
        // width of 256 the inset is 32 and the patch 25, so the far patch covers columns 199 to
        // 223 and leaves the same 32 free.
        int edge = png.width / 8, size = png.width / 10;
        const int corners[4][3] = {{8, edge, edge}, {4, png.width - edge - size, edge}, {2, edge, png.height - edge - size},
                                   {1, png.width - edge - size, png.height - edge - size}};
        for (const auto &c : corners) {
            std::array<float, 3> m = patch_mean(png, c[1], c[2], size);
            // Squared distance between the patch's mean colour and that of a whole type. No root
            // is needed because the results are only compared with each other.
            auto distance = [&](int type) {
                float d = 0;
                for (int k = 0; k < 3; k++)
                    d += (m[k] - means[static_cast<size_t>(type)][k]) * (m[k] - means[static_cast<size_t>(type)][k]);
                return d;
            };
            int want = corner(static_cast<int>(t), c[0]);
            // Takes the material of the pair that this corner should not show, so the check is
            // relative: the patch must be nearer to the wanted colour, not equal to it.
            int other = want == ((words[t] >> 16) & 0xFF) ? (words[t] >> 8) & 0xFF : (words[t] >> 16) & 0xFF;
            EXPECT_LT(distance(want), distance(other)) << tiles.names[t] << " corner bit " << c[0];
        }
    }
    // For each pair of materials that meet, every mix of corners has a type.
    for (int a : plain) {
        for (int b : plain) {
            if (a == b)
                continue;
            bool pair_exists = false;
            // Not all materials need to meet. Completeness is asked only of a pair for which at
            // least one type exists in this order.
            for (int w : words)
                if (((w >> 16) & 0xFF) == a && ((w >> 8) & 0xFF) == b)
                    pair_exists = true;
            if (!pair_exists)
                continue;
            // Masks 0 and 15 are left out because all four corners are then the same material,
            // which a plain type already shows.
            for (int mask = 1; mask < 15; mask++) {
                bool found = false;
                for (int w : words) {
                    int wb = (w >> 16) & 0xFF, wo = (w >> 8) & 0xFF, wm = w & 15;
                    // A transition written the other way round serves equally well when its mask
                    // is inverted: a with b in corners 0110 looks the same as b with a in corners
                    // 1001, and 15 ^ 6 is 9.
                    if ((wb == a && wo == b && wm == mask) || (wb == b && wo == a && wm == (15 ^ mask)))
                        found = true;
                }
                EXPECT_TRUE(found) << tiles.names[a] << "/" << tiles.names[b] << " mask " << mask;
            }
        }
    }
}

// Computes each vertex anew with the game's own lighting function from the written heights,
// shadows and light, and demands identical bytes. A change to that function or to the height
// conversion therefore needs the data to be generated again.
TEST_F(DataSet, ShadingIsTheLightingModelOfTheWrittenHeights)
{
    ASSERT_TRUE(data->ok);
    for (const char *track : TRACKS) {
        SCOPED_TRACE(track);
        fs::path folder = data->folder / track;
        Terrain t = read_terrain(folder);
        ASSERT_EQ(t.heights.size(), static_cast<size_t>(t.n) * t.n);
        Netpbm shadows = read_netpbm(folder / "shadows.pgm");
        Netpbm shading = read_netpbm(folder / "shadingx2.ppm");
        Netpbm full = read_netpbm(folder / "shading.ppm");
        ASSERT_EQ(shadows.data.size(), t.heights.size());
        ASSERT_EQ(shading.data.size(), t.heights.size() * 3);
        ASSERT_EQ(full.data.size(), t.heights.size() * 3);
        // The image stores light, while the lighting function is handed the amount of shadow,
        // hence 255 minus the sample: a stored 255 becomes 0 and a stored 0 becomes 255.
        std::vector<unsigned char> amount(shadows.data.size());
        for (size_t i = 0; i < amount.size(); i++)
            amount[i] = static_cast<unsigned char>(255 - static_cast<unsigned char>(shadows.data[i]));
        TerrainLight light = read_light(read_file(folder / "lighting"));
        // The field holds pointers into t.heights and amount, so both vectors must stay alive and
        // keep their size while it is in use.
        TerrainLightField field{t.heights.data(), amount.data(), t.n, t.spacing};
        int mismatches = 0, shadowed = 0;
        for (int z = 0; z < t.n; z++) {
            for (int x = 0; x < t.n; x++) {
                unsigned char expect[3];
                terrain_light_shade(&field, &light, x, z, expect);
                size_t i = (static_cast<size_t>(z) * t.n + x) * 3;
                for (int c = 0; c < 3; c++) {
                    unsigned char stored = static_cast<unsigned char>(shading.data[i + c]);
                    mismatches += stored != expect[c];
                    // shading.ppm holds twice the value of shadingx2.ppm, capped at a byte: 100
                    // becomes 200, and 200 becomes 255 instead of wrapping round.
                    EXPECT_EQ(static_cast<unsigned char>(full.data[i + c]), std::min(255, stored * 2)) << "at " << x << "," << z;
                }
                shadowed += amount[static_cast<size_t>(z) * t.n + x] > 100;
            }
            // Checked after each row, so the test stops at the first row that differs.
            ASSERT_EQ(mismatches, 0) << "row " << z;
        }
        if (std::string(track) == "rabbithill") {
            EXPECT_GT(shadowed, 1000) << "trees and slopes cast shadows";
        }
    }
}

// Rides the centre line from the starting gate through two laps, testing
// every gate the way lap counting does (within the radius and on or past the
// gate's plane), and checks each gate is reached only where it stands.
TEST_F(DataSet, RidingTheLinePassesTheGatesInLapOrder)
{
    ASSERT_TRUE(data->ok);
    for (const char *name : TRACKS) {
        SCOPED_TRACE(name);
        std::unique_ptr<DgTrack> track = dg_track_build(dg_track_desc_find(name));
        ASSERT_NE(track, nullptr);
        fs::path folder = data->folder / name;
        Timing timing = parse_timing(read_file(folder / "timing_gates"));
        Terrain t = read_terrain(folder);
        TileInfo tiles = parse_tileinfo(read_file(folder / "tileinfo"));

        // The route: the chute from the gate line, then the lap twice.
        struct Point {
            float x, z, route;
        };
        std::vector<Point> route;
        // The chute is sampled in steps of one unit from the gate line to its end, where the lap
        // begins. A gate has to reach further along the line than one step, or the samples could
        // jump over it.
        for (float s = track->chute_gate_s; s < track->chute.length; s += 1.0f) {
            DgPathSample p = dg_path_at(track->chute, s);
            route.push_back({p.x, p.z, s - track->chute_gate_s});
        }
        float lap_start = track->chute.length - track->chute_gate_s;
        // Two laps are ridden because the expected order joins the first lap's list with one
        // normal lap. In the second lap s runs beyond the length of the path, so dg_path_at has to
        // accept such positions.
        for (float s = 0.0f; s < 2.0f * track->main.length; s += 1.0f) {
            DgPathSample p = dg_path_at(track->main, s);
            route.push_back({p.x, p.z, lap_start + s});
        }
        // The gates entered along the route, in order, each counted on entry.
        std::vector<int> passed;
        // Remembers for each gate whether the previous sample was in it. Only the change from
        // outside to inside counts, so many samples within one gate add a single entry, while the
        // next lap adds another.
        std::vector<bool> inside(timing.gates.size(), false);
        for (const Point &p : route) {
            for (size_t g = 0; g < timing.gates.size(); g++) {
                const Gate &gate = timing.gates[g];
                float dx = p.x - gate.x, dz = p.z - gate.z;
                // Height is ignored. For a gate at the origin with radius 10 facing along x, a
                // rider on the axis is outside at -2, inside from 0 to 10 and outside again at 11.
                bool in = dx * dx + dz * dz <= gate.radius * gate.radius && dx * gate.dx + dz * gate.dz >= 0.0f;
                if (in && !inside[g])
                    passed.push_back(static_cast<int>(g));
                inside[g] = in;
            }
        }
        std::vector<int> expected = timing.first_lap;
        expected.insert(expected.end(), timing.normal_lap.begin(), timing.normal_lap.end());
        for (int &e : expected)
            e %= 100000;
        // Compares the full sequences, so a missed gate, a gate touched from a neighbouring part
        // of the track and a wrong order each fail.
        EXPECT_EQ(passed, expected);
        // Both lap lists end at the same (finish) gate.
        EXPECT_EQ(timing.first_lap.back(), timing.normal_lap.back());

        // Gate centres lie on dirt, facing along the track.
        for (const Gate &gate : timing.gates) {
            // A tile is two vertex steps wide, so at a spacing of 1 a gate at x = 37 lies in tile
            // 18. The cast rounds down because positions in the field are not negative.
            int i = static_cast<int>(gate.x / (2.0f * t.spacing)), j = static_cast<int>(gate.z / (2.0f * t.spacing));
            unsigned char type = static_cast<unsigned char>(t.tilemap[static_cast<size_t>(j) * t.tiles + i]);
            EXPECT_EQ(tiles.names[type].compare(0, 4, "dirt"), 0) << "gate at " << gate.x << "," << gate.z << " on " << tiles.names[type];
            EXPECT_NEAR(std::hypot(gate.dx, gate.dz), 1.0f, 1e-3f);
        }
        float lap = track->main.length;
        if (std::string(name) == "rabbithill") {
            EXPECT_GE(lap, 3000.0f);
            EXPECT_LE(lap, 5000.0f);
            EXPECT_GE(t.levels, 8);
            EXPECT_LE(t.levels, 9);
            EXPECT_EQ(timing.slots.size(), 40u);
        }
    }
}

TEST_F(DataSet, StartSlotsStandOnLevelGroundBehindTheFirstGate)
{
    ASSERT_TRUE(data->ok);
    for (const char *name : TRACKS) {
        SCOPED_TRACE(name);
        fs::path folder = data->folder / name;
        Timing timing = parse_timing(read_file(folder / "timing_gates"));
        Terrain t = read_terrain(folder);
        TileInfo tiles = parse_tileinfo(read_file(folder / "tileinfo"));
        ASSERT_FALSE(timing.slots.empty());
        const Gate &first = timing.gates[static_cast<size_t>(timing.first_lap[0] % 100000)];
        for (size_t k = 0; k < timing.slots.size(); k++) {
            const Slot &slot = timing.slots[k];
            EXPECT_EQ(slot.y, 0.0f);  // the gate statue's height above the ground
            // The rider faces along the gate, with the gate ahead.
            float fx = -std::sin(slot.angle), fz = -std::cos(slot.angle);
            // Both directions have unit length, so the product is the cosine of the angle between
            // them; 0.99 allows about 8 degrees.
            EXPECT_GT(fx * first.dx + fz * first.dz, 0.99f);
            // Projects the way from slot to gate onto the facing direction. A gate behind the
            // rider would give a negative number, so this checks the side as well as the distance.
            EXPECT_GT((first.x - slot.x) * fx + (first.z - slot.z) * fz, 20.0f);
            // Level ground under the bike (behind the line) and the gate statue
            // (ahead), in all rows a full field of 40 needs.
            float lo = 1e30f, hi = -1e30f;
            // Rounds 40 / slots up to whole rows: 40 slots need 1 row, while 8 slots give 39 / 8 +
            // 1 = 5. The ground to test then reaches 8 units back for one row and 48 for five.
            int rows = (39 / static_cast<int>(timing.slots.size())) + 1;
            float behind = 10.0f * static_cast<float>(rows - 1) + 8.0f;
            // Half a vertex step is fine enough not to skip a row of vertices. Negative values lie
            // behind the slot, positive ones ahead of it.
            for (float along = -behind; along <= 4.0f; along += t.spacing * 0.5f) {
                for (float side = -1.5f; side <= 1.5f; side += 0.75f) {
                    // (-fz, fx) is the facing direction turned by a right angle, so side moves
                    // across the slot whichever way it points.
                    float x = slot.x + fx * along - fz * side, z = slot.z + fz * along + fx * side;
                    int vx = static_cast<int>(std::lround(x / t.spacing)), vz = static_cast<int>(std::lround(z / t.spacing));
                    for (int dz = 0; dz <= 1; dz++)
                        for (int dx = 0; dx <= 1; dx++) {
                            float h = t.height(vx + dx, vz + dz);
                            lo = std::min(lo, h);
                            hi = std::max(hi, h);
                        }
                    int ti = static_cast<int>(x / (2.0f * t.spacing)), tj = static_cast<int>(z / (2.0f * t.spacing));
                    unsigned char type = static_cast<unsigned char>(t.tilemap[static_cast<size_t>(tj) * t.tiles + ti]);
                    EXPECT_EQ(tiles.names[type].compare(0, 4, "dirt"), 0) << "slot " << k;
                }
            }
            // Compares the highest and lowest vertex over the whole strip rather than neighbours,
            // so a gentle slope that adds up along the rows fails too.
            EXPECT_LT(hi - lo, 0.01f) << "slot " << k;
            // Slots do not overlap.
            for (size_t j = 0; j < k; j++)
                EXPECT_GE(std::hypot(slot.x - timing.slots[j].x, slot.z - timing.slots[j].z), 3.0f);
        }
    }
}

// Runs the generator twice and compares both results with each other and with the game folder. A
// difference between the runs means the output depends on something that changes, while a
// difference from the folder alone points to data written by another build of the generator.
TEST_F(DataSet, SameBytesEveryRun)
{
    ASSERT_TRUE(data->ok);
    Generated first = generate(), second = generate();
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(second.ok);
    // The lists are compared in order, so the generator must also report its files in the same
    // sequence each time.
    EXPECT_EQ(first.written, data->written);
    EXPECT_EQ(second.written, data->written);
    for (const std::string &name : data->written) {
        std::string bytes = read_file(first.folder / name);
        // Two empty files would compare as equal, so emptiness is checked separately.
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_TRUE(bytes == read_file(second.folder / name)) << name << " differs between runs";
        // The build wrote the game folder with the same generator.
        EXPECT_TRUE(bytes == read_file(data->folder / name)) << name << " differs from the game folder";
    }
    // With an error code passed in, remove_all reports trouble there instead of throwing, so a
    // failed clean-up does not fail the test.
    std::error_code ignored;
    fs::remove_all(first.folder, ignored);
    fs::remove_all(second.folder, ignored);
}
