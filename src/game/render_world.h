// One frame of the 3D world from a camera: the flaggers' state, the camera
// record, the projection, the sky box, fog, the terrain, the light, the
// bikes (replay ghosts faded near the rider, silent network riders hidden),
// the statues, the billboards, the translucent ghosts, the racing-line debug
// view and the lens flares. The two camera set-ups of the views feed it.
//
// A rotation is 3x3, row-major; its columns are the camera's right, up and
// back axes in world coordinates (the camera looks along minus back).
#pragma once

#include <ode/ode.h>

struct Bike;

// Draws one world frame. viewed_slot is the bike whose rider's eyes the
// camera is (0..39), or -1. A window without pixels (minimised, or no
// height) draws nothing.
void render_world(const float position[3], const float rotation[9], int viewed_slot);

// A camera at eye looking at target, upright; camera velocity 0. An eye
// straight above or below its target keeps the world's +x to the right of
// the screen, and an eye on its target looks along -z, so no axis is ever
// undefined.
void render_view_look_at(const float eye[3], const float target[3]);

// The rider's camera from a body of the bike (the rider's body), with the
// first-person height and angle settings; camera velocity is the body's.
void render_view_onboard(dBodyID body, int viewed_slot);

// The parts of the frame that decide before drawing, for tests.

// The flagger textures and the timing gates' warnings for the race's tick,
// standings and mishaps. Nothing on a track without timing gates.
void render_update_flaggers();

// The opacity of the bike in slot j: 1 for a bike drawn in the opaque pass,
// below 1 for a replay ghost near the local rider, 0 for an online rider
// whose states stopped coming a second ago. host is the first local rider's
// slot (-1 for none).
float render_bike_fade(int slot, int host);

// The camera rotation of render_view_look_at.
void look_at_rotation(const float eye[3], const float target[3], float rotation[9]);
