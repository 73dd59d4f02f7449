// One bike with its rider, built from physics bodies and joints.
#pragma once

struct Bike;

// Destroys the bike's bodies and joints and frees everything it owns.
void bike_free(Bike *bike);
