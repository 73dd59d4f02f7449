// The bike setup pages: Bike Setup (model, name and plate, graphics, the
// overall Stability, brakes, clutch and the riding aids), Suspension and
// Gearing with read-outs in real units for the chosen model, and Advanced
// Stability Setup. A change reaches the local rider's bike at once.
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>

#include "bike/bike_controls.h"
#include "bike/bike_info.h"
#include "game/controls.h"
#include "game/game_state.h"
#include "game/race.h"
#include "game/settings.h"
#include "menu/menu.h"
#include "menu/menu_pages.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "resources/font.h"

namespace {

constexpr MenuRect NO_RECT{-1, -1, -1, -1};
constexpr float PITCH = MENU_ROW_PITCH;
constexpr float RIGHT_COLUMN = 21.993334f;
constexpr float HALF_ROW = 20.333334f;

MenuButton setup_back{"Back to Main Menu", NO_RECT};
MenuButton setup_suspension{"Suspension and Gearing", NO_RECT};
MenuButton setup_stability{"Advanced Stability Setup", NO_RECT};
MenuButton suspension_back{"Back to Bike Setup Menu", NO_RECT};
MenuButton stability_back{"Back to Bike Setup Menu", NO_RECT};

// Items are numbered 0 to 2 for the buttons, 3 to 5 for model, name and plate, 6 to 9 for
// graphics, 10 to 14 for sliders and 15 to 23 for flags. bike_setup_items, draw_bike_setup_page
// and bike_setup_handle_key each write these numbers out, so an added item must shift all three
// alike.
constexpr int SETUP_ITEMS = 24;
// The back button and 16 sliders.
constexpr int SUSPENSION_ITEMS = 17;
// The back button and 12 sliders.
constexpr int STABILITY_ITEMS = 13;

// The graphics items and their chooser titles.
struct GraphicsItem {
    // Points into settings, so a change made through it is a change of the setting itself.
    MenuChoice *choice;
    const char *title;
};
const GraphicsItem graphics_choices[4] = {{&settings.rider_texture, "Choose Riding Gear"},
                                        {&settings.head_texture, "Choose Helmet"},
                                        {&settings.bike_texture, "Choose Bike Graphics"},
                                        {&settings.wheel_texture, "Choose Wheel Graphics"}};

// Items 10 to 14 in this order. Stability has to stay first, since the key handler treats item 10
// as the choice of a preset.
MenuSlider *const setup_sliders[5] = {&settings.stability, &settings.auto_clutch_rpms, &settings.brake_torque,
                                      &settings.rear_brake_torque, &settings.max_dab_speed};
// Items 15 to 23 in this order, which the switch in bike_setup_handle_key relies on. The first
// five fill the left column of the page and the other four the right.
MenuChoice *const setup_flags[9] = {&settings.arcade,     &settings.front_brake, &settings.rear_brake,
                                    &settings.stop_wheelies, &settings.auto_shift, &settings.auto_dab,
                                    &settings.sticky_dab, &settings.reverse_steering, &settings.lean_indicator};

// Entry i is item i + 1 of the page. The case numbers in suspension_readout and the group starts
// in draw_suspension_page depend on this order.
MenuSlider *const suspension_sliders[16] = {
    &settings.fork_compression_adjustment,  &settings.fork_rebound_adjustment,
    &settings.fork_spring_rate_adjustment,  &settings.fork_preload_adjustment,
    &settings.fork_oil_level_adjustment,    &settings.shock_compression_adjustment,
    &settings.shock_rebound_adjustment,     &settings.shock_spring_rate_adjustment,
    &settings.shock_preload_adjustment,     &settings.front_sprocket_adjustment,
    &settings.rear_sprocket_adjustment,     &settings.rider_yspring,
    &settings.rider_ydamping,               &settings.rider_zspring,
    &settings.rider_zdamping,               &settings.rider_mass_distribution};

// Runs in step with stability_setters: the same index must mean the same property in both.
MenuSlider *const stability_sliders[12] = {
    &settings.leveling,           &settings.roll_damping,        &settings.roll_limit_angle,
    &settings.roll_limit_factor,  &settings.steering_damping,    &settings.steering_strength,
    &settings.max_steering_force, &settings.direct_steering,     &settings.slow_damping_speed,
    &settings.slow_damping_factor, &settings.land_damping_falloff, &settings.land_damping_factor};

// All setters share one signature, so two swapped entries would still compile and would send a
// slider's value to the wrong property.
void (*const stability_setters[12])(Bike *, float) = {
    bike_set_leveling,           bike_set_roll_damping,        bike_set_roll_limit_angle,
    bike_set_roll_limit_factor,  bike_set_steering_damping,    bike_set_steering_strength,
    bike_set_max_steering_force, bike_set_direct_steering,     bike_set_slow_damping_speed,
    bike_set_slow_damping_factor, bike_set_landing_damping_falloff, bike_set_landing_damping_factor};

bool is_activation_key(int key)
{
    return key == menu_keys.enter || key == menu_keys.keypad_enter || key == ' ';
}

// Applies the setup as a whole and not just the slider that moved. Without a local bike the change
// simply stays in settings.
void push_setup()
{
    if (Bike *bike = menu_local_bike())
        apply_bike_setup(bike);
}

}  // namespace

// NULL when the slot is out of range, empty or held by a rider who is not local, so the pages do
// not alter the bike of another rider who is being followed.
Bike *menu_local_bike()
{
    int slot = game.followed_slot;
    if (slot < 0 || slot >= MAX_BIKES || race.rider_kind[slot] != RIDER_LOCAL)
        return nullptr;
    return race.bikes[slot];
}

// Writes to out only when it returns true. Compression, rebound and the rider sliders have no
// read-out and return false, as does a model that bike_info_find does not know.
bool suspension_readout(int item, char *out, int size)
{
    const MenuChoice &bike = settings.bike;
    // The model's name is the key to its data, and it is read only when there is a list and the
    // index lies within it.
    const char *model = bike.options && bike.index >= 0 && bike.index < bike.count ? bike.options[bike.index] : nullptr;
    const BikeInfo *info = model ? bike_info_find(model) : nullptr;
    // Must come before the sliders are read: item 0, the back button, would otherwise index entry
    // -1.
    if (!info || item < 1 || item > 16)
        return false;
    // The slider counts in percent, so 15 becomes 0.15.
    const float fraction = static_cast<float>(suspension_sliders[item - 1]->value * 0.01);
    const double value = suspension_sliders[item - 1]->value;
    switch (item) {
    case 3:
        std::snprintf(out, static_cast<size_t>(size), "%.3f kg/mm", bike_info_fork_spring_rate(info, fraction));
        return true;
    case 4:
        std::snprintf(out, static_cast<size_t>(size), "%.2f mm", bike_info_fork_preload_mm(info, fraction));
        return true;
    case 5:
        std::snprintf(out, static_cast<size_t>(size), "%.2f mm", bike_info_fork_oil_level_mm(info, fraction));
        return true;
    case 8:
        std::snprintf(out, static_cast<size_t>(size), "%.2f kg/mm", bike_info_shock_spring_rate(info, fraction));
        return true;
    case 9:
        std::snprintf(out, static_cast<size_t>(size), "%.2f mm", bike_info_shock_preload_mm(info, fraction));
        return true;
    case 10:
        // The sprocket sliders count teeth and are added to the model's own number, so the plain
        // value is used here: 13 teeth and a slider at 1.5 read "14.50 teeth".
        std::snprintf(out, static_cast<size_t>(size), "%.2f teeth", bike_info_countershaft_teeth(info) + value);
        return true;
    case 11:
        std::snprintf(out, static_cast<size_t>(size), "%.2f teeth", bike_info_rear_sprocket_teeth(info) + value);
        return true;
    default:
        return false;
    }
}

// ---- Bike Setup ----

int bike_setup_items(const MenuRect **list, int max)
{
    // The first six entries are set here and the three loops fill 6 to 9, 10 to 14 and 15 to 23,
    // leaving no gap.
    const MenuRect *items[SETUP_ITEMS] = {&setup_back.rect, &setup_suspension.rect, &setup_stability.rect,
                                          &settings.bike.rect, &settings.name.rect, &settings.number.rect};
    for (int i = 0; i < 4; i++)
        items[6 + i] = &graphics_choices[i].choice->rect;
    for (int i = 0; i < 5; i++)
        items[10 + i] = &setup_sliders[i]->rect;
    for (int i = 0; i < 9; i++)
        items[15 + i] = &setup_flags[i]->rect;
    return menu_copy_items(items, SETUP_ITEMS, list, max);
}

void draw_bike_setup_page()
{
    float pen[2], scale[2];
    const int sel = menu.selected;
    menu_begin_page("Bike Setup", pen, scale);
    draw_button(&setup_back, sel == 0, pen, scale, MENU_BUTTON_WIDTH);
    menu_translate(pen, 0, -PITCH);
    draw_button(&setup_suspension, sel == 1, pen, scale, MENU_BUTTON_WIDTH);
    menu_translate(pen, 0, -PITCH);
    draw_button(&setup_stability, sel == 2, pen, scale, MENU_BUTTON_WIDTH);

    // The right column, from u - 0.5 above the last button's row.
    menu_translate(pen, RIGHT_COLUMN, PITCH - 0.5f);
    draw_choice_row(&settings.bike, sel == 3, pen, scale, HALF_ROW, 0, 6.71f / HALF_ROW);
    menu_translate(pen, 0, -PITCH);
    draw_text_entry(&settings.name, sel == 4, pen, scale, HALF_ROW, 0, 0.33f);
    menu_translate(pen, 0, -PITCH);
    draw_text_entry(&settings.number, sel == 5, pen, scale, HALF_ROW, 0, 0.33f);

    // Undoes the shift to the right column except for an indent of 0.33, which the graphics, the
    // sliders and the left flags then share.
    menu_translate(pen, 0.33f - RIGHT_COLUMN, -(0.5f + PITCH));
    for (int i = 0; i < 4; i++) {
        if (i > 0)
            menu_translate(pen, 0, -PITCH);
        draw_choice_row(graphics_choices[i].choice, sel == 6 + i, pen, scale, MENU_ROW_WIDTH, 0, 0.33f);
    }
    for (int i = 0; i < 5; i++) {
        // The first slider gets an extra 0.5 that sets the group apart from the graphics rows.
        menu_translate(pen, 0, i == 0 ? -(0.5f + PITCH) : -PITCH);
        draw_slider(setup_sliders[i], sel == 10 + i, pen, scale, MENU_ROW_WIDTH, 0, 0.5f);
    }
    menu_translate(pen, 0, -(0.5f + PITCH));
    for (int i = 0; i < 9; i++) {
        // The pen has gone down five rows by now, so going up 5 * PITCH starts the right column
        // level with the first flag. Taking off 0.33 cancels the indent.
        if (i == 5)
            menu_translate(pen, RIGHT_COLUMN - 0.33f, 5 * PITCH);
        draw_choice_row(setup_flags[i], sel == 15 + i, pen, scale, HALF_ROW, 0, 0.67f);
        menu_translate(pen, 0, -PITCH);
    }
    // Matches the matrix that menu_begin_page leaves pushed; this function pushes none itself.
    glPopMatrix();
}

void bike_setup_handle_key(int key)
{
    // Runs before the selection is read, so a key that moves the focus is then handled by the item
    // it moved to.
    menu_focus_keys(key, SETUP_ITEMS);
    const int item = menu.selected;
    Bike *bike = menu_local_bike();
    if (item == 0 || item == 1 || item == 2) {
        static MenuButton *const buttons[3] = {&setup_back, &setup_suspension, &setup_stability};
        static const int targets[3] = {MENU_PAGE_MAIN, MENU_PAGE_SUSPENSION, MENU_PAGE_STABILITY};
        if (menu_item_activated(key, buttons[item]->rect))
            menu_open_page(targets[item]);
    } else if (item == 3) {
        int before = settings.bike.index;
        choice_handle_key(&settings.bike, key);
        // Keys that leave the model as it was cause no rebuild and no announcement.
        if (settings.bike.index != before) {
            settings_rebuild_bike_graphics();
            net.info_changed = 1;
        }
    } else if (item == 4 || item == 5) {
        text_entry_handle_key(item == 4 ? &settings.name : &settings.number, key);
        net.info_changed = 1;
    } else if (item >= 6 && item <= 9) {
        const GraphicsItem &g = graphics_choices[item - 6];
        // These keys open the chooser instead of stepping the choice, so info_changed is not
        // raised on this path.
        if (is_activation_key(key) || key == menu_keys.cursor_left) {
            chooser_open(g.choice, g.title);
        } else {
            choice_handle_key(g.choice, key);
            net.info_changed = 1;
        }
    } else if (item == 10) {
        // A shortcut to the detailed page; the return keeps the slider from also getting the key.
        if (key == '*') {
            menu_open_page(MENU_PAGE_STABILITY);
            return;
        }
        // Presets go by the whole part of the slider. Moving from 2.2 to 2.7 stays on preset 2 and
        // does not apply it again, while 2.9 to 3.0 applies preset 3.
        int before = static_cast<int>(settings.stability.value);
        slider_handle_key(&settings.stability, key);
        if (static_cast<int>(settings.stability.value) != before)
            apply_stability_preset(static_cast<int>(settings.stability.value));
        // Comes after the preset, so the bike is set up with the preset already applied.
        push_setup();
    } else if (item >= 11 && item <= 14) {
        slider_handle_key(setup_sliders[item - 10], key);
        push_setup();
    } else if (item >= 15 && item < SETUP_ITEMS) {
        MenuChoice *flag = setup_flags[item - 15];
        // The setting changes before the test for a bike, so it is kept even when there is no
        // local bike to tell.
        choice_handle_key(flag, key);
        if (!bike)
            return;
        const int index = flag->index;
        switch (item) {
        case 15:
            bike_set_arcade_physics(bike, index);
            break;
        case 16:
            bike_set_front_abs(bike, index);
            break;
        case 17:
            bike_set_rear_abs(bike, index);
            break;
        case 18:
            // The option's position is not the value the bike takes: it is looked up in the table,
            // and an index outside 0 to 2 gives 0.
            bike_set_stop_wheelies(bike, index >= 0 && index < 3 ? stop_wheelies_flags[index] : 0);
            break;
        case 19:
            bike_set_auto_shift(bike, index);
            break;
        case 20:
            bike_set_dab_when_stopped(bike, index);
            break;
        default:
            break;  // sticky dab, reversed steering and the lean arc are read each tick
        }
    }
}

// ---- Suspension and Gearing ----

int suspension_items(const MenuRect **list, int max)
{
    // Fills at most max entries and returns how many. The order is that of menu.selected, with the
    // back button as 0, and a max of 0 writes nothing.
    int n = 0;
    if (n < max)
        list[n++] = &suspension_back.rect;
    for (int i = 0; i < 16 && n < max; i++)
        list[n++] = &suspension_sliders[i]->rect;
    return n;
}

void draw_suspension_page()
{
    float pen[2], scale[2];
    menu_begin_page("Suspension and Gearing", pen, scale);
    draw_button(&suspension_back, menu.selected == 0, pen, scale, MENU_BUTTON_WIDTH);
    menu_translate(pen, 0, -(1.5f + PITCH));
    for (int item = 1; item <= 16; item++) {
        if (item > 1) {
            // Sets apart the fork (1 to 5), the shock (6 to 9), the sprockets (10 and 11), the
            // rider's y pair and z pair, and the mass distribution.
            bool group_start = item == 6 || item == 10 || item == 12 || item == 14 || item == 16;
            menu_translate(pen, 0, group_start ? -(0.5f + PITCH) : -PITCH);
        }
        draw_slider(suspension_sliders[item - 1], menu.selected == item, pen, scale, MENU_ROW_WIDTH, 0, 0.5f);
        char text[64];
        if (suspension_readout(item, text, sizeof text)) {
            // Centres the text in the right half of the row, 20.998 to 41.997: a text 5 wide
            // starts at about 29.0.
            float x = 20.998335f + (20.998335f - text_width(text)) * 0.5f;
            // The shift is made on the matrix alone and not on pen, so it has to be undone before
            // the next row is placed.
            glPushMatrix();
            glTranslatef(x, 0, 0);
            text_draw(0.5f, 0.5f, 0.5f, 0.8f, text);
            glPopMatrix();
        }
    }
    glPopMatrix();
}

void suspension_handle_key(int key)
{
    menu_focus_keys(key, SUSPENSION_ITEMS);
    const int item = menu.selected;
    if (item == 0) {
        if (menu_item_activated(key, suspension_back.rect))
            menu_open_page(MENU_PAGE_BIKE_SETUP);
        // Returning here keeps item - 1 below from becoming -1. The upper end relies on
        // menu_focus_keys keeping the selection below SUSPENSION_ITEMS.
        return;
    }
    slider_handle_key(suspension_sliders[item - 1], key);
    push_setup();
}

// ---- Advanced Stability Setup ----

int stability_items(const MenuRect **list, int max)
{
    // Numbered like the suspension page: 0 is the back button and slider i is item i + 1, as the
    // drawing and the key handler expect.
    int n = 0;
    if (n < max)
        list[n++] = &stability_back.rect;
    for (int i = 0; i < 12 && n < max; i++)
        list[n++] = &stability_sliders[i]->rect;
    return n;
}

void draw_stability_page()
{
    float pen[2], scale[2];
    menu_begin_page("Advanced Stability Setup", pen, scale);
    draw_button(&stability_back, menu.selected == 0, pen, scale, MENU_BUTTON_WIDTH);
    menu_translate(pen, 0, -(1.5f + PITCH));
    for (int i = 0; i < 12; i++) {
        // The first row was already placed below the button, so only the later ones step down.
        if (i > 0)
            menu_translate(pen, 0, -PITCH);
        draw_slider(stability_sliders[i], menu.selected == 1 + i, pen, scale, MENU_ROW_WIDTH, 0, 0.5f);
    }
    glPopMatrix();
}

void stability_page_handle_key(int key)
{
    menu_focus_keys(key, STABILITY_ITEMS);
    const int item = menu.selected;
    if (item == 0) {
        if (menu_item_activated(key, stability_back.rect))
            menu_open_page(MENU_PAGE_BIKE_SETUP);
        return;
    }
    MenuSlider *slider = stability_sliders[item - 1];
    slider_handle_key(slider, key);
    // Only the selected property is sent, through its own setter, where the suspension page
    // applies the whole setup. The value is read after the slider has handled the key, so the bike
    // gets the new one.
    if (Bike *bike = menu_local_bike()) {
        double value = slider->value;
        // This slider holds degrees and its setter takes radians: 45 is passed as 0.785. The other
        // values go through unconverted.
        if (slider == &settings.roll_limit_angle)
            value *= 0.017453292519943295;  // degrees to radians
        stability_setters[item - 1](bike, static_cast<float>(value));
    }
}
