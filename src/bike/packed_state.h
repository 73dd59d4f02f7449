// A bike's visible state quantised into 39 bytes: frame position and
// attitude, steering, suspension, the rider, the wheels' turn angles, gear,
// throttle, foot or crash phase, and engine speed. Demo files store one per
// rider and tick and the network carries them between players; applying one
// poses all seven bodies directly, so a replayed or remote bike needs no
// physics of its own (its bodies are disabled).
//
// Positions are coded over the loaded terrain: x and z over 0..extent, y
// over min_height..min_height + extent. Every value is clamped to its
// field's range before it is coded (a NaN counts as zero, infinities go to
// the edges), and any byte string decodes to a valid pose, so states read
// from files or the network need no further checks. Values are rounded to
// the nearest step, and chosen so that packing what was applied gives the
// same bytes again.
//
// Layout of the current version (all multi-byte codes least significant
// byte first; qN is a fraction coded in N bits, decoding as code / (2^N-1)):
//   0-8    frame x, y, z            q24 each
//   9-16   frame quaternion w x y z q16 of (c + 1) / 2 each
//   17     steering angle           q8 over -pi/4..pi/4
//   18     swingarm angle           q8 over -swingarm_travel..0
//   19     fork slider              q8 over -fork_travel..0
//   20-25  rider minus frame x y z  q16 over -16..16 ft each
//   26-33  rider quaternion         as bytes 9-16
//   34, 35 front, rear axle angle   q8 over -pi..pi
//   36     status                   riding: gear (bits 0-2), foot down (bit 3),
//                                   throttle x 15 (bits 4-7); crashed: 7 in
//                                   bits 0-2 and the crash phase in bits 4-7
//   37-38  engine speed             q16 over 0..32768 RPM
// The old version (26 bytes, read only) has bytes 0-19 as above, then the
// rider's slide along rider_slide_axis (q8 between rider_slide_min and
// rider_slide_max), both axles, status and engine speed; its rider is turned
// as the frame.
#pragma once

#include "bike/bike.h"

constexpr int PACKED_BIKE_STATE_VERSION = 5;
constexpr int PACKED_BIKE_STATE_OLD_VERSION = 4;
constexpr int PACKED_BIKE_STATE_OLD_SIZE = 26;

// Positions are coded over this range while no terrain is loaded.
constexpr float PACKED_BIKE_STATE_DEFAULT_EXTENT = 4096.0f;

struct PackedBikeState {
    unsigned char bytes[PACKED_BIKE_STATE_SIZE];
};

// Bytes of a state of that version: 39, 26, or 0 for a version no reader
// knows.
int packed_bike_state_size(int version);

// Codes the bike's current state (current version) from its bodies, joints
// and fields.
void bike_pack_state(const Bike *bike, PackedBikeState *out);

// Poses all seven bodies from a state of `version` (4 or 5; a version-4
// state fills the first 26 bytes) and sets the display state: gear,
// throttle, foot, crash phase, engine speed, saved_positions. With
// ticks > 0 (ticks since the previous applied state) and a race tick above
// 0, the bodies also get the velocities that carried them from their
// previous pose; otherwise velocities stay as they were. Returns 0 and
// changes nothing for an unknown version, else 1.
int bike_apply_packed_state(Bike *bike, const PackedBikeState *state, int version, int ticks);

// Moves a remote bike on from its saved_positions by the frame's velocity
// over `ticks` ticks (limited to 0..64), lifted so that the rear tyre does
// not sink into the ground.
void bike_extrapolate_remote(Bike *bike, int ticks);
