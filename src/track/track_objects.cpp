/*
 * Builds the billboards and statues of a track from their text files, writes them back, and keeps
 * a grid of statue indices by ground position. The loaders add records through add_billboard and
 * add_statue, which turn names into textures, models and shapes and place the object on the
 * terrain. Records keep the height offset beside the resolved world height, so that saving gives
 * back the numbers that were loaded. The savers begin at the first_file marks, and the grid is
 * filled once the statues are in place.
 */
#include "track/track_objects.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "resources/gl_ext.h"
#include "resources/model.h"
#include "resources/shape.h"
#include "resources/stream.h"
#include "resources/strings.h"
#include "resources/texture.h"
#include "resources/vec3.h"
#include "terrain/terrain.h"
#include "track/track_files.h"

TrackObjects track_objects;
DynArray statue_grid[STATUE_GRID_CELLS];

namespace {

constexpr float TWO_PI = 6.28318530717958647692f;
constexpr int NAME_SIZE = 1024;  // names are read with "%1023s"

// The loaders pass names in buffers that the next entry overwrites, so the records keep interned
// strings. An empty name becomes nullptr, meaning none.
const char *kept_name(const char *name)
{
    return name && *name ? intern_string(name) : nullptr;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "#rrggbb#name": the colour into rgb and the name behind the prefix; any
// other field is a name as it stands.
const char *split_colour_prefix(const char *field, unsigned char rgb[3])
{
    if (std::strlen(field) <= 7 || field[0] != '#' || field[7] != '#')
        return field;
    unsigned value = 0;
    for (int i = 1; i <= 6; i++) {
        int digit = hex_digit(field[i]);
        // rgb is written only once all six digits are good, so "#zz0000#a.png" comes back whole
        // and leaves the colour alone.
        if (digit < 0)
            return field;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    // "#ff8000#@a.png" gives 0xff8000, so 255, 128 and 0, and the name "@a.png" from offset 8.
    rgb[0] = static_cast<unsigned char>(value >> 16);
    rgb[1] = static_cast<unsigned char>(value >> 8);
    rgb[2] = static_cast<unsigned char>(value);
    return field + 8;
}

// The normal or specular map of a statue ("_norm" or "_spec"): by its
// texture name, then by its model name; 0 when none loads. The maps are
// optional: names with no file behind them are passed over without a word.
unsigned find_statue_map(const char *texture, const char *model, const char *kind)
{
    static const char *const PLAIN[] = {".seq", ".png", ".ppm"};
    static const char *const REPEAT[] = {"-repeat.seq", "-repeat.png", "-repeat.ppm"};
    auto try_tails = [&](const char *name, const char *cut, const char *const *tails) -> unsigned {
        // For "_norm", "@a.png" tries "@a_norm.seq", then the .png and .ppm forms. "@a-repeat.png"
        // is cut at the dash and tries "@a_norm-repeat.seq" first, so the repeat marker stays at
        // the end of the name.
        std::string stem(name, static_cast<size_t>(cut - name));
        for (int i = 0; i < 3; i++) {
            std::string map = stem + kind + tails[i];
            if (!stream_exists(map.c_str()))
                continue;
            if (unsigned id = track_named_texture_load(map.c_str()))
                return id;
        }
        return 0;
    };
    if (texture) {
        bool repeat = string_ends_with(texture, "-repeat.png") || string_ends_with(texture, "-repeat.ppm") ||
                      string_ends_with(texture, "-repeat.seq");
        if (const char *cut = std::strrchr(texture, repeat ? '-' : '.'))
            if (unsigned id = try_tails(texture, cut, repeat ? REPEAT : PLAIN))
                return id;
    }
    if (model)
        if (const char *cut = std::strrchr(model, '.'))
            return try_tails(model, cut, PLAIN);
    return 0;
}

// The files are read back with %s, which ends at white space: a name with a blank would come back
// as two fields and upset the rest of the entry. The savers leave such objects out.
bool writable_name(const char *name)
{
    if (!name || !*name)
        return false;
    for (const char *p = name; *p; p++)
        if (ascii_is_space(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

std::string format_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string format_line(const char *format, ...)
{
    char buffer[NAME_SIZE * 3 + 256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof buffer)
        return std::string(buffer, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it is started again. n does not count the
    // terminator, hence the extra byte above and the resize below.
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    return big;
}

}  // namespace

int add_billboard(float x, float y_offset, float z, float height, float aspect, const char *texture_field)
{
    Billboard b{};
    b.color[0] = b.color[1] = b.color[2] = b.color[3] = 255;
    const char *name = texture_field ? split_colour_prefix(texture_field, b.color) : nullptr;
    b.texture_name = kept_name(name);
    b.texture = track_named_texture_load(b.texture_name);
    b.height = height;
    b.y_offset = y_offset;
    b.aspect = aspect;
    b.position[0] = x;
    b.position[1] = y_offset + track_ground_height(x, z);
    b.position[2] = z;
    const int32_t zero = 0;
    // Each billboard adds two order entries, so this array grows twice as fast as the billboards.
    track_append(&track_objects.billboard_order, &zero, static_cast<int>(sizeof zero));
    track_append(&track_objects.billboard_order, &zero, static_cast<int>(sizeof zero));
    return track_append(&track_objects.billboards, &b, static_cast<int>(sizeof b));
}

int add_statue(float x, float y_offset, float z, float angle, const char *model_name, const char *texture_name,
               const char *shape_name)
{
    Statue s{};
    // "NULL" is how the statues file says the statue has no model.
    if (model_name && std::strcmp(model_name, "NULL") == 0)
        model_name = nullptr;
    s.model_name = kept_name(model_name);
    s.texture_name = kept_name(texture_name);
    s.shape_name = kept_name(shape_name);
    // From STATUE_FACING_ANGLE up the number is an exponent and not a rotation: a value n gives a
    // distance of 2 to the power n.
    s.facing_distance = angle >= STATUE_FACING_ANGLE ? std::exp2(angle) : 0.0f;
    s.texture = track_named_texture_load(s.texture_name);
    // A map is skipped only when there are fragment shaders but too few texture units. With
    // shaders and two units, the normal map is looked for and the specular map stays 0.
    if (!(gl_caps.fragment_shader && gl_caps.texture_units < 2))
        s.normal_map = find_statue_map(s.texture_name, s.model_name, "_norm");
    if (!(gl_caps.fragment_shader && gl_caps.texture_units < 3))
        s.specular_map = find_statue_map(s.texture_name, s.model_name, "_spec");
    // The names come from the track's files: only usable data names are
    // opened; the names are kept all the same, for saving.
    s.model = s.model_name && track_data_name_usable(s.model_name) ? model_load(s.model_name) : nullptr;
    if (s.shape_name) {
        // Statues never move their shape: one sphere array serves every
        // statue of that shape.
        s.shape = track_data_name_usable(s.shape_name) ? shape_instance_shared(s.shape_name) : nullptr;
        if (!s.shape)
            console_printf("Warning: missing shape file %.900s", s.shape_name);
    }
    s.position[0] = x;
    s.position[2] = z;
    s.y_offset = y_offset;
    s.angle = angle;
    reseat_statue(&s);
    s.last_hit_tick = 0;
    return track_append(&track_objects.statues, &s, static_cast<int>(sizeof s));
}

void statues_clear_hits()
{
    for (int i = 0; i < track_objects.statues.count; i++)
        track_statue(i)->last_hit_tick = 0;
}

// Can be repeated without drift, because the height is worked out from y_offset and not from the
// old height. The grid cells depend on x and z, so they stay valid.
void reseat_statue(Statue *statue)
{
    statue->position[1] = statue->y_offset + track_ground_height(statue->position[0], statue->position[2]);
    orient_on_terrain(statue->orientation, statue->position[0], statue->position[2], statue->angle);
}

// The columns of the result are right, up and forward. Facing statues get the identity; an angle
// of -TWO_PI or less turns the statue but keeps it upright; the angles between lean it with the
// ground.
void orient_on_terrain(float out[3][3], float x, float z, float angle)
{
    if (angle >= STATUE_FACING_ANGLE) {
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                out[i][j] = i == j ? 1.0f : 0.0f;
        return;
    }
    float right[3] = {std::cos(angle), 0.0f, -std::sin(angle)};
    float up[3] = {0.0f, 1.0f, 0.0f};
    if (angle > -TWO_PI) {
        float x1 = x + 1.0f, z1 = z + 1.0f;
        // Taken back from the rounded sums, since x + 1 in float need not lie exactly one away
        // from x.
        float dx = x1 - x, dz = z1 - z;
        float h0 = track_ground_height(x, z);
        float hx = track_ground_height(x1, z);
        float hz = track_ground_height(x, z1);
        // The ground normal from two slopes. With heights 10 here, 10.5 one unit along x and 10
        // one unit along z it is (-0.5, 1, 0), normalised to about (-0.447, 0.894, 0).
        v3_set(up, -(hx - h0) * dz, dx * dz, -(hz - h0) * dx);
        v3_normalise(up);
    }
    float forward[3];
    // right starts level and may not be square to a tilted up. forward is made perpendicular to
    // both, then right is made again from up and forward, which leaves three axes at right angles.
    v3_cross(forward, right, up);
    v3_normalise(forward);
    v3_cross(right, up, forward);
    v3_normalise(up);
    for (int row = 0; row < 3; row++) {
        out[row][0] = right[row];
        out[row][1] = up[row];
        out[row][2] = forward[row];
    }
}

unsigned texture_load_variant(const char *name, const char *suffix, const char *replacement)
{
    if (!name || !suffix || !replacement || !string_ends_with(name, suffix))
        return 0;
    std::string variant(name, std::strlen(name) - std::strlen(suffix));
    variant += replacement;
    return track_named_texture_load(variant.c_str());
}

// ---- the files ------------------------------------------------------------------

void load_billboards(const char *path)
{
    StreamPtr in(stream_open(path, "rb"));
    if (!in)
        return;
    float v[5];
    char field[NAME_SIZE];
    // Reading ends at the first entry with a missing field or a number that is not finite; the
    // billboards before it stay.
    while (stream_scanf(in.get(), " [ %f %f %f ] %f %f %1023s ", &v[0], &v[1], &v[2], &v[3], &v[4], field) == 6 &&
           track_all_finite(v, 5))
        add_billboard(v[0], v[1], v[2], v[3], v[4], field);
}

void load_statues(const char *path)
{
    StreamPtr in(stream_open(path, "rb"));
    if (!in)
        return;
    StatueEntry e;
    while (read_statue_entry(in.get(), &e)) {
        const float *v = e.values;
        // A missing shape is the lower-case "null" and is settled here; a missing model is "NULL"
        // and is settled in add_statue.
        add_statue(v[0], v[1], v[2], v[3], e.model, e.texture, std::strcmp(e.shape, "null") == 0 ? nullptr : e.shape);
    }
}

bool read_statue_entry(Stream *in, StatueEntry *entry)
{
    static_assert(sizeof entry->model == NAME_SIZE && sizeof entry->shape == NAME_SIZE);
    float *v = entry->values;
    return stream_scanf(in, " [ %f %f %f ] %f %1023s %1023s %1023s ", &v[0], &v[1], &v[2], &v[3], entry->model,
                        entry->texture, entry->shape) == 7 &&
           track_all_finite(v, 4);
}

int save_billboards()
{
    std::string text;
    for (int i = track_objects.first_file_billboard; i < track_objects.billboards.count; i++) {
        const Billboard *b = track_billboard(i);
        if (!b)
            continue;
        const char *name = b->texture_name ? b->texture_name : texture_name(b->texture);
        if (!writable_name(name))
            continue;
        // The offset is written and not the world height, because loading adds the ground height
        // again; position[1] here would shift the billboard with each save and load.
        text += format_line("[%f %f %f] %f %f ", b->position[0], b->y_offset, b->position[2], b->height, b->aspect);
        if (b->color[0] != 255 || b->color[1] != 255 || b->color[2] != 255)
            text += format_line("#%02x%02x%02x#%s\n", b->color[0], b->color[1], b->color[2], name);
        else
            text += format_line("%s\n", name);
    }
    return track_save_text("billboards", text);
}

int save_statues()
{
    std::string text;
    for (int i = track_objects.first_file_statue; i < track_objects.statues.count; i++) {
        const Statue *s = track_statue(i);
        if (!s)
            continue;
        // The kept names come first, so a statue whose model or shape did not load still saves its
        // reference.
        const char *texture = s->texture_name ? s->texture_name : texture_name(s->texture);
        const char *model = s->model_name ? s->model_name : s->model ? model_name(s->model) : "NULL";
        const char *shape = s->shape_name ? s->shape_name : s->shape ? shape_name(s->shape) : "null";
        if (!writable_name(texture) || !writable_name(model) || !writable_name(shape))
            continue;
        text += format_line("[%f %f %f] %f %s %s %s\n", s->position[0], s->y_offset, s->position[2], s->angle, model,
                            texture, shape);
    }
    return track_save_text("statues", text);
}

// ---- the statue grid ------------------------------------------------------------------

int statue_grid_cell(float coordinate, float extent)
{
    // The grid spans the middle three quarters of the field: a fraction of 0.125 maps to 0, 0.5 to
    // half of STATUE_GRID_SIDE and 0.875 to all of it. Positions outside fall into the edge cells.
    float cell = std::floor((coordinate / extent - 0.125f) * (4.0f / 3.0f) * STATUE_GRID_SIDE);
    if (!(cell > 0.0f))  // also NaN, from a field without extent
        return 0;
    // Tested before the cast, as a huge float would not fit an int.
    if (cell >= STATUE_GRID_SIDE - 1)
        return STATUE_GRID_SIDE - 1;
    return static_cast<int>(cell);
}

void statue_grid_add(int index)
{
    const Statue *s = track_statue(index);
    if (!s || !s->shape)
        return;
    float r = shape_bound_radius(s->shape);
    float extent = track_terrain()->extent;
    int cx0 = statue_grid_cell(s->position[0] - r, extent), cx1 = statue_grid_cell(s->position[0] + r, extent);
    int cz0 = statue_grid_cell(s->position[2] - r, extent), cz1 = statue_grid_cell(s->position[2] + r, extent);
    // The index goes into each cell that the statue's bounding square touches. With cx from 2 to 3
    // and cz at 5, those are cells 2 and 3 of row 5.
    for (int cz = cz0; cz <= cz1; cz++)
        for (int cx = cx0; cx <= cx1; cx++)
            track_append(&statue_grid[cx + STATUE_GRID_SIDE * cz], &index, static_cast<int>(sizeof index));
}

void statue_grid_rebuild()
{
    for (DynArray &cell : statue_grid) {
        if (!cell.items)
            dynarray_create(&cell, static_cast<int>(sizeof(int)));
        // Storage is kept and only the count drops; without this a second rebuild would list the
        // statues twice.
        cell.count = 0;
    }
    for (int i = 0; i < track_objects.statues.count; i++)
        statue_grid_add(i);
}
