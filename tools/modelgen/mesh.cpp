/*
 * Turns simple solids into indexed triangles and saves the finished meshes as plain text. Each
 * add_ function appends to the mesh it is given, so one mesh can hold many parts; Mesh::add stores
 * the vertices and returns the indices that the triangles use. The round solids also read the
 * global segment_detail, which write_zm_levels lowers while it builds a model a second time, so
 * the parts must be rebuilt for each level rather than reused. The writers gather the whole text
 * in memory and pass it to write_file_atomic in one piece.
 */
#include "mesh.h"


#include "resources/data_dir.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace modelgen {

namespace {

constexpr float PI = 3.14159265358979f;

// Appends value with five decimals, so 1/3 becomes 0.33333 and magnitudes below 0.000005 come out
// as zero.
void append_number(std::string &out, float value)
{
    char buffer[32];
    // Fixed notation: the game's reader takes plain decimals.
    std::snprintf(buffer, sizeof buffer, "%.5f", static_cast<double>(value));
    out += buffer;
}

}  // namespace

Vec3 perpendicular(Vec3 a)
{
    Vec3 n = normalize(a);
    // The helper must not be nearly parallel to n, or the cross product would shrink towards zero.
    // X serves until n leans within about 26 degrees of it, then Y takes over. A zero input also
    // works, because normalize turns it into +Y.
    Vec3 helper = std::fabs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    return normalize(cross(n, helper));
}

Weights bone_weight(int bone)
{
    Weights w{};
    w[bone] = 1;
    return w;
}

Weights bone_blend(int first, int second, float w_first)
{
    Weights w{};
    // Adding rather than assigning keeps the sum at 1 when both bones are the same: with w_first
    // 0.3 that entry gets 0.3 and then 0.7.
    w[first] += w_first;
    w[second] += 1 - w_first;
    return w;
}

UvRect atlas_cell(int column, int row, int cells_per_side, int texture_size)
{
    float cell = static_cast<float>(texture_size) / cells_per_side;
    float size = static_cast<float>(texture_size);
    float x0 = column * cell + 1, x1 = (column + 1) * cell - 1;
    float y0 = row * cell + 1, y1 = (row + 1) * cell - 1;
    return {x0 / size, 1 - y1 / size, x1 / size, 1 - y0 / size};
}

int Mesh::add(Vec3 p, Vec3 n, float u, float v)
{
    return add(p, n, u, v, weights);
}

// Callers may pass a normal of any length, since it is normalized here; the tube, loft and
// ellipsoid rely on that. The position is given before origin is subtracted. The returned index
// counts within this mesh only.
int Mesh::add(Vec3 p, Vec3 n, float u, float v, const Weights &w)
{
    Vertex vertex;
    vertex.p = p - origin;
    vertex.n = normalize(n);
    vertex.u = u;
    vertex.v = v;
    vertex.w = w;
    vertices.push_back(vertex);
    return static_cast<int>(vertices.size()) - 1;
}

// The axes must be right-handed (ax x ay = az), otherwise the s x t rule fails and the faces wind
// inwards. Corners are not shared between faces, because each face needs its own normal and
// texture corners: 24 vertices and 12 triangles per box.
void add_box(Mesh &m, Vec3 c, Vec3 ax, Vec3 ay, Vec3 az, Vec3 h, const UvRect &uv)
{
    // Each face: its normal and two in-plane axes s, t with s x t = normal.
    struct Face {
        Vec3 n, s, t;
        float hn, hs, ht;
    };
    const Face faces[6] = {
        {ax, ay, az, h.x, h.y, h.z},        {ax * -1, az, ay, h.x, h.z, h.y},
        {ay, az, ax, h.y, h.z, h.x},        {ay * -1, ax, az, h.y, h.x, h.z},
        {az, ax, ay, h.z, h.x, h.y},        {az * -1, ay, ax, h.z, h.y, h.x},
    };
    for (const Face &f : faces) {
        Vec3 centre = c + f.n * f.hn;
        Vec3 s = f.s * f.hs, t = f.t * f.ht;
        int a = m.add(centre - s - t, f.n, uv.u(0), uv.v(0));
        int b = m.add(centre + s - t, f.n, uv.u(1), uv.v(0));
        int d = m.add(centre + s + t, f.n, uv.u(1), uv.v(1));
        int e = m.add(centre - s + t, f.n, uv.u(0), uv.v(1));
        m.quad(a, b, d, e);
    }
}

void add_box(Mesh &m, Vec3 centre, Vec3 h, const UvRect &uv)
{
    add_box(m, centre, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, h, uv);
}

void add_plate(Mesh &m, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, const UvRect &uv)
{
    // The normal comes from p0, p1 and p3 alone, so p2 has to lie in their plane for the shading
    // to match.
    Vec3 n = normalize(cross(p1 - p0, p3 - p0));
    int a = m.add(p0, n, uv.u(0), uv.v(0));
    int b = m.add(p1, n, uv.u(1), uv.v(0));
    int c = m.add(p2, n, uv.u(1), uv.v(1));
    int d = m.add(p3, n, uv.u(0), uv.v(1));
    m.quad(a, b, c, d);
}

// Shared by all the round solids through detailed(). It is 1 except while write_zm_levels builds
// the coarser level.
float segment_detail = 1.0f;

namespace {

// Scales and rounds a segment count, but never below least. At a third of the detail, 12 segments
// become 4, while 6 would become 2 and is raised to 3, the fewest that enclose a volume.
int detailed(int segments, int least)
{
    return std::max(least, static_cast<int>(std::lround(static_cast<float>(segments) * segment_detail)));
}

}  // namespace

// Inserts the suffix before the last dot, so "@a/b.zm" becomes "@a/b_lod5.zm". The name must
// contain a dot, as substr throws when given npos.
std::string lod_name(const std::string &name)
{
    const size_t dot = name.rfind('.');
    return name.substr(0, dot) + "_lod" + std::to_string(LOD_LEVEL_NUMBER) + name.substr(dot);
}

// Calls make twice, and it must build its solids afresh each time to pick up the changed
// segment_detail. Both names go into written even if a write fails; the result tells the caller
// about the failure.
bool write_zm_levels(const std::string &dir, const std::string &name, const std::function<Model()> &make,
                     std::vector<std::string> &written)
{
    // substr(1) drops the leading "@" of the data name to get a path below dir, which must end in
    // a slash.
    bool ok = write_zm(dir + name.substr(1), make());
    written.push_back(name);
    segment_detail = LOD_SEGMENT_DETAIL;
    const std::string coarse = lod_name(name);
    // The write stands before && so the coarse file is still attempted after the first one failed.
    ok = write_zm(dir + coarse.substr(1), make()) && ok;
    written.push_back(coarse);
    // Back to full detail, or every model built afterwards would come out coarse.
    segment_detail = 1.0f;
    return ok;
}

void add_tube(Mesh &m, Vec3 a, Vec3 b, float ra, float rb, int segments, bool caps, const UvRect &uv)
{
    segments = detailed(segments, 3);
    Vec3 d = b - a;
    float len = length(d);
    Vec3 axis = normalize(d);
    Vec3 e1 = perpendicular(axis);
    Vec3 e2 = cross(axis, e1);
    int first = static_cast<int>(m.vertices.size());
    // One column more than there are segments: the last repeats the first position with u at the
    // far edge, so the texture does not run backwards across the seam.
    for (int i = 0; i <= segments; i++) {
        float angle = 2 * PI * i / segments;
        Vec3 radial = e1 * std::cos(angle) + e2 * std::sin(angle);
        // Tilts the normal to stand square on a cone's slope. With len 4, ra 3 and rb 0 it is 4
        // radial + 3 axis, and its dot product with the slope, 4 axis - 3 radial, is 0.
        Vec3 n = radial * len + axis * (ra - rb);
        float s = static_cast<float>(i) / segments;
        m.add(a + radial * ra, n, uv.u(s), uv.v(0));
        m.add(b + radial * rb, n, uv.u(s), uv.v(1));
    }
    for (int i = 0; i < segments; i++) {
        int a0 = first + 2 * i, b0 = a0 + 1, a1 = a0 + 2, b1 = a0 + 3;
        m.quad(a0, a1, b1, b0);
    }
    if (!caps)
        return;
    for (int end = 0; end < 2; end++) {
        float r = end ? rb : ra;
        // An end that narrows to a point has no disc to close.
        if (r <= 0)
            continue;
        Vec3 centre = end ? b : a;
        Vec3 n = end ? axis : axis * -1;
        // Caps get vertices of their own, because the side's normals would round off the edge.
        // Their texture is a disc inscribed in uv.
        int mid = m.add(centre, n, uv.u(0.5f), uv.v(0.5f));
        int ring = static_cast<int>(m.vertices.size());
        for (int i = 0; i < segments; i++) {
            float angle = 2 * PI * i / segments;
            float c = std::cos(angle), s = std::sin(angle);
            m.add(centre + (e1 * c + e2 * s) * r, n, uv.u(0.5f + 0.5f * c), uv.v(0.5f + 0.5f * s));
        }
        for (int i = 0; i < segments; i++) {
            // The cap ring has no repeated column, so the modulo joins the last segment to vertex
            // 0.
            int p = ring + i, q = ring + (i + 1) % segments;
            if (end)
                m.triangle(mid, p, q);
            else
                m.triangle(mid, q, p);
        }
    }
}

// Skins the rings in order with elliptical cross-sections, and gives each vertex its ring's
// weights instead of the mesh's. The winding is decided from the first ring, so the others must
// turn the same way. The radii must not be zero, since the normals divide by them.
void add_loft(Mesh &m, const std::vector<Ring> &rings, int segments, const UvRect &uv)
{
    if (rings.size() < 2)
        return;
    segments = detailed(segments, 3);
    Vec3 dir = rings.back().centre - rings.front().centre;
    // Flip the winding when the rings' own axes turn the other way round.
    bool reverse = dot(cross(rings[0].axis_a, rings[0].axis_b), dir) < 0;
    int first = static_cast<int>(m.vertices.size());
    int columns = segments + 1;
    for (size_t k = 0; k < rings.size(); k++) {
        const Ring &r = rings[k];
        float t = static_cast<float>(k) / static_cast<float>(rings.size() - 1);
        for (int i = 0; i <= segments; i++) {
            float angle = 2 * PI * i / segments;
            float c = std::cos(angle), s = std::sin(angle);
            Vec3 p = r.centre + r.axis_a * (r.ra * c) + r.axis_b * (r.rb * s);
            // The normal of an ellipse divides by the radii where the position multiplies, so it
            // leans towards the shorter axis. Any slope between neighbouring rings is ignored.
            Vec3 n = r.axis_a * (c / r.ra) + r.axis_b * (s / r.rb);
            m.add(p, n, uv.u(static_cast<float>(i) / segments), uv.v(t), r.w);
        }
    }
    for (size_t k = 0; k + 1 < rings.size(); k++)
        for (int i = 0; i < segments; i++) {
            // Ring k starts at first + k * columns; a0 and a1 lie on it, b0 and b1 straight across
            // on the next ring.
            int a0 = first + static_cast<int>(k) * columns + i, a1 = a0 + 1;
            int b0 = a0 + columns, b1 = b0 + 1;
            if (reverse)
                m.quad(a0, b0, b1, a1);
            else
                m.quad(a0, a1, b1, b0);
        }
    for (int end = 0; end < 2; end++) {
        const Ring &r = end ? rings.back() : rings.front();
        // Both caps face along the line between the first and last centres, whatever the tilt of
        // their own rings.
        Vec3 n = normalize(dir) * (end ? 1.0f : -1.0f);
        int mid = m.add(r.centre, n, uv.u(0.5f), uv.v(end ? 1.0f : 0.0f), r.w);
        int ring = static_cast<int>(m.vertices.size());
        for (int i = 0; i < segments; i++) {
            float angle = 2 * PI * i / segments;
            Vec3 p = r.centre + r.axis_a * (r.ra * std::cos(angle)) + r.axis_b * (r.rb * std::sin(angle));
            m.add(p, n, uv.u(static_cast<float>(i) / segments), uv.v(end ? 1.0f : 0.0f), r.w);
        }
        for (int i = 0; i < segments; i++) {
            int p = ring + i, q = ring + (i + 1) % segments;
            // Outward for the last ring when the rings turn with dir.
            if ((end != 0) != reverse)
                m.triangle(mid, p, q);
            else
                m.triangle(mid, q, p);
        }
    }
}

void add_torus_x(Mesh &m, Vec3 centre, float R, float r, int major, int minor, const UvRect &uv)
{
    // The texture repeats once per sector around the wheel.
    constexpr int SECTORS = 8;
    // The integer division makes the step count whole per sector: 48 and 50 both give 6 steps, and
    // 48 at a third of the detail gives 2, so 16 around the wheel.
    int steps = detailed(major / SECTORS, 1);
    minor = detailed(minor, 3);
    for (int sector = 0; sector < SECTORS; sector++) {
        // Each sector has its own vertices, as u must jump from the far edge back to the near one
        // where two sectors meet.
        int first = static_cast<int>(m.vertices.size());
        for (int i = 0; i <= steps; i++) {
            // Counting steps over the whole wheel gives the end of one sector exactly the angle at
            // which the next begins, so no crack opens between them.
            float phi = 2 * PI * (sector * steps + i) / (SECTORS * steps);
            Vec3 radial{0, std::cos(phi), std::sin(phi)};
            for (int j = 0; j <= minor; j++) {
                float psi = 2 * PI * j / minor;
                Vec3 n = radial * std::cos(psi) + Vec3{1, 0, 0} * std::sin(psi);
                Vec3 p = centre + radial * (R + r * std::cos(psi)) + Vec3{r * std::sin(psi), 0, 0};
                m.add(p, n, uv.u(static_cast<float>(i) / steps), uv.v(static_cast<float>(j) / minor));
            }
        }
        for (int i = 0; i < steps; i++)
            for (int j = 0; j < minor; j++) {
                int p00 = first + i * (minor + 1) + j;
                int p10 = p00 + minor + 1;
                m.quad(p00, p10, p10 + 1, p00 + 1);
            }
    }
}

void add_ellipsoid(Mesh &m, Vec3 c, Vec3 radii, int segments, int rings, const UvRect &uv)
{
    segments = detailed(segments, 3);
    // At least two rings, so that there is a row of vertices between the poles.
    rings = detailed(rings, 2);
    int first = static_cast<int>(m.vertices.size());
    for (int j = 0; j <= rings; j++) {
        float theta = PI * j / rings;
        for (int i = 0; i <= segments; i++) {
            float phi = 2 * PI * i / segments;
            Vec3 unit{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            Vec3 p{c.x + radii.x * unit.x, c.y + radii.y * unit.y, c.z + radii.z * unit.z};
            // Dividing by the radii gives the surface normal of a stretched sphere; all three must
            // be nonzero.
            Vec3 n{unit.x / radii.x, unit.y / radii.y, unit.z / radii.z};
            m.add(p, n, uv.u(static_cast<float>(i) / segments), uv.v(1 - static_cast<float>(j) / rings));
        }
    }
    // The poles' rows of quads degenerate into single triangles.
    for (int j = 0; j < rings; j++)
        for (int i = 0; i < segments; i++) {
            int p00 = first + j * (segments + 1) + i, p10 = p00 + 1;
            int p01 = p00 + segments + 1, p11 = p01 + 1;
            if (j != 0)
                m.triangle(p00, p10, p11);
            if (j != rings - 1)
                m.triangle(p00, p11, p01);
        }
}

bool write_file_atomic(const std::string &path, const std::vector<unsigned char> &bytes)
{
    // Turns the nonzero result of the C-style call into true.
    return file_write_atomic(path.c_str(), bytes.data(), bytes.size()) != 0;
}

bool write_file_atomic(const std::string &path, const std::string &text)
{
    return write_file_atomic(path, std::vector<unsigned char>(text.begin(), text.end()));
}

bool write_zm(const std::string &path, const Model &model)
{
    std::string out;
    if (model.bones > 0)
        out += "ZM2 " + std::to_string(model.bones) + " skinned\n";
    else
        out += "ZM1\n";
    for (const Mesh &mesh : model.meshes) {
        append_number(out, mesh.shininess);
        for (float value : {mesh.alpha, mesh.specular[0], mesh.specular[1], mesh.specular[2]}) {
            out += ' ';
            append_number(out, value);
        }
        out += ' ' + std::to_string(mesh.vertices.size()) + ' ' + std::to_string(mesh.triangles.size()) + '\n';
        for (const Vertex &v : mesh.vertices) {
            const float values[8] = {v.p.x, v.p.y, v.p.z, v.n.x, v.n.y, v.n.z, v.u, v.v};
            for (int i = 0; i < 8; i++) {
                if (i)
                    out += ' ';
                append_number(out, values[i]);
            }
            // Only the first model.bones weights are written, none for a rigid model. bones must
            // not exceed MAX_BONES, the size of the array.
            for (int b = 0; b < model.bones; b++) {
                out += ' ';
                append_number(out, v.w[b]);
            }
            out += '\n';
        }
        for (const auto &t : mesh.triangles)
            out += std::to_string(t[0]) + ' ' + std::to_string(t[1]) + ' ' + std::to_string(t[2]) + '\n';
    }
    return write_file_atomic(path, out);
}

// The first line holds the number of spheres, then comes one line of seven values for each; an
// empty list gives just "0".
bool write_shp(const std::string &path, const std::vector<Sphere> &spheres)
{
    std::string out = std::to_string(spheres.size()) + '\n';
    for (const Sphere &s : spheres) {
        const float values[7] = {s.c.x, s.c.y, s.c.z, s.radius, s.friction, s.stiffness, s.damping};
        for (int i = 0; i < 7; i++) {
            if (i)
                out += ' ';
            append_number(out, values[i]);
        }
        out += '\n';
    }
    return write_file_atomic(path, out);
}

}  // namespace modelgen
