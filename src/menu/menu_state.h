// Which menu page is open, and the lists the pages show.
#pragma once

#include "menu/widgets.h"

constexpr int MENU_CLOSED = -1;
constexpr int MENU_PAGE_MAIN = 0;
constexpr int MENU_PAGE_NEW_RACE = 1;
constexpr int MENU_PAGE_CHOOSER = 2;
constexpr int MENU_PAGE_PLAYBACK = 3;
constexpr int MENU_PAGE_SERIES_LIST = 4;
constexpr int MENU_PAGE_SERIES = 5;
constexpr int MENU_PAGE_TIME_TRIAL = 6;
constexpr int MENU_PAGE_BIKE_SETUP = 7;
constexpr int MENU_PAGE_SUSPENSION = 8;
constexpr int MENU_PAGE_STABILITY = 9;
constexpr int MENU_PAGE_CONTROLS = 10;
constexpr int MENU_PAGE_GRAPHICS = 11;
constexpr int MENU_PAGE_MULTIPLAYER = 12;
constexpr int MENU_PAGE_CONSOLE = 15;
constexpr int MENU_PAGE_QUIT = 17;
constexpr int MENU_LIST_ROWS = 20;

constexpr int SLOT_EMPTY = 0;
constexpr int SLOT_HUMAN = 1;
constexpr int SLOT_ROBOT = 2;
constexpr int SLOT_ROBOT_TWO_STROKE = 3;
constexpr int SLOT_ROBOT_FOUR_STROKE = 4;
constexpr int SLOT_NETWORK = 5;
constexpr int SLOT_ROBOT_NUMBER_BASE = 1000;

struct MenuState {
    int page;  // MENU_CLOSED when no menu is shown
    int selected;
    MenuKeyBinding *capture;
    int page_changed;
    int last_mouse[2];
    int console_scroll;  // lines the console page is scrolled back, 0..950

    // The console prompt and the lines entered before: entry 0 is the line
    // being typed, entries 1 .. count - 1 the earlier ones, newest first.
    MenuTextEntry console_prompt;
    char console_prompt_text[120];
    char console_history[100][120];
    int console_history_count;  // 1..100
    int console_history_index;  // the entry shown in the prompt
    double chat_time;           // game.clock when the last chat line was let through

    int slot_types[40];

    // The list chooser: the choice it sets, where it goes back to, its
    // title, the list page shown and its rows.
    MenuChoice *chooser_choice;
    int chooser_return_page;
    const char *chooser_title;
    int chooser_page;
    MenuButton chooser_buttons[MENU_LIST_ROWS];

    int series_page;
    MenuButton series_buttons[MENU_LIST_ROWS];

    int demo_count;
    const char **demo_names;
    const char **demo_paths;
    int demo_page;
    MenuButton demo_buttons[MENU_LIST_ROWS];

    // While a binding is captured: the axes watched for a movement, one
    // handle (or NULL) per name of the NULL-terminated name list.
    const char *const *capture_axis_names;
    KovaAxis **capture_axes;

    // The history entry the Server field shows; -1 = the text typed.
    int server_history_index;

    // 1 under --hidden-hud: a page that shows the message lines in place of
    // the HUD (the Multiplayer page) leaves them out as well.
    int hud_hidden;
};

extern MenuState menu;
