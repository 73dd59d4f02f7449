// Models (.zm): triangle meshes with material values, optionally skinned
// with per-vertex bone weights, cached by name with a generation stamp, with
// coarser levels of detail from companion files, drawn through display
// lists, client arrays or immediate mode, and exported to POV-Ray.
//
// A model is the chain of meshes of one file (next_mesh); the first mesh
// stands for the model. Its coarser levels hang from the first mesh
// (next_level), each again a chain of meshes, in ascending distance.
//
// File form (text; white space between numbers is free):
//   "ZM1", or "ZM2 <bone count> <word>" for skinned meshes; then mesh chunks
//   until one cannot be read, each "shininess alpha r g b vertices triangles",
//   the vertices (position, normal, u v, then with bones one weight per
//   bone) and the triangles (three vertex indices). Shininess -1 marks a
//   reflective mesh. The older headerless form is one mesh: "vertices
//   triangles", then vertices and triangles as above.
#pragma once

#include <cstdint>

#include "resources/helpers.h"

struct Stream;

// Counts above these are refused as corrupt data.
constexpr int MODEL_MAX_VERTICES = 1 << 20;
constexpr int MODEL_MAX_TRIANGLES = 1 << 21;
constexpr int MODEL_MAX_BONES = 64;

struct Model {
    const char *name;       // as passed to model_load, stored in the block
    Model *next_mesh;       // next mesh of the same level
    int stamp;              // model_generation when last loaded or found
    int reflective;         // first mesh: any mesh of the file is reflective
    unsigned display_list;  // 0 = none
    int vertex_count;
    int triangle_count;
    int bone_count;  // weights per vertex; 0 = rigid
    float specular[3];
    float alpha;
    float shininess;  // -1 marks a reflective mesh
    // Three floats per vertex each. With bones each array holds two copies:
    // the current (skinned) vertices first, then the bind pose.
    float *positions;
    float *normals;
    float *tangents;
    float *texcoords;  // two per vertex: u and 1 - v
    float *weights;    // bone_count per vertex, summing to 1; NULL when rigid
    uint32_t *indices;  // three per triangle, each below vertex_count
    float level_distance;  // 0 for the model itself
    Model *next_level;     // next coarser level
};

// Cached models (Model pointers) and the generation the race reset advances.
extern DynArray model_cache;
extern int model_generation;
// Grown by every mesh drawn; the world renderer resets them each frame.
extern int model_vertices_drawn;
extern int model_triangles_drawn;
extern int model_meshes_drawn;  // one draw call (list or arrays) a mesh

// The cached model of that name (exact match first, then one that differs
// only in letter case, with a warning), or the file read, cached with its
// levels of detail; NULL when the file cannot be read.
Model *model_load(const char *name);
// Frees every cached model whose stamp is neither 0 nor model_generation.
void models_purge_stale();

// Draws the non-reflective meshes of the level chosen for the distance from
// model_position to the frame's camera, up to the first reflective mesh.
// The caller sets the GL transform; eye and orientation serve only the
// reflective pass. orientation: 3 x 3, rows.
void model_draw(Model *model, const float eye[3], const float model_position[3], const float orientation[9]);
// The same with skinning: each bone maps a bind-pose point p to
// rotation * (p - pivot) + translation (rotation columns are the bone's
// axes: m0 m1 m2 the image of x). Nine floats per rotation, three per pivot
// and translation. Meshes whose bone count differs are drawn unskinned.
void model_draw_skinned(Model *model, const float eye[3], const float model_position[3], const float orientation[9],
                        const float *pivots, const float *translations, const float *rotations, int bone_count);
// Draws the reflective meshes (the environment pass).
void model_draw_reflective(Model *model, const float eye[3], const float model_position[3],
                           const float orientation[9]);
void model_draw_reflective_skinned(Model *model, const float eye[3], const float model_position[3],
                                   const float orientation[9], const float *pivots, const float *translations,
                                   const float *rotations, int bone_count);
int model_has_reflective(const Model *model);
const char *model_name(const Model *model);

// Each triangle of one mesh as a line loop (the editor's wireframes).
void mesh_draw_wireframe(const Model *mesh);
// One POV-Ray "mesh2" block of one mesh (its current positions).
void model_export_pov(const Model *mesh, Stream *stream);

// The parts the loader and the drawers are made of.
// Reads a model file into a mesh chain (no levels, not cached); NULL when
// it cannot be read. A file with bad counts or indices is refused with a
// warning on the console.
Model *model_read_file(const char *name);
// Frees a mesh chain with its levels and display lists.
void model_free(Model *model);
void mesh_compute_tangents(Model *mesh);
// Skins the current vertices from the bind copy; nothing unless the mesh's
// bone count equals bone_count.
void mesh_skin(Model *mesh, const float *pivots, const float *translations, const float *rotations, int bone_count);
void mesh_draw_arrays(const Model *mesh);
void mesh_draw_immediate(const Model *mesh);
// The level drawn for a model at that position (the camera's distance).
Model *model_choose_level(Model *model, const float model_position[3]);
