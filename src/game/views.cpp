/*
 * Picks the view that the main loop shows and moves and draws through the chase and free-fly
 * cameras. The choice itself is made by view_corrected and view_next, which depend only on their
 * arguments; view_correct and view_change feed them the global game state. Each tick
 * camera_control_tick turns the control channels into changes of chase_camera or free_fly, and
 * view_draw makes an eye and a target from that same state. The free-fly position is kept apart,
 * in game.free_camera, while its angles and speed are in free_fly.
 */
#include "game/views.h"

#include <cmath>

#include "bike/bike.h"
#include "bike/bike_collide.h"
#include "bike/bike_controls.h"
#include "bike/physics_world.h"
#include "editor/editor.h"
#include "game/controls.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/render_world.h"
#include "game/settings.h"
#include "resources/shared_state.h"
#include "resources/vec3.h"
#include "terrain/terrain_lod.h"
#include "terrain/terrain_smooth.h"

// Holds the same values that views_init sets for a NULL centre, so the camera is usable before
// that call.
ChaseCamera chase_camera = {{CHASE_DEFAULT_CENTER[0], CHASE_DEFAULT_CENTER[1], CHASE_DEFAULT_CENTER[2]},
                            0.0f,
                            CHASE_LOCAL_DISTANCE,
                            CHASE_LOCAL_HEIGHT};
FreeCamera free_fly = {0, 0, 0, 0, 0};

namespace {

// Re-seating gives up past this many lifts (a bike that never comes clear,
// say one whose state is not finite), some 500 ft.
constexpr int RESEAT_MAX_LIFTS = 2000;

// The chase direction last used, for a frame whose heading and travel give
// none (a bike standing on its tail at rest).
float last_chase_direction[2] = {0.0f, 1.0f};

// Above pi the angle becomes -pi, below -pi it becomes pi.
float wrap_limit(float angle)
{
    // The overshoot is dropped: 3.20 gives -3.1416, where wrap_step would give -3.083.
    if (angle > PI_F)
        return -PI_F;
    if (angle < -PI_F)
        return PI_F;
    return angle;
}

// One step of 2 pi into (-pi, pi).
float wrap_step(float angle)
{
    // One step is enough for the difference of two angles that each lie within -pi..pi: 3.0 -
    // (-3.0) = 6.0 becomes -0.283. A larger input could stay out of range.
    if (angle >= PI_F)
        return angle - 2 * PI_F;
    if (angle <= -PI_F)
        return angle + 2 * PI_F;
    return angle;
}

float move_towards(float value, float target, float step)
{
    // Landing exactly on the target once it is within reach keeps the value from swinging round
    // it. With a step of 0.5, 1.2 goes towards 0 by way of 0.7 and 0.2.
    if (std::fabs(target - value) <= step)
        return target;
    return value + (target > value ? step : -step);
}

// A feed-forward rate that would swing against the error is dropped.
float feed_forward(float rate, float error)
{
    // A rate of 0.4 with an error of -0.1 gives 0, so the error term alone turns the camera; with
    // equal signs the rate passes unchanged.
    return rate * error < 0 ? 0.0f : rate;
}

// NULL stands both for a slot outside the table and for an empty slot, so callers need a single
// test.
Bike *followed_bike()
{
    int slot = game.followed_slot;
    if (slot < 0 || slot >= MAX_BIKES)
        return nullptr;
    return race.bikes[slot];
}

int followed_local()
{
    int slot = game.followed_slot;
    return slot >= 0 && slot < MAX_BIKES && race.rider_kind[slot] == RIDER_LOCAL;
}

// Gives the turning rates in rad/s that free_camera_step then approaches. Tracking adds the error
// of aim to the bike's own angular motion as seen from the camera; without it the steer and shift
// channels set the rates, 3 pi / 8 and pi / 4 for a channel value of 1.
void free_camera_targets(const FreeCamera *free, const float position[3], const ControlInputs *inputs,
                         Bike *tracked, int paused, float dt, float *yaw_target, float *pitch_target)
{
    if (inputs->channel[CONTROL_SIT_DAB] > 0.125f && tracked) {
        dBodyID frame = bike_get_frame_body(tracked);
        float p[3], u[3], a[3], a1[3];
        bike_body_position(frame, p);
        bike_body_velocity(frame, u);
        v3_sub(a, p, position);
        // Where the bike will be one tick ahead at its present velocity, seen from a camera taken
        // as standing still. The change of angle from a to a1 over dt is the rate needed to keep
        // up with it.
        v3_add_scaled(a1, p, u, dt);
        v3_sub(a1, a1, position);
        // A bike whose state is not finite falls through to manual steering, which keeps its NaN
        // out of the camera's angles.
        if (v3_finite(a) && v3_finite(a1)) {
            float h0 = std::atan2(a[0], a[2]), h1 = std::atan2(a1[0], a1[2]);
            // The heading may cross pi between the two samples, so the difference is wrapped
            // before the division: from 3.13 to -3.13 is a turn of 0.023, not -6.26. While paused,
            // only the error turns the camera.
            float heading_ff = paused ? 0.0f : clampf(wrap_step(h1 - h0) / dt, -2 * PI_F, 2 * PI_F);
            float heading_error = wrap_step(h0 - free->yaw);
            *yaw_target = feed_forward(heading_ff, heading_error) + clampf(heading_error, -PI_F / 2, PI_F / 2);
            // The horizontal distance is not negative, so both elevations lie within -pi/2..pi/2
            // and their difference needs no wrapping.
            float g0 = std::atan2(a[1], std::hypot(a[0], a[2])), g1 = std::atan2(a1[1], std::hypot(a1[0], a1[2]));
            float elevation_ff = paused ? 0.0f : clampf((g1 - g0) / dt, -2 * PI_F, 2 * PI_F);
            float elevation_error = g0 - free->pitch;
            *pitch_target = elevation_error * PI_F / 4 + feed_forward(elevation_ff, elevation_error);
            return;
        }
    }
    *yaw_target = inputs->channel[CONTROL_STEER] * 3 * PI_F / 8;
    *pitch_target = inputs->channel[CONTROL_SHIFT] * PI_F / 4;
}

}  // namespace

void views_init(const float chase_center[3])
{
    const float *c = chase_center ? chase_center : CHASE_DEFAULT_CENTER;
    chase_camera = {{c[0], c[1], c[2]}, 0.0f, CHASE_LOCAL_DISTANCE, CHASE_LOCAL_HEIGHT};
    // The position in game.free_camera is left as it is.
    free_fly = {0, 0, 0, 0, 0};
}

// The order matters, since a later test overrides an earlier one. A local rider in the free view
// is sent to the rider view, but back to the free view when he has no bike, and without a track
// the title wins over everything.
ViewMode view_corrected(ViewMode view, int track_loaded, int local, int has_bike)
{
    if (track_loaded && view == VIEW_TITLE)
        view = VIEW_RIDER;
    if (local && view != VIEW_RIDER && view != VIEW_EDITOR && view != VIEW_CHASE)
        view = VIEW_RIDER;
    if (!has_bike)
        view = VIEW_FREE;
    if (!track_loaded)
        view = VIEW_TITLE;
    return view;
}

void view_correct(ViewMode *view)
{
    *view = view_corrected(*view, game.track_name != nullptr, followed_local(), followed_bike() != nullptr);
}

// A local rider's step from chase to free is turned into the rider view by view_corrected, so his
// round closes without the free view.
ViewMode view_next(ViewMode view, int editor_enabled)
{
    switch (view) {
    case VIEW_RIDER:
        return editor_enabled ? VIEW_EDITOR : VIEW_CHASE;
    case VIEW_EDITOR:
        return VIEW_CHASE;
    case VIEW_CHASE:
        return VIEW_FREE;
    case VIEW_FREE:
        return VIEW_RIDER;
    case VIEW_TITLE:
        return VIEW_TITLE;
    }
    return VIEW_RIDER;
}

void views_reseat_bikes()
{
    if (game.terrain)
        terrain_refresh_all(game.terrain);
    for (Bike *bike : race.bikes) {
        if (!bike)
            continue;
        // This margin is taken back after the loop, so a bike that was already clear ends where it
        // began, and one that needs three lifts ends 0.75 ft higher. The bikes are only ever
        // raised here, not lowered onto sunken ground.
        bike_translate(bike, 0, 0.125f, 0);
        for (int lifts = 0; lifts < RESEAT_MAX_LIFTS && bike_collide_terrain(bike); lifts++) {
            bike_translate(bike, 0, 0.25f, 0);
            physics_contacts_empty();
        }
        // Clears what the test that ended the loop may have left; the call inside the loop runs
        // only after a test that touched.
        physics_contacts_empty();
        bike_translate(bike, 0, -0.125f, 0);
        // The lifts' touch tests made ground joints that never stepped, and
        // the ground under the bike may be another: its tyres learn their
        // grip afresh.
        bike_forget_tyre_grip(bike);
    }
    physics_contacts_empty();
}

void view_change(ViewMode *view)
{
    if (*view == VIEW_TITLE)
        return;
    ViewMode next = view_next(*view, game.editor_enabled);
    if (*view == VIEW_EDITOR)
        views_reseat_bikes();
    *view = next;
}

void chase_camera_place(const ChaseCamera *chase, Bike *bike, int local, int rigid, const Terrain *terrain,
                        float eye[3], float target[3])
{
    dBodyID frame = bike_get_frame_body(bike);
    bike_body_point(frame, chase->center, target);
    float offset[2], distance, height;
    if (local) {
        // ODE stores the rotation as a row-major 3x4 matrix, so elements 2 and 10 are the world x
        // and z of the body's third axis. The heading is the opposite of that axis.
        const dReal *r = dBodyGetRotation(frame);
        float b[2] = {static_cast<float>(-r[2]), static_cast<float>(-r[10])};
        float vel[3];
        bike_body_velocity(frame, vel);
        float v[2] = {vel[0], vel[2]};
        float d[2] = {b[0], b[1]};
        if (!rigid) {
            float v2 = v[0] * v[0] + v[1] * v[1];
            // From 30 ft/s (30 squared is 900) the travel alone counts. The blend below reaches f
            // = 1 at the same speed, so the camera does not jump there.
            if (v2 >= 900) {
                d[0] = v[0], d[1] = v[1];
            } else {
                // Heading and travel are blended as directions: the speed in
                // ft/s must not outweigh the unit heading.
                float speed = std::sqrt(v2);
                // Nothing of the travel up to 10 ft/s, half of it at 20 ft/s. A positive f also
                // means a speed above 10, so the division by speed below cannot be by zero.
                float f = clampf((speed - 10) * 0.05f, 0.0f, 1.0f);
                float heading_length = std::hypot(b[0], b[1]);
                if (f > 0 && heading_length > 1e-6f) {
                    for (int i = 0; i < 2; i++) {
                        float heading = b[i] / heading_length, travel = v[i] / speed;
                        d[i] = heading + (travel - heading) * f;
                    }
                }
            }
        }
        offset[0] = -d[0], offset[1] = -d[1];
        distance = CHASE_LOCAL_DISTANCE;
        height = CHASE_LOCAL_HEIGHT;
    } else {
        // Yaw 0 puts the eye on the +z side of the target, pi/2 on the +x side.
        offset[0] = std::sin(chase->yaw), offset[1] = std::cos(chase->yaw);
        distance = chase->distance;
        height = chase->height;
    }
    float length = std::hypot(offset[0], offset[1]);
    // Heading and travel can cancel, as for a bike rolling straight backwards at 20 ft/s. The last
    // direction is then kept instead of dividing by almost nothing.
    if (length > 1e-6f && std::isfinite(length)) {
        last_chase_direction[0] = offset[0] / length;
        last_chase_direction[1] = offset[1] / length;
    }
    eye[0] = target[0] + last_chase_direction[0] * distance;
    eye[2] = target[2] + last_chase_direction[1] * distance;
    eye[1] = target[1] + height;
    // The ground is sampled under the eye, so this has to follow the horizontal placement.
    if (terrain)
        eye[1] = std::fmax(eye[1], terrain_height_smoothed(terrain, eye[0], eye[2], CAMERA_SMOOTHING_RADIUS) +
                                       CHASE_CLEARANCE);
}

void chase_camera_control(ChaseCamera *chase, const ControlInputs *inputs, float dt)
{
    // The turn is per tick and does not use dt: with the channel at 1 a full circle takes 1024
    // ticks.
    chase->yaw = wrap_limit(chase->yaw + inputs->channel[CONTROL_STEER] * PI_F / 512);
    if (inputs->channel[CONTROL_THROTTLE] > 0.5f)
        chase->distance = std::fmax(chase->distance - 1.0f / 64, CHASE_MIN_DISTANCE);
    if (inputs->channel[CONTROL_FRONT_BRAKE] > 0.5f)
        chase->distance += 1.0f / 64;
    chase->height += dt * inputs->channel[CONTROL_SHIFT];
}

void free_camera_direction(const FreeCamera *free, float direction[3])
{
    // The vector has unit length, so speed times dt is the distance moved in feet. Zero angles
    // look along +z.
    v3_set(direction, std::sin(free->yaw) * std::cos(free->pitch), std::sin(free->pitch),
           std::cos(free->yaw) * std::cos(free->pitch));
}

void free_camera_step(FreeCamera *free, float position[3], const ControlInputs *inputs, Bike *tracked, int paused,
                      float dt, const Terrain *terrain)
{
    float yaw_target, pitch_target;
    free_camera_targets(free, position, inputs, tracked, paused, dt, &yaw_target, &pitch_target);
    // The targets are rates, and this caps how far the present rates may move towards them in one
    // tick, which makes the turning start and stop smoothly.
    float step = FREE_ANGULAR_ACCELERATION * dt;
    free->yaw_rate = move_towards(free->yaw_rate, yaw_target, step);
    free->pitch_rate = move_towards(free->pitch_rate, pitch_target, step);
    free->yaw = wrap_limit(free->yaw + free->yaw_rate * dt);
    // The limit is 81 degrees, so the view direction keeps a horizontal part and yaw keeps its
    // meaning.
    free->pitch = clampf(free->pitch + free->pitch_rate * dt, -FREE_PITCH_LIMIT, FREE_PITCH_LIMIT);

    if (inputs->channel[CONTROL_THROTTLE] > 0.5f)
        free->speed = std::fmin(free->speed + FREE_ACCELERATION * dt, FREE_SPEED_LIMIT);
    if (inputs->channel[CONTROL_FRONT_BRAKE] > 0.5f)
        free->speed = std::fmax(free->speed - FREE_ACCELERATION * dt, -FREE_SPEED_LIMIT);
    // Drag acts under throttle too, leaving 20 ft/s² of the 80: about 5 s from rest to near full
    // speed, and about 1.7 s to stop from there once released.
    free->speed = move_towards(free->speed, 0.0f, FREE_DRAG * dt);

    if (std::fabs(free->speed) > 0.0001f) {
        float direction[3];
        free_camera_direction(free, direction);
        v3_add_scaled(position, position, direction, free->speed * dt);
        if (terrain)
            position[1] = std::fmax(position[1], terrain_height_smoothed(terrain, position[0], position[2],
                                                                         CAMERA_SMOOTHING_RADIUS) +
                                                     FREE_CLEARANCE);
    }
}

void camera_control_tick(ViewMode view, const ControlInputs *inputs, int paused)
{
    if (!inputs || followed_local())
        return;
    float dt = static_cast<float>(TICK_LENGTH);
    if (view == VIEW_CHASE)
        chase_camera_control(&chase_camera, inputs, dt);
    else if (view == VIEW_FREE)
        free_camera_step(&free_fly, game.free_camera, inputs, followed_bike(), paused, dt, game.terrain);
}

void view_draw(ViewMode view)
{
    // The rider and chase views need a body to look from, so without a bike they fall back to the
    // loading screen.
    Bike *bike = followed_bike();
    switch (view) {
    case VIEW_RIDER:
        if (bike)
            render_view_onboard(bike_get_rider_body(bike), game.followed_slot);
        else
            draw_loading_screen("");
        break;
    case VIEW_CHASE:
        if (bike) {
            float eye[3], target[3];
            chase_camera_place(&chase_camera, bike, followed_local(), settings.rigid_camera.index == 1,
                               game.terrain, eye, target);
            render_view_look_at(eye, target);
            bike_body_velocity(bike_get_frame_body(bike), camera.velocity);
        } else {
            draw_loading_screen("");
        }
        break;
    case VIEW_FREE: {
        // The renderer takes a point to look at, so the target is set 1 ft ahead of the eye.
        float direction[3], target[3];
        free_camera_direction(&free_fly, direction);
        v3_add(target, game.free_camera, direction);
        render_view_look_at(game.free_camera, target);
        break;
    }
    case VIEW_EDITOR:
        editor_draw();
        break;
    case VIEW_TITLE:
        draw_loading_screen("");
        break;
    }
}
