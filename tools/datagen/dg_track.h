// Tracks of the default data set: the description record that every track is
// made from, and the builder that turns one into a height field, tile map,
// shadows, shading, timing gates, starting gates and track-side objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "terrain/terrain_light.h"

// ---- description ------------------------------------------------------------

// The lap is a closed polygon of corners; each corner is rounded by an arc of
// its radius, tangent to both straights. A berm height above 0 raises the
// outside of the turn.
struct DgCorner {
    float x, z;
    float radius;
    float berm;
};

enum DgFeatureKind {
    DG_DOUBLE,    // takeoff, a gap, a landing mound
    DG_TABLETOP,  // takeoff, a flat top, a landing face
    DG_WHOOPS,    // `count` rounded bumps, 12 ft apart
    DG_RHYTHM,    // `count` rollers of varying height, to be jumped in combinations
};

// A jump section on a straight: the straight that leaves corner `straight`,
// starting `offset` feet after the end of that corner's arc.
struct DgFeature {
    DgFeatureKind kind;
    int straight;
    float offset;
    float height;
    int count;
};

// A round hill of the natural ground (a cosine bell).
struct DgHill {
    float x, z;
    float height;
    float radius;
};

struct DgTrackDesc {
    const char *name;   // the track folder
    const char *title;  // the first line of `desc`
    int levels;         // height field level: 2^levels tiles a side
    float spacing;      // feet between vertices
    uint32_t seed;

    const DgCorner *corners;
    int corner_count;
    // The start chute runs straight into the lap at this corner: it continues
    // the straight that leaves the corner backwards, and its starting gate
    // stands `chute_length` feet before the corner's vertex.
    int start_corner;
    float chute_length;
    int start_slots;
    float slot_spacing;
    float chute_width;    // width of the chute at the starting gate
    float finish_offset;  // the finish line stands this far before the start corner's arc

    float track_width;
    float bank_width;      // the band of bank tiles beside the track
    float shoulder_width;  // over which the ground blends from the track to the natural ground
    float lip_height;      // the ridge of dirt along the track's edges
    float track_cut;       // the track surface lies this far above (below when negative) the smoothed ground

    float undulation;  // amplitude of the natural ground's rolling, feet
    float roughness;   // small bumps of the natural ground, feet
    const DgHill *hills;
    int hill_count;
    float edge_rise;  // the ground climbs this much towards the field's edges

    const DgFeature *features;
    int feature_count;

    int tree_count;
    int crowd_count;
    bool hay_bales;

    // Lighting: the sun (towards it), its colour, ambient light and fog.
    float sun_vector[3];
    float sun_color[3];
    float ambient[3];
    float global_ambient[3];
    float fog_color[3];
    float fog_density;
};

int dg_track_desc_count();
const DgTrackDesc *dg_track_desc(int index);
const DgTrackDesc *dg_track_desc_find(const char *name);

// ---- built track ------------------------------------------------------------

struct DgPathSample {
    float x, z;
    float tx, tz;  // unit tangent in riding direction
    float s;       // feet from the path's start
    float half_width;
    float berm;    // signed: > 0 raises the right side (riding direction), < 0 the left
    float height;  // track surface height on the centre line
    int corner;    // corner of the arc this sample lies on, -1 on a straight
    int straight;  // straight this sample lies on (the one leaving that corner), -1 on an arc
};

struct DgPath {
    std::vector<DgPathSample> samples;
    float length = 0.0f;
    bool closed = false;
};

struct DgGate {
    float x, y, z;
    float dx, dz;
    float radius;
    int path;  // 0 main lap, 1 start chute
    float s;
};

struct DgSlot {
    float x, z;
    float angle;
};

struct DgBillboard {
    float x, y_offset, z;
    float height, aspect;
    std::string texture;  // with a "#rrggbb#" colour prefix when tinted
};

struct DgStatue {
    float x, y_offset, z;
    float angle;
    std::string model, texture, shape;
};

struct DgDecal {
    float x, z;
    float angle, size, aspect;
    std::string texture;
};

struct DgStartFlagger {
    float from[3], to[3];
    float height, aspect, walk_time;
};

struct DgPlacedFlagger {
    float x, y, z;
    float height, aspect;
    int gates[4];
};

// Per vertex: the nearest piece of track.
struct DgNearest {
    float edge;  // distance beyond the track's edge (negative on the track), feet
    float s;     // position along that path
    float offset;  // signed distance from the centre line, > 0 to the right
    int path;      // 0 main, 1 chute, -1 none within reach
};

struct DgTrack;

// Feet of the straight that a jump section covers.
float dg_feature_length(const DgFeature &f);
// For a jump section (a double or a tabletop): where it takes off and where
// a jump should land, feet from the section's start; false for the others.
bool dg_feature_jump(const DgFeature &f, float *lip, float *landing);
// Lap distance where the straight leaving that corner begins; -1 = none.
float dg_straight_start(const DgTrack &t, int straight);

struct DgTrack {
    const DgTrackDesc *desc = nullptr;
    int levels = 0;
    int size = 0;   // N vertices a side
    int tiles = 0;  // T tiles a side
    float spacing = 0.0f;
    float extent = 0.0f;

    DgPath main;   // the lap, starting where the chute joins it
    DgPath chute;  // from behind the starting gate to the join
    float chute_gate_s = 0.0f;  // position of the gate line along the chute
    float finish_s = 0.0f;

    std::vector<DgNearest> nearest;
    std::vector<float> heights;  // as the game reads them back from the files
    std::vector<uint16_t> samples;
    float min_height = 0.0f, max_height = 0.0f;
    std::vector<uint8_t> tilemap;
    std::vector<uint8_t> shadows;  // 0 = fully lit
    std::vector<uint8_t> shading;  // RGB per vertex, half intensity
    TerrainLight light{};

    std::vector<DgGate> gates;
    std::vector<int> first_lap, normal_lap;
    std::vector<DgSlot> slots;
    DgStartFlagger start_flagger{};
    DgPlacedFlagger finish_flagger{};
    std::vector<DgPlacedFlagger> corner_flaggers;
    std::vector<DgBillboard> billboards;
    std::vector<DgStatue> statues;
    std::vector<DgDecal> decals;
};

// Builds the track; on a layout fault (straights too short for their
// corners, a feature off its straight, track sections too close, a gate that
// reaches another part of the track) prints the fault and returns NULL.
std::unique_ptr<DgTrack> dg_track_build(const DgTrackDesc *desc);

// A summary of the built track: sizes, lap length, gates, objects.
std::string dg_track_report(const DgTrack &track);

// The track's light as the game holds it after loading the lighting file:
// the numbers as its text reads back, the sun normalised by the loader's own
// call. The shading is baked with it, so relighting reproduces it exactly.
TerrainLight dg_track_light(const DgTrackDesc *desc);

// Writes the points series over the default tracks ("rutline_cup.series").
struct DgOutput;
void dg_write_series(DgOutput &out);

// Surface height of the centre line, berm and half width at position s.
DgPathSample dg_path_at(const DgPath &path, float s);

// Tile materials and the tile types made of them.
enum DgMaterial { DG_DIRT = 0, DG_GRASS = 1, DG_BANK = 2, DG_MATERIAL_COUNT = 3 };

struct DgTileType {
    std::string texture;  // data name of the tile texture
    int base, other;      // materials
    int mask;             // corners of the other material: 8 (low x, low z), 4 (high x, low z), 2 (low x, high z), 1 (high x, high z)
    int variant;          // 0 for the plain texture, n for "-altn"
};

// The tile types shared by every track, in tileinfo order.
const std::vector<DgTileType> &dg_tile_types();
// Index of the tile type with these corner materials (low x/low z, high x/low z, low x/high z, high x/high z).
int dg_tile_type_for_corners(const int corners[4], uint32_t variant_hash);
