// Wheel particles and roost clods. A spinning or sliding wheel throws dirt
// by the roost kinds of the tile type under its contact: each clod is a
// small record with a position and a velocity that drives one of the
// billboards the track loader reserves for it, flies under gravity and drag
// and is dropped when it falls below the ground. With options.erode a clod
// takes its earth from the ground where it starts and puts it back where it
// lands. The pool is fixed: when every clod flies, no new one is made.
#pragma once

#include "track/track_objects.h"

struct Bike;
struct RoostType;
struct WheelContact;

// One clod, roost_clods[k] for k = 0 .. ROOST_BILLBOARD_COUNT - 1.
struct RoostClod {
    float pos[3];    // world
    float vel[3];    // ft/s
    int billboard;   // its billboard in track_objects.billboards (k); used only while that many exist
    unsigned char amount;  // earth carried, in 1/1020 ft of volume weight
    const RoostType *type;  // the kind it was thrown as
    RoostClod *next;        // on the free or the active list
};

extern RoostClod roost_clods[ROOST_BILLBOARD_COUNT];
// Every clod is on exactly one of the two lists.
extern RoostClod *roost_free_list;
extern RoostClod *roost_active_list;

// Puts every clod back on the free list (clod k owning billboard k) and
// clears the texture of every clod's billboard that exists. Race start.
void roost_clear();

// Throws dirt from both wheels of the bike for this tick: a budget of
// options.roost_frequency / 100 clods per wheel and kind (and one more in
// the share of ticks the remainder gives), the front wheel's spray within
// pi/8 of its contact, the rear's within a whole turn. contacts_valid is 0
// for a bike driven by recorded or network states: its wheels are then
// tested against the ground here. NULL, or no ground, throws nothing.
void bike_emit_wheel_particles(Bike *bike, int contacts_valid);

// One wheel's dirt: at most `budget` clods of each roost kind of the tile
// under the contact, a roost kind's spray turned at most `spray_limit`
// radians round the axle from the contact point.
void wheel_emit_particles(WheelContact *contact, int contacts_valid, int budget, float spray_limit);

// Starts a clod at p with velocity v, carrying `amount` feet of earth
// (limited to 0..0.25) taken from the ground under p when eroding, its
// billboard showing the kind. 0 when the pool is empty or p or v is not
// finite (no clod is taken then), else 1.
int roost_spawn(const float p[3], const float v[3], float amount, const RoostType *type);

// Moves every flying clod one tick: drag and gravity, its billboard grown
// and faded; a falling clod that is below the ground lands (its billboard
// cleared, its earth dropped when eroding) and goes back to the pool. A
// clod whose position or velocity would no longer be finite goes back at
// once, its earth dropped where it was last seen. Without a ground every
// clod goes back.
void roost_update();

// The clods now on the active list.
int roost_active_count();
