/*
 * Keeps the ground textures in step with the terrain: each shows a square of tiles with its decals
 * on top and the shading multiplied in. Coarse textures cover the whole field, and six window
 * levels of 4 x 4 slots follow the camera, a slot at level k showing 2^k tiles per side. Changes
 * to decals or shading mark the textures over them dirty or stale, and the update call renders all
 * dirty coarse textures but at most one window slot. The shading textures and placeholders must
 * exist before the first update. Staging and the two decal merge lists are scratch space of the
 * record, overwritten by later calls.
 */
#include "terrain/terrain_ground.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "resources/gl_ext.h"
#include "resources/helpers.h"
#include "resources/image.h"
#include "resources/shared_state.h"
#include "resources/texture.h"
#include "terrain/terrain.h"

namespace {

constexpr int COARSE_TILES = 64;         // tiles per side of a coarse texture
// A tile is two vertex steps wide, so 64 tiles make 128 = 2^7 steps; this changes together with
// COARSE_TILES.
constexpr int COARSE_VERTEX_SHIFT = 7;   // log2 of its vertex steps
constexpr int SHADING_PIECE = 64;        // vertex steps per side of a shading quad
// Its square must equal TERRAIN_DECAL_BUCKETS, as buckets are addressed by column + 8 * row.
constexpr int DECAL_GRID = 8;            // buckets per side of the decal index

// A full-sized low-detail block with its mip chain fits the staging buffer.
static_assert(3 * ((TERRAIN_LOWDETAIL_MAX_SIDE * TERRAIN_LOWDETAIL_MAX_SIDE * 4 - 1) / 3) <= TERRAIN_STAGING_BYTES);

int coarse_side(const Terrain *t)
{
    // The 6 is log2 of COARSE_TILES: a field of level 7 has 128 tiles per side, hence 2 coarse
    // textures per side.
    return 1 << (t->levels - 6);
}

// The first window level in use; 6 = none.
int window_skip()
{
    // The upper bound is one past the last level, so loops starting there do nothing and windows
    // are switched off.
    return std::clamp(options.ground_texture_skip, 0, TERRAIN_WINDOW_LEVELS);
}

// A float held within [low, high] before it becomes an int; NaN gives low.
int clamp_to_int(float v, int low, int high)
{
    // The test is negated because comparisons with NaN are false; written as v <= low it would let
    // NaN through to the cast.
    if (!(v > static_cast<float>(low)))
        return low;
    if (!(v < static_cast<float>(high)))
        return high;
    // Both bounds are checked by now, which matters because casting a float outside the range of
    // int is undefined.
    return static_cast<int>(v);
}

// ---------------------------------------------------------------------------
// Low-detail blocks

// Fills staging with block (bx, bz): the shading of its 448 vertex columns
// and rows with a margin of 32 on every side (clamped to the field), with its
// mip chain behind.
void fill_block(Terrain *t, int bx, int bz, int *width, int *height)
{
    // The two sides can differ: a block in the last column but not the last row may be narrower
    // than it is high.
    const int w = terrain_lowdetail_side(t, bx), h = terrain_lowdetail_side(t, bz);
    const int n = t->size;
    unsigned char *out = t->staging;
    for (int r = 0; r < h; r++) {
        // With a step of 448 and a margin of 32, row 0 of block 0 asks for vertex -32 and gets
        // vertex 0, and row 32 is the real vertex 0. Rows past the far edge repeat the last vertex
        // in the same way, so filtering at the field's border finds sensible texels.
        const int vz = std::clamp(bz * TERRAIN_LOWDETAIL_STEP - TERRAIN_LOWDETAIL_MARGIN + r, 0, n - 1);
        for (int c = 0; c < w; c++) {
            const int vx = std::clamp(bx * TERRAIN_LOWDETAIL_STEP - TERRAIN_LOWDETAIL_MARGIN + c, 0, n - 1);
            std::memcpy(out, t->shading + (static_cast<size_t>(vz) * n + vx) * 3, 3);
            out += 3;
        }
    }
    // The chain is built in place right behind level 0. At a side of 512 all levels take 1048575
    // bytes, one less than staging holds.
    image_build_mips_rgb(t->staging, w, h);
    *width = w;
    *height = h;
}

// Marks the ground textures over the vertex rectangle: its coarse textures
// dirty, and the window slots of the levels in use that meet it stale (a
// stale texture is still drawn until it is rendered again).
void mark_ground_dirty(Terrain *t, int x0, int z0, int x1, int z1)
{
    // The rectangle is in vertex coordinates with both ends included, and may reach outside the
    // field.
    const int c = coarse_side(t);
    if (t->coarse_dirty) {
        // The shift rounds down, so -1 becomes -1 and is clamped to texture 0; a rectangle from x
        // = 100 to 130 touches textures 0 and 1.
        const int cx0 = std::clamp(x0 >> COARSE_VERTEX_SHIFT, 0, c - 1);
        const int cx1 = std::clamp(x1 >> COARSE_VERTEX_SHIFT, 0, c - 1);
        const int cz0 = std::clamp(z0 >> COARSE_VERTEX_SHIFT, 0, c - 1);
        const int cz1 = std::clamp(z1 >> COARSE_VERTEX_SHIFT, 0, c - 1);
        for (int cz = cz0; cz <= cz1; cz++)
            for (int cx = cx0; cx <= cx1; cx++)
                terrain_bit_set(t->coarse_dirty, static_cast<size_t>(cz) * c + cx);
    }
    // The stamp is the frame in which a slot went stale, and the update call renders the lowest
    // stamp first.
    const int stamp = std::max(t->frame_counter, 1);  // 0 would mean up to date
    for (int level = window_skip(); level < TERRAIN_WINDOW_LEVELS; level++) {
        int origin[2];
        // Uses the camera cell of the last update, which is what the slots currently hold.
        terrain_window_origin(t, level, t->camera_cell, origin);
        // Vertex steps per slot: 2^level tiles of two steps each.
        const int span = 2 << level;
        for (int row = 0; row < 4; row++) {
            const int sz0 = (origin[1] + row) * span;
            // A slot that merely touches the rectangle at its edge counts as hit, since the border
            // vertex is shared.
            if (sz0 > z1 || sz0 + span < z0)
                continue;
            for (int col = 0; col < 4; col++) {
                const int sx0 = (origin[0] + col) * span;
                if (sx0 > x1 || sx0 + span < x0)
                    continue;
                // An earlier stamp is kept; renewing it on each change would push a constantly
                // edited slot to the back of the queue.
                int &stale = t->window_stale[level][col + 4 * row];
                if (stale == 0)
                    stale = stamp;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Window bookkeeping

void render_window_slot(Terrain *t, int level, int slot, const int origin[2])
{
    // The origin is counted in slots, not tiles. At level 3 with origin (5, 2), slot 6 is column
    // 2, row 1, so its area starts at tile (56, 24) and is 8 tiles wide.
    t->window_valid[level][slot] = 1;
    t->window_stale[level][slot] = 0;
    const int tiles = 1 << level;
    terrain_render_ground_texture(t, t->window_textures[level][slot], (origin[0] + slot % 4) * tiles,
                                  (origin[1] + slot / 4) * tiles, tiles);
}

// Moves the textures of level t with its window: the new slot (col, row)
// takes the texture of old slot (col + dx, row + dz) taken mod 4, so the
// texture objects are reused, and keeps its state only when that old slot
// lay inside the old window. The old arrays are copied first, as slots are
// overwritten in any order.
void scroll_window(Terrain *t, int level, int dx, int dz)
{
    unsigned textures[TERRAIN_WINDOW_SLOTS];
    int valid[TERRAIN_WINDOW_SLOTS], stale[TERRAIN_WINDOW_SLOTS];
    std::copy(t->window_textures[level], t->window_textures[level] + TERRAIN_WINDOW_SLOTS, textures);
    std::copy(t->window_valid[level], t->window_valid[level] + TERRAIN_WINDOW_SLOTS, valid);
    std::copy(t->window_stale[level], t->window_stale[level] + TERRAIN_WINDOW_SLOTS, stale);
    // The remainder of a negative number is negative in C++, so 4 is added: -1 gives 3.
    auto mod4 = [](long long v) { return static_cast<int>(((v % 4) + 4) % 4); };
    for (int row = 0; row < 4; row++) {
        for (int col = 0; col < 4; col++) {
            const long long sx = static_cast<long long>(col) + dx, sz = static_cast<long long>(row) + dz;
            const int slot = col + 4 * row;
            t->window_textures[level][slot] = textures[mod4(sx) + 4 * mod4(sz)];
            // With dx = 1, new columns 0 to 2 keep old columns 1 to 3, while column 3 gets the
            // texture of old column 0 and becomes invalid. On the first update the old origin is
            // TERRAIN_NO_CAMERA_CELL, so the shift is huge and no slot is kept.
            const bool kept = sx >= 0 && sx < 4 && sz >= 0 && sz < 4;
            t->window_valid[level][slot] = kept ? valid[sx + 4 * sz] : 0;
            // A slot that is not valid needs no stamp, as missing slots are rendered ahead of
            // stale ones.
            t->window_stale[level][slot] = kept ? stale[sx + 4 * sz] : 0;
        }
    }
}

// ---------------------------------------------------------------------------
// Rendering one ground texture

// Position of grid line i of n across the viewport, -1 .. 1. Every edge is
// computed from its own index, so neighbouring quads share it exactly.
inline float grid(int i, float step)
{
    return static_cast<float>(i) * step - 1.0f;
}

// The tiles, one quad each showing its tile texture without a margin of
// 1/16 of the image. Tiles do not overlap and blending is off, so they are
// drawn grouped by tile type: one bind and one glBegin a type, not a tile.
void draw_tiles(Terrain *t, int x0, int z0, int n, float step)
{
    const size_t tiles_side = size_t{1} << t->levels;
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // Counting sort of the area's tiles by type (n is at most 64).
    static int first[MAX_TILE_TYPES + 1];
    // Tile positions packed as i + 64 * j, in runs of one type; the fixed size relies on the
    // caller's limit of n.
    static int order[64 * 64];
    // The table is static and still holds the counts of the previous call.
    std::fill(first, first + MAX_TILE_TYPES + 1, 0);
    // Counts go one place up, so that the running sum turns first[type] into the start of that
    // type's run. Tiles of types 2, 0, 2 give the counts 0, 1, 0, 2 and then the starts 0, 1, 1,
    // 3: type 0 fills entry 0 and type 2 entries 1 and 2.
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
            first[t->tilemap[static_cast<size_t>(z0 + j) * tiles_side + x0 + i] + 1]++;
    for (int type = 0; type < MAX_TILE_TYPES; type++)
        first[type + 1] += first[type];
    // A separate write position per type, because `first` is still needed as the run boundaries
    // when drawing.
    int next[MAX_TILE_TYPES];
    std::copy(first, first + MAX_TILE_TYPES, next);
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
            order[next[t->tilemap[static_cast<size_t>(z0 + j) * tiles_side + x0 + i]]++] = i + 64 * j;
    for (int type = 0; type < MAX_TILE_TYPES; type++) {
        if (first[type] == first[type + 1])
            continue;
        glBindTexture(GL_TEXTURE_2D, t->tile_textures[type]);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
        glBegin(GL_QUADS);
        for (int k = first[type]; k < first[type + 1]; k++) {
            const int i = order[k] % 64, j = order[k] / 64;
            const float ax = grid(i, step), bx = grid(i + 1, step), ay = grid(j, step), by = grid(j + 1, step);
            glTexCoord2f(0.0625f, 0.0625f);
            glVertex3f(ax, ay, -1.0f);
            glTexCoord2f(0.9375f, 0.0625f);
            glVertex3f(bx, ay, -1.0f);
            glTexCoord2f(0.9375f, 0.9375f);
            glVertex3f(bx, by, -1.0f);
            glTexCoord2f(0.0625f, 0.9375f);
            glVertex3f(ax, by, -1.0f);
        }
        glEnd();
    }
    // Tiles are counted in the same statistic as decals.
    t->stat_decals += n * n;
}

// Blends the decals over the tiles in ascending index order, so where two overlap the one with the
// higher index ends on top. They are not grouped by texture, as that would change this order.
void draw_decals(Terrain *t, int x0, int z0, int n)
{
    if (!t->decals.items)
        return;
    // World position of the area's corners, in feet; a tile is two vertex spacings wide.
    const float wx0 = static_cast<float>(2 * x0) * t->spacing, wz0 = static_cast<float>(2 * z0) * t->spacing;
    const float wx1 = static_cast<float>(2 * x0 + 2 * n) * t->spacing;
    const float wz1 = static_cast<float>(2 * z0 + 2 * n) * t->spacing;
    // The area is square, so its width serves both axes.
    const float d = wx1 - wx0;
    // The list may name decals that lie outside the area, since it works by whole buckets; these
    // fall outside the view and are clipped.
    const DynArray *list = terrain_decals_in_rect(t, wx0, wz0, wx1, wz1);
    t->stat_decals += list->count;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    const int *indices = static_cast<const int *>(list->items);
    // A value no texture is expected to have, so the first decal binds its texture and opens the
    // batch.
    unsigned bound = UINT_MAX;
    bool open = false;
    for (int k = 0; k < list->count; k++) {
        const Decal *decal = static_cast<const Decal *>(dynarray_at(&t->decals, indices[k]));
        if (!decal)
            continue;
        // The open batch must end first: GL does not allow a bind between glBegin and glEnd.
        if (decal->texture != bound) {
            if (open)
                glEnd();
            glBindTexture(GL_TEXTURE_2D, decal->texture);
            bound = decal->texture;
            glBegin(GL_QUADS);
            open = true;
        }
        // Maps feet to the -1 .. 1 of the viewport: with the area starting at 100 and 200 wide, x
        // = 150 gives -0.5.
        const float cx = 2.0f * (decal->x - wx0) / d - 1.0f, cy = 2.0f * (decal->z - wz0) / d - 1.0f;
        // These are half extents, as the viewport is 2 units wide: a size of 20 feet in an area of
        // 200 gives 0.1, which is 10 feet to either side.
        const float along = decal->size / d, across = decal->aspect * decal->size / d;
        // Half axes of the turned rectangle, u along the texture's s and v along its t. At angle 0
        // they are (across, 0) and (0, along), and they stay at right angles for any other.
        const float u[2] = {decal->cos_angle * across, -decal->sin_angle * across};
        const float v[2] = {decal->sin_angle * along, decal->cos_angle * along};
        glTexCoord2f(0.0f, 0.0f);
        glVertex3f(cx - u[0] - v[0], cy - u[1] - v[1], -1.0f);
        glTexCoord2f(1.0f, 0.0f);
        glVertex3f(cx + u[0] - v[0], cy + u[1] - v[1], -1.0f);
        glTexCoord2f(1.0f, 1.0f);
        glVertex3f(cx + u[0] + v[0], cy + u[1] + v[1], -1.0f);
        glTexCoord2f(0.0f, 1.0f);
        glVertex3f(cx - u[0] + v[0], cy - u[1] + v[1], -1.0f);
    }
    if (open)
        glEnd();
}

// The shading multiplied in: 2 x shading x ground, one quad per piece of 64
// vertex steps (no piece crosses a block border, 448 being a multiple of 64),
// each texel centred on its vertex.
void draw_shading(Terrain *t, int x0, int z0, int n, float step)
{
    glEnable(GL_BLEND);
    // Source times destination is added twice, which gives the factor of 2: a shading of 127
    // leaves the ground about as it is and 255 doubles it.
    glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    const int w = t->lowdetail_per_side;
    const int vx0 = 2 * x0, vx1 = 2 * (x0 + n), vz0 = 2 * z0, vz1 = 2 * (z0 + n);
    const float inner_scale = 1.0f / TERRAIN_LOWDETAIL_MAX_SIDE;
    auto texcoord = [&](int v, int block) {
        // The last block's texture can be smaller than the others, so texels are converted with
        // its own scale.
        const float scale = block == w - 1 ? t->lowdetail_last_scale : inner_scale;
        // The margin skips the border texels and the half moves to the texel's centre: vertex 448
        // in block 1 lands on the middle of texel 32.
        return (static_cast<float>(v - TERRAIN_LOWDETAIL_STEP * block) + TERRAIN_LOWDETAIL_MARGIN + 0.5f) * scale;
    };
    unsigned bound = UINT_MAX;
    // The upper bound is inclusive and may yield an empty piece: for steps 0 to 128 the third
    // piece runs from 128 to 128 and is skipped below.
    for (int pz = vz0 / SHADING_PIECE; pz <= vz1 / SHADING_PIECE; pz++) {
        const int u = std::max(pz * SHADING_PIECE, vz0), v = std::min((pz + 1) * SHADING_PIECE, vz1);
        if (u >= v)
            continue;
        const int bz = u / TERRAIN_LOWDETAIL_STEP;
        for (int px = vx0 / SHADING_PIECE; px <= vx1 / SHADING_PIECE; px++) {
            const int e = std::max(px * SHADING_PIECE, vx0), f = std::min((px + 1) * SHADING_PIECE, vx1);
            if (e >= f)
                continue;
            const int bx = e / TERRAIN_LOWDETAIL_STEP;
            const unsigned texture = t->lowdetail_textures[static_cast<size_t>(bz) * w + bx];
            // Neighbouring pieces of one block share its texture, so the bind is skipped for them.
            if (texture != bound) {
                glBindTexture(GL_TEXTURE_2D, texture);
                bound = texture;
            }
            const float s0 = texcoord(e, bx), s1 = texcoord(f, bx), t0 = texcoord(u, bz), t1 = texcoord(v, bz);
            // Halving is exact, because piece borders and area borders are all even vertex
            // numbers.
            const float left = grid(e / 2 - x0, step), right = grid(f / 2 - x0, step);
            const float bottom = grid(u / 2 - z0, step), top = grid(v / 2 - z0, step);
            glBegin(GL_QUADS);
            glTexCoord2f(s0, t0);
            glVertex3f(left, bottom, -1.0f);
            glTexCoord2f(s1, t0);
            glVertex3f(right, bottom, -1.0f);
            glTexCoord2f(s1, t1);
            glVertex3f(right, top, -1.0f);
            glTexCoord2f(s0, t1);
            glVertex3f(left, top, -1.0f);
            glEnd();
        }
    }
}

// The decal's bounding half extents around its centre.
void decal_extents(const Decal *d, float *ex, float *ez)
{
    // Size 20 and aspect 2 give 20 across and 10 along; unturned the box reaches 20 in x and 10 in
    // z, and after a quarter turn 10 in x and 20 in z.
    const float across = d->aspect * d->size * 0.5f, along = d->size * 0.5f;
    *ex = std::fabs(d->cos_angle * across) + std::fabs(d->sin_angle * along);
    *ez = std::fabs(d->cos_angle * along) + std::fabs(d->sin_angle * across);
}

// Covers the fields that the bounds and buckets are computed from. Adding and removing apply the
// same test, so a decal refused by one is ignored by the other.
bool decal_finite(const Decal *d)
{
    return std::isfinite(d->x) && std::isfinite(d->z) && std::isfinite(d->size) && std::isfinite(d->aspect) &&
           std::isfinite(d->sin_angle) && std::isfinite(d->cos_angle);
}

// With an extent of 1000 feet, 300 falls in bucket 2. Positions outside the field go to the border
// buckets, so decals and queries out there still meet.
int bucket_coordinate(const Terrain *t, float v)
{
    return clamp_to_int(std::floor(v / t->extent * DECAL_GRID), 0, DECAL_GRID - 1);
}

// A rectangle of buckets with both corners included.
struct BucketRange {
    int x0, z0, x1, z1;
};

BucketRange bucket_range(const Terrain *t, float x0, float z0, float x1, float z1)
{
    return {bucket_coordinate(t, x0), bucket_coordinate(t, z0), bucket_coordinate(t, x1), bucket_coordinate(t, z1)};
}

// Computed from the decal's current fields, so it names the buckets the decal was entered in only
// while those fields are unchanged.
BucketRange decal_buckets(const Terrain *t, const Decal *d)
{
    float ex, ez;
    decal_extents(d, &ex, &ez);
    return bucket_range(t, d->x - ex, d->z - ez, d->x + ex, d->z + ez);
}

// Inserts `value` before the first entry greater than it; a list that cannot
// grow is left without it.
void insert_sorted(DynArray *list, int value)
{
    // Appending makes room, and an unchanged count is how a failed growth shows.
    const int before = list->count;
    dynarray_append(list, &value);
    if (list->count == before)
        return;
    // Read after the append, which may have moved the array.
    int *items = static_cast<int *>(list->items);
    int k = before;
    while (k > 0 && items[k - 1] > value)
        k--;
    // Shifts the larger entries over the appended copy: 4 added to 2, 5, 9 moves 5 and 9 up and
    // gives 2, 4, 5, 9.
    std::memmove(items + k + 1, items + k, static_cast<size_t>(before - k) * sizeof(int));
    items[k] = value;
}

// out = the ascending union of a and b, a value in both written once.
void merge_lists(const DynArray *a, const DynArray *b, DynArray *out)
{
    // The output must be a different list from both inputs, as its count is cleared before they
    // are read.
    out->count = 0;
    const int *pa = static_cast<const int *>(a->items), *pb = static_cast<const int *>(b->items);
    int i = 0, j = 0;
    while (i < a->count || j < b->count) {
        int value;
        if (j >= b->count || (i < a->count && pa[i] < pb[j]))
            value = pa[i++];
        else if (i >= a->count || pb[j] < pa[i])
            value = pb[j++];
        else {
            // Equal heads advance both lists: 1, 4 and 2, 4 give 1, 2, 4. A decal lying in several
            // buckets is thus listed once.
            value = pa[i++];
            j++;
        }
        dynarray_append(out, &value);
    }
}

// Lets the entry points that check it do nothing on an empty or partly filled record.
bool ground_loaded(const Terrain *t)
{
    return t && t->heights && t->shading && t->tilemap && t->coarse_textures && t->coarse_dirty &&
           t->lowdetail_textures && t->lowdetail_dirty;
}

}  // namespace

int terrain_lowdetail_side(const Terrain *t, int b)
{
    // The vertex steps left from the block's start plus both margins. At level 8 (N = 513) block 1
    // needs 512 - 448 + 64 = 128 texels, already a power of two; at level 7 block 0 needs 320 and
    // gets 512.
    const int need = (t->size - 1) - b * TERRAIN_LOWDETAIL_STEP + 2 * TERRAIN_LOWDETAIL_MARGIN;
    const int fit = static_cast<int>(std::bit_ceil(static_cast<unsigned>(std::max(need, 1))));
    return std::min(TERRAIN_LOWDETAIL_MAX_SIDE, fit);
}

// Makes all shading textures from the current shading array; later changes go through the dirty
// bits and terrain_upload_lowdetail, which reuses these textures at the same sizes.
void terrain_lowdetail_create(Terrain *t)
{
    const int w = t->lowdetail_per_side;
    for (int bz = 0; bz < w; bz++)
        for (int bx = 0; bx < w; bx++) {
            int width, height;
            fill_block(t, bx, bz, &width, &height);
            t->lowdetail_textures[static_cast<size_t>(bz) * w + bx] = texture_upload(t->staging, width, height, 3);
        }
    // One value serves both axes, because the field is square and its last column and last row
    // have the same side.
    t->lowdetail_last_scale = 1.0f / static_cast<float>(terrain_lowdetail_side(t, w - 1));
    std::memset(t->lowdetail_dirty, 0, (static_cast<size_t>(w) * w + 7) / 8);
    t->lowdetail_cursor = 0;
}

// Makes a checkerboard of black and the given grey with its mip chain, to stand in until real
// ground is rendered into the same texture. Returns 0 when the size has no valid chain, `square`
// is below 1 or the upload fails.
unsigned terrain_make_placeholder_texture(Terrain *t, int square, int brightness)
{
    const int size = t->ground_texture_size;
    const int64_t bytes = image_chain_bytes(size, size, 3);
    if (bytes < 0 || square < 1)
        return 0;
    unsigned char *pixels = static_cast<unsigned char *>(xmalloc(static_cast<size_t>(bytes)));
    const int b = std::clamp(brightness, 0, 255);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            // Squares alternate by the parity of column and row: with squares of 16 pixels, (20,
            // 0) is bright and (20, 20) black.
            const unsigned char v = ((x / square) ^ (y / square)) & 1 ? static_cast<unsigned char>(b) : 0;
            std::memset(pixels + (static_cast<size_t>(y) * size + x) * 3, v, 3);
        }
    image_build_mips_rgb(pixels, size, size);
    const unsigned id = texture_upload(pixels, size, size, 3);
    std::free(pixels);
    if (!id)
        return 0;
    // Rendered ground gets its mip levels from the framebuffer path's
    // glGenerateMipmapEXT or, in the copy path, from GL_GENERATE_MIPMAP_SGIS;
    // without either only level 0 is ever rendered, so it is the only one
    // sampled. The placeholder's own chain came with the upload.
    glBindTexture(GL_TEXTURE_2D, id);
    // The filter for the case with no mip generation; the branches below replace it when the chain
    // will be kept up to date.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    if (t->framebuffer) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    } else if (gl_caps.generate_mipmap) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
}

void terrain_ground_placeholders_create(Terrain *t)
{
    // Each level gets its own pattern: squares shrink from 64 to 2 pixels and the grey falls
    // through 255, 212, 170, 127, 85 and 42.
    for (int level = 0; level < TERRAIN_WINDOW_LEVELS; level++)
        for (unsigned &id : t->window_textures[level])
            id = terrain_make_placeholder_texture(t, 64 >> level, (1530 - 255 * level) / 6);
    const size_t c = static_cast<size_t>(coarse_side(t));
    for (size_t i = 0; i < c * c; i++)
        t->coarse_textures[i] = terrain_make_placeholder_texture(t, 16, 0);
    // Marks all coarse textures dirty, so the next update replaces the black placeholders with
    // rendered ground.
    std::memset(t->coarse_dirty, 0xff, (c * c + 7) / 8);
}

// Places the 4 x 4 window so that the camera is within half a slot of its centre, unless the
// field's edge stops it. At level 2 a slot is 8 vertex steps, and cell 100 gives ((100 - 4) >> 3)
// - 1 = 11, a window from vertex 88 to 120 with its centre at 104.
void terrain_window_origin(const Terrain *t, int level, const int cell[2], int out[2])
{
    // The last origin at which four slots still fit. At least 7 field levels are needed for it not
    // to go below 0 at window level 5.
    const int high = (1 << (t->levels - level)) - 4;
    for (int axis = 0; axis < 2; axis++)
        out[axis] = std::clamp(((cell[axis] - (1 << level)) >> (level + 1)) - 1, 0, high);
}

void terrain_camera_cell(const Terrain *t, const float position[3], int out[2])
{
    // Keeps far-off cameras within int arithmetic and clear of the no-camera mark: at level 15 the
    // limit is 262148, well short of 1000000.
    const int reach = 4 * t->size;
    out[0] = clamp_to_int(std::floor(position[0] / t->spacing), -reach, reach);
    out[1] = clamp_to_int(std::floor(position[2] / t->spacing), -reach, reach);
}

// Brings the textures up to date with the camera in camera_pos. Window work is spread over calls,
// one slot each, so after a jump the window fills in gradually.
void terrain_update_ground_textures(Terrain *t)
{
    if (!ground_loaded(t))
        return;
    // Taken before camera_cell is overwritten below, since the shift of each window is the
    // difference between the two origins.
    int old_origins[TERRAIN_WINDOW_LEVELS][2];
    for (int level = 0; level < TERRAIN_WINDOW_LEVELS; level++) {
        if (t->camera_cell[0] <= TERRAIN_NO_CAMERA_CELL)
            old_origins[level][0] = old_origins[level][1] = TERRAIN_NO_CAMERA_CELL;
        else
            terrain_window_origin(t, level, t->camera_cell, old_origins[level]);
    }

    const int c = coarse_side(t);
    for (int cz = 0; cz < c; cz++)
        for (int cx = 0; cx < c; cx++) {
            const size_t k = static_cast<size_t>(cz) * c + cx;
            // Coarse textures are not rationed: all dirty ones are rendered in this call.
            if (terrain_bit(t->coarse_dirty, k)) {
                terrain_render_ground_texture(t, t->coarse_textures[k], cx * COARSE_TILES, cz * COARSE_TILES,
                                              COARSE_TILES);
                terrain_bit_clear(t->coarse_dirty, k);
            }
        }

    // Reset after the coarse pass, so the statistic covers the window slot rendered below and not
    // the coarse textures.
    t->stat_decals = 0;
    terrain_camera_cell(t, t->camera_pos, t->camera_cell);
    int origins[TERRAIN_WINDOW_LEVELS][2];
    // Skipped levels are scrolled too. Old origins are derived from the camera cell alone, so a
    // level left out would no longer match its origin once the option brings it back.
    for (int level = TERRAIN_WINDOW_LEVELS - 1; level >= 0; level--) {
        terrain_window_origin(t, level, t->camera_cell, origins[level]);
        scroll_window(t, level, origins[level][0] - old_origins[level][0], origins[level][1] - old_origins[level][1]);
    }

    const int skip = window_skip();
    if (skip >= TERRAIN_WINDOW_LEVELS)
        return;
    // Missing slots come first and from the coarsest level down, as one coarse slot covers the
    // most ground.
    for (int level = TERRAIN_WINDOW_LEVELS - 1; level >= skip; level--)
        for (int slot = 0; slot < TERRAIN_WINDOW_SLOTS; slot++)
            if (!t->window_valid[level][slot]) {
                render_window_slot(t, level, slot, origins[level]);
                return;
            }
    // Reached once no slot in use is missing. The oldest stamp wins, and between equal stamps the
    // finer level, then the lower slot.
    int best_level = -1, best_slot = -1;
    for (int level = skip; level < TERRAIN_WINDOW_LEVELS; level++)
        for (int slot = 0; slot < TERRAIN_WINDOW_SLOTS; slot++) {
            const int stale = t->window_stale[level][slot];
            if (stale > 0 && (best_level < 0 || stale < t->window_stale[best_level][best_slot])) {
                best_level = level;
                best_slot = slot;
            }
        }
    if (best_level >= 0)
        render_window_slot(t, best_level, best_slot, origins[best_level]);
}

// Renders the n x n tiles from tile (x0, z0) into `texture`, leaving it alone if the area is not
// wholly inside the field. Tiles go first, decals blend over them and shading comes last because
// it multiplies what is already there.
void terrain_render_ground_texture(Terrain *t, unsigned texture, int x0, int z0, int n)
{
    const int tiles_side = 1 << t->levels;
    if (!ground_loaded(t) || n < 1 || n > COARSE_TILES || x0 < 0 || z0 < 0 || x0 > tiles_side - n ||
        z0 > tiles_side - n)
        return;
    const int size = t->ground_texture_size;
    // Saves the state changed below, including the texture environment and binding. Matrices are
    // not covered by it and are pushed separately.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_VIEWPORT_BIT |
                 GL_CURRENT_BIT);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_SCISSOR_TEST);
    // Without a framebuffer object this is the lower left corner of the current draw buffer, whose
    // content there is overwritten.
    glViewport(0, 0, size, size);
    if (t->framebuffer) {
        gl_entry_points.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, t->framebuffer);
        gl_entry_points.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                                  texture, 0);
        // On failure the matrices have not been pushed yet, so unbinding and restoring the
        // attributes is enough.
        const GLenum status = gl_entry_points.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
        if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
            console_printf("Framebuffer error %x", static_cast<unsigned>(status));
            gl_entry_points.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
            glPopAttrib();
            return;
        }
    }
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // The half width is 0.5 at distance 0.5 and so 1 at distance 1: points at z = -1 with x and y
    // from -1 to 1 fill the viewport exactly.
    glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 2.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    const float step = 2.0f / static_cast<float>(n);
    draw_tiles(t, x0, z0, n, step);
    draw_decals(t, x0, z0, n);
    draw_shading(t, x0, z0, n, step);

    if (t->framebuffer) {
        // The texture is detached from drawing before its smaller levels are derived from the new
        // level 0.
        gl_entry_points.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glBindTexture(GL_TEXTURE_2D, texture);
        gl_entry_points.glGenerateMipmapEXT(GL_TEXTURE_2D);
    } else {
        glBindTexture(GL_TEXTURE_2D, texture);
        // Copies the corner just drawn into level 0 of the existing texture, keeping its size and
        // format.
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, size, size);
    }
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

// Marks the ground under the decal's bounding box as it is now. A decal that moves needs this at
// both its old and its new place, which removing and adding it again provides.
void terrain_mark_decal_dirty(Terrain *t, int index)
{
    const Decal *d = static_cast<const Decal *>(dynarray_at(&t->decals, index));
    if (!d || !t->heights || !decal_finite(d))
        return;
    float ex, ez;
    decal_extents(d, &ex, &ez);
    // Vertex coordinates truncated towards zero, held near the field first.
    const int n = t->size;
    // The limits lie one step outside the field, so a box wholly beyond an edge can miss the
    // window slots there.
    auto vertex = [&](float v) { return clamp_to_int(std::trunc(v / t->spacing), -1, n); };
    mark_ground_dirty(t, vertex(d->x - ex), vertex(d->z - ez), vertex(d->x + ex), vertex(d->z + ez));
}

// Records changed shading for the vertex rectangle. The ground textures over it are left unmarked
// until the block is uploaded, as rendering them earlier would use the old shading and use up
// their mark.
void terrain_mark_lowdetail_dirty(Terrain *t, int x0, int z0, int x1, int z1)
{
    if (!t->lowdetail_dirty)
        return;
    const int w = t->lowdetail_per_side;
    // Division truncates towards zero; the clamps hold the blocks in the field.
    auto block = [&](int v) { return std::clamp(v / TERRAIN_LOWDETAIL_STEP, 0, w - 1); };
    const int bx0 = block(x0), bx1 = block(x1), bz0 = block(z0), bz1 = block(z1);
    for (int bz = bz0; bz <= bz1; bz++)
        for (int bx = bx0; bx <= bx1; bx++)
            terrain_bit_set(t->lowdetail_dirty, static_cast<size_t>(bz) * w + bx);
}

// Uploads up to `limit` dirty blocks, or all of them when limit is 0 or less, and marks the ground
// above each for rendering.
void terrain_upload_lowdetail(Terrain *t, int limit)
{
    if (!ground_loaded(t))
        return;
    const int w = t->lowdetail_per_side, blocks = w * w;
    int uploads = limit > 0 ? limit : blocks;
    bool uploaded = false;
    GLint alignment = 4;
    // One round over the blocks at most. The cursor stays where the call stopped, so with a small
    // limit later blocks get their turn even if early ones keep changing.
    for (int tests = blocks; uploads > 0 && tests > 0; tests--) {
        const int b = t->lowdetail_cursor;
        t->lowdetail_cursor = b + 1 >= blocks ? 0 : b + 1;
        if (!terrain_bit(t->lowdetail_dirty, static_cast<size_t>(b)))
            continue;
        terrain_bit_clear(t->lowdetail_dirty, static_cast<size_t>(b));
        uploads--;
        const int bx = b % w, bz = b / w;
        const int vx = bx * TERRAIN_LOWDETAIL_STEP, vz = bz * TERRAIN_LOWDETAIL_STEP;
        // Covers the block without its margin; the new shading is in place before this call
        // returns, ahead of the next rendering.
        mark_ground_dirty(t, vx, vz, vx + TERRAIN_LOWDETAIL_STEP, vz + TERRAIN_LOWDETAIL_STEP);
        int width, height;
        fill_block(t, bx, bz, &width, &height);
        // Rows are packed without padding: a level 2 texels wide has rows of 6 bytes, which the
        // usual alignment of 4 would read as 8. The old value is fetched once and put back at the
        // end.
        if (!uploaded) {
            glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            uploaded = true;
        }
        glBindTexture(GL_TEXTURE_2D, t->lowdetail_textures[b]);
        // Every level of the chain, down to 1 x 1 as the first upload made it.
        const unsigned char *pixels = t->staging;
        // Runs until both sides have reached 0, with the shorter one held at 1: a 4 x 1 image has
        // levels 4 x 1, 2 x 1 and 1 x 1.
        for (int level = 0, lw = width, lh = height; lw > 0 || lh > 0; level++, lw /= 2, lh /= 2) {
            const int sw = std::max(lw, 1), sh = std::max(lh, 1);
            glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, sw, sh, GL_RGB, GL_UNSIGNED_BYTE, pixels);
            pixels += static_cast<size_t>(sw) * sh * 3;
        }
    }
    if (uploaded) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

// Enters a decal already stored in the decal array into each bucket its box meets, and marks its
// ground. It does not check for an earlier entry, so a second call lists the decal twice.
void terrain_decal_index_add(Terrain *t, int index)
{
    const Decal *d = static_cast<const Decal *>(dynarray_at(&t->decals, index));
    if (!d || !decal_finite(d))
        return;
    terrain_mark_decal_dirty(t, index);
    const BucketRange r = decal_buckets(t, d);
    for (int bz = r.z0; bz <= r.z1; bz++)
        for (int bx = r.x0; bx <= r.x1; bx++)
            insert_sorted(&t->decal_buckets[bx + DECAL_GRID * bz], index);
}

// Must run before the decal's fields change, because the buckets to search are worked out from
// them.
void terrain_decal_index_remove(Terrain *t, int index)
{
    const Decal *d = static_cast<const Decal *>(dynarray_at(&t->decals, index));
    if (!d || !decal_finite(d))
        return;
    terrain_mark_decal_dirty(t, index);
    const BucketRange r = decal_buckets(t, d);
    for (int bz = r.z0; bz <= r.z1; bz++)
        for (int bx = r.x0; bx <= r.x1; bx++) {
            DynArray *bucket = &t->decal_buckets[bx + DECAL_GRID * bz];
            int *items = static_cast<int *>(bucket->items);
            for (int k = 0; k < bucket->count; k++)
                if (items[k] == index) {
                    // Closing the gap instead of swapping in the last entry keeps the bucket
                    // ascending, which merging relies on.
                    std::memmove(items + k, items + k + 1, static_cast<size_t>(bucket->count - k - 1) * sizeof(int));
                    bucket->count--;
                    break;
                }
        }
}

// Rebuilds the buckets from the decal array, keeping their storage. It also marks the ground of
// each decal it enters.
void terrain_decal_index_rebuild(Terrain *t)
{
    for (DynArray &bucket : t->decal_buckets)
        bucket.count = 0;
    for (int i = 0; i < t->decals.count; i++)
        terrain_decal_index_add(t, i);
}

// Gives the ascending indices of the decals whose buckets meet the rectangle, a superset of those
// that touch it. The list belongs to the terrain and holds until the next query or index change.
const DynArray *terrain_decals_in_rect(Terrain *t, float x0, float z0, float x1, float z1)
{
    static const DynArray no_decals{nullptr, 0, 0, static_cast<int>(sizeof(int))};
    if (!t->decals.items)
        return &no_decals;
    const BucketRange r = bucket_range(t, x0, z0, x1, z1);
    // A query within one bucket gets the bucket itself, without copying.
    if (r.x0 == r.x1 && r.z0 == r.z1)
        return &t->decal_buckets[r.x0 + DECAL_GRID * r.z0];
    for (DynArray &list : t->decal_merge) {
        if (!list.items)
            dynarray_create(&list, sizeof(int));
        list.count = 0;
    }
    // The two lists take turns: one holds the union so far, and the next bucket is merged with it
    // into the other.
    int current = 0;
    for (int bz = r.z0; bz <= r.z1; bz++)
        for (int bx = r.x0; bx <= r.x1; bx++) {
            const DynArray *bucket = &t->decal_buckets[bx + DECAL_GRID * bz];
            merge_lists(&t->decal_merge[current], bucket, &t->decal_merge[current ^ 1]);
            current ^= 1;
        }
    // After the last flip this is the list written most recently.
    return &t->decal_merge[current];
}
