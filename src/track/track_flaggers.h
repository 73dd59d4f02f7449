// The flaggers of the loaded track: billboards whose pictures the world
// renderer changes. The start flagger walks off the start line when the gate
// drops, the finish flagger shows the laps left, and corner flaggers wave a
// warning while a rider who must pass one of their gates next is down.
// Read from the track's "flaggers" file:
//   start:   "[from] [to] height aspect walk_time" and five texture names;
//   finish:  "[x y z] height aspect" and four texture names;
//   corners: any number of "[x y z] height aspect g1 g2 g3 g4" and two
//            texture names (normal, warning).
// Positions give x, the height above the terrain, z.
#pragma once

#include "resources/helpers.h"

constexpr int START_FLAGGER_TEXTURES = 5;
constexpr int FINISH_FLAGGER_TEXTURES = 4;
constexpr int CORNER_FLAGGER_GATES = 4;

struct StartFlagger {
    int billboard;  // -1 = none
    unsigned textures[START_FLAGGER_TEXTURES];
    float walk_from[3];
    float walk_to[3];
    float walk_time;  // seconds
};

struct FinishFlagger {
    int billboard;  // -1 = none
    unsigned textures[FINISH_FLAGGER_TEXTURES];
};

struct CornerFlagger {
    int billboard;
    unsigned texture;
    unsigned warning_texture;
    int gates[CORNER_FLAGGER_GATES];  // timing gate indices, -1 = none
};

extern StartFlagger start_flagger;
extern FinishFlagger finish_flagger;
extern DynArray corner_flaggers;  // CornerFlagger

// Resets the flaggers, then reads the flaggers file (a data path): each
// flagger read in full gets its billboard and textures. Reading stops
// silently at the first item that does not read. Corner flagger gate indices
// are brought into -1..gate_count - 1 of the timing read before.
void load_flaggers(const char *path);

// No start or finish flagger; the corner flaggers emptied.
void flaggers_reset();
