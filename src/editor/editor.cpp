// Placeholder until the track editor is built: it draws nothing and uses no key.
#include "editor/editor.h"

void editor_draw()
{
}

void editor_tick()
{
}

int editor_handle_key(int, int)
{
    return 0;
}
