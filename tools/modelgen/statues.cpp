// Track-side objects: the start gate (a plate hinged at the model's origin,
// lying flat towards +z, the side the bikes stand on; the race raises it by
// tilting the model about x) and the statues the tracks place: a tree (with
// a coarser level for the distance), a straw bale and a judges' tower. Each
// stands on the ground at its origin, +y up, and has a collision shape.
//
// The start gate's texture, "startgate.ppm", is painted by the track
// generator: a yellow grate with a dark frame strip along its top and
// bottom rows; the gate's metal parts take the bottom strip.
#include "mesh.h"
#include "paint.h"
#include "parts.h"

namespace modelgen {

namespace {

constexpr int STATUE_TEXTURE_SIZE = 64;

UvRect cell(int column, int row)
{
    return atlas_cell(column, row, 2, STATUE_TEXTURE_SIZE);
}

Model start_gate_model()
{
    Model model;
    Mesh m;
    m.shininess = 20;
    m.specular[0] = m.specular[1] = m.specular[2] = 0.4f;
    // Rows 123..127 of the 128 x 128 texture: the dark strip.
    UvRect plate{0.01f, 0.06f, 0.99f, 0.94f}, metal{0.1f, 1 - 127.0f / 128, 0.9f, 1 - 123.0f / 128};
    add_tube(m, {-1.7f, 0.12f, 0}, {1.7f, 0.12f, 0}, 0.12f, 0.12f, 10, true, metal);
    add_box(m, {0, 0.06f, 1.65f}, {1.45f, 0.05f, 1.55f}, plate);
    for (int side = 0; side < 2; side++) {
        float x = side ? 1.5f : -1.5f;
        add_box(m, {x, 0.1f, 1.65f}, {0.06f, 0.09f, 1.6f}, metal);
    }
    add_tube(m, {-1.56f, 0.1f, 3.22f}, {1.56f, 0.1f, 3.22f}, 0.08f, 0.08f, 8, true, metal);
    model.meshes.push_back(m);
    return model;
}

// A fir: trunk and stacked cones of foliage; the coarse level has one cone.
Model tree_model(bool coarse)
{
    Model model;
    Mesh m;
    m.shininess = 4;
    m.specular[0] = m.specular[1] = m.specular[2] = 0.05f;
    UvRect bark = cell(0, 0), leaves = cell(1, 0);
    if (coarse) {
        add_tube(m, {0, 0, 0}, {0, 4, 0}, 0.55f, 0.4f, 5, false, bark);
        add_tube(m, {0, 3.5f, 0}, {0, 15, 0}, 3.5f, 0, 6, true, leaves);
    } else {
        add_tube(m, {0, 0, 0}, {0, 6, 0}, 0.55f, 0.35f, 10, true, bark);
        add_tube(m, {0, 3.5f, 0}, {0, 9.5f, 0}, 3.5f, 0, 14, true, leaves);
        add_tube(m, {0, 6.5f, 0}, {0, 12, 0}, 2.8f, 0, 12, true, leaves);
        add_tube(m, {0, 9.5f, 0}, {0, 15, 0}, 2.0f, 0, 10, true, leaves);
    }
    model.meshes.push_back(m);
    return model;
}

Image paint_tree()
{
    Image image(STATUE_TEXTURE_SIZE, STATUE_TEXTURE_SIZE);
    paint_cell(image, 0, 0, 2, [](float s, float, int x, int y) {
        Rgb c = (static_cast<int>(s * 10 + texel_noise(x, 0, 61) * 2) % 3) ? Rgb{95, 65, 40} : Rgb{70, 45, 28};
        return grain(c, x, y, 12, 62);
    });
    paint_cell(image, 1, 0, 2, [](float, float t, int x, int y) {
        return grain(mix({40, 95, 35}, {20, 60, 22}, t), x, y, 22, 63);
    });
    paint_cell(image, 0, 1, 2, [](float, float, int x, int y) { return grain({60, 110, 45}, x, y, 20, 64); });
    paint_cell(image, 1, 1, 2, [](float, float, int x, int y) { return grain({80, 55, 35}, x, y, 12, 65); });
    return image;
}

// A rectangular straw bale, long side along x, with two strings round it.
Model haybale_model()
{
    Model model;
    Mesh m;
    m.shininess = 2;
    m.specular[0] = m.specular[1] = m.specular[2] = 0.05f;
    add_box(m, {0, 0.7f, 0}, {2.0f, 0.7f, 0.8f}, cell(0, 0));
    for (float x : {-1.0f, 1.0f})
        add_box(m, {x, 0.7f, 0}, {0.04f, 0.715f, 0.815f}, cell(1, 0));
    model.meshes.push_back(m);
    return model;
}

Image paint_haybale()
{
    Image image(STATUE_TEXTURE_SIZE, STATUE_TEXTURE_SIZE);
    paint_cell(image, 0, 0, 2, [](float, float t, int x, int y) {
        float streak = texel_noise(x / 3, y, 71);
        Rgb c = mix({220, 190, 100}, {170, 140, 60}, 0.5f + 0.5f * streak);
        return grain(c, x, y, 10 + 6 * t, 72);
    });
    paint_cell(image, 1, 0, 2, [](float, float, int x, int y) { return grain({60, 100, 170}, x, y, 10, 73); });
    paint_cell(image, 0, 1, 2, [](float, float, int x, int y) { return grain({200, 170, 90}, x, y, 10, 74); });
    paint_cell(image, 1, 1, 2, [](float, float, int x, int y) { return grain({200, 170, 90}, x, y, 10, 75); });
    return image;
}

// A judges' tower: four braced legs, a platform, a cabin with windows and a
// flat roof.
Model tower_model()
{
    Model model;
    Mesh m;
    m.shininess = 8;
    m.specular[0] = m.specular[1] = m.specular[2] = 0.2f;
    UvRect wood = cell(0, 0), wall = cell(1, 0), roof = cell(0, 1);
    for (int i = 0; i < 4; i++) {
        float sx = (i & 1) ? 1.0f : -1.0f, sz = (i & 2) ? 1.0f : -1.0f;
        add_tube(m, {2.5f * sx, 0, 2.5f * sz}, {2.3f * sx, 10, 2.3f * sz}, 0.25f, 0.22f, 8, true, wood);
    }
    for (float sz : {-1.0f, 1.0f}) {
        add_tube(m, {-2.45f, 1.5f, 2.45f * sz}, {2.35f, 8.5f, 2.35f * sz}, 0.1f, 0.1f, 6, true, wood);
        add_tube(m, {2.45f, 1.5f, 2.45f * sz}, {-2.35f, 8.5f, 2.35f * sz}, 0.1f, 0.1f, 6, true, wood);
    }
    add_box(m, {0, 10.2f, 0}, {3.2f, 0.2f, 3.2f}, wood);
    add_box(m, {0, 12.0f, 0}, {2.8f, 1.6f, 2.8f}, wall);
    add_box(m, {0, 13.75f, 0}, {3.4f, 0.15f, 3.4f}, roof);
    model.meshes.push_back(m);
    return model;
}

Image paint_tower()
{
    Image image(STATUE_TEXTURE_SIZE, STATUE_TEXTURE_SIZE);
    paint_cell(image, 0, 0, 2, [](float, float t, int x, int y) {
        Rgb c = (static_cast<int>(t * 8) % 2) ? Rgb{150, 110, 70} : Rgb{130, 95, 60};
        return grain(c, x, y, 10, 81);
    });
    paint_cell(image, 1, 0, 2, [](float s, float t, int x, int y) {
        bool window = t > 0.3f && t < 0.75f && std::fmod(s * 3, 1.0f) > 0.15f && std::fmod(s * 3, 1.0f) < 0.85f;
        return grain(window ? Rgb{40, 50, 60} : Rgb{205, 200, 185}, x, y, 8, 82);
    });
    paint_cell(image, 0, 1, 2, [](float s, float, int x, int y) {
        Rgb c = (static_cast<int>(s * 12) % 2) ? Rgb{120, 40, 35} : Rgb{140, 50, 42};
        return grain(c, x, y, 8, 83);
    });
    paint_cell(image, 1, 1, 2, [](float, float, int x, int y) { return grain({120, 120, 120}, x, y, 8, 84); });
    return image;
}

Sphere sphere(float x, float y, float z, float r, float friction, float stiffness, float damping)
{
    return {{x, y, z}, r, friction, stiffness, damping};
}

}  // namespace

bool write_statues(const std::string &dir, Written &written)
{
    bool ok = true;
    auto model = [&](const std::string &name, const Model &m) {
        ok = write_zm(dir + name, m) && ok;
        written.push_back("@" + name);
    };
    auto png = [&](const std::string &name, const Image &image) {
        ok = write_png(dir + name, image) && ok;
        written.push_back("@" + name);
    };
    auto shape = [&](const std::string &name, const std::vector<Sphere> &spheres) {
        ok = write_shp(dir + name, spheres) && ok;
        written.push_back("@" + name);
    };

    model("startgate.zm", start_gate_model());
    // Spheres along the plate's far half, where a front wheel leans on the
    // raised gate; they lie flat once it has dropped.
    std::vector<Sphere> gate;
    for (float z : {1.9f, 2.55f, 3.1f})
        for (float x : {-1.1f, -0.35f, 0.35f, 1.1f})
            gate.push_back(sphere(x, 0.05f, z, 0.22f, 0.4f, 20000, 2000));
    shape("startgate.shp", gate);

    model("tree.zm", tree_model(false));
    model("tree_lod7.zm", tree_model(true));
    png("tree.png", paint_tree());
    shape("tree.shp", {sphere(0, 0.7f, 0, 0.7f, 0.5f, 20000, 2000), sphere(0, 2.1f, 0, 0.6f, 0.5f, 20000, 2000),
                               sphere(0, 3.4f, 0, 0.55f, 0.5f, 20000, 2000)});

    model("haybale.zm", haybale_model());
    png("haybale.png", paint_haybale());
    shape("haybale.shp", {sphere(-1.25f, 0.75f, 0, 0.78f, 0.8f, 3000, 600),
                                  sphere(0, 0.75f, 0, 0.78f, 0.8f, 3000, 600),
                                  sphere(1.25f, 0.75f, 0, 0.78f, 0.8f, 3000, 600)});

    model("tower.zm", tower_model());
    png("tower.png", paint_tower());
    std::vector<Sphere> tower;
    for (int i = 0; i < 4; i++) {
        float sx = (i & 1) ? 2.5f : -2.5f, sz = (i & 2) ? 2.5f : -2.5f;
        tower.push_back(sphere(sx, 0.5f, sz, 0.5f, 0.5f, 20000, 2000));
        tower.push_back(sphere(sx * 0.96f, 1.8f, sz * 0.96f, 0.45f, 0.5f, 20000, 2000));
    }
    shape("tower.shp", tower);
    return ok;
}

}  // namespace modelgen
