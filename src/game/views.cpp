// Placeholder until the views and cameras are built: the view never changes
// and nothing is drawn.
#include "game/views.h"

void views_init(const float *)
{
}

void view_correct(ViewMode *)
{
}

void view_change(ViewMode *)
{
}

void view_draw(ViewMode)
{
}

void camera_control_tick(ViewMode, const ControlInputs *, int)
{
}
