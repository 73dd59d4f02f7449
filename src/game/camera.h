// The camera of the frame being drawn: written by the world renderer, read
// by the engine sound (distance, direction, Doppler) and by the model
// drawers (level of detail).
#pragma once

struct Camera {
    float position[3];  // eye point in world feet
    float rotation[9];  // row-major; columns are the right, up and back axes
    float velocity[3];  // ft/s
};

extern Camera camera;
