// Wheel particles and roost clods.
#pragma once

struct Bike;

// Returns every clod to the pool.
void roost_clear();
// Throws dirt from both wheels of the bike; contacts_valid is 0 for a bike
// driven by recorded or network states.
void bike_emit_wheel_particles(Bike *bike, int contacts_valid);
// Moves the clods one tick.
void roost_step();
