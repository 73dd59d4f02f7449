/*
 * Defines the run's default options and the camera, zeroed at start-up.
 */
#include "resources/shared_state.h"

StartOptions options = {0, 0, 1000, 0, 0, 0, 0, 128, 0.0f, 0.02f, 0.0f, 1.0f};
Camera camera;
