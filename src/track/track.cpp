/*
 * Loads a track folder into the shared track arrays and releases it again, and holds the path,
 * texture and saving helpers that the other track sources call. load_track first runs
 * release_track, so it starts from empty records, then builds in a fixed order: terrain, timing,
 * billboards and flaggers, statues, lighting, the statue grid and the digest. Later steps read
 * what earlier ones made, such as ground heights for placing objects and the gate count for the
 * flaggers. Texture names read from track files go through track_data_name_usable before anything
 * is opened.
 */
#include "track/track.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <sys/stat.h>

#include "platform/kova_log.h"
#include "resources/data_dir.h"
#include "resources/rmd160.h"
#include "resources/shared_state.h"
#include "resources/stream.h"
#include "resources/texture.h"
#include "terrain/terrain.h"
#include "track/track_files.h"

TrackHooks track_hooks;
unsigned map_texture;
uint8_t track_digest[20];

namespace {

// The editor was handed the terrain of the loaded track and has buffers to
// free.
bool editor_live = false;

// Feeds every byte of a data file into the digest; a missing file adds
// nothing.
void digest_file(Rmd160 *digest, const std::string &path)
{
    StreamPtr in(stream_open(path.c_str(), "rb"));
    if (!in)
        return;
    unsigned char block[1024];
    int got;
    // Only the bytes themselves are fed in, so the block size has no effect on the digest.
    while ((got = stream_read(in.get(), block, static_cast<int>(sizeof block))) > 0)
        rmd160_update(digest, block, static_cast<size_t>(got));
}

// Gives the arrays their element sizes before anything is appended, so that they are valid and
// empty even when the load stops early.
void create_object_arrays()
{
    dynarray_create(&track_objects.billboard_order, static_cast<int>(sizeof(int32_t)));
    dynarray_create(&track_objects.billboards, static_cast<int>(sizeof(Billboard)));
    dynarray_create(&track_objects.statues, static_cast<int>(sizeof(Statue)));
    dynarray_create(&corner_flaggers, static_cast<int>(sizeof(CornerFlagger)));
    for (DynArray &cell : statue_grid)
        dynarray_create(&cell, static_cast<int>(sizeof(int)));
    track_objects.first_file_billboard = 0;
    track_objects.first_file_statue = 0;
}

// Everything a load built or left behind, released; each step may run on
// records that are already empty.
void release_track()
{
    // The flag drops before the call and is set only after an editor_init, so a second release
    // does not reach editor_free.
    if (editor_live) {
        editor_live = false;
        if (track_hooks.editor_free)
            track_hooks.editor_free();
    }
    track_timing_reset();
    if (track_hooks.robot_lines_free)
        track_hooks.robot_lines_free();
    for (DynArray &cell : statue_grid)
        dynarray_free(&cell);
    // The shapes are freed through the statue records, so this loop must come before the statue
    // array itself goes.
    for (int i = 0; i < track_objects.statues.count; i++) {
        Statue *statue = track_statue(i);
        std::free(statue->shape);
        statue->shape = nullptr;
    }
    lighting_free();
    dynarray_free(&track_objects.statues);
    dynarray_free(&track_objects.billboards);
    dynarray_free(&track_objects.billboard_order);
    track_objects.first_file_billboard = 0;
    track_objects.first_file_statue = 0;
    flaggers_reset();
    dynarray_free(&corner_flaggers);
    map_texture = 0;
    terrain_free(track_terrain());
}

void log_texture_bytes(const char *after)
{
    if (options.verbose)
        kova_log("%lu bytes texture memory used after %s\n", static_cast<unsigned long>(texture_bytes), after);
}

}  // namespace

// ---- helpers shared by the track files ------------------------------------------

Terrain *track_terrain()
{
    // The hook is the address of a pointer and is followed afresh on each call, so the game may
    // point it at another record between loads.
    return track_hooks.terrain && *track_hooks.terrain ? *track_hooks.terrain : &terrain_storage;
}

float track_ground_height(float x, float z)
{
    const Terrain *terrain = track_terrain();
    return terrain->heights ? terrain_height_at(terrain, x, z) : 0.0f;
}

const char *track_folder()
{
    return track_hooks.track_name ? *track_hooks.track_name : nullptr;
}

std::string track_file_path(const char *folder, const char *name)
{
    return std::string("@") + folder + "/" + name;
}

unsigned track_texture_load(const char *name)
{
    return name ? terrain_texture_load(name) : 0;
}

// The name is judged as text first, then by what is on disk. "@a/b.png" is looked for as "a/b.png"
// in each data folder in turn, and the first folder that has it decides; "a/b.png" is tested once
// as it stands. ".." is refused wherever it occurs, so "a..b.png" is turned down too.
bool track_data_name_usable(const char *name)
{
    if (!name || !*name || std::strstr(name, ".."))
        return false;
    bool data = name[0] == '@';
    const char *rest = data ? name + 1 : name;
    // Tested behind the "@" as well, so "@/x" is refused like "/x".
    if (rest[0] == '/' || rest[0] == '\\')
        return false;
    // Whatever the stream layer would open (the file or its ".gz" twin, in
    // each data folder for a data name) must be a regular file: a pipe or a
    // device would block the loading. A name found in no folder is an
    // archive member or missing, which the stream layer handles.
    auto regular_or_absent = [](const std::string &path, bool *found) {
        struct stat status;
        for (const std::string &candidate : {path, path + ".gz"}) {
            if (stat(candidate.c_str(), &status) == 0) {
                *found = true;
                return S_ISREG(status.st_mode) != 0;
            }
        }
        return true;
    };
    bool found = false;
    if (!data)
        return regular_or_absent(rest, &found);
    for (int i = 0; const char *folder = data_dir(i); i++) {
        // No slash is put between the two, so the data folder's text has to end with its own.
        bool usable = regular_or_absent(std::string(folder) + rest, &found);
        if (found)
            return usable;
    }
    return true;
}

unsigned track_named_texture_load(const char *name)
{
    return track_data_name_usable(name) ? track_texture_load(name) : 0;
}

bool track_all_finite(const float *values, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

int track_append(DynArray *array, const void *element, int element_size)
{
    if (!array->items)
        dynarray_create(array, element_size);
    int before = array->count;
    dynarray_append(array, element);
    // A count that did not rise by one means the append failed. With 5 elements before, success
    // leaves 6 and returns index 5.
    if (array->count != before + 1)
        out_of_memory_stop();
    return before;
}

int track_save_text(const char *name, const std::string &text)
{
    const char *folder = track_folder();
    const char *data = data_dir(0);
    if (!folder || !data) {
        console_printf("Can't open '%s'", name);
        return 0;
    }
    std::string path = std::string(data) + folder + "/" + name;
    // errno is read straight after a failure, so no other call may be put between this one and the
    // test below.
    if (file_write_atomic(path.c_str(), text.data(), text.size()))
        return 1;
    // A file that could not even be made is "Can't open", as before; a write
    // that ran out of room or failed on the way is a write error.
    bool write_error = errno == ENOSPC || errno == EIO || errno == EFBIG || errno == EDQUOT;
    console_printf(write_error ? "Error writing '%s'" : "Can't open '%s'", name);
    return 0;
}

// ---- loading -----------------------------------------------------------------------

void hash_statue_shapes(Rmd160 *digest, const char *folder)
{
    // insert tells whether the name is new, so a shape shared by forty statues is hashed once, at
    // the place of its first use.
    std::set<std::string> seen;
    auto feed = [&](const char *name) {
        if (track_data_name_usable(name) && seen.insert(name).second)
            digest_file(digest, name);
    };
    if (count_start_gates(track_file_path(folder, "timing_gates").c_str()) > 0)
        feed(START_GATE_SHAPE);
    StreamPtr in(stream_open(track_file_path(folder, "statues").c_str(), "rb"));
    StatueEntry entry;
    // This is the reader the loader uses, so the digest stops at the same malformed entry as the
    // loading does.
    while (in && read_statue_entry(in.get(), &entry))
        if (std::strcmp(entry.shape, "null") != 0)
            feed(entry.shape);
}

void track_digest_of(const char *folder, uint8_t out[20])
{
    Rmd160 digest;
    rmd160_init(&digest);
    // The order is part of the result: two digests agree only when the same files are fed in the
    // same sequence.
    for (const char *name : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo", "timing_gates", "statues"})
        digest_file(&digest, track_file_path(folder, name));
    hash_statue_shapes(&digest, folder);
    rmd160_final(&digest);
    std::memcpy(out, digest.digest, 20);
}

int load_track()
{
    release_track();
    create_object_arrays();

    if (track_hooks.loading_frame)
        track_hooks.loading_frame("Loading track...");

    const char *folder = track_folder();
    if (!folder)
        return 0;
    std::string directory = std::string("@") + folder;
    if (options.verbose)
        kova_log("Loading '%s'\n", directory.c_str());
    // Without terrain there is nothing to place objects on. Clearing the name makes track_folder
    // return nullptr until another track is chosen.
    if (!terrain_load(track_terrain(), directory.c_str())) {
        *track_hooks.track_name = nullptr;
        return 0;
    }
    log_texture_bytes("hf creation");

    // Comes before the flaggers, whose corner gates are clamped to the gate count.
    load_timing_gates(track_file_path(folder, "timing_gates").c_str());

    for (int k = 0; k < ROOST_BILLBOARD_COUNT; k++)
        add_billboard(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, nullptr);

    load_flaggers(track_file_path(folder, "flaggers").c_str());
    log_texture_bytes("flagger creation");

    // The savers start at these marks, so what was added earlier is not written to the files. With
    // 40 billboards present here, the first one from the billboards file gets index 40.
    track_objects.first_file_billboard = track_objects.billboards.count;
    track_objects.first_file_statue = track_objects.statues.count;
    load_billboards(track_file_path(folder, "billboards").c_str());
    log_texture_bytes("billboard creation");

    load_statues(track_file_path(folder, "statues").c_str());
    log_texture_bytes("statue creation");

    load_lighting(track_file_path(folder, "lighting").c_str());
    map_texture = track_texture_load(track_file_path(folder, "map.png").c_str());
    // Has to follow the last statue, since the cells hold statue indices.
    statue_grid_rebuild();

    if (track_hooks.editor_enabled && *track_hooks.editor_enabled && track_hooks.editor_init) {
        track_hooks.editor_init(track_terrain());
        editor_live = true;
    }

    track_digest_of(folder, track_digest);
    return 1;
}

void free_track()
{
    kova_log("Deallocating track\n");
    release_track();
    kova_log("Finished deallocating track\n");
}
