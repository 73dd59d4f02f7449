/*
 * Loads triangle models from text files, caches them by name and draws them through OpenGL.
 * model_load searches model_cache first and otherwise reads the file into MeshData, from which
 * mesh_build packs each mesh into one block with tangents and, where its vertices stay fixed, a
 * display list. A model is the first mesh of a next_mesh chain; its distance levels hang off
 * next_level, and each of them is such a chain too. Drawing picks a level by camera distance,
 * skins it when bone rotations are given, and takes lit and reflective meshes in separate passes.
 * Building and freeing meshes can issue GL calls, so both need a current context.
 */
#include "resources/model.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "resources/data_dir.h"
#include "resources/gl_ext.h"
#include "resources/shared_state.h"
#include "resources/stream.h"

// Holds pointers to the models model_load has read and owns them. Distance levels are not entries
// here; they belong to their model and go with it in model_free.
DynArray model_cache = {nullptr, 0, 0, DYNARRAY_POINTER_SIZE};
// model_load stamps a model with this value on each request, and models_purge_stale drops models
// whose stamp differs. After a change of generation, models still wanted therefore have to be
// requested again before the purge. A stamp of 0 exempts a model from purging.
int model_generation;
// The drawing functions add to these three counters and do not reset them.
int model_vertices_drawn;
int model_meshes_drawn;
int model_triangles_drawn;

namespace {

// Serves mesh_compute_tangents twice: as the smallest texture determinant it divides by, and as
// the length of the tangent used when there is no gradient.
constexpr float TINY = 1.0f / 1048576.0f;  // 2^-20
constexpr float TWO_PI = 6.28318530717958647692f;
// A marker in the file's shininess field, not an exponent. It is compared exactly, which works
// because -1 has an exact float form.
constexpr float REFLECTIVE_SHININESS = -1.0f;
constexpr float GL_MAX_SHININESS = 128.0f;  // the largest shininess GL accepts

// Judges this one mesh by its shininess. The reflective field cannot replace this test, because
// read_zm overwrites it on the first mesh with the answer for the whole chain.
bool is_reflective(const Model *mesh)
{
    return mesh->shininess == REFLECTIVE_SHININESS;
}

void warn_bad(const char *name, const char *what)
{
    console_printf("Warning: bad model %.800s: %s", name, what);
}

// What a mesh holds while it is read, before its block is allocated: the
// vectors grow with the data actually present, so a count that promises
// more than the file holds costs nothing before the short read shows it.
struct MeshData {
    // These defaults are what a headerless model gets, since read_legacy reads only counts and
    // mesh data; mesh_read_chunk overwrites all three fields.
    float shininess = 32;
    float alpha = 1;
    float specular[3] = {1, 1, 1};
    int vertex_count = 0;
    int triangle_count = 0;
    std::vector<float> positions, normals, texcoords, weights;
    std::vector<uint32_t> indices;
};

// READ_BAD means a warning has been printed already. READ_SHORT from read_mesh_body has not been
// reported yet, so its callers print "mesh cut short".
enum ReadResult { READ_OK, READ_END, READ_SHORT, READ_BAD };

// Runs before anything is sized from the counts. Zero passes for both, so later code has to cope
// with a mesh without vertices or triangles.
bool counts_valid(const char *name, int vertices, int triangles)
{
    if (vertices < 0 || vertices > MODEL_MAX_VERTICES) {
        warn_bad(name, "vertex count out of range");
        return false;
    }
    if (triangles < 0 || triangles > MODEL_MAX_TRIANGLES) {
        warn_bad(name, "triangle count out of range");
        return false;
    }
    return true;
}

// The vertices and triangles of a mesh whose counts are in data.
ReadResult read_mesh_body(Stream *stream, const char *name, int bones, MeshData &data)
{
    int vertices = data.vertex_count, triangles = data.triangle_count;
    constexpr int RESERVE_LIMIT = 4096;
    // Reserves for at most 4096 vertices, whatever the header says. Larger meshes grow the vector
    // as their data arrives.
    data.positions.reserve(static_cast<size_t>(std::min(vertices, RESERVE_LIMIT)) * 3);
    for (int v = 0; v < vertices; v++) {
        float p[3], n[3], uv[2];
        if (stream_scanf(stream, "%f %f %f %f %f %f %f %f", &p[0], &p[1], &p[2], &n[0], &n[1], &n[2], &uv[0],
                         &uv[1]) != 8)
            return READ_SHORT;
        data.positions.insert(data.positions.end(), p, p + 3);
        data.normals.insert(data.normals.end(), n, n + 3);
        data.texcoords.push_back(uv[0]);
        // Flips the second texture coordinate, so 0.25 in the file is stored as 0.75. Later users,
        // the POV export included, see the flipped value.
        data.texcoords.push_back(1.0f - uv[1]);
        if (bones > 0) {
            size_t first = data.weights.size();
            float sum = 0;
            for (int b = 0; b < bones; b++) {
                float w;
                if (stream_scanf(stream, "%f", &w) != 1)
                    return READ_SHORT;
                data.weights.push_back(w);
                sum += w;
            }
            // Scales the vertex's weights to a sum of 1, which mesh_skin relies on because it adds
            // weighted positions without dividing. Weights 1 and 3 become 0.25 and 0.75. If the
            // sum is 0, the bones share evenly: 4 bones get 0.25 each.
            for (int b = 0; b < bones; b++) {
                float &w = data.weights[first + static_cast<size_t>(b)];
                w = sum != 0 ? w / sum : 1.0f / static_cast<float>(bones);
            }
        }
    }
    for (int t = 0; t < triangles; t++) {
        int index[3];
        if (stream_scanf(stream, "%d %d %d", &index[0], &index[1], &index[2]) != 3)
            return READ_SHORT;
        // Tangent building, drawing and export index the vertex arrays without a check of their
        // own, so one bad index rejects the mesh here.
        for (int i : index) {
            if (i < 0 || i >= vertices) {
                warn_bad(name, "triangle index out of range");
                return READ_BAD;
            }
            data.indices.push_back(static_cast<uint32_t>(i));
        }
    }
    return READ_OK;
}

// One block for the record, its arrays and its name.
Model *mesh_allocate(const char *name, int vertices, int triangles, int bones)
{
    size_t nv = static_cast<size_t>(vertices), nt = static_cast<size_t>(triangles);
    // A skinned mesh stores positions, normals and tangents twice: the first copy is the pose to
    // draw, the second the bind pose mesh_skin reads from.
    size_t copies = bones > 0 ? 2 : 1;
    // Three arrays of 3 floats per vertex and copy, then 2 texture coordinates and one weight per
    // bone. With 100 vertices and 2 bones that is 1800 + 200 + 200 = 2200 floats; without bones it
    // is 900 + 200 = 1100. The pointer steps below must add up to the same total.
    size_t floats = nv * 3 * copies * 3 + nv * 2 + nv * static_cast<size_t>(bones);
    size_t name_size = std::strlen(name) + 1;
    static_assert(sizeof(Model) % alignof(float) == 0, "arrays follow the record");
    size_t bytes = sizeof(Model) + floats * sizeof(float) + nt * 3 * sizeof(uint32_t) + name_size;
    char *block = static_cast<char *>(xmalloc(bytes));
    // Built in place at the start of the block, so mesh_free_one can release record, arrays and
    // name with a single free. That free runs no destructor, so Model must not gain members that
    // need one.
    Model *mesh = new (block) Model{};
    float *f = reinterpret_cast<float *>(block + sizeof(Model));
    mesh->positions = f;
    f += nv * 3 * copies;
    mesh->normals = f;
    f += nv * 3 * copies;
    mesh->tangents = f;
    f += nv * 3 * copies;
    mesh->texcoords = f;
    f += nv * 2;
    mesh->weights = bones > 0 ? f : nullptr;
    f += nv * static_cast<size_t>(bones);
    mesh->indices = reinterpret_cast<uint32_t *>(f);
    // The name goes last because it has no alignment needs; ahead of the float or index arrays it
    // could misalign them.
    char *stored_name = reinterpret_cast<char *>(mesh->indices + nt * 3);
    std::memcpy(stored_name, name, name_size);
    mesh->name = stored_name;
    mesh->vertex_count = vertices;
    mesh->triangle_count = triangles;
    mesh->bone_count = bones;
    return mesh;
}

// Copies the collected data into a block of its own, so data can be dropped afterwards. The arrays
// must be filled before the tangents are computed, and the tangents before the display list is
// compiled.
Model *mesh_build(const char *name, int bones, const MeshData &data)
{
    Model *mesh = mesh_allocate(name, data.vertex_count, data.triangle_count, bones);
    size_t n3 = static_cast<size_t>(data.vertex_count) * 3;
    mesh->shininess = data.shininess;
    mesh->alpha = data.alpha;
    std::memcpy(mesh->specular, data.specular, sizeof mesh->specular);
    mesh->reflective = is_reflective(mesh);
    // Vectors of an empty mesh may return a null data pointer, which memcpy must not be given even
    // for zero bytes.
    if (n3 > 0) {
        std::memcpy(mesh->positions, data.positions.data(), n3 * sizeof(float));
        std::memcpy(mesh->normals, data.normals.data(), n3 * sizeof(float));
        // Both copies start out as the bind pose, so a skinned mesh drawn before its first
        // mesh_skin call appears unposed.
        if (bones > 0) {
            std::memcpy(mesh->positions + n3, data.positions.data(), n3 * sizeof(float));
            std::memcpy(mesh->normals + n3, data.normals.data(), n3 * sizeof(float));
            std::memcpy(mesh->weights, data.weights.data(), data.weights.size() * sizeof(float));
        }
        std::memcpy(mesh->texcoords, data.texcoords.data(), data.texcoords.size() * sizeof(float));
    }
    if (!data.indices.empty())
        std::memcpy(mesh->indices, data.indices.data(), data.indices.size() * sizeof(uint32_t));
    mesh_compute_tangents(mesh);
    // Vertex data that changes (skinned meshes, and reflective meshes whose
    // environment coordinates are computed here) is drawn without a list.
    if (bones == 0 && (gl_caps.fragment_shader || mesh->shininess >= 0)) {
        // glGenLists returns 0 when it cannot provide a list. The mesh then keeps display_list 0,
        // and draw_mesh sends its vertices on each draw instead.
        mesh->display_list = glGenLists(1);
        if (mesh->display_list) {
            glNewList(mesh->display_list, GL_COMPILE);
            // glDrawElements reads the arrays while the list is compiled, so later changes to them
            // would not show. Whether tangents are included is also settled at this moment.
            mesh_draw_arrays(mesh);
            glEndList();
        }
    }
    return mesh;
}

// One chunk of a "ZM" file, read and built into a mesh: READ_END when no
// chunk starts here.
ReadResult mesh_read_chunk(Stream *stream, const char *name, int bones, Model **mesh)
{
    float s, a, r, g, b;
    int vertices, triangles;
    // No converted field, whether at the end of the file or at text that is not a number, ends the
    // chain quietly. One to six fields mean a chunk that began but broke off, which is reported.
    int got = stream_scanf(stream, "%f %f %f %f %f %d %d", &s, &a, &r, &g, &b, &vertices, &triangles);
    if (got <= 0)
        return READ_END;
    if (got < 7) {
        warn_bad(name, "mesh header cut short");
        return READ_SHORT;
    }
    if (!counts_valid(name, vertices, triangles))
        return READ_BAD;
    MeshData data;
    data.shininess = s;
    // The file's alpha counts only for reflective meshes; others get 1 whatever the file says.
    data.alpha = s == REFLECTIVE_SHININESS ? a : 1.0f;
    data.specular[0] = r;
    data.specular[1] = g;
    data.specular[2] = b;
    data.vertex_count = vertices;
    data.triangle_count = triangles;
    ReadResult result = read_mesh_body(stream, name, bones, data);
    if (result == READ_SHORT)
        warn_bad(name, "mesh cut short");
    if (result == READ_OK)
        *mesh = mesh_build(name, bones, data);
    return result;
}

void mesh_free_one(Model *mesh)
{
    // A list lives in GL, outside the block, and has to be deleted while its number can still be
    // read from the mesh.
    if (mesh->display_list)
        glDeleteLists(mesh->display_list, 1);
    std::free(mesh);
}

void chain_free(Model *mesh)
{
    while (mesh) {
        Model *next = mesh->next_mesh;
        mesh_free_one(mesh);
        mesh = next;
    }
}

Model *read_zm(Stream *stream, const char *name, int version)
{
    int bones = 0;
    // Version 2 puts a bone count and one word before the chunks. The word must be present but its
    // content is not used. Version 1 goes straight to the chunks and has no bones.
    if (version == 2) {
        char word[1024];
        if (stream_scanf(stream, "%d %1023s", &bones, word) != 2)
            return nullptr;
        if (bones < 0 || bones > MODEL_MAX_BONES) {
            warn_bad(name, "bone count out of range");
            return nullptr;
        }
    } else if (version != 1) {
        return nullptr;
    }
    Model *first = nullptr, *last = nullptr;
    int any_reflective = 0;
    for (;;) {
        Model *mesh = nullptr;
        ReadResult result = mesh_read_chunk(stream, name, bones, &mesh);
        // Invalid counts or indices discard the meshes already read. A chunk that is merely cut
        // short ends the loop instead, and the complete meshes before it are kept.
        if (result == READ_BAD) {
            chain_free(first);
            return nullptr;
        }
        if (result != READ_OK)
            break;
        any_reflective |= mesh->reflective;
        if (last)
            last->next_mesh = mesh;
        else
            first = mesh;
        last = mesh;
    }
    if (!first) {
        warn_bad(name, "no mesh");
        return nullptr;
    }
    // From here on the first mesh's flag speaks for the whole chain, so model_has_reflective needs
    // no walk. The flags of later meshes still describe only themselves.
    first->reflective = any_reflective;
    return first;
}

// The headerless form: one mesh, its counts first.
Model *read_legacy(Stream *stream, const char *name)
{
    MeshData data;
    if (stream_scanf(stream, "%d %d", &data.vertex_count, &data.triangle_count) != 2)
        return nullptr;
    if (!counts_valid(name, data.vertex_count, data.triangle_count))
        return nullptr;
    // With just one mesh there is nothing to keep from a short file, so unlike in read_zm a short
    // read fails the whole model.
    ReadResult result = read_mesh_body(stream, name, 0, data);
    if (result == READ_SHORT)
        warn_bad(name, "mesh cut short");
    if (result != READ_OK)
        return nullptr;
    return mesh_build(name, 0, data);
}

// The level number at the start of text ("2.5.zm" after "tree_lod" gives
// 2.5): a decimal number with an optional sign, point and exponent.
bool parse_level_number(const char *text, double *value)
{
    const char *p = text;
    bool plus = *p == '+';
    if (plus)
        p++;  // from_chars takes a minus sign only
    const char *digits = !plus && *p == '-' ? p + 1 : p;
    if (!(std::isdigit(static_cast<unsigned char>(*digits)) ||
          (*digits == '.' && std::isdigit(static_cast<unsigned char>(digits[1])))))
        return false;  // no number (and never "inf", "nan" or hexadecimal)
    double number = 0;
    // Parsing stops at the first character that does not continue the number, so the file
    // extension does no harm. from_chars also ignores the locale, so the decimal sign is a point
    // everywhere. A number beyond double's range gives an error and the file is not taken as a
    // level.
    std::from_chars_result result =
        std::from_chars(p, p + std::strlen(p), number, std::chars_format::general);
    if (result.ec != std::errc())
        return false;
    *value = number;
    return true;
}

// Inserts a level into the ascending chain, before levels of equal distance.
void level_insert(Model *model, Model *level)
{
    // Walks the links rather than the records, so inserting at the head needs no special case.
    // Adding distance 4 to levels 2 and 8 steps past 2 and stops at the link to 8.
    // model_choose_level depends on this ascending order.
    Model **link = &model->next_level;
    while (*link && (*link)->level_distance < level->level_distance)
        link = &(*link)->next_level;
    level->next_level = *link;
    *link = level;
}

// Finds levels by file name: for "tree.zm" the prefix is "tree_lod", and "tree_lod3.zm" becomes a
// level with distance 2^3 = 8. An exponent of -1 gives 0.5. Files without a number after the
// prefix, or that fail to load, are skipped.
void load_levels(Model *model, const char *data_name)
{
    const char *const *files = data_file_list();
    if (!files)
        return;
    const char *dot = std::strrchr(data_name, '.');
    std::string base(data_name, dot ? static_cast<size_t>(dot - data_name) : std::strlen(data_name));
    base += "_lod";
    for (int i = 0; files[i]; i++) {
        const char *file = files[i];
        if (std::strncmp(file, base.c_str(), base.size()) != 0)
            continue;
        double number;
        if (!parse_level_number(file + base.size(), &number))
            continue;
        std::string level_name = std::string("@") + file;
        // The listed name may carry ".gz"; the level is opened and named without it.
        if (level_name.size() > 3 && level_name.compare(level_name.size() - 3, 3, ".gz") == 0)
            level_name.resize(level_name.size() - 3);
        // Uses model_read_file rather than model_load, so the level does not enter the cache and
        // is not searched for levels of its own.
        Model *level = model_read_file(level_name.c_str());
        if (!level)
            continue;
        level->level_distance = static_cast<float>(std::pow(2.0, number));
        level->stamp = model->stamp;
        level_insert(model, level);
    }
}

// mesh_draw_arrays and mesh_draw_immediate both ask here, so the two paths supply the same vertex
// data.
bool tangents_in_unit_one()
{
    return gl_caps.fragment_shader && gl_caps.multitexture && gl_caps.texture_units >= 2;
}

// A display list takes precedence over options.no_vertex_arrays, which decides only for meshes
// without a list.
void draw_mesh(const Model *mesh)
{
    model_meshes_drawn++;
    if (mesh->display_list)
        glCallList(mesh->display_list);
    else if (options.no_vertex_arrays)
        mesh_draw_immediate(mesh);
    else
        mesh_draw_arrays(mesh);
}

void count_drawn(const Model *mesh)
{
    model_vertices_drawn += mesh->vertex_count;
    model_triangles_drawn += mesh->triangle_count;
}

// A zero vector stays zero instead of turning into NaN.
void normalize3(float *v)
{
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0) {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}

// Environment map coordinates: the view vector in the model's frame,
// reflected about the normal, turned back into the world, mapped by its
// angle from straight up (the same angular map as the "env" program).
void compute_env_texcoords(Model *mesh, const float eye[3], const float position[3], const float m[9])
{
    // The eye-to-model vector is turned into the model's frame with the transpose of m. That
    // equals the inverse only for a pure rotation, so the orientation must not contain scale.
    float d[3] = {position[0] - eye[0], position[1] - eye[1], position[2] - eye[2]};
    float md[3] = {m[0] * d[0] + m[3] * d[1] + m[6] * d[2], m[1] * d[0] + m[4] * d[1] + m[7] * d[2],
                   m[2] * d[0] + m[5] * d[1] + m[8] * d[2]};
    for (int i = 0; i < mesh->vertex_count; i++) {
        const float *p = mesh->positions + 3 * i, *n = mesh->normals + 3 * i;
        float v[3] = {p[0] + md[0], p[1] + md[1], p[2] + md[2]};
        // The reflection v - 2(n.v)n is right only for normals of unit length; mesh_skin
        // normalizes those it writes.
        float nv = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
        float r[3] = {v[0] - 2 * nv * n[0], v[1] - 2 * nv * n[1], v[2] - 2 * nv * n[2]};
        float w[3] = {m[0] * r[0] + m[1] * r[1] + m[2] * r[2], m[3] * r[0] + m[4] * r[1] + m[5] * r[2],
                      m[6] * r[0] + m[7] * r[1] + m[8] * r[2]};
        normalize3(w);
        // Clamped because rounding can push a unit vector's component slightly past 1, where acos
        // returns NaN. The angle 0 to pi becomes a radius k of 0 to 0.5 around the map's centre.
        float k = std::acos(std::clamp(w[1], -1.0f, 1.0f)) / TWO_PI;
        float h = std::sqrt(w[0] * w[0] + w[2] * w[2]);
        float *t = mesh->texcoords + 2 * i;
        // Straight up lands on the centre (0.5, 0.5). A horizontal w of (1, 0, 0) has k = 0.25 and
        // lands on (0.75, 0.5). Straight up and straight down leave h at 0 and no direction to
        // divide by; down has k = 0.5 and is put at (1, 0.5).
        if (h > 0) {
            t[0] = w[0] / h * k + 0.5f;
            t[1] = w[2] / h * k + 0.5f;
        } else {
            t[0] = k + 0.5f;
            t[1] = 0.5f;
        }
    }
}

// Draws the chosen level's meshes up to its first reflective one, so lit meshes must come first in
// the chain to appear. Null rotations mean no skinning.
void draw_lit(Model *model, const float position[3], const float *pivots, const float *translations,
              const float *rotations, int bone_count)
{
    if (!model)
        return;
    for (Model *mesh = model_choose_level(model, position); mesh; mesh = mesh->next_mesh) {
        if (is_reflective(mesh))
            break;
        float specular[4] = {mesh->specular[0], mesh->specular[1], mesh->specular[2], mesh->alpha};
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
        // GL rejects shininess outside 0..128, so a larger value from the file is capped; values
        // below 0.125 are raised to it.
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(mesh->shininess, 0.125f, GL_MAX_SHININESS));
        // The pose is written into the shared mesh, so skinning has to happen right before each
        // draw: another object using the same model may have left its own pose there.
        if (rotations)
            mesh_skin(mesh, pivots, translations, rotations, bone_count);
        count_drawn(mesh);
        draw_mesh(mesh);
    }
}

// The counterpart of draw_lit for reflective meshes. It skips the others rather than stopping, so
// reflective meshes are found anywhere in the chain.
void draw_reflective(Model *model, const float eye[3], const float position[3], const float orientation[9],
                     const float *pivots, const float *translations, const float *rotations, int bone_count)
{
    if (!model)
        return;
    for (Model *mesh = model_choose_level(model, position); mesh; mesh = mesh->next_mesh) {
        if (!is_reflective(mesh))
            continue;
        // Skinned first, so that the environment coordinates come from this
        // frame's vertices.
        if (rotations)
            mesh_skin(mesh, pivots, translations, rotations, bone_count);
        // Overwrites the mesh's texture coordinates on each draw, as they depend on eye, position
        // and orientation. This is why mesh_build makes no list for such a mesh without fragment
        // shaders.
        if (!gl_caps.fragment_shader)
            compute_env_texcoords(mesh, eye, position, orientation);
        // Alpha scales the colour while the colour's own alpha stays 1: specular 0.8 with alpha
        // 0.5 is sent as 0.4.
        glColor4f(mesh->specular[0] * mesh->alpha, mesh->specular[1] * mesh->alpha, mesh->specular[2] * mesh->alpha,
                  1.0f);
        count_drawn(mesh);
        draw_mesh(mesh);
    }
}

// Writes one counted vector list, with a comma after each entry but the last. Size 3 writes
// triples; any other size is written as pairs.
void pov_vectors(Stream *stream, const char *block, const float *values, int count, int size)
{
    stream_printf(stream, "\t%s {\n", block);
    stream_printf(stream, "\t\t%d\n", count);
    for (int i = 0; i < count; i++) {
        const float *v = values + static_cast<size_t>(i) * static_cast<size_t>(size);
        const char *comma = i + 1 < count ? "," : "";
        if (size == 3)
            stream_printf(stream, "\t\t<%f,%f,%f>%s\n", static_cast<double>(v[0]), static_cast<double>(v[1]),
                          static_cast<double>(v[2]), comma);
        else
            stream_printf(stream, "\t\t<%f,%f>%s\n", static_cast<double>(v[0]), static_cast<double>(v[1]), comma);
    }
    stream_puts(stream, "\t}\n");
}

}  // namespace

Model *model_read_file(const char *name)
{
    StreamPtr stream(stream_open(name, "rb"));
    if (!stream)
        return nullptr;
    // The header's "ZM": when the first byte is something else, the failed
    // match leaves it unread, so the headerless form starts with it intact.
    int version = 0;
    int got = stream_scanf(stream.get(), " ZM%d", &version);
    if (got == 1)
        return read_zm(stream.get(), name, version);
    if (got == 0)
        return nullptr;  // "ZM" without a version
    return read_legacy(stream.get(), name);
}

// Frees the distance levels before the model's own chain, because the link to them is in the first
// mesh. The model is not taken out of model_cache, so for a cached one the caller must remove the
// entry, as models_purge_stale does.
void model_free(Model *model)
{
    if (!model)
        return;
    Model *level = model->next_level;
    while (level) {
        Model *next = level->next_level;
        chain_free(level);
        level = next;
    }
    chain_free(model);
}

// The returned model remains the cache's property. A file that cannot be read leaves no entry, so
// the next request tries it again.
Model *model_load(const char *name)
{
    if (!name)
        return nullptr;
    for (int i = 0; i < model_cache.count; i++) {
        Model *cached = static_cast<Model *>(dynarray_ptr_at(&model_cache, i));
        if (std::strcmp(cached->name, name) == 0) {
            cached->stamp = model_generation;
            return cached;
        }
    }
    // A second pass, so that an exact match later in the cache wins over an earlier entry
    // differing only in case.
    for (int i = 0; i < model_cache.count; i++) {
        Model *cached = static_cast<Model *>(dynarray_ptr_at(&model_cache, i));
        if (strcasecmp(cached->name, name) == 0) {
            console_printf("Warning: case mismatch on '%.900s'", name);
            cached->stamp = model_generation;
            return cached;
        }
    }
    Model *model = model_read_file(name);
    if (!model)
        return nullptr;
    model->next_level = nullptr;
    model->level_distance = 0;
    // Must be set before load_levels, which copies the stamp to the levels.
    model->stamp = model_generation;
    dynarray_append(&model_cache, &model);
    if (name[0] == '@')
        load_levels(model, name + 1);
    return model;
}

void models_purge_stale()
{
    // Runs backwards because removal shifts the later entries down: those have been visited
    // already, so none is skipped. Removing entry 1 of 3 moves entry 2 into its place.
    for (int i = model_cache.count - 1; i >= 0; i--) {
        Model *model = static_cast<Model *>(dynarray_ptr_at(&model_cache, i));
        if (model->stamp == 0 || model->stamp == model_generation)
            continue;
        if (options.verbose)
            console_printf("deleting model %.900s", model->name);
        model_free(model);
        char *items = static_cast<char *>(model_cache.items);
        size_t size = static_cast<size_t>(model_cache.element_size);
        std::memmove(items + static_cast<size_t>(i) * size, items + static_cast<size_t>(i + 1) * size,
                     static_cast<size_t>(model_cache.count - i - 1) * size);
        model_cache.count--;
    }
}

// Sums a tangent per triangle at its corners and normalizes at the end, which smooths it across
// shared vertices. It needs positions, texture coordinates and indices in place, with the first
// position copy still in bind pose. Vertices used by no triangle keep a zero tangent.
void mesh_compute_tangents(Model *mesh)
{
    int nv = mesh->vertex_count;
    float *t = mesh->tangents;
    const float *p = mesh->positions, *uv = mesh->texcoords;
    std::memset(t, 0, static_cast<size_t>(nv) * 3 * sizeof(float));
    for (int tri = 0; tri < mesh->triangle_count; tri++) {
        const uint32_t *index = mesh->indices + 3 * tri;
        const float *p0 = p + 3 * index[0], *p1 = p + 3 * index[1], *p2 = p + 3 * index[2];
        const float *t0 = uv + 2 * index[0], *t1 = uv + 2 * index[1], *t2 = uv + 2 * index[2];
        float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        float du1 = t1[0] - t0[0], dv1 = t1[1] - t0[1], du2 = t2[0] - t0[0], dv2 = t2[1] - t0[1];
        // Each edge is du * T + dv * B; solving the two equations for T and B divides by this
        // determinant. Near 0 the texture coordinates span no area and give no direction.
        float det = du1 * dv2 - du2 * dv1;
        float tangent[3];
        if (std::fabs(det) >= TINY) {
            float b[3];
            for (int k = 0; k < 3; k++) {
                tangent[k] = (e1[k] * dv2 - e2[k] * dv1) / det;
                b[k] = (e2[k] * du1 - e1[k] * du2) / det;
            }
            float tb[3] = {tangent[1] * b[2] - tangent[2] * b[1], tangent[2] * b[0] - tangent[0] * b[2],
                           tangent[0] * b[1] - tangent[1] * b[0]};
            float face[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
            // T x B equals the face normal divided by det, so mirrored texture coordinates point
            // it the other way and the tangent is turned round. For edges (1,0,0) and (0,1,0) with
            // du1 = -1 and dv2 = 1, det is -1, the tangent comes out as (-1,0,0) and is flipped to
            // (1,0,0).
            if (tb[0] * face[0] + tb[1] * face[1] + tb[2] * face[2] <= 0)
                for (float &c : tangent)
                    c = -c;
        } else {
            // No texture gradient: a tiny tangent along the longer edge.
            float l1 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
            float l2 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
            const float *longer = l1 > l2 ? e1 : e2;
            float length = std::sqrt(std::max(l1, l2));
            if (length > 0) {
                // At this length the tangent hardly affects a vertex shared with properly mapped
                // triangles, yet still gives a direction, made unit length below, when nothing
                // else contributes.
                for (int k = 0; k < 3; k++)
                    tangent[k] = longer[k] / length * TINY;
            } else {
                tangent[0] = TINY;
                tangent[1] = tangent[2] = 0;
            }
        }
        for (int corner = 0; corner < 3; corner++)
            for (int k = 0; k < 3; k++)
                t[3 * index[corner] + k] += tangent[k];
    }
    for (int v = 0; v < nv; v++)
        normalize3(t + 3 * v);
    // Fills the second copy, the bind-pose tangents that mesh_skin starts from.
    if (mesh->bone_count > 0 && nv > 0)
        std::memcpy(t + 3 * nv, t, static_cast<size_t>(nv) * 3 * sizeof(float));
}

// Computes the drawn pose from the bind pose each time, so errors do not build up from frame to
// frame. A bone count that differs from the mesh's leaves the arrays as they were.
void mesh_skin(Model *mesh, const float *pivots, const float *translations, const float *rotations, int bone_count)
{
    if (mesh->bone_count == 0 || mesh->bone_count != bone_count)
        return;
    int nv = mesh->vertex_count;
    size_t bind = static_cast<size_t>(nv) * 3;
    for (int v = 0; v < nv; v++) {
        float *p = mesh->positions + 3 * v, *n = mesh->normals + 3 * v, *t = mesh->tangents + 3 * v;
        const float *bp = p + bind, *bn = n + bind, *bt = t + bind;
        const float *w = mesh->weights + static_cast<size_t>(v) * static_cast<size_t>(bone_count);
        float sp[3] = {0, 0, 0}, sn[3] = {0, 0, 0}, st[3] = {0, 0, 0};
        for (int b = 0; b < bone_count; b++) {
            if (!(w[b] > 0))
                continue;
            const float *m = rotations + 9 * b, *c = pivots + 3 * b, *tr = translations + 3 * b;
            // Rotation is about the bone's pivot, which is not added back afterwards: the
            // translation must hold the place where the pivot ends up. With no rotation, bind
            // point (2,0,0), pivot (1,0,0) and translation (1,5,0) give (2,5,0).
            float q[3] = {bp[0] - c[0], bp[1] - c[1], bp[2] - c[2]};
            for (int k = 0; k < 3; k++) {
                // Elements 0 to 2 of a bone matrix are the image of the x axis. The orientation in
                // compute_env_texcoords is laid out the other way, with that image in elements 0,
                // 3 and 6.
                sp[k] += w[b] * (m[k] * q[0] + m[3 + k] * q[1] + m[6 + k] * q[2] + tr[k]);
                sn[k] += w[b] * (m[k] * bn[0] + m[3 + k] * bn[1] + m[6 + k] * bn[2]);
                st[k] += w[b] * (m[k] * bt[0] + m[3 + k] * bt[1] + m[6 + k] * bt[2]);
            }
        }
        // Blending rotated unit vectors shortens them: two at right angles with weight 0.5 each
        // give a length of about 0.71.
        normalize3(sn);
        normalize3(st);
        std::memcpy(p, sp, sizeof sp);
        std::memcpy(n, sn, sizeof sn);
        std::memcpy(t, st, sizeof st);
    }
}

void mesh_draw_arrays(const Model *mesh)
{
    bool tangents = tangents_in_unit_one();
    // The texture coordinate array belongs to the active client unit, so unit 0 is selected
    // explicitly before it is set.
    if (gl_caps.multitexture)
        gl_entry_points.glClientActiveTextureARB(GL_TEXTURE0_ARB);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, mesh->positions);
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, mesh->normals);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, mesh->texcoords);
    if (tangents) {
        gl_entry_points.glClientActiveTextureARB(GL_TEXTURE1_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(3, GL_FLOAT, 0, mesh->tangents);
    }
    glDrawElements(GL_TRIANGLES, mesh->triangle_count * 3, GL_UNSIGNED_INT, mesh->indices);
    // Unit 1's array must be disabled while that unit is still selected; otherwise later draws
    // would go on reading these tangents. The function ends with unit 0 selected.
    if (tangents) {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        gl_entry_points.glClientActiveTextureARB(GL_TEXTURE0_ARB);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void mesh_draw_immediate(const Model *mesh)
{
    bool tangents = tangents_in_unit_one();
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < mesh->triangle_count * 3; i++) {
        uint32_t v = mesh->indices[i];
        if (tangents)
            gl_entry_points.glMultiTexCoord3fvARB(GL_TEXTURE1_ARB, mesh->tangents + 3 * v);
        glNormal3fv(mesh->normals + 3 * v);
        glTexCoord2fv(mesh->texcoords + 2 * v);
        // glVertex emits the vertex with the current normal and texture coordinates, so it has to
        // come last.
        glVertex3fv(mesh->positions + 3 * v);
    }
    glEnd();
}

Model *model_choose_level(Model *model, const float model_position[3])
{
    float dx = model_position[0] - camera.position[0];
    float dy = model_position[1] - camera.position[1];
    float dz = model_position[2] - camera.position[2];
    float d2 = dx * dx + dy * dy + dz * dz;
    // Compares squares to avoid a root. With scale 1, bias 0 and levels at 4 and 8, a distance of
    // 5 gives 25: past 16 but short of 64, so level 4 is chosen. Scale 2 makes it 100 and selects
    // level 8.
    float scaled = d2 * options.lod_scale * options.lod_scale;
    Model *chosen = model;
    for (Model *level = model->next_level; level; level = level->next_level) {
        // The bias brings each threshold closer. One that drops to 0 or below counts as reached at
        // any distance; squaring it without the sign test would make it positive again.
        float e = level->level_distance - options.lod_bias;
        if (e > 0 && scaled < e * e)
            break;
        chosen = level;
    }
    return chosen;
}

// Passes null rotations, so a model with bones is drawn in whatever pose its arrays last received.
void model_draw(Model *model, const float *, const float model_position[3], const float *)
{
    draw_lit(model, model_position, nullptr, nullptr, nullptr, 0);
}

void model_draw_skinned(Model *model, const float *, const float model_position[3], const float *,
                        const float *pivots, const float *translations, const float *rotations, int bone_count)
{
    draw_lit(model, model_position, pivots, translations, rotations, bone_count);
}

void model_draw_reflective(Model *model, const float eye[3], const float model_position[3],
                           const float orientation[9])
{
    draw_reflective(model, eye, model_position, orientation, nullptr, nullptr, nullptr, 0);
}

void model_draw_reflective_skinned(Model *model, const float eye[3], const float model_position[3],
                                   const float orientation[9], const float *pivots, const float *translations,
                                   const float *rotations, int bone_count)
{
    draw_reflective(model, eye, model_position, orientation, pivots, translations, rotations, bone_count);
}

// Answers from the first mesh of the base level; the distance levels are not consulted.
int model_has_reflective(const Model *model)
{
    return model ? model->reflective : 0;
}

const char *model_name(const Model *model)
{
    return model ? model->name : nullptr;
}

// Draws this one mesh from its current positions, without adding to the drawing counters.
void mesh_draw_wireframe(const Model *mesh)
{
    for (int tri = 0; tri < mesh->triangle_count; tri++) {
        glBegin(GL_LINE_LOOP);
        for (int corner = 0; corner < 3; corner++)
            glVertex3fv(mesh->positions + 3 * mesh->indices[3 * tri + corner]);
        glEnd();
    }
}

// Writes this single mesh as a POV-Ray mesh2 object, without following next_mesh. Skinned meshes
// are exported in their current pose, because only the first copy of the arrays is read.
void model_export_pov(const Model *mesh, Stream *stream)
{
    stream_puts(stream, "mesh2 {\n");
    pov_vectors(stream, "vertex_vectors", mesh->positions, mesh->vertex_count, 3);
    pov_vectors(stream, "normal_vectors", mesh->normals, mesh->vertex_count, 3);
    pov_vectors(stream, "uv_vectors", mesh->texcoords, mesh->vertex_count, 2);
    stream_puts(stream, "\tface_indices {\n");
    stream_printf(stream, "\t\t%d\n", mesh->triangle_count);
    for (int tri = 0; tri < mesh->triangle_count; tri++) {
        const uint32_t *i = mesh->indices + 3 * tri;
        stream_printf(stream, "\t\t<%d,%d,%d>%s\n", static_cast<int>(i[0]), static_cast<int>(i[1]),
                      static_cast<int>(i[2]), tri + 1 < mesh->triangle_count ? "," : "");
    }
    stream_puts(stream, "\t}\n");
    stream_puts(stream, "}\n");
}
