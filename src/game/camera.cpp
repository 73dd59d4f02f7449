/*
 * Defines the one shared camera, all zeros until something writes it.
 */
#include "game/camera.h"

Camera camera;
