// Run-time state of the game, owned by the main thread.
#pragma once

struct GameState {
    double clock;  // game clock in seconds, advanced by the main loop each frame
};

extern GameState game;
