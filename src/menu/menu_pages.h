// The pages of the menus and what they share: the page table's entries,
// the standard frame, focus moves and the paged lists.
#pragma once

#include "menu/widgets.h"

struct Bike;
struct MenuChoice;

// One page: how it is drawn, what it does with a key, and its item list
// (the hit rectangles in item order; 0 items for a page without a list).
struct MenuPage {
    int page;
    const char *name;  // for the log
    void (*draw)();
    void (*handle_key)(int key);
    int (*items)(const MenuRect **list, int max);
};

// The page's entry in the table, or NULL.
const MenuPage *menu_page_entry(int page);

// An item list's end: copies the page's `count` item rectangles into
// `list`, at most `max` of them; returns how many.
int menu_copy_items(const MenuRect *const *items, int count, const MenuRect **list, int max);

// Opens a page with the focus on its first item.
void menu_open_page(int page);
// "down" / "up" move the focus over items 0..count - 1, clamped.
void menu_focus_keys(int key, int count);

// The standard frame: the backdrop, a page of 32 lines with the title at
// the top-left, the pen moved 2 lines down to the first button. The caller
// pops the matrix.
void menu_begin_page(const char *title, float pen[2], float scale[2]);

// Paged lists of twenty rows.
int menu_list_pages(int count);
// Labels the rows of list page page from names (count entries).
void menu_label_rows(MenuButton *rows, const char *const *names, int count, int page);
// A list row in the chooser's alternating colours.
void menu_draw_list_row(MenuButton *row, int position, int focused, const float pen[2], const float scale[2]);

// Leaves the multiplayer server when connected.
void menu_leave_server();

// The console page's lines, top to bottom: ring lines up to the newest (or,
// scrolled back, to the newest shown), the last replaced by the marker while
// the page is scrolled.
constexpr int CONSOLE_PAGE_LINES = 50;
extern const char *const CONSOLE_SCROLL_MARKER;
const char *console_page_line(int i);

// The main menu, the console page and the quit screen.
void draw_main_menu();
void menu_main_handle_key(int key);
void draw_console_page();
void draw_quit_screen();

// The race pages.
void draw_new_race_page();
void new_race_handle_key(int key);
void draw_time_trial_page();
void time_trial_handle_key(int key);
void draw_chooser_page();
void chooser_handle_key(int key);
void draw_playback_page();
void playback_handle_key(int key);
void draw_series_list_page();
void series_list_handle_key(int key);
void draw_series_page();
void series_page_handle_key(int key);
int new_race_items(const MenuRect **list, int max);
int time_trial_items(const MenuRect **list, int max);
int chooser_items(const MenuRect **list, int max);
int playback_items(const MenuRect **list, int max);
int series_list_items(const MenuRect **list, int max);
int series_page_items(const MenuRect **list, int max);

// The bike setup pages.
void draw_bike_setup_page();
void bike_setup_handle_key(int key);
void draw_suspension_page();
void suspension_handle_key(int key);
void draw_stability_page();
void stability_page_handle_key(int key);
int bike_setup_items(const MenuRect **list, int max);
int suspension_items(const MenuRect **list, int max);
int stability_items(const MenuRect **list, int max);
// The followed rider's bike when it is the local rider's, else NULL.
Bike *menu_local_bike();
// The Suspension and Gearing read-out of a slider item in real units for
// the selected bike model; false when the item has none or the model is not
// in the bike table.
bool suspension_readout(int item, char *out, int size);

// Customize Controls, Graphics/Sound Setup and Multiplayer.
void draw_controls_page();
void controls_handle_key(int key);
void draw_graphics_page();
void graphics_page_handle_key(int key);
void draw_multiplayer_page();
void multiplayer_handle_key(int key);
int controls_items(const MenuRect **list, int max);
int graphics_items(const MenuRect **list, int max);
int multiplayer_items(const MenuRect **list, int max);
// A server connected to from elsewhere (the command line): the Server field
// holds its address and the recent servers begin with it, as after Connect.
void multiplayer_use_server(const char *address);
// Starts capturing the binding from the next key press or axis movement
// (the main loop finishes it); axes held off centre are left out.
void binding_capture_start(MenuKeyBinding *binding);
// Switches the display to the Video Mode choice's mode.
void graphics_switch_mode();

// Opens the chooser for the choice; it goes back to the current page.
void chooser_open(MenuChoice *choice, const char *title);
// Starts the selected series' next event: 0 when the series is complete.
int series_start_next_event();
// One rider's line of the standings table.
struct StandingsEntry {
    int rider;        // robot index, or the rider count for the local rider
    int total;        // points over the completed rounds
    int latest_rank;  // round rank in the latest completed round
};
// The standings order: more points first, equal totals by the better
// (lower) latest round rank.
bool series_compare_standings(const StandingsEntry &a, const StandingsEntry &b);
// The line-up position that the rider at position i takes next race.
int rotated_position(int i, int rotate);
