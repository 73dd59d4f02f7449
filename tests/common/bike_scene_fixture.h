// Test support: the headless bike scene held by a pointer that frees it,
// the flat ground most physics tests ride on, and pushes that set a whole
// bike moving as one rigid body.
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

// Adds the world velocity dv to every body of the bike.
inline void push_bike(Bike *bike, const double dv[3])
{
    for (dBodyID body : bike->bodies) {
        const dReal *v = dBodyGetLinearVel(body);
        dBodySetLinearVel(body, v[0] + dv[0], v[1] + dv[1], v[2] + dv[2]);
    }
}

// Adds a turn of `rate` rad/s about the frame's own axis `frame_axis`
// through the world point `pivot` to the whole bike, as if it were one
// rigid body: each body turns and its centre moves on its circle.
inline void spin_bike(Bike *bike, const float frame_axis[3], double rate, const double pivot[3])
{
    float axis[3];
    bike_body_vector(bike->bodies[BIKE_BODY_FRAME], frame_axis, axis);
    const double w[3] = {rate * axis[0], rate * axis[1], rate * axis[2]};
    for (dBodyID body : bike->bodies) {
        const dReal *a = dBodyGetAngularVel(body), *p = dBodyGetPosition(body), *v = dBodyGetLinearVel(body);
        const double d[3] = {p[0] - pivot[0], p[1] - pivot[1], p[2] - pivot[2]};
        dBodySetAngularVel(body, a[0] + w[0], a[1] + w[1], a[2] + w[2]);
        dBodySetLinearVel(body, v[0] + w[1] * d[2] - w[2] * d[1], v[1] + w[2] * d[0] - w[0] * d[2],
                          v[2] + w[0] * d[1] - w[1] * d[0]);
    }
}

}  // namespace testscene
