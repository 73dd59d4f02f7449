#include "terrain/terrain.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/kova_log.h"
#include "resources/data_dir.h"
#include "resources/gl_ext.h"
#include "resources/image.h"
#include "resources/rmd160.h"
#include "resources/shared_state.h"
#include "resources/stream.h"
#include "resources/texture.h"
#include "terrain/terrain_ground.h"
#include "terrain/terrain_lod.h"
#include "track/track_files.h"

Terrain terrain_storage;
int terrain_gl_uploads = 1;

namespace {

// Sizes of one field, all in size_t so that no product overflows.
struct FieldSizes {
    size_t side;        // N
    size_t vertices;    // N * N
    size_t tiles_side;  // T
    size_t tiles;       // T * T
    size_t nodes;       // quadtree nodes of levels 0..L
    size_t lowdetail_side;  // W
    size_t coarse_side;     // C
};

FieldSizes field_sizes(int levels)
{
    FieldSizes s;
    s.tiles_side = size_t{1} << levels;
    s.side = 2 * s.tiles_side + 1;
    s.vertices = s.side * s.side;
    s.tiles = s.tiles_side * s.tiles_side;
    s.nodes = ((size_t{1} << (2 * (levels + 1))) - 1) / 3;
    s.lowdetail_side = (2 * s.tiles_side + 447) / 448;
    s.coarse_side = size_t{1} << (levels - 6);
    return s;
}

size_t bitset_bytes(size_t items)
{
    return (items + 7) / 8;
}

void reset_empty(Terrain *terrain)
{
    std::memset(static_cast<void *>(terrain), 0, sizeof *terrain);
    terrain->camera_cell[0] = TERRAIN_NO_CAMERA_CELL;
    terrain->camera_cell[1] = TERRAIN_NO_CAMERA_CELL;
    terrain->ground_texture_size = 128;
}

std::string join_path(const char *directory, const char *name)
{
    return std::string(directory) + "/" + name;
}

// A 16-bit sample as a height, in float arithmetic throughout: the data
// generator bakes the shading from heights computed the same way, so
// relighting a loaded track reproduces its stored shading exactly.
float sample_height(const Terrain *terrain, unsigned sample)
{
    return terrain->min_height + static_cast<float>(sample) * (terrain->max_height - terrain->min_height) / 65535.0f;
}

// Inline heights: N*N little-endian 16-bit samples right after the ':'.
// The samples are read without an end test: a byte past the end of the
// file counts as 255.
void read_inline_heights(Terrain *terrain, Stream *stream, const FieldSizes &sizes, Rmd160 *digest)
{
    std::vector<unsigned char> row(sizes.side * 2);
    for (size_t z = 0; z < sizes.side; z++) {
        int got = std::max(stream_read(stream, row.data(), static_cast<int>(row.size())), 0);
        std::fill(row.begin() + got, row.end(), 0xff);
        rmd160_update(digest, row.data(), row.size());
        float *out = terrain->heights + z * sizes.side;
        for (size_t x = 0; x < sizes.side; x++)
            out[x] = sample_height(terrain, row[2 * x] | (unsigned{row[2 * x + 1]} << 8));
    }
}

// Heights from terrain.png: vertex (x, z) takes the sample at column
// min(x, width - 1) and row min(z, height - 1), so a smaller image repeats its
// last column and row and a larger one is cut. A missing or unreadable image
// leaves every height at min. (The image reader bounds the size it accepts.)
void read_png_heights(Terrain *terrain, const char *directory, const FieldSizes &sizes, Rmd160 *digest)
{
    std::string path = join_path(directory, "terrain.png");
    uint16_t *samples = nullptr;
    int width = 0, height = 0;
    if (!png_read_gray16(path.c_str(), &samples, &width, &height) || width < 1 || height < 1) {
        std::free(samples);
        std::fill(terrain->heights, terrain->heights + sizes.vertices, terrain->min_height);
        return;
    }
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    std::vector<unsigned char> bytes(sizes.side * 2);
    for (size_t z = 0; z < sizes.side; z++) {
        const uint16_t *source = samples + std::min(z, h - 1) * w;
        float *out = terrain->heights + z * sizes.side;
        for (size_t x = 0; x < sizes.side; x++) {
            uint16_t v = source[std::min(x, w - 1)];
            bytes[2 * x] = static_cast<unsigned char>(v & 0xff);
            bytes[2 * x + 1] = static_cast<unsigned char>(v >> 8);
            out[x] = sample_height(terrain, v);
        }
        rmd160_update(digest, bytes.data(), bytes.size());
    }
    std::free(samples);
}

// The shading comes from shadingx2.ppm as stored or from shading.ppm halved.
struct ShadingFile {
    const char *name;
    bool halve;
};

// Finds the shading file and checks the size in its header, so that a track
// whose shading cannot fit is refused before its field is sized in memory.
int check_shading(const char *directory, const FieldSizes &sizes, ShadingFile *file)
{
    static const char *const MAGICS[] = {"P3", "P6", "Z6", "Z7"};
    *file = {"shadingx2.ppm", false};
    StreamPtr stream{terrain_open_file(directory, file->name, "rb", 0)};
    if (!stream) {
        *file = {"shading.ppm", true};
        stream.reset(terrain_open_file(directory, file->name, "rb", 1));
        if (!stream)
            return 0;
    }
    char magic[16];
    bool known = false;
    if (stream_scanf(stream.get(), "%15s", magic) == 1)
        for (const char *m : MAGICS)
            known = known || std::strcmp(magic, m) == 0;
    int width, height;
    if (!known || !image_read_sides(stream.get(), &width, &height)) {
        console_print("Error reading shading");
        return 0;
    }
    if (static_cast<size_t>(width) != sizes.side || static_cast<size_t>(height) != sizes.side) {
        console_printf("Bad shading dimensions (%dx%d)", width, height);
        return 0;
    }
    return 1;
}

// The shading's pixels, from the file check_shading found; the size is
// checked again as the pixels are read.
int read_shading(Terrain *terrain, const char *directory, const FieldSizes &sizes, const ShadingFile &file)
{
    StreamPtr stream{terrain_open_file(directory, file.name, "rb", 0)};
    if (!stream) {
        console_print("Error reading shading");
        return 0;
    }
    const int side = static_cast<int>(sizes.side);
    const int expected[2] = {side, side};
    int width = side, height = side;
    unsigned char *pixels = nullptr;
    int read = image_read_rgb(stream.get(), &pixels, &width, &height, expected);
    if (read < 0) {
        console_printf("Bad shading dimensions (%dx%d)", width, height);
        return 0;
    }
    if (!read) {
        console_print("Error reading shading");
        return 0;
    }
    // The block carries a mip chain behind the field's own pixels.
    const size_t bytes = sizes.vertices * 3;
    terrain->shading = static_cast<unsigned char *>(xrealloc(pixels, bytes));
    if (file.halve)
        for (size_t i = 0; i < bytes; i++)
            terrain->shading[i] >>= 1;
    return 1;
}

// The shadows, inverted on load. As with the shading, the size is checked
// from the header before any pixel is read.
int read_shadows(Terrain *terrain, const char *directory, const FieldSizes &sizes)
{
    StreamPtr stream{terrain_open_file(directory, "shadows.pgm", "rb", 0)};
    if (!stream) {
        terrain->shadows = static_cast<unsigned char *>(xcalloc(sizes.vertices, 1));
        return 1;
    }
    const int side = static_cast<int>(sizes.side);
    const int expected[2] = {side, side};
    int width = side, height = side;
    unsigned char *pixels = nullptr;
    int read = image_read_pgm(stream.get(), &pixels, &width, &height, expected);
    if (read < 0) {
        kova_log("Bad shadow dimensions (%dx%d)\n", width, height);
        return 0;
    }
    if (!read) {
        console_print("Error reading shadows");
        return 0;
    }
    for (size_t i = 0; i < sizes.vertices; i++)
        pixels[i] = static_cast<unsigned char>(255 - pixels[i]);
    terrain->shadows = pixels;
    return 1;
}

int read_tile_types(Terrain *terrain, const char *directory)
{
    if (StreamPtr info{terrain_open_file(directory, "tileinfo", "rb", 0)}) {
        tileinfo_parse(terrain, info.get());
    } else {
        StreamPtr list{terrain_open_file(directory, "texturelist", "rb", 1)};
        if (!list)
            return 0;
        texturelist_read(terrain, list.get());
    }
    return 1;
}

// The tile map, every byte clamped to the last tile type. A track without
// tile types is refused (its tiles would name no type at all), and so is a
// file shorter than the map (its last tiles would have no type).
int read_tilemap(Terrain *terrain, const char *directory, const FieldSizes &sizes)
{
    if (terrain->tile_count < 1) {
        console_print("No tile types");
        return 0;
    }
    StreamPtr stream{terrain_open_file(directory, "tilemap", "rb", 1)};
    if (!stream)
        return 0;
    terrain->tilemap = static_cast<unsigned char *>(xmalloc(sizes.tiles));
    size_t got = 0;
    while (got < sizes.tiles) {
        int chunk = static_cast<int>(std::min<size_t>(sizes.tiles - got, 1 << 20));
        int read = stream_read(stream.get(), terrain->tilemap + got, chunk);
        if (read <= 0)
            break;
        got += static_cast<size_t>(read);
    }
    if (got < sizes.tiles) {
        console_printf("Short tilemap (%zu of %zu bytes)", got, sizes.tiles);
        return 0;
    }
    const unsigned char last = static_cast<unsigned char>(terrain->tile_count - 1);
    for (size_t i = 0; i < sizes.tiles; i++)
        terrain->tilemap[i] = std::min(terrain->tilemap[i], last);
    return 1;
}

void read_decals(Terrain *terrain, const char *directory)
{
    StreamPtr stream{terrain_open_file(directory, "decals", "rb", 0)};
    if (!stream)
        return;
    dynarray_create(&terrain->decals, sizeof(Decal));
    for (DynArray &list : terrain->decal_merge)
        dynarray_create(&list, sizeof(int));
    for (DynArray &bucket : terrain->decal_buckets)
        dynarray_create(&bucket, sizeof(int));
    for (;;) {
        Decal decal{};
        char name[1024];
        if (stream_scanf(stream.get(), "[ %f %f ] %f %f %f %1023s ", &decal.x, &decal.z, &decal.angle, &decal.size,
                         &decal.aspect, name) != 6)
            break;
        // A decal whose numbers are not all finite has no place on the
        // ground; it is dropped as one whose texture is missing.
        if (!std::isfinite(decal.x) || !std::isfinite(decal.z) || !std::isfinite(decal.angle) ||
            !std::isfinite(decal.size) || !std::isfinite(decal.aspect))
            continue;
        // The name comes from the track's files: only a usable data name
        // is opened.
        decal.texture = track_data_name_usable(name) ? texture_load(name) : 0;
        if (!decal.texture)
            continue;
        decal.sin_angle = std::sin(decal.angle);
        decal.cos_angle = std::cos(decal.angle);
        dynarray_append(&terrain->decals, &decal);
    }
    for (DynArray &bucket : terrain->decal_buckets)
        bucket.count = 0;
    for (int i = 0; i < terrain->decals.count; i++)
        terrain_decal_index_add(terrain, i);
}

// The header's numbers are checked before anything is sized from them: a
// level the drawing tables hold and whose shading (the largest of the
// field's images, RGB with its mip chain) an image reader takes, a positive
// spacing, and a field whose side and height range are finite numbers of
// feet.
bool header_ok(int levels, float spacing, float min_height, float max_height)
{
    if (levels < TERRAIN_MIN_LEVELS || levels > TERRAIN_MAX_LEVELS || !std::isfinite(spacing) || !(spacing > 0.0f))
        return false;
    const int side = static_cast<int>(field_sizes(levels).side);
    if (image_chain_bytes(side, side, 3) < 0)
        return false;
    const float extent = static_cast<float>(size_t{2} << levels) * spacing;
    return std::isfinite(extent) && std::isfinite(min_height) && std::isfinite(max_height) &&
           std::isfinite(max_height - min_height);
}

int load_fields(Terrain *terrain, const char *directory)
{
    // Header.
    StreamPtr hf{terrain_open_file(directory, "terrain.hf", "rb", 1)};
    if (!hf)
        return 0;
    int levels = 0;
    float spacing = 0.0f, min_height = 0.0f, max_height = 0.0f;
    int got = stream_scanf(hf.get(), "%d %f %f %f ", &levels, &spacing, &min_height, &max_height);
    if (got < 4 || !header_ok(levels, spacing, min_height, max_height)) {
        console_print("Bad height field parameters");
        console_print("Error reading heights");
        return 0;
    }
    int marker = stream_getc(hf.get());

    const FieldSizes sizes = field_sizes(levels);
    ShadingFile shading;
    if (!check_shading(directory, sizes, &shading))
        return 0;
    terrain->levels = levels;
    terrain->size = static_cast<int>(sizes.side);
    terrain->spacing = spacing;
    terrain->tile_size = 2.0f * spacing;
    terrain->extent = static_cast<float>(sizes.tiles_side) * spacing * 2.0f;
    terrain->lod_detail = terrain_lod_detail(options.ground_detail);
    terrain->max_height = max_height;
    terrain->min_height = min_height;
    terrain->edit_generation = 1;
    terrain->lod_pass_error = 0.0f;
    terrain->lod_pass_generation = 0;
    terrain->lod_pass_budget = 0;
    terrain->lod_pass_level = levels;
    terrain->lod_pass_x = terrain->lod_pass_z = 0;
    terrain->lod_pass_phase = terrain->lod_pass_row = 0;
    terrain->lod_nodes = static_cast<unsigned char *>(xcalloc(bitset_bytes(sizes.nodes), 1));
    terrain->heights = static_cast<float *>(xmalloc(sizes.vertices * sizeof(float)));

    // Heights, with a digest of the samples for the verbose log.
    Rmd160 digest;
    rmd160_init(&digest);
    if (marker == ':')
        read_inline_heights(terrain, hf.get(), sizes, &digest);
    else
        read_png_heights(terrain, directory, sizes, &digest);
    rmd160_final(&digest);
    if (options.verbose == 2) {
        char hex[41];
        for (int i = 0; i < 20; i++)
            std::snprintf(hex + 2 * i, 3, "%02x", digest.digest[i]);
        kova_log("%s\n", hex);
    }

    terrain->lod_thresholds = static_cast<float *>(xcalloc(sizes.nodes, sizeof(float)));
    terrain->lod_thresholds_next = static_cast<float *>(xcalloc(sizes.nodes, sizeof(float)));
    terrain_rebuild_thresholds(terrain, INT_MAX);
    hf.reset();

    if (!read_shading(terrain, directory, sizes, shading))
        return 0;

    if (options.verbose)
        kova_log("%lu bytes texture memory used before ground tiles loaded\n",
                 static_cast<unsigned long>(texture_bytes));
    if (!read_tile_types(terrain, directory))
        return 0;
    if (options.verbose)
        kova_log("%lu bytes texture memory used after ground tiles loaded\n",
                 static_cast<unsigned long>(texture_bytes));

    if (!read_tilemap(terrain, directory, sizes))
        return 0;

    // Low-detail shading textures.
    const size_t w = sizes.lowdetail_side;
    terrain->lowdetail_per_side = static_cast<int>(w);
    if (options.verbose)
        kova_log("%dx%d low detail textures needed for %dx%d field\n", terrain->lowdetail_per_side,
                 terrain->lowdetail_per_side, terrain->size, terrain->size);
    terrain->lowdetail_textures = static_cast<unsigned *>(xcalloc(w * w, sizeof(unsigned)));
    terrain->lowdetail_dirty = static_cast<unsigned char *>(xcalloc(bitset_bytes(w * w), 1));
    terrain->lowdetail_cursor = 0;
    if (terrain_gl_uploads)
        terrain_lowdetail_create(terrain);
    if (options.verbose)
        kova_log("%lu bytes texture memory used after low detail ground textures\n",
                 static_cast<unsigned long>(texture_bytes));

    if (!read_shadows(terrain, directory, sizes))
        return 0;

    // Ground textures.
    if (terrain_gl_uploads && gl_caps.framebuffer_object) {
        GLuint framebuffer = 0;
        gl_entry_points.glGenFramebuffersEXT(1, &framebuffer);
        terrain->framebuffer = framebuffer;
        terrain->ground_texture_size = options.ground_texture_size;
        console_print("Using frame buffer objects");
    } else {
        terrain->ground_texture_size = std::min(options.ground_texture_size, 256);
    }
    const size_t c = sizes.coarse_side;
    terrain->coarse_textures = static_cast<unsigned *>(xcalloc(c * c, sizeof(unsigned)));
    terrain->coarse_dirty = static_cast<unsigned char *>(xmalloc(bitset_bytes(c * c)));
    std::memset(terrain->coarse_dirty, 0xff, bitset_bytes(c * c));
    if (terrain_gl_uploads) {
        terrain_ground_placeholders_create(terrain);
        read_decals(terrain, directory);
    }
    return 1;
}

void delete_texture(unsigned *id)
{
    if (*id) {
        GLuint name = *id;
        glDeleteTextures(1, &name);
        *id = 0;
    }
}

// ---------------------------------------------------------------------------
// Saving, in two steps. First every file is written in full to
// "<name>.tmp" in the track's folder. Then each old file is moved aside to
// "<name>.old" and the new one renamed into its place, one file after the
// other. When any step fails, the steps done so far are undone in reverse
// order: a failed save leaves the track's files as they were, and a file the
// track did not have before is removed again. The ".old" files are removed
// once every new file is in place. Only a crash part way through the renames
// can leave a mix; the old files then still lie beside as "<name>.old" (the
// editor's save puts the track back at the next start-up and removes them).

void step_done(const char *step, const char *name)
{
    if (terrain_save_step_hook)
        terrain_save_step_hook(step, name);
}

class SaveSet {
public:
    explicit SaveSet(const char *track) : track_(track) {}
    ~SaveSet()
    {
        for (const std::string &name : names_)
            unlink(temp_path(name).c_str());
    }
    SaveSet(const SaveSet &) = delete;
    SaveSet &operator=(const SaveSet &) = delete;

    std::string temp_path(const std::string &name) const { return folder_ + name + TERRAIN_SAVE_TEMP_SUFFIX; }
    std::string old_path(const std::string &name) const { return folder_ + name + TERRAIN_SAVE_OLD_SUFFIX; }
    std::string final_path(const std::string &name) const { return folder_ + name; }

    // Opens the temporary file of `name` for writing; NULL with the
    // "Can't open" line. The first file chooses the folder: the track's
    // folder in the first data folder that takes it, as the stream layer
    // chooses for "@" paths; the others follow it there.
    Stream *open(const char *name)
    {
        Stream *stream = nullptr;
        if (folder_.empty()) {
            for (int i = 0; const char *data = data_dir(i); i++) {
                std::string folder = std::string(data) + track_ + "/";
                if ((stream = stream_open((folder + name + TERRAIN_SAVE_TEMP_SUFFIX).c_str(), "wb"))) {
                    folder_ = folder;
                    break;
                }
            }
        } else {
            stream = stream_open(temp_path(name).c_str(), "wb");
        }
        if (!stream) {
            console_printf("Can't open '%s'", name);
            return nullptr;
        }
        names_.emplace_back(name);
        return stream;
    }

    // Finishes a file written through a stream: flushed, closed and checked.
    bool finish(Stream *stream, const char *name, bool written)
    {
        written = written && stream_flush(stream) == 0;
        stream_close(stream);
        if (!written)
            console_printf("Error writing '%s'", name);
        else
            step_done("written", name);
        return written;
    }

    // A file written by another writer into temp_path(name).
    void add_written(const char *name)
    {
        names_.emplace_back(name);
        step_done("written", name);
    }

    // Puts every new file in place, or none of them (see above).
    bool commit()
    {
        std::vector<bool> had_old;  // per file put in place: an old file was moved aside
        for (const std::string &name : names_) {
            const std::string path = final_path(name), old = old_path(name);
            bool moved = std::rename(path.c_str(), old.c_str()) == 0;
            if (!moved && errno != ENOENT) {
                console_printf("Can't replace '%s'", name.c_str());
                roll_back(had_old);
                return false;
            }
            if (std::rename(temp_path(name).c_str(), path.c_str()) != 0) {
                console_printf("Can't replace '%s'", name.c_str());
                if (moved)
                    restore(name, old, path);
                roll_back(had_old);
                return false;
            }
            had_old.push_back(moved);
            step_done("replaced", name.c_str());
        }
        for (size_t i = 0; i < had_old.size(); i++)
            if (had_old[i])
                unlink(old_path(names_[i]).c_str());
        names_.clear();
        return true;
    }

private:
    // Undoes the first had_old.size() replacements, the last one first.
    void roll_back(const std::vector<bool> &had_old)
    {
        for (size_t i = had_old.size(); i-- > 0;) {
            const std::string &name = names_[i];
            if (had_old[i])
                restore(name, old_path(name), final_path(name));
            else
                unlink(final_path(name).c_str());
        }
    }

    static void restore(const std::string &name, const std::string &old, const std::string &path)
    {
        if (std::rename(old.c_str(), path.c_str()) != 0)
            console_printf("Can't restore '%s'", name.c_str());
    }

    std::string track_;
    std::string folder_;
    std::vector<std::string> names_;
};

// Opens terrain.hf first; only then is the height range found anew from
// the heights (starting from the first vertex) and written with the header.
bool save_header(SaveSet &set, Terrain *terrain, size_t vertices)
{
    Stream *stream = set.open("terrain.hf");
    if (!stream)
        return false;
    float min = terrain->heights[0], max = terrain->heights[0];
    for (size_t i = 1; i < vertices; i++) {
        min = std::min(min, terrain->heights[i]);
        max = std::max(max, terrain->heights[i]);
    }
    terrain->min_height = min;
    terrain->max_height = max;
    bool ok = stream_printf(stream, "%d %f %f %f\n", terrain->levels, terrain->spacing, terrain->min_height,
                            terrain->max_height) > 0;
    return set.finish(stream, "terrain.hf", ok);
}

bool save_heights_png(SaveSet &set, const Terrain *terrain, size_t vertices)
{
    std::vector<uint16_t> samples(vertices, 0);
    const float min = terrain->min_height;
    if (terrain->max_height != min) {
        const float scale = 1.0f / (terrain->max_height - min);
        for (size_t i = 0; i < vertices; i++) {
            float v = std::trunc((terrain->heights[i] - min) * scale * 65535.0f + 0.5f);
            samples[i] = static_cast<uint16_t>(std::clamp(v, 0.0f, 65535.0f));
        }
    }
    if (!png_write_gray16(set.temp_path("terrain.png").c_str(), samples.data(), terrain->size, terrain->size)) {
        console_print("Error writing 'terrain.png'");
        return false;
    }
    set.add_written("terrain.png");
    return true;
}

bool save_shading(SaveSet &set, const Terrain *terrain, size_t vertices, const char *name, bool doubled)
{
    Stream *stream = set.open(name);
    if (!stream)
        return false;
    std::vector<unsigned char> bytes(terrain->shading, terrain->shading + vertices * 3);
    if (doubled)
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>(std::min(2 * b, 255));
    bool ok = stream_printf(stream, "P6\n%d %d\n255\n", terrain->size, terrain->size) > 0 &&
              stream_write_all(stream, bytes.data(), bytes.size());
    return set.finish(stream, name, ok);
}

bool save_tilemap(SaveSet &set, const Terrain *terrain, size_t tiles)
{
    Stream *stream = set.open("tilemap");
    if (!stream)
        return false;
    return set.finish(stream, "tilemap", stream_write_all(stream, terrain->tilemap, tiles));
}

bool save_decals(SaveSet &set, const Terrain *terrain)
{
    Stream *stream = set.open("decals");
    if (!stream)
        return false;
    bool ok = true;
    for (int i = 0; ok && i < terrain->decals.count; i++) {
        const Decal *decal = static_cast<const Decal *>(dynarray_at(&terrain->decals, i));
        const char *name = texture_name(decal->texture);
        // A decal whose texture is no longer in the texture cache has no name
        // to be loaded back by; it is left out, as the other track objects are.
        if (!name)
            continue;
        ok = stream_printf(stream, "[%f %f] %f %f %f %s\n", decal->x, decal->z, decal->angle, decal->size,
                           decal->aspect, name) > 0;
    }
    return set.finish(stream, "decals", ok);
}

}  // namespace

unsigned terrain_texture_load(const char *name)
{
    return terrain_gl_uploads ? texture_load(name) : 0;
}

Stream *terrain_open_file(const char *directory, const char *name, const char *mode, int required)
{
    std::string path = join_path(directory, name);
    Stream *stream = stream_open(path.c_str(), mode);
    if (!stream && required)
        console_printf("Can't open '%.950s'", path.c_str());
    return stream;
}

int terrain_load(Terrain *terrain, const char *directory)
{
    reset_empty(terrain);
    if (load_fields(terrain, directory))
        return 1;
    terrain_free(terrain);
    return 0;
}

void terrain_free(Terrain *terrain)
{
    if (terrain->framebuffer) {
        GLuint framebuffer = terrain->framebuffer;
        gl_entry_points.glDeleteFramebuffersEXT(1, &framebuffer);
    }
    if (terrain->decals.items) {
        dynarray_free(&terrain->decals);
        for (DynArray &list : terrain->decal_merge)
            dynarray_free(&list);
        for (DynArray &bucket : terrain->decal_buckets)
            dynarray_free(&bucket);
    }
    for (auto &level : terrain->window_textures)
        for (unsigned &id : level)
            delete_texture(&id);
    if (terrain->coarse_textures) {
        const size_t c = field_sizes(terrain->levels).coarse_side;
        for (size_t i = 0; i < c * c; i++)
            delete_texture(&terrain->coarse_textures[i]);
    }
    if (terrain->lowdetail_textures) {
        const size_t w = static_cast<size_t>(terrain->lowdetail_per_side);
        for (size_t i = 0; i < w * w; i++)
            delete_texture(&terrain->lowdetail_textures[i]);
    }
    std::free(terrain->coarse_textures);
    std::free(terrain->lowdetail_textures);
    std::free(terrain->shadows);
    std::free(terrain->lowdetail_dirty);
    std::free(terrain->coarse_dirty);
    std::free(terrain->tilemap);
    std::free(terrain->shading);
    std::free(terrain->heights);
    std::free(terrain->lod_nodes);
    std::free(terrain->lod_thresholds);
    std::free(terrain->lod_thresholds_next);
    reset_empty(terrain);
}

void (*terrain_save_step_hook)(const char *step, const char *name) = nullptr;

int terrain_save(Terrain *terrain, const char *track)
{
    if (!track || !terrain->heights) {
        console_print("Can't open 'terrain.hf'");
        return 0;
    }
    const FieldSizes sizes = field_sizes(terrain->levels);
    SaveSet set(track);
    bool ok = save_header(set, terrain, sizes.vertices) && save_heights_png(set, terrain, sizes.vertices) &&
              save_shading(set, terrain, sizes.vertices, "shading.ppm", true) &&
              save_shading(set, terrain, sizes.vertices, "shadingx2.ppm", false) &&
              save_tilemap(set, terrain, sizes.tiles) && (!terrain->decals.items || save_decals(set, terrain));
    return ok && set.commit() ? 1 : 0;
}

namespace {

// The triangle under (x, z): its corner (a, r0), the corner along x (b, r0)
// and the corner along z (a, r1), with the point's weights u and v towards
// them. Cells alternate their diagonal by the parity of x + z.
struct TerrainTriangle {
    int a, b, r0, r1;
    float u, v;
};

inline TerrainTriangle terrain_triangle_at(const Terrain *terrain, float x, float z)
{
    const int n = terrain->size;
    const float inv = 1.0f / terrain->spacing;
    // Far outside the field every point sees the same edge; clamping first
    // keeps the cell index in range of an int (and turns NaN into the edge).
    float fx = std::fmin(std::fmax(x * inv, -1.0f), static_cast<float>(n));
    float fz = std::fmin(std::fmax(z * inv, -1.0f), static_cast<float>(n));
    float flx = std::floor(fx), flz = std::floor(fz);
    int ix = static_cast<int>(flx), iz = static_cast<int>(flz);
    TerrainTriangle t{ix, ix + 1, iz, iz + 1, fx - flx, fz - flz};
    if (((ix ^ iz) & 1) == 0) {
        t.a = ix + 1;
        t.b = ix;
        t.u = 1.0f - t.u;
    }
    if (t.u + t.v > 1.0f) {
        t.u = 1.0f - t.u;
        t.v = 1.0f - t.v;
        std::swap(t.a, t.b);
        std::swap(t.r0, t.r1);
    }
    return t;
}

}  // namespace

float terrain_height_at(const Terrain *terrain, float x, float z)
{
    const int n = terrain->size;
    TerrainTriangle t = terrain_triangle_at(terrain, x, z);
    int a = std::clamp(t.a, 0, n - 1);
    int b = std::clamp(t.b, 0, n - 1);
    int r0 = std::clamp(t.r0, 0, n - 1);
    int r1 = std::clamp(t.r1, 0, n - 1);
    const float *h = terrain->heights;
    float h0 = h[a + static_cast<size_t>(r0) * n];
    float h1 = h[b + static_cast<size_t>(r0) * n];
    float h2 = h[a + static_cast<size_t>(r1) * n];
    return h0 + (h1 - h0) * t.u + (h2 - h0) * t.v;
}

void terrain_triangle_normal(const Terrain *terrain, float x, float z, float out[3])
{
    const int n = terrain->size;
    const float s = terrain->spacing;
    TerrainTriangle t = terrain_triangle_at(terrain, x, z);
    int a = t.a, b = t.b, r0 = t.r0, r1 = t.r1;
    auto height = [&](int i, int j) {
        return terrain->heights[std::clamp(i, 0, n - 1) + static_cast<size_t>(std::clamp(j, 0, n - 1)) * n];
    };
    // e1 runs along x from (a, r0) to (b, r0), e2 along z from (a, r0) to (a, r1).
    float h0 = height(a, r0);
    float e1[3] = {static_cast<float>(b - a) * s, height(b, r0) - h0, 0.0f};
    float e2[3] = {0.0f, height(a, r1) - h0, static_cast<float>(r1 - r0) * s};
    out[0] = e1[1] * e2[2] - e1[2] * e2[1];
    out[1] = e1[2] * e2[0] - e1[0] * e2[2];
    out[2] = e1[0] * e2[1] - e1[1] * e2[0];
    if (out[1] < 0.0f) {
        out[0] = -out[0];
        out[1] = -out[1];
        out[2] = -out[2];
    }
}
