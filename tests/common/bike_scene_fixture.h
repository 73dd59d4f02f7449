// Test support: the headless bike scene held by a pointer that frees it,
// and the flat ground most physics tests ride on.
#pragma once

#include <memory>

#include "bike/bike_scene.h"

namespace testscene {

struct SceneDeleter {
    void operator()(BikeScene *scene) const { bike_scene_free(scene); }
};
using ScenePtr = std::unique_ptr<BikeScene, SceneDeleter>;

// The default track's terrain made a level plane at `height`, one tile type.
inline ScenePtr flat_scene(float height = 10)
{
    ScenePtr scene(bike_scene_new("@rabbithill"));
    if (scene)
        bike_scene_flatten(scene.get(), height, 0, 0);
    return scene;
}

}  // namespace testscene
