/*
 * Draws a track's statues, billboards and lens flares with fixed-function OpenGL, using shaders
 * for the statues where the driver has them. Each pass sets the GL state it needs and works from
 * the shared track lists and settings. The statue passes share a record of the maps bound on the
 * upper texture units, so the opaque pass must run before the reflective one. Billboards are keyed
 * by depth, sorted, grouped by texture and then drawn in batches. Lens flares first read the
 * pixels under them, at once or through a pair of buffers one frame late, and are added to the
 * picture only after every read has been issued.
 */
#include "game/render_objects.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "game/game_state.h"
#include "game/settings.h"
#include "resources/gl_ext.h"
#include "resources/model.h"
#include "resources/shaders.h"
#include "resources/shared_state.h"
#include "resources/vec3.h"
#include "track/track_lighting.h"
#include "track/track_objects.h"

int texture_switch_count;
int billboards_drawn;
const BillboardWatcher *billboard_watcher;

namespace {

// Decides between shader programs and plain fixed-function drawing. Without shaders no normal or
// specular map is bound and shader_use is not called.
bool shaders_on()
{
    return gl_caps.fragment_shader != 0;
}

void active_unit(int unit)
{
    // Without multitexturing there is only one unit, so the call does nothing and later binds go
    // to that unit.
    if (gl_caps.multitexture)
        gl_entry_points.glActiveTextureARB(GL_TEXTURE0_ARB + unit);
}

// Binds a map on a texture unit above 0, texturing enabled there exactly
// while a map is bound. Counts the change.
void bind_map(int unit, unsigned texture)
{
    // The unit stays active after the return. Callers must go back to unit 0 before they bind a
    // base texture, or that bind would replace the map instead.
    active_unit(unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    if (texture)
        glEnable(GL_TEXTURE_2D);
    else
        glDisable(GL_TEXTURE_2D);
    texture_switch_count++;
}

// OpenGL takes matrices column by column, so the nine values are handed over transposed. The
// columns of the orientation become the object's local axes in world space.
void multiply_rows(const float rows[3][3])
{
    // The rows of the upper 3x3 block are the orientation's rows.
    const GLfloat m[16] = {
        rows[0][0], rows[1][0], rows[2][0], 0, rows[0][1], rows[1][1], rows[2][1], 0,
        rows[0][2], rows[1][2], rows[2][2], 0, 0,          0,          0,          1,
    };
    glMultMatrixf(m);
}

// The statues' maps bound on units 1 and 2 by the passes.
struct StatueMaps {
    // Zero means that no map is bound on the unit, for both fields. They must follow each bind_map
    // call, since the passes compare against them to skip needless binds.
    unsigned normal;
    unsigned specular;
};

// Clears just the units the record names, so no bind is made or counted for an empty unit. It ends
// on unit 0 in every case, which lets the caller bind a base texture straight away.
void unbind_maps(StatueMaps *maps)
{
    if (maps->specular) {
        bind_map(2, 0);
        maps->specular = 0;
    }
    if (maps->normal) {
        bind_map(1, 0);
        maps->normal = 0;
    }
    active_unit(0);
}

StatueMaps statue_maps;  // what the opaque pass left bound for the reflective one

}  // namespace

void draw_statue(Statue *statue, const float camera_pos[3], int reflective)
{
    const float detail = static_cast<float>(settings.model_detail.value);
    float v[3];
    v3_sub(v, camera_pos, statue->position);
    if (detail <= 10.0f) {
        // The drawing distance grows with the square of the setting: a detail of 5 gives 20 * 5 *
        // 5 = 500 units and 10 gives 2000. Above 10 no statue is culled by distance. Squared
        // lengths are compared to save a square root.
        const float reach = 20.0f * detail * detail;
        if (v3_length_sq(v) > reach * reach)
            return;
    }
    glPushMatrix();
    glTranslatef(statue->position[0], statue->position[1], statue->position[2]);
    const float f = statue->facing_distance;
    // A facing distance of 0 marks a statue that keeps its orientation. For others the
    // level-of-detail settings shift the limit: with a bias of 10 and a scale of 1, a distance of
    // 50 makes the statue turn once the camera is more than 40 units away.
    if (f != 0.0f) {
        const float near = f - options.lod_bias;
        if (near * near < v3_length_sq(v) * options.lod_scale * options.lod_scale) {
            // Both vectors ignore height, so the statue turns about the vertical axis only and
            // stays upright. b points to the camera and becomes the local z axis, and a is the
            // horizontal axis at right angles to it. A camera straight along +z gives a = (1, 0,
            // 0) and b = (0, 0, 1), the identity.
            float a[3] = {v[2], 0, -v[0]}, b[3] = {v[0], 0, v[2]};
            // Straight above the statue there is no direction to face: it
            // keeps the orientation it has.
            if (v3_normalise(a) > 0.0f && v3_normalise(b) > 0.0f) {
                const float rows[3][3] = {{a[0], 0, b[0]}, {0, 1, 0}, {a[2], 0, b[2]}};
                std::memcpy(statue->orientation, rows, sizeof rows);
            }
        }
    }
    // Applied after the translation, so the model turns about its own position. The same
    // orientation is passed to the model drawing below, so the two must agree.
    multiply_rows(statue->orientation);
    glColor4f(1, 1, 1, 1);
    if (reflective)
        model_draw_reflective(statue->model, camera_pos, statue->position, &statue->orientation[0][0]);
    else
        model_draw(statue->model, camera_pos, statue->position, &statue->orientation[0][0]);
    glPopMatrix();
}

void draw_statues_opaque(const float camera_pos[3])
{
    // Statues are drawn only while every bike is opaque.
    const GLfloat material[4] = {1, 1, 1, 1};
    // White ambient and diffuse material leaves the colour to the lights and the texture.
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, material);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    const bool shaders = shaders_on();
    if (shaders)
        shader_use(SHADER_LIT);

    // The first flag forces a bind for the first statue drawn, because the texture left on the
    // unit by earlier drawing is unknown. Comparing with 0 alone would skip the bind for a statue
    // whose texture is 0.
    unsigned bound = 0;
    bool first = true;
    // Starts from no maps, which matches both the SHADER_LIT chosen above and the state the
    // reflective pass leaves behind.
    statue_maps = {};
    for (int i = 0; i < track_objects.statues.count; i++) {
        Statue *statue = track_statue(i);
        if (!statue->model)
            continue;
        if (first || statue->texture != bound) {
            glBindTexture(GL_TEXTURE_2D, statue->texture);
            bound = statue->texture;
            first = false;
            texture_switch_count++;
        }
        if (shaders) {
            // The program depends only on which maps are present, so it is chosen again only when
            // a map changes. Neighbouring statues with the same maps share both the binds and the
            // program.
            bool changed = false;
            if (statue->normal_map != statue_maps.normal) {
                bind_map(1, statue->normal_map);
                statue_maps.normal = statue->normal_map;
                changed = true;
            }
            if (statue->specular_map != statue_maps.specular) {
                bind_map(2, statue->specular_map);
                statue_maps.specular = statue->specular_map;
                changed = true;
            }
            if (changed) {
                // The specular map is tested first, so a statue with both maps gets the program
                // that uses both. One with only a normal map gets SHADER_NORM_LIT.
                shader_use(statue->specular_map ? SHADER_NORM_SPEC_LIT
                           : statue->normal_map ? SHADER_NORM_LIT
                                                : SHADER_LIT);
                // The next statue's base texture is bound without naming a unit, so unit 0 must be
                // active again here.
                active_unit(0);
            }
        }
        draw_statue(statue, camera_pos, 0);
    }
}

void draw_statues_reflective(const float camera_pos[3])
{
    const bool shaders = shaders_on();
    if (shaders) {
        // The opaque pass leaves the last statue's maps bound. They are cleared to match
        // SHADER_ENV, and the record is back at zero for the comparisons in the loop.
        if (statue_maps.normal || statue_maps.specular)
            unbind_maps(&statue_maps);
        shader_use(SHADER_ENV);
    }
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    // Source and destination are simply summed, so a black reflection leaves the picture
    // unchanged.
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_TEXTURE_2D);
    // One environment texture serves all statues and is bound once, on unit 0, which is active at
    // this point. The loop may change unit 1 only.
    glBindTexture(GL_TEXTURE_2D, sky_textures[5]);
    texture_switch_count++;
    for (int i = 0; i < track_objects.statues.count; i++) {
        Statue *statue = track_statue(i);
        if (!statue->model || !model_has_reflective(statue->model))
            continue;
        if (shaders && statue->normal_map != statue_maps.normal) {
            // The program changes only when a normal map appears or disappears. Going from one
            // normal map to another keeps SHADER_NORM_ENV and swaps just the texture.
            const bool had = statue_maps.normal != 0;
            bind_map(1, statue->normal_map);
            statue_maps.normal = statue->normal_map;
            active_unit(0);
            if (statue->normal_map && !had)
                shader_use(SHADER_NORM_ENV);
            else if (!statue->normal_map)
                shader_use(SHADER_ENV);
        }
        draw_statue(statue, camera_pos, 1);
    }
    if (shaders && statue_maps.normal)
        unbind_maps(&statue_maps);
    // Hands back normal alpha blending, switched off, and the fixed pipeline. Lighting stays
    // disabled.
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (shaders)
        shader_use(SHADER_FIXED);
}

void draw_statues(const float camera_pos[3])
{
    // The order matters: the reflections are added onto the statues already drawn, and the second
    // pass cleans up the maps the first left bound.
    draw_statues_opaque(camera_pos);
    draw_statues_reflective(camera_pos);
}

// ---------------------------------------------------------------------------
// Billboards

namespace {

// Turns a depth into an integer with steps of 1/1024 unit. The offset of 2^24 keeps keys
// non-negative down to a depth of -16384, which the sort needs because it reads them as unsigned.
// A depth of 0 gives 16777216 and -2.5 gives 16774656.
int32_t depth_key(double depth)
{
    return static_cast<int32_t>(std::floor(depth * 1024.0 + 16777216.0));
}

// Stable least-significant-digit radix sort of the listed indices by their
// billboards' keys, four passes of 8 bits between the two halves of the sort
// buffer, ending in the first half.
void radix_sort(int32_t *list, int32_t *scratch, int count)
{
    int32_t *from = list, *to = scratch;
    for (int shift = 0; shift < 32; shift += 8) {
        // Counts go one place up, so after the running sum buckets[d] is the first output position
        // for digit d. For the digits 3, 1, 3 that gives position 0 for digit 1 and position 1 for
        // digit 3.
        int buckets[257] = {};
        for (int i = 0; i < count; i++) {
            const uint32_t key = static_cast<uint32_t>(track_billboard(from[i])->sort_key);
            buckets[((key >> shift) & 0xff) + 1]++;
        }
        for (int b = 0; b < 256; b++)
            buckets[b + 1] += buckets[b];
        // Walking forwards keeps entries with equal digits in order. Each later pass relies on
        // this to preserve the order made by the lower digits.
        for (int i = 0; i < count; i++) {
            const uint32_t key = static_cast<uint32_t>(track_billboard(from[i])->sort_key);
            to[buckets[(key >> shift) & 0xff]++] = from[i];
        }
        // Four passes mean four swaps, so the last one writes into list. An odd number of passes
        // would leave the result in scratch.
        std::swap(from, to);
    }
}

// The ends of a billboard, seen from the camera in the horizontal plane.
void billboard_ends(const Billboard *b, const float r[3], const float p[3], float left[2], float right[2])
{
    // Aspect times height is the full width, so h is half of it. r must be the unit horizontal
    // right axis.
    const float h = b->aspect * b->height * 0.5f;
    left[0] = b->position[0] - r[0] * h - p[0];
    left[1] = b->position[2] - r[2] * h - p[2];
    right[0] = b->position[0] + r[0] * h - p[0];
    right[1] = b->position[2] + r[2] * h - p[2];
}

// Negative when b lies to the left of a as seen from the camera, for points in front of it.
// Looking along -z, a = (1, -5) and b = (-1, -10) give -10 - 5 = -15.
float cross2(const float a[2], const float b[2])
{
    return a[0] * b[1] - a[1] * b[0];
}

// Two billboards overlap when the left end of each lies to the left of the other's right end. Ends
// that exactly line up give 0 and do not count. Height is ignored, so one billboard floating above
// another still counts as overlapping, which can only prevent a move.
bool billboards_overlap(const Billboard *v, const Billboard *w, const float r[3], const float p[3])
{
    float lv[2], rv[2], lw[2], rw[2];
    billboard_ends(v, r, p, lv, rv);
    billboard_ends(w, r, p, lw, rw);
    return cross2(rw, lv) < 0.0f && cross2(rv, lw) < 0.0f;
}

// Moves a later billboard of the same texture up behind list entry l when
// nothing between them overlaps it on screen, so one bind serves both.
void group_textures(int32_t *list, int count, int lookahead, const float r[3], const float p[3])
{
    for (int l = 0; l < count; l++) {
        const unsigned texture = track_billboard(list[l])->texture;
        // Finds the nearest later entry with the same texture, at most lookahead - 1 places on.
        // With m = 1 it is already next in the list and nothing has to move.
        int m = 1;
        for (; m < lookahead && l + m < count; m++)
            if (track_billboard(list[l + m])->texture == texture)
                break;
        if (m < 2 || m >= lookahead || l + m >= count)
            continue;
        // Only the moved billboard changes its place relative to those in between. If it overlaps
        // none of them, drawing it earlier cannot change the blended result.
        const Billboard *v = track_billboard(list[l + m]);
        bool blocked = false;
        for (int k = l + 1; k < l + m && !blocked; k++)
            blocked = billboards_overlap(v, track_billboard(list[k]), r, p);
        if (blocked)
            continue;
        const int32_t moved = list[l + m];
        // Shifts the m - 1 entries in between up by one to open the place after l. With textures A
        // B C A and m = 3, B and C move up and the list becomes A A B C. The next round starts at
        // the moved entry, so a run can keep growing.
        std::memmove(list + l + 2, list + l + 1, static_cast<size_t>(m - 1) * sizeof *list);
        list[l + 1] = moved;
    }
}

}  // namespace

void draw_billboards(const float camera_pos[3], const float rotation[9])
{
    // The camera's back axis. Depth along it grows towards the viewer, so the smallest key is the
    // farthest billboard and ascending order is back to front.
    const float c[3] = {rotation[2], rotation[5], rotation[8]};
    const int total = track_objects.billboards.count;
    // The loader keeps two sort entries per billboard; anything less is not
    // a sort buffer this pass can work in.
    if (total <= 0 || track_objects.billboard_order.count < 2 * total || !track_objects.billboard_order.items)
        return;
    int32_t *list = static_cast<int32_t *>(track_objects.billboard_order.items);
    int32_t *scratch = list + total;

    // Made by the same function as the billboard keys, so both are rounded alike. A billboard
    // level with the camera gets an equal key and is left out.
    const int32_t camera_key = depth_key(static_cast<double>(v3_dot(c, camera_pos)));
    int count = 0;
    for (int i = 0; i < total; i++) {
        Billboard *b = track_billboard(i);
        // No texture or zero alpha means there is nothing to see, so the entry never reaches the
        // sort.
        if (!b->texture || b->color[3] == 0)
            continue;
        // The first ROOST_BILLBOARD_COUNT billboards are keyed nearer by their own width. They
        // draw later than others at the same depth and drop out before reaching the camera: one 2
        // wide and 1.5 in front gets a depth of +0.5 and is skipped.
        const float e = i < ROOST_BILLBOARD_COUNT ? b->aspect * b->height : 0.0f;
        b->sort_key = depth_key(static_cast<double>(v3_dot(c, b->position) + e));
        if (b->sort_key < camera_key)
            list[count++] = i;
    }
    radix_sort(list, scratch, count);
    // Ends the list for the drawing loop. When every billboard is listed this lands on the first
    // scratch entry, so it must come after the sort, which would overwrite it.
    list[count] = -1;

    // Horizontal and at right angles to the view direction, so billboards stay upright and
    // parallel to each other however the camera is pitched.
    float r[3] = {c[2], 0, -c[0]};
    if (c[0] == 0.0f && c[2] == 0.0f)
        return;
    if (v3_normalise(r) == 0.0f)
        return;
    // A lookahead of 2 reaches only the direct neighbour and so moves nothing. Real regrouping
    // starts at 3.
    const int lookahead = settings.billboard_optimize_lookahead;
    if (lookahead > 1)
        group_textures(list, count, lookahead, r, camera_pos);

    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Blended quads leave the depth buffer alone, so the clear parts of one billboard cannot hide
    // what is drawn after it.
    glDepthMask(GL_FALSE);
    unsigned bound = 0;
    bool batch = false;
    int drawn = 0;
    for (int l = 0; list[l] != -1; l++) {
        const Billboard *b = track_billboard(list[l]);
        // A texture cannot be bound between glBegin and glEnd, so a change of texture closes the
        // open batch first. The batch flag also forces a bind for the first billboard.
        if (!batch || b->texture != bound) {
            if (batch)
                glEnd();
            glBindTexture(GL_TEXTURE_2D, b->texture);
            bound = b->texture;
            texture_switch_count++;
            glBegin(GL_QUADS);
            batch = true;
        }
        glColor4ubv(b->color);
        float s[3], corner[3];
        // The position is the middle of the bottom edge: the quad reaches half a width to each
        // side and a full height upwards.
        v3_scale(s, r, b->aspect * b->height * 0.5f);
        v3_sub(corner, b->position, s);
        glTexCoord2f(0, 1);
        glVertex3fv(corner);
        v3_add(corner, b->position, s);
        glTexCoord2f(1, 1);
        glVertex3fv(corner);
        glTexCoord2f(1, 0);
        glVertex3f(corner[0], corner[1] + b->height, corner[2]);
        v3_sub(corner, b->position, s);
        glTexCoord2f(0, 0);
        glVertex3f(corner[0], corner[1] + b->height, corner[2]);
        // Called while a glBegin batch is open, so a watcher must not make GL calls that are
        // illegal there, such as binds or state changes.
        if (billboard_watcher)
            billboard_watcher->billboard(billboard_watcher->context, list[l], b->texture);
        drawn++;
    }
    billboards_drawn = drawn;
    // Closes the last batch. With an empty list no batch was opened, and a lone glEnd would be a
    // GL error.
    if (batch)
        glEnd();
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

// ---------------------------------------------------------------------------
// Lens flares

namespace {

// One flare's read-back: the colour and the depth of the pixel under it.
struct FlareSample {
    // Three bytes are read and the fourth is padding, which puts depth at offset 4. The read-back
    // writes this layout straight into the pixel buffer, so a change here changes the offsets used
    // there.
    unsigned char rgb[4];
    float depth;
};

// Where a flare stood when its pixel was read, and what the pixel must show
// for the flare to be visible.
struct FlarePending {
    int read;           // a read-back was made for this flare
    float own_depth;    // the flare's linear depth; < 0: a direction flare
};

// Double-buffered pixel buffers: the frame reads into one and takes the
// previous frame's samples from the other.
struct FlareReadback {
    GLuint buffers[2];
    int capacity;  // samples each buffer holds
    int frame;     // which buffer this frame reads into
    int flare_count;  // the flares the pending records describe
    std::vector<FlarePending> pending[2];
};

// Starts zeroed, so the first call of readback_ready creates the buffers.
FlareReadback readback;

constexpr float FLARE_NEAR = 0.25f, FLARE_FAR = 5000.0f;
constexpr float FLARE_DEPTH_SCALE = 0.00020001f;  // 1 / (far - near)

// Undoes the perspective depth mapping for the two planes above and scales the distance to 0..1. A
// window depth of 0 gives 0 and 1 gives about 1. A value of 0.9999 is a distance of about 1667
// units and gives about 0.33. It holds only for a projection with these same planes.
float linear_depth(float window_depth)
{
    return (1250.0f / (FLARE_FAR - 4999.75f * window_depth) - FLARE_NEAR) * FLARE_DEPTH_SCALE;
}

bool sample_shows_flare(const FlareSample &sample, const FlarePending &pending)
{
    // All three channels must be at least 224, so a strongly coloured pixel does not count as a
    // visible light source.
    if (!(sample.rgb[0] > 223 && sample.rgb[1] > 223 && sample.rgb[2] > 223))
        return false;
    const float d = linear_depth(sample.depth);
    // A direction flare has no distance of its own, so the pixel only has to be far away: 0.4 is
    // about 2000 units. Other flares need the pixel at or behind their own depth.
    return pending.own_depth < 0.0f ? d >= 0.4f : d >= pending.own_depth;
}

// Is 1 in the middle and falls to 0 over a border of width k at each end of -half..half. With half
// = 1 and k = 1/32, s = -0.984375 lies halfway into the border and gives 0.5.
float edge_fade(float s, float half, float k)
{
    float f = 1.0f;
    if (s < k - half)
        f = (s + half) / k;
    else if (s > half - k)
        f = (half - s) / k;
    return clampf(f, 0.0f, 1.0f);
}

// Returns false when the driver has no pixel buffers, and the caller then reads directly. A
// changed flare count rebuilds everything, because samples and records are matched by flare index.
bool readback_ready(int flare_count)
{
    if (!gl_caps.pixel_buffer_object)
        return false;
    if (readback.buffers[0] && readback.capacity >= flare_count && readback.flare_count == flare_count)
        return true;
    lens_flares_reset_readback();
    const GlBufferEntryPoints &gl = gl_buffer_entry_points;
    readback.capacity = std::max(flare_count, 1);
    gl.glGenBuffersARB(2, readback.buffers);
    for (GLuint buffer : readback.buffers) {
        gl.glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, buffer);
        // Only storage is reserved and its contents are undefined. The records filled in below
        // with read = 0 keep these bytes from being taken for samples.
        gl.glBufferDataARB(GL_PIXEL_PACK_BUFFER_ARB, static_cast<GLsizeiptrARB>(readback.capacity * sizeof(FlareSample)),
                           nullptr, GL_STREAM_READ_ARB);
    }
    // With a pack buffer bound, glReadPixels takes its pointer as an offset. It is released so
    // that other reads go to ordinary memory.
    gl.glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
    readback.flare_count = flare_count;
    for (auto &list : readback.pending)
        list.assign(static_cast<size_t>(flare_count), FlarePending{0, 0.0f});
    return true;
}

}  // namespace

void lens_flares_reset_readback()
{
    // The entry points are used only when buffers exist, so the function can be called on a driver
    // without pixel buffers.
    if (readback.buffers[0] || readback.buffers[1])
        gl_buffer_entry_points.glDeleteBuffersARB(2, readback.buffers);
    readback.buffers[0] = readback.buffers[1] = 0;
    readback.capacity = 0;
    readback.flare_count = 0;
    readback.frame = 0;
    readback.pending[0].clear();
    readback.pending[1].clear();
}

void draw_lens_flares(const float camera_pos[3], const float rotation[9])
{
    const int count = lens_flares.count;
    if (count == 0 || settings.lens_flare.index == 0)
        return;
    const float W = game.view_half_width, H = game.view_half_height;
    const int width = game.window_width, height = game.window_height;
    if (width <= 0 || height <= 0 || !(W > 0.0f) || !(H > 0.0f))
        return;
    const bool async = readback_ready(count);
    const GlBufferEntryPoints &gl = gl_buffer_entry_points;
    // The two buffers swap roles each frame: now receives this frame's pixels, while before holds
    // those of the last one.
    const int now = readback.frame, before = 1 - readback.frame;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (async)
        gl.glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, readback.buffers[now]);

    // A fade of 0 also marks a flare that is out of view, and the sample check below skips it.
    std::vector<float> fades(static_cast<size_t>(count), 0.0f);
    for (int i = 0; i < count; i++) {
        LensFlare *flare = static_cast<LensFlare *>(dynarray_at(&lens_flares, i));
        flare->visibility = 0.0f;
        // Cleared before the view tests, so a flare skipped this frame is not judged next frame by
        // an old sample.
        if (async)
            readback.pending[now][i].read = 0;
        float v[3];
        if (flare->is_direction)
            v3_copy(v, flare->position);
        else
            v3_sub(v, flare->position, camera_pos);
        // The dot products with the rotation's columns give camera coordinates. The camera looks
        // along -z, so points in front have a negative z.
        const float x = v[0] * rotation[0] + v[1] * rotation[3] + v[2] * rotation[6];
        const float y = v[0] * rotation[1] + v[1] * rotation[4] + v[2] * rotation[7];
        const float z = v[0] * rotation[2] + v[1] * rotation[5] + v[2] * rotation[8];
        // Keeps only points inside the view pyramid, where x and y are within W and H times the
        // distance -z. Points behind the camera fail, and z = 0 is excluded because of the
        // division that follows.
        if (!(x <= -W * z && -x <= -W * z && y <= -H * z && -y <= -H * z) || z == 0.0f)
            continue;
        const float sx = -x / z, sy = -y / z;
        flare->screen_x = sx;
        flare->screen_y = sy;
        // Maps -W..W to pixels: with W = 1 and a width of 800, sx = 0.5 gives 600. A flare exactly
        // on the right or top edge maps to the size itself, one past the last pixel, and is
        // dropped below.
        const int px = static_cast<int>(clampf((sx + W) / (2 * W), 0, 1) * static_cast<float>(width));
        const int py = static_cast<int>(clampf((sy + H) / (2 * H), 0, 1) * static_cast<float>(height));
        if (px < 0 || px >= width || py < 0 || py >= height)
            continue;
        const float k = std::min(W, H) / 32.0f;
        fades[static_cast<size_t>(i)] = std::min(edge_fade(sx, W, k), edge_fade(sy, H, k));
        // Uses the same scale as linear_depth so the two can be compared: 1000.25 units ahead
        // gives about 0.2. The -1 marks a direction flare.
        const float own_depth = flare->is_direction ? -1.0f : clampf((-z - FLARE_NEAR) * FLARE_DEPTH_SCALE, 0, 1);
        if (async) {
            // Into this frame's buffer; the samples are looked at next frame.
            const auto offset = static_cast<uintptr_t>(i) * sizeof(FlareSample);
            // The pointer is really a byte offset into the bound buffer. Sample i must sit at
            // index i, since the next frame looks it up by flare index.
            glReadPixels(px, py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, reinterpret_cast<void *>(offset));
            glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT,
                         reinterpret_cast<void *>(offset + offsetof(FlareSample, depth)));
            readback.pending[now][i] = FlarePending{1, own_depth};
            continue;
        }
        FlareSample sample = {};
        glReadPixels(px, py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, sample.rgb);
        // The colour is checked before the depth is read, which saves a second wait for the driver
        // when the pixel is too dark.
        if (!(sample.rgb[0] > 223 && sample.rgb[1] > 223 && sample.rgb[2] > 223))
            continue;
        glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &sample.depth);
        if (sample_shows_flare(sample, FlarePending{1, own_depth}))
            flare->visibility = fades[static_cast<size_t>(i)];
    }

    if (async) {
        // The previous frame's samples decide which flares in view now show.
        gl.glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, readback.buffers[before]);
        const auto *samples =
            static_cast<const FlareSample *>(gl.glMapBufferARB(GL_PIXEL_PACK_BUFFER_ARB, GL_READ_ONLY_ARB));
        // If mapping fails, every flare keeps the visibility of 0 set above and none shows this
        // frame.
        if (samples) {
            for (int i = 0; i < count; i++) {
                const FlarePending &pending = readback.pending[before][i];
                // A flare needs a sample from the last frame and a place in view now, so one that
                // has just come into view appears a frame later. The old sample decides whether it
                // shows, and the current fade decides how strongly.
                if (!pending.read || fades[static_cast<size_t>(i)] == 0.0f)
                    continue;
                if (sample_shows_flare(samples[i], pending))
                    static_cast<LensFlare *>(dynarray_at(&lens_flares, i))->visibility = fades[static_cast<size_t>(i)];
            }
            gl.glUnmapBufferARB(GL_PIXEL_PACK_BUFFER_ARB);
        }
        gl.glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
        readback.frame = before;
    }

    // Drawing starts only after the reads for all flares, so the light of one flare cannot
    // brighten the pixel another is tested on.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    for (int i = 0; i < count; i++) {
        const LensFlare *flare = static_cast<const LensFlare *>(dynarray_at(&lens_flares, i));
        if (flare->visibility == 0.0f)
            continue;
        const float sx = flare->screen_x, sy = flare->screen_y;
        const int elements = clampi(flare->element_count, 0, MAX_FLARE_ELEMENTS);
        for (int e = 0; e < elements; e++) {
            glBindTexture(GL_TEXTURE_2D, flare->element_textures[e]);
            const float side = flare->element_offsets[e][0], along = flare->element_offsets[e][1];
            // Elements are placed relative to the line from the screen centre to the flare. With
            // the flare at (0.5, 0), along = -1 and side = 0 put the element at (-0.5, 0),
            // mirrored through the centre. A side of 0.2 with along = 1 gives (0.5, -0.1).
            const float cx = sx * along + sy * side, cy = sy * along - sx * side;
            const float size = flare->element_sizes[e];
            // Blending is additive, so scaling the colour by the visibility dims the flare
            // smoothly towards nothing at the edge of the view.
            glColor3f(flare->visibility * flare->element_colors[e][0], flare->visibility * flare->element_colors[e][1],
                      flare->visibility * flare->element_colors[e][2]);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 1);
            // The positions were projected onto the plane at distance 1, hence z = -1. The size is
            // half the edge length of the quad.
            glVertex3f(cx - size, cy + size, -1);
            glTexCoord2f(0, 0);
            glVertex3f(cx - size, cy - size, -1);
            glTexCoord2f(1, 0);
            glVertex3f(cx + size, cy - size, -1);
            glTexCoord2f(1, 1);
            glVertex3f(cx + size, cy + size, -1);
            glEnd();
        }
    }
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_TEXTURE_2D);
}
