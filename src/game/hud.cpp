// Placeholder until the HUD is built: nothing is drawn.
#include "game/hud.h"

void set_projection(float, float)
{
}

void draw_race_hud(int)
{
}

void draw_hud_overlay(int)
{
}

void draw_loading_screen(const char *)
{
}
