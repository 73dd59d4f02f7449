// The five views the main loop shows, and the cameras the controls steer.
#pragma once

struct ControlInputs;

enum ViewMode {
    VIEW_RIDER = 0,
    VIEW_EDITOR = 2,
    VIEW_CHASE = 3,
    VIEW_FREE = 4,
    VIEW_TITLE = 5,
};

// Takes the chase camera's centre in the bike frame's body coordinates.
void views_init(const float chase_center[3]);
// The corrections at the start of every frame (local rider, missing bike,
// no track).
void view_correct(ViewMode *view);
// The Tab character: the next view.
void view_change(ViewMode *view);
// Draws the world as seen in the view.
void view_draw(ViewMode view);
// One tick of the chase or free-fly camera steered by the channels, while a
// rider other than the local one is followed.
void camera_control_tick(ViewMode view, const ControlInputs *inputs, int paused);
