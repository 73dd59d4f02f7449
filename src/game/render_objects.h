// The track objects the world frame draws after the terrain: statues (an
// opaque textured pass and an additive reflective pass), billboards (sorted
// back to front every frame, equal textures grouped where no other billboard
// comes between them on screen) and lens flares (tested against the finished
// frame, then added on top in view-plane space).
//
// The camera rotation R is row-major; its columns are the camera's right, up
// and back axes in world coordinates.
#pragma once

struct Statue;

// Render statistics of the statue and billboard passes, reset by the world
// frame: texture binds made, billboards drawn.
extern int texture_switch_count;
extern int billboards_drawn;

// Draws one statue in world coordinates: culled by the model detail setting,
// turned towards the camera when it faces it and the camera is beyond its
// facing distance (the new orientation is kept in the statue), then drawn
// with its reflective or its other meshes.
void draw_statue(Statue *statue, const float camera_pos[3], int reflective);
// Both statue passes over every statue with a model.
void draw_statues(const float camera_pos[3]);
// The two passes on their own: the opaque textured one, and the additive
// environment-mapped one, which only adds light.
void draw_statues_opaque(const float camera_pos[3]);
void draw_statues_reflective(const float camera_pos[3]);

// The billboard pass: depth keys, back-to-front sort, texture grouping and
// drawing of every billboard in front of the camera. Draws nothing while
// the camera looks straight up or down.
void draw_billboards(const float camera_pos[3], const float rotation[9]);

// Sees every billboard the pass draws, in drawing order, with its index and
// texture. For tests and tools; NULL (the default) costs nothing.
struct BillboardWatcher {
    void (*billboard)(void *context, int index, unsigned texture);
    void *context;
};
extern const BillboardWatcher *billboard_watcher;

// Visibility and drawing of the lens flares, with the model-view matrix at
// identity, after everything else of the frame. A flare shows when the pixel
// under it is bright and no nearer than the flare; the pixel is read through
// a pixel buffer a frame late where the driver has one, so the frame does not
// wait for the read-back. Nothing when lens flares are off in the settings.
void draw_lens_flares(const float camera_pos[3], const float rotation[9]);
// Forgets the read-backs still waiting (a new track, a lost context): the
// next frame starts the flares' visibility afresh. Frees the pixel buffers.
void lens_flares_reset_readback();
