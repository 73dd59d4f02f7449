// The object tools: timing gates, billboards, statues, the tile map with
// its transition tiles, and decals.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "editor/editor_state.h"
#include "resources/model.h"
#include "resources/random.h"
#include "resources/shape.h"
#include "resources/texture.h"
#include "terrain/terrain.h"
#include "terrain/terrain_ground.h"
#include "track/track.h"

namespace {

constexpr float PI_F = 3.1415927410125732f;
// Compared with squared distances, so no square root is needed: a grab reaches 5 units from a
// gate's centre or handle.
constexpr float GATE_GRAB_SQUARED = 25;
// How far the turning handle of a statue or decal stands from its centre. It lies at the centre
// minus this times (sin, cos) of the angle, so angle 0 puts it at z - 4.
constexpr float HANDLE_FEET = 4;

float sq(float v)
{
    return v * v;
}

void cursor(float *cx, float *cz)
{
    editor_mouse_world(cx, cz);
}

// Gate drags and the statue edits ask this first: a terrain must be loaded and not locked.
bool unlocked()
{
    return editor.terrain && !editor.terrain->locked;
}

int billboard_count()
{
    return track_objects.billboards.count;
}

int statue_count()
{
    return track_objects.statues.count;
}

bool has_decals()
{
    return editor.terrain && editor.terrain->decals.items;
}

int decal_count()
{
    return has_decals() ? editor.terrain->decals.count : 0;
}

// Reads editor.terrain without a check, so has_decals() or a nonzero decal_count() must come
// first. The pointer leads into the list itself, so don't keep it across an append.
Decal *decal_at(int i)
{
    return static_cast<Decal *>(dynarray_at(&editor.terrain->decals, i));
}

// A uniform angle over -pi..pi from the game's generator.
float random_angle()
{
    // Dividing by 2^32 brings a 32-bit draw into 0..1. The next line stretches that to the full
    // circle: 0 gives -pi and 0.5 gives 0.
    const double unit = static_cast<double>(mt_next()) / 4294967296.0;
    return static_cast<float>(unit * 2 * PI_F - PI_F);
}

// A billboard within r of (x, z), going round the list once from the one
// after `start`; -1 when none.
int billboard_near(float x, float z, float r, int start)
{
    const int count = billboard_count();
    if (count <= 0)
        return -1;
    // With nothing selected, start is -1 and becomes 0, so the search begins at 1 and tries 0
    // last.
    start = std::clamp(start, 0, count - 1);
    // The start itself comes last, so repeated presses on overlapping billboards step through
    // them. With 3 billboards and start 1 the order is 2, 0, 1.
    for (int k = 1; k <= count; k++) {
        const int i = (start + k) % count;
        const Billboard *b = track_billboard(i);
        if (sq(b->position[0] - x) + sq(b->position[2] - z) < r * r)
            return i;
    }
    return -1;
}

// A copy of the selected billboard at the cursor; its index.
int billboard_copy(float cx, float cz)
{
    // Taken by value, so nothing is read through a pointer into the list once add_billboard has
    // run. The caller must have checked that selected_billboard is in range.
    const Billboard source = *track_billboard(editor.selected_billboard);
    const char *name = source.texture_name ? source.texture_name : texture_name(source.texture);
    const int index = add_billboard(cx, source.y_offset, cz, source.height, source.aspect, name);
    // The colour is not among the arguments of add_billboard, so it is copied over afterwards,
    // through a pointer fetched after the add.
    Billboard *copy = track_billboard(index);
    for (int k = 0; k < 3; k++)
        copy->color[k] = source.color[k];
    return index;
}

// The four corner types of a tile type: bit set in the low four bits of its
// transition word, the other type, else the base type.
void tile_corner_types(const Terrain *t, int type, int out[4])
{
    const int word = t->tile_corners[type];
    // For the word 0x020305 the base is 2, the other type 3 and the low bits 5 (bits 0 and 2),
    // which gives the corners 3, 2, 3, 2.
    const int base = (word >> 16) & 255, other = (word >> 8) & 255;
    for (int c = 0; c < 4; c++)
        out[c] = (word >> c) & 1 ? other : base;
}

int tiles_per_side(const Terrain *t)
{
    return 1 << t->levels;
}

// The sine and cosine are stored beside the angle and read back when decals are chained, so the
// three must change together. Set a decal's angle through here.
void decal_set_angle(Decal *d, float angle)
{
    d->angle = angle;
    d->sin_angle = std::sin(angle);
    d->cos_angle = std::cos(angle);
}

}  // namespace

// ---- timing gates ---------------------------------------------------------

void editor_gate_press()
{
    float cx, cz;
    cursor(&cx, &cz);
    // Each gate is tested by its centre and then its handle before the next gate is looked at, so
    // an earlier gate's handle wins over a later gate's centre. The grab becomes 1 for a centre
    // and 2 for a handle.
    for (int i = 0; i < track_timing.gate_count; i++) {
        const TimingGate &g = track_timing.gates[i];
        if (sq(g.centre[0] - cx) + sq(g.centre[2] - cz) < GATE_GRAB_SQUARED) {
            editor.selected_gate = i;
            editor.grab = 1;
            return;
        }
        const float len = std::sqrt(sq(g.direction[0]) + sq(g.direction[2]));
        // The handle stands at the gate's radius along its direction, whatever the length of that
        // vector: direction (3, 4) with radius 10 puts it at (6, 8) from the centre. A zero
        // direction has no handle, which also avoids a division by zero.
        if (len > 0) {
            const float hx = g.centre[0] + g.radius * g.direction[0] / len;
            const float hz = g.centre[2] + g.radius * g.direction[2] / len;
            if (sq(hx - cx) + sq(hz - cz) < GATE_GRAB_SQUARED) {
                editor.selected_gate = i;
                editor.grab = 2;
                return;
            }
        }
    }
    // A press on empty ground drops the selection, so the drag that follows changes nothing.
    editor.grab = 0;
    editor.selected_gate = -1;
}

void editor_gate_drag()
{
    const int i = editor.selected_gate;
    if (!unlocked() || i < 0 || i >= track_timing.gate_count)
        return;
    float cx, cz;
    cursor(&cx, &cz);
    TimingGate &g = track_timing.gates[i];
    if (editor.grab == 1) {
        g.centre[0] = cx;
        g.centre[1] = 0;
        g.centre[2] = cz;
    } else if (editor.grab == 2) {
        // The direction is stored unnormalised, as the whole vector from centre to cursor, and the
        // radius is its length. The handle found by editor_gate_press therefore lies under the
        // cursor: an offset of (6, 8) gives radius 10.
        g.direction[0] = cx - g.centre[0];
        g.direction[1] = 0;
        g.direction[2] = cz - g.centre[2];
        g.radius = std::sqrt(sq(g.direction[0]) + sq(g.direction[2]));
    } else {
        // Without a grab the terrain must not be marked as modified.
        return;
    }
    editor.terrain->modified = 1;
}

// ---- billboards -----------------------------------------------------------

int editor_billboard_pick()
{
    float cx, cz;
    cursor(&cx, &cz);
    // The reach is a multiple of editor_pixel_feet() rather than a fixed distance as for gates.
    // Starting from the selected billboard makes the next press pick a neighbour when several are
    // in reach.
    return billboard_near(cx, cz, 5 * editor_pixel_feet(), editor.selected_billboard);
}

void editor_billboard_press()
{
    const int picked = editor_billboard_pick();
    if (picked >= 0) {
        editor.selected_billboard = picked;
        // A press on a billboard just selects it. Clearing placed_billboard keeps the drag that
        // follows from laying copies.
        editor.placed_billboard = -1;
        return;
    }
    if (editor.selected_billboard >= 0 && editor.selected_billboard < billboard_count()) {
        float cx, cz;
        cursor(&cx, &cz);
        // A press on empty ground lays a copy of the selected billboard. The copy becomes the one
        // from which editor_billboard_drag measures the next gap.
        editor.placed_billboard = billboard_copy(cx, cz);
    }
}

void editor_billboard_drag()
{
    const int count = billboard_count();
    if (editor.selected_billboard < 0 || editor.selected_billboard >= count || editor.placed_billboard < 0 ||
        editor.placed_billboard >= count)
        return;
    float cx, cz;
    cursor(&cx, &cz);
    const Billboard *placed = track_billboard(editor.placed_billboard);
    // The gap is the billboard's width times the spacing: height 10, aspect 2 and spacing 1.5 put
    // the copies 30 apart.
    const float d = placed->aspect * placed->height * editor.billboard_spacing;
    if (sq(placed->position[0] - cx) + sq(placed->position[2] - cz) < d * d)
        return;
    // Besides the last copy, every other billboard must be at least the gap away, so dragging back
    // over a finished row adds no second layer. Just the hit or miss counts here, not which
    // billboard is found.
    if (billboard_near(cx, cz, d, editor.selected_billboard) >= 0)
        return;
    editor.placed_billboard = billboard_copy(cx, cz);
}

void editor_billboard_delete()
{
    const int i = editor_billboard_pick();
    // Billboards below first_file_billboard can't be deleted, even when they are the ones picked.
    if (i < 0 || i < track_objects.first_file_billboard)
        return;
    DynArray *list = &track_objects.billboards;
    char *items = static_cast<char *>(list->items);
    const size_t size = static_cast<size_t>(list->element_size);
    // The later entries move down one place, which keeps their order. The ranges overlap, hence
    // memmove; with 5 entries and i = 2, two entries move, and for the last entry none do.
    std::memmove(items + i * size, items + (i + 1) * size, (list->count - i - 1) * size);
    list->count--;
}

// ---- statues --------------------------------------------------------------

void editor_statue_grab()
{
    float cx, cz;
    cursor(&cx, &cz);
    const int count = statue_count();
    // All centres are tried before any handle, so a statue's centre wins over another statue's
    // handle lying on the same spot. The reach is half a unit, as 0.25 is its square.
    for (int i = 0; i < count; i++) {
        const Statue *s = track_statue(i);
        if (sq(s->position[0] - cx) + sq(s->position[2] - cz) < 0.25f) {
            editor.selected_statue = i;
            editor.grab = 1;
            return;
        }
    }
    for (int i = 0; i < count; i++) {
        const Statue *s = track_statue(i);
        const float hx = s->position[0] - HANDLE_FEET * std::sin(s->angle);
        const float hz = s->position[2] - HANDLE_FEET * std::cos(s->angle);
        if (sq(hx - cx) + sq(hz - cz) < 0.25f) {
            editor.selected_statue = i;
            editor.grab = 2;
            return;
        }
    }
    editor.grab = 0;
    editor.selected_statue = -1;
}

void editor_statue_drag()
{
    const int i = editor.selected_statue;
    if (!unlocked() || i < 0 || i >= statue_count())
        return;
    float cx, cz;
    cursor(&cx, &cz);
    Statue *s = track_statue(i);
    if (editor.grab == 1) {
        s->position[0] = cx;
        s->position[1] = 0;
        s->position[2] = cz;
        // The height was just set to 0, so the statue has to be reseated at its new place. The
        // grid is rebuilt too, as the position changed; turning a statue skips that step.
        reseat_statue(s);
        statue_grid_rebuild();
        editor.terrain->modified = 1;
    } else if (editor.grab == 2) {
        // atan2 gives no angle above pi, so one of 3.25 or more was not set by turning. Such a
        // statue keeps its angle, though it can still be moved.
        if (s->angle >= 3.25f)
            return;
        // The offsets are negated because the handle lies on the negative side of (sin, cos): this
        // is the angle that points the handle at the cursor. A cursor straight towards -z gives 0.
        const float a = std::atan2(-(cx - s->position[0]), -(cz - s->position[2]));
        // Angles at or below -2 pi form a range of their own, and turning must not take a statue
        // out of it. Taking off 4 pi puts the result in -5 pi..-3 pi, so the next drag step
        // chooses this branch again.
        s->angle = s->angle > -2 * PI_F ? a : a - 4 * PI_F;
        reseat_statue(s);
        editor.terrain->modified = 1;
    }
}

void editor_statue_delete()
{
    if (!unlocked())
        return;
    float cx, cz;
    cursor(&cx, &cz);
    DynArray *list = &track_objects.statues;
    // Statues below first_file_statue are passed over, so they can't be deleted. The first later
    // one within half a unit of the cursor goes, one for each call.
    for (int i = std::max(track_objects.first_file_statue, 0); i < list->count; i++) {
        Statue *s = track_statue(i);
        if (sq(s->position[0] - cx) + sq(s->position[2] - cz) >= 0.25f)
            continue;
        // The entry's shape is freed before the memmove writes over the pointer, which would
        // otherwise be lost. A null shape is harmless to free.
        std::free(s->shape);
        char *items = static_cast<char *>(list->items);
        const size_t size = static_cast<size_t>(list->element_size);
        std::memmove(items + i * size, items + (i + 1) * size, (list->count - i - 1) * size);
        list->count--;
        // The statues after the deleted one now have an index one lower, so the grid is built
        // anew.
        statue_grid_rebuild();
        editor.terrain->modified = 1;
        return;
    }
}

void editor_statue_copy()
{
    const int i = editor.selected_statue;
    if (!unlocked() || i < 0 || i >= statue_count())
        return;
    float cx, cz;
    cursor(&cx, &cz);
    // The names are copied first: adding may move the statue list.
    const Statue *s = track_statue(i);
    // A name kept with the statue is preferred; otherwise the name is looked up from the loaded
    // texture, and the same goes for the model and shape below.
    const char *texture = s->texture_name ? s->texture_name : texture_name(s->texture);
    const char *model = s->model_name ? s->model_name : s->model ? model_name(s->model) : nullptr;
    const char *shape = s->shape_name ? s->shape_name : s->shape ? shape_name(s->shape) : nullptr;
    // A statue with no model or texture name has nothing a copy could be
    // saved and loaded back by: no copy is made.
    if (!model || !texture)
        return;
    const std::string model_text = model, texture_text = texture, shape_text = shape ? shape : "";
    const float y_offset = s->y_offset, angle = s->angle;
    // A missing shape is passed on as null, not as the empty string held in shape_text. The angle
    // goes over unchanged, so a copy stays in the same angle range as its source.
    add_statue(cx, y_offset, cz, angle, model_text.c_str(), texture_text.c_str(),
               shape ? shape_text.c_str() : nullptr);
    statue_grid_rebuild();
    editor.terrain->modified = 1;
}

// ---- the tile map ---------------------------------------------------------

void editor_tile_fit_corners(Terrain *terrain, int i, int j, int type, int mask)
{
    // Gives the corners chosen by mask the wanted type and keeps the others, by swapping in a tile
    // that has exactly those four corners. The indices may lie outside the map: the reading uses
    // the nearest tile inside, and the writing is refused further down.
    const int tiles = tiles_per_side(terrain);
    const int ci = std::clamp(i, 0, tiles - 1), cj = std::clamp(j, 0, tiles - 1);
    const int present = terrain->tilemap[static_cast<size_t>(cj) * tiles + ci];
    if (present >= terrain->tile_count)
        return;
    int corners[4];
    tile_corner_types(terrain, present, corners);
    bool all = true;
    for (int c = 0; c < 4; c++)
        if ((mask >> c) & 1 && corners[c] != type)
            all = false;
    // The tile already fits, so it stays, even if another tile with the same corners comes earlier
    // in the table.
    if (all)
        return;
    int wanted[4];
    // For a tile of corners 2, 2, 2, 2 with type 3 and mask 3, the wanted corners are 3, 3, 2, 2.
    // A word with base 2, other 3 and low bits 3 matches, and so does base 3, other 2 with low
    // bits 12.
    for (int c = 0; c < 4; c++)
        wanted[c] = (mask >> c) & 1 ? type : corners[c];
    // The first match is taken. When no tile has the wanted corners the map stays as it is.
    for (int k = 0; k < terrain->tile_count; k++) {
        int found[4];
        tile_corner_types(terrain, k, found);
        if (std::memcmp(found, wanted, sizeof found) != 0)
            continue;
        if (i < 0 || j < 0 || i >= tiles || j >= tiles || terrain->locked)
            return;
        terrain->modified = 1;
        terrain->tilemap[static_cast<size_t>(j) * tiles + i] = static_cast<unsigned char>(k);
        return;
    }
}

void editor_tile_paint(float x, float z, float radius)
{
    Terrain *t = editor.terrain;
    if (!t || !t->tilemap || t->tile_count <= 0 || editor.tile_type < 0 || editor.tile_type >= t->tile_count)
        return;
    const int last = t->size - 2;
    const float sp = t->spacing;
    const int x0 = std::clamp(static_cast<int>(std::floor((x - radius) / sp)), 0, last);
    const int x1 = std::clamp(static_cast<int>(std::ceil((x + radius) / sp)), 0, last);
    const int z0 = std::clamp(static_cast<int>(std::floor((z - radius) / sp)), 0, last);
    const int z1 = std::clamp(static_cast<int>(std::ceil((z + radius) / sp)), 0, last);
    editor_relight_rect(x0, z0, x1, z1);
    std::vector<int> variants;
    // Tiles with the same transition word are interchangeable. The chosen tile matches itself, so
    // the list is not empty, and a random pick is made when there are others.
    for (int k = 0; k < t->tile_count; k++)
        if (t->tile_corners[k] == t->tile_corners[editor.tile_type])
            variants.push_back(k);
    const int tiles = tiles_per_side(t);
    // A tile spans two grid steps, so its centre is at an odd grid index, and the | 1 moves an
    // even start up to the next one: z0 = 4 starts at 5, the centre of tile 2. Tiles count as
    // painted when their centre is within the radius.
    for (int vz = z0 | 1; vz < z1; vz += 2) {
        for (int vx = x0 | 1; vx < x1; vx += 2) {
            const float dx = static_cast<float>(vx) * sp - x, dz = static_cast<float>(vz) * sp - z;
            if (std::sqrt(dx * dx + dz * dz) > radius)
                continue;
            const int i = vx / 2, j = vz / 2;
            int type = editor.tile_type;
            if (variants.size() > 1)
                type = variants[mt_next() % variants.size()];
            if (i >= 0 && j >= 0 && i < tiles && j < tiles && !t->locked) {
                t->modified = 1;
                t->tilemap[static_cast<size_t>(j) * tiles + i] = static_cast<unsigned char>(type);
            }
            // The neighbours are fitted to the chosen type, not to the random variant, whose own
            // index need not be a corner type.
            const int c = editor.tile_type;
            // The mask names the corners a neighbour shares with the painted tile. Bit 0 is the
            // corner at high x and high z, bit 1 low x and high z, bit 2 high x and low z, bit 3
            // low x and low z. The tile before this one in both directions thus shares bit 0, and
            // the one straight before it in z shares bits 0 and 1.
            editor_tile_fit_corners(t, i - 1, j - 1, c, 1);
            editor_tile_fit_corners(t, i, j - 1, c, 3);
            editor_tile_fit_corners(t, i + 1, j - 1, c, 2);
            editor_tile_fit_corners(t, i - 1, j, c, 5);
            editor_tile_fit_corners(t, i + 1, j, c, 10);
            editor_tile_fit_corners(t, i - 1, j + 1, c, 4);
            editor_tile_fit_corners(t, i, j + 1, c, 12);
            editor_tile_fit_corners(t, i + 1, j + 1, c, 8);
        }
    }
}

void editor_next_plain_tile()
{
    const Terrain *t = editor.terrain;
    if (!t || t->tile_count <= 0)
        return;
    // A plain tile has its own index as both base and other type. The number of tries is bounded,
    // so a table without plain tiles ends the loop, back at the tile it started from.
    for (int tries = 0; tries < t->tile_count; tries++) {
        editor.tile_type = (editor.tile_type + 1) % t->tile_count;
        if (editor.tile_type < 0)
            editor.tile_type = 0;
        const int word = t->tile_corners[editor.tile_type];
        if (((word >> 16) & 255) == editor.tile_type && ((word >> 8) & 255) == editor.tile_type)
            return;
    }
}

// ---- decals ---------------------------------------------------------------

void editor_decal_grab()
{
    if (!has_decals())
        return;
    float cx, cz;
    cursor(&cx, &cz);
    const int count = decal_count();
    for (int i = 0; i < count; i++) {
        const Decal *d = decal_at(i);
        if (sq(d->x - cx) + sq(d->z - cz) < 0.25f) {
            editor.selected_decal = i;
            editor.grab = 1;
            return;
        }
    }
    // Handles are tried after all the centres, as for statues.
    for (int i = 0; i < count; i++) {
        const Decal *d = decal_at(i);
        const float hx = d->x - HANDLE_FEET * std::sin(d->angle), hz = d->z - HANDLE_FEET * std::cos(d->angle);
        if (sq(hx - cx) + sq(hz - cz) < 0.25f) {
            editor.selected_decal = i;
            editor.grab = 2;
            return;
        }
    }
    editor.grab = 0;
    // A press on empty ground keeps the selection and lays a copy of the selected decal. With grab
    // at 0, the drag that follows goes on laying copies.
    editor_decal_place(0);
}

void editor_decal_drag()
{
    const int i = editor.selected_decal;
    if (!has_decals() || i < 0 || i >= decal_count())
        return;
    float cx, cz;
    cursor(&cx, &cz);
    Terrain *t = editor.terrain;
    Decal *d = decal_at(i);
    if (editor.grab == 1) {
        // Tiny movements are ignored, which saves the index work while the cursor rests.
        if (std::fabs(d->x - cx) >= 0.001f || std::fabs(d->z - cz) >= 0.001f) {
            // The decal is taken out of the index while it still has the position it was entered
            // with, then entered again with the new one. The same order holds for the turn below.
            terrain_decal_index_remove(t, i);
            d->x = cx;
            d->z = cz;
            terrain_decal_index_add(t, i);
        }
    } else if (editor.grab == 2) {
        const float a = std::atan2(d->x - cx, d->z - cz);
        if (std::fabs(d->angle - a) >= 0.001f) {
            terrain_decal_index_remove(t, i);
            decal_set_angle(d, a);
            terrain_decal_index_add(t, i);
        }
    } else {
        float dist = std::sqrt(sq(cx - d->x) + sq(cz - d->z));
        // A chained decal is also measured from its end on the handle side, and the shorter
        // distance counts. The next copy then waits until the cursor is a full step past that end,
        // so there is room for it.
        if (editor.decal_orientation == ORIENT_FLOW2) {
            const float half = 0.5f * d->size * editor.decal_spacing;
            const float px = d->x - half * d->sin_angle, pz = d->z - half * d->cos_angle;
            dist = std::min(dist, std::sqrt(sq(cx - px) + sq(cz - pz)));
        }
        if (dist > d->size * editor.decal_spacing)
            editor_decal_place(0);
    }
}

void editor_decal_place(int step)
{
    const int i = editor.selected_decal;
    if (!has_decals() || i < 0 || i >= decal_count())
        return;
    Terrain *t = editor.terrain;
    float cx, cz;
    cursor(&cx, &cz);
    // A copy by value, since the append below may move the list. The new decal takes over whatever
    // is not set here, such as the size.
    const Decal selected = *decal_at(i);
    Decal fresh = selected;
    if (step == 0) {
        fresh.x = cx;
        fresh.z = cz;
    } else {
        // A keyed step goes one spacing from the selected decal towards the cursor, however far
        // away that is: size 2 and spacing 1 give a step of 2. With the cursor exactly on the
        // decal the step is 0, not a division by zero.
        const float ex = cx - selected.x, ez = cz - selected.z;
        const float len = std::sqrt(ex * ex + ez * ez);
        const float reach = editor.decal_spacing * selected.size;
        fresh.x = selected.x + (len > 0 ? reach * ex / len : 0);
        fresh.z = selected.z + (len > 0 ? reach * ez / len : 0);
    }
    switch (editor.decal_orientation) {
    case ORIENT_RANDOM:
        decal_set_angle(&fresh, random_angle());
        break;
    case ORIENT_FLOW:
        // The new decal's handle side points the way the cursor lies from the selected decal.
        decal_set_angle(&fresh, std::atan2(-(cx - selected.x), -(cz - selected.z)));
        break;
    case ORIENT_FLOW2: {
        const float half = 0.5f * selected.size * editor.decal_spacing;
        // The joint: the end of the selected decal on its handle side, half a step from its
        // centre. The new decal is turned along the line from here to the cursor.
        const float px = selected.x - half * selected.sin_angle, pz = selected.z - half * selected.cos_angle;
        decal_set_angle(&fresh, std::atan2(-(cx - px), -(cz - pz)));
        const float rx = half * fresh.sin_angle, rz = half * fresh.cos_angle;
        // A keyed step puts the new decal's rear end on the joint; otherwise its front end goes to
        // the cursor. With half = 1, the selected decal at the origin with angle 0 and the cursor
        // at z = -4, the joint is at z = -1 and the new centre at z = -2 or z = -3.
        if (step == 1) {
            fresh.x = px - rx;
            fresh.z = pz - rz;
        } else {
            fresh.x = cx + rx;
            fresh.z = cz + rz;
        }
        break;
    }
    case ORIENT_UPHILL: {
        float n[3];
        terrain_triangle_normal(t, fresh.x, fresh.z, n);
        // A normal of almost no length gives no direction to follow, so the angle is drawn at
        // random instead.
        if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] >= 0.0009765625f)
            // Adding 0 turns a negative zero positive: flat ground gives 0, not -pi.
            decal_set_angle(&fresh, std::atan2(n[0] + 0.0f, n[2] + 0.0f));
        else
            decal_set_angle(&fresh, random_angle());
        break;
    }
    // Any other orientation keeps the angle of the selected decal.
    default:
        break;
    }
    const int before = t->decals.count;
    dynarray_append(&t->decals, &fresh);
    // A list that could not grow took nothing: the selection stays.
    if (t->decals.count != before + 1)
        return;
    // The new decal, last in the list, becomes the selected one, so the next step or drag carries
    // on from it.
    editor.selected_decal = before;
    terrain_decal_index_add(t, editor.selected_decal);
}

void editor_decal_delete(float radius)
{
    if (!has_decals())
        return;
    // Zero stands for the same half unit that editor_decal_grab reaches; the 'X' key passes 50
    // instead.
    if (radius == 0)
        radius = 0.5f;
    float cx, cz;
    cursor(&cx, &cz);
    Terrain *t = editor.terrain;
    DynArray *list = &t->decals;
    for (int i = 0; i < list->count; i++) {
        // After a removal the next decal has moved into slot i, so the same slot is tested again.
        // Going straight on to i + 1 would skip it.
        while (i < list->count) {
            const Decal *d = decal_at(i);
            if (sq(d->x - cx) + sq(d->z - cz) >= radius * radius)
                break;
            // This has to come before the memmove, while slot i still holds the decal being
            // removed.
            terrain_decal_index_remove(t, i);
            char *items = static_cast<char *>(list->items);
            const size_t size = static_cast<size_t>(list->element_size);
            std::memmove(items + i * size, items + (i + 1) * size, (list->count - i - 1) * size);
            list->count--;
        }
    }
    // Each removal lowers the index of the decals after it, so the numbers held in the terrain's
    // index no longer match the list until it is rebuilt.
    terrain_decal_index_rebuild(t);
}
