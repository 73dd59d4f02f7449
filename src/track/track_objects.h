// The objects that furnish a track besides its terrain: billboards
// (camera-facing textured quads standing on the ground) and statues (placed
// models with a texture, optional normal and specular maps, an optional
// collision shape and an orientation that follows the terrain), the statue
// grid that finds the statues near a point, and the track's "billboards" and
// "statues" files.
//
// billboards file: entries "[x y_offset z] height aspect field", where the
// field is a texture name, optionally prefixed "#rrggbb#" for a colour.
// statues file: entries "[x y_offset z] angle model texture shape", shape
// "null" for none.
#pragma once

#include <cstdint>

#include "resources/helpers.h"

struct Model;
struct CollisionShape;

// The first billboards of every track: one per roost clod of the particle
// pool, clod k owning billboard k.
constexpr int ROOST_BILLBOARD_COUNT = 2000;

constexpr int STATUE_GRID_SIDE = 8;
constexpr int STATUE_GRID_CELLS = STATUE_GRID_SIDE * STATUE_GRID_SIDE;

// A statue whose angle is at least this turns to face the camera.
constexpr float STATUE_FACING_ANGLE = 3.25f;

struct Billboard {
    float position[3];  // foot of the quad; y = terrain height + y_offset when made
    float height;       // feet
    float y_offset;     // height above the terrain
    float aspect;       // width / height
    int32_t sort_key;   // depth key: an integer, radix-sorted by the billboard pass, which writes it each frame
    unsigned texture;   // GL id, 0 = none
    unsigned char color[4];  // RGBA
    // The texture name it was made with (interned, without the colour
    // prefix), NULL for none: saving writes this name back even when the
    // texture failed to load.
    const char *texture_name;
};

struct Statue {
    Model *model;            // NULL when it failed to load
    CollisionShape *shape;   // shared instance (shape_instance_shared), NULL = no collisions
    unsigned texture;
    unsigned normal_map;     // 0 = none
    unsigned specular_map;   // 0 = none
    float position[3];       // y = terrain height + y_offset
    float y_offset;
    float angle;             // yaw, radians (see orient_on_terrain for the special ranges)
    float orientation[3][3]; // rotation, rows
    float facing_distance;   // 2^angle for a statue that faces the camera, else 0
    int last_hit_tick;       // tick of the last rider collision
    // The names it was made with (interned; NULL for none), kept so that
    // saving writes back what the file said even when a load failed.
    const char *model_name;
    const char *texture_name;
    const char *shape_name;
};

struct TrackObjects {
    DynArray billboard_order;  // int32_t, two per billboard: the billboard pass's sort buffer
    DynArray billboards;       // Billboard
    DynArray statues;          // Statue
    // The first statue and billboard of the track's own files; the ones
    // before them are the loader's (start-gate statues, roost clods, flaggers).
    int first_file_statue;
    int first_file_billboard;
};

extern TrackObjects track_objects;

// Cell (cx, cz) at index cx + 8 * cz holds the int indices of the statues
// with a shape whose bounding circle touches it. The grid spans the middle
// three quarters of the field; beyond that the edge cells go on.
extern DynArray statue_grid[STATUE_GRID_CELLS];

inline Billboard *track_billboard(int index)
{
    return static_cast<Billboard *>(dynarray_at(&track_objects.billboards, index));
}

inline Statue *track_statue(int index)
{
    return static_cast<Statue *>(dynarray_at(&track_objects.statues, index));
}

// Appends a billboard standing at (x, z), y_offset above the terrain. The
// texture field may carry a "#rrggbb#" colour prefix; NULL gives no texture.
// Returns its index. An array that cannot grow stops the program as
// xmalloc does.
int add_billboard(float x, float y_offset, float z, float height, float aspect, const char *texture_field);

// Appends a statue: texture, normal and specular maps found by the texture
// name (or the model name), model, shared shape instance (NULL or failing: no
// collisions, with a console warning when named), height from the terrain
// and orientation. A model or shape name that track_data_name_usable
// refuses (an absolute path, "..", a pipe or a device) is not opened: no
// model, no shape. Returns its index; an array that cannot grow stops the
// program as xmalloc does.
int add_statue(float x, float y_offset, float z, float angle, const char *model_name, const char *texture_name,
               const char *shape_name);

// After the statue was moved or turned: y from the terrain and y_offset,
// orientation from orient_on_terrain.
void reseat_statue(Statue *statue);

// Every statue as never hit by a rider, as the track load makes it (last
// hit tick 0). A race start calls it: a hit in the race before, at a tick
// number the new race also reaches, is no hit in the new race.
void statues_clear_hits();

// The rotation (rows) of an object at (x, z) with yaw `angle`:
//   angle >= 3.25      identity (the object turns to the camera when drawn);
//   angle <= -2 pi     upright, turned by the angle;
//   otherwise          tilted to the terrain's slope, turned by the angle.
// Columns: right, up, forward; on level ground (cos a, 0, -sin a),
// (0, 1, 0), (sin a, 0, cos a).
void orient_on_terrain(float out[3][3], float x, float z, float angle);

// When name ends with suffix, the texture named by name without the suffix
// followed by replacement; otherwise, or when that fails, 0.
unsigned texture_load_variant(const char *name, const char *suffix, const char *replacement);

// Read the track's billboards and statues files (data paths), appending
// their entries; reading stops at the first entry that does not read in
// full.
void load_billboards(const char *path);
void load_statues(const char *path);

// One entry of a statues file as read: position (x, height above the
// terrain, z) and angle, then the model, texture and shape names ("NULL"
// and "null" name no model and no shape).
struct StatueEntry {
    float values[4];
    char model[1024], texture[1024], shape[1024];
};
struct Stream;
// Reads the next statues file entry; false at the end of the file and at
// the first entry that does not read in full or holds a number that is not
// finite, where load_statues stops too.
bool read_statue_entry(Stream *in, StatueEntry *entry);

// Write the track's own objects (from first_file_billboard and
// first_file_statue on) into the current track's folder, atomically (a
// failed write keeps the old file). Each object is written with the names it
// was made with; an object with no texture name is left out. 1 on success;
// 0 with a console line ("Can't open 'billboards'", or "Error writing
// 'billboards'" when the file could not be written in full).
int save_billboards();
int save_statues();

// Enters a statue with a shape in every grid cell its bounding circle
// touches.
void statue_grid_add(int index);
// Empties all 64 cells and adds every statue again in index order.
void statue_grid_rebuild();
// The grid cell of a world coordinate (x or z) on a field of that extent.
int statue_grid_cell(float coordinate, float extent);
