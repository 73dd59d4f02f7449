// Renders the game's glyph sheets.
//
// A sheet is an RGBA image whose top-left pixel holds the marker colour. Rows
// whose first pixel has the marker colour start a band; within a band, columns
// whose pixel in the band's top row has the marker colour start a cell. The
// characters of a font take the cells in order, so each cell is as wide as the
// character's advance and each band is one line high.
//
// usage: rl_fontgen regular.ttf bold.ttf output-folder

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resources/data_dir.h"
#include "resources/image.h"

namespace {

constexpr unsigned char MARKER[4] = {255, 0, 255, 255};

struct Sheet {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;  // rows top first

    void init(int w, int h)
    {
        width = w;
        height = h;
        rgba.assign(static_cast<size_t>(w) * h * 4, 0);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;  // transparent white
        }
    }
    unsigned char *at(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    void mark(int x, int y) { std::memcpy(at(x, y), MARKER, 4); }
};

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "rl_fontgen: %s\n", what.c_str());
    std::exit(1);
}

void write_png(const Sheet &sheet, const std::string &path)
{
    std::vector<unsigned char> bytes;
    if (!png_encode_image(&bytes, sheet.rgba.data(), sheet.width, sheet.height, 4, 8))
        fail("PNG error writing " + path);
    if (!file_write_atomic(path.c_str(), bytes.data(), bytes.size()))
        fail("can't write " + path);
}

struct Glyph {
    int advance;  // pixels
    int left, top;  // bitmap offset from the pen position and the baseline
    int width, rows;
    std::vector<unsigned char> coverage;
};

Glyph render(FT_Face face, unsigned char c)
{
    if (FT_Load_Char(face, c, FT_LOAD_RENDER))
        fail(std::string("can't render '") + static_cast<char>(c) + "'");
    FT_GlyphSlot slot = face->glyph;
    Glyph g;
    g.advance = static_cast<int>(std::lround(slot->advance.x / 64.0));
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(slot->bitmap.width);
    g.rows = static_cast<int>(slot->bitmap.rows);
    g.coverage.resize(static_cast<size_t>(g.width) * g.rows);
    for (int y = 0; y < g.rows; y++)
        std::memcpy(&g.coverage[static_cast<size_t>(y) * g.width], slot->bitmap.buffer + y * slot->bitmap.pitch,
                    static_cast<size_t>(g.width));
    return g;
}

// Draws a glyph into the cell [x0, x0 + cell_width) of the band starting at
// row band_top, centred in the cell; white with the coverage as alpha, so no
// glyph pixel can take the marker colour. The band's top row stays free.
void blit(Sheet &sheet, const Glyph &g, int x0, int cell_width, int band_top, int band_height, int baseline)
{
    int pen = x0 + (cell_width - g.advance) / 2;
    for (int y = 0; y < g.rows; y++) {
        int sy = band_top + baseline - g.top + y;
        if (sy <= band_top || sy >= band_top + band_height)
            continue;
        for (int x = 0; x < g.width; x++) {
            int sx = pen + g.left + x;
            if (sx < x0 || sx >= x0 + cell_width || sx >= sheet.width)
                continue;
            unsigned char *p = sheet.at(sx, sy);
            p[0] = p[1] = p[2] = 255;
            p[3] = std::max(p[3], g.coverage[static_cast<size_t>(y) * g.width + x]);
        }
    }
}

FT_Face open_face(FT_Library library, const char *path, int pixel_size, double x_scale)
{
    FT_Face face;
    if (FT_New_Face(library, path, 0, &face))
        fail(std::string("can't open font ") + path);
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)))
        fail("can't size font");
    if (x_scale != 1.0) {
        FT_Matrix matrix{static_cast<FT_Fixed>(x_scale * 0x10000), 0, 0, 0x10000};
        FT_Set_Transform(face, &matrix, nullptr);
    }
    return face;
}

// The main font: "!" to "~" on a 1024 x 256 sheet of four bands of 64 rows.
// Bands are filled in order; the spare width of a full band is shared out
// among its cells, and after the last character a marker closes its cell.
void make_main_font(FT_Library library, const char *font_file, const std::string &out)
{
    constexpr int WIDTH = 1024, HEIGHT = 256, BAND = 64, BANDS = HEIGHT / BAND;
    FT_Face face = open_face(library, font_file, 48, 1.0);
    int baseline = static_cast<int>(std::lround(face->size->metrics.ascender / 64.0)) + 2;

    std::vector<Glyph> glyphs;
    for (int c = 33; c <= 126; c++) {
        glyphs.push_back(render(face, static_cast<unsigned char>(c)));
        glyphs.back().advance += 2;  // a little room so neighbours never touch
    }

    // Split into bands.
    std::vector<std::vector<int>> bands(1);
    int used = 0;
    for (int i = 0; i < static_cast<int>(glyphs.size()); i++) {
        if (used + glyphs[i].advance > WIDTH - 1) {
            bands.emplace_back();
            used = 0;
        }
        bands.back().push_back(i);
        used += glyphs[i].advance;
    }
    if (static_cast<int>(bands.size()) > BANDS)
        fail("main font does not fit its sheet");

    Sheet sheet;
    sheet.init(WIDTH, HEIGHT);
    for (int b = 0; b < BANDS; b++) {
        int top = b * BAND;
        sheet.mark(0, top);
        if (b >= static_cast<int>(bands.size()))
            continue;
        const std::vector<int> &list = bands[b];
        bool last_band = b == static_cast<int>(bands.size()) - 1;
        int total = 0;
        for (int i : list)
            total += glyphs[i].advance;
        int spare = last_band ? 0 : WIDTH - total;
        int x = 0;
        for (size_t k = 0; k < list.size(); k++) {
            const Glyph &g = glyphs[list[k]];
            int share = spare / static_cast<int>(list.size()) + (static_cast<int>(k) < spare % static_cast<int>(list.size()) ? 1 : 0);
            int cell = g.advance + share;
            sheet.mark(x, top);
            blit(sheet, g, x, cell, top, BAND, baseline);
            x += cell;
        }
        if (last_band && x < WIDTH)
            sheet.mark(x, top);  // closes the last character's cell
    }
    FT_Done_Face(face);
    write_png(sheet, out);
}

// A digit font for number plates: one band, ten cells of equal width.
void make_digit_font(FT_Library library, const char *font_file, double x_scale, const std::string &out)
{
    constexpr int HEIGHT = 96;
    FT_Face face = open_face(library, font_file, 84, x_scale);
    std::vector<Glyph> glyphs;
    int cell = 0, top = 0, bottom = 0;
    for (char c = '0'; c <= '9'; c++) {
        glyphs.push_back(render(face, static_cast<unsigned char>(c)));
        cell = std::max(cell, std::max(glyphs.back().advance, glyphs.back().width) + 2);
        top = std::max(top, glyphs.back().top);
        bottom = std::max(bottom, glyphs.back().rows - glyphs.back().top);
    }
    int baseline = (HEIGHT - (top + bottom)) / 2 + top;
    Sheet sheet;
    sheet.init(cell * 10, HEIGHT);
    for (int i = 0; i < 10; i++) {
        sheet.mark(i * cell, 0);
        Glyph g = glyphs[i];
        g.advance = std::max(g.advance, g.width);
        blit(sheet, g, i * cell, cell, 0, HEIGHT, baseline);
    }
    FT_Done_Face(face);
    write_png(sheet, out);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: rl_fontgen regular.ttf bold.ttf output-folder\n");
        return 1;
    }
    FT_Library library;
    if (FT_Init_FreeType(&library))
        fail("can't start FreeType");
    std::string folder = argv[3];
    make_main_font(library, argv[1], folder + "/font.png");
    make_digit_font(library, argv[2], 1.0, folder + "/numbers.png");
    // Narrow enough that four condensed digits stay within 9/8 of a
    // 128-pixel plate, the width at which the plates switch fonts.
    make_digit_font(library, argv[2], 0.55, folder + "/numbers-condensed.png");
    FT_Done_FreeType(library);
    return 0;
}
