/*
 * Turns named images, ".seq" animations and generated pixel blocks into GL textures, and keeps the
 * named ones in a cache. A load looks the name up first; on a miss it judges the size from the
 * header, decodes the pixels and passes them through texture_upload_skip, which scales or drops
 * levels, to texture_upload_levels, which talks to GL. An animation goes straight to
 * texture_upload_levels with its first step's frame, and texture_anims_update later overwrites
 * that same texture in place. Cache entries and animations are tied by GL id: textures_purge_stale
 * drops stale entries first, then the animations whose id no entry holds any more.
 */
#include "resources/texture.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resources/font.h"
#include "resources/gl_ext.h"
#include "resources/shared_state.h"
#include "resources/stream.h"
#include "resources/strings.h"

// The first texture_load creates this array and texture_anims together, so a test of this one's
// items stands for both.
DynArray texture_cache;
DynArray texture_anims;
// An entry loaded while this is still 0 gets stamp 0, which marks it permanent: it is neither
// restamped nor purged.
int texture_generation = 0;
// Grows with each level texture_upload_levels sends, and again by an entry's bytes when a later
// generation first reuses it; texture_delete_uncached lowers it.
int texture_bytes = 0;

namespace {

// A 512 x 256 image can lose one level (256 x 128) and no more, whatever skip asks for, because
// one side is then no longer above 128.
constexpr int SKIP_MIN_SIDE = 128;  // levels are skipped only while both sides exceed this

// Compares whole names, not prefixes, folding ASCII letters alone.
bool same_ignoring_case(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (ascii_lower(static_cast<unsigned char>(*a)) != ascii_lower(static_cast<unsigned char>(*b)))
            return false;
    // The loop ends when either name does; the names match only if both ended there. "abc" against
    // "abcd" compares the terminator with 'd' and fails.
    return *a == *b;
}

// Clearing the lowest set bit leaves 0 just for a power of two: 64 & 63 is 0, 96 & 95 is 64. Zero
// would pass that test too, hence n > 0.
bool is_power_of_two(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

Texture *cache_entry(int index)
{
    return static_cast<Texture *>(dynarray_ptr_at(&texture_cache, index));
}

TextureAnim *anim_at(int index)
{
    return static_cast<TextureAnim *>(dynarray_ptr_at(&texture_anims, index));
}

// Linear search by GL id; NULL for a texture that is not animated, which callers must expect.
TextureAnim *anim_for(unsigned id)
{
    for (int i = 0; i < texture_anims.count; i++)
        if (TextureAnim *anim = anim_at(i); anim->id == id)
            return anim;
    return nullptr;
}

// Removes the element at index, moving the later ones up.
void remove_at(DynArray *array, int index)
{
    char *items = static_cast<char *>(array->items);
    size_t size = static_cast<size_t>(array->element_size);
    // For the last element the length is 0 and nothing moves. What a removed pointer refers to is
    // not freed here; the caller does that first.
    std::memmove(items + index * size, items + (index + 1) * size, (array->count - index - 1) * size);
    array->count--;
}

// Bytes of level k's texel block for the sizes of the upload loop.
size_t level_size(int w, int h, int channels)
{
    // The upload loops halve both sides until both are 0, so the shorter one reaches 0 early and
    // counts as 1 here. A 4 x 1 RGB image has levels of 12, 6 and 3 bytes.
    return static_cast<size_t>(std::max(1, w)) * static_cast<size_t>(std::max(1, h)) * static_cast<size_t>(channels);
}

// Tightly packed rows of any width (RGB rows are rarely a multiple of 4).
class UnpackAlignment {
public:
    // GL's default alignment of 4 would read a 2-texel RGB row, 6 bytes, as if it were padded to
    // 8, and shear the image. The destructor puts the former value back on any way out of the
    // scope.
    UnpackAlignment()
    {
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &saved_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    ~UnpackAlignment() { glPixelStorei(GL_UNPACK_ALIGNMENT, saved_); }
    UnpackAlignment(const UnpackAlignment &) = delete;
    UnpackAlignment &operator=(const UnpackAlignment &) = delete;

private:
    // 4 is GL's own default, put back if the query writes nothing.
    GLint saved_ = 4;
};

// The largest texture side the GL implementation takes; 0 when it does not
// tell (no context), which refuses nothing.
int largest_texture_side()
{
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return std::max(side, 0);
}

// Whether an image of width x height fits the GL implementation once it is
// scaled up to powers of two and up to skip of its largest levels are
// dropped, as texture_upload_skip does.
bool upload_fits(int width, int height, int skip)
{
    int largest = largest_texture_side();
    if (largest == 0 || width < 1 || height < 1)
        return true;  // nothing to judge by; the readers refuse empty sides
    // 64 bits hold the next power of two of any int. With a limit of 4096, a 5000 x 5000 image
    // becomes 8192 x 8192 and fits only if skip is at least 1.
    uint64_t w = std::bit_ceil(static_cast<uint64_t>(width)), h = std::bit_ceil(static_cast<uint64_t>(height));
    for (; skip > 0 && w > SKIP_MIN_SIDE && h > SKIP_MIN_SIDE; skip--) {
        w /= 2;
        h /= 2;
    }
    return w <= static_cast<uint64_t>(largest) && h <= static_cast<uint64_t>(largest);
}

// Back to the start of the file: a seek, or a new stream for gzip data.
bool rewind_stream(StreamPtr &stream, const char *name)
{
    if (stream_seek(stream.get(), 0))
        return true;
    stream.reset(stream_open(name, "rb"));
    return stream != nullptr;
}

// The sides the header of a texture file gives, its magic token already
// read: a PPM or predictive header, which leaves the stream just behind the
// token again; or else a PNG's, read from the start of the file. 0 when the
// header gives none (the readers then judge the file). A stream that cannot
// be set back is closed.
bool texture_header_sides(StreamPtr &stream, const char *name, const char *token, int *width, int *height)
{
    // Reading the sides moves the stream past part of the header, while the image readers expect
    // it just behind the token. So the file is rewound and the token read once more, even when no
    // sides were found.
    if (std::strcmp(token, "Z7") == 0 || std::strcmp(token, "Z6") == 0 || std::strcmp(token, "P3") == 0 ||
        std::strcmp(token, "P6") == 0) {
        bool sized = image_read_sides(stream.get(), width, height) != 0;
        char again[16];
        if (!rewind_stream(stream, name) || stream_scanf(stream.get(), "%15s", again) != 1) {
            stream.reset();
            return false;
        }
        return sized;
    }
    if (std::strcmp(token, "ANIM1") == 0)
        return false;  // its frames are judged when the first one is uploaded
    // The stream is left somewhere inside the file, which does no harm: the caller decodes a PNG
    // by name and not from this stream.
    return rewind_stream(stream, name) && png_read_sides(stream.get(), width, height) != 0;
}

// The count is bounded because glGetError may go on reporting an error, for instance without a
// usable context, and the loop must still end.
void clear_gl_errors()
{
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
    }
}

// The most common colour of the edge texels of level 0, by 8 x 8 x 8 bins;
// the first bin found wins a tie.
void edge_colour(const unsigned char *pixels, int width, int height, float colour[4])
{
    // Corner texels are counted twice, or more often when a side is 1. A texel (255, 128, 0) falls
    // into steps 7, 3 and 0, so bin 7 * 64 + 3 * 8 + 0 = 472, which unpacks below to 1.0, 3/7 and
    // 0.
    std::vector<int> bins(512, 0);
    auto count = [&](int x, int y) {
        const unsigned char *p = pixels + (static_cast<size_t>(y) * width + x) * 3;
        bins[(p[0] * 7 / 255) * 64 + (p[1] * 7 / 255) * 8 + p[2] * 7 / 255]++;
    };
    for (int x = 0; x < width; x++) {
        count(x, 0);
        count(x, height - 1);
    }
    for (int y = 0; y < height; y++) {
        count(0, y);
        count(width - 1, y);
    }
    int best = static_cast<int>(std::max_element(bins.begin(), bins.end()) - bins.begin());
    colour[0] = (best / 64) / 7.0f;
    colour[1] = (best / 8 % 8) / 7.0f;
    colour[2] = (best % 8) / 7.0f;
    colour[3] = 0.0f;
}

// Takes the frames' pixel blocks too, since the animation owns them. The frame records and the
// step table lie inside the block itself and go with it.
void free_anim(TextureAnim *anim)
{
    for (int i = 0; i < anim->frame_count; i++)
        std::free(anim->frames[i].pixels);
    std::free(anim);
}

// For the failure paths of read_animation, before the pixel blocks have passed to a TextureAnim.
// Image does not free its pixels by itself here.
void free_frames(std::vector<Image> &frames)
{
    for (Image &frame : frames)
        std::free(frame.pixels);
    frames.clear();
}

void trim(std::string &text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start]))
        start++;
    text.erase(0, start);
}

// Reads a ".seq" animation after its "ANIM1" token, uploads its first
// step's frame and records it; the texture id, or 0 on failure.
unsigned read_animation(Stream *stream, int repeat_s, int repeat_t)
{
    int step_count, image_count, step_length, loop;
    if (stream_scanf(stream, "%d %d %d %d", &step_count, &image_count, &step_length, &loop) != 4 ||
        step_count <= 0 || image_count <= 0 || step_length <= 0)
        return 0;
    std::vector<int> steps;
    for (int i = 0; i < step_count; i++) {
        int frame;
        if (stream_scanf(stream, "%d ", &frame) != 1)
            return 0;
        // texture_anims_update indexes the frames with these values unchecked, so a bad one must
        // stop the load here.
        if (frame < 0 || frame >= image_count) {
            console_printf("Error reading .seq frame %d", frame);
            return 0;
        }
        steps.push_back(frame);
    }

    std::vector<Image> frames;
    for (int i = 0; i < image_count; i++) {
        char token[16] = "";
        Image frame{};
        bool read = false;
        if (stream_scanf(stream, "%15s", token) != 1)
            token[0] = '\0';
        if (std::strcmp(token, "Z7") == 0) {
            read = image_read_predictive(token, stream, &frame.pixels, &frame.width, &frame.height, 4);
            frame.channels = 4;
        } else if (std::strcmp(token, "PNG") == 0) {
            // The rest of the line behind "PNG" is the path of an image file, so it may hold
            // blanks inside; trim takes them off both ends, with the line break.
            char line[1024];
            if (!stream_gets(stream, line, sizeof line)) {
                console_print("EOF while reading .seq");
                free_frames(frames);
                return 0;
            }
            std::string path = line;
            trim(path);
            if (!image_read_png(path.c_str(), &frame.pixels, &frame.width, &frame.height, &frame.channels)) {
                console_printf("Can't read %.900s", path.c_str());
                free_frames(frames);
                return 0;
            }
            read = true;
        }
        if (!read) {
            console_printf("Error reading .seq frame %d", i);
            free_frames(frames);
            return 0;
        }
        frames.push_back(frame);
    }
    // The frames take turns in one texture whose storage the first upload sets up, and
    // glTexSubImage2D can't change its size or format. They must therefore agree in sides and
    // channels.
    for (const Image &frame : frames) {
        if (frame.width != frames[0].width || frame.height != frames[0].height) {
            console_print("Width/height mismatch reading .seq");
            free_frames(frames);
            return 0;
        }
        if (frame.channels != frames[0].channels) {
            console_print("Depth mismatch reading .seq");
            free_frames(frames);
            return 0;
        }
    }

    // One block holds the header, then the frame records, then the steps. The records contain
    // pointers and so come before the ints, which need less alignment; swapped, an odd number of
    // steps could misalign them.
    size_t block = sizeof(TextureAnim) + sizeof(Image) * frames.size() + sizeof(int) * steps.size();
    TextureAnim *anim = static_cast<TextureAnim *>(xmalloc(block));
    anim->frames = reinterpret_cast<Image *>(anim + 1);
    anim->steps = reinterpret_cast<int *>(anim->frames + frames.size());
    std::copy(frames.begin(), frames.end(), anim->frames);
    std::copy(steps.begin(), steps.end(), anim->steps);
    anim->frame_count = image_count;
    anim->step_count = step_count;
    anim->step_length = step_length;
    anim->loop = loop;
    anim->start_time = 0;
    anim->paused = 0;
    // Marks the frame uploaded below as shown, so that the next update doesn't send it again.
    anim->shown = steps[0];
    const Image &first = anim->frames[anim->shown];
    // Uploads without scaling or skipping, so the texture's levels match the frame's block one for
    // one, as replace_levels needs.
    anim->id = texture_upload_levels(first.pixels, first.width, first.height, first.channels, repeat_s, repeat_t);
    int before = texture_anims.count;
    if (anim->id)
        dynarray_append(&texture_anims, &anim);
    unsigned id = anim->id;
    // An unchanged count means the upload or the append failed. After a failed append the id is
    // still returned, and the texture simply stays on its first step.
    if (texture_anims.count == before)
        free_anim(anim);
    return id;
}

// Sends every level of the frame's block into the bound texture, down to
// 1 x 1: a frame wider than high (or higher than wide) has levels of one
// row or column before its last, and each of them must change too.
void replace_levels(const Image &frame)
{
    GLenum format = frame.channels == 4 ? GL_RGBA : GL_RGB;
    const unsigned char *p = frame.pixels;
    int level = 0;
    // Must walk the levels exactly as texture_upload_levels does: a 4 x 1 frame sends 4 x 1, 2 x 1
    // and 1 x 1, the height being 0 from the second level on.
    for (int w = frame.width, h = frame.height; w > 0 || h > 0; w /= 2, h /= 2, level++) {
        glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, std::max(1, w), std::max(1, h), format, GL_UNSIGNED_BYTE, p);
        p += level_size(w, h, frame.channels);
    }
}

}  // namespace

unsigned texture_upload_levels(const unsigned char *pixels, int width, int height, int channels, int repeat_s,
                               int repeat_t)
{
    if (!pixels || width < 1 || height < 1 || (channels != 3 && channels != 4))
        return 0;
    if (int largest = largest_texture_side(); largest > 0 && (width > largest || height > largest))
        return 0;  // the GL implementation could not hold level 0
    GLuint id = 0;
    glGenTextures(1, &id);
    if (!id)
        return 0;
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat_s ? GL_REPEAT : GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat_t ? GL_REPEAT : GL_CLAMP);
    // Errors left from before, or from GL_CLAMP, must go first, so that the glGetError below
    // speaks for the GL_CLAMP_TO_EDGE calls alone. Where those are refused, GL_CLAMP stays in
    // force and the filter falls back to the plainer one.
    clear_gl_errors();
    if (!repeat_s)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    if (!repeat_t)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLint min_filter = glGetError() == GL_NO_ERROR ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    // Under plain GL_CLAMP, linear filtering mixes the border colour in at the edges, so an RGB
    // image gets its own commonest edge colour. RGBA images get transparent black.
    float border[4] = {0, 0, 0, 0};
    if (channels == 3)
        edge_colour(pixels, width, height, border);
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);

    UnpackAlignment alignment;
    GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
    const unsigned char *p = pixels;
    int level = 0;
    // The block holds the levels back to back, largest first. A 4 x 4 RGB image sends 48, 12 and 3
    // bytes and adds 63 to texture_bytes.
    for (int w = width, h = height; w > 0 || h > 0; w /= 2, h /= 2, level++) {
        glTexImage2D(GL_TEXTURE_2D, level, channels, std::max(1, w), std::max(1, h), 0, format, GL_UNSIGNED_BYTE, p);
        size_t bytes = level_size(w, h, channels);
        p += bytes;
        texture_bytes += static_cast<int>(bytes);
    }
    // Leaves no texture bound; a binding the caller had before is not restored.
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
}

unsigned texture_upload_skip(const unsigned char *pixels, int width, int height, int channels, int skip)
{
    // The flags must come off before any arithmetic on the sides, and go back on for the recursive
    // call below.
    int repeat_s = width & TEXTURE_REPEAT, repeat_t = height & TEXTURE_REPEAT;
    int w = width & ~TEXTURE_REPEAT, h = height & ~TEXTURE_REPEAT;
    if (!pixels || image_chain_bytes(w, h, channels) < 0 || (channels != 3 && channels != 4) ||
        !upload_fits(w, h, skip))
        return 0;
    if (is_power_of_two(w) && is_power_of_two(h)) {
        // Dropping a level means starting further into the block: the pointer moves past the
        // largest level and the next one becomes level 0.
        for (; skip > 0 && w > SKIP_MIN_SIDE && h > SKIP_MIN_SIDE; skip--) {
            pixels += static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(channels);
            w /= 2;
            h /= 2;
        }
        return texture_upload_levels(pixels, w, h, channels, repeat_s, repeat_t);
    }

    // Scale up to the next powers of two, nearest texel.
    int w2 = static_cast<int>(std::bit_ceil(static_cast<unsigned>(w)));
    int h2 = static_cast<int>(std::bit_ceil(static_cast<unsigned>(h)));
    int64_t total = image_chain_bytes(w2, h2, channels);
    if (total < 0)
        return 0;
    unsigned char *scaled = static_cast<unsigned char *>(xmalloc(static_cast<size_t>(total)));
    size_t c = static_cast<size_t>(channels);
    for (int y = 0; y < h2; y++) {
        // Integer scaling picks the source row, and likewise the column: from 3 to 4, targets 0,
        // 1, 2, 3 take sources 0, 0, 1, 2. The 64-bit product keeps large sides from overflowing.
        const unsigned char *row = pixels + static_cast<size_t>(int64_t{y} * h / h2) * w * c;
        unsigned char *out = scaled + static_cast<size_t>(y) * w2 * c;
        for (int x = 0; x < w2; x++)
            std::memcpy(out + x * c, row + static_cast<size_t>(int64_t{x} * w / w2) * c, c);
    }
    // The loop filled level 0 alone; the smaller levels are built from it, and the source's own
    // are not used.
    image_build_mips(scaled, w2, h2, channels, 0);
    // Both sides are now powers of two, so this call takes the branch above and recurses no
    // further.
    unsigned id = texture_upload_skip(scaled, w2 | repeat_s, h2 | repeat_t, channels, skip);
    std::free(scaled);
    return id;
}

unsigned texture_upload(const unsigned char *pixels, int width, int height, int channels)
{
    return texture_upload_skip(pixels, width, height, channels, 0);
}

unsigned texture_load(const char *name)
{
    if (!name)
        return 0;
    if (!texture_cache.items) {
        dynarray_create(&texture_cache, DYNARRAY_POINTER_SIZE);
        dynarray_create(&texture_anims, DYNARRAY_POINTER_SIZE);
    }
    int bytes_before = texture_bytes;
    int skip = options.texture_skip;
    // The mark is stripped before the lookup, so "!name" and "name" share one entry, and whichever
    // is loaded first decides whether levels are skipped.
    if (name[0] == '!') {
        name++;
        skip = 0;
    }

    // An exact match anywhere in the cache wins over an earlier entry that differs in case, hence
    // two passes.
    Texture *hit = nullptr;
    for (int i = 0; i < texture_cache.count && !hit; i++)
        if (std::strcmp(cache_entry(i)->name, name) == 0)
            hit = cache_entry(i);
    for (int i = 0; i < texture_cache.count && !hit; i++) {
        if (same_ignoring_case(cache_entry(i)->name, name)) {
            hit = cache_entry(i);
            console_printf("Warning: case mismatch on '%.900s'", name);
        }
    }
    if (hit) {
        // The entry's bytes are counted once per generation, at its first reuse; the new stamp
        // also saves it from the next purge.
        if (hit->stamp != 0 && hit->stamp != texture_generation) {
            texture_bytes += hit->bytes;
            hit->stamp = texture_generation;
        }
        return hit->id;
    }

    StreamPtr stream(stream_open(name, "rb"));
    if (!stream) {
        if (options.verbose)
            console_printf("Can't open texture \"%.900s\"", name);
        return 0;
    }
    char token[16];
    if (stream_scanf(stream.get(), "%15s", token) != 1)
        return 0;
    // A texture the GL implementation could never hold is refused from its
    // header, before its pixels are decoded.
    int header_width = 0, header_height = 0;
    bool sized = texture_header_sides(stream, name, token, &header_width, &header_height);
    if (!stream)
        return 0;
    if (sized && !upload_fits(header_width, header_height, skip)) {
        if (options.verbose)
            console_printf("Texture too large: '%.900s' (%dx%d)", name, header_width, header_height);
        return 0;
    }
    // The flag itself is used rather than 1, because it is combined with the width and height
    // below.
    int repeat_s = std::strstr(name, "-hrepeat.") || std::strstr(name, "-repeat.") ? TEXTURE_REPEAT : 0;
    int repeat_t = std::strstr(name, "-vrepeat.") || std::strstr(name, "-repeat.") ? TEXTURE_REPEAT : 0;

    unsigned id = 0;
    bool animation = false;
    unsigned char *pixels = nullptr;
    int width = 0, height = 0, channels = 0;
    if (std::strcmp(token, "Z7") == 0 || std::strcmp(token, "Z6") == 0) {
        channels = token[1] == '7' ? 4 : 3;
        if (image_read_predictive(token, stream.get(), &pixels, &width, &height, channels))
            id = texture_upload_skip(pixels, width | repeat_s, height | repeat_t, channels, skip);
    } else if (std::strcmp(token, "P3") == 0 || std::strcmp(token, "P6") == 0) {
        channels = 3;
        if (image_read_ppm(token, stream.get(), &pixels, &width, &height))
            id = texture_upload_skip(pixels, width | repeat_s, height | repeat_t, channels, skip);
    } else if (std::strcmp(token, "ANIM1") == 0) {
        id = read_animation(stream.get(), repeat_s, repeat_t);
        animation = id != 0;
    }
    std::free(pixels);
    pixels = nullptr;
    stream.reset();

    // Reached for a PNG, whose token matches no branch, and also when one of the readers or
    // uploads above failed: the file then gets a last try as a PNG.
    if (!id) {
        if (!image_read_png(name, &pixels, &width, &height, &channels))
            return 0;
        id = texture_upload_skip(pixels, width | repeat_s, height | repeat_t, channels, skip);
        std::free(pixels);
        if (!id)
            return 0;
    }
    // An animation leaves width and height at 0 here, which would set off the warning wrongly.
    if (!animation && (!is_power_of_two(width) || !is_power_of_two(height)))
        console_printf("Warning: Non power of 2 texture '%.950s'", name);

    size_t length = std::strlen(name);
    // The name is copied behind the entry, so the caller's string need not outlive the call and
    // one free releases both.
    Texture *entry = static_cast<Texture *>(xmalloc(sizeof(Texture) + length + 1));
    char *stored = reinterpret_cast<char *>(entry + 1);
    std::memcpy(stored, name, length + 1);
    entry->id = id;
    entry->stamp = texture_generation;
    // What the upload added since the start of the call; skipped levels are not in it, and for an
    // animation it is the one texture, not its frames in memory.
    entry->bytes = texture_bytes - bytes_before;
    entry->name = stored;
    int before = texture_cache.count;
    dynarray_append(&texture_cache, &entry);
    if (texture_cache.count == before)
        std::free(entry);  // loaded, but not cached
    return id;
}

unsigned texture_make_text(const char *text, int width, int height)
{
    int w = width & ~TEXTURE_REPEAT, h = height & ~TEXTURE_REPEAT;
    int64_t total = image_chain_bytes(w, h, 4);
    if (!text || total < 0)
        return 0;
    unsigned char *block = static_cast<unsigned char *>(xmalloc(static_cast<size_t>(total)));
    // White with zero alpha: filtering between a clear texel and the white text then changes the
    // alpha and not the colour, so the digits get no dark rim.
    static constexpr unsigned char CLEAR[4] = {255, 255, 255, 0};
    for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h); i++)
        std::memcpy(block + 4 * i, CLEAR, 4);
    text_draw_digits(block, w, h, 1.0f, 1.0f, 1.0f, 1.0f, text);
    image_build_mips(block, w, h, 4, 0);

    // A clear frame round every level, so clamped edges show nothing.
    unsigned char *level = block;
    // This must follow image_build_mips, which averages text into the edges of smaller levels.
    // Levels with a side of 2 or less are all edge and end up wholly clear.
    for (int lw = w, lh = h;;) {
        for (int x = 0; x < lw; x++) {
            std::memcpy(level + 4 * static_cast<size_t>(x), CLEAR, 4);
            std::memcpy(level + 4 * (static_cast<size_t>(lh - 1) * lw + x), CLEAR, 4);
        }
        for (int y = 0; y < lh; y++) {
            std::memcpy(level + 4 * static_cast<size_t>(y) * lw, CLEAR, 4);
            std::memcpy(level + 4 * (static_cast<size_t>(y) * lw + lw - 1), CLEAR, 4);
        }
        level += 4 * static_cast<size_t>(lw) * lh;
        if (lw == 1 && lh == 1)
            break;
        lw = std::max(1, lw / 2);
        lh = std::max(1, lh / 2);
    }
    unsigned id = texture_upload_levels(block, w, h, 4, width & TEXTURE_REPEAT, height & TEXTURE_REPEAT);
    std::free(block);
    return id;
}

// The caller must hand back the same bytes the upload added, for example the change in
// texture_bytes across it. With id 0 the total stays as it is.
void texture_delete_uncached(unsigned id, int bytes)
{
    if (!id)
        return;
    GLuint name = id;
    glDeleteTextures(1, &name);
    texture_bytes -= bytes;
}

// The pointer leads into the cache entry and is good until textures_purge_stale frees it.
const char *texture_name(unsigned id)
{
    for (int i = 0; i < texture_cache.count; i++)
        if (cache_entry(i)->id == id)
            return cache_entry(i)->name;
    return nullptr;
}

void texture_anims_update(int now)
{
    if (now < 0)
        return;
    UnpackAlignment alignment;
    bool bound = false;
    for (int i = 0; i < texture_anims.count; i++) {
        TextureAnim *anim = anim_at(i);
        if (anim->paused)
            continue;
        // With start 100 and step length 10, time 130 gives t = 3: of three steps, a looping
        // animation shows step 0 again and any other stays on step 2. Times before the start count
        // as 0, and read_animation has made sure neither divisor is 0.
        int64_t t = std::max<int64_t>(0, int64_t{now} - anim->start_time) / anim->step_length;
        int64_t step = anim->loop ? t % anim->step_count : std::min<int64_t>(t, anim->step_count - 1);
        int frame = anim->steps[step];
        // Different steps may name the same frame, so frames are compared and not steps; this
        // spares a needless upload.
        if (frame == anim->shown)
            continue;
        glBindTexture(GL_TEXTURE_2D, anim->id);
        bound = true;
        replace_levels(anim->frames[frame]);
        anim->shown = frame;
    }
    if (bound)
        glBindTexture(GL_TEXTURE_2D, 0);
}

// Sets the clock only; the matching frame appears at the next texture_anims_update.
void texture_anim_start(unsigned id, int start_time)
{
    if (TextureAnim *anim = anim_for(id)) {
        anim->paused = 0;
        anim->start_time = start_time;
    }
}

// The texture keeps the frame it shows. No elapsed time is stored, so going on from the same point
// takes a texture_anim_start with a start_time moved to suit.
void texture_anim_pause(unsigned id)
{
    if (TextureAnim *anim = anim_for(id))
        anim->paused = 1;
}

void textures_purge_stale()
{
    // Runs backwards, because remove_at shifts the later elements down and a forward loop would
    // pass over the one after each removal.
    for (int i = texture_cache.count - 1; i >= 0; i--) {
        Texture *entry = cache_entry(i);
        if (entry->stamp == 0 || entry->stamp == texture_generation)
            continue;
        if (options.verbose)
            console_printf("deleting tid %u (%.900s)", entry->id, entry->name);
        GLuint id = entry->id;
        glDeleteTextures(1, &id);
        std::free(entry);
        remove_at(&texture_cache, i);
    }
    // Needs the pass above to be complete: an animation is stale once texture_name no longer finds
    // its id. Doing both in one call also leaves no gap in which GL could give a freed id to a new
    // texture and so tie an old animation to it.
    for (int i = texture_anims.count - 1; i >= 0; i--) {
        TextureAnim *anim = anim_at(i);
        if (texture_name(anim->id))
            continue;
        if (options.verbose)
            console_printf("deleting anim %d for tid %u", i, anim->id);
        free_anim(anim);
        remove_at(&texture_anims, i);
    }
}
