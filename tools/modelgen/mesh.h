// Mesh building for the model generator: a few solids (boxes, tubes, lofts,
// tori, ellipsoids, plates) emitted into triangle meshes, and the writers of
// the text files the game reads (.zm models, .shp collision shapes).
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace modelgen {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return a * s; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 normalize(Vec3 a)
{
    float l = length(a);
    return l > 0 ? a * (1.0f / l) : Vec3{0, 1, 0};
}
// Any unit vector perpendicular to a.
Vec3 perpendicular(Vec3 a);

constexpr int MAX_BONES = 9;
using Weights = std::array<float, MAX_BONES>;

// One bone fully, or two bones blended (w of the first).
Weights bone_weight(int bone);
Weights bone_blend(int first, int second, float w_first);

// A rectangle of texture space in the file's convention (v grows upwards:
// v = 1 is the image's top row).
struct UvRect {
    float u0, v0, u1, v1;
    float u(float s) const { return u0 + (u1 - u0) * s; }
    float v(float t) const { return v0 + (v1 - v0) * t; }
};

// The cell (column, row) of a grid of cells over a square texture of the
// given size, rows counted from the image's top, inset by one texel.
UvRect atlas_cell(int column, int row, int cells_per_side, int texture_size);

struct Vertex {
    Vec3 p, n;
    float u = 0, v = 0;
    Weights w{};
};

struct Mesh {
    float shininess = 32;
    float alpha = 1;
    float specular[3] = {1, 1, 1};
    std::vector<Vertex> vertices;
    std::vector<std::array<int, 3>> triangles;
    // Subtracted from every emitted position: parts are laid out in bike
    // coordinates and stored relative to their body.
    Vec3 origin;
    // Weights given to every emitted vertex (skinned meshes only).
    Weights weights = bone_weight(0);

    int add(Vec3 p, Vec3 n, float u, float v);
    int add(Vec3 p, Vec3 n, float u, float v, const Weights &w);
    void triangle(int a, int b, int c) { triangles.push_back({a, b, c}); }
    // Two triangles a b c, a c d (counter-clockwise seen from outside).
    void quad(int a, int b, int c, int d)
    {
        triangle(a, b, c);
        triangle(a, c, d);
    }
};

struct Model {
    int bones = 0;  // weights per vertex; 0 = rigid, version 1 file
    std::vector<Mesh> meshes;
};

// The share of their segments the round solids below are built with (1 for
// the models themselves, less for their coarser levels of detail); a solid
// keeps at least three segments, and a torus whole texture sectors.
extern float segment_detail;

// The models' coarser level: the same parts with a third of the segments,
// drawn from 2^LOD_LEVEL_NUMBER ft away. Its data name is the model's with
// "_lod" and that number before the extension, which is how the model
// loader finds it.
constexpr float LOD_SEGMENT_DETAIL = 1.0f / 3.0f;
constexpr int LOD_LEVEL_NUMBER = 5;
std::string lod_name(const std::string &name);

// A box with its edges along the axes ax, ay, az (unit vectors), half
// extents h; every face maps onto uv.
void add_box(Mesh &m, Vec3 centre, Vec3 ax, Vec3 ay, Vec3 az, Vec3 h, const UvRect &uv);
void add_box(Mesh &m, Vec3 centre, Vec3 h, const UvRect &uv);

// A flat quad p0 p1 p2 p3, counter-clockwise seen from the side it faces;
// u runs from p0 to p1, v from p0 to p3 (so p3 p2 is the top edge).
void add_plate(Mesh &m, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, const UvRect &uv);

// A tube from a to b, radius ra at a and rb at b, closed with caps when asked.
void add_tube(Mesh &m, Vec3 a, Vec3 b, float ra, float rb, int segments, bool caps, const UvRect &uv);

// A loft through rings: each ring a centre, two cross-section axes with their
// radii, and its own weights. Closed at both ends.
struct Ring {
    Vec3 centre;
    Vec3 axis_a, axis_b;  // unit vectors spanning the cross-section
    float ra, rb;
    Weights w;
};
void add_loft(Mesh &m, const std::vector<Ring> &rings, int segments, const UvRect &uv);

// A torus about the X axis through centre: centre circle radius R, tube r.
void add_torus_x(Mesh &m, Vec3 centre, float R, float r, int major, int minor, const UvRect &uv);

// An ellipsoid with the given radii along x, y, z.
void add_ellipsoid(Mesh &m, Vec3 centre, Vec3 radii, int segments, int rings, const UvRect &uv);

// Writes a model as a .zm text file (version 1 when rigid, 2 with bones).
// Returns false when the file cannot be written.
bool write_zm(const std::string &path, const Model &model);

// Writes the model `make` builds under its data name (from "@") in dir and
// its coarser level under lod_name, appending both names to written.
bool write_zm_levels(const std::string &dir, const std::string &name, const std::function<Model()> &make,
                     std::vector<std::string> &written);

struct Sphere {
    Vec3 c;
    float radius, friction, stiffness, damping;
};
bool write_shp(const std::string &path, const std::vector<Sphere> &spheres);

// Writes text to path through a temporary file and a rename.
bool write_file_atomic(const std::string &path, const std::string &text);
bool write_file_atomic(const std::string &path, const std::vector<unsigned char> &bytes);

}  // namespace modelgen
