// The track editor as the main loop sees it.
#pragma once

// Draws the editor screen (once per frame in the editor view).
void editor_draw();
// Applies the held tool and the pan for one tick (each tick in the editor view).
void editor_tick();
// Offers an input event to the editor; non-zero when the editor used it.
int editor_handle_key(int code, int pressed);
