/*
 * Turns marked glyph sheets into texture rectangles and advances, then draws text with them.
 * fonts_init loads three sheets through font_load, which lets font_parse_sheet find the cells and
 * fix the pixels before the main sheet goes to GL or a digit sheet is kept in memory. text_width
 * and draw_glyphs walk the main font's advances by the same pen rules, so a change to one belongs
 * in the other. text_draw_digits never touches GL: it blends kept pixels into an image in memory.
 */
#include "resources/font.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "resources/gl_ext.h"
#include "resources/image.h"
#include "resources/texture.h"

// Static storage makes the fonts all zero until fonts_init, so until then even the advances are 0,
// not FONT_DEFAULT_ADVANCE.
Font font_main;
Font font_numbers;
Font font_numbers_condensed;

namespace {

// White rather than black under zero alpha, so that filtering with neighbouring pixels brings in
// no dark tint.
constexpr unsigned char CLEARED[4] = {255, 255, 255, 0};

// Pixel edges on the sheet; right and bottom are exclusive, so right - left is the width.
struct Cell {
    int left, right, top, bottom;
};

void clear_glyphs(Font *font)
{
    std::memset(font->glyphs, 0, sizeof font->glyphs);
    std::fill(std::begin(font->advances), std::end(font->advances), FONT_DEFAULT_ADVANCE);
}

// Loads one sheet: as a texture (pixels freed) or as pixels only.
void font_load(Font *font, const char *path, const char *glyph_list, bool as_texture)
{
    // Released before reading, so a sheet that fails to load leaves an empty font, not the old
    // one.
    font_free(font);
    unsigned char *pixels;
    int width, height;
    if (!image_read_rgba(path, &pixels, &width, &height))
        return;
    font_parse_sheet(font, pixels, width, height, glyph_list);
    if (as_texture) {
        // The upload must follow font_parse_sheet, which clears the markers and builds the mip
        // chain in this same buffer.
        font->texture = texture_upload(pixels, width, height, 4);
        std::free(pixels);
    } else {
        // The font now owns the buffer, and font_free releases it.
        font->pixels = pixels;
    }
}

// One line of glyph quads at the current origin.
void draw_glyphs(const char *text)
{
    const Font &font = font_main;
    float tab = 8 * font.advances[' '];
    float x = 0, y = 0;
    glBegin(GL_QUADS);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        unsigned char c = *p;
        if (c == '\t') {
            // Moves to the next stop, even from a stop: with a tab of 4, x = 5 gives 4 + 4 = 8 and
            // x = 4 gives 8 too. The test avoids dividing by zero when the space has no width.
            if (tab > 0)
                x = tab * std::floor(x / tab) + tab;
            continue;
        }
        if (c == '\n') {
            x = 0;
            y -= 1;
            continue;
        }
        if (c == '\r') {
            x = 0;
            continue;
        }
        float advance = font.advances[c];
        if (c != ' ') {
            const float *g = font.glyphs[c];
            // The glyph's top edge goes with y + 1, since sheet rows run downwards while y runs
            // upwards.
            glTexCoord2f(g[0], g[1]);
            glVertex2f(x, y + 1);
            glTexCoord2f(g[0], g[3]);
            glVertex2f(x, y);
            glTexCoord2f(g[2], g[3]);
            glVertex2f(x + advance, y);
            glTexCoord2f(g[2], g[1]);
            glVertex2f(x + advance, y + 1);
        }
        x += advance;
    }
    glEnd();
}

// Recovers a cell edge from its stored fraction; rounding matters because 7 / 30 * 30 may land
// just below 7, which truncation would turn into 6.
int round_to_pixel(float coordinate, int size)
{
    return static_cast<int>(std::lround(coordinate * static_cast<float>(size)));
}

// The digits' total width and largest height in the font's pixels.
void measure_digits(const Font &font, const char *text, int *width, int *height)
{
    *width = 0;
    *height = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        // A character without a glyph has an all-zero rectangle and so adds neither width nor
        // height.
        const float *g = font.glyphs[*p];
        *width += round_to_pixel(g[2], font.width) - round_to_pixel(g[0], font.width);
        *height = std::max(*height, round_to_pixel(g[3], font.height) - round_to_pixel(g[1], font.height));
    }
}

// Clamps before scaling so that sums above 1 cannot wrap around; 0.5 becomes 127.5 and rounds to
// 128.
unsigned char to_byte(float value)
{
    return static_cast<unsigned char>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

int font_parse_sheet(Font *font, unsigned char *pixels, int width, int height, const char *glyph_list)
{
    clear_glyphs(font);
    font->width = width;
    font->height = height;
    if (!pixels || width < 1 || height < 1)
        return 0;
    auto at = [&](int x, int y) { return pixels + (static_cast<size_t>(y) * width + x) * 4; };
    unsigned char marker[4];
    std::memcpy(marker, pixels, 4);
    auto is_marker = [&](int x, int y) { return std::memcmp(at(x, y), marker, 4) == 0; };

    // Row 0 is entered by hand, so there is at least one band and one cell, and the modulo below
    // never divides by zero.
    std::vector<int> band_tops{0};
    for (int y = 1; y < height; y++)
        if (is_marker(0, y))
            band_tops.push_back(y);
    std::vector<Cell> cells;
    for (size_t b = 0; b < band_tops.size(); b++) {
        int top = band_tops[b];
        int bottom = b + 1 < band_tops.size() ? band_tops[b + 1] : height;
        // Each cell first reaches the right edge and is cut short when a marker follows. On a
        // sheet 8 wide and 4 high with markers at x = 0 and 3, the cells are 0 to 3 and 3 to 8,
        // with advances 0.75 and 1.25.
        cells.push_back({0, width, top, bottom});
        for (int x = 1; x < width; x++) {
            if (is_marker(x, top)) {
                cells.back().right = x;
                cells.push_back({x, width, top, bottom});
            }
        }
    }

    size_t count = glyph_list ? std::strlen(glyph_list) : 0;
    for (size_t i = 0; i < count; i++) {
        unsigned char c = static_cast<unsigned char>(glyph_list[i]);
        // With 4 cells, the fifth character (i = 4) takes cell 0 again.
        const Cell &cell = cells[i % cells.size()];
        font->glyphs[c][0] = static_cast<float>(cell.left) / width;
        font->glyphs[c][1] = static_cast<float>(cell.top) / height;
        font->glyphs[c][2] = static_cast<float>(cell.right) / width;
        font->glyphs[c][3] = static_cast<float>(cell.bottom) / height;
        font->advances[c] = static_cast<float>(cell.right - cell.left) / static_cast<float>(cell.bottom - cell.top);
    }
    // The space is not looked up on the sheet; it takes the hyphen's advance, which stays at the
    // default when the list has no hyphen. It must follow the loop that sets the hyphen.
    font->advances[static_cast<unsigned char>(' ')] = font->advances[static_cast<unsigned char>('-')];

    // The reference pixel at (0, 0) is the first cell's start; clear it last.
    for (size_t i = cells.size(); i-- > 0;)
        std::memcpy(at(cells[i].left, cells[i].top), CLEARED, 4);
    // Built after the clearing, so that the marker colour does not reach the smaller levels.
    image_build_mips(pixels, width, height, 4, 0);
    return static_cast<int>(cells.size());
}

void font_free(Font *font)
{
    // Deleting a texture needs the GL context; a font without one skips the call. Resetting the
    // fields afterwards leaves nothing for a second call to release.
    if (font->texture) {
        GLuint id = font->texture;
        glDeleteTextures(1, &id);
    }
    std::free(font->pixels);
    font->texture = 0;
    font->pixels = nullptr;
    font->width = font->height = 0;
    clear_glyphs(font);
}

void fonts_init()
{
    // Codes 33 to 126 are 94 characters, plus the terminator at index 94.
    char main_list[95];
    for (int c = 33; c <= 126; c++)
        main_list[c - 33] = static_cast<char>(c);
    main_list[94] = '\0';
    font_load(&font_main, "@font.png", main_list, true);
    font_load(&font_numbers, "@numbers.png", "0123456789", false);
    font_load(&font_numbers_condensed, "@numbers-condensed.png", "0123456789", false);
}

// Follows the pen of draw_glyphs without drawing. Line breaks reset x, so text ending in a newline
// measures 0.
float text_width(const char *text)
{
    if (!text)
        return 0;
    const Font &font = font_main;
    float tab = 8 * font.advances[' '];
    float x = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (*p == '\t') {
            if (tab > 0)
                x = tab * std::floor(x / tab) + tab;
        } else if (*p == '\n' || *p == '\r') {
            x = 0;
        } else {
            x += font.advances[*p];
        }
    }
    return x;
}

void text_draw(float r, float g, float b, float a, const char *text)
{
    if (!font_main.texture || !text)
        return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    // Modulation multiplies the sheet by the colour, so white glyph pixels take on the text
    // colour.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, font_main.texture);
    glColor4f(r, g, b, a);
    draw_glyphs(text);
}

void text_draw_white(const char *text)
{
    text_draw(1, 1, 1, 1, text);
}

void text_draw_shadowed(float r, float g, float b, float a, const char *text)
{
    // The shift is in line heights and is undone before the second draw, so the text keeps its own
    // origin. The shadow goes first, or it would cover the text.
    glPushMatrix();
    glTranslatef(1.0f / 16, -1.0f / 16, 0);
    text_draw(0, 0, 0, a / 2, text);
    glPopMatrix();
    text_draw(r, g, b, a, text);
}

void text_draw_white_shadowed(const char *text)
{
    text_draw_shadowed(1, 1, 1, 1, text);
}

void text_draw_digits(unsigned char *pixels, int width, int height, float r, float g, float b, float a,
                      const char *text)
{
    const Font *font = &font_numbers;
    if (!font->pixels || !pixels || !text)
        return;
    int total, tallest;
    measure_digits(*font, text, &total, &tallest);
    // The limit is in whole pixels: an image 64 wide allows 72, and 73 switches fonts. The digits
    // are measured again because the centring below needs the chosen font's size.
    if (total > 9 * width / 8 && font_numbers_condensed.pixels) {
        font = &font_numbers_condensed;
        measure_digits(*font, text, &total, &tallest);
    }
    // May be negative: 70 pixels of digits on a width of 64 start at 32 - 35 = -3, and the bounds
    // tests below drop what sticks out.
    int x = width / 2 - total / 2;
    int y = height / 2 - tallest / 2;
    const float colour[3] = {r, g, b};
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        const float *glyph = font->glyphs[*p];
        int left = round_to_pixel(glyph[0], font->width), right = round_to_pixel(glyph[2], font->width);
        int top = round_to_pixel(glyph[1], font->height), bottom = round_to_pixel(glyph[3], font->height);
        for (int j = 0; j < bottom - top; j++) {
            int dy = y + j, sy = top + j;
            if (dy < 0 || dy >= height || sy < 0 || sy >= font->height)
                continue;
            for (int i = 0; i < right - left; i++) {
                int dx = x + i, sx = left + i;
                if (dx < 0 || dx >= width || sx < 0 || sx >= font->width)
                    continue;
                const unsigned char *s = font->pixels + (static_cast<size_t>(sy) * font->width + sx) * 4;
                unsigned char *d = pixels + (static_cast<size_t>(dy) * width + dx) * 4;
                float alpha = s[3] / 255.0f * a;
                for (int c = 0; c < 3; c++)
                    d[c] = to_byte(d[c] / 255.0f * (1 - alpha) + s[c] / 255.0f * colour[c] * alpha);
                // The same sum as GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA gives for the alpha
                // channel, as in text_draw.
                d[3] = to_byte(alpha * alpha + d[3] / 255.0f * (1 - alpha));
            }
        }
        x += right - left;
    }
}
