#include "resources/image.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <png.h>
#include <unistd.h>

#include "resources/data_dir.h"
#include "resources/helpers.h"
#include "resources/stream.h"

// ---------------------------------------------------------------------------
// Sizes and mip chains.

int64_t image_chain_pixels(int width, int height)
{
    if (width < 1 || height < 1)
        return 0;
    int64_t total = 0;
    int64_t w = width, h = height;
    for (;;) {
        total += w * h;
        if (w == 1 && h == 1)
            return total;
        w = std::max<int64_t>(1, w / 2);
        h = std::max<int64_t>(1, h / 2);
    }
}

int64_t image_chain_bytes(int width, int height, int channels)
{
    if (width < 1 || height < 1 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE || channels < 1 || channels > 4)
        return -1;
    int64_t bytes = image_chain_pixels(width, height) * channels;
    return bytes > IMAGE_MAX_BYTES ? -1 : bytes;
}

namespace {

// Bytes of level 0 alone, or -1 when out of range. A side of 0 is out of
// range too: such an image has no pixels to build a chain from, yet its chain
// would have levels of 1 x n.
int64_t level_bytes(int width, int height, int channels)
{
    if (width < 1 || height < 1 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE)
        return -1;
    int64_t bytes = int64_t{width} * height * channels;
    return bytes > IMAGE_MAX_BYTES ? -1 : bytes;
}

// Two or four source texels of c channels into one.
void filter_texel(unsigned char *out, const unsigned char *const *in, int count, int channels, int flags)
{
    int shift = count == 4 ? 2 : 1;
    if (channels != 4) {
        for (int c = 0; c < channels; c++) {
            int sum = 0;
            for (int i = 0; i < count; i++)
                sum += in[i][c];
            out[c] = static_cast<unsigned char>(sum >> shift);
        }
        return;
    }
    int alpha_sum = 0, alpha_max = 0;
    for (int i = 0; i < count; i++) {
        alpha_sum += in[i][3];
        alpha_max = std::max<int>(alpha_max, in[i][3]);
    }
    bool plain = alpha_sum == 0 || alpha_sum == 255 * count;
    for (int c = 0; c < 3; c++) {
        int sum = 0;
        for (int i = 0; i < count; i++)
            sum += plain ? in[i][c] : in[i][c] * in[i][3];
        out[c] = static_cast<unsigned char>(plain ? sum >> shift : sum / alpha_sum);
    }
    out[3] = static_cast<unsigned char>((flags & MIP_MAX_ALPHA) ? alpha_max : alpha_sum >> shift);
}

}  // namespace

void image_build_mip_level(unsigned char *pixels, int width, int height, int channels, int flags)
{
    size_t c = static_cast<size_t>(channels);
    size_t w = static_cast<size_t>(width);
    unsigned char *out = pixels + w * static_cast<size_t>(height) * c;
    if (width > 1 && height > 1) {
        for (int y = 0; y < height / 2; y++) {
            for (int x = 0; x < width / 2; x++) {
                const unsigned char *p = pixels + ((2 * static_cast<size_t>(y)) * w + 2 * static_cast<size_t>(x)) * c;
                const unsigned char *in[4] = {p, p + c, p + w * c, p + w * c + c};
                filter_texel(out, in, 4, channels, flags);
                out += c;
            }
        }
        return;
    }
    int n = width * height;  // a single row or column: neighbours lie side by side
    for (int i = 0; i < n / 2; i++) {
        const unsigned char *p = pixels + 2 * static_cast<size_t>(i) * c;
        const unsigned char *in[2] = {p, p + c};
        filter_texel(out, in, 2, channels, flags);
        out += c;
    }
}

void image_build_mips(unsigned char *pixels, int width, int height, int channels, int flags)
{
    while (width > 1 || height > 1) {
        image_build_mip_level(pixels, width, height, channels, flags);
        pixels += static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels);
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
    }
}

void image_build_mips_rgb(unsigned char *pixels, int width, int height)
{
    image_build_mips(pixels, width, height, 3, 0);
}

void image_build_mips_rgba(unsigned char *pixels, int width, int height)
{
    image_build_mips(pixels, width, height, 4, 0);
}

namespace {

// ---------------------------------------------------------------------------
// A pixel block that grows with the data actually decoded, so a binary or PNG
// image whose header claims more than its file holds is refused before it
// costs the memory of the claim. Once level 0 is complete the block is grown
// to its final size.
class GrowingBlock {
public:
    explicit GrowingBlock(size_t level0) : level0_(level0) {}
    ~GrowingBlock() { std::free(data_); }
    GrowingBlock(const GrowingBlock &) = delete;
    GrowingBlock &operator=(const GrowingBlock &) = delete;

    // Room for the first bytes bytes of level 0; growth stops at level0.
    unsigned char *room(size_t bytes)
    {
        if (bytes > capacity_) {
            size_t grown = std::max({bytes, capacity_ * 2, size_t{65536}});
            grown = std::max(std::min(grown, level0_), bytes);
            data_ = static_cast<unsigned char *>(xrealloc(data_, grown));
            capacity_ = grown;
        }
        return data_;
    }
    // The block at its final size, handed over to the caller.
    unsigned char *finish(size_t total)
    {
        unsigned char *block = static_cast<unsigned char *>(xrealloc(data_, std::max<size_t>(total, 1)));
        data_ = nullptr;
        capacity_ = 0;
        return block;
    }

private:
    unsigned char *data_ = nullptr;
    size_t capacity_ = 0;
    size_t level0_;
};

// Skips white space and comment lines ("#" to the end of the line).
void skip_comments(Stream *stream)
{
    char mark[2];
    while (stream_scanf(stream, " %1[#]%*[^\n]", mark) == 1) {
    }
}

// A header number after any comments; -1 when there is none.
int header_number(Stream *stream)
{
    skip_comments(stream);
    int value;
    return stream_scanf(stream, "%d", &value) == 1 ? value : -1;
}

// A sample scaled from 0..maxval to 0..255 by (v * 255) / maxval, the low
// byte kept; the product is taken in 64 bits, so no number in a file can
// overflow it.
unsigned char scale_sample(int value, int maxval)
{
    return static_cast<unsigned char>(int64_t{value} * 255 / maxval);
}

// True when the caller expects another size than the header's w x h (both
// present); that size is then stored for the caller.
bool other_size(const int *expected, int w, int h, int *width, int *height)
{
    if (!expected || w < 0 || h < 0 || (w == expected[0] && h == expected[1]))
        return false;
    *width = w;
    *height = h;
    return true;
}

// PPM and PGM bodies after the magic: width, height, maxval, then binary
// bytes or text numbers. With chain, room for the mip chain is made and it is
// built. A maxval of 0 would divide by zero and is refused. Binary data that
// stops short of the header's size is refused, so the block never holds
// bytes the file did not give; a text number that is missing counts as -1,
// and so does every number after a byte that cannot start one.
int read_netpbm(Stream *stream, bool binary, int channels, bool chain, unsigned char **pixels, int *width,
                int *height, const int *expected)
{
    int w = header_number(stream);
    int h = header_number(stream);
    int maxval = header_number(stream);
    if (maxval < 1)
        return 0;
    if (other_size(expected, w, h, width, height))
        return -1;
    int64_t level0 = level_bytes(w, h, channels);
    int64_t total = chain ? image_chain_bytes(w, h, channels) : level0;
    if (level0 < 0 || total < 0)
        return 0;

    GrowingBlock block(static_cast<size_t>(level0));
    size_t row = static_cast<size_t>(w) * static_cast<size_t>(channels);
    if (binary) {
        stream_getc(stream);  // the white space before the data
        for (int y = 0; y < h; y++) {
            unsigned char *p = block.room(row * (y + 1)) + row * y;
            if (stream_read(stream, p, static_cast<int>(row)) != static_cast<int>(row))
                return 0;
            if (maxval != 255)
                for (size_t i = 0; i < row; i++)
                    p[i] = scale_sample(p[i], maxval);
        }
    } else {
        // The numbers end at the end of the file or at the first byte that
        // cannot be a sample; every sample after that is missing and all of
        // them are filled at once.
        const size_t count = static_cast<size_t>(level0);
        size_t done = 0;
        for (int value; done < count; done++) {
            skip_comments(stream);
            if (stream_scanf(stream, "%d", &value) != 1)
                break;
            block.room(done + 1)[done] = scale_sample(value, maxval);
        }
        std::memset(block.room(count) + done, scale_sample(-1, maxval), count - done);
    }
    unsigned char *result = block.finish(static_cast<size_t>(total));
    if (chain)
        image_build_mips(result, w, h, channels, 0);
    *pixels = result;
    *width = w;
    *height = h;
    return 1;
}

bool is_token(const char *token, const char *a, const char *b)
{
    return token && (std::strcmp(token, a) == 0 || std::strcmp(token, b) == 0);
}

}  // namespace

int image_read_ppm(const char *magic, Stream *stream, unsigned char **pixels, int *width, int *height,
                   const int *expected)
{
    if (!stream || !is_token(magic, "P6", "P3"))
        return 0;
    return read_netpbm(stream, magic[1] == '6', 3, true, pixels, width, height, expected);
}

int image_read_pgm(Stream *stream, unsigned char **pixels, int *width, int *height, const int *expected)
{
    char magic[16];
    if (!stream || stream_scanf(stream, "%15s", magic) != 1 || !is_token(magic, "P5", "P2"))
        return 0;
    return read_netpbm(stream, magic[1] == '5', 1, false, pixels, width, height, expected);
}

int image_read_predictive(const char *magic, Stream *stream, unsigned char **pixels, int *width, int *height,
                          int channels, const int *expected)
{
    if (!stream || !magic || magic[0] != 'Z' || (magic[1] != '6' && magic[1] != '7'))
        return 0;
    if (channels != 3 && channels != 4)
        return 0;
    int file_channels = magic[1] == '6' ? 3 : 4;
    int w = header_number(stream);
    int h = header_number(stream);
    if (other_size(expected, w, h, width, height))
        return -1;
    int64_t level0 = level_bytes(w, h, channels);
    int64_t total = image_chain_bytes(w, h, channels);
    if (level0 < 0 || total < 0)
        return 0;
    stream_getc(stream);  // the white space before the data

    // Rows are decoded with every channel of the file (and a fourth predicted
    // with residual 0 for "Z6" read as RGBA), then copied into the block.
    int k = std::max(file_channels, channels);
    size_t width_z = static_cast<size_t>(w);
    std::vector<unsigned char> above(width_z * k), current(width_z * k), residuals(width_z * file_channels);
    size_t row = width_z * static_cast<size_t>(channels);
    GrowingBlock block(static_cast<size_t>(level0));
    for (int y = 0; y < h; y++) {
        // A residual past the end of the file reads as 255.
        int want = static_cast<int>(residuals.size());
        int got = std::max(0, stream_read(stream, residuals.data(), want));
        std::fill(residuals.begin() + got, residuals.end(), 255);
        for (size_t x = 0; x < width_z; x++) {
            for (int c = 0; c < k; c++) {
                int prediction;
                if (x == 0 && y == 0)
                    prediction = 0;
                else if (y == 0)
                    prediction = current[(x - 1) * k + c];
                else if (x == 0)
                    prediction = above[c];
                else
                    prediction = std::clamp(above[x * k + c] + current[(x - 1) * k + c] - above[(x - 1) * k + c], 0, 255);
                int residual = c < file_channels ? residuals[x * file_channels + c] : 0;
                current[x * k + c] = static_cast<unsigned char>((prediction + residual) & 255);
            }
        }
        unsigned char *p = block.room(row * (y + 1)) + row * y;
        for (size_t x = 0; x < width_z; x++)
            std::memcpy(p + x * channels, &current[x * k], static_cast<size_t>(channels));
        std::swap(above, current);
    }
    unsigned char *result = block.finish(static_cast<size_t>(total));
    image_build_mips(result, w, h, channels, 0);
    *pixels = result;
    *width = w;
    *height = h;
    return 1;
}

int image_read_sides(Stream *stream, int *width, int *height)
{
    if (!stream)
        return 0;
    int w = header_number(stream);
    int h = header_number(stream);
    if (w < 0 || h < 0)
        return 0;
    *width = w;
    *height = h;
    return 1;
}

int image_read_rgb(Stream *stream, unsigned char **pixels, int *width, int *height, const int *expected)
{
    char magic[16];
    if (!stream || stream_scanf(stream, "%15s", magic) != 1)
        return 0;
    if (is_token(magic, "P3", "P6"))
        return image_read_ppm(magic, stream, pixels, width, height, expected);
    if (is_token(magic, "Z6", "Z7"))
        return image_read_predictive(magic, stream, pixels, width, height, 3, expected);
    return 0;
}

// ---------------------------------------------------------------------------
// PNG through libpng. libpng reports errors by longjmp to the setjmp point;
// png_guarded holds that point and nothing else, and the work functions it
// runs keep their state in a job record owned by the caller, so no C++
// object lives in a frame that a longjmp leaves.

namespace {

bool host_is_little_endian()
{
    return std::endian::native == std::endian::little;
}

bool png_guarded(png_structp png, void (*work)(void *), void *job)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    work(job);
    return true;
}

void png_stream_read(png_structp png, png_bytep data, size_t length)
{
    Stream *stream = static_cast<Stream *>(png_get_io_ptr(png));
    if (length > INT_MAX || stream_read(stream, data, static_cast<int>(length)) != static_cast<int>(length))
        png_error(png, "unexpected end of PNG data");
}

// The read structures and their stream, released together.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end_info = nullptr;
    Stream *stream = nullptr;

    bool open(const char *path)
    {
        stream = stream_open(path, "rb");
        if (!stream)
            return false;
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (!png)
            return false;
        info = png_create_info_struct(png);
        end_info = png_create_info_struct(png);
        if (!info || !end_info)
            return false;
        png_set_read_fn(png, stream, png_stream_read);
        return true;
    }
    void close()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, end_info ? &end_info : nullptr);
        png = nullptr;
        info = end_info = nullptr;
        stream_close(stream);
        stream = nullptr;
    }
    ~PngReader() { close(); }
};

// The rows of the decoded image into block: one at a time for a plain image
// (the block grows with the rows libpng actually delivers), all at once for
// an interlaced one. Runs under png_guarded.
void png_read_rows(png_structp png, GrowingBlock *block, int passes, int height, size_t stride, size_t row_bytes,
                   png_bytep **rows)
{
    if (passes == 1) {
        for (int y = 0; y < height; y++) {
            unsigned char *p = block->room(stride * y + row_bytes) + stride * y;
            png_read_row(png, p, nullptr);
        }
        return;
    }
    unsigned char *p = block->room(stride * height);
    *rows = static_cast<png_bytep *>(xmalloc(sizeof(png_bytep) * static_cast<size_t>(height)));
    for (int y = 0; y < height; y++)
        (*rows)[y] = p + stride * y;
    png_read_image(png, *rows);
}

struct PngColourJob {
    PngReader *reader;
    GrowingBlock *block;  // created by the job once the size is known
    png_bytep *rows;
    int width, height, channels, flags;
    int64_t total;
    bool ok;
};

bool text_has_max_alpha(png_structp png, png_infop info)
{
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png, info, &text, &count);
    for (int i = 0; i < count; i++)
        if (text[i].text && std::strstr(text[i].text, "[mip_max_alpha]"))
            return true;
    return false;
}

void png_colour_work(void *context)
{
    PngColourJob *job = static_cast<PngColourJob *>(context);
    png_structp png = job->reader->png;
    png_infop info = job->reader->info;
    png_read_info(png, info);
    png_uint_32 w, h;
    int depth, type;
    png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    if (w < 1 || h < 1 || w > IMAGE_MAX_SIDE || h > IMAGE_MAX_SIDE)
        return;
    int channels = (type & PNG_COLOR_MASK_ALPHA) ? 4 : 3;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
        channels = 4;
    }
    int64_t total = image_chain_bytes(static_cast<int>(w), static_cast<int>(h), channels);
    if (total < 0)
        return;
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16)
        png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t row_bytes = static_cast<size_t>(w) * static_cast<size_t>(channels);
    if (png_get_channels(png, info) != channels || png_get_bit_depth(png, info) != 8 ||
        png_get_rowbytes(png, info) != row_bytes)
        return;  // the transforms did not give what the block is laid out for

    png_read_rows(png, job->block, passes, static_cast<int>(h), row_bytes, row_bytes, &job->rows);
    png_read_end(png, job->reader->end_info);
    job->flags = text_has_max_alpha(png, info) || text_has_max_alpha(png, job->reader->end_info) ? MIP_MAX_ALPHA : 0;
    job->width = static_cast<int>(w);
    job->height = static_cast<int>(h);
    job->channels = channels;
    job->total = total;
    job->ok = true;
}

struct PngGrayJob {
    PngReader *reader;
    GrowingBlock *block;
    png_bytep *rows;
    int width, height, depth;
    bool ok;
};

void png_gray_work(void *context)
{
    PngGrayJob *job = static_cast<PngGrayJob *>(context);
    png_structp png = job->reader->png;
    png_infop info = job->reader->info;
    png_read_info(png, info);
    png_uint_32 w, h;
    int depth, type;
    png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    if (level_bytes(static_cast<int>(std::min<png_uint_32>(w, INT_MAX)), static_cast<int>(std::min<png_uint_32>(h, INT_MAX)),
                    2) < 0)
        return;
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16 && host_is_little_endian())
        png_set_swap(png);
    if ((type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_strip_alpha(png);
    if (type & PNG_COLOR_MASK_COLOR)
        png_set_rgb_to_gray_fixed(png, PNG_ERROR_ACTION_NONE, PNG_RGB_TO_GRAY_DEFAULT, PNG_RGB_TO_GRAY_DEFAULT);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    int out_depth = png_get_bit_depth(png, info);
    size_t row_bytes = static_cast<size_t>(w) * static_cast<size_t>(out_depth / 8);
    if (png_get_channels(png, info) != 1 || (out_depth != 8 && out_depth != 16) ||
        png_get_rowbytes(png, info) != row_bytes)
        return;
    png_read_rows(png, job->block, passes, static_cast<int>(h), static_cast<size_t>(w) * 2, row_bytes, &job->rows);
    png_read_end(png, job->reader->end_info);
    job->width = static_cast<int>(w);
    job->height = static_cast<int>(h);
    job->depth = out_depth;
    job->ok = true;
}

// The largest level-0 block a PNG of this header may need; the growing
// block never exceeds it.
constexpr size_t PNG_LEVEL0_LIMIT = static_cast<size_t>(IMAGE_MAX_BYTES);

}  // namespace

int png_read_sides(Stream *stream, int *width, int *height)
{
    // The signature, then the header chunk: length, "IHDR", width, height.
    unsigned char head[24];
    if (!stream || stream_read(stream, head, sizeof head) != static_cast<int>(sizeof head) ||
        png_sig_cmp(head, 0, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return 0;
    *width = static_cast<int>(std::min<png_uint_32>(png_get_uint_32(head + 16), INT_MAX));
    *height = static_cast<int>(std::min<png_uint_32>(png_get_uint_32(head + 20), INT_MAX));
    return 1;
}

int image_read_png(const char *path, unsigned char **pixels, int *width, int *height, int *channels)
{
    if (!path)
        return 0;
    PngReader reader;
    if (!reader.open(path))
        return 0;
    GrowingBlock block(PNG_LEVEL0_LIMIT);
    PngColourJob job{&reader, &block, nullptr, 0, 0, 0, 0, 0, false};
    bool ran = png_guarded(reader.png, png_colour_work, &job);
    std::free(job.rows);
    reader.close();
    if (!ran || !job.ok)
        return 0;
    unsigned char *result = block.finish(static_cast<size_t>(job.total));
    image_build_mips(result, job.width, job.height, job.channels, job.flags);
    *pixels = result;
    *width = job.width;
    *height = job.height;
    *channels = job.channels;
    return 1;
}

int png_read_gray16(const char *path, uint16_t **samples, int *width, int *height)
{
    if (!path)
        return 0;
    PngReader reader;
    if (!reader.open(path))
        return 0;
    GrowingBlock block(PNG_LEVEL0_LIMIT);
    PngGrayJob job{&reader, &block, nullptr, 0, 0, 0, false};
    bool ran = png_guarded(reader.png, png_gray_work, &job);
    std::free(job.rows);
    reader.close();
    if (!ran || !job.ok)
        return 0;
    size_t stride = static_cast<size_t>(job.width) * 2;
    unsigned char *bytes = block.finish(stride * static_cast<size_t>(job.height));
    uint16_t *result = reinterpret_cast<uint16_t *>(bytes);
    if (job.depth == 8) {
        // Each row holds width bytes at its start; widen from the end back.
        for (int y = 0; y < job.height; y++) {
            unsigned char *row = bytes + stride * y;
            for (int x = job.width - 1; x >= 0; x--) {
                uint16_t value = static_cast<uint16_t>(row[x] * 257);
                std::memcpy(row + 2 * x, &value, 2);
            }
        }
    }
    *samples = result;
    *width = job.width;
    *height = job.height;
    return 1;
}

int image_read_rgba(const char *path, unsigned char **pixels, int *width, int *height)
{
    unsigned char *block;
    int w, h, channels;
    if (image_read_png(path, &block, &w, &h, &channels)) {
        if (channels == 4) {
            *pixels = block;
        } else {
            // The RGBA copy gets room for its whole chain, which is rebuilt.
            int64_t total = image_chain_bytes(w, h, 4);
            if (total < 0) {
                std::free(block);
                return 0;
            }
            unsigned char *rgba = static_cast<unsigned char *>(xmalloc(static_cast<size_t>(total)));
            size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
            for (size_t i = 0; i < count; i++) {
                std::memcpy(rgba + 4 * i, block + 3 * i, 3);
                rgba[4 * i + 3] = 255;
            }
            std::free(block);
            image_build_mips(rgba, w, h, 4, 0);
            *pixels = rgba;
        }
        *width = w;
        *height = h;
        return 1;
    }
    StreamPtr stream(stream_open(path, "rb"));
    char magic[16];
    if (!stream || stream_scanf(stream.get(), "%15s", magic) != 1 || !is_token(magic, "Z6", "Z7"))
        return 0;
    return image_read_predictive(magic, stream.get(), pixels, width, height, 4);
}

// ---------------------------------------------------------------------------
// Writing.

namespace {

struct PngWriteJob {
    png_structp png;
    png_infop info;
    png_bytep *rows;
    int width, height, depth, colour_type;
};

void png_write_work(void *context)
{
    PngWriteJob *job = static_cast<PngWriteJob *>(context);
    png_set_IHDR(job->png, job->info, static_cast<png_uint_32>(job->width), static_cast<png_uint_32>(job->height),
                 job->depth, job->colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(job->png, job->info, job->rows);
    int transforms = job->depth == 16 && host_is_little_endian() ? PNG_TRANSFORM_SWAP_ENDIAN : PNG_TRANSFORM_IDENTITY;
    png_write_png(job->png, job->info, transforms, nullptr);
}

// libpng's output goes to the end of a byte vector. A vector that cannot
// grow is reported to libpng after the exception is gone, so the longjmp
// leaves no handler behind.
void png_bytes_write(png_structp png, png_bytep data, size_t length)
{
    auto *bytes = static_cast<std::vector<unsigned char> *>(png_get_io_ptr(png));
    bool grown = false;
    try {
        bytes->insert(bytes->end(), data, data + length);
        grown = true;
    } catch (const std::bad_alloc &) {
    }
    if (!grown)
        png_error(png, "out of memory");
}

void png_bytes_flush(png_structp) {}

// The one PNG encoder: rows top first into bytes, which are emptied first
// and left empty on failure.
bool encode_png_rows(std::vector<unsigned char> *bytes, png_bytep *rows, int width, int height, int depth,
                     int colour_type)
{
    bytes->clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info) {
        png_set_write_fn(png, bytes, png_bytes_write, png_bytes_flush);
        PngWriteJob job{png, info, rows, width, height, depth, colour_type};
        ok = png_guarded(png, png_write_work, &job);
    }
    if (png)
        png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok)
        bytes->clear();
    return ok;
}

bool write_sides_ok(const void *pixels, int width, int height)
{
    return pixels && width >= 0 && height >= 0 && width <= IMAGE_MAX_SIDE && height <= IMAGE_MAX_SIDE;
}

// The bytes replace the file at path as a whole; "@" paths go to the first
// data folder that takes the file.
int write_file_replacing(const char *path, const std::vector<unsigned char> &bytes)
{
    if (path[0] != '@')
        return file_write_atomic(path, bytes.data(), bytes.size());
    for (int i = 0; const char *folder = data_dir(i); i++) {
        std::string target = std::string(folder) + (path + 1);
        if (file_write_atomic(target.c_str(), bytes.data(), bytes.size()))
            return 1;
    }
    return 0;
}

}  // namespace

int png_encode_image(std::vector<unsigned char> *bytes, const void *pixels, int width, int height, int channels,
                     int bit_depth)
{
    static constexpr int colour_types[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                            PNG_COLOR_TYPE_RGB_ALPHA};
    if (!bytes)
        return 0;
    bytes->clear();
    if (!write_sides_ok(pixels, width, height) || channels < 1 || channels > 4 ||
        (bit_depth != 8 && bit_depth != 16))
        return 0;
    size_t stride = static_cast<size_t>(width) * static_cast<size_t>(channels) * static_cast<size_t>(bit_depth / 8);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    const unsigned char *base = static_cast<const unsigned char *>(pixels);
    for (int y = 0; y < height; y++)
        rows[y] = const_cast<png_bytep>(base + stride * y);
    return encode_png_rows(bytes, rows.data(), width, height, bit_depth, colour_types[channels]) ? 1 : 0;
}

int png_write_image(const char *path, const void *pixels, int width, int height, int channels, int bit_depth)
{
    std::vector<unsigned char> bytes;
    if (!path || !*path || !png_encode_image(&bytes, pixels, width, height, channels, bit_depth))
        return 0;
    return write_file_replacing(path, bytes);
}

int png_write_gray16(const char *path, const uint16_t *samples, int width, int height)
{
    return png_write_image(path, samples, width, height, 1, 16);
}

int png_write_rgb(const char *path, const unsigned char *pixels, int width, int height)
{
    if (!path || !*path || !write_sides_ok(pixels, width, height))
        return 0;
    size_t stride = static_cast<size_t>(width) * 3;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; y++)
        rows[y] = const_cast<png_bytep>(pixels + stride * static_cast<size_t>(height - 1 - y));
    std::vector<unsigned char> bytes;
    if (!encode_png_rows(&bytes, rows.data(), width, height, 8, PNG_COLOR_TYPE_RGB))
        return 0;
    return write_file_replacing(path, bytes);
}
