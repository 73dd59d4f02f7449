/*
 * Reads the lighting file into the global light, sky, fog and flare records and passes the fog to
 * OpenGL. load_lighting sets the defaults, read_items cuts each line into an identifier and an
 * argument, and read_item stores it or, for flares, collects elements in a pending flare until a
 * position line completes it. Values that do not read leave what was there before. Afterwards the
 * sun is brought to unit length and sky faces still without a texture get their default.
 */
#include "track/track_lighting.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <GL/gl.h>

#include "resources/stream.h"
#include "resources/vec3.h"
#include "terrain/terrain.h"
#include "track/track_files.h"

Lighting lighting = lighting_defaults();
DynArray lens_flares;
unsigned sky_textures[SKY_FACES];
float fog_color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
float fog_density;

namespace {

constexpr int LINE_SIZE = 1024;  // a line holds at most 1023 characters

// Both tables follow the index order of sky_textures, so their entries must stay in step.
const char *const SKY_ITEMS[SKY_FACES] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u", "sky_env"};
const char *const SKY_DEFAULTS[SKY_FACES] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm",
                                             "@sky-w.ppm", "@sky-u.ppm", "@sky-env.ppm"};

// The numbers of " [ %f %f %f ] " into out, as many as read up to the first
// that does not read or is not finite.
void read_vector(const char *argument, float out[3])
{
    float v[3];
    // "[ 0.3 0.6 ]" gives 2 and replaces two components, while the third keeps its earlier value.
    // A negative result at the end of the input leaves all three alone.
    int n = std::sscanf(argument, " [ %f %f %f ] ", &v[0], &v[1], &v[2]);
    for (int i = 0; i < n && std::isfinite(v[i]); i++)
        out[i] = v[i];
}

LensFlare new_flare()
{
    LensFlare flare{};
    for (int i = 0; i < MAX_FLARE_ELEMENTS; i++) {
        v3_set(flare.element_colors[i], 1.0f, 1.0f, 1.0f);
        flare.element_sizes[i] = 1.0f;
    }
    return flare;
}

void add_flare_element(LensFlare *flare, const char *argument)
{
    float v[6];
    char name[LINE_SIZE];
    // Six numbers and a name must read. A bad line or a ninth element is dropped without ending
    // the file; a texture that does not load still takes up its slot, with id 0.
    if (std::sscanf(argument, " [ %f %f ] [ %f %f %f ] %f %1023s", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], name) != 7 ||
        !track_all_finite(v, 6) || flare->element_count >= MAX_FLARE_ELEMENTS)
        return;
    int k = flare->element_count++;
    flare->element_offsets[k][0] = v[0];
    flare->element_offsets[k][1] = v[1];
    v3_set(flare->element_colors[k], v[2], v[3], v[4]);
    flare->element_sizes[k] = v[5];
    flare->element_textures[k] = track_named_texture_load(name);
}

// One item; false for an unknown identifier.
bool read_item(const char *id, const char *argument, LensFlare *flare)
{
    struct VectorItem {
        const char *id;
        float *target;
    };
    const VectorItem vectors[] = {{"sun_vector", lighting.sun_vector},
                                  {"sun_color", lighting.sun_color},
                                  {"ambient", lighting.ambient},
                                  {"global_ambient", lighting.global_ambient}};
    for (const VectorItem &item : vectors) {
        if (std::strcmp(id, item.id) == 0) {
            read_vector(argument, item.target);
            return true;
        }
    }
    for (int face = 0; face < SKY_FACES; face++) {
        if (std::strcmp(id, SKY_ITEMS[face]) == 0) {
            sky_textures[face] = track_named_texture_load(argument);
            return true;
        }
    }
    if (std::strcmp(id, "flare_element") == 0) {
        add_flare_element(flare, argument);
        return true;
    }
    if (std::strcmp(id, "flare_point") == 0 || std::strcmp(id, "flare_vector") == 0) {
        read_vector(argument, flare->position);
        flare->is_direction = std::strcmp(id, "flare_vector") == 0;
        // The array takes the finished flare and a new one is begun, so elements do not carry over
        // to the next. Elements with no position line after them are dropped when read_items
        // returns.
        track_append(&lens_flares, flare, static_cast<int>(sizeof *flare));
        *flare = new_flare();
        return true;
    }
    if (std::strcmp(id, "fog") == 0) {
        float v[4];
        // All four numbers or none: a bad line leaves colour and density alone. Only red, green
        // and blue are copied, so alpha stays 1.
        if (std::sscanf(argument, " [ %f %f %f ] %f ", &v[0], &v[1], &v[2], &v[3]) == 4 && track_all_finite(v, 4)) {
            v3_copy(fog_color, v);
            fog_density = v[3];
        }
        return true;
    }
    return false;
}

void read_items(Stream *in)
{
    char line[LINE_SIZE];
    LensFlare flare = new_flare();
    while (stream_gets(in, line, static_cast<int>(sizeof line))) {
        // The line feed ends the item; a carriage return before it and
        // trailing blanks are no part of a name.
        size_t end = std::strcspn(line, "\r\n");
        while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t'))
            end--;
        line[end] = '\0';
        // A line "  sky_n  @a.png  " ends as the identifier "sky_n" and the argument "@a.png".
        char *id = line + std::strspn(line, " \t");
        if (!*id)
            continue;
        char *argument = id + std::strcspn(id, " \t");
        if (*argument) {
            *argument++ = '\0';
            argument += std::strspn(argument, " \t");
        }
        // Only an unknown identifier stops the reading; a known one with a bad argument still
        // counts as read.
        if (!read_item(id, argument, &flare)) {
            console_printf("Error reading lighting: Unknown identifier '%.950s'", id);
            return;
        }
    }
}

}  // namespace

Lighting lighting_defaults()
{
    return Lighting{{1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}};
}

int lighting_normalise_sun(float sun[3])
{
    // In double: the float square of a component such as 1e20 overflows.
    double x = sun[0], y = sun[1], z = sun[2];
    // (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
    double length = std::sqrt(x * x + y * y + z * z);
    // Written as a negation so that a NaN length, which fails any comparison, is refused too.
    if (!(length > 0) || !std::isfinite(length))
        return 0;
    sun[0] = static_cast<float>(x / length);
    sun[1] = static_cast<float>(y / length);
    sun[2] = static_cast<float>(z / length);
    return 1;
}

namespace {

// The file's sun, or the default one when it gives no direction.
void settle_sun()
{
    if (!lighting_normalise_sun(lighting.sun_vector)) {
        v3_copy(lighting.sun_vector, lighting_defaults().sun_vector);
        // The default (1, 1, 1) is not of unit length either; each component becomes about 0.577.
        lighting_normalise_sun(lighting.sun_vector);
    }
}

}  // namespace

void lighting_free()
{
    dynarray_free(&lens_flares);
    for (unsigned &id : sky_textures)
        id = 0;
}

void load_lighting(const char *path)
{
    lighting = lighting_defaults();
    lighting_free();
    dynarray_create(&lens_flares, static_cast<int>(sizeof(LensFlare)));
    fog_density = 0.0f;

    StreamPtr in(stream_open(path, "rb"));
    if (!in) {
        // Settled here as well, so that sun_vector has unit length on both ways out.
        settle_sun();
        return;
    }
    read_items(in.get());
    settle_sun();
    // This also catches a face whose named texture did not load, since that leaves 0 too.
    for (int face = 0; face < SKY_FACES; face++)
        if (!sky_textures[face])
            sky_textures[face] = track_texture_load(SKY_DEFAULTS[face]);
    if (terrain_gl_uploads) {
        glFogi(GL_FOG_MODE, GL_EXP);
        glFogf(GL_FOG_DENSITY, fog_density);
        glFogfv(GL_FOG_COLOR, fog_color);
    }
}
