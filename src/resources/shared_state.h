// The state that the game layer sets and every layer reads: this run's
// detail levels and switches, and the camera of the frame being drawn. It
// lives down here so that the resources, the terrain and the bikes can read
// it without reaching up into the game.
#pragma once

// This run's detail levels and switches: derived from the graphics settings
// at start-up, overridden by the command line, never saved.
struct StartOptions {
    int fugly;
    int no_vertex_arrays;
    int roost_frequency;  // 0..1000
    int verbose;          // 0..2
    int practice;
    int texture_skip;
    int ground_texture_skip;
    int ground_texture_size;
    float erode;  // 0..1
    float ground_detail;
    float lod_bias;
    float lod_scale;
};

extern StartOptions options;

// The camera of the frame being drawn: written by the world renderer, read
// by the engine sound (distance, direction, Doppler) and by the model
// drawers (level of detail).
struct Camera {
    float position[3];  // eye point in world feet
    float rotation[9];  // row-major; columns are the right, up and back axes
    float velocity[3];  // ft/s
};

extern Camera camera;
