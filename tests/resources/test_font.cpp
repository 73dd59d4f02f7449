/*
 * Checks fonts from three sides: cutting a glyph sheet into cells, measuring text with the
 * resulting advances, and putting glyphs into an image in memory or into the GL window. Small
 * sheets are painted by hand so that the expected widths and colours can be worked out on paper,
 * while the built sheets are held to looser bounds. Parsing writes into the sheet it is given: it
 * clears the cell starts and builds the mip chain behind the base image. The main and number fonts
 * are globals shared between tests, so a test that parses into them frees them first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "image_fixture.h"
#include "resources/font.h"
#include "resources/image.h"
#include "test_gl_context.h"

namespace {

using Rgba = std::vector<unsigned char>;

// A glyph sheet in a block with room for its chain: every pixel fill, the
// marker at (0, 0) and at the given cell starts.
struct Sheet {
    int width, height;
    Bytes block;

    Sheet(int w, int h, const Rgba &fill) : width(w), height(h), block(image_chain_bytes(w, h, 4))
    {
        // Fills the base image only. The bytes behind it are where font_parse_sheet builds the
        // smaller levels, so a block of just w * h * 4 bytes would be overrun.
        for (int i = 0; i < w * h; i++)
            std::copy(fill.begin(), fill.end(), &block[i * 4]);
    }
    // Byte offset of a pixel, rows top first: on a sheet 12 wide, (5, 4) is pixel 4 * 12 + 5 = 53
    // and starts at byte 212.
    unsigned char *at(int x, int y) { return &block[(static_cast<size_t>(y) * width + x) * 4]; }
    void set(int x, int y, const Rgba &colour) { std::copy(colour.begin(), colour.end(), at(x, y)); }
    // A copy the font may own and free.
    unsigned char *owned() const
    {
        // Copies the block as it stands at the call. Taken after font_parse_sheet the copy has its
        // cell starts cleared; taken before, it would carry the marker colour into drawn digits.
        unsigned char *copy = static_cast<unsigned char *>(std::malloc(block.size()));
        std::memcpy(copy, block.data(), block.size());
        return copy;
    }
};

// The alpha is not zero, so a cell start that was left uncleared would show up as ink in the
// drawing tests.
const Rgba MARKER = {10, 20, 30, 40};
const Rgba CLEAR = {255, 255, 255, 0};

// The glyph's left, top, right and bottom as fractions of the sheet, put in a vector so that whole
// rectangles can be compared and printed.
std::vector<float> rect(const Font &font, unsigned char c)
{
    return std::vector<float>(font.glyphs[c], font.glyphs[c] + 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// Glyph sheets.

TEST(FontSheet, CellsBandsAndWrapping)
{
    // 12 x 8, two bands of 4 rows: cells [0, 3), [3, 7), [7, 12) and
    // [0, 5), [5, 12). Any colour may be the marker.
    Sheet sheet(12, 8, {255, 255, 255, 90});
    for (auto [x, y] : {std::pair{0, 0}, {3, 0}, {7, 0}, {0, 4}, {5, 4}})
        sheet.set(x, y, MARKER);
    sheet.set(2, 2, MARKER);  // inside a cell: neither a start nor cleared
    sheet.set(9, 1, {0, 0, 0, 255});
    Font font{};
    // Six characters meet five cells, so the return value is the number of cells found and not the
    // length of the list. The sixth character starts over at the first cell.
    EXPECT_EQ(font_parse_sheet(&font, sheet.block.data(), 12, 8, "ab-def"), 5);
    EXPECT_EQ(font.width, 12);
    EXPECT_EQ(font.height, 8);
    // Three of 12 columns and four of 8 rows, hence 3/12 and 0.5. The edges are shared: the right
    // of 'a' is the left of 'b', and the last cell of a band ends at the sheet's edge.
    EXPECT_EQ(rect(font, 'a'), (std::vector<float>{0, 0, 3 / 12.f, 0.5f}));
    EXPECT_EQ(rect(font, 'b'), (std::vector<float>{3 / 12.f, 0, 7 / 12.f, 0.5f}));
    EXPECT_EQ(rect(font, '-'), (std::vector<float>{7 / 12.f, 0, 1, 0.5f}));
    EXPECT_EQ(rect(font, 'd'), (std::vector<float>{0, 0.5f, 5 / 12.f, 1}));
    EXPECT_EQ(rect(font, 'e'), (std::vector<float>{5 / 12.f, 0.5f, 1, 1}));
    EXPECT_EQ(rect(font, 'f'), rect(font, 'a')) << "past the last cell the first comes again";
    // An advance is the cell's width over the band's height, which measures it in line heights: 3
    // / 4 for 'a', 4 / 4 for 'b', 7 / 4 for 'e' and 5 / 4 for the hyphen.
    EXPECT_FLOAT_EQ(font.advances['a'], 0.75f);
    EXPECT_FLOAT_EQ(font.advances['b'], 1.0f);
    EXPECT_FLOAT_EQ(font.advances['e'], 1.75f);
    EXPECT_FLOAT_EQ(font.advances[' '], 1.25f) << "the space is as wide as the hyphen";
    // A character missing from the list keeps an empty rectangle but still gets a default advance,
    // so it takes up room in a line without showing anything.
    EXPECT_EQ(rect(font, 'z'), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_FLOAT_EQ(font.advances['z'], FONT_DEFAULT_ADVANCE);

    // The cell starts turned transparent white, the rest kept, and the chain
    // built from the cleared sheet.
    Sheet cleared(12, 8, {255, 255, 255, 90});
    for (auto [x, y] : {std::pair{0, 0}, {3, 0}, {7, 0}, {0, 4}, {5, 4}})
        cleared.set(x, y, CLEAR);
    cleared.set(2, 2, MARKER);
    cleared.set(9, 1, {0, 0, 0, 255});
    image_build_mips(cleared.block.data(), 12, 8, 4, 0);
    // Compares the whole block, chain included. Building the chain before clearing would fail
    // here, since the marker colour would be averaged into the smaller levels.
    EXPECT_EQ(sheet.block, cleared.block);
}

TEST(FontSheet, OneBandOfThreeCells)
{
    // No second marker stands in column 0, so the single band takes the full height of 3 rows and
    // the rectangles run from 0 to 1 vertically.
    Sheet sheet(9, 3, {255, 255, 255, 255});
    for (int x : {0, 3, 6})
        sheet.set(x, 0, MARKER);
    Font font{};
    EXPECT_EQ(font_parse_sheet(&font, sheet.block.data(), 9, 3, "0123"), 3);
    EXPECT_EQ(rect(font, '3'), rect(font, '0'));
    EXPECT_EQ(rect(font, '2'), (std::vector<float>{6 / 9.f, 0, 1, 1}));
    EXPECT_FLOAT_EQ(font.advances[' '], FONT_DEFAULT_ADVANCE) << "no hyphen in the list";
}

TEST(FontSheet, BuiltSheetsHoldTheirGlyphs)
{
    struct Case {
        const char *path;
        const char *list;
        int min_cells, max_cells;
    } cases[] = {
        {"@font.png", nullptr, 94, 96},
        {"@numbers.png", "0123456789", 10, 10},
        {"@numbers-condensed.png", "0123456789", 10, 10},
    };
    std::string main_list;
    // The 94 printable ASCII characters without the space, in code order. The space has no cell,
    // as its width comes from the hyphen.
    for (int c = 33; c <= 126; c++)
        main_list += static_cast<char>(c);
    float digit_advance[2] = {0, 0};
    float digit_cell[2] = {0, 0};  // pixels
    int index = 0;
    // The order of the cases matters: the main font comes first, so the two digit sheets have
    // index 1 and 2 and land in slots 0 and 1 of the digit arrays.
    for (const Case &c : cases) {
        unsigned char *pixels = nullptr;
        int w = 0, h = 0;
        ASSERT_TRUE(image_read_rgba(c.path, &pixels, &w, &h)) << c.path << " (RL_HOME=" << getenv("RL_HOME") << ")";
        // Copied before parsing, because parsing clears pixel (0, 0) and the colour is needed
        // again for the search at the end of the loop.
        Rgba marker(pixels, pixels + 4);
        Font font{};
        const char *list = c.list ? c.list : main_list.c_str();
        int cells = font_parse_sheet(&font, pixels, w, h, list);
        EXPECT_GE(cells, c.min_cells) << c.path;
        EXPECT_LE(cells, c.max_cells) << c.path;

        // Every character of the list has a cell of its own, one line high.
        std::set<std::vector<float>> distinct;
        for (const char *p = list; *p; p++) {
            unsigned char ch = static_cast<unsigned char>(*p);
            std::vector<float> r = rect(font, ch);
            EXPECT_LT(r[0], r[2]) << c.path << " '" << *p << "'";
            EXPECT_LT(r[1], r[3]) << c.path << " '" << *p << "'";
            EXPECT_GT(font.advances[ch], 0.1f) << c.path << " '" << *p << "'";
            EXPECT_LT(font.advances[ch], 1.2f) << c.path << " '" << *p << "'";
            distinct.insert(r);
        }
        // Two characters sharing a cell would collapse into one entry of the set, so equal sizes
        // prove that the list did not wrap round to the first cell.
        EXPECT_EQ(distinct.size(), std::strlen(list)) << c.path;
        if (!c.list) {
            EXPECT_EQ(w, 1024);
            EXPECT_EQ(h, 256);
            // Scaled back from a fraction to rows: a quarter of the 256 rows is 64.
            EXPECT_FLOAT_EQ((font.glyphs['A'][3] - font.glyphs['A'][1]) * h, 64.0f) << "bands of 64 rows";
            EXPECT_FLOAT_EQ((font.glyphs['~'][3] - font.glyphs['~'][1]) * h, 64.0f);
            EXPECT_GT(font.advances['W'], font.advances['i']);
            EXPECT_GT(font.advances['m'], font.advances['l']);
            EXPECT_FLOAT_EQ(font.advances[' '], font.advances['-']);
        } else {
            for (char d = '1'; d <= '9'; d++)
                EXPECT_FLOAT_EQ(font.advances[static_cast<unsigned char>(d)], font.advances['0']) << c.path;
            // Kept for the comparison after the loop: slot 0 is the normal sheet, slot 1 the
            // condensed one.
            digit_advance[index - 1] = font.advances['0'];
            digit_cell[index - 1] = (font.glyphs['0'][2] - font.glyphs['0'][0]) * w;
        }
        // Once the cell starts are cleared no pixel has the marker colour:
        // glyph pixels never take it.
        int marked = 0;
        for (int i = 0; i < w * h; i++)
            marked += std::equal(marker.begin(), marker.end(), pixels + 4 * i);
        EXPECT_EQ(marked, 0) << c.path;
        std::free(pixels);
        index++;
    }
    EXPECT_LT(digit_advance[1], digit_advance[0] * 0.8f) << "condensed digits are narrower";
    // The limit is 9 * 128 / 8 = 144 pixels on a plate 128 wide, the same bound that decides
    // between normal and condensed digits in CentredAndCondensedWhenWide.
    EXPECT_LE(std::lround(4 * digit_cell[1]), 9 * 128 / 8) << "four condensed digits stay within a plate's limit";
}

// ---------------------------------------------------------------------------
// Layout.

TEST(TextLayout, WidthRules)
{
    // 'a' 2 pixels, 'W' 6 and '-' 1 in a band of 4 rows: advances 0.5, 1.5
    // and 0.25; so the space is 0.25 and the tab stops lie 2 apart.
    Sheet sheet(9, 4, {255, 255, 255, 255});
    for (int x : {0, 2, 8})
        sheet.set(x, 0, MARKER);
    // text_width takes no font argument and measures with font_main, so the test sheet has to be
    // parsed into that global.
    font_free(&font_main);
    font_parse_sheet(&font_main, sheet.block.data(), 9, 4, "aW-");
    // Traced with stops at multiples of 2: "WWa" ends at 3.5, the tab moves to 4 and the last
    // letter ends at 4.5; "aaaa" ends on 2 exactly and still moves to 4. Both '\n' and '\r' put
    // the pen back to 0, and the result is where the pen ends, not the widest extent, so "WW\rW"
    // gives 1.5 and not 3.
    struct Case {
        const char *text;
        float width;
    } cases[] = {
        {"", 0},
        {"a", 0.5f},
        {"a a", 1.25f},
        {"a\ta", 2.5f},     // the second letter at 8 spaces
        {"WWa\ta", 4.5f},   // wider than 8 spaces: at 16
        {"aaaa\ta", 4.5f},  // on a stop: the next one, strictly to the right
        {"\t", 2.0f},
        {"WWW\na", 0.5f},  // the last line
        {"a\n", 0},
        {"WW\rW", 1.5f},
        {"\x80", FONT_DEFAULT_ADVANCE},  // bytes without a glyph
        {"a\xc3\xa9", 0.5f + 2 * FONT_DEFAULT_ADVANCE},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(text_width(c.text), c.width) << '"' << c.text << '"';
    font_free(&font_main);
    // After font_free each character has the default advance, the space too, so the tab leads to 8
    // of them and the second letter adds one more.
    EXPECT_FLOAT_EQ(text_width("a\ta"), 8 * FONT_DEFAULT_ADVANCE + FONT_DEFAULT_ADVANCE) << "an empty font";
}

// ---------------------------------------------------------------------------
// Digits into number plates.

TEST(TextDigits, BlendingIsExact)
{
    // Ten one-pixel cells over a band of 2 rows: the top row holds the
    // markers (cleared), the second the glyph pixel.
    Sheet sheet(10, 2, {255, 200, 100, 128});
    for (int x = 0; x < 10; x++)
        sheet.set(x, 0, MARKER);
    font_free(&font_numbers);
    font_free(&font_numbers_condensed);
    font_parse_sheet(&font_numbers, sheet.block.data(), 10, 2, "0123456789");
    // Assigned after parsing, which fills only the cells and advances here; the digits are drawn
    // from this copy, and font_free releases it.
    font_numbers.pixels = sheet.owned();

    // On a 2 x 2 image the digit lands at x = 1, rows 0 and 1.
    Bytes image = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 100, 50, 0, 128};
    // The source alpha is 128 / 255 * 0.5, about 0.251. Red goes from 100 towards 255 * 1 and
    // gives 139, green from 50 towards 200 * 0.5 and gives 63, blue from 0 towards 100 * 0.2 and
    // gives 5. Alpha is blended the same way, from 128 towards 64, giving 112. Row 0 stays as it
    // was because the cleared marker has alpha 0.
    text_draw_digits(image.data(), 2, 2, 1.0f, 0.5f, 0.2f, 0.5f, "5");
    EXPECT_EQ(image, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 139, 63, 5, 112}));
    text_draw_digits(image.data(), 2, 2, 1, 1, 1, 1, "x");  // no glyph: nothing
    EXPECT_EQ(image[12], 139);
    font_free(&font_numbers);
}

TEST(TextDigits, CentredAndCondensedWhenWide)
{
    // Normal digits 40 pixels wide in red, condensed ones 20 wide in green,
    // both 10 rows high.
    auto make = [](Font *font, int cell, const Rgba &colour) {
        // The sheet lives only for this call, so the font needs its own copy of the pixels.
        Sheet sheet(cell * 10, 10, colour);
        for (int i = 0; i < 10; i++)
            sheet.set(i * cell, 0, MARKER);
        font_free(font);
        font_parse_sheet(font, sheet.block.data(), sheet.width, sheet.height, "0123456789");
        font->pixels = sheet.owned();
    };
    make(&font_numbers, 40, {255, 0, 0, 255});
    make(&font_numbers_condensed, 20, {0, 255, 0, 255});

    // Columns follow from centring on 128: three digits of 40 leave 8 spare, 4 on each side; four
    // condensed ones take 80 and start at 24. Four normal ones take 160 and would start at -16, so
    // both ends are cut off.
    struct Case {
        const char *text;
        bool condensed_loaded;
        Rgba ink;
        int left, right;  // columns holding ink, right exclusive
    } cases[] = {
        {"123", true, {255, 0, 0, 255}, 4, 124},    // 120 <= 144
        {"1234", true, {0, 255, 0, 255}, 24, 104},  // 160 > 144: condensed
        {"1234", false, {255, 0, 0, 255}, 0, 128},  // no condensed digits: clipped
    };
    for (const Case &c : cases) {
        // The font stays freed from here on, so cases that need condensed digits must come before
        // this one.
        if (!c.condensed_loaded)
            font_free(&font_numbers_condensed);
        Bytes plate(128 * 128 * 4);
        for (size_t i = 0; i < plate.size(); i += 4)
            std::copy(CLEAR.begin(), CLEAR.end(), &plate[i]);
        text_draw_digits(plate.data(), 128, 128, 1, 1, 1, 1, c.text);
        int left = 128, right = 0, top = 128, bottom = 0;
        for (int y = 0; y < 128; y++) {
            for (int x = 0; x < 128; x++) {
                const unsigned char *p = &plate[(y * 128 + x) * 4];
                // The plate starts with alpha 0 and the ink is opaque, so alpha alone tells drawn
                // pixels from untouched ones, and a drawn pixel must have exactly the ink's
                // colour.
                if (p[3] == 0)
                    continue;
                EXPECT_EQ(Rgba(p, p + 4), c.ink) << c.text << " at " << x << "," << y;
                left = std::min(left, x), right = std::max(right, x + 1);
                top = std::min(top, y), bottom = std::max(bottom, y + 1);
            }
        }
        EXPECT_EQ(left, c.left) << c.text;
        EXPECT_EQ(right, c.right) << c.text;
        // Centred vertically as well: (128 - 10) / 2 = 59, and 10 rows further is 69.
        EXPECT_EQ(top, 59) << c.text;
        EXPECT_EQ(bottom, 69) << c.text;
    }
    font_free(&font_numbers);
    font_free(&font_numbers_condensed);
}

// ---------------------------------------------------------------------------
// Drawing with the generated main font.

namespace {

// Loads the built fonts into the shared context for each test and frees them afterwards. The
// projection makes one unit one window pixel with y upwards, so positions in the tests can be
// compared directly with pixels read back.
class TextDrawTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        fonts_init();
        ASSERT_NE(font_main.texture, 0u) << "the built font sheet (RL_HOME)";
        glViewport(0, 0, GL_TEST_SIZE, GL_TEST_SIZE);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, GL_TEST_SIZE, 0, GL_TEST_SIZE, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // clear() resets only the colour buffer, so with the depth test on, depths left by an
        // earlier draw could hide the text.
        glDisable(GL_DEPTH_TEST);
    }
    void TearDown() override
    {
        font_free(&font_main);
        font_free(&font_numbers);
        font_free(&font_numbers_condensed);
        GlTest::TearDown();
    }
    void clear(float grey)
    {
        glClearColor(grey, grey, grey, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Rows bottom first, as GL counts them.
    std::vector<unsigned char> read_back()
    {
        std::vector<unsigned char> pixels(GL_TEST_SIZE * GL_TEST_SIZE * 4);
        // Nothing swaps the buffers, so the drawing is still in the back buffer.
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, GL_TEST_SIZE, GL_TEST_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    // Red channel (coverage of white text on black) at window pixel (x, y).
    static int ink(const std::vector<unsigned char> &pixels, int x, int y) { return pixels[(y * GL_TEST_SIZE + x) * 4]; }
};

// Placement of a line: origin (2, 20), 24 pixels a line.
constexpr float ORIGIN_X = 2, ORIGIN_Y = 20, SCALE = 24;

void draw_at_origin(const char *text)
{
    // The scale is applied to the text first and the translation after it, so a line one unit high
    // becomes 24 pixels high with its lower left corner at the origin.
    glPushMatrix();
    glTranslatef(ORIGIN_X, ORIGIN_Y, 0);
    glScalef(SCALE, SCALE, 1);
    text_draw_white(text);
    glPopMatrix();
}

}  // namespace

TEST_F(TextDrawTest, CoverageWhereTheWidthSaysAndNowhereElse)
{
    // "\x80" has no glyph: it draws nothing and moves the pen by 2/3.
    const char *text = "\x80Hi!";
    clear(0);
    draw_at_origin(text);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    std::vector<unsigned char> pixels = read_back();

    // pen[i] is where character i starts, in line heights, summed from the advances independently
    // of text_width, which must then agree on the total.
    float pen[5] = {0};
    for (int i = 0; i < 4; i++)
        pen[i + 1] = pen[i] + font_main.advances[static_cast<unsigned char>(text[i])];
    ASSERT_FLOAT_EQ(text_width(text), pen[4]);
    float end = ORIGIN_X + SCALE * pen[4];
    ASSERT_LT(end, GL_TEST_SIZE - 2) << "the line fits the window";

    int per_glyph[4] = {0, 0, 0, 0};
    for (int y = 0; y < GL_TEST_SIZE; y++) {
        for (int x = 0; x < GL_TEST_SIZE; x++) {
            if (ink(pixels, x, y) == 0)
                continue;
            // Tests the pixel's centre, so a pixel counts as inside a glyph's span when its middle
            // is.
            float cx = x + 0.5f, cy = y + 0.5f;
            ASSERT_TRUE(cx > ORIGIN_X && cx < end && cy > ORIGIN_Y && cy < ORIGIN_Y + SCALE)
                << "ink outside the line at " << x << "," << y;
            for (int i = 0; i < 4; i++)
                if (cx > ORIGIN_X + SCALE * pen[i] && cx < ORIGIN_X + SCALE * pen[i + 1])
                    per_glyph[i]++;
        }
    }
    EXPECT_EQ(per_glyph[0], 0) << "a byte without a glyph shows nothing";
    EXPECT_GT(per_glyph[1], 20) << "H";
    EXPECT_GT(per_glyph[2], 5) << "i";
    EXPECT_GT(per_glyph[3], 5) << "!";
}

TEST_F(TextDrawTest, LinesRunDownAndGlyphsStandUpright)
{
    struct Case {
        const char *text;
        float low, high;  // the band of rows (in line heights above the origin) holding all ink
    } cases[] = {
        {"_", 0.0f, 0.45f},      // an underscore sits low in its line
        {"^", 0.5f, 1.0f},       // a caret high
        {"\n\n_", -2.0f, -1.55f},  // two lines down
        {"x\r^", 0.0f, 1.0f},
    };
    // The line starts 44 rows up and is 16 high, which leaves room below for two more lines: the
    // underscore of the third line falls between rows 12 and 18.
    for (const Case &c : cases) {
        clear(0);
        glPushMatrix();
        glTranslatef(4, 44, 0);
        glScalef(16, 16, 1);
        text_draw_white(c.text);
        glPopMatrix();
        std::vector<unsigned char> pixels = read_back();
        int inked = 0;
        for (int y = 0; y < GL_TEST_SIZE; y++) {
            for (int x = 0; x < GL_TEST_SIZE; x++) {
                // Faint pixels at the filtered edges of a glyph are ignored, as they may spill
                // past the band being checked.
                if (ink(pixels, x, y) < 32)
                    continue;
                inked++;
                float line_y = (y + 0.5f - 44) / 16;
                EXPECT_GE(line_y, c.low) << '"' << c.text << "\" at " << x << "," << y;
                EXPECT_LE(line_y, c.high) << '"' << c.text << "\" at " << x << "," << y;
            }
        }
        EXPECT_GT(inked, 3) << c.text;
    }
}

TEST_F(TextDrawTest, ShadowFallsRightAndBelow)
{
    clear(0.5f);
    glPushMatrix();
    glTranslatef(8, 20, 0);
    glScalef(32, 32, 1);
    text_draw_shadowed(1, 0, 0, 1, "l");
    glPopMatrix();
    std::vector<unsigned char> pixels = read_back();
    // The letter in red; its shadow darkens the grey 2 pixels to the right
    // and 2 below where it stands.
    int red = 0, dark = 0, shifted = 0;
    // The loops stop 2 pixels short at the bottom and the right so that the shifted pixel q stays
    // inside the window.
    for (int y = 2; y < GL_TEST_SIZE; y++) {
        for (int x = 0; x < GL_TEST_SIZE - 2; x++) {
            const unsigned char *p = &pixels[(y * GL_TEST_SIZE + x) * 4];
            bool is_red = p[0] > 200 && p[1] < 40;
            red += is_red;
            const unsigned char *q = &pixels[((y - 2) * GL_TEST_SIZE + x + 2) * 4];
            bool q_dark = q[0] < 110 && q[1] < 110;
            dark += p[0] < 110 && p[1] < 110;
            // The letter is drawn over its own shadow, so the place 2 right and 2 below a red
            // pixel may be red instead of dark; both count.
            shifted += is_red && (q_dark || (q[0] > 200 && q[1] < 40));
        }
    }
    EXPECT_GT(red, 20);
    EXPECT_GT(dark, 5);
    EXPECT_GT(shifted, red / 2);
}

TEST_F(TextDrawTest, LoadedFontsMatchTheirSheets)
{
    EXPECT_EQ(font_main.width, 1024);
    EXPECT_EQ(font_main.height, 256);
    EXPECT_EQ(font_main.pixels, nullptr) << "the main font keeps only its texture";
    GLint width = 0, levels = 0;
    glBindTexture(GL_TEXTURE_2D, font_main.texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    // A level that does not exist reports width 0. A full chain from 1024 down to 1 has 11 levels,
    // and the bound of 16 only ends the loop if no such level turns up.
    for (; levels < 16; levels++) {
        GLint w = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, levels, GL_TEXTURE_WIDTH, &w);
        if (w == 0)
            break;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(levels, 11);
    // Digits are blended into plate images in memory, so these fonts keep their pixels and have no
    // texture, the reverse of the main font.
    for (Font *digits : {&font_numbers, &font_numbers_condensed}) {
        EXPECT_EQ(digits->texture, 0u);
        ASSERT_NE(digits->pixels, nullptr);
        EXPECT_EQ(digits->pixels[3], 0) << "marker cleared";
        EXPECT_GT(digits->advances['0'], 0.2f);
    }
}
