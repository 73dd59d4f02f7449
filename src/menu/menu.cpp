// The menu framework: the page table with its two dispatchers, the hover
// rule, the standard frame, and the main menu, the console page and the quit
// screen.
#include "menu/menu.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstring>

#include "game/console.h"
#include "game/controls.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/startup.h"
#include "menu/menu_pages.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "platform/kova_log.h"
#include "resources/font.h"
#include "resources/helpers.h"
#include "resources/shared_state.h"

namespace {

// Every frame, key press and pointer move is passed to the open page by looking up menu.page in
// one table of function pointers, and an id without an entry makes the call do nothing.
// menu.selected is the focus shared by the pages, so a page's drawing, key handler and item list
// must number its items alike. Pointer focus works by testing the listed rectangles in that order
// and storing the index of the hit. The shared helpers clamp the focus, split long lists into
// pages and blank unused rows. Pages drawn in an overlay space pop its matrix themselves.
constexpr int MAIN_ITEMS = 9;

// The index here is the item number and also picks the page in main_targets, so a button added or
// moved here needs the same change there.
MenuButton main_buttons[MAIN_ITEMS] = {
    {"New Race", {-1, -1, -1, -1}},   {"Playback Race", {-1, -1, -1, -1}},
    {"Points Series", {-1, -1, -1, -1}}, {"Time Trial", {-1, -1, -1, -1}},
    {"Multiplayer", {-1, -1, -1, -1}}, {"Bike Setup", {-1, -1, -1, -1}},
    {"Graphics/Sound Setup", {-1, -1, -1, -1}}, {"Customize Controls", {-1, -1, -1, -1}},
    {"Quit", {-1, -1, -1, -1}},
};
// Item 3, "Time Trial", opens main_targets[3], MENU_PAGE_TIME_TRIAL; nothing but the order ties
// the two arrays together.
const int main_targets[MAIN_ITEMS] = {MENU_PAGE_NEW_RACE,   MENU_PAGE_PLAYBACK,  MENU_PAGE_SERIES_LIST,
                                      MENU_PAGE_TIME_TRIAL, MENU_PAGE_MULTIPLAYER, MENU_PAGE_BIKE_SETUP,
                                      MENU_PAGE_GRAPHICS,   MENU_PAGE_CONTROLS,  MENU_PAGE_QUIT};

int main_items(const MenuRect **list, int max)
{
    int n = std::min(max, MAIN_ITEMS);
    for (int i = 0; i < n; i++)
        list[i] = &main_buttons[i].rect;
    return n;
}

int console_items(const MenuRect **list, int max)
{
    if (max < 1)
        return 0;
    list[0] = &menu.console_prompt.rect;
    return 1;
}

// Any key ends the program; the drag of a held mouse button is no key.
void quit_handle_key(int key)
{
    if (key != MOUSE_DRAG_CODE)
        game.quit = 1;
}

// Entries are found by their page field and not by position, so ids may have gaps, as between 12,
// 15 and 17. The null item list of the quit screen makes menu_select_at_pointer leave the focus
// alone.
const MenuPage page_table[] = {
    {MENU_PAGE_MAIN, "Main Menu", draw_main_menu, menu_main_handle_key, main_items},
    {MENU_PAGE_NEW_RACE, "New Race", draw_new_race_page, new_race_handle_key, new_race_items},
    {MENU_PAGE_CHOOSER, "Chooser", draw_chooser_page, chooser_handle_key, chooser_items},
    {MENU_PAGE_PLAYBACK, "Playback Race", draw_playback_page, playback_handle_key, playback_items},
    {MENU_PAGE_SERIES_LIST, "Points Series", draw_series_list_page, series_list_handle_key, series_list_items},
    {MENU_PAGE_SERIES, "Series Standings", draw_series_page, series_page_handle_key, series_page_items},
    {MENU_PAGE_TIME_TRIAL, "Time Trial", draw_time_trial_page, time_trial_handle_key, time_trial_items},
    {MENU_PAGE_BIKE_SETUP, "Bike Setup", draw_bike_setup_page, bike_setup_handle_key, bike_setup_items},
    {MENU_PAGE_SUSPENSION, "Suspension and Gearing", draw_suspension_page, suspension_handle_key,
     suspension_items},
    {MENU_PAGE_STABILITY, "Advanced Stability Setup", draw_stability_page, stability_page_handle_key,
     stability_items},
    {MENU_PAGE_CONTROLS, "Customize Controls", draw_controls_page, controls_handle_key, controls_items},
    {MENU_PAGE_GRAPHICS, "Graphics/Sound Setup", draw_graphics_page, graphics_page_handle_key, graphics_items},
    {MENU_PAGE_MULTIPLAYER, "Multiplayer", draw_multiplayer_page, multiplayer_handle_key, multiplayer_items},
    {MENU_PAGE_CONSOLE, "Console", draw_console_page, console_handle_key, console_items},
    {MENU_PAGE_QUIT, "Quit", draw_quit_screen, quit_handle_key, nullptr},
};

// With --debug, the page and the focused item as the player first sees
// them, and the menu closing: the trail of a session through the menus.
void log_shown_page(const MenuPage *entry)
{
    // What was last logged. Starting from MENU_CLOSED keeps a menu that has not been opened yet
    // from being reported as closed.
    static int shown_page = MENU_CLOSED, shown_item = 0;
    // Without an entry a change of focus alone is no news, so menu.selected is compared just for
    // pages in the table.
    if (!options.verbose || (menu.page == shown_page && (!entry || menu.selected == shown_item)))
        return;
    if (entry)
        kova_log("Menu: %s, item %d\n", entry->name, menu.selected);
    else if (shown_page != MENU_CLOSED)
        kova_log("Menu closed\n");
    // A page id without an entry is remembered as closed, so the closing is logged once and not
    // again on the next frame.
    shown_page = entry ? menu.page : MENU_CLOSED;
    shown_item = menu.selected;
}

}  // namespace

const MenuPage *menu_page_entry(int page)
{
    for (const MenuPage &entry : page_table)
        if (entry.page == page)
            return &entry;
    return nullptr;
}

void menu_open_page(int page)
{
    menu.page = page;
    menu.selected = 0;
}

int menu_copy_items(const MenuRect *const *items, int count, const MenuRect **list, int max)
{
    // A negative max or count becomes 0, since a negative n would give std::copy a range that ends
    // before it begins.
    int n = std::max(0, std::min(max, count));
    std::copy(items, items + n, list);
    return n;
}

void menu_focus_keys(int key, int count)
{
    // The focus stops at both ends instead of wrapping round, and any other key returns before the
    // clamp, leaving menu.selected as it was.
    if (key == menu_keys.down)
        menu.selected++;
    else if (key == menu_keys.up)
        menu.selected--;
    else
        return;
    // For an empty list the upper bound is held at 0, because std::clamp needs a lower bound no
    // greater than the upper one.
    menu.selected = std::clamp(menu.selected, 0, std::max(count - 1, 0));
}

void menu_begin_page(const char *title, float pen[2], float scale[2])
{
    draw_menu_backdrop();
    begin_overlay_space(32.0f, 0.0f, -1.0f - MENU_BORDER, pen, scale);
    draw_label_box(title, MENU_LABEL_TEXT_COLOR, MENU_LABEL_BOX_COLOR, MENU_BUTTON_WIDTH, 0.0f);
    menu_translate(pen, 0.0f, -2.0f);
}

int menu_list_pages(int count)
{
    // Division rounded up: 40 entries give 59 / 20 = 2 pages and 41 give 60 / 20 = 3. An empty
    // list still counts as one page, so callers can clamp to 0..pages - 1.
    return std::max(1, (count + MENU_LIST_ROWS - 1) / MENU_LIST_ROWS);
}

void menu_label_rows(MenuButton *rows, const char *const *names, int count, int page)
{
    for (int i = 0; i < MENU_LIST_ROWS; i++) {
        // Row i of page 2 shows entry 40 + i. Entries outside the names get no label, and their
        // rectangle is reset so that the one from a fuller page does not linger on an empty row.
        int e = page * MENU_LIST_ROWS + i;
        rows[i].label = names && e >= 0 && e < count ? names[e] : nullptr;
        if (!rows[i].label)
            rows[i].rect = MenuRect{-1, -1, -1, -1};
    }
}

void menu_draw_list_row(MenuButton *row, int position, int focused, const float pen[2], const float scale[2])
{
    static const float even_box[4] = {0.3f, 0.3f, 0.3f, 0.25f};
    static const float odd_box[4] = {0.2f, 0.2f, 0.2f, 0.25f};
    if (focused)
        draw_button(row, 1, pen, scale, MENU_ROW_WIDTH);
    else
        draw_button_colored(row, MENU_ITEM_TEXT_COLOR, position % 2 == 0 ? even_box : odd_box, pen, scale,
                            MENU_ROW_WIDTH);
}

void menu_leave_server()
{
    // The race pages call this just before start_race, whether or not a server was joined.
    net_disconnect();
    net.failure[0] = '\0';  // racing offline now: the reason is old news
}

void menu_draw()
{
    const MenuPage *entry = menu_page_entry(menu.page);
    if (entry)
        entry->draw();
    // Also called without an entry, as that is how the closing of the menu gets logged.
    log_shown_page(entry);
}

bool menu_shows_message_lines()
{
    return menu.page == MENU_PAGE_MULTIPLAYER;
}

void menu_handle_key(int key)
{
    // Keeps a key from reaching the page while the flag is up; menu_main_handle_key raises it on
    // opening the quit screen, where nearly any key ends the program.
    if (menu.page_changed)
        return;
    if (const MenuPage *entry = menu_page_entry(menu.page))
        entry->handle_key(key);
}

void menu_hover_select()
{
    if (menu.capture)
        return;
    // A resting pointer must not pull the focus back from the item the keys have moved it to.
    if (game.mouse_x == menu.last_mouse[0] && game.mouse_y == menu.last_mouse[1])
        return;
    menu_select_at_pointer();
}

void menu_select_at_pointer()
{
    if (menu.capture)
        return;
    // Stored even if no item is hit, so the same position does not count as a movement at the next
    // hover check.
    menu.last_mouse[0] = game.mouse_x;
    menu.last_mouse[1] = game.mouse_y;
    const MenuPage *entry = menu_page_entry(menu.page);
    if (!entry || !entry->items)
        return;
    // Room for the longest list, New Race with 7 items and forty gates; the item functions stop at
    // the size passed.
    const MenuRect *list[64];
    int count = entry->items(list, 64);
    for (int i = 0; i < count; i++) {
        // The first hit wins where rectangles overlap.
        if (menu_rect_hit(*list[i], game.mouse_x, game.mouse_y)) {
            menu.selected = i;
            return;
        }
    }
}

// ---- Main menu ----

void draw_main_menu()
{
    float pen[2], scale[2];
    draw_menu_backdrop();
    begin_overlay_space(32.0f, 0.0f, -4.5f, pen, scale);
    for (int i = 0; i < MAIN_ITEMS; i++) {
        draw_button(&main_buttons[i], menu.selected == i, pen, scale, MENU_BUTTON_WIDTH);
        menu_translate(pen, 0.0f, -MENU_ROW_PITCH);
    }
    glPopMatrix();

    // The notice fades out during the tenth second of the game clock.
    float alpha = std::clamp(static_cast<float>(10.0 - game.clock), 0.0f, 1.0f);
    // The menu's own matrix is already popped here, so returning early leaves the matrix stack
    // balanced. At clock 9.25 alpha is 0.75.
    if (alpha <= 0.0f)
        return;
    const float hw = game.view_half_width, hh = game.view_half_height;
    // One text line is a fortieth of the view height. The notice starts 38 lines below the top
    // edge, which leaves room for its two lines at the bottom.
    const float s = 2.0f * hh * 0.025f;
    const char *lines[2] = {"Although this software depicts real objects and places, it is not",
                            "endorsed by or affiliated with any of the subjects depicted."};
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-hw, hh - s, -1.0f);
    glScalef(s, s, s);
    glTranslatef(0.0f, -37.0f, 0.0f);
    for (const char *line : lines) {
        // Centres the line in 53.33333 units, which is 40 * 4 / 3, the width of a 4:3 view
        // measured in these lines.
        float dx = (53.33333f - text_width(line)) / 2;
        glTranslatef(dx, 0.0f, 0.0f);
        text_draw_shadowed(1.0f, 1.0f, 1.0f, alpha, line);
        glTranslatef(-dx, -1.0f, 0.0f);
    }
    glPopMatrix();
}

void menu_main_handle_key(int key)
{
    menu_focus_keys(key, MAIN_ITEMS);
    // Kept in a local because menu_open_page sets menu.selected to 0 before the target is looked
    // at again.
    int item = menu.selected;
    if (item < 0 || item >= MAIN_ITEMS || !menu_item_activated(key, main_buttons[item].rect))
        return;
    // A page not built yet is not opened: an open page without a drawing
    // would hide the menu and hold the race.
    if (!menu_page_entry(main_targets[item]))
        return;
    // The demo list shows the races recorded since the game started.
    if (main_targets[item] == MENU_PAGE_PLAYBACK)
        startup_refresh_demos();
    menu_open_page(main_targets[item]);
    if (main_targets[item] == MENU_PAGE_QUIT)
        menu.page_changed = 1;
}

// ---- Console page ----

const char *const CONSOLE_SCROLL_MARKER = "^    ^    ^    ^    ^";

const char *console_page_line(int i)
{
    if (i == CONSOLE_PAGE_LINES - 1 && menu.console_scroll > 0)
        return CONSOLE_SCROLL_MARKER;
    // Entry next - 1 is the newest: with next 10 and no scrolling, i = 49 gives 9, while i = 0
    // gives -40 and wraps to the end of the ring. Scrolling back by n lowers each index by n.
    long long k = static_cast<long long>(console_ring.next) + i - menu.console_scroll - CONSOLE_PAGE_LINES;
    k %= CONSOLE_RING_LINES;
    // The remainder of a negative number is negative in C++, so it is lifted into the ring's
    // range.
    if (k < 0)
        k += CONSOLE_RING_LINES;
    return console_ring.lines[k];
}

void draw_console_page()
{
    static const float shade[4] = {0.0f, 0.0f, 0.0f, 0.75f};
    glPushMatrix();
    draw_view_cover(shade);
    glPopMatrix();

    float pen[2], scale[2];
    begin_overlay_space(53.0f, 0.67f, -1.0f, pen, scale);
    for (int i = 0; i < CONSOLE_PAGE_LINES; i++) {
        const char *line = console_page_line(i);
        // Compares the pointer and not the text, so a console line that happens to look like the
        // marker stays at the left.
        float dx = line == CONSOLE_SCROLL_MARKER ? (70.66666f - text_width(line)) / 2 : 0.0f;
        glTranslatef(dx, 0.0f, 0.0f);
        text_draw_shadowed(0.75f, 0.75f, 0.75f, 1.0f, line);
        glTranslatef(-dx, 0.0f, 0.0f);
        menu_translate(pen, 0.0f, -1.0f);
    }
    menu_translate(pen, -0.67f, -3.0f * MENU_BORDER);
    draw_text_entry(&menu.console_prompt, menu.selected == 0, pen, scale, 70.66666f, 1.0f, 0.009481132f);
    glPopMatrix();
}

// ---- Quit screen ----

void draw_quit_screen()
{
    float pen[2], scale[2];
    draw_menu_backdrop();
    begin_overlay_space(25.0f, 16.66667f, -10.0f, pen, scale);
    const char *lines[2] = {"Rutline", "Press any key to exit or ESC to keep playing"};
    for (int i = 0; i < 2; i++) {
        // This comes to minus half the text width, centring the line on the pen: a width of 15
        // gives 5 - 12.5 = -7.5.
        float dx = (25.0f - text_width(lines[i])) * 0.5f - 12.5f;
        glTranslatef(dx, 0.0f, 0.0f);
        text_draw_shadowed(1.0f, 1.0f, 1.0f, 1.0f, lines[i]);
        glTranslatef(-dx, -4.0f, 0.0f);
    }
    glPopMatrix();
}
