// Placeholder until the views and cameras are built: the view never changes;
// the title view shows the loading screen and every race view the followed
// rider's onboard camera.
#include "game/views.h"

#include "bike/bike_controls.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/race.h"
#include "game/render_world.h"

void views_init(const float *)
{
}

void view_correct(ViewMode *)
{
}

void view_change(ViewMode *)
{
}

void view_draw(ViewMode view)
{
    if (view == VIEW_TITLE) {
        draw_loading_screen("");
        return;
    }
    const int slot = game.followed_slot;
    if (view != VIEW_EDITOR && slot >= 0 && slot < MAX_BIKES && race.bikes[slot])
        render_view_onboard(bike_get_rider_body(race.bikes[slot]), slot);
}

void camera_control_tick(ViewMode, const ControlInputs *, int)
{
}
