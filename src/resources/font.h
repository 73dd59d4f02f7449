// Bitmap fonts and text drawing.
//
// A font is one RGBA glyph sheet whose cells are marked by pixels of a marker
// colour, the colour of the top-left pixel. Row 0 and every row whose first
// pixel has the marker colour start a band (running to the next such row or
// the bottom); within a band, column 0 and every column whose pixel in the
// band's top row has the marker colour start a cell (running to the next
// such column or the right edge). The characters of the font's glyph list
// take the cells in order, left to right and band by band, starting again at
// the first cell when the cells run out. A glyph's rectangle is its cell, its
// advance the cell's width over the band's height.
//
// Text is drawn in units of one line height at the origin of the current GL
// matrix, the first line between y = 0 and y = 1, later lines below.
#pragma once

constexpr float FONT_DEFAULT_ADVANCE = 2.0f / 3.0f;

struct Font {
    unsigned texture;       // GL texture id, 0 when none
    unsigned char *pixels;  // RGBA sheet with its mip chain (digit fonts only)
    int width, height;      // of the sheet, in pixels
    // {left, top, right, bottom} in texture coordinates, top and bottom
    // measured from the sheet's top row; (0, 0, 0, 0) without a glyph.
    float glyphs[256][4];
    float advances[256];    // in line heights
};

extern Font font_main;               // "!" to "~", as a texture
extern Font font_numbers;            // digits for number plates, pixels only
extern Font font_numbers_condensed;  // narrower digits, pixels only

// Loads the three fonts (GL context current); a sheet that cannot be read
// leaves its font empty. Fonts loaded before are released first.
void fonts_init();

// Reads a glyph sheet (RGBA, with room for its mip chain) into the font's
// size, rectangles and advances for the characters of glyph_list; then
// turns the marker pixels at the cell starts transparent white and builds
// the chain. The font's texture and pixels are left to the caller. Returns
// the number of cells on the sheet.
int font_parse_sheet(Font *font, unsigned char *pixels, int width, int height, const char *glyph_list);
// Deletes the font's texture, frees its pixels and clears its glyphs (every
// advance FONT_DEFAULT_ADVANCE).
void font_free(Font *font);

// Width in line heights of the text's last line with the main font.
float text_width(const char *text);
// Draws with the main font (nothing without its texture); leaves blending
// and 2D texturing enabled.
void text_draw(float r, float g, float b, float a, const char *text);
void text_draw_white(const char *text);
// A shadow (black, half the alpha, 1/16 right and down), then the text.
void text_draw_shadowed(float r, float g, float b, float a, const char *text);
void text_draw_white_shadowed(const char *text);
// Blends the text's digits, centred, into an RGBA image (level 0) with the
// numbers font, or the condensed one when the digits are wider than 9/8 of
// the image.
void text_draw_digits(unsigned char *pixels, int width, int height, float r, float g, float b, float a,
                      const char *text);
