// The rider: a skinned body of nine bones built on the bike table's rest
// pose (arms stretched out along x, legs straight down), its first-person
// form (arms and legs only, nothing in front of the eyes), the number plate
// on his back skinned to the torso, the helmeted head, and their textures.
//
// Bones: 0 left forearm, 1 right forearm, 2 left upper arm, 3 right upper
// arm, 4 left shin, 5 right shin, 6 left thigh, 7 right thigh, 8 torso.
#include "mesh.h"
#include "paint.h"
#include "parts.h"

namespace modelgen {

namespace {

constexpr int RIDER_BONES = 9;
constexpr int RIDER_TEXTURE_SIZE = 64;

enum BodyCell { BODY_JERSEY, BODY_PANTS, BODY_GLOVE, BODY_BOOT };
enum HeadCell { HEAD_SHELL, HEAD_STRIPE, HEAD_GOGGLE, HEAD_CHIN };

UvRect body_cell(BodyCell c)
{
    return atlas_cell(c % 2, c / 2, 2, RIDER_TEXTURE_SIZE);
}

UvRect head_cell(HeadCell c)
{
    return atlas_cell(c % 2, c / 2, 2, RIDER_TEXTURE_SIZE);
}

struct RestPose {
    Vec3 pivot[RIDER_BONES];
};

RestPose rest_pose_of(const BikeInfo &info)
{
    RestPose pose;
    for (int b = 0; b < RIDER_BONES; b++)
        pose.pivot[b] = {info.rider_rest_pose[3 * b], info.rider_rest_pose[3 * b + 1], info.rider_rest_pose[3 * b + 2]};
    return pose;
}

Ring ring_x(float x, float y, float z, float ry, float rz, const Weights &w)
{
    return {{x, y, z}, {0, 1, 0}, {0, 0, 1}, ry, rz, w};
}

Ring ring_y(float x, float y, float z, float rx, float rz, const Weights &w)
{
    return {{x, y, z}, {1, 0, 0}, {0, 0, 1}, rx, rz, w};
}

// One arm out along x from the shoulder: sleeve over the upper arm and the
// forearm, blended at the elbow, then the glove round the grip point.
void add_arm(Mesh &m, const RestPose &pose, int side, const BikeInfo &info)
{
    float s = side ? 1.0f : -1.0f;
    int upper = side ? 3 : 2, fore = side ? 1 : 0;
    Vec3 shoulder = pose.pivot[upper], elbow = pose.pivot[fore];
    float hand = elbow.x + s * info.forearm_length;
    float y = shoulder.y, z = shoulder.z;
    Weights up = bone_weight(upper), lo = bone_weight(fore), mid = bone_blend(upper, fore, 0.5f);
    add_loft(m,
             {ring_x(shoulder.x - s * 0.12f, y, z, 0.24f, 0.23f, up), ring_x(shoulder.x, y, z, 0.24f, 0.23f, up),
              ring_x((shoulder.x + elbow.x) * 0.5f, y, z, 0.21f, 0.2f, up), ring_x(elbow.x, y, z, 0.18f, 0.17f, mid),
              ring_x(elbow.x + s * 0.5f, y, z, 0.17f, 0.16f, lo), ring_x(hand - s * 0.28f, y, z, 0.13f, 0.13f, lo)},
             10, body_cell(BODY_JERSEY));
    add_loft(m,
             {ring_x(hand - s * 0.3f, y, z, 0.14f, 0.14f, lo), ring_x(hand - s * 0.1f, y, z, 0.16f, 0.15f, lo),
              ring_x(hand + s * 0.08f, y, z, 0.15f, 0.14f, lo), ring_x(hand + s * 0.16f, y, z, 0.09f, 0.09f, lo)},
             8, body_cell(BODY_GLOVE));
}

// One leg down from the hip: trousers over thigh and shin, blended at the
// knee, and the boot whose sole is the foot point on the peg.
void add_leg(Mesh &m, const RestPose &pose, int side, const BikeInfo &info)
{
    int thigh = side ? 7 : 6, shin = side ? 5 : 4;
    Vec3 hip = pose.pivot[thigh], knee = pose.pivot[shin];
    float foot = knee.y - info.shin_length;
    float x = hip.x, z = hip.z;
    Weights up = bone_weight(thigh), lo = bone_weight(shin), mid = bone_blend(thigh, shin, 0.5f);
    add_loft(m,
             {ring_y(x, hip.y + 0.2f, z, 0.28f, 0.28f, up), ring_y(x, hip.y, z, 0.3f, 0.3f, up),
              ring_y(x, (hip.y + knee.y) * 0.5f, z, 0.26f, 0.27f, up), ring_y(x, knee.y, z, 0.22f, 0.24f, mid),
              ring_y(x, knee.y - 0.4f, z, 0.2f, 0.22f, lo), ring_y(x, foot + 0.85f, z, 0.19f, 0.2f, lo)},
             10, body_cell(BODY_PANTS));
    m.weights = lo;
    add_loft(m,
             {ring_y(x, foot + 0.9f, z, 0.21f, 0.22f, lo), ring_y(x, foot + 0.3f, z + 0.02f, 0.19f, 0.21f, lo),
              ring_y(x, foot + 0.1f, z + 0.04f, 0.17f, 0.2f, lo)},
             8, body_cell(BODY_BOOT));
    add_box(m, {x, foot + 0.08f, z - 0.14f}, {0.13f, 0.08f, 0.3f}, body_cell(BODY_BOOT));
}

// Trousers from the seat to the waist, jersey from the waist to the neck.
void add_torso(Mesh &m, const RestPose &pose)
{
    Weights w = bone_weight(8);
    float pelvis = pose.pivot[8].y, shoulders = pose.pivot[2].y, z = pose.pivot[8].z;
    add_loft(m,
             {ring_y(0, pelvis - 0.18f, z, 0.34f, 0.26f, w), ring_y(0, pelvis, z, 0.41f, 0.3f, w),
              ring_y(0, pelvis + 0.5f, z, 0.37f, 0.28f, w)},
             12, body_cell(BODY_PANTS));
    add_loft(m,
             {ring_y(0, pelvis + 0.45f, z, 0.38f, 0.29f, w), ring_y(0, shoulders - 0.7f, z, 0.44f, 0.32f, w),
              ring_y(0, shoulders - 0.15f, z, 0.55f, 0.33f, w), ring_y(0, shoulders + 0.1f, z, 0.44f, 0.28f, w),
              ring_y(0, shoulders + 0.25f, z, 0.18f, 0.17f, w), ring_y(0, shoulders + 0.38f, z, 0.16f, 0.16f, w)},
             12, body_cell(BODY_JERSEY));
}

Model body_model(const BikeInfo &info, bool first_person)
{
    RestPose pose = rest_pose_of(info);
    Model model;
    model.bones = RIDER_BONES;
    Mesh m;
    m.shininess = 12;
    m.specular[0] = m.specular[1] = m.specular[2] = 0.25f;
    if (!first_person)
        add_torso(m, pose);
    for (int side = 0; side < 2; side++) {
        add_arm(m, pose, side, info);
        add_leg(m, pose, side, info);
    }
    model.meshes.push_back(m);
    return model;
}

// The number on the back, facing backwards (+z), just clear of the jersey.
Model rider_plate_model(const BikeInfo &info)
{
    RestPose pose = rest_pose_of(info);
    Model model;
    model.bones = RIDER_BONES;
    Mesh m;
    m.weights = bone_weight(8);
    float shoulders = pose.pivot[2].y, z = pose.pivot[8].z + 0.36f;
    float y0 = shoulders - 0.9f, y1 = shoulders - 0.25f, x = 0.32f;
    add_plate(m, {-x, y0, z}, {x, y0, z}, {x, y1, z}, {-x, y1, z}, {0, 0, 1, 1});
    model.meshes.push_back(m);
    return model;
}

// The head, from the neck pivot up: x to the right, y up, z backwards. The
// goggle lens is a second, reflective mesh.
Model head_model()
{
    Model model;
    Mesh m;
    m.shininess = 40;
    m.specular[0] = m.specular[1] = m.specular[2] = 0.6f;
    add_tube(m, {0, -0.1f, 0.02f}, {0, 0.2f, 0.02f}, 0.15f, 0.15f, 10, false, head_cell(HEAD_CHIN));
    add_ellipsoid(m, {0, 0.5f, 0.02f}, {0.42f, 0.45f, 0.5f}, 16, 10, head_cell(HEAD_SHELL));
    add_ellipsoid(m, {0, 0.2f, -0.36f}, {0.26f, 0.15f, 0.2f}, 10, 6, head_cell(HEAD_STRIPE));
    add_box(m, {0, 0.84f, -0.44f}, {1, 0, 0}, {0, 0.94f, -0.34f}, {0, 0.34f, 0.94f}, {0.3f, 0.02f, 0.22f},
            head_cell(HEAD_STRIPE));
    add_box(m, {0, 0.5f, -0.43f}, {0.31f, 0.09f, 0.05f}, head_cell(HEAD_CHIN));
    model.meshes.push_back(m);

    Mesh lens;
    lens.shininess = -1;
    lens.alpha = 0.5f;
    lens.specular[0] = lens.specular[1] = 0.8f;
    lens.specular[2] = 0.9f;
    add_plate(lens, {0.27f, 0.43f, -0.485f}, {-0.27f, 0.43f, -0.485f}, {-0.27f, 0.57f, -0.485f},
              {0.27f, 0.57f, -0.485f}, head_cell(HEAD_GOGGLE));
    model.meshes.push_back(lens);
    return model;
}

// The riding gear of a scheme: jersey with its chest band and sleeve
// stripe, trousers with their side stripes, glove cuff and palm, boot bands.
struct GearPaint {
    Rgb jersey, band, sleeve, pants, pants_stripe, cuff, glove, boot_light, boot_dark;
};

// Stock blue, then red, black and yellow, green.
constexpr GearPaint GEAR_PAINTS[1 + VARIANT_COUNT] = {
    {{30, 45, 120}, {235, 235, 235}, {200, 30, 30}, {35, 35, 45}, {235, 235, 235}, {200, 30, 30}, {40, 40, 40},
     {225, 225, 225}, {170, 170, 175}},
    {{185, 22, 28}, {245, 245, 245}, {25, 25, 28}, {225, 225, 228}, {185, 22, 28}, {185, 22, 28}, {40, 40, 40},
     {225, 225, 225}, {170, 170, 175}},
    {{28, 28, 32}, {240, 200, 20}, {150, 150, 155}, {30, 30, 34}, {240, 200, 20}, {240, 200, 20}, {30, 30, 30},
     {70, 70, 74}, {40, 40, 42}},
    {{20, 130, 60}, {235, 235, 235}, {20, 20, 24}, {60, 64, 70}, {20, 130, 60}, {20, 130, 60}, {40, 40, 40},
     {225, 225, 225}, {170, 170, 175}},
};

// The helmet of a scheme: shell with its stripes and lower rim, the two
// halves of the chin guard and peak, goggle glass (top to bottom), strap.
struct HelmetPaint {
    Rgb shell, stripe, rim, guard_left, guard_right, goggle_top, goggle_bottom, strap;
};

// Stock white, then red, black and yellow, yellow and black.
constexpr HelmetPaint HELMET_PAINTS[1 + VARIANT_COUNT] = {
    {{240, 240, 240}, {200, 30, 30}, {30, 45, 120}, {200, 30, 30}, {30, 45, 120}, {250, 150, 30}, {120, 40, 10},
     {30, 30, 32}},
    {{195, 25, 30}, {245, 245, 245}, {25, 25, 28}, {245, 245, 245}, {25, 25, 28}, {90, 160, 240}, {20, 40, 110},
     {30, 30, 32}},
    {{28, 28, 32}, {240, 200, 20}, {120, 120, 126}, {240, 200, 20}, {28, 28, 32}, {220, 220, 230}, {90, 90, 100},
     {30, 30, 32}},
    {{245, 205, 25}, {25, 25, 28}, {30, 45, 120}, {25, 25, 28}, {30, 45, 120}, {120, 230, 90}, {20, 90, 30},
     {30, 30, 32}},
};

Image paint_body_texture(const GearPaint &paint)
{
    Image image(RIDER_TEXTURE_SIZE, RIDER_TEXTURE_SIZE);
    paint_cell(image, 0, 0, 2, [&](float s, float t, int x, int y) {
        Rgb c = paint.jersey;
        if (std::fabs(t - 0.45f) < 0.08f)
            c = paint.band;
        else if (std::fabs(s - 0.5f) < 0.05f)
            c = paint.sleeve;
        return grain(c, x, y, 6, 31);
    });
    paint_cell(image, 1, 0, 2, [&](float s, float, int x, int y) {
        Rgb c = std::fabs(s - 0.25f) < 0.06f || std::fabs(s - 0.75f) < 0.06f ? paint.pants_stripe : paint.pants;
        return grain(c, x, y, 6, 32);
    });
    paint_cell(image, 0, 1, 2, [&](float, float t, int x, int y) {
        return grain(t < 0.3f ? paint.cuff : paint.glove, x, y, 8, 33);
    });
    paint_cell(image, 1, 1, 2, [&](float, float t, int x, int y) {
        Rgb c = (static_cast<int>(t * 6) % 2) ? paint.boot_light : paint.boot_dark;
        return grain(c, x, y, 6, 34);
    });
    return image;
}

Image paint_head_texture(const HelmetPaint &paint)
{
    Image image(RIDER_TEXTURE_SIZE, RIDER_TEXTURE_SIZE);
    paint_cell(image, 0, 0, 2, [&](float s, float t, int x, int y) {
        Rgb c = paint.shell;
        if (std::fabs(s - 0.5f) < 0.07f || std::fabs(s - 0.25f) < 0.03f || std::fabs(s - 0.75f) < 0.03f)
            c = paint.stripe;
        else if (t > 0.8f)
            c = paint.rim;
        return grain(c, x, y, 5, 41);
    });
    paint_cell(image, 1, 0, 2, [&](float s, float, int x, int y) {
        return grain(s < 0.5f ? paint.guard_left : paint.guard_right, x, y, 5, 42);
    });
    paint_cell(image, 0, 1, 2, [&](float, float t, int x, int y) {
        return grain(mix(paint.goggle_top, paint.goggle_bottom, t), x, y, 4, 43);
    });
    paint_cell(image, 1, 1, 2, [&](float, float, int x, int y) { return grain(paint.strap, x, y, 5, 44); });
    return image;
}

}  // namespace

bool write_rider(const std::string &dir, const BikeInfo &info, Written &written)
{
    bool ok = true;
    auto model = [&](const char *name, const Model &m) {
        ok = write_zm(dir + (name + 1), m) && ok;
        written.push_back(name);
    };
    // The rider seen from away has a coarser level; the first-person body
    // is always near.
    auto with_lod = [&](const char *name, const std::function<Model()> &make) {
        ok = write_zm_levels(dir, name, make, written) && ok;
    };
    with_lod(info.rider_body_model, [&] { return body_model(info, false); });
    model(info.rider_body_fp_model, body_model(info, true));
    model(info.rider_plate_model, rider_plate_model(info));
    with_lod(info.rider_head_model, [&] { return head_model(); });
    // Each texture and its variants: "@rider_body.png", "@rider_body-alt1.png" ...
    auto texture = [&](const std::string &name, const Image &image) {
        ok = write_png(dir + name.substr(1), image) && ok;
        written.push_back(name);
    };
    for (int n = 0; n <= VARIANT_COUNT; n++) {
        std::string body = info.rider_body_texture, head = info.rider_head_texture;
        texture(n ? variant_name(body, n) : body, paint_body_texture(GEAR_PAINTS[n]));
        texture(n ? variant_name(head, n) : head, paint_head_texture(HELMET_PAINTS[n]));
    }
    return ok;
}

}  // namespace modelgen
