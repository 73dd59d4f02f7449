// The robot riders' auto pilot.
#pragma once

struct Bike;

// Gives a robot its personality by name (a name missing from the table is
// logged and the first personality taken).
void autopilot_set_personality(Bike *bike, const char *name);
// One tick of a robot's driving: writes its controls through the setters.
void autopilot_update(Bike *bike);
