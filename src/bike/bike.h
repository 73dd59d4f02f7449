// One bike with its rider in a race: a copy of its BikeInfo, seven rigid
// bodies and six joints in the physics world, the wheel contacts, the
// rider's inputs, the drivetrain and suspension state, race progress, the
// robot driver's state, the riding aids, its models, shapes and textures,
// and the crash state. Built, reset, placed and freed here.
//
// Bike frame (every body and the rider): +X to the rider's right, +Y up,
// -Z forward; of paired points index 0 is the left one. A bike never moves
// in memory once created: other records keep pointers into it.
#pragma once

#include <ode/ode.h>

#include "bike/bike_info.h"
#include "bike/ground_contact.h"
#include "resources/helpers.h"

struct Model;
struct CollisionShape;

constexpr int BIKE_BODY_FRAME = 0;
constexpr int BIKE_BODY_FRONT_WHEEL = 1;
constexpr int BIKE_BODY_REAR_WHEEL = 2;
constexpr int BIKE_BODY_FORK_UPPER = 3;
constexpr int BIKE_BODY_FORK_LOWER = 4;
constexpr int BIKE_BODY_SWINGARM = 5;
constexpr int BIKE_BODY_RIDER = 6;
constexpr int BIKE_BODY_COUNT = 7;

constexpr int BIKE_JOINT_FRONT_AXLE = 0;
constexpr int BIKE_JOINT_REAR_AXLE = 1;
constexpr int BIKE_JOINT_STEERING = 2;
constexpr int BIKE_JOINT_FORK = 3;
constexpr int BIKE_JOINT_SWINGARM = 4;
constexpr int BIKE_JOINT_RIDER = 5;
constexpr int BIKE_JOINT_COUNT = 6;
// Most joints on a bike's bodies that follow it into another world: its own
// and the one-tick joints of its control step.
constexpr int BIKE_TICK_JOINTS_MAX = 64;
// Re-attachments of the thrown rider noted between two set-ups of his joint.
constexpr int BIKE_RIDER_REATTACH_MAX = 16;

constexpr int CRASH_TICKS = 512;
// A thrown rider who has not come to rest this many ticks after the throw
// is brought back all the same (8 s).
constexpr int CRASH_MAX_UNSETTLED = 1024;
constexpr int PACKED_BIKE_STATE_SIZE = 39;
constexpr int BIKE_NUMBER_SIZE = 8;

// Mishap states (race progress).
constexpr int MISHAP_CLEAN = 0;
constexpr int MISHAP_NEW = 1;
constexpr int MISHAP_CHARGED = 2;

// The flags byte.
constexpr int BIKE_FLAG_ALWAYS = 0x01;
constexpr int STOP_WHEELIES_ENGINE_CUT = 0x02;
constexpr int STOP_WHEELIES_FRONT_BRAKE_CUT = 0x04;
constexpr int BIKE_FLAG_FRONT_ABS = 0x08;
constexpr int BIKE_FLAG_REAR_ABS = 0x10;
constexpr int BIKE_FLAG_AUTO_SHIFT = 0x20;
constexpr int BIKE_FLAG_DAB_WHEN_STOPPED = 0x40;
constexpr int BIKE_FLAG_ARCADE = 0x80;
constexpr int BIKE_DEFAULT_FLAGS = 0x0d;

// Data values of the riding aids (not settings).
constexpr float BIKE_STAND_STILL_SPEED = 5.0f;  // ft/s
constexpr float BIKE_DAB_BASE_SPEED = 15.0f;    // ft/s

// A point of a racing line: position, speed and attitude.
struct RobotLinePoint {
    float x, y, z;
    float speed;
    float attitude;
};

struct BikeFoot {
    float pos[3];
    float vel[3];
};

struct Bike {
    BikeInfo info;  // copy of the record up to and including rider_rest_pose
    dBodyID bodies[BIKE_BODY_COUNT];
    dJointID joints[BIKE_JOINT_COUNT];
    dJointFeedback joint_feedback[BIKE_JOINT_COUNT];
    // The frame's and the rider's poses (position, then the rotation's 12
    // numbers) when the rider's joint was last set up, and at each time it
    // was attached again after a throw since: what ODE keeps of that joint
    // follows from them, so a copy taken through the same poses is the same.
    dReal rider_joint_poses[2][16];
    dReal rider_reattach_poses[BIKE_RIDER_REATTACH_MAX][2][16];
    int rider_reattach_count;
    WheelContact front_contact, rear_contact;

    // Control inputs.
    float throttle;     // 0..1
    float clutch;       // 0..1, 1 = engaged
    float front_brake;  // 0..1
    float rear_brake;   // 0..1
    float steer;        // -1..1; +1 comes from the "Left" control
    float sit_dab;      // 0..1
    float foot_down;    // 0..1, how far the rider's foot is down
    float back_up;      // 0..1
    float lean;         // -1..1, +1 = backwards
    int gear;           // 0..5, 0 = first
    int last_shift;     // -1..1

    // Drivetrain and suspension.
    float clutch_windup;  // rad, engine side of the clutch in rear-wheel radians
    float engine_speed;   // rad/s
    float engine_inertia;
    float final_drive;
    float fork_compression, fork_rebound;
    float fork_spring, fork_preload, fork_oil_level;
    float shock_compression, shock_rebound;
    float shock_spring, shock_preload;
    float rider_vertical_spring, rider_vertical_damping;
    float rider_forward_spring, rider_forward_damping;

    // Race progress and line recording.
    int gates_passed;
    DynArray gate_times;         // int ticks, -1 = skipped
    DynArray line_recording[2];  // RobotLinePoint
    int spoiled_recordings;

    // Robot driver.
    DynArray robot_path;  // RobotLinePoint
    int next_line_section;
    int path_index;
    int advance_tick;
    int recovery_count;
    int personality;  // 0 = not a robot
    float start_timer;
    float robot_throttle;
    int lean_limit_tick;
    int followed_lines[4];
    int recovery_stall_tick;  // when a robot riding back came to a stop; -1 = moving

    float total_mass;  // slug, the seven bodies at creation

    // Riding aids.
    float roll_damping;
    float leveling;
    float roll_limit_factor;
    float roll_limit_angle;
    float steering_damping;
    float steering_strength;
    float max_steering_force;
    float direct_steering;
    float slow_damping_speed;
    float slow_damping_factor;
    float landing_damping_falloff;
    float landing_damping_factor;
    float auto_clutch_rpm;
    float front_brake_torque;
    float rear_brake_torque;
    float max_dab_speed;

    // Models (may be NULL), private shape copies (may be NULL), GL textures (0 = none).
    Model *frame_model;
    CollisionShape *frame_shape;
    unsigned bike_texture, bike_normal_map, bike_specular_map;
    Model *fork_upper_model;
    CollisionShape *fork_upper_shape;
    Model *fork_lower_model;
    CollisionShape *fork_lower_shape;
    Model *swingarm_model;
    CollisionShape *swingarm_shape;
    Model *front_wheel_model;
    CollisionShape *front_wheel_shape;
    Model *rear_wheel_model;
    CollisionShape *rear_wheel_shape;
    unsigned wheels_texture, wheels_normal_map, wheels_specular_map;
    Model *rider_head_model;
    Model *rider_body_model;
    Model *rider_body_fp_model;
    CollisionShape *rider_shape;
    unsigned rider_head_texture, rider_head_normal_map, rider_head_specular_map;
    unsigned rider_body_texture, rider_body_normal_map, rider_body_specular_map;
    Model *side_plates_model;
    Model *front_plate_model;
    Model *rider_plate_model;
    unsigned number_texture;
    int number_texture_bytes;  // what making number_texture added to texture_bytes

    char number[BIKE_NUMBER_SIZE];
    int slot;
    // When the bike was made or last made again in a world: of two bikes in
    // one world, the one with the higher stamp comes first in its lists.
    int world_stamp;
    int last_bike_hit_tick;  // -1 = none
    int mishap;
    float landing_damping;
    int crash_timer;  // ticks; 0 = riding
    int crash_age;    // ticks since the rider was thrown
    BikeFoot feet[2];
    float rider_velocity_history[4][3];  // slot = tick mod 4
    int finished;
    float saved_positions[BIKE_BODY_COUNT][3];
    unsigned char flags;

    // Set when a body's state was found not finite: the bike is no longer
    // stepped (logged once).
    int broken;
};

// When 0, bikes load no textures and make no number texture, so bikes can be
// built without a GL context (headless races, tests, build tools). 1 by
// default.
extern int bike_gl_uploads;

// A new bike, already reset; never fails. Each texture name may be NULL.
Bike *bike_create(const char *model_name, int slot, const char *number, const char *rider_body_texture,
                  const char *rider_head_texture, const char *bike_texture, const char *wheels_texture);
// Bodies back to the build pose, inputs and race state cleared, the rider
// put back on the seat.
void bike_reset_pose(Bike *bike);
// The tyres forget what they learnt of their grip against their load (a
// bike put somewhere else: its last ground joints say nothing of the next).
void bike_forget_tyre_grip(Bike *bike);
// Adds the offset to all seven body positions.
void bike_translate(Bike *bike, float dx, float dy, float dz);
// Sets every body's rotation to the axis-angle rotation and rotates its
// position about the world origin by it; for a freshly reset bike, before
// bike_translate. A zero axis is taken as straight up.
void bike_orient(Bike *bike, float x, float y, float z, float angle);
void bike_disable_bodies(Bike *bike);
void bike_enable_bodies(Bike *bike);
// Destroys the bike's bodies and joints and frees everything it owns.
// NULL is ignored.
void bike_free(Bike *bike);
// Attaches the thrown rider's joint again between the rider (on the seat)
// and the frame, keeping what it was set up with. After many throws since
// the race start it is set up anew from the poses of now instead, so that
// the poses noted for it stay few.
void bike_reattach_rider(Bike *bike);
// Makes the bike's bodies and joints again in a world (another, or the same
// one to put them first in its lists) and frees the old ones: every body's state, mass and settings copied bit for bit, its
// joints set up as they were built and given their parameters, the one-tick
// joints on its bodies made again from their notes, all attached in the
// order they were. The bike record keeps its place, so whatever points at
// the bike follows; only body and joint handles change.
void bike_move_to_world(Bike *bike, dWorldID world);

// The model's variant for a chosen texture: base up to its last ".", the
// text between the first two hyphens of the chosen file name, then the
// extension ("@crf250_frame.zm", "@crf250-red-7.png", ".zm" gives
// "@crf250_frame-red.zm"). A new text the caller frees, or NULL.
char *variant_file_name(const char *base, const char *chosen, const char *extension);
// The text with its final suffix replaced (a new text the caller frees), or
// NULL when it does not end with the suffix.
char *replace_suffix(const char *text, const char *suffix, const char *replacement);
// A model with its variant for the chosen texture (which may be NULL);
// NULL with a warning (when warn is set) on failure.
Model *bike_load_model(const char *model_name, const char *texture_name, int warn);

// A world point of a body from a point in its own frame, and a body
// direction in world coordinates; positions and velocities read as floats.
void bike_body_point(dBodyID body, const float local[3], float out[3]);
void bike_body_vector(dBodyID body, const float local[3], float out[3]);
void bike_body_position(dBodyID body, float out[3]);
void bike_body_velocity(dBodyID body, float out[3]);
