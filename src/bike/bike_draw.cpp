#include "bike/bike_draw.h"

#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_crash.h"
#include "resources/gl_ext.h"
#include "resources/model.h"
#include "resources/shaders.h"
#include "resources/shared_state.h"
#include "resources/vec3.h"
#include "track/track_lighting.h"

namespace {

constexpr float IK_TINY = 1e-6f;

// The last good pose of each slot's rider, kept for the frame whose pose
// fails (a body gone non-finite for a moment, a degenerate limb).
constexpr int POSE_SLOTS = 40;
RiderBones last_good_pose[POSE_SLOTS];
const Bike *last_good_owner[POSE_SLOTS];

void placement_of(dBodyID body, BodyPlacement *out)
{
    const dReal *p = dBodyGetPosition(body);
    const dReal *r = dBodyGetRotation(body);
    for (int i = 0; i < 3; i++) {
        out->position[i] = static_cast<float>(p[i]);
        for (int j = 0; j < 3; j++)
            out->rotation[i * 3 + j] = static_cast<float>(r[i * 4 + j]);
    }
}

// World point and world direction of a point and vector in the placement's frame.
void placement_point(const BodyPlacement *pl, const float local[3], float out[3])
{
    const float *r = pl->rotation;
    float x = r[0] * local[0] + r[1] * local[1] + r[2] * local[2];
    float y = r[3] * local[0] + r[4] * local[1] + r[5] * local[2];
    float z = r[6] * local[0] + r[7] * local[1] + r[8] * local[2];
    v3_set(out, pl->position[0] + x, pl->position[1] + y, pl->position[2] + z);
}

void placement_vector(const BodyPlacement *pl, const float local[3], float out[3])
{
    const float *r = pl->rotation;
    v3_set(out, r[0] * local[0] + r[1] * local[1] + r[2] * local[2],
           r[3] * local[0] + r[4] * local[1] + r[5] * local[2], r[6] * local[0] + r[7] * local[1] + r[8] * local[2]);
}

void placement_axis(const BodyPlacement *pl, int column, float out[3])
{
    v3_set(out, pl->rotation[column], pl->rotation[3 + column], pl->rotation[6 + column]);
}

void rider_point(const BodyPlacement *rider, float x, float y, float z, float out[3])
{
    const float local[3] = {x, y, z};
    placement_point(rider, local, out);
}

// A frame stored as its three axes, falling back on the rider body's axes
// when the axes given are degenerate.
void store_frame(float frame[9], const float x[3], const float y[3], const float z[3])
{
    v3_copy(frame, x);
    v3_copy(frame + 3, y);
    v3_copy(frame + 6, z);
}

void fallback_frame(float frame[9], const BodyPlacement *rider)
{
    for (int c = 0; c < 3; c++)
        placement_axis(rider, c, frame + 3 * c);
}

// Frame whose X follows `x` and whose Y lies in the plane of x and `y_hint`:
// X = x, Z = X × y_hint, Y = Z × X, each normalised.
void frame_x_first(float frame[9], const float x[3], const float y_hint[3], const BodyPlacement *rider)
{
    float fx[3], fy[3], fz[3];
    v3_copy(fx, x);
    v3_cross(fz, fx, y_hint);
    if (v3_normalise(fx) == 0.0f || v3_normalise(fz) == 0.0f) {
        fallback_frame(frame, rider);
        return;
    }
    v3_cross(fy, fz, fx);
    store_frame(frame, fx, fy, fz);
}

// Frame whose Y follows `y` and whose X lies in the plane of y and `x_hint`:
// Y = y, Z = x_hint × Y, X = Y × Z, each normalised.
void frame_y_first(float frame[9], const float y[3], const float x_hint[3], const BodyPlacement *rider)
{
    float fx[3], fy[3], fz[3];
    v3_copy(fy, y);
    v3_cross(fz, x_hint, fy);
    if (v3_normalise(fy) == 0.0f || v3_normalise(fz) == 0.0f) {
        fallback_frame(frame, rider);
        return;
    }
    v3_cross(fx, fy, fz);
    store_frame(frame, fx, fy, fz);
}

// A forearm's frame: X along the bone, Y = side × X, Z = X × Y.
void frame_forearm(float frame[9], const float x[3], const float side[3], const BodyPlacement *rider)
{
    float fx[3], fy[3], fz[3];
    v3_copy(fx, x);
    if (v3_normalise(fx) == 0.0f) {
        fallback_frame(frame, rider);
        return;
    }
    v3_cross(fy, side, fx);
    if (v3_normalise(fy) == 0.0f) {
        fallback_frame(frame, rider);
        return;
    }
    v3_cross(fz, fx, fy);
    store_frame(frame, fx, fy, fz);
}

bool bones_finite(const RiderBones *bones)
{
    for (int i = 0; i < RIDER_BONE_COUNT; i++) {
        if (!v3_finite(bones->pivots[i]))
            return false;
        for (int k = 0; k < 9; k++)
            if (!std::isfinite(bones->frames[i][k]))
                return false;
    }
    return true;
}

bool placement_finite(const BodyPlacement *pl)
{
    if (!v3_finite(pl->position))
        return false;
    for (float v : pl->rotation)
        if (!std::isfinite(v))
            return false;
    return true;
}

bool shader_path()
{
    return gl_caps.fragment_shader && gl_caps.multitexture;
}

void bind_unit(GLenum unit, unsigned texture)
{
    gl_entry_points.glActiveTextureARB(unit);
    if (texture) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glEnable(GL_TEXTURE_2D);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
}

void multiply_rotation(const float rows[9])
{
    GLfloat m[16] = {rows[0], rows[3], rows[6], 0, rows[1], rows[4], rows[7], 0,
                     rows[2], rows[5], rows[8], 0, 0,       0,       0,       1};
    glMultMatrixf(m);
}

// What one pass draws: the same models, transforms, bones and head pose for
// both passes.
struct DrawPlan {
    Bike *bike;
    int view_mode;
    bool hide;
    const float *eye;
    Model *body_model;  // NULL: no rider body
    bool have_bones;
    RiderBones bones;
    BodyPlacement rider;
    bool draw_head;
    float head_position[3];
    float head_rotation[9];
};

void draw_rigid(Model *model, dBodyID body, const float *eye, bool reflective)
{
    if (!model)
        return;
    float position[3], rotation[9];
    bike_body_transform(body, position, rotation);
    if (reflective)
        model_draw_reflective(model, eye, position, rotation);
    else
        model_draw(model, eye, position, rotation);
    glPopMatrix();
}

void draw_skinned(Model *model, const DrawPlan *plan, bool reflective)
{
    const float *rest = plan->bike->info.rider_rest_pose;
    const float *pivots = &plan->bones.pivots[0][0];
    const float *frames = &plan->bones.frames[0][0];
    if (reflective)
        model_draw_reflective_skinned(model, plan->eye, plan->rider.position, plan->rider.rotation, rest, pivots,
                                      frames, RIDER_BONE_COUNT);
    else
        model_draw_skinned(model, plan->eye, plan->rider.position, plan->rider.rotation, rest, pivots, frames,
                           RIDER_BONE_COUNT);
}

void draw_head(Model *model, const DrawPlan *plan, bool reflective)
{
    glPushMatrix();
    glTranslatef(plan->head_position[0], plan->head_position[1], plan->head_position[2]);
    multiply_rotation(plan->head_rotation);
    if (reflective)
        model_draw_reflective(model, plan->eye, plan->head_position, plan->head_rotation);
    else
        model_draw(model, plan->eye, plan->head_position, plan->head_rotation);
    glPopMatrix();
}

// The lit pass: every model with its own maps.
void draw_lit_pass(const DrawPlan *plan)
{
    Bike *bike = plan->bike;
    const float *eye = plan->eye;
    bike_bind_textures(bike->bike_texture, bike->bike_normal_map, bike->bike_specular_map);
    draw_rigid(bike->frame_model, bike->bodies[BIKE_BODY_FRAME], eye, false);
    draw_rigid(bike->fork_upper_model, bike->bodies[BIKE_BODY_FORK_UPPER], eye, false);
    if (!plan->hide) {
        draw_rigid(bike->fork_lower_model, bike->bodies[BIKE_BODY_FORK_LOWER], eye, false);
        draw_rigid(bike->swingarm_model, bike->bodies[BIKE_BODY_SWINGARM], eye, false);
        bike_bind_textures(bike->wheels_texture, bike->wheels_normal_map, bike->wheels_specular_map);
        draw_rigid(bike->front_wheel_model, bike->bodies[BIKE_BODY_FRONT_WHEEL], eye, false);
        draw_rigid(bike->rear_wheel_model, bike->bodies[BIKE_BODY_REAR_WHEEL], eye, false);
    }
    if (plan->body_model && plan->have_bones) {
        bike_bind_textures(bike->rider_body_texture, bike->rider_body_normal_map, bike->rider_body_specular_map);
        draw_skinned(plan->body_model, plan, false);
    }
    if (plan->draw_head) {
        bike_bind_textures(bike->rider_head_texture, bike->rider_head_normal_map, bike->rider_head_specular_map);
        draw_head(bike->rider_head_model, plan, false);
    }
    bike_bind_textures(bike->number_texture, 0, 0);
    draw_rigid(bike->front_plate_model, bike->bodies[BIKE_BODY_FORK_UPPER], eye, false);
    draw_rigid(bike->side_plates_model, bike->bodies[BIKE_BODY_FRAME], eye, false);
    if (plan->view_mode == BIKE_VIEW_OUTSIDE && plan->have_bones && plan->body_model && bike->rider_plate_model)
        draw_skinned(bike->rider_plate_model, plan, false);
}

// Binds a group's normal map before the group's first reflective model.
struct EnvGroup {
    unsigned normal_map;
    bool bound;
};

bool reflective(Model *model, EnvGroup *group)
{
    if (!model || !model_has_reflective(model))
        return false;
    if (!group->bound) {
        bike_bind_env_textures(group->normal_map);
        group->bound = true;
    }
    return true;
}

// The additive pass: the reflective meshes of the same models.
void draw_reflective_pass(const DrawPlan *plan)
{
    Bike *bike = plan->bike;
    const float *eye = plan->eye;
    EnvGroup body = {bike->bike_normal_map, false};
    if (reflective(bike->frame_model, &body))
        draw_rigid(bike->frame_model, bike->bodies[BIKE_BODY_FRAME], eye, true);
    if (reflective(bike->fork_upper_model, &body))
        draw_rigid(bike->fork_upper_model, bike->bodies[BIKE_BODY_FORK_UPPER], eye, true);
    if (!plan->hide) {
        if (reflective(bike->fork_lower_model, &body))
            draw_rigid(bike->fork_lower_model, bike->bodies[BIKE_BODY_FORK_LOWER], eye, true);
        if (reflective(bike->swingarm_model, &body))
            draw_rigid(bike->swingarm_model, bike->bodies[BIKE_BODY_SWINGARM], eye, true);
        EnvGroup wheels = {bike->wheels_normal_map, false};
        if (reflective(bike->front_wheel_model, &wheels))
            draw_rigid(bike->front_wheel_model, bike->bodies[BIKE_BODY_FRONT_WHEEL], eye, true);
        if (reflective(bike->rear_wheel_model, &wheels))
            draw_rigid(bike->rear_wheel_model, bike->bodies[BIKE_BODY_REAR_WHEEL], eye, true);
    }
    if (plan->body_model && plan->have_bones && model_has_reflective(plan->body_model)) {
        bike_bind_env_textures(bike->rider_body_normal_map);
        draw_skinned(plan->body_model, plan, true);
    }
    if (plan->draw_head && model_has_reflective(bike->rider_head_model)) {
        bike_bind_env_textures(bike->rider_head_normal_map);
        draw_head(bike->rider_head_model, plan, true);
    }
    EnvGroup plates = {0, false};
    if (reflective(bike->front_plate_model, &plates))
        draw_rigid(bike->front_plate_model, bike->bodies[BIKE_BODY_FORK_UPPER], eye, true);
    if (reflective(bike->side_plates_model, &plates))
        draw_rigid(bike->side_plates_model, bike->bodies[BIKE_BODY_FRAME], eye, true);
    if (plan->view_mode == BIKE_VIEW_OUTSIDE && plan->have_bones && plan->body_model &&
        reflective(bike->rider_plate_model, &plates))
        draw_skinned(bike->rider_plate_model, plan, true);
}

void draw_path_markers(const Bike *bike)
{
    const DynArray &path = bike->robot_path;
    if (path.count <= 0 || !path.items)
        return;
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glBegin(GL_QUADS);
    const RobotLinePoint *points = static_cast<const RobotLinePoint *>(path.items);
    for (int i = 0; i < path.count; i++) {
        const float p[3] = {points[i].x, points[i].y, points[i].z};
        static const float white[3] = {1, 1, 1}, grey[3] = {0.5f, 0.5f, 0.5f}, blue[3] = {0.5f, 0.5f, 1};
        if (i == bike->path_index)
            draw_path_marker(p, white, 0.25f);
        else
            draw_path_marker(p, points[i].speed >= 0 ? grey : blue, 0.125f);
    }
    glEnd();
}

// The pose to draw for this frame: a new one when it comes out finite, else
// the slot's last good one, else the bind pose carried by the body.
bool pose_for_frame(Bike *bike, const BodyPlacement *rider, RiderBones *bones)
{
    bool slot_ok = bike->slot >= 0 && bike->slot < POSE_SLOTS;
    if (bike_pose_rider(bike, rider, bones)) {
        if (slot_ok) {
            last_good_pose[bike->slot] = *bones;
            last_good_owner[bike->slot] = bike;
        }
        return true;
    }
    if (slot_ok && last_good_owner[bike->slot] == bike) {
        *bones = last_good_pose[bike->slot];
        return true;
    }
    bike_rest_bones(bike, rider, bones);
    return bones_finite(bones);
}

}  // namespace

void bike_body_transform(dBodyID body, float position[3], float rotation[9])
{
    BodyPlacement pl;
    placement_of(body, &pl);
    glPushMatrix();
    glTranslatef(pl.position[0], pl.position[1], pl.position[2]);
    multiply_rotation(pl.rotation);
    v3_copy(position, pl.position);
    std::memcpy(rotation, pl.rotation, sizeof pl.rotation);
}

int two_bone_ik(float joint[3], const float root[3], float first, const float target[3], float second,
                const float pole[3])
{
    // Worked in double: the chain's points are world points, possibly far
    // from the origin.
    double a = std::fabs(static_cast<double>(first)), b = std::fabs(static_cast<double>(second));
    if (!std::isfinite(a))
        a = 0;
    if (!std::isfinite(b))
        b = 0;
    double r0[3] = {root[0], root[1], root[2]};
    double d[3] = {0, 0, 0}, p[3] = {0, 0, 0};
    bool target_ok = v3_finite(target), pole_ok = v3_finite(pole);
    for (int i = 0; i < 3; i++) {
        if (target_ok)
            d[i] = target[i] - r0[i];
        if (pole_ok)
            p[i] = pole[i] - r0[i];
    }
    int reached = target_ok ? 1 : 0;
    double f = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(f > IK_TINY)) {
        // No direction to the target: point the chain at the pole, else down.
        reached = 0;
        double pl = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (pl > IK_TINY) {
            for (int i = 0; i < 3; i++)
                d[i] = p[i] / pl;
        } else {
            d[0] = 0, d[1] = -1, d[2] = 0;
        }
        f = 0;
    } else {
        for (int i = 0; i < 3; i++)
            d[i] /= f;
    }
    double reach = 0.95 * (a + b);
    if (f > reach) {
        f = reach;
        reached = 0;
    }
    double fold = std::fabs(a - b);
    if (f < fold) {
        f = fold;
        reached = 0;
    }
    double g, r;
    if (f > IK_TINY) {
        g = (f * f + a * a - b * b) / (2 * f);
        g = std::fmax(-a, std::fmin(a, g));
        r = std::sqrt(std::fmax(a * a - g * g, 0.0));
    } else {
        // Equal bones folded onto the root: the joint stands off sideways.
        g = 0;
        r = a;
    }
    // The side of the chain the pole is on; any perpendicular when the pole
    // lies on the chain's line.
    double pd = p[0] * d[0] + p[1] * d[1] + p[2] * d[2];
    double s[3] = {p[0] - pd * d[0], p[1] - pd * d[1], p[2] - pd * d[2]};
    double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    if (!(sl > IK_TINY)) {
        double helper[3] = {0, 0, 1};
        if (std::fabs(d[2]) > 0.9)
            helper[0] = 1, helper[2] = 0;
        s[0] = d[1] * helper[2] - d[2] * helper[1];
        s[1] = d[2] * helper[0] - d[0] * helper[2];
        s[2] = d[0] * helper[1] - d[1] * helper[0];
        sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    }
    for (int i = 0; i < 3; i++)
        joint[i] = static_cast<float>(r0[i] + g * d[i] + r * s[i] / sl);
    return reached;
}

void bike_rider_placement(Bike *bike, BodyPlacement *rider)
{
    const BikeInfo &info = bike->info;
    placement_of(bike->bodies[BIKE_BODY_RIDER], rider);
    BodyPlacement fork;
    placement_of(bike->bodies[BIKE_BODY_FORK_UPPER], &fork);
    float ms[3], mg[3];
    rider_point(rider, 0, info.shoulders[0][1], info.shoulders[0][2], ms);
    const float grip_mid[3] = {0, info.grips[0][1], info.grips[0][2]};
    placement_point(&fork, grip_mid, mg);
    float t = clampf(1.25f - v3_distance(ms, mg), 0.0f, 1.0f);
    if (!(t > 0.0f))
        return;
    float hip[3];
    placement_point(rider, info.hips[0], hip);
    float x[3], y[3], z[3];
    placement_axis(rider, 0, x);
    placement_axis(rider, 1, y);
    placement_axis(rider, 2, z);
    float y1[3], z1[3], y2[3];
    v3_add_scaled(y1, y, z, 0.375f * t);
    if (v3_normalise(y1) == 0.0f)
        return;
    v3_cross(z1, x, y1);
    v3_cross(y2, z1, x);
    for (int i = 0; i < 3; i++) {
        rider->rotation[i * 3 + 0] = x[i];
        rider->rotation[i * 3 + 1] = y2[i];
        rider->rotation[i * 3 + 2] = z1[i];
    }
    float moved_hip[3];
    placement_point(rider, info.hips[0], moved_hip);
    for (int i = 0; i < 3; i++)
        rider->position[i] += hip[i] - moved_hip[i];
}

void bike_pose_arms(Bike *bike, const BodyPlacement *rider, RiderBones *bones)
{
    const BikeInfo &info = bike->info;
    BodyPlacement fork;
    placement_of(bike->bodies[BIKE_BODY_FORK_UPPER], &fork);
    const float spine_local[3] = {0, info.shoulders[0][1] - info.hips[0][1], info.shoulders[0][2] - info.hips[0][2]};
    float spine[3];
    placement_vector(rider, spine_local, spine);
    float s0[3], s1[3], g0[3], g1[3], ds[3], dg[3], neg_dg[3];
    placement_point(rider, info.shoulders[0], s0);
    placement_point(rider, info.shoulders[1], s1);
    placement_point(&fork, info.grips[0], g0);
    placement_point(&fork, info.grips[1], g1);
    v3_sub(ds, s1, s0);
    v3_sub(dg, g1, g0);
    v3_scale(neg_dg, dg, -1.0f);

    // Left arm: the elbow out, back and below the shoulder, lower the higher
    // the right shoulder stands.
    float pole[3], elbow[3], x[3];
    rider_point(rider, info.shoulders[0][0] - 0.5f, info.shoulders[0][1] - (1.5f * std::fmax(ds[1], 0.0f) + 1.0f),
                info.shoulders[0][2] + 2.0f, pole);
    v3_sub(pole, pole, dg);
    two_bone_ik(elbow, s0, info.upper_arm_length, g0, info.forearm_length, pole);
    v3_copy(bones->pivots[RIDER_BONE_LEFT_UPPER_ARM], s0);
    v3_copy(bones->pivots[RIDER_BONE_LEFT_FOREARM], elbow);
    v3_sub(x, s0, elbow);
    frame_x_first(bones->frames[RIDER_BONE_LEFT_UPPER_ARM], x, spine, rider);
    v3_sub(x, elbow, g0);
    frame_forearm(bones->frames[RIDER_BONE_LEFT_FOREARM], x, neg_dg, rider);

    // Right arm: the elbow drops with the throttle.
    rider_point(rider, info.shoulders[1][0] + 0.5f,
                info.shoulders[1][1] - (0.125f * bike->throttle + 1.5f * std::fmax(-ds[1], 0.0f) + 0.9f),
                info.shoulders[1][2] + 2.0f, pole);
    v3_add(pole, pole, dg);
    two_bone_ik(elbow, s1, info.upper_arm_length, g1, info.forearm_length, pole);
    v3_copy(bones->pivots[RIDER_BONE_RIGHT_UPPER_ARM], s1);
    v3_copy(bones->pivots[RIDER_BONE_RIGHT_FOREARM], elbow);
    v3_sub(x, elbow, s1);
    frame_x_first(bones->frames[RIDER_BONE_RIGHT_UPPER_ARM], x, spine, rider);
    v3_sub(x, g1, elbow);
    frame_forearm(bones->frames[RIDER_BONE_RIGHT_FOREARM], x, dg, rider);
}

namespace {

void pose_leg(const BodyPlacement *rider, const float hip[3], const float hip_line[3], const float foot[3],
              float weight, const float pole[3], float thigh, float shin, float *thigh_pivot, float *thigh_frame,
              float *shin_pivot, float *shin_frame)
{
    float knee[3], up[3], down[3];
    two_bone_ik(knee, hip, thigh, foot, shin, pole);
    v3_copy(thigh_pivot, hip);
    v3_copy(shin_pivot, knee);
    v3_sub(up, hip, knee);
    frame_y_first(thigh_frame, up, hip_line, rider);

    // A foot on its peg keeps the shin turned with the hips; a planted foot
    // turns it into the plane of the bent leg.
    float to_foot[3], n[3], side[3];
    v3_sub(to_foot, foot, knee);
    v3_cross(n, up, to_foot);
    v3_copy(side, hip_line);
    if (v3_length_sq(n) >= 0.001f) {
        float w = clampf(weight, 0.0f, 1.0f);
        if (!std::isfinite(w))
            w = 0;
        for (int i = 0; i < 3; i++)
            side[i] = hip_line[i] + (n[i] - hip_line[i]) * w;
    }
    v3_sub(down, knee, foot);
    frame_y_first(shin_frame, down, side, rider);
}

}  // namespace

void bike_pose_legs(Bike *bike, const BodyPlacement *rider, RiderBones *bones)
{
    const BikeInfo &info = bike->info;
    float h0[3], h1[3], h[3];
    placement_point(rider, info.hips[0], h0);
    placement_point(rider, info.hips[1], h1);
    v3_sub(h, h1, h0);
    float f0[3], f1[3], w0 = 0, w1 = 0;
    bike_place_feet(bike, f0, &w0, f1, &w1);
    float pole[3];
    rider_point(rider, info.hips[0][0] - 0.5f, info.hips[0][1], info.hips[0][2] - 2.0f, pole);
    pose_leg(rider, h0, h, f0, w0, pole, info.thigh_length, info.shin_length, bones->pivots[RIDER_BONE_LEFT_THIGH],
             bones->frames[RIDER_BONE_LEFT_THIGH], bones->pivots[RIDER_BONE_LEFT_SHIN],
             bones->frames[RIDER_BONE_LEFT_SHIN]);
    rider_point(rider, info.hips[1][0] + 0.5f, info.hips[1][1], info.hips[1][2] - 2.0f, pole);
    pose_leg(rider, h1, h, f1, w1, pole, info.thigh_length, info.shin_length, bones->pivots[RIDER_BONE_RIGHT_THIGH],
             bones->frames[RIDER_BONE_RIGHT_THIGH], bones->pivots[RIDER_BONE_RIGHT_SHIN],
             bones->frames[RIDER_BONE_RIGHT_SHIN]);
}

void bike_pose_torso(Bike *bike, const BodyPlacement *rider, RiderBones *bones)
{
    const BikeInfo &info = bike->info;
    float pelvis[3], chest[3], x[3], y[3], z[3];
    rider_point(rider, 0, info.hips[0][1], info.hips[0][2], pelvis);
    rider_point(rider, 0, info.shoulders[0][1], info.shoulders[0][2], chest);
    placement_axis(rider, 0, x);
    v3_sub(y, chest, pelvis);
    v3_copy(bones->pivots[RIDER_BONE_TORSO], pelvis);
    if (v3_normalise(y) == 0.0f) {
        fallback_frame(bones->frames[RIDER_BONE_TORSO], rider);
        return;
    }
    v3_cross(z, x, y);
    store_frame(bones->frames[RIDER_BONE_TORSO], x, y, z);
}

int bike_pose_rider(Bike *bike, const BodyPlacement *rider, RiderBones *bones)
{
    if (!placement_finite(rider))
        return 0;
    RiderBones pose;
    bike_pose_arms(bike, rider, &pose);
    bike_pose_legs(bike, rider, &pose);
    bike_pose_torso(bike, rider, &pose);
    if (!bones_finite(&pose))
        return 0;
    *bones = pose;
    return 1;
}

void bike_rest_bones(const Bike *bike, const BodyPlacement *rider, RiderBones *bones)
{
    const float *rest = bike->info.rider_rest_pose;
    for (int i = 0; i < RIDER_BONE_COUNT; i++) {
        placement_point(rider, rest + 3 * i, bones->pivots[i]);
        fallback_frame(bones->frames[i], rider);
    }
}

void bike_head_pose(Bike *bike, const BodyPlacement *rider, float position[3], float rotation[9])
{
    placement_point(rider, bike->info.head_pivot, position);
    float ax[3], ay[3], az[3], v[3];
    placement_axis(rider, 0, ax);
    placement_axis(rider, 1, ay);
    placement_axis(rider, 2, az);
    bike_body_velocity(bike->bodies[BIKE_BODY_RIDER], v);
    if (!v3_finite(v))
        v3_set(v, 0, 0, 0);
    // Backward motion does not turn the head.
    float vz = v3_dot(v, az);
    if (vz >= 0)
        v3_add_scaled(v, v, az, -vz);
    float u[3];
    v3_sub(u, az, v);
    float k = std::fmin(v3_length(u) / 32.0f, 1.0f);
    float x = az[0] - k * v[0], z = az[2] - k * v[2];
    float l = std::sqrt(x * x + z * z);
    float y = std::fmax((60.0f - l) * l * 0.0058333333f, 0.0f) + 0.25f * l;
    float look[3] = {x, y, z};
    if (v3_normalise(look) == 0.0f)
        v3_copy(look, az);

    constexpr float UNIT = 0.5547002f;  // 1 / sqrt(3.25)
    float u0[3], f0[3];
    for (int i = 0; i < 3; i++) {
        u0[i] = (1.5f * ay[i] - az[i]) * UNIT;
        f0[i] = (1.5f * ay[i] + az[i]) * UNIT;
    }
    float up[3] = {0, 1, 0}, w[3];
    v3_sub(w, up, u0);
    float wl = v3_length(w);
    if (wl > 0.5f)
        v3_add_scaled(up, u0, w, 0.5f / wl);
    float back[3];
    v3_add_scaled(back, look, u0, 2.0f * v3_dot(look, u0));
    float off[3];
    v3_sub(off, back, f0);
    float ol = v3_length(off);
    if (ol > 0.75f)
        v3_add_scaled(back, f0, off, 0.75f / ol);
    v3_add_scaled(back, back, u0, -(2.0f / 3.0f) * v3_dot(back, u0));
    float a[3], b[3];
    v3_cross(a, up, back);
    v3_cross(b, back, a);
    if (v3_normalise(a) == 0.0f || v3_normalise(b) == 0.0f || v3_normalise(back) == 0.0f) {
        std::memcpy(rotation, rider->rotation, sizeof rider->rotation);
        return;
    }
    for (int i = 0; i < 3; i++) {
        rotation[i * 3 + 0] = a[i];
        rotation[i * 3 + 1] = b[i];
        rotation[i * 3 + 2] = back[i];
    }
}

void bike_bind_textures(unsigned texture, unsigned normal_map, unsigned specular_map)
{
    if (shader_path()) {
        if (!normal_map)
            specular_map = 0;
        if (gl_caps.texture_units >= 3)
            bind_unit(GL_TEXTURE2_ARB, specular_map);
        else
            specular_map = 0;
        bind_unit(GL_TEXTURE1_ARB, normal_map);
        gl_entry_points.glActiveTextureARB(GL_TEXTURE0_ARB);
        shader_use(specular_map ? SHADER_NORM_SPEC_LIT : normal_map ? SHADER_NORM_LIT : SHADER_LIT);
    }
    glBindTexture(GL_TEXTURE_2D, texture);
}

void bike_bind_env_textures(unsigned normal_map)
{
    if (!shader_path())
        return;
    bind_unit(GL_TEXTURE1_ARB, normal_map);
    gl_entry_points.glActiveTextureARB(GL_TEXTURE0_ARB);
    shader_use(normal_map ? SHADER_NORM_ENV : SHADER_ENV);
}

void draw_path_marker(const float point[3], const float colour[3], float height)
{
    float x = point[0], y = point[1], z = point[2];
    glColor3f(0, 0, 0);
    const float big = 1.5f, small = 1.0f;
    glVertex3f(x - big, y, z - big);
    glVertex3f(x - big, y, z + big);
    glVertex3f(x + big, y, z + big);
    glVertex3f(x + big, y, z - big);
    glVertex3f(x - big, y, z - big);
    glVertex3f(x + big, y, z - big);
    glVertex3f(x + big, y, z + big);
    glVertex3f(x - big, y, z + big);
    glColor3fv(colour);
    glVertex3f(x - small, y + height, z - small);
    glVertex3f(x - small, y + height, z + small);
    glVertex3f(x + small, y + height, z + small);
    glVertex3f(x + small, y + height, z - small);
    glVertex3f(x - small, y - height, z - small);
    glVertex3f(x + small, y - height, z - small);
    glVertex3f(x + small, y - height, z + small);
    glVertex3f(x - small, y - height, z + small);
}

void bike_draw(Bike *bike, int view_mode, float fade)
{
    if (!bike)
        return;
    if (view_mode < BIKE_VIEW_OUTSIDE || view_mode > BIKE_VIEW_FIRST_PERSON)
        view_mode = BIKE_VIEW_OUTSIDE;
    DrawPlan plan;
    plan.bike = bike;
    plan.view_mode = view_mode;
    plan.hide = view_mode != BIKE_VIEW_OUTSIDE && bike->crash_timer == 0;
    plan.eye = camera.position;
    bike_rider_placement(bike, &plan.rider);

    // The rider body of the view mode, posed once for both passes.
    plan.body_model = nullptr;
    if (view_mode != BIKE_VIEW_HIDDEN_RIDER && bike->rider_body_model)
        plan.body_model = (view_mode == BIKE_VIEW_FIRST_PERSON && bike->rider_body_fp_model)
                              ? bike->rider_body_fp_model
                              : bike->rider_body_model;
    plan.have_bones = plan.body_model && pose_for_frame(bike, &plan.rider, &plan.bones);
    plan.draw_head = view_mode == BIKE_VIEW_OUTSIDE && bike->rider_head_model;
    if (plan.draw_head)
        bike_head_pose(bike, &plan.rider, plan.head_position, plan.head_rotation);

    // The lit pass.
    glEnable(GL_LIGHTING);
    const GLfloat material[4] = {1, 1, 1, clampf(fade, 0.0f, 1.0f)};
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, material);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    draw_lit_pass(&plan);

    // The reflective pass, additive, with the sky's environment map.
    glDisable(GL_LIGHTING);
    glBlendFunc(GL_ONE, GL_ONE);
    if (shader_path()) {
        if (gl_caps.texture_units >= 3)
            bind_unit(GL_TEXTURE2_ARB, 0);
        gl_entry_points.glActiveTextureARB(GL_TEXTURE0_ARB);
    }
    glBindTexture(GL_TEXTURE_2D, sky_textures[SKY_FACES - 1]);
    draw_reflective_pass(&plan);
    if (shader_path()) {
        bind_unit(GL_TEXTURE1_ARB, 0);
        gl_entry_points.glActiveTextureARB(GL_TEXTURE0_ARB);
        shader_use(SHADER_FIXED);
    }

    if (options.verbose == 2) {
        draw_path_markers(bike);
        glEnable(GL_BLEND);
    }
}
