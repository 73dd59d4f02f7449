// Drawing one bike with its rider: the seven bodies' models under their
// bodies' placements, and the rider's skinned body posed each frame from the
// physics (arms from the shoulders to the grips, legs from the hips to the
// feet, each limb a two-bone chain), his head turned towards where he goes,
// the number plates, then the additive reflective pass. Nothing here moves
// a body: the rider's lean-back when his chest comes near the bars is
// worked on a copy of his placement.
#pragma once

#include <ode/ode.h>

struct Bike;

constexpr int RIDER_BONE_COUNT = 9;
// Bones of the skinned rider, in the order of the rest pose.
constexpr int RIDER_BONE_LEFT_FOREARM = 0;
constexpr int RIDER_BONE_RIGHT_FOREARM = 1;
constexpr int RIDER_BONE_LEFT_UPPER_ARM = 2;
constexpr int RIDER_BONE_RIGHT_UPPER_ARM = 3;
constexpr int RIDER_BONE_LEFT_SHIN = 4;
constexpr int RIDER_BONE_RIGHT_SHIN = 5;
constexpr int RIDER_BONE_LEFT_THIGH = 6;
constexpr int RIDER_BONE_RIGHT_THIGH = 7;
constexpr int RIDER_BONE_TORSO = 8;

// View modes of bike_draw.
constexpr int BIKE_VIEW_OUTSIDE = 0;       // everything
constexpr int BIKE_VIEW_HIDDEN_RIDER = 1;  // the viewed bike, no rider
constexpr int BIKE_VIEW_FIRST_PERSON = 2;  // the viewed bike, first-person body

// The pose of the skinned rider in world coordinates: each bone's pivot and
// its frame as three unit vectors X, Y, Z (the images of the model's axes,
// so nine floats are a rotation stored by columns).
struct RiderBones {
    float pivots[RIDER_BONE_COUNT][3];
    float frames[RIDER_BONE_COUNT][9];
};

// A body's placement as floats: position and rotation by rows (the columns
// are the body's axes in world coordinates).
struct BodyPlacement {
    float position[3];
    float rotation[9];
};

// Draws the bike and its rider for the world pass from the frame's camera
// (`camera.position`). view_mode: one of BIKE_VIEW_*; fade: the opacity of
// the lit pass (1 = opaque; ghosts less), the additive pass is not scaled.
// Leaves lighting off and blending on with additive factors.
void bike_draw(Bike *bike, int view_mode, float fade);

// Pushes the model-view matrix and multiplies it by the body's placement,
// which it also returns; the caller pops the matrix.
void bike_body_transform(dBodyID body, float position[3], float rotation[9]);

// The middle joint of a two-bone chain from root (first bone `first`, second
// `second`) towards target, bent towards pole. The chain never straightens
// beyond 95 % of its reach; a target nearer than the difference of the
// lengths folds it flat; a target on the root or a pole on the chain's line
// still bends it in some direction. Returns 1 when the far end reaches the
// target, 0 when the target was out of reach (the chain then points at it)
// or degenerate. The joint is finite whenever root is.
int two_bone_ik(float joint[3], const float root[3], float first, const float target[3], float second,
                const float pole[3]);

// The rider body's placement as drawn: its physics placement leaned back
// when the shoulders come within 1.25 ft of the bars, so the left hip stays
// put. The body itself is not changed.
void bike_rider_placement(Bike *bike, BodyPlacement *rider);
// Bones 0..3 (the arms) from the rider's placement and the grips.
void bike_pose_arms(Bike *bike, const BodyPlacement *rider, RiderBones *bones);
// Bones 4..7 (the legs) from the hips to the feet of bike_place_feet.
void bike_pose_legs(Bike *bike, const BodyPlacement *rider, RiderBones *bones);
// Bone 8 (the torso).
void bike_pose_torso(Bike *bike, const BodyPlacement *rider, RiderBones *bones);
// The whole pose, worked on a copy: `bones` is written only when every
// pivot and frame came out finite; returns 1 then, 0 and `bones` untouched
// otherwise.
int bike_pose_rider(Bike *bike, const BodyPlacement *rider, RiderBones *bones);
// The bind pose carried by the rider's placement (every bone turned with the
// body): the pose to fall back on before any good one.
void bike_rest_bones(const Bike *bike, const BodyPlacement *rider, RiderBones *bones);

// Where the head model goes and how it is turned (rotation by rows): it
// looks towards where the rider is going, within limits.
void bike_head_pose(Bike *bike, const BodyPlacement *rider, float position[3], float rotation[9]);

// Binds a surface's maps (GL ids, 0 = none) and picks the matching program.
void bike_bind_textures(unsigned texture, unsigned normal_map, unsigned specular_map);
// Binds the normal map for the reflective pass and picks its program.
void bike_bind_env_textures(unsigned normal_map);
// One marker of a robot's path, inside a quad batch.
void draw_path_marker(const float point[3], const float colour[3], float height);
