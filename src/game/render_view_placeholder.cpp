// Placeholder until the world renderer is merged: keeps the camera record
// and clears the frame.
#include "game/render_view_placeholder.h"

#include <GL/gl.h>

#include "resources/shared_state.h"
#include "resources/vec3.h"

void render_view_look_at(const float eye[3], const float *)
{
    v3_copy(camera.position, eye);
    v3_set(camera.velocity, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void render_view_onboard(dBodyID body, int)
{
    const dReal *p = dBodyGetPosition(body);
    const dReal *v = dBodyGetLinearVel(body);
    v3_set(camera.position, static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
    v3_set(camera.velocity, static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}
