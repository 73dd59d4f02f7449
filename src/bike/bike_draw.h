// Drawing a bike and its rider.
#pragma once

struct Bike;

// Draws the bike in the current GL transform (world coordinates). view_mode:
// 0 the whole bike and rider, 1 without the rider (hidden first-person
// rider), 2 the first-person rider body; fade is the opacity, 1 = opaque.
void bike_draw(Bike *bike, int view_mode, float fade);
