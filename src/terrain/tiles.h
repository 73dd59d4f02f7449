// Tile types: the ground texture, friction and rolling-resistance curves,
// thrown dirt and transition word of every tile type, read per track from
// its "tileinfo" file or the older "texturelist".
#pragma once

#include <cstdint>

struct Stream;
struct Terrain;

constexpr int MAX_TILE_TYPES = 256;
constexpr int TILE_CURVE_POINTS = 8;
constexpr int TILE_ROOST_TYPES = 4;

// Smallest curve key a tileinfo point may have (2^-20).
constexpr float TILE_MIN_KEY = 9.536743e-7f;

// One kind of dirt a wheel throws on a tile type. The fade values are kept
// per tick (the file gives them per second).
struct RoostType {
    int mode;  // 0 = empty slot, 1 = roost, 2 = splash
    unsigned texture;  // billboard texture of a clod
    float count;
    float dig;
    float slip_threshold;
    float slow_angle;  // radians
    float fast_angle;  // radians
    float slow_speed;
    float fast_speed;
    float size;
    float grow;
    float drag;
    float vscale;
    float randomize;
    unsigned char r, g, b, a;
    signed char fade_r, fade_g, fade_b, fade_a;
};

// A roost kind with every default of a "roost" line and the given mode and
// texture (the texture of "@roost.png" in the files' defaults).
RoostType roost_type_default(int mode, unsigned texture);

// Reads a tileinfo file into the tile tables of the terrain, sets tile_count
// and the transition words. Bad lines are reported on the console and
// skipped; returns 1.
int tileinfo_parse(Terrain *terrain, Stream *stream);

// Reads the legacy texturelist file: one tile type per line.
void texturelist_read(Terrain *terrain, Stream *stream);

// The transition word of a tile type from its texture name: bits 16..23 the
// base type, bits 8..15 the other type, bits 0..3 the corner mask (corner k
// of the four mask digits is bit 3 - k). Names are compared by their file
// names, so a leading "/" (the transition names keep one) on `name` or on
// the entries of `names` plays no part; NULL entries match nothing.
// -1 when the name matches no base (the caller then gives the type its plain
// word); TILE_NO_OTHER_WORD when the base matches but the part after it
// names no tile type.
int tile_transition_word(const char *name, const char *const *names, int count);

// The word of a name whose base matches while its other part names no tile
// type: all bits from 8 up set (base and other read as 255), no corners.
constexpr int TILE_NO_OTHER_WORD = -256;

// The plain word of tile type t: base and other both t, no corners.
constexpr int tile_plain_word(int t)
{
    return (t << 16) | (t << 8);
}
