/*
 * Reads the flaggers file and turns each flagger into a billboard in the shared array, keeping its
 * index and the textures that can be shown on it. load_flaggers resets everything, then reads the
 * start record, the finish record and the corner records in file order. Each reader gathers a
 * whole record into locals and touches shared state only when all of it has read, so a broken
 * record leaves no half-made flagger.
 */
#include "track/track_flaggers.h"

#include "resources/stream.h"
#include "resources/vec3.h"
#include "track/track_files.h"
#include "track/track_objects.h"
#include "track/track_timing.h"

StartFlagger start_flagger;
FinishFlagger finish_flagger;
DynArray corner_flaggers;

namespace {

constexpr int NAME_SIZE = 1024;  // names are read with "%1023s"

// Reads count texture names; false when one is missing.
bool read_names(Stream *in, char (*names)[NAME_SIZE], int count)
{
    for (int i = 0; i < count; i++)
        if (stream_scanf(in, " %1023s ", names[i]) != 1)
            return false;
    return true;
}

bool read_start_flagger(Stream *in)
{
    // In file order: 0 to 2 walk_from, 3 to 5 walk_to, 6 height, 7 aspect, 8 walk_time.
    float v[9];
    char names[START_FLAGGER_TEXTURES][NAME_SIZE];
    if (stream_scanf(in, " [ %f %f %f ] [ %f %f %f ] %f %f %f ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                     &v[7], &v[8]) != 9 ||
        !track_all_finite(v, 9) || !read_names(in, names, START_FLAGGER_TEXTURES))
        return false;
    StartFlagger &f = start_flagger;
    v3_set(f.walk_from, v[0], v[1], v[2]);
    v3_set(f.walk_to, v[3], v[4], v[5]);
    f.walk_time = v[8];
    f.billboard = add_billboard(v[0], v[1], v[2], v[6], v[7], names[0]);
    for (int i = 0; i < START_FLAGGER_TEXTURES; i++)
        f.textures[i] = track_named_texture_load(names[i]);
    return true;
}

bool read_finish_flagger(Stream *in)
{
    float v[5];
    char names[FINISH_FLAGGER_TEXTURES][NAME_SIZE];
    if (stream_scanf(in, " [ %f %f %f ] %f %f ", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5 || !track_all_finite(v, 5) ||
        !read_names(in, names, FINISH_FLAGGER_TEXTURES))
        return false;
    finish_flagger.billboard = add_billboard(v[0], v[1], v[2], v[3], v[4], names[0]);
    for (int i = 0; i < FINISH_FLAGGER_TEXTURES; i++)
        finish_flagger.textures[i] = track_named_texture_load(names[i]);
    return true;
}

bool read_corner_flagger(Stream *in)
{
    float v[5];
    int gates[CORNER_FLAGGER_GATES];
    char names[2][NAME_SIZE];
    if (stream_scanf(in, " [ %f %f %f ] %f %f %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &gates[0], &gates[1],
                     &gates[2], &gates[3]) != 9 ||
        !track_all_finite(v, 5) || !read_names(in, names, 2))
        return false;
    CornerFlagger c{};
    c.billboard = add_billboard(v[0], v[1], v[2], v[3], v[4], names[0]);
    c.texture = track_named_texture_load(names[0]);
    c.warning_texture = track_named_texture_load(names[1]);
    // With 12 gates, 15 becomes 11 and -5 becomes -1. With no gates the upper bound is itself -1,
    // so all four end as none.
    for (int i = 0; i < CORNER_FLAGGER_GATES; i++)
        c.gates[i] = clampi(gates[i], -1, track_timing.gate_count - 1);
    track_append(&corner_flaggers, &c, static_cast<int>(sizeof c));
    return true;
}

}  // namespace

void flaggers_reset()
{
    start_flagger = StartFlagger{};
    // Index 0 is a real billboard, so a zeroed record would not mean none.
    start_flagger.billboard = -1;
    start_flagger.walk_time = 1.0f;
    finish_flagger = FinishFlagger{};
    finish_flagger.billboard = -1;
    corner_flaggers.count = 0;
}

void load_flaggers(const char *path)
{
    flaggers_reset();
    StreamPtr in(stream_open(path, "rb"));
    // A start flagger that was read stays even when the finish record fails.
    if (!in || !read_start_flagger(in.get()) || !read_finish_flagger(in.get()))
        return;
    while (read_corner_flagger(in.get())) {
    }
}
