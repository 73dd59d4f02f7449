// Projection, overlay space and the head-up display.
#pragma once

// Viewport and perspective projection for a window of that size; stores the
// view's half extents in game.view_half_width and game.view_half_height.
void set_projection(float width, float height);
// The loading screen with its message (inside a begun frame).
void draw_loading_screen(const char *text);
// The rider's instruments (rider and chase views).
void draw_race_hud(int followed_slot);
// The overlay of every view: results, read-outs, message lines.
void draw_hud_overlay(int followed_slot);
