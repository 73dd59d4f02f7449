// Run-time state of the game, owned by the main thread.
#pragma once

struct GameState {
    double clock;  // game clock in seconds, advanced by the main loop each frame
    int draw_fps;   // frame-rate read-out on the HUD
    int draw_time;  // race-time read-out on the HUD
    int spy;        // the previous/next rider keys may leave the local rider's view
};

extern GameState game;
