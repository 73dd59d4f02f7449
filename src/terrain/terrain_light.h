// The lighting model of the ground: the colour one height-field vertex gets
// from the sun, the ambient light and its shadow amount. It is a pure
// function of the heights, so the track relighting in the game and the data
// generator that bakes a track's shading compute the same bytes.
#pragma once

// The light falling on the ground. `sun_vector` points towards the sun and is
// expected at unit length (the track loader normalises it).
struct TerrainLight {
    float sun_vector[3];
    float sun_color[3];
    float ambient[3];
};

// A height field as the lighting reads it: N x N vertices, vertex (x, z) at
// element x + z * N, neighbouring vertices `spacing` feet apart.
struct TerrainLightField {
    const float *heights;
    const unsigned char *shadows;  // shadow amount per vertex, 0 = fully lit; NULL = no shadows
    int size;
    float spacing;
};

// The unit normal of vertex (x, z) (clamped into the field): the normalised
// sum of the unit normals of the eight triangles fanned around it. Past the
// border the neighbour positions go on while their heights repeat the
// border's.
void terrain_light_normal(const TerrainLightField *field, int x, int z, float out[3]);

// The shading colour of vertex (x, z) at half intensity (0..127 stands for
// 0..1, 255 for 2): per channel trunc((sun_color * d + ambient) * 127.5)
// clamped to 0..255, with d = sun_vector . normal clamped to 0..1 and scaled
// by (1 - shadow / 255).
void terrain_light_shade(const TerrainLightField *field, const TerrainLight *light, int x, int z,
                         unsigned char out[3]);
