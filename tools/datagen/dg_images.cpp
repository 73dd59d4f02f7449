// Images the game loads by fixed name: the HUD instruments, the title
// picture, the sky box with its environment map, and the textures of roost
// clods, the starting gate, billboards, flaggers, decals and lens flares.
#include <cmath>
#include <string>

#include "dg_base.h"
#include "dg_data.h"

namespace {

void write_canvas(DgOutput &out, const std::string &name, const DgCanvas &canvas, bool alpha)
{
    dg_write_png_canvas(out, name, canvas, alpha);
}

void write_canvas_ppm(DgOutput &out, const std::string &name, const DgCanvas &canvas)
{
    // PPM has no alpha, so only canvases filled with opaque colour should come this way.
    std::vector<uint8_t> rgb = dg_canvas_rgb(canvas);
    dg_write_ppm(out, name, canvas.width, canvas.height, rgb.data());
}

void text_centred(DgCanvas &canvas, const char *text, float cx, float cy, float size, float weight, DgColor color)
{
    // y is a baseline and rows grow downwards, so it goes half the cap height below the centre:
    // size 32 around cy = 100 spans 84 to 116.
    dg_draw_text(canvas, text, cx - dg_text_width(text, size) * 0.5f, cy + size * 0.5f, size, weight, color);
}

// ---- HUD ----------------------------------------------------------------------

// Tachometer dial: the game draws the needle, turning clockwise from
// -135 degrees at 0 rpm by 16.875 degrees per 1000 rpm.
DgCanvas make_tach()
{
    const float size = 256.0f, c = size * 0.5f;
    // Outside the dial the canvas stays transparent; the following shapes are layered from the
    // back to the front.
    DgCanvas canvas = dg_canvas_new(256, 256, DgColor{0.1f, 0.1f, 0.1f, 0.0f});
    dg_fill_circle(canvas, c, c, 126.0f, dg_rgb(30, 30, 32));
    dg_fill_circle(canvas, c, c, 117.0f, dg_rgb(236, 236, 228));
    auto polar = [&](float degrees, float r, float *x, float *y) {
        // 0 degrees points up and angles grow clockwise, so x takes the sine and y the negated
        // cosine: 90 degrees lands to the right of the centre.
        float a = degrees * DG_PI / 180.0f;
        *x = c + std::sin(a) * r;
        *y = c - std::cos(a) * r;
    };
    // The red zone from 12000 to 16000 rpm.
    std::vector<float> band;
    // Outer arc of the band. 12000 rpm falls at -135 + 16.875 * 12 = 67.5 degrees, and 16000 rpm
    // at 135.
    for (int k = 0; k <= 24; k++) {
        float x, y;
        polar(-135.0f + 16.875f * (12.0f + 4.0f * k / 24.0f), 113.0f, &x, &y);
        band.push_back(x);
        band.push_back(y);
    }
    // The inner arc runs backwards so that the joined points go once round the band; in the same
    // direction the outline would cross itself.
    for (int k = 24; k >= 0; k--) {
        float x, y;
        polar(-135.0f + 16.875f * (12.0f + 4.0f * k / 24.0f), 97.0f, &x, &y);
        band.push_back(x);
        band.push_back(y);
    }
    dg_fill_polygon(canvas, band.data(), static_cast<int>(band.size() / 2), dg_rgb(214, 32, 26));
    // One tick for each 500 rpm, 33 in all, from -135 to 135 degrees. Even k are the full
    // thousands, drawn longer and thicker.
    for (int k = 0; k <= 32; k++) {
        float degrees = -135.0f + 16.875f * static_cast<float>(k) * 0.5f;
        bool major = k % 2 == 0;
        float x0, y0, x1, y1;
        polar(degrees, major ? 94.0f : 103.0f, &x0, &y0);
        polar(degrees, 114.0f, &x1, &y1);
        dg_fill_capsule(canvas, x0, y0, x1, y1, major ? 2.2f : 1.2f, dg_rgb(20, 20, 20));
        // Only every second thousand is numbered: k = 4 stands for 2000 rpm and prints "2", while
        // k = 6 stays without a figure.
        if (major && (k / 2) % 2 == 0) {
            float tx, ty;
            polar(degrees, 76.0f, &tx, &ty);
            text_centred(canvas, dg_format("%d", k / 2).c_str(), tx, ty, 15.0f, 1.6f, dg_rgb(20, 20, 20));
        }
    }
    text_centred(canvas, "RPM", c, c + 74.0f, 11.0f, 1.2f, dg_rgb(60, 60, 60));
    text_centred(canvas, "X1000", c, c + 92.0f, 9.0f, 1.0f, dg_rgb(60, 60, 60));
    // Drawn last, over the seam between the face and the dark rim. Tick ends reach at most 114 +
    // 2.2 pixels out, so the ring doesn't cut into them.
    dg_fill_ring(canvas, c, c, 117.0f, 121.0f, dg_rgb(150, 150, 155));
    return canvas;
}

// Gear pictures: cell (g mod 3, g div 3) shows gear g + 1.
DgCanvas make_shifter()
{
    DgCanvas canvas = dg_canvas_new(256, 256, DgColor{0.05f, 0.05f, 0.05f, 0.0f});
    float cell = 256.0f / 3.0f;
    for (int g = 0; g < 9; g++) {
        // Integer division picks the row. g = 5 gives column 2, row 1, centre (213.3, 128) and the
        // figure 6.
        float cx = (static_cast<float>(g % 3) + 0.5f) * cell, cy = (static_cast<float>(g / 3) + 0.5f) * cell;
        // A cell is about 85 pixels wide and the badge at most 63, which leaves a transparent
        // margin so that filtering doesn't pick up the neighbouring gear.
        dg_fill_circle(canvas, cx, cy, 31.0f, DgColor{0.06f, 0.06f, 0.07f, 0.88f});
        dg_fill_ring(canvas, cx, cy, 29.0f, 31.5f, dg_rgb(200, 200, 205));
        text_centred(canvas, dg_format("%d", g + 1).c_str(), cx, cy, 32.0f, 3.4f, dg_rgb(255, 214, 40));
    }
    return canvas;
}

// The pit board: the part the game shows spans texture rows 0.1875..0.875;
// the rider's figures are written from 0.37 of the width on.
DgCanvas make_pitboard()
{
    // The visible rows 0.1875..0.875 are pixels 48 to 224, and the board below has to stay within
    // them; 0.37 of the width is about pixel 95, just inside its white face.
    DgCanvas canvas = dg_canvas_new(256, 256, DgColor{0.5f, 0.5f, 0.5f, 0.0f});
    // The pole and the glove holding it.
    dg_fill_rect(canvas, 0.0f, 128.0f, 92.0f, 140.0f, 4.0f, dg_rgb(150, 152, 158));
    dg_fill_rect(canvas, 0.0f, 128.0f, 92.0f, 131.0f, 1.0f, dg_rgb(200, 202, 208));
    dg_fill_rect(canvas, 30.0f, 118.0f, 62.0f, 150.0f, 9.0f, dg_rgb(30, 50, 120));
    dg_fill_rect(canvas, 34.0f, 121.0f, 58.0f, 126.0f, 2.0f, dg_rgb(60, 90, 170));
    // The board.
    dg_fill_rect(canvas, 84.0f, 52.0f, 253.0f, 222.0f, 8.0f, dg_rgb(20, 20, 20));
    // The white face leaves a dark border of 5 pixels. The board comes after the pole, which runs
    // on to x = 92, and so covers the pole's end.
    dg_fill_rect(canvas, 89.0f, 57.0f, 248.0f, 217.0f, 5.0f, dg_rgb(246, 246, 238));
    for (int y = 0; y < 256; y++)
        for (int x = 89; x < 248; x++) {
            DgColor p = dg_canvas_get(canvas, x, y);
            // Picks out the white face by brightness, so the dark border and the half-covered edge
            // pixels get no grain.
            if (p.a > 0.99f && p.r > 0.9f) {
                float n = 0.03f * dg_noise(x / 6.0f, y / 6.0f, 91, 0);
                dg_canvas_set(canvas, x, y, DgColor{p.r + n, p.g + n, p.b + n, p.a});
            }
        }
    return canvas;
}

// Colour picture of a rider in the air over a jump, with the game's name.
DgCanvas make_title(const float sun[3])
{
    const int size = 512;
    DgCanvas canvas = dg_canvas_new(size, size, DgColor{0, 0, 0, 1});
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            // A view looking north, slightly upwards.
            float dir[3] = {(static_cast<float>(x) - 256.0f) / 420.0f, (300.0f - static_cast<float>(y)) / 420.0f, -1.0f};
            // The 1.0f is the square of the fixed z component. Row 300 has a y of 0 and is
            // therefore the horizon; the sides lie about 31 degrees from the middle.
            float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + 1.0f);
            for (float &d : dir)
                d /= length;
            dg_canvas_set(canvas, x, y, dg_sky_color(dir, sun, false));
        }
    }
    // Two ranges of hills, then the track's hill with a takeoff.
    for (int layer = 0; layer < 2; layer++) {
        // The paler range comes first and the nearer, greener one is painted over it.
        DgColor color = layer == 0 ? dg_rgb(120, 150, 140) : dg_rgb(80, 118, 70);
        float base = layer == 0 ? 300.0f : 340.0f;
        for (int x = 0; x < size; x++) {
            // The noise lies in -1..1, so the ridge runs between 48 pixels above and 12 below
            // base. The layer number moves the second range to another row of the noise.
            float top = base - 30.0f * (dg_fbm(static_cast<float>(x) / 140.0f, static_cast<float>(layer) * 9.0f, 61, 4, 0) + 0.6f);
            // A rectangle exactly one pixel wide gives its own column full coverage and the
            // neighbouring ones none, while the fractional top still gets a soft edge.
            dg_fill_rect(canvas, static_cast<float>(x), top, static_cast<float>(x) + 1.0f, static_cast<float>(size), 0.0f, color);
        }
    }
    // The last two points are the bottom corners of the picture, which close the shape below the
    // skyline.
    std::vector<float> hill = {0.0f, 430.0f, 120.0f, 420.0f, 250.0f, 440.0f, 330.0f, 395.0f, 360.0f, 380.0f,
                               372.0f, 392.0f, 430.0f, 450.0f, 512.0f, 462.0f, 512.0f, 512.0f, 0.0f, 512.0f};
    dg_fill_polygon(canvas, hill.data(), static_cast<int>(hill.size() / 2), dg_rgb(132, 96, 62));
    // Repeats the hill's points without the bottom corners, so the light stroke follows only the
    // skyline. The two lists have to change together.
    std::vector<float> ridge = {0.0f, 430.0f, 120.0f, 420.0f, 250.0f, 440.0f, 330.0f, 395.0f, 360.0f, 380.0f,
                                372.0f, 392.0f, 430.0f, 450.0f, 512.0f, 462.0f};
    dg_stroke_polyline(canvas, ridge.data(), static_cast<int>(ridge.size() / 2), 2.0f, dg_rgb(170, 130, 88));
    for (int y = 380; y < size; y++)
        for (int x = 0; x < size; x++) {
            DgColor p = dg_canvas_get(canvas, x, y);
            // Earth is told from sky and green hills by red exceeding green. The grain is applied
            // before the rider is drawn, so the silhouette stays flat.
            if (p.r > p.g + 0.05f) {
                float n = 0.06f * dg_fbm(x / 9.0f, y / 5.0f, 62, 3, 0);
                dg_canvas_set(canvas, x, y, DgColor{p.r + n, p.g + n, p.b + n, 1.0f});
            }
        }
    // Rider and bike in the air, nose up, as a dark silhouette.
    DgColor dark = dg_rgb(24, 22, 26);
    float bx = 262.0f, by = 246.0f;
    // Turns a point around (bx, by), with y growing downwards, so the negative angle lifts the
    // front. The front hub (50, 22) lands at row 251 and the rear hub (-52, 22) at row 283.
    auto rotate = [&](float x, float y, float *ox, float *oy) {
        float a = -0.32f;
        *ox = bx + x * std::cos(a) - y * std::sin(a);
        *oy = by + x * std::sin(a) + y * std::cos(a);
    };
    float wx0, wy0, wx1, wy1;
    rotate(-52.0f, 22.0f, &wx0, &wy0);
    rotate(50.0f, 22.0f, &wx1, &wy1);
    dg_fill_ring(canvas, wx0, wy0, 13.0f, 22.0f, dark);
    dg_fill_ring(canvas, wx1, wy1, 13.0f, 22.0f, dark);
    // Takes x, y pairs in the bike's own frame; the loop steps by two, so the list must have an
    // even number of values.
    auto shape = [&](std::initializer_list<float> xy) {
        std::vector<float> points;
        for (auto it = xy.begin(); it != xy.end(); it += 2) {
            float x, y;
            rotate(*it, *(it + 1), &x, &y);
            points.push_back(x);
            points.push_back(y);
        }
        dg_fill_polygon(canvas, points.data(), static_cast<int>(points.size() / 2), dark);
    };
    // Only the end points need turning, since the radius of a capsule is the same in every
    // direction.
    auto limb = [&](float x0, float y0, float x1, float y1, float r) {
        float ax, ay, cx, cy;
        rotate(x0, y0, &ax, &ay);
        rotate(x1, y1, &cx, &cy);
        dg_fill_capsule(canvas, ax, ay, cx, cy, r, dark);
    };
    shape({-14.0f, 0.0f, 10.0f, -2.0f, 14.0f, 12.0f, -8.0f, 16.0f});                               // engine
    shape({-44.0f, -10.0f, -8.0f, -14.0f, 20.0f, -18.0f, 34.0f, -24.0f, 30.0f, -12.0f, 0.0f, -6.0f, -40.0f, -4.0f});  // seat and tank
    shape({-44.0f, -10.0f, -68.0f, -8.0f, -66.0f, -4.0f, -42.0f, -4.0f});                           // rear fender
    shape({40.0f, -2.0f, 66.0f, -2.0f, 64.0f, 2.0f, 42.0f, 3.0f});                                 // front fender
    limb(-8.0f, 8.0f, -52.0f, 22.0f, 3.5f);     // swing arm
    limb(34.0f, -24.0f, 50.0f, 22.0f, 4.0f);    // fork
    limb(34.0f, -30.0f, 42.0f, -34.0f, 2.5f);   // handlebar
    limb(-14.0f, -22.0f, 4.0f, -44.0f, 8.0f);   // back, leaning over the bars
    limb(-14.0f, -22.0f, 6.0f, -10.0f, 6.5f);   // thigh
    limb(6.0f, -10.0f, -4.0f, 8.0f, 5.5f);      // shin, foot on the peg
    limb(-6.0f, 9.0f, 6.0f, 9.0f, 3.5f);        // boot
    limb(4.0f, -42.0f, 24.0f, -30.0f, 4.5f);    // upper arm
    limb(24.0f, -30.0f, 40.0f, -34.0f, 4.0f);   // forearm to the grip
    float hx, hy;
    rotate(10.0f, -58.0f, &hx, &hy);
    dg_fill_circle(canvas, hx, hy, 10.0f, dark);
    // The name.
    const char *name = "RUTLINE";
    float w = dg_text_width(name, 62.0f);
    // Three passes build the lettering: a translucent shadow shifted by 3 pixels, a wide light
    // stroke, and a thinner red one that leaves 3.5 pixels of light outline. Their order matters.
    dg_draw_text(canvas, name, 256.0f - w * 0.5f + 3.0f, 123.0f, 62.0f, 8.5f, DgColor{0.05f, 0.05f, 0.1f, 0.55f});
    dg_draw_text(canvas, name, 256.0f - w * 0.5f, 120.0f, 62.0f, 7.5f, dg_rgb(250, 248, 240));
    dg_draw_text(canvas, name, 256.0f - w * 0.5f, 120.0f, 62.0f, 4.0f, dg_rgb(214, 60, 30));
    const char *line = "MOTOCROSS";
    w = dg_text_width(line, 22.0f);
    dg_draw_text(canvas, line, 256.0f - w * 0.5f, 158.0f, 22.0f, 2.4f, dg_rgb(250, 248, 240));
    return canvas;
}

// ---- sky -----------------------------------------------------------------------

struct SkyFace {
    const char *name;
    float corners[4][3];  // top-left, bottom-left, bottom-right, top-right of the drawn quad
};

// North is -z, east +x and up +y, with the corners given as seen from inside the box. Neighbouring
// faces share corner points, such as the right edge of north and the left edge of east, so the sky
// runs on across the seams.
constexpr SkyFace SKY_FACES[5] = {
    {"sky-n.ppm", {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}}},
    {"sky-e.ppm", {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}}},
    {"sky-s.ppm", {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}}},
    {"sky-w.ppm", {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}}},
    {"sky-u.ppm", {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}}},
};

DgCanvas make_sky_face(const SkyFace &face, const float sun[3], int size)
{
    DgCanvas canvas = dg_canvas_new(size, size, DgColor{0, 0, 0, 1});
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            // The quad shows texture coordinates 1/128..127/128; texels
            // outside continue the face.
            float s = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
            float t = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
            // Maps 1/128 to 0 and 127/128 to 1. At size 512 the outer four texels on each side
            // fall outside 0..1 and look slightly past the face's edge, which gives filtering
            // matching colours there.
            float a = (s - 1.0f / 128.0f) / (126.0f / 128.0f), b = (t - 1.0f / 128.0f) / (126.0f / 128.0f);
            float dir[3];
            // Starts at the top-left corner and adds a share of the top edge and of the left edge.
            // The face is a parallelogram, so the bottom-right corner isn't needed.
            for (int c = 0; c < 3; c++)
                dir[c] = face.corners[0][c] + (face.corners[3][c] - face.corners[0][c]) * a +
                         (face.corners[1][c] - face.corners[0][c]) * b;
            // dg_sky_color expects a unit vector, and points on a cube face are between 1 and
            // about 1.73 away, or slightly more in the border.
            float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
            for (float &d : dir)
                d /= length;
            dg_canvas_set(canvas, x, y, dg_sky_color(dir, sun, false));
        }
    }
    return canvas;
}

// Angular map centred on straight up: the horizon at radius 1/4, straight
// down at the rim.
DgCanvas make_sky_env(const float sun[3], int size)
{
    DgCanvas canvas = dg_canvas_new(size, size, DgColor{0, 0, 0, 1});
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            float dx = (static_cast<float>(x) + 0.5f) / static_cast<float>(size) - 0.5f;
            // Rows run towards +z, so north is at the top of the map.
            float dz = (static_cast<float>(y) + 0.5f) / static_cast<float>(size) - 0.5f;
            float r = std::sqrt(dx * dx + dz * dz);
            // The angle from straight up grows in proportion to the radius: r = 0.25 gives 90
            // degrees and r = 0.5 gives 180. Corner texels beyond the circle are held at 0.5 and
            // look straight down.
            float theta = std::min(r, 0.5f) * 2.0f * DG_PI;
            float dir[3] = {0.0f, std::cos(theta), 0.0f};
            // The exact centre has no azimuth and would divide by zero; there the direction stays
            // straight up. An odd size has a texel at that point.
            if (r > 0.0f) {
                dir[0] = std::sin(theta) * dx / r;
                dir[2] = std::sin(theta) * dz / r;
            }
            dg_canvas_set(canvas, x, y, dg_sky_color(dir, sun, true));
        }
    }
    return canvas;
}

// ---- objects ---------------------------------------------------------------------

DgCanvas make_roost()
{
    DgCanvas canvas = dg_canvas_new(64, 64, DgColor{0.8f, 0.8f, 0.8f, 0.0f});
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 64; x++) {
            float dx = static_cast<float>(x) + 0.5f - 32.0f, dy = static_cast<float>(y) + 0.5f - 32.0f;
            float angle = std::atan2(dy, dx);
            // The noise is sampled along a circle, not by the angle itself, so the ragged outline
            // closes without a jump where atan2 switches from pi to -pi. The radius stays between
            // about 18.7 and 29.3 pixels, inside the half width of 32.
            float edge = 24.0f * (1.0f + 0.22f * dg_noise(std::cos(angle) * 2.0f + 5.0f, std::sin(angle) * 2.0f + 5.0f, 33, 0));
            float r = std::sqrt(dx * dx + dy * dy);
            // With the limits given in falling order smoothstep runs backwards: 1 up to edge - 4,
            // then down to 0 at edge.
            float alpha = dg_smoothstep(edge, edge - 4.0f, r);
            // Adds a slope that is brighter towards the top left, and a fine grain on top. The
            // clod is pure grey, with equal channels.
            float light = 0.8f + 0.15f * (-dx - dy) / 48.0f + 0.08f * dg_fbm(x / 5.0f, y / 5.0f, 34, 2, 0);
            dg_canvas_set(canvas, x, y, DgColor{light, light, light, alpha});
        }
    }
    return canvas;
}

DgCanvas make_startgate()
{
    DgCanvas canvas = dg_canvas_new(128, 128, dg_rgb(212, 170, 30));
    for (int y = 0; y < 128; y++) {
        for (int x = 0; x < 128; x++) {
            DgColor c = dg_rgb(212, 170, 30);
            float wear = dg_fbm(x / 10.0f, y / 10.0f, 71, 4, 0);
            // Paint wears off only where the noise passes 0.35, and by 0.5 the colour is entirely
            // the grey beneath.
            if (wear > 0.35f)
                c = dg_color_mix(c, dg_rgb(120, 110, 100), dg_smoothstep(0.35f, 0.5f, wear));
            // One factor for all three channels varies the brightness without shifting the hue.
            float k = 1.0f + 0.06f * dg_noise(x / 2.0f, y / 2.0f, 72, 0);
            dg_canvas_set(canvas, x, y, DgColor{c.r * k, c.g * k, c.b * k, 1.0f});
        }
    }
    // Grate bars and a frame.
    for (int i = 0; i < 6; i++) {
        // Bars are centred on rows 14, 34 and so on up to 114, which keeps them clear of the frame
        // strips at the top and bottom.
        float y = 14.0f + i * 20.0f;
        dg_fill_rect(canvas, 0.0f, y - 2.0f, 128.0f, y + 2.0f, 1.0f, dg_rgb(150, 118, 20));
    }
    dg_fill_rect(canvas, 0.0f, 0.0f, 128.0f, 6.0f, 0.0f, dg_rgb(60, 60, 64));
    dg_fill_rect(canvas, 0.0f, 122.0f, 128.0f, 128.0f, 0.0f, dg_rgb(60, 60, 64));
    // Rivets sit at 8, 24 and so on up to 120. The next would be at 136, which is 8 in a following
    // copy, so the spacing carries on when the texture repeats sideways.
    for (int i = 0; i < 8; i++)
        dg_fill_circle(canvas, 8.0f + i * 16.0f, 3.0f, 1.5f, dg_rgb(180, 180, 180));
    return canvas;
}

DgCanvas make_haybale()
{
    DgCanvas canvas = dg_canvas_new(128, 64, DgColor{0.8f, 0.7f, 0.4f, 0.0f});
    dg_fill_rect(canvas, 2.0f, 10.0f, 126.0f, 64.0f, 7.0f, dg_rgb(212, 180, 96));
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 128; x++) {
            DgColor p = dg_canvas_get(canvas, x, y);
            // Nothing is painted outside the bale, and since alpha is written back unchanged
            // below, the soft edge survives the shading.
            if (p.a <= 0.0f)
                continue;
            // x is divided by almost nine times as much as y, which stretches the noise into long
            // horizontal fibres.
            float straw = dg_fbm(x / 14.0f, y / 1.6f, 81, 3, 0);
            // Darkens by up to a quarter from row 20 down to the ground, then varies by the straw
            // pattern.
            float shade = 1.0f - 0.25f * dg_smoothstep(20.0f, 64.0f, static_cast<float>(y)) + 0.12f * straw;
            dg_canvas_set(canvas, x, y, DgColor{p.r * shade, p.g * shade, p.b * shade, p.a});
        }
    }
    // The two bands and the highlight follow the shading loop, so the straw pattern doesn't run
    // through them.
    dg_fill_rect(canvas, 38.0f, 10.0f, 42.0f, 64.0f, 1.0f, dg_rgb(140, 110, 60));
    dg_fill_rect(canvas, 86.0f, 10.0f, 90.0f, 64.0f, 1.0f, dg_rgb(140, 110, 60));
    dg_fill_rect(canvas, 4.0f, 10.0f, 124.0f, 15.0f, 4.0f, DgColor{1.0f, 0.95f, 0.75f, 0.35f});
    return canvas;
}

DgCanvas make_banner()
{
    DgCanvas canvas = dg_canvas_new(256, 64, DgColor{0.9f, 0.9f, 0.9f, 0.0f});
    dg_fill_rect(canvas, 4.0f, 0.0f, 10.0f, 64.0f, 2.0f, dg_rgb(110, 110, 112));
    dg_fill_rect(canvas, 246.0f, 0.0f, 252.0f, 64.0f, 2.0f, dg_rgb(110, 110, 112));
    // The cloth fills exactly the columns between the two posts and ends at row 44, leaving the
    // lower part transparent between them.
    for (int y = 3; y < 45; y++) {
        for (int x = 10; x < 246; x++) {
            // Brightness swings between 0.84 and 1.0; the y term tilts the folds slightly.
            float wave = 0.92f + 0.08f * std::sin(static_cast<float>(x) / 19.0f + static_cast<float>(y) / 40.0f);
            dg_canvas_set(canvas, x, y, DgColor{0.97f * wave, 0.97f * wave, 0.96f * wave, 1.0f});
        }
    }
    text_centred(canvas, "RUTLINE", 128.0f, 23.0f, 24.0f, 3.2f, dg_rgb(20, 20, 24));
    return canvas;
}

// A person standing on the texture's bottom edge. Arm angles in radians from
// hanging straight down, positive outwards; the hands' positions come back.
struct Figure {
    DgColor shirt, trousers, skin, hair;
    float arm_left, arm_right;
    // How far each foot is moved outwards, in the figure's units; 0 stands straight.
    float stride;
};

void draw_figure(DgCanvas &canvas, const Figure &f, float hands[2][2])
{
    // The person fills the lower 78% of the picture, leaving room above for
    // raised arms, boards and flags.
    float cx = canvas.width * 0.5f, unit = canvas.height / 128.0f * 0.78f;
    float top = canvas.height * 0.22f;
    auto u = [&](float v) { return v * unit; };
    auto y = [&](float v) { return top + v * unit; };
    float hip = y(70.0f), shoulder = y(34.0f);
    // Legs.
    dg_fill_capsule(canvas, cx - u(5.0f), hip, cx - u(6.0f) - u(f.stride), y(122.0f), u(5.0f), f.trousers);
    dg_fill_capsule(canvas, cx + u(5.0f), hip, cx + u(6.0f) + u(f.stride), y(122.0f), u(5.0f), f.trousers);
    dg_fill_rect(canvas, cx - u(12.0f) - u(f.stride), y(120.0f), cx - u(1.0f) - u(f.stride), y(128.0f), u(2.0f), dg_rgb(40, 36, 32));
    dg_fill_rect(canvas, cx + u(1.0f) + u(f.stride), y(120.0f), cx + u(12.0f) + u(f.stride), y(128.0f), u(2.0f), dg_rgb(40, 36, 32));
    // Body.
    dg_fill_rect(canvas, cx - u(11.0f), shoulder, cx + u(11.0f), hip + u(4.0f), u(6.0f), f.shirt);
    // Arms.
    float arms[2] = {f.arm_left, f.arm_right};
    // Side 0 is the arm on the left of the picture, and hands uses the same index, with x before
    // y.
    for (int side = 0; side < 2; side++) {
        float sign = side == 0 ? -1.0f : 1.0f;
        float sx = cx + sign * u(10.0f), sy = shoulder + u(4.0f);
        // Angle 0 puts the hand 32 units straight below the shoulder and pi / 2 straight out to
        // the side. At 2.9 it is about 31 units above and 8 outwards, nearly overhead.
        float hx = sx + sign * std::sin(arms[side]) * u(32.0f), hy = sy + std::cos(arms[side]) * u(32.0f);
        dg_fill_capsule(canvas, sx, sy, hx, hy, u(4.0f), f.shirt);
        dg_fill_circle(canvas, hx, hy, u(4.0f), f.skin);
        hands[side][0] = hx;
        hands[side][1] = hy;
    }
    // Head.
    dg_fill_rect(canvas, cx - u(3.0f), y(24.0f), cx + u(3.0f), shoulder + u(2.0f), u(1.0f), f.skin);
    dg_fill_circle(canvas, cx, y(17.0f), u(9.0f), f.skin);
    // Drawn after the head so that it covers the top of it.
    dg_fill_rect(canvas, cx - u(9.0f), y(7.0f), cx + u(9.0f), y(14.0f), u(4.0f), f.hair);
}

void draw_flag(DgCanvas &canvas, const float hand[2], float dx, float dy, DgColor color, bool checkered, bool furled)
{
    // dx and dy give the stick from the hand to its tip in pixels, not in figure units; a negative
    // dy points up.
    float tx = hand[0] + dx, ty = hand[1] + dy;
    dg_fill_capsule(canvas, hand[0], hand[1], tx, ty, 1.2f, dg_rgb(60, 50, 40));
    if (furled) {
        // A rolled flag is a thicker stroke over the outer 60% of the stick.
        dg_fill_capsule(canvas, hand[0] + dx * 0.4f, hand[1] + dy * 0.4f, tx, ty, 3.0f, color);
        return;
    }
    // The cloth streams from the top of the stick towards the middle of the
    // picture, so it stays inside it.
    float side = tx > canvas.width * 0.5f ? -1.0f : 1.0f;
    // The width carries the direction's sign, so one set of corner formulas serves both sides.
    float w = 17.0f * side, h = 12.0f;
    float cloth[] = {tx, ty, tx + w, ty + 3.0f, tx + w * 0.95f, ty + h + 3.0f, tx, ty + h};
    dg_fill_polygon(canvas, cloth, 4, color);
    if (checkered)
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 3; j++)
                if ((i + j) % 2 == 0) {
                    // Four columns by three rows. Each column starts 0.75 pixels lower than the
                    // one before, to follow the cloth's drop of 3 pixels over its width.
                    float x0 = tx + w * i / 4.0f, y0 = ty + 0.75f * i + h * j / 3.0f;
                    dg_fill_rect(canvas, std::min(x0, x0 + w / 4.0f), y0, std::max(x0, x0 + w / 4.0f), y0 + h / 3.0f, 0.0f,
                                 dg_rgb(15, 15, 15));
                }
}

DgCanvas make_person(const Figure &f)
{
    DgCanvas canvas = dg_canvas_new(64, 128, DgColor{0.5f, 0.5f, 0.5f, 0.0f});
    float hands[2][2];
    // The hand positions have to be collected but aren't used, since these people carry nothing.
    draw_figure(canvas, f, hands);
    return canvas;
}

// Track marshals in orange vests.
Figure marshal(float left, float right, float stride)
{
    // The values follow the field order of Figure: shirt, trousers, skin, hair, the two arm angles
    // and the stride. Reordering the fields would silently swap colours here and in the crowd
    // table.
    return Figure{dg_rgb(236, 112, 24), dg_rgb(40, 44, 60), dg_rgb(220, 172, 140), dg_rgb(50, 36, 28), left, right, stride};
}

// The start flagger's five pictures: the board held up, turned sideways,
// lowered, walking off, standing aside.
DgCanvas make_start_flagger(int picture)
{
    DgCanvas canvas = dg_canvas_new(64, 128, DgColor{0.5f, 0.5f, 0.5f, 0.0f});
    float hands[2][2];
    // One row for each picture: left arm, right arm, stride. picture indexes it directly and must
    // be 0 to 4.
    static const float arms[5][3] = {{2.9f, 2.9f, 0.0f}, {2.9f, 2.9f, 0.0f}, {0.5f, 0.5f, 0.0f}, {0.3f, 0.6f, 5.0f}, {0.2f, 0.2f, 0.0f}};
    draw_figure(canvas, marshal(arms[picture][0], arms[picture][1], arms[picture][2]), hands);
    // With both arms at the same angle this midpoint lies on the picture's centre line, so the
    // board is held between the hands.
    float mx = (hands[0][0] + hands[1][0]) * 0.5f, my = (hands[0][1] + hands[1][1]) * 0.5f;
    switch (picture) {
    case 0:
        // The raised hands are at about row 34, which puts the board's top near row 12, still
        // inside the picture.
        dg_fill_rect(canvas, mx - 16.0f, my - 22.0f, mx + 16.0f, my + 2.0f, 2.0f, dg_rgb(20, 20, 20));
        dg_fill_rect(canvas, mx - 14.0f, my - 20.0f, mx + 14.0f, my, 1.0f, dg_rgb(245, 245, 240));
        text_centred(canvas, "15", mx, my - 10.0f, 12.0f, 1.6f, dg_rgb(20, 20, 20));
        break;
    case 1:
        // The same height as the facing board but only 4 pixels wide: the board seen edge on.
        dg_fill_rect(canvas, mx - 2.0f, my - 22.0f, mx + 2.0f, my + 2.0f, 1.0f, dg_rgb(20, 20, 20));
        break;
    case 2:
        dg_fill_rect(canvas, hands[1][0] - 1.0f, hands[1][1] - 4.0f, hands[1][0] + 3.0f, hands[1][1] + 20.0f, 1.0f, dg_rgb(20, 20, 20));
        break;
    default:
        // Serves pictures 3 and 4, with the narrow board centred on the right hand; their poses
        // differ only through the arms table.
        dg_fill_rect(canvas, hands[1][0] - 2.0f, hands[1][1] - 10.0f, hands[1][0] + 2.0f, hands[1][1] + 10.0f, 1.0f, dg_rgb(20, 20, 20));
        break;
    }
    return canvas;
}

// The finish flagger: flags down, crossed flags (halfway), the white flag
// (last lap), the chequered flag.
DgCanvas make_finish_flagger(int picture)
{
    DgCanvas canvas = dg_canvas_new(64, 128, DgColor{0.5f, 0.5f, 0.5f, 0.0f});
    float hands[2][2];
    switch (picture) {
    case 0:
        draw_figure(canvas, marshal(0.35f, 0.35f, 0.0f), hands);
        draw_flag(canvas, hands[1], 3.0f, -20.0f, dg_rgb(30, 150, 60), false, true);
        break;
    case 1:
        draw_figure(canvas, marshal(2.5f, 2.5f, 0.0f), hands);
        // The hands are near x = 9 and x = 55, and each stick reaches 24 pixels inwards. The tips
        // pass the middle at 32, so the two sticks cross.
        draw_flag(canvas, hands[0], 24.0f, -16.0f, dg_rgb(30, 150, 60), false, true);
        draw_flag(canvas, hands[1], -24.0f, -16.0f, dg_rgb(30, 150, 60), false, true);
        break;
    case 2:
        draw_figure(canvas, marshal(0.35f, 2.6f, 0.0f), hands);
        // The tip comes to about x = 55, right of the middle, so draw_flag spreads the cloth to
        // the left, where its 17 pixels fit.
        draw_flag(canvas, hands[1], 2.0f, -16.0f, dg_rgb(248, 248, 248), false, false);
        break;
    default:
        draw_figure(canvas, marshal(0.35f, 2.6f, 0.0f), hands);
        draw_flag(canvas, hands[1], -2.0f, -16.0f, dg_rgb(250, 250, 250), true, false);
        break;
    }
    return canvas;
}

DgCanvas make_corner_flagger(bool warning)
{
    DgCanvas canvas = dg_canvas_new(64, 128, DgColor{0.5f, 0.5f, 0.5f, 0.0f});
    float hands[2][2];
    // draw_figure must run first: it fills in hands, which draw_flag starts from. A warning raises
    // the right arm and opens the flag; otherwise the arm hangs and the flag is rolled up.
    draw_figure(canvas, marshal(0.3f, warning ? 2.7f : 0.4f, 0.0f), hands);
    draw_flag(canvas, hands[1], warning ? 3.0f : 2.0f, warning ? -16.0f : -20.0f, dg_rgb(250, 220, 20), false, !warning);
    return canvas;
}

DgCanvas make_rut()
{
    DgCanvas canvas = dg_canvas_new(64, 128, DgColor{0.24f, 0.17f, 0.11f, 0.0f});
    for (int y = 0; y < 128; y++) {
        for (int x = 0; x < 64; x++) {
            float across = (static_cast<float>(x) + 0.5f - 32.0f) / 32.0f;
            float along = (static_cast<float>(y) + 0.5f) / 128.0f;
            // A bell curve across the track: 1 in the middle and below 0.01 at the sides, so the
            // decal has no visible long edge.
            float groove = std::exp(-across * across * 5.0f);
            // Eighteen tread bars over the length, varying the strength between 0.7 and 1.
            float tread = 0.85f + 0.15f * std::sin(along * 2.0f * DG_PI * 18.0f);
            // Fades in over the first fifth and out over the last; the second call has its limits
            // reversed so that it falls.
            float ends = dg_smoothstep(0.0f, 0.2f, along) * dg_smoothstep(1.0f, 0.8f, along);
            // All factors are at most 1, so the rut never covers more than half of the ground
            // beneath.
            float alpha = 0.5f * groove * tread * ends * (0.85f + 0.15f * dg_noise(x / 4.0f, y / 4.0f, 121, 0));
            float light = 1.0f + 0.4f * dg_smoothstep(0.3f, 0.8f, std::fabs(across));  // the lighter wall of the rut
            dg_canvas_set(canvas, x, y, DgColor{0.24f * light, 0.17f * light, 0.11f * light, alpha});
        }
    }
    return canvas;
}

DgCanvas make_chalk_line()
{
    DgCanvas canvas = dg_canvas_new(128, 16, DgColor{0.95f, 0.95f, 0.92f, 0.0f});
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 128; x++) {
            float across = std::fabs((static_cast<float>(y) + 0.5f - 8.0f) / 8.0f);
            // The edge wavers between 0.55 and 0.85 of the half width. The outermost rows lie at
            // about 0.94, so they stay fully transparent.
            float edge = 0.7f + 0.15f * dg_noise(x / 3.0f, y / 3.0f, 131, 0);
            float ends = dg_smoothstep(0.0f, 4.0f, static_cast<float>(x)) * dg_smoothstep(128.0f, 124.0f, static_cast<float>(x));
            // Solid up to 0.2 inside the wavering edge, then fading to nothing at it; the ends
            // fade over four texels.
            float alpha = 0.85f * dg_smoothstep(edge, edge - 0.2f, across) * ends;
            dg_canvas_set(canvas, x, y, DgColor{0.95f, 0.95f, 0.92f, alpha});
        }
    }
    return canvas;
}

DgCanvas make_flare(int kind)
{
    DgCanvas canvas = dg_canvas_new(64, 64, DgColor{1, 1, 1, 0});
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 64; x++) {
            float dx = (static_cast<float>(x) + 0.5f - 32.0f) / 32.0f, dy = (static_cast<float>(y) + 0.5f - 32.0f) / 32.0f;
            float r = std::sqrt(dx * dx + dy * dy);
            float alpha;
            // Kind 0 is a bell-shaped glow forced to 0 at the rim, kind 1 a thin ring peaking at
            // 0.8 where r = 0.75, and any other value a flat disc of 0.45 with a soft border. All
            // fade out by r = 1, so the square's corners don't show.
            if (kind == 0)
                alpha = std::exp(-r * r * 6.0f) * dg_smoothstep(1.0f, 0.8f, r);
            else if (kind == 1)
                alpha = 0.8f * std::exp(-(r - 0.75f) * (r - 0.75f) * 200.0f);
            else
                alpha = 0.45f * dg_smoothstep(1.0f, 0.85f, r);
            dg_canvas_set(canvas, x, y, DgColor{1.0f, 1.0f, 1.0f, alpha});
        }
    }
    return canvas;
}

}  // namespace

DgColor dg_sky_color(const float dir[3], const float sun[3], bool ground)
{
    float y = dir[1];
    DgColor zenith = dg_rgb(62, 112, 200), horizon = dg_rgb(192, 210, 232);
    DgColor c;
    if (y >= 0.0f) {
        // Near the horizon the colour changes quickly, higher up slowly: y = 0 is pure horizon
        // colour, and y = 0.5 has only about 16% of it left.
        c = dg_color_mix(zenith, horizon, std::pow(1.0f - y, 2.6f));
    } else if (ground) {
        c = dg_color_mix(horizon, dg_rgb(84, 92, 60), dg_smoothstep(0.0f, 0.2f, -y));
    } else {
        c = dg_color_mix(horizon, dg_rgb(140, 150, 140), dg_smoothstep(0.0f, 0.1f, -y));
    }
    // Far hills along the horizon, hazy.
    float azimuth = std::atan2(dir[0], dir[2]);
    // The hill line lies between y = 0.005 and 0.065. The noise is read around a circle, so the
    // ridge meets itself where the azimuth wraps.
    float hills = 0.035f + 0.03f * dg_fbm(std::cos(azimuth) * 2.5f + 9.0f, std::sin(azimuth) * 2.5f + 9.0f, 211, 4, 0);
    if (!ground && y < hills)
        c = dg_color_mix(dg_rgb(118, 140, 136), dg_rgb(150, 168, 170), dg_smoothstep(-0.05f, hills, y) * 0.6f);
    // Clouds on a plane above.
    if (y > 0.01f && (ground || y > hills)) {
        // Projects the view onto a flat layer overhead, which crowds the clouds together towards
        // the horizon. The added 0.1 limits how far the coordinates run out when y is small.
        float px = dir[0] / (y + 0.1f), pz = dir[2] / (y + 0.1f);
        float density = dg_fbm(px * 1.3f + 3.0f, pz * 1.3f - 2.0f, 223, 5, 0);
        // Clouds start at density 0.1 and are full at 0.5. The second factor fades them in between
        // y = 0.02 and 0.2, hiding the dense detail near the horizon.
        float cover = dg_smoothstep(0.1f, 0.5f, density) * dg_smoothstep(0.02f, 0.2f, y);
        // 1 when looking at the sun and 0 when looking away from it, provided both vectors have
        // unit length.
        float lit = 0.5f + 0.5f * (dir[0] * sun[0] + dir[1] * sun[1] + dir[2] * sun[2]);
        DgColor cloud = dg_color_mix(dg_rgb(196, 200, 212), dg_rgb(255, 253, 246), lit);
        c = dg_color_mix(c, cloud, cover * 0.85f);
    }
    // The sun: a glow and a white disc that stays clear of the clouds.
    float cosine = dg_clamp(dir[0] * sun[0] + dir[1] * sun[1] + dir[2] * sun[2], -1.0f, 1.0f);
    float angle = std::acos(cosine);
    // A tight halo about 0.09 radians wide plus a weaker one that dies away slowly over the sky.
    float glow = 0.35f * std::exp(-angle * angle / (2.0f * 0.09f * 0.09f)) + 0.12f * std::exp(-angle / 0.5f);
    // Less green and blue than red is added, which warms the glow. The sums can pass 1, so the
    // clamp at the end is needed.
    c = DgColor{c.r + glow, c.g + glow * 0.92f, c.b + glow * 0.75f, 1.0f};
    // Fully white up to 0.028 radians from the sun's centre and gone at 0.036. Mixed in after the
    // clouds and the glow, it covers both.
    float disc = dg_smoothstep(0.036f, 0.028f, angle);
    c = dg_color_mix(c, DgColor{1.0f, 1.0f, 1.0f, 1.0f}, disc);
    return DgColor{dg_clamp(c.r, 0.0f, 1.0f), dg_clamp(c.g, 0.0f, 1.0f), dg_clamp(c.b, 0.0f, 1.0f), 1.0f};
}

void dg_write_hud_images(DgOutput &out)
{
    write_canvas(out, "tach.png", make_tach(), true);
    write_canvas(out, "shifter.png", make_shifter(), true);
    write_canvas(out, "pitboard.png", make_pitboard(), true);
}

void dg_write_sky_images(DgOutput &out, const float sun[3])
{
    // Each face is named in its table entry, so adding a row there is enough to write another one.
    for (const SkyFace &face : SKY_FACES)
        write_canvas_ppm(out, face.name, make_sky_face(face, sun, 512));
    write_canvas_ppm(out, "sky-env.ppm", make_sky_env(sun, 256));
    write_canvas_ppm(out, "title.ppm", make_title(sun));
}

void dg_write_object_images(DgOutput &out)
{
    write_canvas(out, "roost.png", make_roost(), true);
    write_canvas_ppm(out, "startgate.ppm", make_startgate());
    write_canvas(out, "billboards/haybale.png", make_haybale(), true);
    write_canvas(out, "billboards/banner.png", make_banner(), true);
    // Same field order as in marshal. The second spectator raises one arm and the third both.
    static const Figure CROWD[3] = {
        {dg_rgb(200, 40, 40), dg_rgb(50, 60, 90), dg_rgb(224, 180, 150), dg_rgb(60, 40, 30), 0.15f, 0.15f, 1.0f},
        {dg_rgb(40, 90, 180), dg_rgb(70, 66, 60), dg_rgb(170, 120, 90), dg_rgb(20, 20, 20), 0.2f, 2.8f, 0.0f},
        {dg_rgb(230, 200, 60), dg_rgb(40, 50, 70), dg_rgb(230, 190, 160), dg_rgb(150, 100, 50), 2.7f, 2.7f, 2.0f},
    };
    for (int i = 0; i < 3; i++)
        write_canvas(out, dg_format("billboards/spectator-%d.png", i), make_person(CROWD[i]), true);
    // The count matches the five rows of the arms table in make_start_flagger; a sixth picture
    // needs a row there first.
    for (int i = 0; i < 5; i++)
        write_canvas(out, dg_format("flaggers/start-%d.png", i), make_start_flagger(i), true);
    // Picture 3 is reached through the default case of make_finish_flagger, so a higher count
    // would repeat the chequered flag.
    for (int i = 0; i < 4; i++)
        write_canvas(out, dg_format("flaggers/finish-%d.png", i), make_finish_flagger(i), true);
    write_canvas(out, "flaggers/corner.png", make_corner_flagger(false), true);
    write_canvas(out, "flaggers/corner-warning.png", make_corner_flagger(true), true);
    write_canvas(out, "decals/rut.png", make_rut(), true);
    write_canvas(out, "decals/line.png", make_chalk_line(), true);
    write_canvas(out, "flares/glow.png", make_flare(0), true);
    write_canvas(out, "flares/ring.png", make_flare(1), true);
    write_canvas(out, "flares/disc.png", make_flare(2), true);
}
