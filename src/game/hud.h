// Projection, overlay space and the head-up display.
#pragma once

// Viewport and perspective projection for a window of that size; stores the
// view's half extents in game.view_half_width and game.view_half_height.
void set_projection(float width, float height);
// A flat alpha-blended rectangle in the current space, at z = 0.
void draw_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1);
// The loading screen with its message over the whole view (inside a begun
// frame; drawn by the world renderer).
void draw_loading_screen(const char *text);
// The rider's instruments (rider and chase views).
void draw_race_hud(int followed_slot);
// The overlay of every view: results, read-outs, message lines.
void draw_hud_overlay(int followed_slot);
