// Building a bike from its BikeInfo: seven bodies, six joints, the wheel
// contacts, models, shapes and textures; resetting, placing and freeing it.
#include "bike/bike.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "bike/bike_controls.h"
#include "bike/physics_world.h"
#include "resources/gl_ext.h"
#include "resources/model.h"
#include "resources/shape.h"
#include "resources/stream.h"
#include "resources/texture.h"
#include "resources/vec3.h"

// Turns a BikeInfo record into a live ODE bike and looks after it until it is freed. bike_create
// loads the models and textures, copies the record, then makes bodies, masses and joints in that
// order and ends in bike_reset_pose. The build pose is the shared reference: joints take their
// anchors and zero angles from it, a reset returns to it, and bike_move_to_world remakes the
// joints at it before copying the live state over. The rider's joint is set up from later poses
// too, so these are noted and replayed. With bike_gl_uploads at 0 no texture is loaded, while
// models and shapes still are.
int bike_gl_uploads = 1;

namespace {

// A 0 can mean no name, uploads switched off or a 0 from texture_load itself. texture_missing
// takes out the uploads case, and bike_create tests for a null name on its own.
unsigned load_texture(const char *name)
{
    return name && bike_gl_uploads ? texture_load(name) : 0;
}

// Without GL uploads no texture loads, and a missing texture then says
// nothing about its group.
bool texture_missing(unsigned texture)
{
    return bike_gl_uploads && texture == 0;
}

// The result points into name and is no copy, so it lives as long as name does. "tex/a-b.png"
// gives "a-b.png", and a name without a slash comes back whole.
const char *after_last_slash(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// Sets the mass with its centre moved exactly onto the body's origin: the
// sums of rotated pieces land within rounding of it, and ODE refuses a
// mass whose centre is off the origin.
void set_centred_mass(dBodyID body, dMass *mass)
{
    // The translation also shifts the inertia by the parallel axis rule, so the tensor ends up
    // taken about the centre of mass. Only the rounding left in the centre is then zeroed by hand.
    dMassTranslate(mass, -mass->c[0], -mass->c[1], -mass->c[2]);
    mass->c[0] = mass->c[1] = mass->c[2] = 0;
    dBodySetMass(body, mass);
}

// A hub sphere with a tyre ring of 16 small spheres around it, in the y-z plane because the
// wheel's axle lies along x. The masses add up to hub_mass plus tyre_mass.
void wheel_mass(dMass *total, const BikeWheelInfo &wheel)
{
    dMassSetSphereTotal(total, wheel.hub_mass, wheel.hub_radius);
    dMass piece;
    dMassSetSphereTotal(&piece, wheel.tyre_mass / 16, wheel.tube_radius);
    dMassTranslate(&piece, 0, wheel.tyre_radius, 0);
    // Sixteen steps of PI/8 (22.5 degrees) make one full turn, so the ring closes evenly. The
    // count, the step and the divisor of tyre_mass depend on each other and must change together.
    dMatrix3 step;
    dRFromAxisAndAngle(step, 1, 0, 0, PI_F / 8);
    for (int i = 0; i < 16; i++) {
        dMassAdd(total, &piece);
        // The whole sum is turned, not the piece: each new piece goes in at the same spot (0,
        // tyre_radius, 0) after the earlier ones have moved on by a step. The hub sphere is
        // centred, so turning it changes nothing.
        dMassRotate(&piece, step);
    }
}

// The fork legs: two capsules of half the fork's mass each, fork_width
// apart, lying along the fork's sliding axis (a real fork's mass runs along
// its legs, which sets how heavy the steering feels).
void fork_mass(dMass *total, const BikeInfo &info)
{
    // The sizes follow from the fork's width and length: a fork_width of 0.8 gives legs of radius
    // 0.1 with their centres at x = -0.4 and 0.4.
    float radius = info.fork_width / 8;
    float length = info.fork_length * 2 / 3;
    dMass leg;
    dMassSetZero(total);
    for (int side = -1; side <= 1; side += 2) {
        // Direction 2 is ODE's y axis, so the legs are built upright first and tilted together
        // afterwards. The length is that of the cylinder without its round caps.
        dMassSetCapsuleTotal(&leg, info.fork_mass / 2, 2, radius, length);
        dMassTranslate(&leg, side * info.fork_width / 2, 0, 0);
        dMassAdd(total, &leg);
    }
    float dy = info.fork_lower_pos[1] - info.fork_upper_pos[1];
    float dz = info.fork_lower_pos[2] - info.fork_upper_pos[2];
    dMatrix3 rake;
    // Turning about x by a takes the y axis to (0, cos a, sin a), so tan a = dz / dy lays the legs
    // along the line between the two fork bodies. With dy = -2 and dz = 1 the angle is about -26.6
    // degrees and y turns to (0, 0.89, -0.45), which is parallel to (0, -2, 1). A dy of 0 would
    // divide by zero, and the legs then stay upright.
    dRFromAxisAndAngle(rake, 1, 0, 0, dy != 0 ? std::atan(dz / dy) : 0.0f);
    dMassRotate(total, rake);
}

// Two boxes along z, as long as the distance from the pivot to the rear axle and half a frame
// width to either side, then tilted onto the line between those two points.
void swingarm_mass(dMass *total, const BikeInfo &info)
{
    float d[3];
    v3_sub(d, info.rear_wheel.pos, info.swingarm_pivot);
    float length = v3_length(d);
    float side_size = info.frame_size[0] / 4;
    dMass arm;
    dMassSetZero(total);
    for (int side = -1; side <= 1; side += 2) {
        dMassSetBoxTotal(&arm, info.swingarm_mass, side_size, side_size, length);
        dMassTranslate(&arm, side * info.frame_size[0] / 2, 0, 0);
        dMassAdd(total, &arm);
    }
    dMatrix3 tilt;
    // The minus sign is there because turning about x by a takes the z axis to (0, -sin a, cos a).
    // With d = (0, -1, -4) the angle is about -14 degrees and z turns to (0, 0.24, 0.97), parallel
    // to d.
    dRFromAxisAndAngle(tilt, 1, 0, 0, d[2] != 0 ? -std::atan(d[1] / d[2]) : 0.0f);
    dMassRotate(total, tilt);
}

// The pointer leads into bike->info, so the record must have been copied there before the first
// call. The rider is the default case, which means an index outside the enum gives his position as
// well.
const float *build_position(const Bike *bike, int body)
{
    const BikeInfo &info = bike->info;
    switch (body) {
    case BIKE_BODY_FRAME: return info.frame_pos;
    case BIKE_BODY_FRONT_WHEEL: return info.front_wheel.pos;
    case BIKE_BODY_REAR_WHEEL: return info.rear_wheel.pos;
    case BIKE_BODY_FORK_UPPER: return info.fork_upper_pos;
    case BIKE_BODY_FORK_LOWER: return info.fork_lower_pos;
    case BIKE_BODY_SWINGARM: return info.swingarm_pos;
    default: return info.rider_pos;
    }
}

// The build pose has no rotation, which is why offsets between build positions can serve elsewhere
// as body-local vectors. Force and torque are cleared too, or what had been gathered before the
// reset would act in the next step.
void body_at_rest(dBodyID body, const float pos[3])
{
    dBodySetPosition(body, pos[0], pos[1], pos[2]);
    dMatrix3 identity;
    dRSetIdentity(identity);
    dBodySetRotation(body, identity);
    dBodySetLinearVel(body, 0, 0, 0);
    dBodySetAngularVel(body, 0, 0, 0);
    dBodySetForce(body, 0, 0, 0);
    dBodySetTorque(body, 0, 0, 0);
}

// The frame's and the rider's poses, bit for bit.
void note_rider_poses(const Bike *bike, dReal out[2][16])
{
    // Each pose takes 16 numbers: the position in 0 to 2, and the 12 of ODE's 3 by 4 rotation
    // matrix from 4 on. Slot 3 is not written. body_at_pose reads the same layout.
    for (int k = 0; k < 2; k++) {
        dBodyID body = bike->bodies[k == 0 ? BIKE_BODY_FRAME : BIKE_BODY_RIDER];
        std::memcpy(out[k], dBodyGetPosition(body), 3 * sizeof(dReal));
        std::memcpy(out[k] + 4, dBodyGetRotation(body), sizeof(dMatrix3));
    }
}

// The rider back on the seat, in the frame's pose.
void rider_to_seat(Bike *bike)
{
    // The plain difference of the build positions is already in the frame's own axes, since the
    // frame is unrotated in the build pose. The frame must stand in its final pose before this is
    // called; the rider's velocity is left as it is.
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    float seat_local[3], seat[3];
    v3_sub(seat_local, bike->info.rider_pos, bike->info.frame_pos);
    bike_body_point(frame, seat_local, seat);
    dBodyID rider = bike->bodies[BIKE_BODY_RIDER];
    dBodySetPosition(rider, seat[0], seat[1], seat[2]);
    dBodySetRotation(rider, dBodyGetRotation(frame));
}

// The rider's hinge-2: axis 1 (up and back) is the seat's slide, axis 2
// runs across the bike 50 ft ahead, so swinging about it moves the seat
// nearly straight up and down. Set from the frame's current pose, so it
// serves both the build and the re-attachment after a crash.
void attach_rider_joint(Bike *bike)
{
    dJointID joint = bike->joints[BIKE_JOINT_RIDER];
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
    // Setting the joint up from scratch starts its history over: these poses become the base for
    // remake_rider_joint, and re-attachments noted before no longer count.
    note_rider_poses(bike, bike->rider_joint_poses);
    bike->rider_reattach_count = 0;
    dJointAttach(joint, bike->bodies[BIKE_BODY_RIDER], frame);
    const float *fp = bike->info.frame_pos;
    // In the build pose the anchor is the point at x = 0, at the rider's height and z = -50;
    // taking frame_pos away makes it an offset from the frame. With the frame at (0, 3, 0) and the
    // rider at (0, 4, 1) the offset is (0, 1, -50).
    float local_anchor[3] = {-fp[0], bike->info.rider_pos[1] - fp[1], -50 - fp[2]};
    float anchor[3], axis1[3], axis2[3];
    static constexpr float AXIS1[3] = {0, 1, 1}, AXIS2[3] = {1, 0, 0};
    bike_body_point(frame, local_anchor, anchor);
    bike_body_vector(frame, AXIS1, axis1);
    bike_body_vector(frame, AXIS2, axis2);
    dJointSetHinge2Anchor(joint, anchor[0], anchor[1], anchor[2]);
    dVector3 a1 = {axis1[0], axis1[1], axis1[2], 0}, a2 = {axis2[0], axis2[1], axis2[2], 0};
    dJointSetHinge2Axes(joint, a1, a2);
    // Both stops at 0 lock the turning about axis 1. What stays free is the swing about axis 2 and
    // the hinge-2's suspension travel along axis 1.
    dJointSetHinge2Param(joint, dParamLoStop, 0);
    dJointSetHinge2Param(joint, dParamHiStop, 0);
}

// Joint `which` of the bike made in the world and set up from its bodies'
// poses, which for all but the rider's joint are the build pose: the
// body-relative anchors, axes and reference angles ODE keeps are those of
// that pose, whenever and in whichever world the joint is made.
void make_joint(Bike *bike, dWorldID world, int which)
{
    const BikeInfo &info = bike->info;
    dBodyID *b = bike->bodies;
    float steer_axis[3];
    // Points from the lower fork body to the upper one. The steering hinge and the fork's slider
    // share it, so the fork slides along the line it steers about.
    v3_sub(steer_axis, info.fork_upper_pos, info.fork_lower_pos);
    dJointID j = nullptr;
    switch (which) {
    case BIKE_JOINT_FRONT_AXLE:
        j = dJointCreateHinge(world, nullptr);
        // In each case the bodies are attached before the anchor and axis are set, because ODE
        // converts those into the attached bodies' frames at the moment they are given.
        dJointAttach(j, b[BIKE_BODY_FORK_LOWER], b[BIKE_BODY_FRONT_WHEEL]);
        dJointSetHingeAnchor(j, info.front_wheel.pos[0], info.front_wheel.pos[1], info.front_wheel.pos[2]);
        dJointSetHingeAxis(j, 1, 0, 0);
        break;
    case BIKE_JOINT_REAR_AXLE:
        j = dJointCreateHinge(world, nullptr);
        dJointAttach(j, b[BIKE_BODY_SWINGARM], b[BIKE_BODY_REAR_WHEEL]);
        dJointSetHingeAnchor(j, info.rear_wheel.pos[0], info.rear_wheel.pos[1], info.rear_wheel.pos[2]);
        dJointSetHingeAxis(j, 1, 0, 0);
        break;
    case BIKE_JOINT_STEERING:
        j = dJointCreateHinge(world, nullptr);
        dJointAttach(j, b[BIKE_BODY_FORK_UPPER], b[BIKE_BODY_FRAME]);
        dJointSetHingeAnchor(j, info.fork_upper_pos[0], info.fork_upper_pos[1], info.fork_upper_pos[2]);
        dJointSetHingeAxis(j, steer_axis[0], steer_axis[1], steer_axis[2]);
        // The lock is 45 degrees to either side of the build pose, where the hinge's angle is
        // zero.
        dJointSetHingeParam(j, dParamLoStop, -PI_F / 4);
        dJointSetHingeParam(j, dParamHiStop, PI_F / 4);
        break;
    case BIKE_JOINT_FORK:
        j = dJointCreateSlider(world, nullptr);
        dJointAttach(j, b[BIKE_BODY_FORK_UPPER], b[BIKE_BODY_FORK_LOWER]);
        dJointSetSliderAxis(j, steer_axis[0], steer_axis[1], steer_axis[2]);
        dJointSetSliderParam(j, dParamBounce, 0);
        // The build pose is the slider's zero and the fork is fully extended there. The axis
        // points at the upper body, which is the first one attached, so compression counts
        // negative: a fork_travel of 1 allows -1 to 0.
        dJointSetSliderParam(j, dParamLoStop, -info.fork_travel);
        dJointSetSliderParam(j, dParamHiStop, 0);
        break;
    case BIKE_JOINT_SWINGARM:
        j = dJointCreateHinge(world, nullptr);
        dJointAttach(j, b[BIKE_BODY_SWINGARM], b[BIKE_BODY_FRAME]);
        dJointSetHingeAnchor(j, info.swingarm_pivot[0], info.swingarm_pivot[1], info.swingarm_pivot[2]);
        dJointSetHingeParam(j, dParamBounce, 0);
        dJointSetHingeAxis(j, 1, 0, 0);
        // The angle is in radians from the build pose, which forms one end of the swingarm's
        // range; it can move from there through swingarm_travel in one direction.
        dJointSetHingeParam(j, dParamLoStop, -info.swingarm_travel);
        dJointSetHingeParam(j, dParamHiStop, 0);
        break;
    default:
        j = dJointCreateHinge2(world, nullptr);
        break;
    }
    // Stored before the rider's setup runs, since attach_rider_joint finds the joint through
    // bike->joints and not through an argument.
    bike->joints[which] = j;
    if (which == BIKE_JOINT_RIDER)
        attach_rider_joint(bike);
    // ODE writes the joint's forces through this pointer at each step, so the Bike must stay at
    // one address and outlive its joints.
    dJointSetFeedback(j, &bike->joint_feedback[which]);
}

// Puts a body at a noted pose, bit for bit.
void body_at_pose(dBodyID body, const dReal pose[16])
{
    dBodySetPosition(body, pose[0], pose[1], pose[2]);
    // dBodySetRotation would normalise the matrix and could alter its last bits, so the stored one
    // is overwritten directly. The body's quaternion still belongs to the earlier rotation after
    // this; in a world move copy_body sets both in the end.
    std::memcpy(const_cast<dReal *>(dBodyGetRotation(body)), pose + 4, sizeof(dMatrix3));
}

// The rider's joint made again in another world through the poses it was
// set up and attached again at; the frame goes back to its build pose after.
void remake_rider_joint(Bike *bike, dWorldID world)
{
    dBodyID frame = bike->bodies[BIKE_BODY_FRAME], rider = bike->bodies[BIKE_BODY_RIDER];
    // Kept aside because making the joint runs attach_rider_joint, which sets the count to 0. It
    // also notes the base poses again, but from the bits just written, so they do not change.
    const int reattached = bike->rider_reattach_count;
    body_at_pose(frame, bike->rider_joint_poses[0]);
    body_at_pose(rider, bike->rider_joint_poses[1]);
    make_joint(bike, world, BIKE_JOINT_RIDER);
    bike->rider_reattach_count = reattached;
    dJointID joint = bike->joints[BIKE_JOINT_RIDER];
    // Each re-attachment is repeated at its own poses and in the old order. Attaching takes its
    // reference from where the bodies stand, so one attachment at the last pose need not give the
    // same joint.
    for (int k = 0; k < reattached; k++) {
        dJointAttach(joint, nullptr, nullptr);
        body_at_pose(frame, bike->rider_reattach_poses[k][0]);
        body_at_pose(rider, bike->rider_reattach_poses[k][1]);
        dJointAttach(joint, rider, frame);
    }
    // The steering and swingarm joints may be made after this one and take their anchors from the
    // frame's build pose. The rider can stay where he is, as none of the bike's other own joints
    // uses his body.
    body_at_rest(frame, build_position(bike, BIKE_BODY_FRAME));
}

// The enum's order is the order of attachment and so decides how ODE lists the joints on each
// body. joints_by_age reads that order back when the bike changes worlds.
void create_joints(Bike *bike)
{
    for (int i = 0; i < BIKE_JOINT_COUNT; i++)
        make_joint(bike, physics.world, i);
}

// The normal or specular map of a texture group: the chosen name, then the
// second name, each with its extension replaced by the map's suffixes. The
// maps are optional: a name with no file behind it is passed over without a
// word, so that the log's "Can't open texture" always means a texture the
// data names and does not hold.
unsigned load_map(const char *chosen, const char *second, const char *const suffixes[3], int units_needed)
{
    if (!bike_gl_uploads)
        return 0;
    // Normal maps are asked for with 2 units and specular maps with 3, so a card with 2 units
    // under fragment shaders gets the normal map and no specular one.
    if (gl_caps.fragment_shader && gl_caps.texture_units < units_needed)
        return 0;
    // All three suffixes are tried on the chosen name before the second name gets its turn.
    // "x/blue.png" leads to x/blue_norm.seq, x/blue_norm.png and x/blue_norm.ppm, and the first
    // that loads wins.
    for (const char *name : {chosen, second}) {
        if (!name)
            continue;
        const char *dot = std::strrchr(name, '.');
        if (!dot)
            continue;
        for (int i = 0; i < 3; i++) {
            // The dot points into name itself, so the suffix to be replaced is exactly the tail of
            // the text and the match cannot fail. The result is a fresh copy that has to be freed
            // on every pass.
            char *map = replace_suffix(name, dot, suffixes[i]);
            if (!map)
                continue;
            unsigned id = stream_exists(map) ? texture_load(map) : 0;
            std::free(map);
            if (id)
                return id;
        }
    }
    return 0;
}

// The second name is the record's texture with the chosen texture's variant part put in. For
// "tex/bike.png" and a chosen "mine/x-red-1.png" that is "tex/bike-red.foo"; the extension does
// not matter, because load_map cuts it off again. Without a variant part the record's own name is
// used.
void load_group_maps(const char *chosen, const char *record_default, unsigned *normal, unsigned *specular)
{
    static const char *const NORMAL[3] = {"_norm.seq", "_norm.png", "_norm.ppm"};
    static const char *const SPECULAR[3] = {"_spec.seq", "_spec.png", "_spec.ppm"};
    char *variant = chosen && record_default ? variant_file_name(record_default, chosen, ".foo") : nullptr;
    const char *second = variant ? variant : record_default;
    *normal = load_map(chosen, second, NORMAL, 2);
    *specular = load_map(chosen, second, SPECULAR, 3);
    std::free(variant);
}

void free_line_arrays(Bike *bike)
{
    dynarray_free(&bike->gate_times);
    dynarray_free(&bike->line_recording[0]);
    dynarray_free(&bike->line_recording[1]);
    dynarray_free(&bike->robot_path);
}

// The storage is kept for the next ride; free_line_arrays is what gives it back.
void empty_array(DynArray *array)
{
    array->count = 0;
}

}  // namespace

// Applies the body's rotation and position. The result is formed in a separate vector first, so
// out may be the same array as local.
void bike_body_point(dBodyID body, const float local[3], float out[3])
{
    dVector3 world;
    dBodyGetRelPointPos(body, local[0], local[1], local[2], world);
    v3_set(out, static_cast<float>(world[0]), static_cast<float>(world[1]), static_cast<float>(world[2]));
}

// Applies the rotation without the position, so it is meant for directions such as axes and keeps
// their length; places go through bike_body_point.
void bike_body_vector(dBodyID body, const float local[3], float out[3])
{
    dVector3 world;
    dBodyVectorToWorld(body, local[0], local[1], local[2], world);
    v3_set(out, static_cast<float>(world[0]), static_cast<float>(world[1]), static_cast<float>(world[2]));
}

void bike_body_position(dBodyID body, float out[3])
{
    const dReal *p = dBodyGetPosition(body);
    v3_set(out, static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
}

void bike_body_velocity(dBodyID body, float out[3])
{
    const dReal *v = dBodyGetLinearVel(body);
    v3_set(out, static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
}

// Puts the variant part of chosen, from its first dash up to its second, between the stem of base
// and the extension: "bikes/frame.zm", "tex/bike-blue-7.png" and ".zm" give "bikes/frame-blue.zm".
// Null means that no variant can be formed; otherwise the caller frees the string.
char *variant_file_name(const char *base, const char *chosen, const char *extension)
{
    if (!base || !chosen || !extension)
        return nullptr;
    const char *dot = std::strrchr(base, '.');
    // A slash after the last dot means the dot belongs to a folder, as in "v1.2/frame", and the
    // file itself has no extension to replace.
    if (!dot || std::strchr(dot, '/'))
        return nullptr;
    const char *file = after_last_slash(chosen);
    const char *first = std::strchr(file, '-');
    if (!first)
        return nullptr;
    const char *second = std::strchr(first + 1, '-');
    if (!second)
        return nullptr;
    std::string out(base, dot);
    // The first dash is taken along and the second is left out, so the part keeps its leading
    // separator.
    out.append(first, second);
    out += extension;
    return xstrdup(out.c_str());
}

// "a.png" with ".png" and "_norm.png" gives "a_norm.png". The result is null when text does not
// end in suffix; otherwise it is a new string the caller frees.
char *replace_suffix(const char *text, const char *suffix, const char *replacement)
{
    if (!text || !suffix || !replacement)
        return nullptr;
    size_t n = std::strlen(text), s = std::strlen(suffix);
    // The length is compared first, since text + n - s would point before the text if the suffix
    // were the longer one.
    if (s > n || std::strcmp(text + n - s, suffix) != 0)
        return nullptr;
    std::string out(text, n - s);
    out += replacement;
    return xstrdup(out.c_str());
}

// A texture name with a variant part asks for the matching variant of the model, first in the
// model's folder and then in the texture's. If neither loads the result is null and not the stock
// model, which lets bike_create notice it and put the whole group back to the record's files.
Model *bike_load_model(const char *model_name, const char *texture_name, int warn)
{
    if (!model_name)
        return nullptr;
    char *variant = texture_name ? variant_file_name(model_name, texture_name, ".zm") : nullptr;
    if (variant) {
        Model *model = model_load(variant);
        if (model) {
            std::free(variant);
            return model;
        }
        const char *slash = std::strrchr(texture_name, '/');
        if (slash) {
            // The texture's own folder, with the variant's file name.
            const char *variant_file = std::strrchr(variant, '/');
            // A variant without any slash is a bare file name, and a leading '@' is dropped from
            // it before it is joined to the folder.
            variant_file = variant_file ? variant_file + 1 : (variant[0] == '@' ? variant + 1 : variant);
            std::string folder_name(texture_name, slash + 1);
            folder_name += variant_file;
            model = model_load(folder_name.c_str());
            if (!model && warn)
                console_printf("Warning: Can't load %.450s or %.450s", variant, folder_name.c_str());
        } else if (warn) {
            console_printf("Warning: Can't load %.900s", variant);
        }
        std::free(variant);
        return model;
    }
    // Reached when there is no texture name or none with a variant part, so the model named by the
    // record is the right one.
    Model *model = model_load(model_name);
    if (!model && warn)
        console_printf("Warning: Can't load %.900s", model_name);
    return model;
}

Bike *bike_create(const char *model_name, int slot, const char *number, const char *rider_body_texture,
                  const char *rider_head_texture, const char *bike_texture, const char *wheels_texture)
{
    const BikeInfo *record = bike_info_lookup(model_name ? model_name : "");
    // The zeroed memory matters: bike_reset_pose reads bike->broken before anything has set it,
    // and maps or shapes that do not apply stay null.
    Bike *bike = static_cast<Bike *>(xcalloc(1, sizeof(Bike)));
    const BikeInfo &r = *record;

    // The shape instances belong to this bike and are freed in bike_free, unlike the models, which
    // it does not free.
    bike->frame_shape = r.frame_shape ? shape_instance_new(r.frame_shape) : nullptr;
    bike->fork_upper_shape = r.fork_upper_shape ? shape_instance_new(r.fork_upper_shape) : nullptr;
    bike->fork_lower_shape = r.fork_lower_shape ? shape_instance_new(r.fork_lower_shape) : nullptr;
    bike->swingarm_shape = r.swingarm_shape ? shape_instance_new(r.swingarm_shape) : nullptr;
    bike->rider_shape = r.rider_shape ? shape_instance_new(r.rider_shape) : nullptr;
    bike->front_wheel_shape = r.front_wheel_shape ? shape_instance_new(r.front_wheel_shape) : nullptr;
    bike->rear_wheel_shape = r.rear_wheel_shape ? shape_instance_new(r.rear_wheel_shape) : nullptr;

    bike->bike_texture = load_texture(bike_texture);
    bike->wheels_texture = load_texture(wheels_texture);
    bike->rider_body_texture = load_texture(rider_body_texture);
    bike->rider_head_texture = load_texture(rider_head_texture);

    // These loaders overwrite their fields, so the fallback further down can run them a second
    // time with the record's texture.
    auto load_bike_models = [&](const char *texture, int warn) {
        bike->frame_model = bike_load_model(r.frame_model, texture, warn);
        bike->side_plates_model = bike_load_model(r.side_plates_model, texture, warn);
        bike->fork_upper_model = bike_load_model(r.fork_upper_model, texture, warn);
        bike->front_plate_model = bike_load_model(r.front_plate_model, texture, warn);
        bike->fork_lower_model = bike_load_model(r.fork_lower_model, texture, warn);
        bike->swingarm_model = bike_load_model(r.swingarm_model, texture, warn);
    };
    auto load_wheel_models = [&](const char *texture) {
        bike->front_wheel_model = bike_load_model(r.front_wheel_model, texture, 1);
        bike->rear_wheel_model = bike_load_model(r.rear_wheel_model, texture, 1);
    };
    auto load_body_models = [&](const char *texture, int warn_body) {
        // The plate and rider_body_fp_model load without a warning and are not tested by the
        // fallback, so a texture set may do without them; rider_body_model decides for the group.
        bike->rider_plate_model = bike_load_model(r.rider_plate_model, texture, 0);
        bike->rider_body_model = bike_load_model(r.rider_body_model, texture, warn_body);
        bike->rider_body_fp_model = bike_load_model(r.rider_body_fp_model, texture, 0);
    };
    load_bike_models(bike_texture, 1);
    load_wheel_models(wheels_texture);
    load_body_models(rider_body_texture, 1);
    bike->rider_head_model = bike_load_model(r.rider_head_model, rider_head_texture, 1);

    // Each group falls back to the record's texture and stock models.
    const char *chosen_bike = bike_texture, *chosen_wheels = wheels_texture;
    const char *chosen_body = rider_body_texture, *chosen_head = rider_head_texture;
    // Texture and models are replaced together, so a chosen texture does not end up on stock
    // models or the other way round. The frame's model stands for the group here: a missing fork
    // or plate model gives a warning but leaves the choice in place.
    if (!bike_texture || texture_missing(bike->bike_texture) || !bike->frame_model) {
        chosen_bike = r.bike_texture;
        bike->bike_texture = load_texture(chosen_bike);
        load_bike_models(chosen_bike, 1);
    }
    // Either wheel's model missing sends both wheels back to the record, so the two stay a
    // matching pair.
    if (!wheels_texture || texture_missing(bike->wheels_texture) || !bike->front_wheel_model ||
        !bike->rear_wheel_model) {
        chosen_wheels = r.wheels_texture;
        bike->wheels_texture = load_texture(chosen_wheels);
        load_wheel_models(chosen_wheels);
    }
    if (!rider_body_texture || texture_missing(bike->rider_body_texture) || !bike->rider_body_model) {
        chosen_body = r.rider_body_texture;
        bike->rider_body_texture = load_texture(chosen_body);
        load_body_models(chosen_body, 1);
    }
    if (!rider_head_texture || texture_missing(bike->rider_head_texture) || !bike->rider_head_model) {
        chosen_head = r.rider_head_texture;
        bike->rider_head_texture = load_texture(chosen_head);
        bike->rider_head_model = bike_load_model(r.rider_head_model, chosen_head, 1);
    }

    if (number) {
        std::strncpy(bike->number, number, BIKE_NUMBER_SIZE - 1);
        // strncpy writes no terminator when the text fills the space it is given, so the last byte
        // is set by hand and a longer number is cut.
        bike->number[BIKE_NUMBER_SIZE - 1] = 0;
    }
    if (bike_gl_uploads) {
        // The size is measured as the growth of the global byte count, because
        // texture_delete_uncached wants it back when the bike is freed. Nothing else may load a
        // texture between the two readings.
        int before = texture_bytes;
        bike->number_texture = texture_make_text(bike->number, 128, 128);
        bike->number_texture_bytes = texture_bytes - before;
    }

    // The names passed on are those the fallbacks settled on, so the maps go with the textures in
    // use and not with ones that failed to load.
    load_group_maps(chosen_bike, r.bike_texture, &bike->bike_normal_map, &bike->bike_specular_map);
    load_group_maps(chosen_wheels, r.wheels_texture, &bike->wheels_normal_map, &bike->wheels_specular_map);
    load_group_maps(chosen_body, r.rider_body_texture, &bike->rider_body_normal_map,
                    &bike->rider_body_specular_map);
    load_group_maps(chosen_head, r.rider_head_texture, &bike->rider_head_normal_map,
                    &bike->rider_head_specular_map);

    // Must come before the bodies and joints, as build_position and make_joint read bike->info and
    // not the record. The copy is bounded by BIKE_INFO_COPY_SIZE, and engine_inertia is taken from
    // the record separately.
    std::memcpy(&bike->info, record, BIKE_INFO_COPY_SIZE);
    std::memset(bike->info.reserved, 0, sizeof bike->info.reserved);
    bike->engine_inertia = r.engine_inertia;

    // Bodies at their build positions.
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        bike->bodies[i] = dBodyCreate(physics.world);
        body_at_rest(bike->bodies[i], build_position(bike, i));
    }
    // ODE's finite rotation mode integrates large turns per step more exactly at some extra cost,
    // which pays off for bodies that spin as fast as wheels.
    dBodySetFiniteRotationMode(bike->bodies[BIKE_BODY_FRONT_WHEEL], 1);
    dBodySetFiniteRotationMode(bike->bodies[BIKE_BODY_REAR_WHEEL], 1);

    dMass mass;
    // Two thirds of the rider's mass ride fixed in the frame's box and one third sits on the
    // separate rider body. With a frame of 200 and a rider of 150 the frame body weighs 300 and
    // the rider body 50.
    dMassSetBoxTotal(&mass, r.frame_mass + r.rider_mass * 2 / 3, r.frame_size[0], r.frame_size[1], r.frame_size[2]);
    set_centred_mass(bike->bodies[BIKE_BODY_FRAME], &mass);
    dMassSetSphereTotal(&mass, r.rider_mass / 3, 1);
    set_centred_mass(bike->bodies[BIKE_BODY_RIDER], &mass);
    wheel_mass(&mass, r.front_wheel);
    set_centred_mass(bike->bodies[BIKE_BODY_FRONT_WHEEL], &mass);
    wheel_mass(&mass, r.rear_wheel);
    set_centred_mass(bike->bodies[BIKE_BODY_REAR_WHEEL], &mass);
    fork_mass(&mass, r);
    set_centred_mass(bike->bodies[BIKE_BODY_FORK_UPPER], &mass);
    fork_mass(&mass, r);
    set_centred_mass(bike->bodies[BIKE_BODY_FORK_LOWER], &mass);
    swingarm_mass(&mass, r);
    set_centred_mass(bike->bodies[BIKE_BODY_SWINGARM], &mass);

    WheelContact *contacts[2] = {&bike->front_contact, &bike->rear_contact};
    const BikeWheelInfo *wheels[2] = {&r.front_wheel, &r.rear_wheel};
    for (int i = 0; i < 2; i++) {
        // Relies on the rear wheel following the front wheel directly in the body enum, as
        // contacts and wheels are listed in that order here.
        contacts[i]->body = bike->bodies[BIKE_BODY_FRONT_WHEEL + i];
        v3_set(contacts[i]->axle, 1, 0, 0);
        contacts[i]->tyre_radius = wheels[i]->tyre_radius;
        contacts[i]->tube_radius = wheels[i]->tube_radius;
    }

    // Runs while every body still stands at its build pose, from which ODE takes the zero of each
    // hinge and of the slider.
    create_joints(bike);

    dynarray_create(&bike->gate_times, static_cast<int>(sizeof(int)));
    dynarray_create(&bike->line_recording[0], static_cast<int>(sizeof(RobotLinePoint)));
    dynarray_create(&bike->line_recording[1], static_cast<int>(sizeof(RobotLinePoint)));
    dynarray_create(&bike->robot_path, static_cast<int>(sizeof(RobotLinePoint)));

    // Defaults: stock gearing, suspension at the middle of its ranges, the
    // oil level at its lowest, the riding aids at their built-in values.
    bike->final_drive = r.rear_sprocket_teeth / r.countershaft_teeth;
    bike->fork_compression = r.fork_compression_damping;
    bike->fork_rebound = r.fork_rebound_damping;
    bike->fork_spring = (r.fork_spring_min + r.fork_spring_max) / 2;
    bike->fork_preload = (r.fork_preload_min + r.fork_preload_max) / 2;
    bike->fork_oil_level = r.fork_oil_min;
    bike->shock_compression = r.shock_compression_damping;
    bike->shock_rebound = r.shock_rebound_damping;
    bike->shock_spring = (r.shock_spring_min + r.shock_spring_max) / 2;
    bike->shock_preload = (r.shock_preload_min + r.shock_preload_max) / 2;
    bike->rider_vertical_spring = bike->rider_vertical_damping = 0.5f;
    bike->rider_forward_spring = bike->rider_forward_damping = 0.5f;
    bike->roll_damping = 60;
    bike->leveling = 20;
    bike->roll_limit_factor = 10;
    bike->roll_limit_angle = PI_F / 4;
    bike->steering_damping = 45;
    bike->steering_strength = 75;
    bike->max_steering_force = 400;
    bike->direct_steering = 1;
    bike->slow_damping_speed = 0;
    bike->slow_damping_factor = 1;
    bike->landing_damping_falloff = 0.25f;
    bike->landing_damping_factor = 2;
    bike->auto_clutch_rpm = 5000;
    bike->front_brake_torque = 250;
    bike->rear_brake_torque = 250;
    bike->max_dab_speed = 30;
    bike->flags = BIKE_DEFAULT_FLAGS;

    // Summed from the bodies and not from the record, so it is the weight the simulation really
    // moves, however the mass builders shared it out.
    float total = 0;
    for (dBodyID body : bike->bodies) {
        dBodyGetMass(body, &mass);
        total += static_cast<float>(mass.mass);
    }
    bike->total_mass = total;

    // Comes after the joints and arrays exist, since the reset attaches the rider's joint again
    // and empties the arrays.
    bike_reset_pose(bike);
    bike->slot = slot;
    // Each build and each move to another world takes the next stamp from the one counter, so a
    // changed stamp shows that the body and joint handles may have changed.
    bike->world_stamp = ++physics.world_stamps;
    return bike;
}

// Brings an existing bike back to its build pose and clears the state of the ride, while settings
// such as gearing, springs and riding aids keep their values. To start elsewhere, orient the bike
// after this and then translate it.
void bike_reset_pose(Bike *bike)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        body_at_rest(bike->bodies[i], build_position(bike, i));
    // Tested before the flag is cleared further down; with the order reversed the joints and
    // bodies of a stopped bike would stay disabled.
    if (bike->broken) {
        // A bike stopped for a non-finite state rides again from its reset.
        for (dJointID joint : bike->joints)
            dJointEnable(joint);
        bike_enable_bodies(bike);
    }

    bike->gates_passed = 0;
    bike->gear = 0;
    bike->last_shift = 0;
    empty_array(&bike->gate_times);
    empty_array(&bike->line_recording[0]);
    empty_array(&bike->line_recording[1]);
    empty_array(&bike->robot_path);
    bike->next_line_section = 0;
    bike->path_index = 0;
    bike->advance_tick = 0;
    bike->recovery_count = 0;
    bike->personality = 0;
    bike->start_timer = 0;
    bike->robot_throttle = 0;
    bike->lean_limit_tick = -1000000;
    bike->recovery_stall_tick = -1;
    bike->throttle = bike->clutch = bike->front_brake = bike->rear_brake = 0;
    bike->steer = bike->sit_dab = bike->foot_down = bike->back_up = bike->lean = 0;
    bike->clutch_windup = 0;
    bike->engine_speed = 0;
    std::memset(bike->followed_lines, 0, sizeof bike->followed_lines);
    bike->last_bike_hit_tick = -1;
    bike->spoiled_recordings = 0;
    bike->finished = 0;
    bike->mishap = MISHAP_CLEAN;
    bike->crash_timer = 0;
    bike->crash_age = 0;
    bike->landing_damping = 1;
    std::memset(bike->rider_velocity_history, 0, sizeof bike->rider_velocity_history);
    bike->broken = 0;

    // The rider is seated before his joint is set up, since the joint notes both poses and takes
    // its anchor from the frame. This also brings back a rider whose joint was left on no body.
    rider_to_seat(bike);
    attach_rider_joint(bike);

    // Noted after the rider has been seated, so that the saved positions agree with where all the
    // bodies now are.
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        bike_body_position(bike->bodies[i], bike->saved_positions[i]);
    // Without this the forces of the last step before the reset could still be read as if they
    // belonged to the new ride.
    std::memset(bike->joint_feedback, 0, sizeof bike->joint_feedback);
    // What the tyres learnt of their grip on the ride before does not carry over.
    bike_forget_tyre_grip(bike);
}

// Clears what was learnt and leaves the contact's body, axle and radii alone, as those are set
// when the bike is built.
void bike_forget_tyre_grip(Bike *bike)
{
    for (WheelContact *contact : {&bike->front_contact, &bike->rear_contact}) {
        contact->joint_mu[0] = contact->joint_mu[1] = 0;
        contact->load_coupling = 0;
    }
}

// Every body moves by the same offset, so the joints see no error and nothing is pulled.
// Velocities and saved_positions are left as they were.
void bike_translate(Bike *bike, float dx, float dy, float dz)
{
    for (dBodyID body : bike->bodies) {
        const dReal *p = dBodyGetPosition(body);
        dBodySetPosition(body, p[0] + dx, p[1] + dy, p[2] + dz);
    }
}

// Positions are turned about the world's origin, while the rotation is set outright and not added
// to the present one. It therefore fits a bike fresh from its reset, before bike_translate: a
// quarter turn about y takes a body at (0, 2, -3) to (-3, 2, 0). A second call would turn the
// positions again but keep just its own rotation.
void bike_orient(Bike *bike, float x, float y, float z, float angle)
{
    // Written as a negated comparison because a NaN fails every comparison and so lands here as
    // well. The sum catches infinite parts, and opposite infinities add up to NaN. The y axis
    // stands in for an axis that cannot be used.
    if (!(x * x + y * y + z * z > 0) || !std::isfinite(x + y + z)) {
        x = 0;
        y = 1;
        z = 0;
    }
    if (!std::isfinite(angle))
        angle = 0;
    dMatrix3 rotation;
    dRFromAxisAndAngle(rotation, x, y, z, angle);
    for (dBodyID body : bike->bodies) {
        const dReal *p = dBodyGetPosition(body);
        dVector3 moved;
        // p points at the body's own stored position, so the product is formed in a separate
        // vector before it is written back.
        dMultiply0_331(moved, rotation, p);
        dBodySetRotation(body, rotation);
        dBodySetPosition(body, moved[0], moved[1], moved[2]);
    }
}

// All the bodies go together, because ODE wakes a disabled body that is joined to an enabled one.
void bike_disable_bodies(Bike *bike)
{
    for (dBodyID body : bike->bodies)
        dBodyDisable(body);
}

void bike_enable_bodies(Bike *bike)
{
    for (dBodyID body : bike->bodies)
        dBodyEnable(body);
}

// Accepts null. The joints go first, while the bodies they link and the feedback they point to in
// the Bike still exist. Of the textures just the number's is deleted, as it was made for this bike
// and is not in the cache.
void bike_free(Bike *bike)
{
    if (!bike)
        return;
    for (dJointID joint : bike->joints)
        if (joint)
            dJointDestroy(joint);
    for (dBodyID body : bike->bodies)
        if (body)
            dBodyDestroy(body);
    free_line_arrays(bike);
    if (bike->number_texture) {
        texture_delete_uncached(bike->number_texture, bike->number_texture_bytes);
        bike->number_texture = 0;
    }
    CollisionShape *shapes[] = {bike->frame_shape,     bike->fork_upper_shape,  bike->fork_lower_shape,
                                bike->swingarm_shape,  bike->rider_shape,       bike->front_wheel_shape,
                                bike->rear_wheel_shape};
    for (CollisionShape *shape : shapes)
        std::free(shape);
    std::free(bike);
}

namespace {

// Everything of a body ODE lets be read, in a body of another world: the
// state bit for bit (ODE's own setters would round the orientation, so
// its stored quaternion and matrix are written as they stand), the mass
// and every setting.
void copy_body(dBodyID to, dBodyID from)
{
    dMass mass;
    dBodyGetMass(from, &mass);
    dBodySetMass(to, &mass);
    const dReal *p = dBodyGetPosition(from), *v = dBodyGetLinearVel(from), *w = dBodyGetAngularVel(from);
    const dReal *f = dBodyGetForce(from), *t = dBodyGetTorque(from);
    dBodySetPosition(to, p[0], p[1], p[2]);
    // ODE normalises the quaternion here and derives a matrix from it, so both are then
    // overwritten with the exact bits. Even a last-bit difference would let the two worlds drift
    // apart over the steps that follow.
    dBodySetQuaternion(to, dBodyGetQuaternion(from));
    std::memcpy(const_cast<dReal *>(dBodyGetQuaternion(to)), dBodyGetQuaternion(from), sizeof(dQuaternion));
    std::memcpy(const_cast<dReal *>(dBodyGetRotation(to)), dBodyGetRotation(from), sizeof(dMatrix3));
    dBodySetLinearVel(to, v[0], v[1], v[2]);
    dBodySetAngularVel(to, w[0], w[1], w[2]);
    dBodySetForce(to, f[0], f[1], f[2]);
    dBodySetTorque(to, t[0], t[1], t[2]);
    dBodySetFiniteRotationMode(to, dBodyGetFiniteRotationMode(from));
    dVector3 axis;
    dBodyGetFiniteRotationAxis(from, axis);
    dBodySetFiniteRotationAxis(to, axis[0], axis[1], axis[2]);
    dBodySetGyroscopicMode(to, dBodyGetGyroscopicMode(from));
    dBodySetGravityMode(to, dBodyGetGravityMode(from));
    dBodySetAutoDisableFlag(to, dBodyGetAutoDisableFlag(from));
    dBodySetAutoDisableLinearThreshold(to, dBodyGetAutoDisableLinearThreshold(from));
    dBodySetAutoDisableAngularThreshold(to, dBodyGetAutoDisableAngularThreshold(from));
    dBodySetAutoDisableAverageSamplesCount(to, dBodyGetAutoDisableAverageSamplesCount(from));
    dBodySetAutoDisableSteps(to, dBodyGetAutoDisableSteps(from));
    dBodySetAutoDisableTime(to, dBodyGetAutoDisableTime(from));
    dBodySetLinearDamping(to, dBodyGetLinearDamping(from));
    dBodySetAngularDamping(to, dBodyGetAngularDamping(from));
    dBodySetLinearDampingThreshold(to, dBodyGetLinearDampingThreshold(from));
    dBodySetAngularDampingThreshold(to, dBodyGetAngularDampingThreshold(from));
    dBodySetMaxAngularSpeed(to, dBodyGetMaxAngularSpeed(from));
    dBodySetData(to, dBodyGetData(from));
    // A new body starts enabled, so there is only the disabled state to carry over, and it is done
    // after the settings.
    if (!dBodyIsEnabled(from))
        dBodyDisable(to);
}

// The limit and motor parameters of a joint, the suspension's too; the
// stops open first, so that no order of the new values is refused.
void copy_joint_parameters(dJointID to, dJointID from)
{
    using Get = dReal (*)(dJointID, int);
    using Set = void (*)(dJointID, int, dReal);
    // Hinge, slider and hinge-2 each have their own accessors in ODE, so the pair is chosen by
    // type. For other types nothing is copied, not even the enabled state or the data pointer.
    Get get = nullptr;
    Set set = nullptr;
    int groups = 1;
    switch (dJointGetType(from)) {
    case dJointTypeHinge: get = dJointGetHingeParam; set = dJointSetHingeParam; break;
    case dJointTypeSlider: get = dJointGetSliderParam; set = dJointSetSliderParam; break;
    case dJointTypeHinge2: get = dJointGetHinge2Param; set = dJointSetHinge2Param; groups = 2; break;
    default: return;
    }
    static constexpr int PARAMETERS[] = {dParamVel,      dParamFMax,    dParamFudgeFactor,   dParamBounce,
                                         dParamCFM,      dParamStopERP, dParamStopCFM,       dParamSuspensionERP,
                                         dParamSuspensionCFM, dParamERP};
    for (int g = 0; g < groups; g++) {
        // A hinge-2 has a set of parameters for each axis, and ODE numbers the second set
        // dParamGroup above the first. Base 0 reaches axis 1 and base dParamGroup reaches axis 2.
        const int base = g * dParamGroup;
        set(to, base + dParamLoStop, -dInfinity);
        set(to, base + dParamHiStop, get(from, base + dParamHiStop));
        set(to, base + dParamLoStop, get(from, base + dParamLoStop));
        for (int parameter : PARAMETERS)
            set(to, base + parameter, get(from, base + parameter));
    }
    if (!dJointIsEnabled(from))
        dJointDisable(to);
    dJointSetData(to, dJointGetData(from));
}

// The joints on the bike's bodies, oldest attachment first: each body lists
// its joints newest first, and a joint comes only after every joint listed
// behind it on any of its bodies. ODE builds its islands from those lists,
// so making the joints again in this order gives every body its list back.
int joints_by_age(const Bike *bike, dJointID *out, int room)
{
    struct BodyList {
        dJointID joints[BIKE_TICK_JOINTS_MAX];
        int count;
    } lists[BIKE_BODY_COUNT];
    // A joint between two of the bike's bodies shows up in both lists but is entered in `all`
    // once, so it is placed once.
    int total = 0;
    dJointID all[BIKE_TICK_JOINTS_MAX];
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        BodyList &list = lists[i];
        list.count = std::min(dBodyGetNumJoints(bike->bodies[i]), BIKE_TICK_JOINTS_MAX);
        for (int k = 0; k < list.count; k++) {
            dJointID joint = list.joints[k] = dBodyGetJoint(bike->bodies[i], k);
            if (std::find(all, all + total, joint) == all + total && total < BIKE_TICK_JOINTS_MAX)
                all[total++] = joint;
        }
    }
    int placed = 0;
    bool done[BIKE_TICK_JOINTS_MAX] = {};
    while (placed < total && placed < room) {
        int next = -1;
        // The first joint found that is the oldest left on each of its bodies.
        for (int j = 0; j < total && next < 0; j++) {
            if (done[j])
                continue;
            bool oldest = true;
            for (const BodyList &list : lists) {
                // For a body the joint is not on, find gives the end of the list, the inner loop
                // does not run, and that body raises no objection.
                int at = static_cast<int>(std::find(list.joints, list.joints + list.count, all[j]) - list.joints);
                for (int k = at + 1; k < list.count && oldest; k++) {
                    int behind = static_cast<int>(std::find(all, all + total, list.joints[k]) - all);
                    oldest = done[behind];
                }
            }
            if (oldest)
                next = j;
        }
        if (next < 0)
            break;  // lists no attachment order gives; cannot be
        done[next] = true;
        out[placed++] = all[next];
    }
    return placed;
}

}  // namespace

void bike_move_to_world(Bike *bike, dWorldID world)
{
    if (!world)
        return;
    dJointID order[BIKE_TICK_JOINTS_MAX];
    // Read before anything is touched, since detaching or destroying a joint alters the very lists
    // the order comes from.
    const int joint_count = joints_by_age(bike, order, BIKE_TICK_JOINTS_MAX);
    dBodyID old_bodies[BIKE_BODY_COUNT];
    dJointID old_joints[BIKE_JOINT_COUNT];
    // make_joint and the functions it uses work through bike->bodies and bike->joints, so the new
    // handles must go in there and the old ones are kept aside.
    std::memcpy(old_bodies, bike->bodies, sizeof old_bodies);
    std::memcpy(old_joints, bike->joints, sizeof old_joints);
    // A thrown rider's joint is attached to nothing. That has to be noted now, because the remake
    // below leaves the new joint attached.
    const bool rider_attached = dJointGetBody(old_joints[BIKE_JOINT_RIDER], 0) != nullptr;

    // The new bodies in the build order, at the build pose the joints but
    // the rider's were set up at (his goes through the poses noted for it).
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        bike->bodies[i] = dBodyCreate(world);
        body_at_rest(bike->bodies[i], build_position(bike, i));
    }
    // The null entries let the check after the loop tell whether the rider's joint was among the
    // attached ones or still has to be made.
    for (int i = 0; i < BIKE_JOINT_COUNT; i++)
        bike->joints[i] = nullptr;
    // The joints in the order they were attached; the bike's own set up
    // anew, the one-tick joints from their notes.
    for (int k = 0; k < joint_count; k++) {
        // A joint that is not the bike's own gives the end of the array, so which becomes
        // BIKE_JOINT_COUNT and matches none of the bike's joints.
        const dJointID *own = std::find(old_joints, old_joints + BIKE_JOINT_COUNT, order[k]);
        const int which = static_cast<int>(own - old_joints);
        if (which == BIKE_JOINT_RIDER)
            remake_rider_joint(bike, world);
        else if (own != old_joints + BIKE_JOINT_COUNT)
            make_joint(bike, world, which);
        else
            physics_remake_tick_joint(order[k], old_bodies, bike->bodies, BIKE_BODY_COUNT);
    }
    if (!bike->joints[BIKE_JOINT_RIDER])
        remake_rider_joint(bike, world);  // on no body: the thrown rider's
    // The joint is first rebuilt with its whole history and then released, so it is as detached as
    // the old one but has been through the same setup.
    if (!rider_attached)
        dJointAttach(bike->joints[BIKE_JOINT_RIDER], nullptr, nullptr);
    // make_joint has put in the build's stops and bounce; the old joint's values go over them so
    // that settings changed since the build survive the move.
    for (int i = 0; i < BIKE_JOINT_COUNT; i++)
        copy_joint_parameters(bike->joints[i], old_joints[i]);
    // The live state comes after the joints. Had the bodies taken it earlier, the hinges and the
    // slider would have their zero at the present pose and not at the build pose.
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        copy_body(bike->bodies[i], old_bodies[i]);

    // The one-tick joints of the old bodies stay in the contact group,
    // attached to nothing: ODE, freeing a body, would leave a joint between
    // two of them pointing at the second.
    for (int k = 0; k < joint_count; k++)
        if (std::find(old_joints, old_joints + BIKE_JOINT_COUNT, order[k]) == old_joints + BIKE_JOINT_COUNT)
            dJointAttach(order[k], nullptr, nullptr);
    for (dJointID joint : old_joints)
        dJointDestroy(joint);
    for (dBodyID body : old_bodies)
        dBodyDestroy(body);
    // The contacts hold their own copies of the wheel handles, which would otherwise still name
    // the destroyed bodies.
    bike->front_contact.body = bike->bodies[BIKE_BODY_FRONT_WHEEL];
    bike->rear_contact.body = bike->bodies[BIKE_BODY_REAR_WHEEL];
    physics.world_moves++;
    bike->world_stamp = ++physics.world_stamps;
}

void bike_reattach_rider(Bike *bike)
{
    // With no room left to note another pose, the joint is set up anew from the frame's present
    // pose. That sets the count to 0 and starts a fresh history, so what is noted still covers
    // everything needed to make the joint again.
    if (bike->rider_reattach_count >= BIKE_RIDER_REATTACH_MAX) {
        attach_rider_joint(bike);
        return;
    }
    // The poses are noted just before the attachment they belong to, and the slot used is the old
    // count: the first re-attachment goes to 0 and leaves the count at 1.
    note_rider_poses(bike, bike->rider_reattach_poses[bike->rider_reattach_count++]);
    dJointAttach(bike->joints[BIKE_JOINT_RIDER], bike->bodies[BIKE_BODY_RIDER], bike->bodies[BIKE_BODY_FRAME]);
}
