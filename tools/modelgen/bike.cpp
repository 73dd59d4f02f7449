// The bike's models: frame (with a chrome exhaust as its reflective mesh),
// upper and lower fork, swingarm, the number-plate overlays and the wheels,
// each laid out in bike coordinates and stored relative to its body; and the
// bike and wheel textures.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "mesh.h"
#include "paint.h"
#include "parts.h"

namespace modelgen {

namespace {

constexpr int BIKE_TEXTURE_SIZE = 128;
// Four cells a side on a 128-pixel sheet makes each cell 32 pixels square. bike_cell and
// paint_bike_texture both divide the sheet by this number, so UVs and painted pixels change
// together.
constexpr int BIKE_CELLS = 4;
constexpr int WHEEL_TEXTURE_SIZE = 64;

// The enumerator's value is its place in the atlas, counted row by row: value 6 gives column 6 % 4
// = 2 and row 6 / 4 = 1. The painter uses the same arithmetic.
UvRect bike_cell(BikeCell cell)
{
    int index = static_cast<int>(cell);
    return atlas_cell(index % BIKE_CELLS, index / BIKE_CELLS, BIKE_CELLS, BIKE_TEXTURE_SIZE);
}

// The order matters: paint_wheel_texture paints by literal column and row, tread at (0, 0), rim at
// (1, 0), hub at (0, 1) and disc at (1, 1), so a reordering here must be repeated there.
enum WheelCell { WHEEL_TREAD, WHEEL_RIM, WHEEL_HUB, WHEEL_DISC };

UvRect wheel_cell(WheelCell cell)
{
    int index = static_cast<int>(cell);
    return atlas_cell(index % 2, index / 2, 2, WHEEL_TEXTURE_SIZE);
}

Vec3 v3(const float p[3])
{
    return {p[0], p[1], p[2]};
}

// A box from a to b (its long axis), hw wide along x and hh thick across.
void add_beam(Mesh &m, Vec3 a, Vec3 b, float hw, float hh, const UvRect &uv)
{
    // The two ends must differ, because a beam of zero length has no direction.
    Vec3 az = normalize(b - a);
    Vec3 ax{1, 0, 0};
    // A beam within about 8 degrees of the x axis leaves almost nothing of x at right angles to
    // itself, so y serves as the width direction instead; hw is then measured near y.
    if (std::fabs(dot(az, ax)) > 0.99f)
        ax = {0, 1, 0};
    // Subtracting the part of ax that lies along az leaves a perpendicular width axis. For a beam
    // with no x component this changes nothing and the width stays exactly along x.
    ax = normalize(ax - az * dot(ax, az));
    // Taken in this order, ax, ay and az form a right-handed set.
    Vec3 ay = cross(az, ax);
    // The box takes half extents, hence half the beam's length; hw and hh are half sizes too.
    add_box(m, (a + b) * 0.5f, ax, ay, az, {hw, hh, length(b - a) * 0.5f}, uv);
}

// Mirror image in x.
Vec3 mx(Vec3 p)
{
    return {-p.x, p.y, p.z};
}

// Painting reads the three colours; the prefix serves only for the lookup in brand_of.
// Initialisers rely on the order prefix, plastic, stripe, frame.
struct Brand {
    const char *prefix;
    Rgb plastic, stripe, frame;
};

// Colours by the start of the model prefix or texture name.
constexpr Brand BRANDS[] = {
    {"yz250f_se", {232, 232, 238}, {30, 60, 190}, {60, 80, 170}},
    {"crf", {205, 20, 22}, {240, 240, 240}, {185, 185, 192}},
    {"cr", {205, 20, 22}, {240, 240, 240}, {185, 185, 192}},
    {"kx", {110, 205, 35}, {20, 20, 20}, {40, 120, 40}},
    {"rm", {245, 212, 20}, {25, 55, 170}, {185, 185, 192}},
    {"yz", {25, 60, 200}, {240, 240, 240}, {50, 60, 140}},
    {"125sx", {245, 110, 10}, {25, 25, 25}, {210, 90, 20}},
};

// The first match wins, so a longer prefix has to stand before a shorter one that begins it: "crf"
// before "cr", "yz250f_se" before "yz". A name that matches nothing gets the "crf" colours. The
// reference points into the constant table and stays valid.
const Brand &brand_of(const std::string &name)
{
    for (const Brand &b : BRANDS)
        if (name.compare(0, std::strlen(b.prefix), b.prefix) == 0)
            return b;
    return BRANDS[1];
}

// The same hue turned half way round the colour wheel, saturation and
// brightness kept.
Rgb complement(Rgb c)
{
    // Reflecting each channel between the highest and lowest swaps those two and keeps every
    // result within their range. {205, 20, 22} has the sum 225 and becomes {20, 205, 203}; a pure
    // grey such as {20, 20, 20} comes back unchanged.
    int high = std::max({c.r, c.g, c.b}), low = std::min({c.r, c.g, c.b});
    return {high + low - c.r, high + low - c.g, high + low - c.b};
}

// The brand's paint schemes: 0 the stock one; 1 white plastics with graphics
// in the brand colour (brand-colour plastics with white graphics when the
// stock plastics are white already); 2 black plastics and frame with the
// brand colour as graphics; 3 every colour in its complementary hue.
Brand brand_variant(const Brand &b, int n)
{
    constexpr Rgb WHITE{236, 236, 240}, BLACK{30, 30, 34}, DARK_FRAME{48, 48, 54};
    // Testing the lowest channel demands that all three be bright: {232, 232, 238} passes, while
    // {245, 212, 20} fails on its 20.
    bool white_plastic = std::min({b.plastic.r, b.plastic.g, b.plastic.b}) > 180;
    switch (n) {
    case 1:
        return white_plastic ? Brand{b.prefix, b.stripe, WHITE, b.frame} : Brand{b.prefix, WHITE, b.plastic, b.frame};
    // White plastics carry no brand colour, so their stripe supplies it for the graphics.
    case 2: return {b.prefix, BLACK, white_plastic ? b.stripe : b.plastic, DARK_FRAME};
    case 3: return {b.prefix, complement(b.plastic), complement(b.stripe), complement(b.frame)};
    // This also catches numbers above 3, so a further variant comes out in the stock paint until
    // it has a case of its own.
    default: return b;
    }
}

// "@crf250_frame.zm" gives "crf250".
std::string prefix_of(const char *frame_model)
{
    // The first character is skipped and the suffix is cut off by length without being compared,
    // so the name has to end in "_frame.zm". In the example 15 characters remain after the "@",
    // and taking away 9 leaves 6.
    std::string name(frame_model + 1);
    return name.substr(0, name.size() - std::strlen("_frame.zm"));
}

Image paint_bike_texture(const Brand &b)
{
    Image image(BIKE_TEXTURE_SIZE, BIKE_TEXTURE_SIZE);
    // Finds column and row exactly as bike_cell does, so a model using a cell's UVs gets the
    // picture painted here. The callbacks receive s and t as the position within the cell, and x
    // and y as integers for the grain.
    auto cell = [&](BikeCell c, const std::function<Rgb(float, float, int, int)> &f) {
        int index = static_cast<int>(c);
        paint_cell(image, index % BIKE_CELLS, index / BIKE_CELLS, BIKE_CELLS, f);
    };
    cell(CELL_PLASTIC, [&](float, float, int x, int y) { return grain(b.plastic, x, y, 6, 1); });
    cell(CELL_STRIPE, [&](float s, float t, int x, int y) {
        // A diagonal graphic band across the brand colour.
        float d = t - s * 0.6f;
        // The band climbs with s: at s = 0 it covers t from 0.15 to 0.45, at s = 0.5 from 0.45 to
        // 0.75.
        Rgb c = (d > 0.15f && d < 0.45f) ? b.stripe : b.plastic;
        return grain(c, x, y, 6, 2);
    });
    cell(CELL_WHITE, [&](float, float, int x, int y) { return grain({236, 236, 236}, x, y, 4, 3); });
    cell(CELL_SEAT, [&](float s, float, int x, int y) {
        // Eight strips across s, the odd ones darker: s = 0.2 gives 1.6, cut to 1, and so the dark
        // colour.
        Rgb c = (static_cast<int>(s * 8) % 2) ? Rgb{28, 28, 30} : Rgb{40, 40, 42};
        return grain(c, x, y, 8, 4);
    });
    cell(CELL_FRAME, [&](float, float, int x, int y) { return grain(b.frame, x, y, 10, 5); });
    cell(CELL_ENGINE, [&](float, float t, int x, int y) {
        // Ten bands along t, light and dark in turn, suggest cooling fins without any geometry.
        Rgb c = (static_cast<int>(t * 10) % 2) ? Rgb{70, 70, 74} : Rgb{95, 95, 100};
        return grain(c, x, y, 10, 6);
    });
    cell(CELL_GOLD, [&](float, float, int x, int y) { return grain({200, 160, 50}, x, y, 12, 7); });
    cell(CELL_CHROME, [&](float s, float, int x, int y) {
        return grain(mix({150, 150, 155}, {235, 235, 240}, s), x, y, 6, 8);
    });
    cell(CELL_RUBBER, [&](float, float t, int x, int y) {
        Rgb c = (static_cast<int>(t * 12) % 2) ? Rgb{20, 20, 20} : Rgb{38, 38, 38};
        return grain(c, x, y, 5, 9);
    });
    cell(CELL_GRAPHIC, [&](float s, float t, int x, int y) {
        // Two bars make a cross: one along s with t between 0.32 and 0.68, one along t with s
        // between 0.1 and 0.25.
        bool band = std::fabs(t - 0.5f) < 0.18f || (s > 0.1f && s < 0.25f);
        return grain(band ? b.stripe : b.plastic, x, y, 6, 10);
    });
    cell(CELL_SILVER, [&](float, float, int x, int y) { return grain({180, 182, 188}, x, y, 10, 11); });
    cell(CELL_RADIATOR, [&](float s, float t, int x, int y) {
        // Every other sixteenth of s is dark, and so is one row in four along t, which ties the
        // upright fins together.
        bool fin = static_cast<int>(s * 16) % 2 == 0 || static_cast<int>(t * 16) % 4 == 0;
        return grain(fin ? Rgb{60, 60, 62} : Rgb{110, 110, 112}, x, y, 6, 12);
    });
    // The remaining cells get plain plastic so that none is left unpainted. The loop runs last and
    // starts just after CELL_RADIATOR, so a cell with a higher value painted above would be
    // overwritten.
    for (int c = CELL_RADIATOR + 1; c < BIKE_CELLS * BIKE_CELLS; c++)
        paint_cell(image, c % BIKE_CELLS, c / BIKE_CELLS, BIKE_CELLS,
                   [&](float, float, int x, int y) { return grain(b.plastic, x, y, 6, 13); });
    return image;
}

// The wheel colours of a scheme: rim (dark to light across it) and hub.
struct WheelPaint {
    Rgb rim_dark, rim_light, hub;
};

// Stock silver, then gold, black and blue anodised.
constexpr WheelPaint WHEEL_PAINTS[1 + VARIANT_COUNT] = {
    {{120, 120, 126}, {210, 210, 216}, {150, 150, 156}},
    {{140, 105, 25}, {230, 190, 80}, {170, 135, 45}},
    {{18, 18, 20}, {80, 80, 86}, {45, 45, 50}},
    {{20, 45, 130}, {90, 140, 235}, {40, 80, 180}},
};

Image paint_wheel_texture(const WheelPaint &paint)
{
    Image image(WHEEL_TEXTURE_SIZE, WHEEL_TEXTURE_SIZE);
    // Tread: s runs round the tyre, t across it; knobs in staggered rows.
    paint_cell(image, 0, 0, 2, [](float s, float t, int x, int y) {
        // Six rows of knobs along s. The even number keeps the stagger intact where the end of the
        // texture meets its start, since row 5 is shifted and row 0 is not.
        int row = static_cast<int>(s * 6);
        float shift = (row % 2) ? 0.25f : 0.0f;
        // Wrapping at 0.5 puts two knobs side by side. At t = 0.3 an unshifted row gives 0.3,
        // inside a knob; a shifted row gives 0.55, wrapped to 0.05, which is groove.
        float across = std::fmod(t + shift, 0.5f);
        // A knob fills the first 55 percent of its row, and the rest is the gap before the next
        // row.
        bool knob = std::fmod(s * 6, 1.0f) < 0.55f && across > 0.1f && across < 0.4f;
        return grain(knob ? Rgb{58, 56, 54} : Rgb{24, 24, 24}, x, y, 5, 21);
    });
    paint_cell(image, 1, 0, 2, [&](float, float t, int x, int y) {
        return grain(mix(paint.rim_dark, paint.rim_light, t), x, y, 6, 22);
    });
    paint_cell(image, 0, 1, 2, [&](float, float, int x, int y) { return grain(paint.hub, x, y, 10, 23); });
    paint_cell(image, 1, 1, 2, [](float s, float t, int x, int y) {
        float r = std::sqrt((s - 0.5f) * (s - 0.5f) + (t - 0.5f) * (t - 0.5f));
        // Between the two radii the angle is cut into steps of a third of a radian, and even steps
        // are holes: 0.8 rad gives 2.4, cut to 2, a hole; 0.5 rad gives 1.5, cut to 1, metal.
        bool hole = r > 0.2f && r < 0.4f && static_cast<int>(std::atan2(t - 0.5f, s - 0.5f) * 3) % 2 == 0;
        return grain(hole ? Rgb{60, 60, 60} : Rgb{170, 170, 176}, x, y, 8, 24);
    });
    return image;
}

// All points are in bike coordinates, where y is up and forwards is towards negative z. In the
// pairs, index 0 belongs to the left, negative x side and index 1 to the right; the grip code
// depends on this.
struct BikeGeometry {
    Vec3 frame, fork_upper, fork_lower, swingarm, pivot, front_axle, rear_axle;
    Vec3 fork_axis;  // unit, from the lower fork towards the upper
    float fork_half_width;
    Vec3 grips[2], pegs[2];
};

BikeGeometry geometry_of(const BikeInfo &info)
{
    BikeGeometry g;
    g.frame = v3(info.frame_pos);
    g.fork_upper = v3(info.fork_upper_pos);
    g.fork_lower = v3(info.fork_lower_pos);
    g.swingarm = v3(info.swingarm_pos);
    g.pivot = v3(info.swingarm_pivot);
    g.front_axle = v3(info.front_wheel.pos);
    g.rear_axle = v3(info.rear_wheel.pos);
    // The upper and lower fork positions must differ, or there is no axis to take. Both fork
    // models, the head tube and the front plate are aligned to it.
    g.fork_axis = normalize(g.fork_upper - g.fork_lower);
    // The legs stand this far either side of the centre line.
    g.fork_half_width = info.fork_width * 0.5f;
    for (int i = 0; i < 2; i++) {
        // Grips are given relative to the upper fork and pegs relative to the frame, so each needs
        // its own body's position added.
        g.grips[i] = g.fork_upper + v3(info.grips[i]);
        g.pegs[i] = g.frame + v3(info.pegs[i]);
    }
    return g;
}

// The frame: twin spars, cradle, subframe, tank, shrouds, radiators, seat,
// fender, side panels, engine, pegs and shock; the exhaust is the second,
// reflective mesh.
Model frame_model(const BikeGeometry &g, bool two_stroke)
{
    Model model;
    Mesh body;
    // Most shapes below are placed by fixed bike coordinates. A changed frame position therefore
    // moves the origin and the pegs, but not the spars, tank or engine.
    body.origin = g.frame;
    body.shininess = 24;
    body.specular[0] = body.specular[1] = body.specular[2] = 0.5f;
    Vec3 a = g.fork_axis;
    // The head tube follows the fork axis, so it stays in line with the fork when the fork
    // positions change.
    add_tube(body, g.fork_upper - a * 0.5f, g.fork_upper + a * 0.05f, 0.11f, 0.11f, 10, true, bike_cell(CELL_FRAME));
    for (int side = 0; side < 2; side++) {
        // Points are mirrored before a shape is built, not the finished mesh, so beams and tubes
        // work out their axes afresh on each side. The coordinates are written for the right, side
        // 1.
        auto s = [&](Vec3 p) { return side ? p : mx(p); };
        add_beam(body, s({0.28f, 2.72f, 2.3f}), s({0.32f, 2.35f, 4.15f}), 0.06f, 0.14f, bike_cell(CELL_FRAME));
        add_tube(body, s({0.1f, 2.55f, 2.25f}), s({0.24f, 1.42f, 2.95f}), 0.07f, 0.07f, 8, true, bike_cell(CELL_FRAME));
        add_tube(body, s({0.24f, 1.42f, 2.95f}), s({0.25f, 1.4f, 4.05f}), 0.07f, 0.07f, 8, true, bike_cell(CELL_FRAME));
        add_tube(body, s({0.25f, 1.4f, 4.05f}), s({0.32f, 2.35f, 4.15f}), 0.07f, 0.07f, 8, true, bike_cell(CELL_FRAME));
        add_tube(body, s({0.3f, 2.45f, 4.1f}), s({0.24f, 3.28f, 5.9f}), 0.05f, 0.05f, 8, true, bike_cell(CELL_FRAME));
        // Shroud and radiator.
        add_box(body, s({0.42f, 2.78f, 2.8f}), {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0.34f, 0.55f, 0.04f},
                bike_cell(CELL_STRIPE));
        // The radiator spans x from 0.23 to 0.37, just inside the shroud, which starts at 0.38.
        add_box(body, s({0.3f, 2.45f, 2.62f}), {0.07f, 0.3f, 0.22f}, bike_cell(CELL_RADIATOR));
        // Side panel under the seat: the background of the number plate.
        add_box(body, s({0.4f, 3.05f, 5.15f}), {0.03f, 0.3f, 0.45f}, bike_cell(CELL_WHITE));
        // Foot peg.
        Vec3 peg = g.pegs[side];
        // Pulled in to nine tenths of the peg's x, towards the frame.
        add_box(body, {peg.x * 0.9f, peg.y, peg.z}, {0.18f, 0.04f, 0.07f}, bike_cell(CELL_SILVER));
    }
    add_box(body, {0, 3.02f, 3.05f}, {0.36f, 0.26f, 0.62f}, bike_cell(CELL_PLASTIC));
    add_box(body, {0, 3.42f, 4.55f}, {0.26f, 0.11f, 1.15f}, bike_cell(CELL_SEAT));
    add_beam(body, {0, 3.36f, 5.4f}, {0, 3.6f, 7.0f}, 0.3f, 0.035f, bike_cell(CELL_PLASTIC));
    if (two_stroke) {
        add_box(body, {0, 1.72f, 3.6f}, {0.24f, 0.38f, 0.45f}, bike_cell(CELL_ENGINE));
        // Each fin is 0.1 higher than the last and 0.02 narrower in half width, from 0.24 down to
        // 0.18, so the cylinder tapers upwards.
        for (int fin = 0; fin < 4; fin++)
            add_box(body, {0, 2.18f + fin * 0.1f, 3.28f}, {0.24f - fin * 0.02f, 0.03f, 0.25f}, bike_cell(CELL_ENGINE));
    } else {
        add_box(body, {0, 1.75f, 3.55f}, {0.28f, 0.44f, 0.5f}, bike_cell(CELL_ENGINE));
        add_box(body, {0, 2.35f, 3.22f}, {0.22f, 0.22f, 0.26f}, bike_cell(CELL_ENGINE));
        add_box(body, {0, 2.62f, 3.15f}, {0.25f, 0.08f, 0.3f}, bike_cell(CELL_SILVER));
    }
    add_box(body, {0, 1.28f, 3.55f}, {0.28f, 0.03f, 0.55f}, bike_cell(CELL_SILVER));
    add_tube(body, {0, 2.95f, 4.05f}, {0, 1.78f, 4.6f}, 0.11f, 0.09f, 10, true, bike_cell(CELL_GOLD));
    model.meshes.push_back(body);

    Mesh pipe;
    pipe.origin = g.frame;
    // No other mesh here is given a negative shininess or an alpha of its own; these settings set
    // the reflective mesh apart from the body.
    pipe.shininess = -1;
    pipe.alpha = 0.7f;
    pipe.specular[0] = pipe.specular[1] = pipe.specular[2] = 0.9f;
    UvRect chrome = bike_cell(CELL_CHROME);
    if (two_stroke) {
        // The first three tubes share end points and radii, so the pipe swells from 0.08 to 0.2
        // and narrows to 0.09 without a step. The fourth is the silencer. The exhaust runs on the
        // right only.
        add_tube(pipe, {0.1f, 2.3f, 3.02f}, {0.22f, 1.85f, 2.85f}, 0.08f, 0.12f, 10, true, chrome);
        add_tube(pipe, {0.22f, 1.85f, 2.85f}, {0.3f, 1.9f, 3.5f}, 0.12f, 0.2f, 12, true, chrome);
        add_tube(pipe, {0.3f, 1.9f, 3.5f}, {0.33f, 2.35f, 4.4f}, 0.2f, 0.09f, 12, true, chrome);
        add_tube(pipe, {0.36f, 2.5f, 4.5f}, {0.42f, 3.05f, 5.8f}, 0.14f, 0.14f, 12, true, chrome);
    } else {
        // Three tubes of constant radius joined end to end, then a wider silencer.
        add_tube(pipe, {0.1f, 2.45f, 2.98f}, {0.26f, 2.2f, 2.78f}, 0.07f, 0.07f, 8, true, chrome);
        add_tube(pipe, {0.26f, 2.2f, 2.78f}, {0.33f, 1.95f, 3.2f}, 0.07f, 0.07f, 8, true, chrome);
        add_tube(pipe, {0.33f, 1.95f, 3.2f}, {0.38f, 2.45f, 4.45f}, 0.07f, 0.07f, 8, true, chrome);
        add_tube(pipe, {0.39f, 2.55f, 4.5f}, {0.43f, 3.1f, 5.95f}, 0.17f, 0.15f, 12, true, chrome);
    }
    model.meshes.push_back(pipe);
    return model;
}

// The number quads on the side panels; u runs left to right as seen from
// outside, so the number reads the right way round on both sides.
Model side_plates_model(const BikeGeometry &g)
{
    Model model;
    Mesh m;
    m.origin = g.frame;
    UvRect full{0, 0, 1, 1};
    // The side panel's outer face is at x = 0.4 + 0.03 = 0.43, so the quad floats 0.005 outside it
    // and does not flicker against it. It is also 0.05 smaller than the panel on every edge.
    float x = 0.435f, y0 = 2.8f, y1 = 3.3f, z0 = 4.75f, z1 = 5.55f;
    // Corners go bottom left, bottom right, top right, top left as seen from outside. Forwards is
    // to the right when looking at this side, so it starts at the rear, z1; the other side starts
    // at z0.
    add_plate(m, {x, y0, z1}, {x, y0, z0}, {x, y1, z0}, {x, y1, z1}, full);
    add_plate(m, {-x, y0, z0}, {-x, y0, z1}, {-x, y1, z1}, {-x, y1, z0}, full);
    model.meshes.push_back(m);
    return model;
}

// The front plate lies in the plane of the fork, in front of the bars,
// facing forwards and a little up.
struct FrontPlate {
    Vec3 centre, across, up, normal;
};

FrontPlate front_plate_frame(const BikeGeometry &g)
{
    FrontPlate p;
    p.across = {1, 0, 0};
    p.up = g.fork_axis;
    p.normal = cross(p.up, p.across);  // forwards
    // The offset is along the bike's own axes, up and forwards, and does not tilt with the fork.
    p.centre = g.fork_upper + Vec3{0, 0.45f, -0.2f};
    return p;
}

Model front_plate_model(const BikeGeometry &g)
{
    Model model;
    Mesh m;
    m.origin = g.fork_upper;
    FrontPlate p = front_plate_frame(g);
    // Lifted 0.005 off the plate's plane; the backing box in fork_upper_model ends 0.005 behind
    // it, which leaves a gap of 0.01.
    Vec3 c = p.centre + p.normal * 0.005f;
    Vec3 w = p.across * 0.4f, h = p.up * 0.35f;
    // Seen from the front, positive x is on the left, so the bottom left corner is c + w - h.
    add_plate(m, c + w - h, c - w - h, c - w + h, c + w + h, {0, 0, 1, 1});
    model.meshes.push_back(m);
    return model;
}

Model fork_upper_model(const BikeGeometry &g)
{
    Model model;
    Mesh m;
    m.origin = g.fork_upper;
    m.shininess = 48;
    Vec3 o = g.fork_upper, a = g.fork_axis, x{1, 0, 0};
    Vec3 across = cross(a, x);  // x, across, a are right-handed
    add_box(m, o + a * 0.05f, x, across, a, {0.55f, 0.12f, 0.05f}, bike_cell(CELL_SILVER));
    add_box(m, o - a * 0.45f, x, across, a, {0.55f, 0.12f, 0.05f}, bike_cell(CELL_SILVER));
    for (int side = 0; side < 2; side++) {
        float sx = side ? 1.0f : -1.0f;
        // sx is -1 for the left and 1 for the right, and mirrors every offset in this loop.
        Vec3 leg = o + x * (sx * g.fork_half_width);
        add_tube(m, leg + a * 0.12f, leg - a * 0.95f, 0.11f, 0.11f, 10, true, bike_cell(CELL_GOLD));
        add_tube(m, o + Vec3{sx * 0.15f, 0.1f, 0.05f}, o + Vec3{sx * 0.25f, 1.12f, 0.72f}, 0.05f, 0.05f, 8, true,
                 bike_cell(CELL_SILVER));
        Vec3 grip = g.grips[side];
        // The rubber reaches 0.33 inwards and 0.1 outwards from the grip point. This holds on both
        // sides only while grips[1] is the one at positive x.
        add_tube(m, grip - x * (sx * 0.33f), grip + x * (sx * 0.1f), 0.07f, 0.07f, 10, true, bike_cell(CELL_RUBBER));
        add_box(m, grip + Vec3{-sx * 0.2f, -0.02f, -0.16f}, {0.2f, 0.02f, 0.02f}, bike_cell(CELL_SILVER));
    }
    // One bar joins both grips, so it is added once, after the loop. At radius 0.045 it runs
    // inside the rubber, which has 0.07.
    add_tube(m, g.grips[0], g.grips[1], 0.045f, 0.045f, 8, true, bike_cell(CELL_SILVER));
    // The white plate behind the number.
    FrontPlate p = front_plate_frame(g);
    // Half a thickness of 0.02 around a centre 0.025 back puts the front face 0.005 behind the
    // plate's plane. The extra 0.02 in width and height shows as a border round the number. The
    // normal is negated to keep the three axes right-handed.
    add_box(m, p.centre - p.normal * 0.025f, p.across, p.up, p.normal * -1, {0.42f, 0.37f, 0.02f},
            bike_cell(CELL_WHITE));
    model.meshes.push_back(m);
    return model;
}

Model fork_lower_model(const BikeGeometry &g)
{
    Model model;
    Mesh m;
    m.origin = g.fork_lower;
    m.shininess = 64;
    Vec3 axle = g.front_axle, a = g.fork_axis, x{1, 0, 0};
    for (int side = 0; side < 2; side++) {
        float sx = side ? 1.0f : -1.0f;
        // The legs start from the axle, while the lower fork's position serves as the mesh origin.
        Vec3 leg = axle + x * (sx * g.fork_half_width);
        // Thinner than the upper legs' 0.11, so the tubes fit inside them where the two overlap.
        add_tube(m, leg - a * 0.1f, leg + a * 1.0f, 0.085f, 0.08f, 10, true, bike_cell(CELL_SILVER));
        add_box(m, leg, x, cross(a, x), a, {0.06f, 0.11f, 0.14f}, bike_cell(CELL_ENGINE));
    }
    add_tube(m, axle - x * 0.5f, axle + x * 0.5f, 0.04f, 0.04f, 6, true, bike_cell(CELL_SILVER));
    // Front fender: an arc of beams above the tyre.
    constexpr int PIECES = 4;
    // A fixed distance from the axle that does not follow the tyre's size; a larger front tyre
    // needs a larger value.
    float radius = 1.32f;
    for (int i = 0; i < PIECES; i++) {
        // Angles are measured from straight up, positive towards the front. The joints fall at
        // -0.6, -0.2, 0.2, 0.6 and 1.0, so piece 1, the striped one, sits centrally above the
        // axle.
        float t0 = -0.6f + 1.6f * i / PIECES, t1 = -0.6f + 1.6f * (i + 1) / PIECES;
        Vec3 p0 = axle + Vec3{0, radius * std::cos(t0), -radius * std::sin(t0)};
        Vec3 p1 = axle + Vec3{0, radius * std::cos(t1), -radius * std::sin(t1)};
        add_beam(m, p0, p1, 0.27f, 0.03f, bike_cell(i == 1 ? CELL_STRIPE : CELL_PLASTIC));
    }
    model.meshes.push_back(m);
    return model;
}

Model swingarm_model(const BikeGeometry &g, float arm_spacing)
{
    Model model;
    Mesh m;
    m.origin = g.swingarm;
    m.shininess = 48;
    Vec3 x{1, 0, 0};
    // The arms are laid from pivot to axle, so the model follows both points; they must not
    // coincide.
    Vec3 along = normalize(g.rear_axle - g.pivot);
    for (int side = 0; side < 2; side++) {
        float sx = side ? 1.0f : -1.0f;
        Vec3 off = x * (sx * arm_spacing);
        // The arms run 0.25 past the axle, so it passes through them and not through their ends.
        add_beam(m, g.pivot + off, g.rear_axle + off + along * 0.25f, 0.05f, 0.1f, bike_cell(CELL_SILVER));
    }
    add_tube(m, g.pivot - x * 0.47f, g.pivot + x * 0.47f, 0.07f, 0.07f, 8, true, bike_cell(CELL_ENGINE));
    // The brace's half width equals the arm spacing, so it reaches the centre line of both arms.
    add_box(m, g.pivot + along * 0.45f, x, cross(along, x), along, {arm_spacing, 0.07f, 0.08f},
            bike_cell(CELL_SILVER));
    add_tube(m, g.rear_axle - x * 0.5f, g.rear_axle + x * 0.5f, 0.04f, 0.04f, 6, true, bike_cell(CELL_SILVER));
    // Chain guide along the left arm.
    add_beam(m, g.pivot + along * 0.3f + Vec3{-arm_spacing - 0.07f, -0.08f, 0},
             g.rear_axle - along * 0.4f + Vec3{-arm_spacing - 0.07f, -0.08f, 0}, 0.02f, 0.05f,
             bike_cell(CELL_RUBBER));
    model.meshes.push_back(m);
    return model;
}

// A wheel: the tyre (a torus) and the hub mesh (rim, hub, spokes, disc).
Model wheel_model(const BikeWheelInfo &wheel, bool front)
{
    Model model;
    // The wheel is built round zero with its axle along x, not at its place on the bike.
    Vec3 c{0, 0, 0};
    float R = wheel.tyre_radius, r = wheel.tube_radius;
    Mesh tyre;
    tyre.shininess = 6;
    tyre.specular[0] = tyre.specular[1] = tyre.specular[2] = 0.15f;
    add_torus_x(tyre, c, R, r, 48, 12, wheel_cell(WHEEL_TREAD));
    model.meshes.push_back(tyre);

    Mesh hub;
    hub.shininess = 64;
    hub.specular[0] = hub.specular[1] = hub.specular[2] = 0.8f;
    // The inner edge of the tyre. The rim ring, centred 0.02 further out with a thickness radius
    // of 0.06, overlaps the tyre and leaves no gap.
    float rim = R - r;
    add_torus_x(hub, c, rim + 0.02f, 0.06f, 32, 6, wheel_cell(WHEEL_RIM));
    add_tube(hub, {-0.26f, 0, 0}, {0.26f, 0, 0}, 0.13f, 0.13f, 12, true, wheel_cell(WHEEL_HUB));
    constexpr int SPOKES = 16;
    for (int i = 0; i < SPOKES; i++) {
        float angle = 6.2831853f * i / SPOKES;
        // Spokes alternate between the two sides of the hub and lean in to a quarter of that
        // offset at the rim, from 0.2 to 0.05.
        float side = (i % 2) ? 0.2f : -0.2f;
        Vec3 dir{0, std::cos(angle), std::sin(angle)};
        // The inner end lies within the hub's radius of 0.13 and the outer end within the rim
        // ring, so neither open end shows.
        Vec3 inner = Vec3{side, 0, 0} + dir * 0.12f;
        Vec3 outer = Vec3{side * 0.25f, 0, 0} + dir * (rim - 0.03f);
        add_tube(hub, inner, outer, 0.014f, 0.014f, 4, false, wheel_cell(WHEEL_RIM));
    }
    // Brake disc (left at the front, right at the back) and, at the back,
    // the sprocket on the left.
    float disc_x = front ? -0.24f : 0.24f;
    add_tube(hub, {disc_x - 0.01f, 0, 0}, {disc_x + 0.01f, 0, 0}, front ? 0.38f : 0.32f, front ? 0.38f : 0.32f, 24,
             true, wheel_cell(WHEEL_DISC));
    if (!front)
        add_tube(hub, {-0.25f, 0, 0}, {-0.23f, 0, 0}, 0.36f, 0.36f, 24, true, wheel_cell(WHEEL_HUB));
    model.meshes.push_back(hub);
    return model;
}

}  // namespace

// Returns true only if every write succeeded. A failure does not stop the run, and the names of
// models and textures written directly are recorded even then. File paths are dir plus the name
// without its first character, so dir must end in a separator.
bool write_bikes(const std::string &dir, const BikeInfo &info, Written &written)
{
    BikeGeometry g = geometry_of(info);
    bool ok = true;
    auto model = [&](const char *name, const Model &m) {
        // The write stands first in the expression; with ok first, one failure would skip all
        // later writes.
        ok = write_zm(dir + (name + 1), m) && ok;
        written.push_back(name);
    };
    // A model and its coarser level, built by `make` at each detail.
    auto with_lod = [&](const char *name, const std::function<Model()> &make) {
        ok = write_zm_levels(dir, name, make, written) && ok;
    };

    // One set of part models per prefix; a prefix is a two-stroke when its
    // records say so.
    std::map<std::string, const BikeInfo *> prefixes;
    std::set<std::string> textures;
    // A null entry ends the table. Only names and the engine type come from it; the shapes all use
    // the geometry of info.
    for (int i = 0; bike_info_table[i]; i++) {
        const BikeInfo *b = bike_info_table[i];
        // emplace keeps the first record of a prefix, so that record decides the model names and
        // the engine type, and later ones add only their texture.
        prefixes.emplace(prefix_of(b->frame_model), b);
        textures.insert(b->bike_texture);
    }
    for (const auto &[prefix, b] : prefixes) {
        const bool two_stroke = b->two_stroke != 0;
        with_lod(b->frame_model, [&] { return frame_model(g, two_stroke); });
        with_lod(b->fork_upper_model, [&] { return fork_upper_model(g); });
        with_lod(b->fork_lower_model, [&] { return fork_lower_model(g); });
        // Half the frame's width is the distance of each arm from the centre line.
        model(b->swingarm_model, swingarm_model(g, info.frame_size[0] * 0.5f));  // boxes: nothing to spare
        model(b->side_plates_model, side_plates_model(g));
        model(b->front_plate_model, front_plate_model(g));
    }
    // Each texture and its variants: "@crf250.png", "@crf250-alt1.png" ...
    auto texture = [&](const std::string &name, const Image &image) {
        ok = write_png(dir + name.substr(1), image) && ok;
        written.push_back(name);
    };
    for (const std::string &name : textures) {
        // The first character is dropped because the brand prefixes are compared from the start of
        // the name.
        const Brand &brand = brand_of(name.substr(1));
        texture(name, paint_bike_texture(brand));
        for (int n = 1; n <= VARIANT_COUNT; n++)
            texture(variant_name(name, n), paint_bike_texture(brand_variant(brand, n)));
    }
    // One pair of wheels and one set of wheel textures serve all the bikes, so they are written
    // once, outside the loops.
    with_lod(info.front_wheel_model, [&] { return wheel_model(info.front_wheel, true); });
    with_lod(info.rear_wheel_model, [&] { return wheel_model(info.rear_wheel, false); });
    texture(info.wheels_texture, paint_wheel_texture(WHEEL_PAINTS[0]));
    // The same n picks the paint and the file name; entry 0 is the stock paint written above.
    for (int n = 1; n <= VARIANT_COUNT; n++)
        texture(variant_name(info.wheels_texture, n), paint_wheel_texture(WHEEL_PAINTS[n]));
    return ok;
}

}  // namespace modelgen
