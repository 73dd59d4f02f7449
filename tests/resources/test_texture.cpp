/*
 * Checks texture loading, caching, animation and number plates by asking OpenGL what it actually
 * holds. A typical test writes an image or .seq file into a temporary folder, loads it by path,
 * and compares level sizes, texels and parameters read back through the small helpers with values
 * worked out in the test. The loader's behaviour also depends on globals the tests set first:
 * options.texture_skip, options.verbose, texture_generation and texture_bytes. The fixture
 * restores the two options around a test, while the tests that change the generation put it back
 * to 0 themselves. Warnings and refusals are checked by searching the log for text that usually
 * holds the path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "data_folder_fixture.h"
#include "image_fixture.h"
#include "resources/font.h"
#include "resources/image.h"
#include "resources/shared_state.h"
#include "resources/texture.h"
#include "test_gl_context.h"

namespace {

struct Size {
    int width, height;
    // The defaulted comparison lets EXPECT_EQ check width and height in one go.
    bool operator==(const Size &) const = default;
};

// gtest finds this operator by argument lookup, because it sits in the same namespace as Size, and
// prints a failed size as 128x64 instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const Size &s)
{
    return out << s.width << "x" << s.height;
}

GLint level_parameter(unsigned id, int level, GLenum name)
{
    // The start value of -1 survives if GL rejects the query, so a failed call cannot pass for a
    // real size. The helper leaves texture 0 bound, so a caller must not count on its own binding
    // afterwards.
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

Size level_size(unsigned id, int level)
{
    return {level_parameter(id, level, GL_TEXTURE_WIDTH), level_parameter(id, level, GL_TEXTURE_HEIGHT)};
}

// Counts from level 0 up to the first level without a width; GL reports width 0 for a level that
// was never specified. A chain from 128 x 64 goes 128, 64, 32, 16, 8, 4, 2, 1 in width and gives
// 8.
int level_count(unsigned id)
{
    int levels = 0;
    // The cap of 20 ends the loop even if the driver keeps answering with a positive width.
    while (levels < 20 && level_size(id, levels).width > 0)
        levels++;
    return levels;
}

GLint parameter(unsigned id, GLenum name)
{
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

std::vector<float> border_colour(unsigned id)
{
    // Filled with -1, which no expected border holds, so a query that writes nothing fails the
    // comparison.
    std::vector<float> colour(4, -1);
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, colour.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return colour;
}

// The texels of one level as GL holds them.
Bytes level_texels(unsigned id, int level, int channels)
{
    Size size = level_size(id, level);
    // A failed size query yields -1; clamping it to 0 keeps the product from turning into a huge
    // unsigned allocation.
    Bytes texels(static_cast<size_t>(std::max(0, size.width)) * std::max(0, size.height) * channels);
    glBindTexture(GL_TEXTURE_2D, id);
    // GL pads rows to 4 bytes by default. A row of 5 RGB texels is 15 bytes and would be written
    // as 16, which would shift later rows and run past the tightly sized buffer. The setting stays
    // in force after the call.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, channels == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

// The levels of a block laid out as a mip chain.
std::vector<Bytes> chain_levels(const Bytes &block, int width, int height, int channels)
{
    std::vector<Bytes> levels;
    size_t offset = 0;
    // Cuts the block from the largest level down and stops after 1 x 1, so the block must hold the
    // whole chain. For 5 x 3 RGB the levels are 5 x 3, 2 x 1 and 1 x 1: 45, 6 and 3 bytes at
    // offsets 0, 45 and 51.
    for (;;) {
        size_t bytes = static_cast<size_t>(width) * height * channels;
        levels.emplace_back(block.begin() + offset, block.begin() + offset + bytes);
        offset += bytes;
        if (width == 1 && height == 1)
            return levels;
        // Each side halves rounding down but stays at 1 once there, so a flat 8 x 2 goes on as 4 x
        // 1, 2 x 1 and 1 x 1.
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
    }
}

// The colour must have at least as many entries as there are channels; entries beyond that are
// ignored.
Picture solid(int width, int height, int channels, std::vector<unsigned char> colour)
{
    Picture p{width, height, channels, {}};
    for (int i = 0; i < width * height; i++)
        p.pixels.insert(p.pixels.end(), colour.begin(), colour.begin() + channels);
    return p;
}

std::string upper(std::string text)
{
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes in a path.
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Fixture that gives a test a folder for its files and known loader options. The options are
// globals shared by the whole test program, so they are reset both before and after a test: a test
// that raises them cannot influence the next one.
class TextureTest : public GlTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first and the base tear-down last, so the options are touched only
        // while the base fixture is in place.
        GlTest::SetUp();
        options.texture_skip = 0;
        options.verbose = 0;
    }
    void TearDown() override
    {
        options.texture_skip = 0;
        options.verbose = 0;
        GlTest::TearDown();
    }
    // A file in the test's folder; its path is also the texture name.
    std::string put(const std::string &name, const Bytes &bytes)
    {
        std::string path = folder_.file(name);
        write_bytes(path, bytes);
        return path;
    }
    // Uses EXPECT rather than ASSERT, since gtest's fatal assertions work only in functions
    // returning void. After a failed write the path is still returned.
    std::string put_png(const std::string &name, const Picture &p)
    {
        std::string path = folder_.file(name);
        EXPECT_TRUE(write_png_picture(path, p));
        return path;
    }
    bool logged(const std::string &text) const { return log_text().find(text) != std::string::npos; }

    TempFolder folder_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Uploads.

TEST_F(TextureTest, LevelSizesFollowSkippingAndScaling)
{
    // One load each: the picture and the encoding it is written in, the skip setting, whether the
    // path gets a "!" prefix, and the size and level count GL must then report. For 512 x 256 with
    // skip 3, one halving gives 256 x 128 and the 128 side stops the rest.
    struct Case {
        const char *what;
        Picture picture;
        const char *format;
        int skip;
        bool bang;
        Size level0;
        int levels;
    } cases[] = {
        {"skip one of 256 x 256", test_picture(256, 256, 4), "z7", 1, false, {128, 128}, 8},
        {"\"!\" turns skipping off", test_picture(256, 256, 3), "png", 1, true, {256, 256}, 9},
        {"128 high: nothing to skip", test_picture(256, 128, 3), "p6", 1, false, {256, 128}, 9},
        {"skipping stops at 128", test_picture(512, 256, 3), "z6", 3, false, {256, 128}, 9},
        {"non-power-of-two scaled up", test_picture(100, 60, 3), "png", 0, false, {128, 64}, 8},
        {"flat", test_picture(8, 2, 4), "png", 0, false, {8, 2}, 4},
        {"one texel", test_picture(1, 1, 3), "p3", 0, false, {1, 1}, 1},
    };
    int index = 0;
    for (const Case &c : cases) {
        // The running number gives each case a path of its own, such as t0.z7, so the cache cannot
        // answer with an earlier case's texture and a logged warning can be tied to its case.
        std::string name = std::to_string(index++);
        name = std::string("t") + name + "." + c.format;
        std::string path;
        std::string format = c.format;
        if (format == "png")
            path = put_png(name, c.picture);
        else if (format == "p6")
            path = put(name, encode_p6(c.picture));
        else if (format == "p3")
            path = put(name, encode_p3(c.picture));
        else
            path = put(name, encode_predictive(c.picture));
        options.texture_skip = c.skip;
        unsigned id = texture_load(((c.bang ? "!" : "") + path).c_str());
        ASSERT_NE(id, 0u) << c.what;
        EXPECT_EQ(level_size(id, 0), c.level0) << c.what;
        EXPECT_EQ(level_count(id), c.levels) << c.what;
        // Together with the level count this shows that the chain is complete down to a single
        // texel, which the mipmap filter needs.
        EXPECT_EQ(level_size(id, c.levels - 1), (Size{1, 1})) << c.what;
        // A power of two shares no bit with the number below it: 64 & 63 is 0, while 100 & 99 is
        // 96. A side of 1 passes as well.
        auto power = [](int n) { return (n & (n - 1)) == 0; };
        bool power_of_two = power(c.picture.width) && power(c.picture.height);
        // Compares both ways: the warning must appear for 100 x 60 and must be absent for the
        // other sizes.
        EXPECT_EQ(logged("Warning: Non power of 2 texture '" + path + "'"), !power_of_two) << c.what;
    }
}

TEST_F(TextureTest, UploadedTexelsAreTheChain)
{
    // Every level as decoded, RGBA and RGB alike.
    Picture rgba = test_picture(16, 8, 4);
    unsigned id = texture_load(put("a.z7", encode_predictive(rgba)).c_str());
    ASSERT_NE(id, 0u);
    std::vector<Bytes> levels = chain_levels(expected_chain(rgba), 16, 8, 4);
    ASSERT_EQ(level_count(id), static_cast<int>(levels.size()));
    for (size_t k = 0; k < levels.size(); k++)
        EXPECT_EQ(level_texels(id, static_cast<int>(k), 4), levels[k]) << "level " << k;

    Picture rgb = test_picture(5, 3, 3);  // rows of 15 bytes are packed
    std::vector<Bytes> rgb_levels = chain_levels(expected_chain(rgb), 5, 3, 3);
    // Hands the levels straight to the upload, without the scaling that texture_load does, so the
    // odd 5 x 3 size reaches GL unchanged.
    unsigned odd = texture_upload_levels(expected_chain(rgb).data(), 5, 3, 3, 0, 0);
    ASSERT_NE(odd, 0u);
    ASSERT_EQ(level_count(odd), 3);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(level_texels(odd, k, 3), rgb_levels[k]) << "level " << k;
    // This texture was made without a path, so the test deletes it itself.
    GLuint delete_id = odd;
    glDeleteTextures(1, &delete_id);

    // A 3 x 2 image scaled to 4 x 2 by nearest texel: columns 0, 0, 1, 2.
    Picture small = test_picture(3, 2, 3);
    unsigned scaled = texture_load(put("s.p6", encode_p6(small)).c_str());
    ASSERT_NE(scaled, 0u);
    // Target column x matches source column x * 3 / 4 rounded down: 0, 0.75, 1.5 and 2.25 become
    // 0, 0, 1 and 2. The height of 2 is already a power of two, so the rows stay as they are.
    Bytes expected;
    for (int y = 0; y < 2; y++)
        for (int x : {0, 0, 1, 2})
            expected.insert(expected.end(), small.at(x, y), small.at(x, y) + 3);
    EXPECT_EQ(level_texels(scaled, 0, 3), expected);
}

TEST_F(TextureTest, WrapFilterAndBorderFromTheName)
{
    // The wrap mode hangs on the ending of the file name: -repeat sets both axes, -hrepeat only S
    // and -vrepeat only T. The last case has the word without its dash and must stay clamped.
    struct Case {
        const char *name;
        GLint wrap_s, wrap_t;
    } cases[] = {
        {"road-repeat.png", GL_REPEAT, GL_REPEAT},
        {"fence-hrepeat.png", GL_REPEAT, GL_CLAMP_TO_EDGE},
        {"pole-vrepeat.png", GL_CLAMP_TO_EDGE, GL_REPEAT},
        {"sign.png", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE},
        {"repeat.png", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE},
    };
    for (const Case &c : cases) {
        unsigned id = texture_load(put_png(c.name, test_picture(4, 4, 4)).c_str());
        ASSERT_NE(id, 0u) << c.name;
        EXPECT_EQ(parameter(id, GL_TEXTURE_WRAP_S), c.wrap_s) << c.name;
        EXPECT_EQ(parameter(id, GL_TEXTURE_WRAP_T), c.wrap_t) << c.name;
        EXPECT_EQ(parameter(id, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST) << c.name;
        EXPECT_EQ(parameter(id, GL_TEXTURE_MAG_FILTER), GL_LINEAR) << c.name;
        EXPECT_EQ(border_colour(id), (std::vector<float>{0, 0, 0, 0})) << c.name << ": RGBA borders are clear";
    }

    // RGB borders take the most common edge colour by 8 levels a channel:
    // a green frame with red sides, then a dark red edge of (200, 30, 30)
    // whose bin is (5, 0, 0).
    Picture framed = solid(4, 4, 3, {0, 255, 0});
    // Paints the middle two texels of the left and right columns red. Of the 12 edge texels 4 are
    // then red and 8 green, so green wins the count.
    for (int y : {1, 2})
        for (int x : {0, 3})
            std::copy_n(std::vector<unsigned char>{255, 0, 0}.begin(), 3, &framed.pixels[(y * 4 + x) * 3]);
    unsigned green = texture_load(put("framed.p6", encode_p6(framed)).c_str());
    EXPECT_EQ(border_colour(green), (std::vector<float>{0, 1, 0, 0}));
    Picture dark = solid(8, 8, 3, {200, 30, 30});
    dark.pixels[(3 * 8 + 3) * 3] = 0;  // the inside has no say
    unsigned red = texture_load(put("dark.z6", encode_predictive(dark)).c_str());
    std::vector<float> colour = border_colour(red);
    // With levels numbered 0 to 7, 200 of 255 comes to 5.49 and is cut to 5, and 30 comes to 0.82
    // and is cut to 0. The border is the bin scaled back to 0..1, so red is 5 / 7, about 0.714,
    // and not 200 / 255. The tolerance covers rounding in GL.
    EXPECT_NEAR(colour[0], 5.0f / 7, 1e-3);
    EXPECT_NEAR(colour[1], 0, 1e-3);
    EXPECT_NEAR(colour[2], 0, 1e-3);
    EXPECT_NEAR(colour[3], 0, 1e-3);
}

// A texture wider or higher than the GL implementation takes could never be
// uploaded: it is refused from its header, before its pixels are decoded,
// unless the levels its detail setting skips bring it within the limit.
TEST_F(TextureTest, TexturesPastTheLargestSideAreRefused)
{
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // The cases below are built from this limit, so a query that failed and left 0 must stop the
    // test here.
    ASSERT_GE(largest, 1024);
    const std::string side = std::to_string(largest), past = std::to_string(largest + 1);
    struct Case {
        const char *what;
        std::string name;
        Bytes file;  // empty: a PNG of png_width x 1
        int png_width;
        int skip;
        Size level0;  // {0, 0}: refused
    };
    // The limit is inclusive: a side equal to it must load, and one more must be refused. Both
    // width and height are tried, across the different image formats, because each format has its
    // own header.
    std::vector<Case> cases = {
        {"predictive as wide as the limit", "edge.z6", text_then("Z6 " + side + " 1\n", 0), 0, 0, {largest, 1}},
        {"predictive one past the limit", "wide.z6", text_then("Z6 " + past + " 1\n", 0), 0, 0, {0, 0}},
        {"RGBA one past the limit", "wide.z7", text_then("Z7 1 " + past + "\n", 0), 0, 0, {0, 0}},
        // The header of a text image whose data ends at once.
        {"text image one past the limit", "tall.ppm", text_then("P3 1 " + past + " 255\nx", 0), 0, 0, {0, 0}},
        {"binary image one past the limit", "wide.ppm", text_then("P6 " + past + " 1 255\n", (largest + 1) * 3), 0,
         0, {0, 0}},
        {"PNG one past the limit", "wide.png", {}, largest + 1, 0, {0, 0}},
    };
    // The doubled side is only tried where it stays within IMAGE_MAX_SIDE. The height is 256
    // because a side of 128 would stop the skipping; one skipped level turns 2 * largest x 256
    // into largest x 128.
    if (2 * largest <= IMAGE_MAX_SIDE)
        cases.push_back({"one skipped level brings it within", "skip.z6",
                         text_then("Z6 " + std::to_string(2 * largest) + " 256\n", 0), 0, 1, {largest, 128}});
    options.verbose = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = c.file.empty() ? put_png(c.name, test_picture(c.png_width, 1, 3)) : put(c.name, c.file);
        options.texture_skip = c.skip;
        unsigned id = texture_load(path.c_str());
        // A zero width marks a case that must be refused. The message is searched with the path,
        // and the names differ between cases, so an earlier refusal cannot satisfy a later one.
        if (c.level0.width == 0) {
            EXPECT_EQ(id, 0u);
            EXPECT_TRUE(logged("Texture too large: '" + path + "'")) << "refused from the header";
        } else {
            ASSERT_NE(id, 0u);
            EXPECT_EQ(level_size(id, 0), c.level0);
        }
        // An oversized image passed on to GL would raise GL_INVALID_VALUE, so a clear error state
        // shows that the refusal came before the upload.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Gzip data cannot seek back to its start after the header: it is
    // opened again to be decoded.
    Picture small = test_picture(3, 2, 3);
    Bytes plain = encode_predictive(small);
    std::string packed = testdata::gzip_bytes(std::string(plain.begin(), plain.end()));
    // The file is stored with .gz added but asked for without it, so the loader has to find the
    // compressed file by itself.
    put("packed.z6.gz", Bytes(packed.begin(), packed.end()));
    unsigned id = texture_load(folder_.file("packed.z6").c_str());
    ASSERT_NE(id, 0u);
    Bytes expected;  // scaled to 4 x 2 by nearest texel: columns 0, 0, 1, 2
    for (int y = 0; y < 2; y++)
        for (int x : {0, 0, 1, 2})
            expected.insert(expected.end(), small.at(x, y), small.at(x, y) + 3);
    EXPECT_EQ(level_texels(id, 0, 3), expected);
}

// ---------------------------------------------------------------------------
// The cache.

TEST_F(TextureTest, CacheNamesAndCase)
{
    std::string path = put_png("Rider.png", test_picture(8, 8, 3));
    options.texture_skip = 2;
    // The "!" steers the loading but is not part of the cache key: the plain path finds the same
    // texture, and texture_name gives the path without the mark.
    unsigned first = texture_load(("!" + path).c_str());
    ASSERT_NE(first, 0u);
    EXPECT_EQ(texture_load(path.c_str()), first) << "one texture for both spellings";
    EXPECT_STREQ(texture_name(first), path.c_str());
    EXPECT_FALSE(logged("case mismatch"));

    // The whole path is put in capitals, folders included. The cache must still find the entry and
    // return the same id, with a warning that quotes the spelling asked for.
    std::string shouted = upper(path);
    EXPECT_EQ(texture_load(shouted.c_str()), first);
    EXPECT_TRUE(logged("Warning: case mismatch on '" + shouted + "'"));
    EXPECT_EQ(texture_name(12345678u), nullptr);

    std::string missing = folder_.file("none.png");
    // A missing file gives 0 and is reported only when verbose is on. The second attempt logs its
    // message, so the first failure did not silence later ones.
    EXPECT_EQ(texture_load(missing.c_str()), 0u);
    EXPECT_FALSE(logged("Can't open texture"));
    options.verbose = 1;
    EXPECT_EQ(texture_load(missing.c_str()), 0u);
    EXPECT_TRUE(logged("Can't open texture \"" + missing + "\""));
    // An empty file and one that starts with an unknown token are both refused with 0, although
    // their names end in .png.
    EXPECT_EQ(texture_load(put("empty.png", {}).c_str()), 0u);
    EXPECT_EQ(texture_load(put("junk.png", text_then("JUNK 1 2 3", 10)).c_str()), 0u);
}

// Follows entries through several generations. A load or a cache hit stamps an entry with the
// current generation, textures_purge_stale drops entries with an older stamp, and stamp 0 is
// exempt. Files are asked for by the same path again, so the ids show whether an entry was reused.
TEST_F(TextureTest, GenerationsPurgeAndByteAccounting)
{
    // Loaded in generation 0: permanent.
    texture_generation = 0;
    unsigned permanent = texture_load(put_png("hud.png", test_picture(4, 4, 4)).c_str());
    ASSERT_NE(permanent, 0u);

    texture_generation = 1;
    texture_bytes = 0;
    unsigned kept = texture_load(put_png("kept.png", test_picture(8, 8, 4)).c_str());
    int kept_bytes = texture_bytes;
    // A full chain for 8 x 8 has 64 + 16 + 4 + 1 = 85 texels, which is 340 bytes in RGBA. The
    // dropped 16 x 2 RGB chain has 47 texels, or 141 bytes, so the counter then stands at 481.
    EXPECT_EQ(kept_bytes, image_chain_bytes(8, 8, 4));
    unsigned dropped = texture_load(put_png("dropped.png", test_picture(16, 2, 3)).c_str());
    EXPECT_EQ(texture_bytes, kept_bytes + image_chain_bytes(16, 2, 3));
    EXPECT_EQ(texture_load(folder_.file("kept.png").c_str()), kept);
    EXPECT_EQ(texture_bytes, kept_bytes + image_chain_bytes(16, 2, 3)) << "a hit in the same generation adds nothing";

    // The next race start: only what is asked for again stays.
    texture_generation = 2;
    texture_bytes = 0;
    // This hit moves the entry's stamp from 1 to 2, which is what saves it from the purge below;
    // dropped.png is not asked for and keeps stamp 1.
    EXPECT_EQ(texture_load(folder_.file("kept.png").c_str()), kept);
    EXPECT_EQ(texture_load(folder_.file("hud.png").c_str()), permanent);
    EXPECT_EQ(texture_bytes, kept_bytes) << "the re-used entry's bytes count again; the permanent one's do not";
    options.verbose = 1;
    textures_purge_stale();
    EXPECT_TRUE(glIsTexture(kept));
    EXPECT_TRUE(glIsTexture(permanent));
    EXPECT_FALSE(glIsTexture(dropped));
    EXPECT_EQ(texture_name(dropped), nullptr);
    EXPECT_TRUE(logged("deleting tid " + std::to_string(dropped) + " (" + folder_.file("dropped.png") + ")"));

    // Nothing is asked for in this generation, so the entry stamped 2 is now stale as well.
    texture_generation = 3;
    textures_purge_stale();
    EXPECT_FALSE(glIsTexture(kept));
    EXPECT_TRUE(glIsTexture(permanent)) << "stamp 0 is never purged";
    EXPECT_STREQ(texture_name(permanent), folder_.file("hud.png").c_str());
    unsigned again = texture_load(folder_.file("kept.png").c_str());
    EXPECT_NE(again, 0u) << "a purged texture loads afresh";
    // The generation is a global that the fixture's TearDown does not touch, so it is put back
    // here for the tests that follow.
    texture_generation = 0;
}

// ---------------------------------------------------------------------------
// Animations.

namespace {

// The position in this list is the frame number that shown_frame reports, so the colours must all
// differ. The last one has alpha 128, so a texture that lost its alpha would not match it.
const std::vector<std::vector<unsigned char>> FRAME_COLOURS = {
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 128}};

// Builds the text head of a .seq file: the token, then step count, image count, step length and
// loop flag, then the frame number for each step. The counts are not checked against the list,
// which lets the refusal cases contradict themselves.
std::string seq_text(int steps, int images, int step_length, int loop, const std::string &step_list)
{
    return "ANIM1\n" + std::to_string(steps) + " " + std::to_string(images) + " " + std::to_string(step_length) +
           " " + std::to_string(loop) + "\n" + step_list + "\n";
}

// Frames follow the head directly, with nothing between them, so the loader must know from each
// frame where the next one begins.
Bytes seq_file(const std::string &head, const std::vector<Bytes> &frames)
{
    Bytes out(head.begin(), head.end());
    for (const Bytes &frame : frames)
        out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// The colour of a frame as the texture shows it.
int shown_frame(unsigned id)
{
    // Only the first texel of level 0 is compared, which is enough because the frames are of one
    // colour. A colour not in the list gives -1.
    Bytes texel = level_texels(id, 0, 4);
    for (size_t f = 0; f < FRAME_COLOURS.size(); f++)
        if (std::equal(FRAME_COLOURS[f].begin(), FRAME_COLOURS[f].end(), texel.begin()))
            return static_cast<int>(f);
    return -1;
}

}  // namespace

// Drives two animations that differ only in their loop flag with times chosen by the test. The
// step is the time since the start divided by the step length of 100: at 150 both show step 1, at
// 450 the quotient is 4, which wraps to 0 when looping and is held at 3 otherwise.
TEST_F(TextureTest, AnimationStepsLoopAndPause)
{
    // 3 x 2 frames: an animation never warns about its size.
    std::vector<Bytes> frames;
    for (const auto &colour : FRAME_COLOURS)
        frames.push_back(encode_predictive(solid(3, 2, 4, colour)));
    unsigned looping = texture_load(put("loop.seq", seq_file(seq_text(4, 4, 100, 1, "0 1 2 3"), frames)).c_str());
    unsigned once = texture_load(put("once.seq", seq_file(seq_text(4, 4, 100, 0, "0 1 2 3"), frames)).c_str());
    ASSERT_NE(looping, 0u);
    ASSERT_NE(once, 0u);
    EXPECT_FALSE(logged("Non power of 2"));
    EXPECT_EQ(shown_frame(looping), 0);

    texture_anim_start(looping, 0);
    texture_anim_start(once, 0);
    texture_anims_update(150);
    EXPECT_EQ(shown_frame(looping), 1);
    EXPECT_EQ(shown_frame(once), 1);
    texture_anims_update(450);
    EXPECT_EQ(shown_frame(looping), 0) << "step 4 mod 4";
    EXPECT_EQ(shown_frame(once), 3) << "stays on the last step";
    texture_anims_update(-5);
    EXPECT_EQ(shown_frame(looping), 0) << "a negative time does nothing";

    texture_anim_pause(looping);
    // At 250 an animation that is still running belongs on step 2. The paused one must keep frame
    // 0, while the other follows the clock even though it went backwards from 450.
    texture_anims_update(250);
    EXPECT_EQ(shown_frame(looping), 0) << "paused";
    EXPECT_EQ(shown_frame(once), 2) << "the clock went back to step 2";
    // Starting again ends the pause and moves the origin to 1000, so time 1320 is 320 after the
    // start and shows step 3.
    texture_anim_start(looping, 1000);
    texture_anims_update(1000);
    EXPECT_EQ(shown_frame(looping), 0);
    texture_anims_update(1320);
    EXPECT_EQ(shown_frame(looping), 3);
    texture_anims_update(900);
    EXPECT_EQ(shown_frame(looping), 0) << "before its start: step 0";
    texture_anim_start(4242u, 0);  // no animation: ignored
    texture_anim_pause(4242u);
}

TEST_F(TextureTest, AnimationReplacesEveryLevelOfFlatFrames)
{
    // 8 x 2 frames: levels 8 x 2, 4 x 1, 2 x 1 and 1 x 1, one frame inline
    // and one from a PNG file named on its line.
    Picture a = test_picture(8, 2, 4), b = test_picture(8, 2, 4);
    // Inverting changes each byte, since 255 is odd and no value equals its own inverse. A level
    // left over from the other frame would therefore show.
    for (size_t i = 0; i < b.pixels.size(); i++)
        b.pixels[i] = static_cast<unsigned char>(255 - b.pixels[i]);
    std::string png = put_png("frame b.png", b);
    // The step list is reversed, so step 0 shows frame 1, the PNG. This tells step numbers and
    // frame numbers apart.
    std::string head = seq_text(2, 2, 10, 1, "1 0");
    Bytes file = seq_file(head, {encode_predictive(a)});
    // The path contains a space that must be kept, while the blanks before it and the spaces and
    // tab after it must be dropped for the file to be found.
    std::string line = "PNG   " + png + "  \t\n";
    file.insert(file.end(), line.begin(), line.end());
    unsigned id = texture_load(put("flat-hrepeat.seq", file).c_str());
    ASSERT_NE(id, 0u);
    EXPECT_EQ(parameter(id, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(parameter(id, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);

    std::vector<Bytes> levels_a = chain_levels(expected_chain(a), 8, 2, 4);
    std::vector<Bytes> levels_b = chain_levels(expected_chain(b), 8, 2, 4);
    ASSERT_EQ(level_count(id), 4);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(level_texels(id, k, 4), levels_b[k]) << "first step shows frame 1, level " << k;
    texture_anim_start(id, 0);
    // With a step length of 10, time 15 is step 1 and shows frame 0. Time 25 is step 2, which
    // wraps to step 0 and brings frame 1 back. Checking all four levels catches an update that
    // replaces only the largest.
    texture_anims_update(15);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(level_texels(id, k, 4), levels_a[k]) << "level " << k;
    texture_anims_update(25);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(level_texels(id, k, 4), levels_b[k]) << "back, level " << k;
}

TEST_F(TextureTest, BadAnimationsAreRefused)
{
    Bytes small = encode_predictive(solid(2, 2, 4, {1, 2, 3, 4}));
    // Differs from small only in width, and the RGB picture below differs from it only in
    // channels, so the size and depth checks are tested separately.
    Bytes wide = encode_predictive(solid(4, 2, 4, {1, 2, 3, 4}));
    std::string rgb_png = put_png("rgb.png", solid(2, 2, 3, {9, 9, 9}));
    auto with = [](const std::string &text, const Bytes &more = {}) {
        Bytes out(text.begin(), text.end());
        out.insert(out.end(), more.begin(), more.end());
        return out;
    };
    // Each file breaks one rule of the format. Steps must name frames from 0 to one less than the
    // image count, and all the announced images must be present: "frames missing" fails on frame 1
    // although its only step uses frame 0.
    struct Case {
        const char *what;
        Bytes file;
        const char *message;  // NULL: refused without one
    } cases[] = {
        {"no steps", with(seq_text(0, 1, 10, 1, ""), small), nullptr},
        {"no images", with(seq_text(1, 0, 10, 1, "0"), small), nullptr},
        {"step length 0", with(seq_text(1, 1, 0, 1, "0"), small), nullptr},
        {"header short", with("ANIM1 1 1 10"), nullptr},
        {"step missing", with("ANIM1 3 1 10 1\n0 0"), nullptr},
        {"step names no frame", with(seq_text(2, 1, 10, 1, "0 1"), small), "Error reading .seq frame 1"},
        {"negative step", with(seq_text(1, 1, 10, 1, "-1"), small), "Error reading .seq frame -1"},
        {"unknown frame token", with(seq_text(1, 1, 10, 1, "0") + "GIF 2 2\n"), "Error reading .seq frame 0"},
        {"frame without its height", with(seq_text(1, 1, 10, 1, "0") + "Z7 2\n", Bytes(16, 0)),
         "Error reading .seq frame 0"},
        {"frames missing", with(seq_text(1, 2, 10, 1, "0"), small), "Error reading .seq frame 1"},
        {"PNG line missing", with(seq_text(1, 1, 10, 1, "0") + "PNG"), "EOF while reading .seq"},
        {"PNG file missing", with(seq_text(1, 1, 10, 1, "0") + "PNG /nonexistent/frame.png\n"),
         "Can't read /nonexistent/frame.png"},
        {"sizes differ", with(seq_text(2, 2, 10, 1, "0 1"), seq_file("", {small, wide})),
         "Width/height mismatch reading .seq"},
        {"depths differ", with(seq_text(2, 2, 10, 1, "0 1"), seq_file("", {small, with("PNG " + rgb_png + "\n")})),
         "Depth mismatch reading .seq"},
    };
    int index = 0;
    for (const Case &c : cases) {
        // The count is taken before each load, so a refused file that left a half-built animation
        // in the list would show at once.
        int animations = texture_anims.count;
        std::string path = put("bad" + std::to_string(index++) + ".seq", c.file);
        EXPECT_EQ(texture_load(path.c_str()), 0u) << c.what;
        EXPECT_EQ(texture_anims.count, animations) << c.what;
        if (c.message) {
            EXPECT_TRUE(logged(c.message)) << c.what;
        }
    }
}

TEST_F(TextureTest, PurgedTextureTakesItsAnimation)
{
    texture_generation = 5;
    std::vector<Bytes> frames = {encode_predictive(solid(2, 2, 4, FRAME_COLOURS[0])),
                                 encode_predictive(solid(2, 2, 4, FRAME_COLOURS[1]))};
    unsigned id = texture_load(put("gone.seq", seq_file(seq_text(2, 2, 10, 1, "0 1"), frames)).c_str());
    ASSERT_NE(id, 0u);
    // Taken after the load, so the new animation is the last in the list and its index, quoted in
    // the log line below, is this count less one.
    int animations = texture_anims.count;
    texture_generation = 6;
    options.verbose = 1;
    textures_purge_stale();
    EXPECT_EQ(texture_anims.count, animations - 1);
    EXPECT_TRUE(logged("deleting anim " + std::to_string(animations - 1) + " for tid " + std::to_string(id)));
    texture_anims_update(100);  // nothing left to touch
    texture_generation = 0;
}

// ---------------------------------------------------------------------------
// Number plates.

TEST_F(TextureTest, TextTextureHasClearFrameAndCentredDigits)
{
    fonts_init();
    ASSERT_NE(font_numbers.pixels, nullptr) << "the built digit sheets (RL_HOME)";
    int bytes = texture_bytes;
    // The repeat flag travels in the same argument as the size. It is set only on the height, so T
    // must repeat and S must clamp, and the plate must still be 128 high.
    unsigned id = texture_make_text("42", 128, 128 | TEXTURE_REPEAT);
    ASSERT_NE(id, 0u);
    // Measured as a difference because the counter may already hold other textures. The chain has
    // 21845 texels, or 87380 bytes in RGBA.
    EXPECT_EQ(texture_bytes - bytes, image_chain_bytes(128, 128, 4));
    EXPECT_EQ(texture_name(id), nullptr) << "not cached";
    EXPECT_EQ(parameter(id, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(parameter(id, GL_TEXTURE_WRAP_T), GL_REPEAT);

    int levels = level_count(id);
    ASSERT_EQ(levels, 8);
    for (int k = 0; k < levels; k++) {
        Size size = level_size(id, k);
        Bytes texels = level_texels(id, k, 4);
        for (int y = 0; y < size.height; y++) {
            for (int x = 0; x < size.width; x++) {
                // Skips the inside, leaving the one-texel frame of the level. In the 2 x 2 and 1 x
                // 1 levels every texel belongs to the frame, so those levels must be entirely
                // clear.
                if (x != 0 && y != 0 && x != size.width - 1 && y != size.height - 1)
                    continue;
                const unsigned char *t = &texels[(static_cast<size_t>(y) * size.width + x) * 4];
                ASSERT_EQ(Bytes(t, t + 4), (Bytes{255, 255, 255, 0})) << "level " << k << " at " << x << "," << y;
            }
        }
    }

    // Ink: white, and its box centred on the plate.
    Bytes texels = level_texels(id, 0, 4);
    // The box starts inside out, so the first inked texel sets all four sides. Without any ink its
    // centre would still come to (128 - 1) / 2 = 63.5 and pass, so the count of opaque texels is
    // needed as well.
    int left = 128, right = -1, top = 128, bottom = -1, opaque = 0;
    for (int y = 0; y < 128; y++) {
        for (int x = 0; x < 128; x++) {
            const unsigned char *t = &texels[(static_cast<size_t>(y) * 128 + x) * 4];
            // The colour stays white even where alpha is 0, so filtering across the edge of a
            // digit changes only the alpha and brings in no dark fringe.
            EXPECT_EQ(Bytes(t, t + 3), (Bytes{255, 255, 255}));
            if (t[3] > 0) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
            opaque += t[3] == 255;
        }
    }
    EXPECT_GT(opaque, 300);
    // The centre of columns 0 to 127 is 63.5. The tolerances leave room for the shapes of the
    // digits, more of it vertically.
    EXPECT_NEAR((left + right) / 2.0, 63.5, 6);
    EXPECT_NEAR((top + bottom) / 2.0, 63.5, 10);
    // The plate is not in the cache, so no purge would reach it and the test deletes it.
    GLuint delete_id = id;
    glDeleteTextures(1, &delete_id);
}
