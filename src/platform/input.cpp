// Placeholder until the input devices are built: events are dropped.
#include "platform/kova_input.h"

void kova_input_open(KovaWindow *)
{
}

void kova_input_close(KovaWindow *)
{
}

void kova_input_sdl_event(KovaWindow *, const SDL_Event *)
{
}

void kova_push_event(int, int, long, long)
{
}
