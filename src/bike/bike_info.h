// The built-in bike models: one BikeInfo record per model, the lookups by
// name and the workshop read-outs of the suspension ranges.
//
// Units: feet, slugs, seconds, radians; torques in lb·ft; engine speeds in
// RPM where so named. Body coordinates: +Y up, −Z forward, X along the axles,
// the ground under the wheels near y = 0. Of paired points index 0 is the
// left one.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int BIKE_INFO_COUNT = 18;
constexpr int BIKE_GEAR_COUNT = 6;
// Torque curves: entry i stands for i × 500 RPM, looked up by nearest entry.
constexpr int BIKE_TORQUE_ENTRIES = 50;
constexpr int BIKE_TORQUE_RPM_STEP = 500;
// The rider body's rest pose: nine joint points, then five zero floats.
constexpr int BIKE_REST_POSE_FLOATS = 32;

struct BikeWheelInfo {
    float pos[3];       // body position of the wheel and its axle
    float tyre_radius;  // radius of the tyre's centre circle
    float tube_radius;  // radius of the tyre's tube
    float tyre_mass;
    float hub_radius;
    float hub_mass;
};

struct BikeInfo {
    const char *name;  // unique within the table
    BikeWheelInfo front_wheel;
    BikeWheelInfo rear_wheel;
    float frame_pos[3];
    float frame_mass;     // the frame alone; the rider's mass is shared in when built
    float frame_size[3];  // edges of the frame's box; [0] also spaces the swingarm arms
    float fork_upper_pos[3];  // steering head; steering and fork axes run from fork_lower_pos to here
    float swingarm_pos[3];
    float swingarm_pivot[3];  // swingarm hinge anchor on the frame
    float fork_lower_pos[3];  // front axle carrier
    float fork_width;         // leg spacing; a leg's radius is fork_width / 8
    float fork_length;        // a leg's cylinder is 2/3 of this long
    float fork_mass;          // both legs
    float fork_spring_min, fork_spring_max;    // lb/ft, both legs together
    float fork_preload_min, fork_preload_max;  // ft
    float fork_oil_min, fork_oil_max;          // ft of air gap; the range runs downward
    float fork_compression_damping;            // lb·s/ft
    float fork_rebound_damping;                // lb·s/ft
    float fork_travel;                         // slider moves between −fork_travel and 0
    float swingarm_mass;                       // ONE arm; the swingarm body carries two
    float shock_spring_min, shock_spring_max;  // lb/ft
    float shock_preload_min, shock_preload_max;  // ft
    float shock_compression_damping;
    float shock_rebound_damping;
    float swingarm_travel;  // rad; the hinge moves between −swingarm_travel and 0
    float linkage_ratio_start, linkage_ratio_end;
    float primary_ratio;  // crankshaft to gearbox
    float countershaft_teeth;
    float rear_sprocket_teeth;
    float gear_ratios[BIKE_GEAR_COUNT];  // 0 or less: the model has no such gear
    float engine_inertia;                // slug·ft²
    float torque_closed[BIKE_TORQUE_ENTRIES];
    float torque_open[BIKE_TORQUE_ENTRIES];
    float downshift_rpm;
    float upshift_rpm;
    float rev_limit_rpm;  // data only
    int32_t two_stroke;
    float rider_slide_axis[3];  // frame coordinates, not normalised
    float rider_pos[3];
    float rider_slide_min, rider_slide_max;
    float rider_mass;
    const char *frame_model;
    const char *frame_shape;
    const char *bike_texture;
    const char *fork_upper_model;
    const char *fork_upper_shape;
    const char *fork_lower_model;
    const char *fork_lower_shape;
    const char *swingarm_model;
    const char *swingarm_shape;
    const char *front_wheel_model;
    const char *front_wheel_shape;
    const char *rear_wheel_model;
    const char *rear_wheel_shape;
    const char *wheels_texture;
    const char *rider_head_model;
    const char *rider_head_texture;
    const char *rider_body_model;
    const char *rider_body_fp_model;  // first-person rider body
    const char *rider_shape;
    const char *rider_body_texture;
    const char *side_plates_model;
    const char *front_plate_model;
    const char *rider_plate_model;
    float head_pivot[3];    // neck point, rider-body coordinates
    float shoulders[2][3];  // rider-body coordinates
    float hips[2][3];       // rider-body coordinates
    float grips[2][3];      // upper fork coordinates
    float pegs[2][3];       // frame coordinates
    float upper_arm_length, forearm_length;
    float thigh_length, shin_length;
    const float *rider_rest_pose;  // BIKE_REST_POSE_FLOATS floats, shared by all records
    uint32_t reserved[4];          // zero; not copied into a bike
};

// How much of a record a bike copies: everything up to and including
// rider_rest_pose.
constexpr size_t BIKE_INFO_COPY_SIZE = offsetof(BikeInfo, reserved);

// The eighteen records in table order, then a null pointer.
extern const BikeInfo *const bike_info_table[BIKE_INFO_COUNT + 1];

// The record named exactly so (case-sensitive), or NULL.
const BikeInfo *bike_info_find(const char *name);

// The record for building a bike: the exact match, or else the first record
// whose name contains "125" (when the requested name does) or "250f", or else
// the first record; a fallback is reported on the console. Never NULL.
const BikeInfo *bike_info_lookup(const char *name);

// Workshop read-outs: the fraction is clamped to 0..1 and placed in the
// record's range. Spring rates in kg/mm (the fork's per leg), lengths in mm.
float bike_info_fork_spring_rate(const BikeInfo *info, float fraction);
float bike_info_fork_preload_mm(const BikeInfo *info, float fraction);
float bike_info_fork_oil_level_mm(const BikeInfo *info, float fraction);
float bike_info_shock_spring_rate(const BikeInfo *info, float fraction);
float bike_info_shock_preload_mm(const BikeInfo *info, float fraction);
float bike_info_countershaft_teeth(const BikeInfo *info);
float bike_info_rear_sprocket_teeth(const BikeInfo *info);
