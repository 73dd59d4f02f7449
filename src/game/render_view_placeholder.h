// Placeholder until the world renderer is merged: the two camera entries the
// views draw through. The world renderer's own header declares the same two
// functions; this file and its .cpp go when it arrives.
#pragma once

#include <ode/ode.h>

// The world seen from the eye towards the target, upright.
void render_view_look_at(const float eye[3], const float target[3]);
// The world seen from the rider's eyes on that body, for the viewed slot.
void render_view_onboard(dBodyID body, int slot);
