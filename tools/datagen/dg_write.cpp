// The files of a track folder, the track map and the view from above, and
// the whole data set.
#include <cmath>
#include <cstdio>
#include <string>

#include "datagen.h"
#include "dg_base.h"
#include "dg_data.h"

namespace {

// The lap lists hold indices into track.gates, so the checkpoints have to be written in vector
// order, one line a gate. Sorting or skipping a gate here would make the entries of firstlap and
// normallap point at other gates. Slots are written at height 0 and gate directions without a
// vertical part.
std::string timing_gates_text(const DgTrack &track)
{
    std::string text = "startinggate:\n";
    for (const DgSlot &slot : track.slots)
        text += dg_format("[%f %f %f] %f\n", slot.x, 0.0f, slot.z, slot.angle);
    text += "checkpoints:\n";
    for (const DgGate &gate : track.gates)
        text += dg_format("%f [%f %f %f] [%f %f %f]\n", gate.radius, gate.x, gate.y, gate.z, gate.dx, 0.0f, gate.dz);
    text += "firstlap:\n";
    for (int entry : track.first_lap)
        text += dg_format("%d ", entry);
    text += "\nnormallap:\n";
    for (int entry : track.normal_lap)
        text += dg_format("%d ", entry);
    text += "\n";
    return text;
}

// The position in the text tells the entries apart: the first line is the starting flagger with
// five pictures, the second the finish flagger with four, and each further line a corner flagger
// with its four gate numbers and two pictures.
std::string flaggers_text(const DgTrack &track)
{
    const DgStartFlagger &s = track.start_flagger;
    std::string text = dg_format("[%f %f %f] [%f %f %f] %f %f %f", s.from[0], s.from[1], s.from[2], s.to[0], s.to[1],
                                 s.to[2], s.height, s.aspect, s.walk_time);
    for (int i = 0; i < 5; i++)
        text += dg_format(" @flaggers/start-%d.png", i);
    const DgPlacedFlagger &f = track.finish_flagger;
    // The leading line break ends the starting flagger's line, which is left open above while its
    // pictures are appended.
    text += dg_format("\n[%f %f %f] %f %f", f.x, f.y, f.z, f.height, f.aspect);
    for (int i = 0; i < 4; i++)
        text += dg_format(" @flaggers/finish-%d.png", i);
    text += "\n";
    for (const DgPlacedFlagger &c : track.corner_flaggers)
        text += dg_format("[%f %f %f] %f %f %d %d %d %d @flaggers/corner.png @flaggers/corner-warning.png\n", c.x, c.y,
                          c.z, c.height, c.aspect, c.gates[0], c.gates[1], c.gates[2], c.gates[3]);
    return text;
}

std::string lighting_text(const DgTrack &track)
{
    const DgTrackDesc *d = track.desc;
    std::string text;
    text += dg_format("sun_vector [ %f %f %f ]\n", d->sun_vector[0], d->sun_vector[1], d->sun_vector[2]);
    text += dg_format("sun_color [ %f %f %f ]\n", d->sun_color[0], d->sun_color[1], d->sun_color[2]);
    text += dg_format("ambient [ %f %f %f ]\n", d->ambient[0], d->ambient[1], d->ambient[2]);
    text += dg_format("global_ambient [ %f %f %f ]\n", d->global_ambient[0], d->global_ambient[1], d->global_ambient[2]);
    text += dg_format("fog [ %f %f %f ] %f\n", d->fog_color[0], d->fog_color[1], d->fog_color[2], d->fog_density);
    // The shared sky box, drawn for this sun.
    for (const char *face : {"n", "e", "s", "w", "u", "env"})
        text += dg_format("sky_%s @sky-%s.ppm\n", face, face);
    // A lens flare on the sun: the glow on it, rings and discs towards the
    // middle of the view and beyond.
    struct Element {
        // `along` is the place on the line through the sun and the middle of the view: 1 on the
        // sun, 0 in the middle, negative on the far side.
        float along, size, r, g, b;
        const char *texture;
    };
    static const Element ELEMENTS[] = {
        {1.0f, 0.45f, 1.0f, 0.95f, 0.85f, "@flares/glow.png"}, {0.55f, 0.08f, 0.6f, 0.8f, 1.0f, "@flares/disc.png"},
        {0.3f, 0.16f, 1.0f, 0.9f, 0.6f, "@flares/ring.png"},   {-0.2f, 0.06f, 0.8f, 1.0f, 0.7f, "@flares/disc.png"},
        {-0.55f, 0.22f, 0.7f, 0.7f, 1.0f, "@flares/ring.png"}, {-1.0f, 0.12f, 1.0f, 0.7f, 0.5f, "@flares/disc.png"},
    };
    // Colours are halved on the way out to keep the flare soft: the glow's 1.0, 0.95, 0.85 is
    // written as 0.5, 0.475, 0.425. The first coordinate stays 0, so all elements lie on the one
    // line.
    for (const Element &e : ELEMENTS)
        text += dg_format("flare_element [ %f %f ] [ %f %f %f ] %f %s\n", 0.0f, e.along, e.r * 0.5f, e.g * 0.5f,
                          e.b * 0.5f, e.size, e.texture);
    // The same vector as sun_vector, or the flare would sit beside the sun.
    text += dg_format("flare_vector [ %f %f %f ]\n", d->sun_vector[0], d->sun_vector[1], d->sun_vector[2]);
    return text;
}

std::string billboards_text(const DgTrack &track)
{
    std::string text;
    for (const DgBillboard &b : track.billboards)
        text += dg_format("[%f %f %f] %f %f %s\n", b.x, b.y_offset, b.z, b.height, b.aspect, b.texture.c_str());
    return text;
}

std::string statues_text(const DgTrack &track)
{
    std::string text;
    for (const DgStatue &s : track.statues)
        text += dg_format("[%f %f %f] %f %s %s %s\n", s.x, s.y_offset, s.z, s.angle, s.model.c_str(), s.texture.c_str(),
                          s.shape.c_str());
    return text;
}

std::string decals_text(const DgTrack &track)
{
    std::string text;
    for (const DgDecal &d : track.decals)
        text += dg_format("[%f %f] %f %f %f %s\n", d.x, d.z, d.angle, d.size, d.aspect, d.texture.c_str());
    return text;
}

// The HUD's track map: x to the right, z downwards, the whole field.
DgCanvas make_map(const DgTrack &track)
{
    const int size = 256;
    // Map pixels per foot: the whole extent of the field spans the 256 pixels.
    float scale = static_cast<float>(size) / track.extent;
    // The ground starts with alpha 0, so only what is stroked shows on the map.
    DgCanvas canvas = dg_canvas_new(size, size, DgColor{0.9f, 0.85f, 0.7f, 0.0f});
    auto stroke = [&](const DgPath &path, float extra, DgColor color) {
        std::vector<float> points;
        // Every fourth sample is enough at this size. The step can jump over the end of the path,
        // so the end is added separately below.
        for (size_t k = 0; k < path.samples.size(); k += 4) {
            points.push_back(path.samples[k].x * scale);
            points.push_back(path.samples[k].z * scale);
        }
        // A closed path returns to its first sample to shut the loop; an open one gets its true
        // last sample, which may repeat the point just added.
        if (path.closed) {
            points.push_back(path.samples[0].x * scale);
            points.push_back(path.samples[0].z * scale);
        } else {
            points.push_back(path.samples.back().x * scale);
            points.push_back(path.samples.back().z * scale);
        }
        // Long polylines are drawn in pieces to keep the distance tests short.
        for (size_t i = 0; i + 2 < points.size(); i += 2 * 24) {
            size_t end = std::min(points.size(), i + 2 * 25);
            dg_stroke_polyline(canvas, points.data() + i, static_cast<int>((end - i) / 2), (track.desc->track_width * 0.5f + extra) * scale, color);
        }
    };
    // Opaque strokes, so the joints between pieces do not show; the map as a
    // whole is made translucent afterwards.
    stroke(track.chute, 6.0f, DgColor{0.05f, 0.05f, 0.05f, 1.0f});
    // Both dark outlines go down before either light surface. Finishing one path first would let
    // the other's outline cut across the track where the chute joins the lap.
    stroke(track.main, 6.0f, DgColor{0.05f, 0.05f, 0.05f, 1.0f});
    stroke(track.chute, 0.0f, DgColor{0.94f, 0.86f, 0.68f, 1.0f});
    stroke(track.main, 0.0f, DgColor{0.94f, 0.86f, 0.68f, 1.0f});
    // The finish line runs along the normal of the path, (-tz, tx), and reaches 4 feet past each
    // edge of the track. With the tangent (1, 0) it goes from z + half to z - half at the same x.
    // Its radius of 1.2 is in pixels, not feet.
    DgPathSample finish = dg_path_at(track.main, track.finish_s);
    float half = track.desc->track_width * 0.5f + 4.0f;
    dg_fill_capsule(canvas, (finish.x - finish.tz * half) * scale, (finish.z + finish.tx * half) * scale,
                    (finish.x + finish.tz * half) * scale, (finish.z - finish.tx * half) * scale, 1.2f,
                    DgColor{0.9f, 0.1f, 0.1f, 1.0f});
    // Pixels are four floats with alpha last. Scaling leaves the empty ground at 0 and brings the
    // opaque strokes to 0.85.
    for (size_t i = 3; i < canvas.pixels.size(); i += 4)
        canvas.pixels[i] *= 0.85f;
    return canvas;
}

}  // namespace

// Writes one track under names that start with the track's own name, relative to the output's
// root. The pictures made from the sample grids are n x n, so samples and shadows need n * n
// entries and shading three times as many.
void dg_write_track(DgOutput &out, const DgTrack &track)
{
    std::string folder = std::string(track.desc->name) + "/";
    int n = track.size;
    dg_write_text(out, folder + "desc", std::string(track.desc->title) + "\n");
    dg_write_text(out, folder + "terrain.hf",
                  dg_format("%d %f %f %f\n", track.levels, track.spacing, track.min_height, track.max_height));
    dg_write_png_gray16(out, folder + "terrain.png", n, n, track.samples.data());
    dg_write_bytes(out, folder + "tilemap", track.tilemap.data(), track.tilemap.size());
    // The shading is held at half intensity, which leaves room for light brighter than full; this
    // file gets it as it is.
    dg_write_ppm(out, folder + "shadingx2.ppm", n, n, track.shading.data());
    // The plain version is doubled and cut off at white: 100 becomes 200, while 150 would be 300
    // and becomes 255.
    std::vector<uint8_t> full(track.shading.size());
    for (size_t i = 0; i < full.size(); i++)
        full[i] = static_cast<uint8_t>(std::min(255, track.shading[i] * 2));
    dg_write_ppm(out, folder + "shading.ppm", n, n, full.data());
    // Shadows are held as darkness and written as light: 0 becomes 255, and 200 becomes 55.
    std::vector<uint8_t> light(track.shadows.size());
    for (size_t i = 0; i < light.size(); i++)
        light[i] = static_cast<uint8_t>(255 - track.shadows[i]);
    dg_write_pgm(out, folder + "shadows.pgm", n, n, light.data());
    dg_write_text(out, folder + "tileinfo", dg_tileinfo_text());
    dg_write_text(out, folder + "decals", decals_text(track));
    dg_write_text(out, folder + "timing_gates", timing_gates_text(track));
    dg_write_text(out, folder + "flaggers", flaggers_text(track));
    dg_write_text(out, folder + "lighting", lighting_text(track));
    dg_write_text(out, folder + "billboards", billboards_text(track));
    dg_write_text(out, folder + "statues", statues_text(track));
    dg_write_png_canvas(out, folder + "map.png", make_map(track), true);
}

// Works in two passes: every pixel first gets the mean colour of its tile's texture block times
// the interpolated shading, then the objects are painted on top in feet scaled to pixels. Later
// things cover earlier ones, so gates end up above slots, billboards and statues. `pixels` is the
// side of the square picture and must be positive, as the extent is divided by it.
DgCanvas dg_render_track_view(const DgTrack &track, int pixels)
{
    const std::vector<DgTileType> &types = dg_tile_types();
    // Each tile texture shrunk to 8 x 8 block means, as a mip level would show it.
    const int blocks = 8;
    // One flat table, type by type, then row by row: block column 5, row 3 of type 2 is at (2 * 8
    // + 3) * 8 + 5 = 157.
    std::vector<DgColor> means(types.size() * blocks * blocks);
    for (size_t i = 0; i < types.size(); i++) {
        DgCanvas texture;
        dg_tile_texture(types[i], texture);
        // The width alone sets the block size for both directions, so textures have to be square
        // and at least 8 pixels wide.
        int step = texture.width / blocks;
        for (int by = 0; by < blocks; by++)
            for (int bx = 0; bx < blocks; bx++) {
                DgColor sum{0, 0, 0, 0};
                for (int y = by * step; y < (by + 1) * step; y++)
                    for (int x = bx * step; x < (bx + 1) * step; x++) {
                        DgColor c = dg_canvas_get(texture, x, y);
                        sum = DgColor{sum.r + c.r, sum.g + c.g, sum.b + c.b, 0};
                    }
                float k = 1.0f / static_cast<float>(step * step);
                means[(i * blocks + by) * blocks + bx] = DgColor{sum.r * k, sum.g * k, sum.b * k, 1.0f};
            }
    }
    DgCanvas canvas = dg_canvas_new(pixels, pixels, DgColor{0, 0, 0, 1});
    int n = track.size;
    float feet = track.extent / static_cast<float>(pixels);
    for (int py = 0; py < pixels; py++) {
        for (int px = 0; px < pixels; px++) {
            // The half pixel samples the middle of each pixel instead of its corner.
            float x = (static_cast<float>(px) + 0.5f) * feet, z = (static_cast<float>(py) + 0.5f) * feet;
            // A tile covers two steps of the height grid each way.
            float tile = 2.0f * track.spacing;
            // The cap keeps a place that rounds onto the far edge in the last tile rather than one
            // past the map.
            int ti = std::min(track.tiles - 1, static_cast<int>(x / tile)), tj = std::min(track.tiles - 1, static_cast<int>(z / tile));
            float u = x / tile - static_cast<float>(ti), v = z / tile - static_cast<float>(tj);
            size_t type = track.tilemap[static_cast<size_t>(tj) * track.tiles + ti];
            // A tile shows only the middle 7/8 of its texture, with a sixteenth left out at each
            // side. So u = 0 gives 0.5 and block 0, u = 0.5 gives block 4, and u = 1 gives 7.5 and
            // block 7.
            int tx = std::min(blocks - 1, static_cast<int>((0.0625f + u * 0.875f) * blocks));
            int ty = std::min(blocks - 1, static_cast<int>((0.0625f + v * 0.875f) * blocks));
            DgColor ground = means[(type * blocks + ty) * blocks + tx];
            // The game draws the ground times twice the half-intensity shading.
            float fx = dg_clamp(x / track.spacing, 0.0f, static_cast<float>(n - 1));
            float fz = dg_clamp(z / track.spacing, 0.0f, static_cast<float>(n - 1));
            // The cell's corner stops at n - 2 because the sample after it is read too. On the
            // last sample the fraction becomes 1 instead: with n = 5 and fx = 4, ix is 3 and a is
            // 1.
            int ix = std::min(n - 2, static_cast<int>(fx)), iz = std::min(n - 2, static_cast<int>(fz));
            float a = fx - static_cast<float>(ix), b = fz - static_cast<float>(iz);
            float shade[3];
            for (int c = 0; c < 3; c++) {
                auto at = [&](int vx, int vz) { return static_cast<float>(track.shading[(static_cast<size_t>(vz) * n + vx) * 3 + c]); };
                float top = at(ix, iz) + (at(ix + 1, iz) - at(ix, iz)) * a;
                float bottom = at(ix, iz + 1) + (at(ix + 1, iz + 1) - at(ix, iz + 1)) * a;
                // Blends the two rows, then undoes the half intensity: 255 gives a factor of 2,
                // and about 128 leaves the ground as it is.
                shade[c] = (top + (bottom - top) * b) * 2.0f / 255.0f;
            }
            dg_canvas_set(canvas, px, py, DgColor{ground.r * shade[0], ground.g * shade[1], ground.b * shade[2], 1.0f});
        }
    }
    float scale = 1.0f / feet;
    // Statues are told apart by model name, and one that is neither a tree nor a tower is drawn as
    // a 5 x 3 foot box. Their angle is not used: the shapes stay in line with the picture's edges.
    for (const DgStatue &s : track.statues) {
        if (s.model == "@tree.zm") {
            dg_fill_circle(canvas, s.x * scale, s.z * scale, 8.0f * scale, dg_rgb(34, 70, 30));
            // The smaller, lighter circle is shifted up and to the left to make the crown look
            // lit.
            dg_fill_circle(canvas, (s.x - 2.0f) * scale, (s.z - 2.0f) * scale, 5.0f * scale, dg_rgb(52, 96, 40));
        } else if (s.model == "@tower.zm") {
            dg_fill_rect(canvas, (s.x - 5.0f) * scale, (s.z - 5.0f) * scale, (s.x + 5.0f) * scale, (s.z + 5.0f) * scale,
                         1.0f, dg_rgb(120, 120, 125));
        } else {
            dg_fill_rect(canvas, (s.x - 2.5f) * scale, (s.z - 1.5f) * scale, (s.x + 2.5f) * scale, (s.z + 1.5f) * scale,
                         0.5f, dg_rgb(214, 182, 96));
        }
    }
    for (const DgBillboard &b : track.billboards) {
        DgColor c = b.texture.find("haybale") != std::string::npos ? dg_rgb(222, 190, 100)
                    : b.texture.find("banner") != std::string::npos ? dg_rgb(240, 240, 240)
                                                                    : dg_rgb(200, 60, 50);
        // At least one pixel in radius, so billboards stay visible in small pictures: at half a
        // pixel a foot, 1.5 feet would be only 0.75.
        dg_fill_circle(canvas, b.x * scale, b.z * scale, std::max(1.0f, 1.5f * scale), c);
    }
    for (const DgSlot &slot : track.slots) {
        float x = slot.x * scale, z = slot.z * scale;
        // Angle 0 faces -z, which is up in the picture. The stroke starts at the slot and points 3
        // feet the way the bike will leave.
        float fx = -std::sin(slot.angle) * 3.0f * scale, fz = -std::cos(slot.angle) * 3.0f * scale;
        dg_fill_capsule(canvas, x, z, x + fx, z + fz, std::max(0.8f, 0.8f * scale), dg_rgb(230, 190, 30));
    }
    for (const DgGate &g : track.gates) {
        // The gate's direction turned by a quarter, as long as its radius: the line crosses the
        // track from one side of the gate to the other. Slightly see-through, so the ground under
        // it can still be made out.
        float hx = -g.dz * g.radius, hz = g.dx * g.radius;
        dg_fill_capsule(canvas, (g.x - hx) * scale, (g.z - hz) * scale, (g.x + hx) * scale, (g.z + hz) * scale,
                        std::max(0.8f, 0.6f * scale), DgColor{1.0f, 1.0f, 1.0f, 0.75f});
    }
    return canvas;
}

// Writes the shared files first, then each track's folder, then the series. A failure doesn't stop
// the run: it is kept in out.failed and decides the result at the end. `written` may be null;
// otherwise it is filled even when false is returned, so the list counts only together with a true
// result.
bool datagen_write_all(const std::string &folder, std::vector<std::string> *written)
{
    DgOutput out;
    out.root = folder;
    // Every track shares the sky, drawn for the first track's sun.
    TerrainLight light = dg_track_light(dg_track_desc(0));
    const float *sun = light.sun_vector;

    dg_write_hud_images(out);
    dg_write_sky_images(out, sun);
    dg_write_object_images(out);
    // Each tile texture is written once under the name its type gives; the tracks refer to the
    // types by number in their tilemaps.
    for (const DgTileType &type : dg_tile_types()) {
        DgCanvas canvas;
        dg_tile_texture(type, canvas);
        dg_write_png_canvas(out, type.texture, canvas, false);
    }
    for (int i = 0; i < dg_track_desc_count(); i++) {
        std::unique_ptr<DgTrack> track = dg_track_build(dg_track_desc(i));
        // A track that can't be built fails the whole run, but the others are still written.
        if (!track) {
            out.failed = true;
            continue;
        }
        dg_write_track(out, *track);
    }
    dg_write_series(out);
    if (written)
        *written = out.written;
    return !out.failed;
}

// Builds the one track in memory and writes only its picture, none of its data files. The track's
// report goes to standard output before the picture is drawn, so it appears even if the writing
// fails.
bool datagen_write_view(const std::string &path, const char *name, int pixels)
{
    const DgTrackDesc *desc = dg_track_desc_find(name);
    if (!desc) {
        std::fprintf(stderr, "rl_datagen: no track '%s'\n", name);
        return false;
    }
    std::unique_ptr<DgTrack> track = dg_track_build(desc);
    if (!track)
        return false;
    std::fputs(dg_track_report(*track).c_str(), stdout);
    DgOutput out;
    // Output names are relative to a root, so the path is split at its last slash: "a/b/c.png"
    // gives the root "a/b" and the file "c.png", and a bare "c.png" goes to the current folder.
    size_t slash = path.find_last_of('/');
    out.root = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    dg_write_png_canvas(out, file, dg_render_track_view(*track, pixels), false);
    return !out.failed;
}
