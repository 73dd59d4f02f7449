// The light of the loaded track: the sun and ambient light, the sky box, the
// fog and the lens flares, read from the track's "lighting" file.
//
// File form (text, one item a line): an identifier, then its argument to
// the end of the line. "sun_vector", "sun_color", "ambient",
// "global_ambient" take "[x y z]"; "sky_n", "sky_e", "sky_s", "sky_w",
// "sky_u", "sky_env" a texture name; "fog" "[r g b] density";
// "flare_element" "[side along] [r g b] size texture" adds an element to the
// flare being built, which "flare_point [x y z]" (a point) or
// "flare_vector [x y z]" (a direction) completes.
#pragma once

#include "resources/helpers.h"

constexpr int MAX_FLARE_ELEMENTS = 8;
constexpr int SKY_FACES = 6;  // n, e, s, w, u and the environment map

struct Lighting {
    float sun_vector[3];  // towards the sun, unit length once loaded
    float sun_color[3];
    float ambient[3];
    float global_ambient[3];
};

struct LensFlare {
    float position[3];  // a point in the world, or a direction when is_direction is set
    float screen_x, screen_y;  // written by the flare drawing each frame
    float element_offsets[MAX_FLARE_ELEMENTS][2];  // side, along
    float element_colors[MAX_FLARE_ELEMENTS][3];
    float element_sizes[MAX_FLARE_ELEMENTS];
    unsigned element_textures[MAX_FLARE_ELEMENTS];  // GL ids
    int element_count;
    int is_direction;
    float visibility;  // written by the flare drawing each frame
};

extern Lighting lighting;
extern DynArray lens_flares;  // LensFlare
// GL ids of the sky faces n, e, s, w, u and of the environment map; 0 = none.
extern unsigned sky_textures[SKY_FACES];
extern float fog_color[4];  // RGBA, (1, 1, 1, 1) at first, kept from track to track
extern float fog_density;

// The lighting defaults: sun (1, 1, 1), sun colour (1, 1, 1), ambient 0.5,
// global ambient 0.2.
Lighting lighting_defaults();

// Brings a sun vector to unit length the way the loader does (in double, so
// that very long vectors still give a direction): 1; a zero or non-finite
// vector is left as it is: 0 (the loader then takes the default sun). The
// data generator bakes its shading with the same call, so baked and relit
// shading agree.
int lighting_normalise_sun(float sun[3]);

// Reads the lighting file (a data path) into the records above, with the
// default sky faces for the ones it does not name, and sets the GL fog. A
// sun vector that gives no direction (zero) is refused for the default. A
// missing file gives the defaults, no sky and leaves the fog colour alone.
// An unknown identifier ends the reading with a console line.
void load_lighting(const char *path);

// Empties the lens flares and forgets the sky textures.
void lighting_free();
