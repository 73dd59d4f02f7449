// Test pictures and their encoders: the predictive raw format ("Z6"/"Z7"),
// binary and text PPM, and PNG files of any colour type written with libpng
// directly, with optional palette, transparency chunk, text chunk and
// interlacing. Files go to a temporary folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/temp_folder.h"
#include "resources/image.h"

using Bytes = std::vector<unsigned char>;

// Level 0 of a picture, rows top first.
struct Picture {
    int width = 0, height = 0, channels = 0;
    Bytes pixels;
    const unsigned char *at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * channels]; }
};

// A picture with every channel varied, some texels fully transparent and
// some half so, so mip filtering of colour and alpha both show.
inline Picture test_picture(int width, int height, int channels)
{
    Picture p{width, height, channels, Bytes(static_cast<size_t>(width) * height * channels)};
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            unsigned char *t = &p.pixels[(static_cast<size_t>(y) * width + x) * channels];
            t[0] = static_cast<unsigned char>(x * 37 + y * 11);
            t[1] = static_cast<unsigned char>(255 - x * 23 - y * 41);
            t[2] = static_cast<unsigned char>((x * y * 29) ^ 0x5a);
            if (channels == 4)
                t[3] = static_cast<unsigned char>((x + y) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? 255 : 128 + x);
        }
    }
    return p;
}

// Drops or adds channels (an added alpha is 255).
inline Picture with_channels(const Picture &in, int channels)
{
    Picture out{in.width, in.height, channels, Bytes(static_cast<size_t>(in.width) * in.height * channels)};
    for (size_t i = 0; i < static_cast<size_t>(in.width) * in.height; i++)
        for (int c = 0; c < channels; c++)
            out.pixels[i * channels + c] = c < in.channels ? in.pixels[i * in.channels + c] : 255;
    return out;
}

// The predictive encoding: each byte is the value minus the prediction from
// already coded pixels (left on the first row, above in the first column,
// above + left - above-left clamped elsewhere), modulo 256.
inline Bytes encode_predictive(const Picture &p, const std::string &header_extra = "")
{
    std::string head = std::string(p.channels == 4 ? "Z7" : "Z6") + "\n" + header_extra + std::to_string(p.width) +
                       " " + std::to_string(p.height) + "\n";
    Bytes out(head.begin(), head.end());
    for (int y = 0; y < p.height; y++) {
        for (int x = 0; x < p.width; x++) {
            for (int c = 0; c < p.channels; c++) {
                int prediction;
                if (x == 0 && y == 0)
                    prediction = 0;
                else if (y == 0)
                    prediction = p.at(x - 1, y)[c];
                else if (x == 0)
                    prediction = p.at(x, y - 1)[c];
                else
                    prediction = std::clamp(p.at(x, y - 1)[c] + p.at(x - 1, y)[c] - p.at(x - 1, y - 1)[c], 0, 255);
                out.push_back(static_cast<unsigned char>((p.at(x, y)[c] - prediction) & 255));
            }
        }
    }
    return out;
}

// Binary PPM with a comment line in its header.
inline Bytes encode_p6(const Picture &p)
{
    std::string head = "P6\n# made by the test\n" + std::to_string(p.width) + " " + std::to_string(p.height) +
                       "\n# maxval next\n255\n";
    Bytes out(head.begin(), head.end());
    for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; i++)
        out.insert(out.end(), &p.pixels[i * p.channels], &p.pixels[i * p.channels] + 3);
    return out;
}

// Text PPM, one row a line, with comments between samples.
inline Bytes encode_p3(const Picture &p)
{
    std::ostringstream text;
    text << "P3 " << p.width << "\n#size above\n" << p.height << " 255\n";
    for (int y = 0; y < p.height; y++) {
        for (int x = 0; x < p.width; x++)
            text << int(p.at(x, y)[0]) << ' ' << int(p.at(x, y)[1]) << ' ' << int(p.at(x, y)[2]) << "  ";
        text << "\n# row " << y << " done\n";
    }
    std::string s = text.str();
    return Bytes(s.begin(), s.end());
}

struct PngOptions {
    int colour_type = PNG_COLOR_TYPE_RGB;
    int bit_depth = 8;
    bool interlace = false;
    std::vector<png_color> palette;  // for PNG_COLOR_TYPE_PALETTE
    Bytes trns;                      // palette alphas
    const char *text = nullptr;      // a tEXt chunk "Comment" before the data
    const char *text_after = nullptr;  // one after the data
};

// Writes rows of samples as they are stored in the file (16-bit samples big
// endian).
inline PngOptions png_options(int colour_type, int bit_depth = 8)
{
    PngOptions options;
    options.colour_type = colour_type;
    options.bit_depth = bit_depth;
    return options;
}

inline PngOptions png_interlaced()
{
    PngOptions options;
    options.interlace = true;
    return options;
}

inline PngOptions png_with_text(const char *text)
{
    PngOptions options;
    options.text = text;
    return options;
}

inline PngOptions png_with_text_after(const char *text)
{
    PngOptions options;
    options.text_after = text;
    return options;
}

inline PngOptions png_palette(std::vector<png_color> palette, Bytes trns)
{
    PngOptions options;
    options.colour_type = PNG_COLOR_TYPE_PALETTE;
    options.palette = std::move(palette);
    options.trns = std::move(trns);
    return options;
}

inline bool write_png_file(const std::string &path, int width, int height, const Bytes &samples,
                           const PngOptions &options)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, options.bit_depth, options.colour_type,
                 options.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!options.palette.empty())
        png_set_PLTE(png, info, options.palette.data(), static_cast<int>(options.palette.size()));
    if (!options.trns.empty())
        png_set_tRNS(png, info, options.trns.data(), static_cast<int>(options.trns.size()), nullptr);
    png_text text{};
    if (options.text) {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char *>("Comment");
        text.text = const_cast<char *>(options.text);
        png_set_text(png, info, &text, 1);
    }
    int samples_per_pixel = options.colour_type == PNG_COLOR_TYPE_RGB          ? 3
                            : options.colour_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                            : options.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                                : 1;
    size_t stride = (static_cast<size_t>(width) * samples_per_pixel * options.bit_depth + 7) / 8;
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; y++)
        rows[y] = const_cast<png_bytep>(&samples[stride * y]);
    if (options.text_after) {
        // Text set once the header is out goes behind the image data.
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_text after{};
        after.compression = PNG_TEXT_COMPRESSION_NONE;
        after.key = const_cast<char *>("Comment");
        after.text = const_cast<char *>(options.text_after);
        png_set_text(png, info, &after, 1);
        png_write_end(png, info);
    } else {
        png_set_rows(png, info, rows.data());
        png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

inline bool write_png_picture(const std::string &path, const Picture &p, const PngOptions &extra = {})
{
    PngOptions options = extra;
    options.colour_type = p.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    return write_png_file(path, p.width, p.height, p.pixels, options);
}

// A text header followed by zero bytes.
inline Bytes text_then(const std::string &text, size_t zero_bytes)
{
    Bytes out(text.begin(), text.end());
    out.resize(out.size() + zero_bytes, 0);
    return out;
}

inline void write_bytes(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::string &path, const std::string &text)
{
    write_bytes(path, Bytes(text.begin(), text.end()));
}

inline Bytes read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A temporary folder of this test's own, removed afterwards.
using testsupport::TempFolder;

// The expected block for a picture: level 0 followed by its mip chain.
inline Bytes expected_chain(const Picture &p, int flags = 0)
{
    Bytes block(static_cast<size_t>(image_chain_bytes(p.width, p.height, p.channels)));
    std::copy(p.pixels.begin(), p.pixels.end(), block.begin());
    image_build_mips(block.data(), p.width, p.height, p.channels, flags);
    return block;
}
