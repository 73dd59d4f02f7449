/*
 * Checks image decoding, mip chain building and PNG writing by comparing exact bytes. Most tests
 * build a small picture, write it into a temporary folder, read it back and compare the block with
 * values worked out by hand or by the fixture's encoders. The read helpers share one path: call a
 * reader with out-parameters preset to -7, copy the returned block into a vector and free the
 * original. That preset carries the refusal tests, because a reader that fails must leave it
 * standing. The PNG writers are tested the same way, and some results also go through the external
 * pngcheck tool.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image_fixture.h"
#include "resources/data_dir.h"
#include "resources/image.h"
#include "resources/stream.h"

namespace {

// What a reader handed back, copied out of its block (the whole chain is
// read, so a block too small for it shows under the sanitizers).
struct Decoded {
    int ok = 0;
    // No picture can have a size or channel count of -7, so finding it after a call shows that the
    // reader did not write that out-parameter.
    int width = -7, height = -7, channels = -7;
    Bytes block;
};

// Takes over the reader's block: on a nonzero ok the bytes are copied and the block is freed here,
// so the caller must not use pixels afterwards. With ok 0 the pointer is not touched. Any nonzero
// value counts as success, so a result of -1 must not be passed in.
Decoded take(int ok, unsigned char *pixels, int width, int height, int channels, bool chain)
{
    Decoded d;
    d.ok = ok;
    d.width = width;
    d.height = height;
    d.channels = channels;
    if (ok) {
        // With chain set, the copy covers every mip level, otherwise only the first. A 5 x 3 RGBA
        // picture gives 18 * 4 = 72 bytes with its chain and 60 without.
        size_t bytes = chain ? static_cast<size_t>(image_chain_bytes(width, height, channels))
                             : static_cast<size_t>(width) * height * channels;
        d.block.assign(pixels, pixels + bytes);
        std::free(pixels);
    }
    return d;
}

// A file that cannot be opened counts as a refused one: ok is 0 and the sizes stay -7. This reader
// reports no channel count, so 3 is filled in here on success.
Decoded read_rgb(const std::string &path)
{
    StreamPtr stream(stream_open(path.c_str(), "rb"));
    unsigned char *pixels = nullptr;
    int w = -7, h = -7;
    int ok = stream ? image_read_rgb(stream.get(), &pixels, &w, &h) : 0;
    return take(ok, pixels, w, h, ok ? 3 : -7, true);
}

// Grey blocks are compared without mip levels, so only width * height bytes are copied out.
Decoded read_pgm(const std::string &path)
{
    StreamPtr stream(stream_open(path.c_str(), "rb"));
    unsigned char *pixels = nullptr;
    int w = -7, h = -7;
    int ok = stream ? image_read_pgm(stream.get(), &pixels, &w, &h) : 0;
    return take(ok, pixels, w, h, ok ? 1 : -7, false);
}

// Takes a path rather than a stream, and the reader itself reports the channels, so a -7 in them
// after a refusal really comes from the reader leaving them alone.
Decoded read_png(const std::string &path)
{
    unsigned char *pixels = nullptr;
    int w = -7, h = -7, c = -7;
    int ok = image_read_png(path.c_str(), &pixels, &w, &h, &c);
    return take(ok, pixels, w, h, c, true);
}

// The block has four channels whatever the file holds, so 4 is filled in here on success.
Decoded read_rgba(const std::string &path)
{
    unsigned char *pixels = nullptr;
    int w = -7, h = -7;
    int ok = image_read_rgba(path.c_str(), &pixels, &w, &h);
    return take(ok, pixels, w, h, ok ? 4 : -7, true);
}

// The counterpart of Decoded for 16-bit grey: one sample per pixel, no mip levels, and the same -7
// presets.
struct Gray {
    int ok = 0;
    int width = -7, height = -7;
    std::vector<uint16_t> samples;
};

// The sizes go straight into the result, so a refusal leaves its presets in place. As with the
// byte readers, the samples are freed once copied.
Gray read_gray16(const std::string &path)
{
    uint16_t *samples = nullptr;
    Gray g;
    g.ok = png_read_gray16(path.c_str(), &samples, &g.width, &g.height);
    if (g.ok) {
        g.samples.assign(samples, samples + static_cast<size_t>(g.width) * g.height);
        std::free(samples);
    }
    return g;
}

// Level 1 of a block, by the chain's layout.
Bytes level(const Bytes &block, int width, int height, int channels, int index)
{
    // Index 0 is the full picture. Each step skips one level's bytes and halves both sides,
    // rounding down but not below 1. For a 2 x 1 RGB block, index 1 skips 6 bytes and returns the
    // 3 bytes of the single pixel. The sides passed in must be those of level 0.
    size_t offset = 0;
    for (int k = 0; k < index; k++) {
        offset += static_cast<size_t>(width) * height * channels;
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
    }
    return Bytes(block.begin() + offset, block.begin() + offset + static_cast<size_t>(width) * height * channels);
}

// True only when the command exits with status 0, so a machine without pngcheck fails these checks
// too. The path is put between single quotes for the shell and must not contain one itself.
bool pngcheck_passes(const std::string &path)
{
    return std::system(("pngcheck -q '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Mip chains.

TEST(ImageMips, ChainSizes)
{
    // Sides halve separately, round down and stop at 1, and the chain ends at 1 x 1. So 5 x 3
    // counts 15 + 2 + 1 = 18 pixels, and 1 x 6 counts 6 + 3 + 1 = 10.
    struct Case {
        int width, height;
        int64_t pixels;
    } cases[] = {{1, 1, 1}, {4, 1, 7}, {5, 3, 18}, {1, 6, 10}, {3, 3, 10}, {256, 128, 43691}};
    for (const Case &c : cases)
        EXPECT_EQ(image_chain_pixels(c.width, c.height), c.pixels) << c.width << "x" << c.height;
    // The 18 pixels of the 5 x 3 chain times 4 channels.
    EXPECT_EQ(image_chain_bytes(5, 3, 4), 72);
    // A size that cannot be used gives -1 instead of a byte count. The last of these checks has
    // both sides within the side limit, so there it is the total that is refused.
    EXPECT_EQ(image_chain_bytes(0, 3, 3), -1);
    EXPECT_EQ(image_chain_bytes(IMAGE_MAX_SIDE + 1, 1, 3), -1);
    EXPECT_EQ(image_chain_bytes(IMAGE_MAX_SIDE, IMAGE_MAX_SIDE, 4), -1);  // over the byte limit
}

TEST(ImageMips, LevelFilter)
{
    // Each level 1 pixel is the truncated mean of its source pixels: 100 and 201 give 150. With
    // four channels, colours are weighted by alpha: 200 at alpha 128 beside 200 at alpha 64 in
    // another channel gives 200 * 128 / 192 = 133 and 200 * 64 / 192 = 66, while alpha is the
    // plain mean 192 / 4 = 48. When every alpha is 0 there is no weight to divide by, and the
    // colours fall back to the plain mean. MIP_MAX_ALPHA changes only the alpha, from 63 to 255 in
    // the example.
    struct Case {
        const char *what;
        int width, height, channels, flags;
        Bytes level0, level1;
    } cases[] = {
        {"pairs of a row", 4, 1, 3, 0, {0, 0, 0, 10, 20, 30, 100, 100, 100, 201, 0, 3}, {5, 10, 15, 150, 50, 51}},
        {"column", 1, 2, 3, 0, {8, 0, 255, 1, 3, 254}, {4, 1, 254}},
        // 5 x 3 grey: the fifth column and the third row (all 250) drop out.
        {"odd sides", 5, 3, 1, 0, {4, 8, 12, 16, 250, 4, 8, 12, 16, 250, 250, 250, 250, 250, 250}, {6, 14}},
        {"one opaque of four", 2, 2, 4, 0, {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 9, 9, 9, 0}, {255, 0, 0, 63}},
        {"max alpha", 2, 2, 4, MIP_MAX_ALPHA, {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 9, 9, 9, 0}, {255, 0, 0, 255}},
        {"all clear: plain mean", 2, 2, 4, 0, {100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0, 40, 40, 40, 0}, {35, 35, 35, 0}},
        {"all opaque: plain mean", 2, 2, 4, 0, {100, 0, 0, 255, 0, 100, 0, 255, 0, 0, 100, 255, 40, 40, 40, 255},
         {35, 35, 35, 255}},
        {"alpha weighted", 2, 2, 4, 0, {200, 0, 0, 128, 0, 200, 0, 64, 90, 90, 90, 0, 90, 90, 90, 0}, {133, 66, 0, 48}},
        {"pair weighted", 2, 1, 4, 0, {255, 0, 0, 255, 0, 0, 255, 0}, {255, 0, 0, 127}},
    };
    for (const Case &c : cases) {
        // The builder reads level 0 and writes level 1 directly behind it in the same block. The
        // room for level 1 and 16 bytes more are filled with 0xee, so both an unwritten byte and a
        // write past the end show up.
        Bytes block = c.level0;
        block.resize(c.level0.size() + c.level1.size() + 16, 0xee);
        image_build_mip_level(block.data(), c.width, c.height, c.channels, c.flags);
        EXPECT_EQ(Bytes(block.begin() + c.level0.size(), block.begin() + c.level0.size() + c.level1.size()), c.level1)
            << c.what;
        EXPECT_EQ(block[c.level0.size() + c.level1.size()], 0xee) << c.what << ": wrote past its level";
    }
}

TEST(ImageMips, ChainEndsAtOnePixel)
{
    // 4 x 1 RGB: levels 4 x 1, 2 x 1, 1 x 1.
    Bytes block = {0, 0, 0, 10, 20, 30, 100, 100, 100, 201, 0, 3};
    // The chain has 4 + 2 + 1 = 7 pixels of 3 bytes, and the last 3 bytes are a guard.
    block.resize(7 * 3 + 3, 0xee);
    image_build_mips_rgb(block.data(), 4, 1);
    // Bytes 12 to 17 are the 2 x 1 level and bytes 18 to 20 the last pixel, the mean of those two:
    // (5 + 150) / 2 = 77, (10 + 50) / 2 = 30, (15 + 51) / 2 = 33.
    EXPECT_EQ(Bytes(block.begin() + 12, block.begin() + 21), (Bytes{5, 10, 15, 150, 50, 51, 77, 30, 33}));
    EXPECT_EQ(block[21], 0xee);

    // A 1 x 1 picture is already the end of its chain, so nothing may be written behind its four
    // bytes.
    Bytes one = {1, 2, 3, 4, 0xee};
    image_build_mips_rgba(one.data(), 1, 1);
    EXPECT_EQ(one, (Bytes{1, 2, 3, 4, 0xee}));
}

// ---------------------------------------------------------------------------
// Decoding.

TEST(ImageRead, SamePictureInEveryFormat)
{
    TempFolder folder;
    // The odd sides make the chain drop a column and a row on the way down. The RGB and RGBA
    // pictures must agree in their colours, since the Z7 file made from the second is compared
    // with the first below.
    Picture rgb = test_picture(7, 5, 3);
    Picture rgba = test_picture(7, 5, 4);
    ASSERT_TRUE(write_png_picture(folder.file("a.png"), rgb));
    ASSERT_TRUE(write_png_picture(folder.file("a-interlaced.png"), rgb, png_interlaced()));
    write_bytes(folder.file("a.z7"), encode_predictive(rgba));
    write_bytes(folder.file("a.z6"), encode_predictive(rgb, "# size follows\n"));
    write_bytes(folder.file("a.p6"), encode_p6(rgb));
    write_bytes(folder.file("a.p3"), encode_p3(rgb));

    // One expected chain serves every format, so a reader that differs in row order, channel order
    // or mip filter fails here.
    Bytes expected = expected_chain(rgb);
    Decoded png = read_png(folder.file("a.png"));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.channels, 3);
    EXPECT_EQ(png.block, expected) << "PNG";
    EXPECT_EQ(read_png(folder.file("a-interlaced.png")).block, expected) << "interlaced PNG";
    // For the Z7 file this also shows that alpha is dropped before the chain is built: the result
    // equals the chain of the plain RGB picture, without alpha weighting.
    for (const char *name : {"a.z7", "a.z6", "a.p6", "a.p3"}) {
        Decoded d = read_rgb(folder.file(name));
        ASSERT_TRUE(d.ok) << name;
        EXPECT_EQ(d.width, 7) << name;
        EXPECT_EQ(d.height, 5) << name;
        EXPECT_EQ(d.block, expected) << name;
    }

    // As RGBA: the PNG with its alpha and the Z7 decode alike; an RGB PNG
    // gets alpha 255 and a block for its whole chain.
    ASSERT_TRUE(write_png_picture(folder.file("b.png"), rgba));
    Bytes expected_rgba = expected_chain(rgba);
    EXPECT_EQ(read_png(folder.file("b.png")).block, expected_rgba);
    EXPECT_EQ(read_rgba(folder.file("b.png")).block, expected_rgba);
    EXPECT_EQ(read_rgba(folder.file("a.z7")).block, expected_rgba);
    EXPECT_EQ(read_rgba(folder.file("a.png")).block, expected_chain(with_channels(rgb, 4)));
}

TEST(ImageRead, PredictiveChannels)
{
    TempFolder folder;
    // A "Z6" image read as RGBA predicts its fourth channel with residual 0:
    // it is 0 throughout.
    Picture rgb = test_picture(6, 4, 3);
    write_bytes(folder.file("c.z6"), encode_predictive(rgb));
    Decoded d = read_rgba(folder.file("c.z6"));
    ASSERT_TRUE(d.ok);
    // The fixture's fourth channel is overwritten with 0 before the expected chain is built,
    // because alpha takes part in the mip filter and so affects the colours of the lower levels
    // too.
    Picture expected = with_channels(rgb, 4);
    for (size_t i = 3; i < expected.pixels.size(); i += 4)
        expected.pixels[i] = 0;
    EXPECT_EQ(d.block, expected_chain(expected));

    // Residuals given by hand.
    struct Case {
        // A value is its prediction plus the residual, modulo 256, for each channel on its own.
        // The prediction is left + above - above-left, clamped to a byte; the first pixel predicts
        // from 0, the rest of the first row from the left and the first column from above. In the
        // last case 250 + 10 = 260 is stored as 4: the prediction clamps, but the sum wraps.
        const char *what;
        std::string header;
        Bytes residuals;
        Bytes level0;
    } cases[] = {
        {"all zero is black", "Z6 2 2\n", Bytes(12, 0), Bytes(12, 0)},
        {"first row predicts from the left", "Z6 3 1\n", {10, 10, 10, 0, 0, 0, 0, 0, 0}, Bytes(9, 10)},
        {"first column predicts from above", "Z6 1 2\n", {7, 8, 9, 1, 1, 1}, {7, 8, 9, 8, 9, 10}},
        // above 200, left 200, above-left 10: 390 clamps to 255.
        {"prediction clamps", "Z6 2 2\n", {10, 10, 10, 190, 190, 190, 190, 190, 190, 0, 0, 0},
         {10, 10, 10, 200, 200, 200, 200, 200, 200, 255, 255, 255}},
        {"values wrap", "Z6 2 1\n", {250, 0, 0, 10, 0, 0}, {250, 0, 0, 4, 0, 0}},
    };
    for (const Case &c : cases) {
        // The residuals start right behind the header's newline, interleaved by channel.
        Bytes file(c.header.begin(), c.header.end());
        file.insert(file.end(), c.residuals.begin(), c.residuals.end());
        write_bytes(folder.file("hand.z6"), file);
        Decoded r = read_rgb(folder.file("hand.z6"));
        ASSERT_TRUE(r.ok) << c.what;
        // Only level 0 is compared, since the block also holds the mip levels behind it.
        EXPECT_EQ(Bytes(r.block.begin(), r.block.begin() + c.level0.size()), c.level0) << c.what;
    }
}

TEST(ImageRead, NetpbmScalingAndGrey)
{
    TempFolder folder;
    // With a maxval of 15, sample 7 becomes 7 * 255 / 15 = 119.
    Bytes p6 = {'P', '6', ' ', '2', ' ', '1', ' ', '1', '5', '\n', 15, 7, 0, 15, 15, 15};
    write_bytes(folder.file("m.ppm"), p6);
    Decoded d = read_rgb(folder.file("m.ppm"));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(level(d.block, 2, 1, 3, 0), (Bytes{255, 119, 0, 255, 255, 255}));
    // placeholder
    EXPECT_EQ(level(d.block, 2, 1, 3, 1), (Bytes{255, 187, 127}));

    // Every sample becomes (v * 255) / maxval with its low byte kept, also
    // outside 0..maxval: 5000 gives 12750 (byte 206), -5 gives -12 (244).
    write_text(folder.file("t.ppm"), "P3 2 1 100\n100 50 5000 -5 0 100\n");
    // Division cuts towards zero: 50 * 255 / 100 is 127, and the negative sample goes to -12
    // rather than -13.
    EXPECT_EQ(level(read_rgb(folder.file("t.ppm")).block, 2, 1, 3, 0), (Bytes{255, 127, 206, 244, 0, 255}));

    // The comment line between the magic and the sides must be skipped. With a maxval of 255 the
    // samples come through unchanged.
    Bytes p5 = {'P', '5', '\n', '#', ' ', 'c', '\n', '3', ' ', '1', '\n', '2', '5', '5', '\n', 0, 128, 255};
    write_bytes(folder.file("g.pgm"), p5);
    Decoded g = read_pgm(folder.file("g.pgm"));
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.block, (Bytes{0, 128, 255}));
    // Header and samples stand on one line, so any blank separates numbers. A maxval of 3 makes
    // each step 85.
    write_text(folder.file("g2.pgm"), "P2 2 2 3 0 1 2 3");
    EXPECT_EQ(read_pgm(folder.file("g2.pgm")).block, (Bytes{0, 85, 170, 255}));

    write_bytes(folder.file("not.pgm"), encode_p6(test_picture(2, 2, 3)));
    EXPECT_FALSE(read_pgm(folder.file("not.pgm")).ok) << "a PGM reader refuses P6";
}

TEST(ImageRead, ShortTextAndPredictiveDataReadAsTheFormatsSay)
{
    // Text images: a missing number counts as -1 before scaling. Predictive
    // images: a residual past the end of the file reads as 255. Either way
    // the block is whole and carries its chain. Any maxval from 1 up scales.
    auto file = [](const std::string &text, const Bytes &data = {}) {
        // Header text and raw bytes are joined with nothing between them, so a case's text must
        // end with whatever separator its format needs.
        Bytes out(text.begin(), text.end());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    };
    // The grey flag picks the reader and also decides whether the expected block has mip levels.
    // For the missing residuals, 255 acts as -1 modulo 256: the second pixel predicted from 10
    // becomes 10 + 255 = 265, stored as 9.
    struct Case {
        const char *what;
        bool grey;
        Bytes file;
        int width, height;
        Bytes level0;
    } cases[] = {
        {"text numbers missing", false, file("P3 2 1 255\n1 2 3 4\n"), 2, 1, {1, 2, 3, 4, 255, 255}},
        // -1 * 255 / 15 = -17, byte 239.
        {"missing numbers are scaled", false, file("P3 2 1 15\n15 7"), 2, 1, {255, 119, 239, 239, 239, 239}},
        {"a word where a number belongs", false, file("P3 1 2 255\n1 2 x 4 5 6\n"), 1, 2, {1, 2, 255, 255, 255, 255}},
        // The data ends at the first byte that cannot be a sample: a lone
        // sign ends it too, and no later number is taken.
        {"a lone sign ends the numbers", false, file("P3 1 2 255\n1 2 - 4 5 6\n"), 1, 2, {1, 2, 255, 255, 255, 255}},
        {"a word right after the header", false, file("P3 3 2 255\nx"), 3, 2, Bytes(18, 255)},
        {"a grey word ends the numbers", true, file("P2 3 1 255\n7 +\n8\n"), 3, 1, {7, 255, 255}},
        {"grey text numbers missing", true, file("P2 3 1 255\n1 2\n"), 3, 1, {1, 2, 255}},
        {"no text numbers at all", true, file("P2 2 2 255"), 2, 2, {255, 255, 255, 255}},
        // The second pixel: its left neighbour (10, 20, 30) plus 255.
        {"predictive residuals missing", false, file("Z6 2 1\n", {10, 20, 30}), 2, 1, {10, 20, 30, 9, 19, 29}},
        {"predictive data missing", false, file("Z6 1 2\n"), 1, 2, {255, 255, 255, 254, 254, 254}},
        // 255 * 255 / 65536 is 0.
        {"maxval above 65535", false, file("P6 1 2 65536\n", {255, 255, 255, 1, 0, 0}), 1, 2, Bytes(6, 0)},
    };
    TempFolder folder;
    for (const Case &c : cases) {
        // Every case overwrites the same file, so the reader can only go by the content and not by
        // the name.
        std::string path = folder.file("short");
        write_bytes(path, c.file);
        Decoded d = c.grey ? read_pgm(path) : read_rgb(path);
        ASSERT_TRUE(d.ok) << c.what;
        EXPECT_EQ(d.width, c.width) << c.what;
        EXPECT_EQ(d.height, c.height) << c.what;
        Picture picture{c.width, c.height, c.grey ? 1 : 3, c.level0};
        // The chain is built from the filled-in pixels, so substituted values must be in place
        // before the mip levels are made.
        EXPECT_EQ(d.block, c.grey ? c.level0 : expected_chain(picture)) << c.what;
    }
}

// A reader told the size to expect refuses any other with -1 and the
// header's size, before it reads a pixel: the huge pictures below would
// otherwise be decoded in full (missing data reads as 255 or -1). A header
// that is broken anyway is a plain failure.
TEST(ImageRead, ExpectedSizeIsCheckedBeforeAnyPixel)
{
    // This is both the content of the one file that must decode and the source of its expected
    // chain.
    const Picture picture = test_picture(4, 4, 3);
    // Three results are told apart: 1 is a decoded picture, -1 a sound header with another size,
    // which is reported, and 0 a plain failure that leaves the sizes at -7. A 4 x 4 RGB picture
    // needs 48 bytes, so the case with 47 has the right size but fails on its data. Maxval 0
    // together with another size gives 0, so the whole header is judged before the size.
    struct Case {
        const char *what;
        bool grey;
        Bytes file;
        int ok, width, height;  // result and the size reported
    } cases[] = {
        {"predictive, huge", false, text_then("Z7 16000 16000\n", 0), -1, 16000, 16000},
        {"text, huge", false, text_then("P3 8000 8000 255\n", 0), -1, 8000, 8000},
        {"binary, sides swapped", false, text_then("P6 4 5 255\n", 60), -1, 4, 5},
        {"grey, other size", true, text_then("P5 3 2 255\n", 6), -1, 3, 2},
        {"the expected size", false, encode_p6(picture), 1, 4, 4},
        {"the expected size, data short", false, text_then("P6 4 4 255\n", 47), 0, -7, -7},
        {"other size, maxval 0", false, text_then("P6 8 8 0\n", 192), 0, -7, -7},
        {"height missing", true, text_then("P5 8\n", 0), 0, -7, -7},
    };
    TempFolder folder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = folder.file("expected");
        write_bytes(path, c.file);
        StreamPtr stream(stream_open(path.c_str(), "rb"));
        ASSERT_TRUE(stream);
        const int expected[2] = {4, 4};
        unsigned char *pixels = nullptr;
        int w = -7, h = -7;
        int ok = c.grey ? image_read_pgm(stream.get(), &pixels, &w, &h, expected)
                        : image_read_rgb(stream.get(), &pixels, &w, &h, expected);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // The test is for exactly 1, because -1 is also true in a condition, and take would then
        // copy from a null pointer.
        if (ok == 1) {
            EXPECT_EQ(take(ok, pixels, w, h, 3, true).block, expected_chain(picture));
        } else {
            // A refusal hands out no block, so there is nothing to free.
            EXPECT_EQ(pixels, nullptr);
        }
    }
}

TEST(ImageRead, PngKinds)
{
    TempFolder folder;
    // Palette with a transparency chunk: RGBA.
    PngOptions palette = png_palette({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {255, 0, 128});
    // The pixels are palette indexes, and the second list holds one alpha per palette entry, so
    // index 2 becomes blue with alpha 128.
    ASSERT_TRUE(write_png_file(folder.file("p.png"), 3, 1, {0, 1, 2}, palette));
    Decoded p = read_png(folder.file("p.png"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.channels, 4);
    EXPECT_EQ(level(p.block, 3, 1, 4, 0), (Bytes{255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128}));

    // A palette without one: RGB.
    palette.trns.clear();
    // The indexes are reversed against the first file, so the expected colours also come out in
    // reverse.
    ASSERT_TRUE(write_png_file(folder.file("q.png"), 3, 1, {2, 1, 0}, palette));
    Decoded q = read_png(folder.file("q.png"));
    EXPECT_EQ(q.channels, 3);
    EXPECT_EQ(level(q.block, 3, 1, 3, 0), (Bytes{0, 0, 255, 0, 255, 0, 255, 0, 0}));

    // Grey, grey with alpha and 16-bit colour become 8-bit RGB(A).
    ASSERT_TRUE(write_png_file(folder.file("g.png"), 2, 1, {10, 200}, png_options(PNG_COLOR_TYPE_GRAY)));
    // The last three bytes are the 1 x 1 mip level: (10 + 200) / 2 = 105.
    EXPECT_EQ(read_png(folder.file("g.png")).block, (Bytes{10, 10, 10, 200, 200, 200, 105, 105, 105}));
    ASSERT_TRUE(write_png_file(folder.file("ga.png"), 1, 1, {10, 99}, png_options(PNG_COLOR_TYPE_GRAY_ALPHA)));
    EXPECT_EQ(read_png(folder.file("ga.png")).block, (Bytes{10, 10, 10, 99}));
    // One byte holds all eight pixels, highest bit first: 0xb4 is 10110100, and each 1 becomes
    // white and each 0 black.
    ASSERT_TRUE(write_png_file(folder.file("g2.png"), 8, 1, {0xb4}, png_options(PNG_COLOR_TYPE_GRAY, 1)));
    EXPECT_EQ(level(read_png(folder.file("g2.png")).block, 8, 1, 3, 0),
              (Bytes{255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(write_png_file(folder.file("c16.png"), 1, 1, {0x12, 0x34, 0xab, 0xcd, 0xff, 0x00},
                               png_options(PNG_COLOR_TYPE_RGB, 16)));
    // Of each 16-bit sample only the high byte, which comes first in the file, is kept: 0x1234
    // gives 0x12.
    EXPECT_EQ(read_png(folder.file("c16.png")).block, (Bytes{0x12, 0xab, 0xff}));

    // "[mip_max_alpha]" in a text chunk keeps the largest alpha in the chain.
    Picture red{2, 2, 4, {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 9, 9, 9, 0}};
    ASSERT_TRUE(write_png_picture(folder.file("plain.png"), red));
    ASSERT_TRUE(write_png_picture(folder.file("max.png"), red, png_with_text("keep edges [mip_max_alpha] please")));
    // One alpha of 255 among four pixels averages to 63, while the flag keeps 255. The colours are
    // the same either way, since only the red pixel has any weight.
    EXPECT_EQ(level(read_png(folder.file("plain.png")).block, 2, 2, 4, 1), (Bytes{255, 0, 0, 63}));
    EXPECT_EQ(level(read_png(folder.file("max.png")).block, 2, 2, 4, 1), (Bytes{255, 0, 0, 255}));
    ASSERT_TRUE(write_png_picture(folder.file("max-after.png"), red, png_with_text_after("[mip_max_alpha]")));
    Bytes after = read_bytes(folder.file("max-after.png"));
    // Gives the offset of the first place where the four type letters stand in the file. Comparing
    // two offsets proves the chunk order, without which this case would only repeat the one before
    // it.
    auto chunk_at = [&after](const char *type) {
        return std::search(after.begin(), after.end(), type, type + 4) - after.begin();
    };
    ASSERT_GT(chunk_at("tEXt"), chunk_at("IDAT")) << "the text chunk lies behind the image data";
    EXPECT_EQ(level(read_png(folder.file("max-after.png")).block, 2, 2, 4, 1), (Bytes{255, 0, 0, 255}))
        << "a text chunk behind the image data counts too";
}

TEST(ImageRead, Gray16)
{
    TempFolder folder;
    // 8-bit grey widens by repeating the byte.
    ASSERT_TRUE(write_png_file(folder.file("g8.png"), 3, 1, {0, 1, 255}, png_options(PNG_COLOR_TYPE_GRAY)));
    Gray g8 = read_gray16(folder.file("g8.png"));
    ASSERT_TRUE(g8.ok);
    // Repeating the byte is the same as multiplying by 257, so 1 becomes 0x0101 = 257 and 255
    // reaches 65535 exactly.
    EXPECT_EQ(g8.samples, (std::vector<uint16_t>{0, 257, 65535}));

    // Colour turns grey; white and black keep their ends, alpha drops.
    ASSERT_TRUE(write_png_file(folder.file("rgba.png"), 2, 1, {255, 255, 255, 0, 0, 0, 0, 255},
                               png_options(PNG_COLOR_TYPE_RGB_ALPHA)));
    // The white pixel has alpha 0 and still reads as 65535: alpha is dropped, not multiplied in.
    Gray c = read_gray16(folder.file("rgba.png"));
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.samples, (std::vector<uint16_t>{65535, 0}));

    // A palette image with a transparency chunk still gives one channel.
    PngOptions palette = png_palette({{0, 0, 0}, {255, 255, 255}}, {0, 255});
    ASSERT_TRUE(write_png_file(folder.file("pal.png"), 2, 1, {1, 0}, palette));
    // The indexes are 1 then 0, so white comes first.
    EXPECT_EQ(read_gray16(folder.file("pal.png")).samples, (std::vector<uint16_t>{65535, 0}));
}

// ---------------------------------------------------------------------------
// Writing.

TEST(ImageWrite, Gray16RoundTrip)
{
    TempFolder folder;
    const int w = 5, h = 3;
    // Samples whose two bytes differ, such as 0x1234, 0xff00 and 0x00ff, would come back changed
    // if the byte order were swapped on only one of the two ways.
    std::vector<uint16_t> samples = {0, 1, 255, 256, 65535, 0x1234, 0xff00, 0x00ff, 32768, 32767,
                                     7, 0xfffe, 0x8001, 4242, 60000};
    std::string path = folder.file("height.png");
    ASSERT_TRUE(png_write_gray16(path.c_str(), samples.data(), w, h));
    EXPECT_TRUE(pngcheck_passes(path));
    Bytes file = read_bytes(path);
    // The signature takes 8 bytes, the first chunk's length and type 8 more, and width and height
    // another 8. That puts the bit depth at offset 24 and the colour type at 25.
    ASSERT_GT(file.size(), 26u);
    EXPECT_EQ(file[24], 16) << "bit depth";
    EXPECT_EQ(file[25], PNG_COLOR_TYPE_GRAY);
    Gray back = read_gray16(path);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_EQ(back.samples, samples);

    // Read as colour, the 16-bit samples keep their high bytes.
    Decoded colour = read_png(path);
    ASSERT_TRUE(colour.ok);
    // Grey is spread over three channels, so sample 5 (0x1234) starts at byte 15 and sample 6
    // (0xff00) at byte 18.
    EXPECT_EQ(colour.block[3 * 5], 0x12);
    EXPECT_EQ(colour.block[3 * 6], 0xff);
}

TEST(ImageWrite, RgbIsFlippedAndChecks)
{
    TempFolder folder;
    Picture p = test_picture(9, 4, 3);
    // A row of one plain colour makes the direction of the flip visible without relying on the
    // fixture's pattern.
    for (int x = 0; x < 9; x++) {  // the block's first row is red
        p.pixels[x * 3] = 255;
        p.pixels[x * 3 + 1] = p.pixels[x * 3 + 2] = 0;
    }
    std::string path = folder.file("shot.png");
    ASSERT_TRUE(png_write_rgb(path.c_str(), p.pixels.data(), 9, 4));
    EXPECT_TRUE(pngcheck_passes(path));
    Decoded back = read_png(path);
    ASSERT_TRUE(back.ok);
    Picture flipped = p;
    // Row y of the expected picture is row 3 - y of the source; a row is 9 * 3 = 27 bytes.
    for (int y = 0; y < 4; y++)
        std::copy(p.at(0, 3 - y), p.at(0, 3 - y) + 27, &flipped.pixels[y * 27]);
    EXPECT_EQ(level(back.block, 9, 4, 3, 0), flipped.pixels);
    // Byte 81 is the start of the fourth and last row, where the block's first row must end up.
    EXPECT_EQ(level(back.block, 9, 4, 3, 0)[3 * 9 * 3], 255) << "bottom row red";

    // RGBA and grey with alpha through the general writer.
    Picture rgba = test_picture(6, 6, 4);
    std::string rgba_path = folder.file("rgba.png");
    // Unlike png_write_rgb, this writer keeps the row order: the result is compared with the
    // unflipped picture.
    ASSERT_TRUE(png_write_image(rgba_path.c_str(), rgba.pixels.data(), 6, 6, 4, 8));
    EXPECT_TRUE(pngcheck_passes(rgba_path));
    EXPECT_EQ(read_png(rgba_path).block, expected_chain(rgba));
}

TEST(ImageWrite, EncodingInMemoryGivesTheFileBytes)
{
    TempFolder folder;
    struct Kind {
        int channels, depth, colour_type;
    };
    const Kind kinds[] = {{1, 8, PNG_COLOR_TYPE_GRAY},       {2, 8, PNG_COLOR_TYPE_GRAY_ALPHA},
                          {3, 8, PNG_COLOR_TYPE_RGB},        {4, 8, PNG_COLOR_TYPE_RGB_ALPHA},
                          {2, 16, PNG_COLOR_TYPE_GRAY_ALPHA}, {4, 16, PNG_COLOR_TYPE_RGB_ALPHA}};
    for (const Kind &k : kinds) {
        SCOPED_TRACE(::testing::Message() << k.channels << " channels, depth " << k.depth);
        const int w = 7, h = 5;
        // The buffer is sized in bytes, so a depth of 16 doubles it.
        Bytes pixels(static_cast<size_t>(w) * h * k.channels * (k.depth / 8));
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = static_cast<unsigned char>(i * 37 + 11);
        // The old content must be gone afterwards; if the encoder appended, the signature byte
        // checked at offset 0 would be 1.
        Bytes encoded = {1, 2, 3};  // replaced, not appended to
        ASSERT_TRUE(png_encode_image(&encoded, pixels.data(), w, h, k.channels, k.depth));
        ASSERT_GT(encoded.size(), 26u);
        EXPECT_EQ(encoded[0], 0x89);
        EXPECT_EQ(encoded[24], k.depth) << "bit depth";
        EXPECT_EQ(encoded[25], k.colour_type);
        Bytes again;
        ASSERT_TRUE(png_encode_image(&again, pixels.data(), w, h, k.channels, k.depth));
        EXPECT_EQ(again, encoded) << "same pixels, same bytes";

        std::string path = folder.file("kind.png");
        ASSERT_TRUE(png_write_image(path.c_str(), pixels.data(), w, h, k.channels, k.depth));
        // The file writer and the memory encoder must agree byte for byte, so either can stand in
        // for the other.
        EXPECT_EQ(read_bytes(path), encoded);
        EXPECT_TRUE(pngcheck_passes(path));
    }

    // Refused arguments and libpng's own refusal leave the bytes empty.
    Picture p = test_picture(4, 4, 3);
    // Each row spoils one argument of a call that would otherwise be valid, so a refusal can be
    // traced to that argument.
    struct Refused {
        const char *what;
        const void *pixels;
        int width, height, channels, depth;
    };
    const Refused refused[] = {
        {"no pixels", nullptr, 4, 4, 3, 8},
        {"no channels", p.pixels.data(), 4, 4, 0, 8},
        {"five channels", p.pixels.data(), 4, 4, 5, 8},
        {"depth 4", p.pixels.data(), 4, 4, 3, 4},
        {"negative width", p.pixels.data(), -1, 4, 3, 8},
        {"too tall", p.pixels.data(), 4, IMAGE_MAX_SIDE + 1, 3, 8},
        {"zero width", p.pixels.data(), 0, 4, 3, 8},
    };
    for (const Refused &r : refused) {
        // Filled beforehand, so that an empty vector afterwards proves the encoder cleared it.
        Bytes encoded = {1, 2, 3};
        EXPECT_FALSE(png_encode_image(&encoded, r.pixels, r.width, r.height, r.channels, r.depth)) << r.what;
        EXPECT_TRUE(encoded.empty()) << r.what;
    }
    // With no vector to write to, the call must return false rather than use the null pointer.
    EXPECT_FALSE(png_encode_image(nullptr, p.pixels.data(), 4, 4, 3, 8));
}

TEST(ImageWrite, ReplacesAtomically)
{
    TempFolder folder;
    // The folder "sub" does not exist yet; the first write has to create it.
    std::string path = folder.file("sub/shot.png");
    // The two pictures differ in width, so the width alone tells which one the file holds.
    Picture first = test_picture(4, 4, 3), second = test_picture(8, 2, 3);
    ASSERT_TRUE(png_write_rgb(path.c_str(), first.pixels.data(), 4, 4)) << "folders along the path are made";
    ASSERT_TRUE(png_write_rgb(path.c_str(), second.pixels.data(), 8, 2));
    EXPECT_EQ(read_png(path).width, 8) << "replaced";
    Bytes before = read_bytes(path);

    // A write that fails part way (libpng refuses a zero width) leaves the
    // old file as it was and no temporary file behind.
    EXPECT_FALSE(png_write_rgb(path.c_str(), first.pixels.data(), 0, 4));
    EXPECT_EQ(read_bytes(path), before);
    // The picture itself is the one regular file allowed; a temporary file left by the failed
    // write would make it two.
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder.file("sub")))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1);

    // "shot.png" is a file, so the folder this path needs cannot be created, and the write must
    // report that.
    EXPECT_FALSE(png_write_rgb(folder.file("sub/shot.png/inside.png").c_str(), first.pixels.data(), 4, 4))
        << "a path through a file";
}

TEST(ImageWrite, DataNameGoesToTheFirstDataFolder)
{
    data_dir_reset();
    const char *home = data_dir(0);
    ASSERT_NE(home, nullptr);
    // The process id keeps test processes running at the same time from writing the same file.
    std::string name = "screenshots/test-" + std::to_string(getpid()) + ".png";
    Picture p = test_picture(3, 2, 3);
    ASSERT_TRUE(png_write_rgb(("@" + name).c_str(), p.pixels.data(), 3, 2));
    // The name is joined directly to the folder, so data_dir must return it with its closing
    // slash.
    std::string written = std::string(home) + name;
    EXPECT_TRUE(pngcheck_passes(written));
    EXPECT_EQ(read_png("@" + name).width, 3);
    // This picture lies outside any TempFolder, so the test deletes it itself.
    std::remove(written.c_str());
}

// ---------------------------------------------------------------------------
// Hostile files: every reader refuses them without a crash, an overrun or an
// allocation the size of the claim, and leaves its out-parameters alone.

namespace {

// Writes the highest byte first, the order PNG uses for its numbers: 4 becomes 0, 0, 0, 4.
void put32(Bytes &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

// The length counts only the data, while the CRC covers type and data together. A bad CRC is the
// right one plus 1, which leaves the rest of the chunk well formed.
void chunk(Bytes &out, const char *type, const Bytes &data, bool good_crc = true)
{
    put32(out, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))) + (good_crc ? 0 : 1));
}

// A PNG header claiming width x height, then the start of its data only.
Bytes hostile_png(uint32_t width, uint32_t height, int colour_type, int rows_present, bool good_crc = true)
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    // After the sides come bit depth 8, the colour type, and zeros for compression, filter and
    // interlace method.
    ihdr.insert(ihdr.end(), {8, static_cast<unsigned char>(colour_type), 0, 0, 0});
    chunk(out, "IHDR", ihdr, good_crc);
    if (rows_present > 0) {
        int channels = colour_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : colour_type == PNG_COLOR_TYPE_RGB ? 3 : 1;
        // Each row is one filter byte followed by its pixels. The width is widened to size_t
        // first, so that the product is not computed in 32 bits.
        Bytes raw(static_cast<size_t>(rows_present) * (1 + static_cast<size_t>(width) * channels), 0);
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        Bytes packed(size);
        compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
        // Only half of the compressed stream goes into the chunk, whose length and CRC are still
        // right. A reader therefore meets the damage while inflating and not in the chunk's frame.
        packed.resize(size / 2);  // the stream breaks off
        chunk(out, "IDAT", packed);
    }
    return out;
}

// Names which of the read helpers a hostile case goes through.
enum Reader { RGB, PGM, PNG, RGBA, GRAY16 };

}  // namespace

TEST(ImageRead, HostileFilesAreRefused)
{
    // Where possible a case has one thing wrong: "maxval 0" carries all 48 bytes that a 4 x 4
    // picture needs, and the side over the limit comes with its full data. The width 4294967299 is
    // 2^32 + 3, which would become 3 in 32 bits; such a row needs 9 bytes and only 2 follow, so
    // the file is refused even then.
    struct Case {
        const char *what;
        Reader reader;
        Bytes file;
    } cases[] = {
        {"maxval 0", RGB, text_then("P6 4 4 0\n", 48)},
        {"maxval 0, text", RGB, text_then("P3 1 1 0\n1 2 3\n", 0)},
        {"maxval 0, grey", PGM, text_then("P5 2 2 0\n", 4)},
        {"maxval 0, grey text", PGM, text_then("P2 1 1 0\n0\n", 0)},
        {"maxval negative", RGB, text_then("P6 1 1 -255\n", 3)},
        {"maxval missing", RGB, text_then("P3 1 1\n", 0)},
        {"negative width", RGB, text_then("P6 -3 4 255\n", 48)},
        {"zero width", RGB, text_then("P6 0 4 255\n", 48)},
        {"zero height, grey", PGM, text_then("P5 4 0 255\n", 4)},
        {"height missing", RGB, text_then("P6 4\n", 0)},
        {"sides overflow int", RGB, text_then("P6 2147483647 2147483647 255\n", 64)},
        {"width wraps round to 3, data short", RGB, text_then("P6 4294967299 1 255\n", 2)},
        {"side over the limit", RGB, text_then("P6 32769 1 255\n", 32769 * 3)},
        {"block over the byte limit", RGB, text_then("P6 30000 30000 255\n", 100)},
        {"claims far more than it holds", RGB, text_then("P6 16000 16000 255\n", 100)},
        {"binary data short", RGB, text_then("P6 4 4 255\n", 47)},
        {"grey data short", PGM, text_then("P5 4 4 255\n", 15)},
        {"not a grey magic", PGM, text_then("P6 1 1 255\n", 3)},
        {"unknown magic", RGB, text_then("Z9 2 2\n", 16)},
        {"empty file", RGB, {}},
        {"predictive without sides", RGB, text_then("Z6\n", 0)},
        {"predictive negative side", RGB, text_then("Z7 -1 5\n", 20)},
        {"predictive over the byte limit", RGB, text_then("Z7 30000 30000\n", 100)},
        {"predictive over the side limit", RGB, text_then("Z6 32769 1\n", 0)},
        {"predictive zero height", RGB, text_then("Z6 4 0\n", 0)},
        {"predictive as RGBA claims far more", RGBA, text_then("Z7 40000 2\n", 100)},
        {"PNG signature only", PNG, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}},
        {"PNG header with a bad CRC", PNG, hostile_png(4, 4, PNG_COLOR_TYPE_RGB, 4, false)},
        {"PNG a million pixels wide", PNG, hostile_png(1000000, 1000000, PNG_COLOR_TYPE_RGB, 0)},
        {"PNG over the byte limit", PNG, hostile_png(30000, 30000, PNG_COLOR_TYPE_RGB_ALPHA, 8)},
        {"PNG data broken off", PNG, hostile_png(16000, 16000, PNG_COLOR_TYPE_RGB, 8)},
        {"PNG data broken off, as RGBA", RGBA, hostile_png(16000, 16000, PNG_COLOR_TYPE_RGB, 8)},
        {"PNG data broken off, grey", GRAY16, hostile_png(30000, 30000, PNG_COLOR_TYPE_GRAY, 8)},
        {"PNG wide grey", GRAY16, hostile_png(1000000, 1, PNG_COLOR_TYPE_GRAY, 0)},
        {"PPM given to the PNG reader", PNG, text_then("P6 1 1 255\n", 3)},
        {"PPM given to the grey PNG reader", GRAY16, text_then("P6 1 1 255\n", 3)},
    };
    TempFolder folder;
    for (const Case &c : cases) {
        std::string path = folder.file("hostile");
        write_bytes(path, c.file);
        // Starting ok at -1 means the check for 0 below holds only if a reader was really called
        // and refused the file.
        int ok = -1, w = -7, h = -7;
        switch (c.reader) {
        case RGB: {
            Decoded d = read_rgb(path);
            ok = d.ok, w = d.width, h = d.height;
            break;
        }
        case PGM: {
            Decoded d = read_pgm(path);
            ok = d.ok, w = d.width, h = d.height;
            break;
        }
        case PNG: {
            Decoded d = read_png(path);
            ok = d.ok, w = d.width, h = d.height;
            // Checked only here, because of these helpers only read_png gets its channel count
            // from the reader.
            EXPECT_EQ(d.channels, -7) << c.what;
            break;
        }
        case RGBA: {
            Decoded d = read_rgba(path);
            ok = d.ok, w = d.width, h = d.height;
            break;
        }
        case GRAY16: {
            Gray g = read_gray16(path);
            ok = g.ok, w = g.width, h = g.height;
            break;
        }
        }
        EXPECT_EQ(ok, 0) << c.what;
        // Still -7, so the sizes claimed by the refused header did not reach the caller.
        EXPECT_EQ(w, -7) << c.what;
        EXPECT_EQ(h, -7) << c.what;
    }
}
