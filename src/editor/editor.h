// The track editor as the main loop and the track loader see it.
#pragma once

struct Terrain;

// Sets the editor up for a freshly loaded terrain (the track loader's hook).
void editor_init(Terrain *terrain);
// Releases the editor's buffers (before the track is freed).
void editor_free();
// Puts back, in every track folder of the home data folder, the files of a
// save that the end of the program cut short, so that no track is loaded
// as a mix of old and new files (once at start-up, before any track loads).
void editor_recover_saves();
// Draws the editor screen (once per frame in the editor view).
void editor_draw();
// Applies the held tool and the pan for one tick (each tick in the editor view).
void editor_tick();
// Offers an input event to the editor; non-zero when the editor used it.
int editor_handle_key(int code, int pressed);
