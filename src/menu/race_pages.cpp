// The race pages: New Race with the forty starting gates, Time Trial,
// Playback Race, the Points Series list with one series' standings, and the
// list chooser that picks one entry of a long choice twenty at a time.
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/controls.h"
#include "game/demo.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/series.h"
#include "game/settings.h"
#include "menu/menu.h"
#include "menu/menu_pages.h"
#include "menu/menu_state.h"
#include "resources/font.h"
#include "resources/helpers.h"

namespace {

// Keys pressed on these pages change the shared settings, move between pages or end in a call of
// start_race. For each page an item list, a drawing and a key handler share one numbering, with
// menu.selected as the focused item, so a new item has to be added to all three. The long lists
// share their drawing, and their rows have to be relabelled whenever the list page changes. Each
// path into a race closes the menu and leaves the server before calling start_race. For a series,
// the results of the events already completed decide both the next line-up and the standings
// table.
constexpr MenuRect NO_RECT{-1, -1, -1, -1};

MenuButton back_to_main{"Back to Main Menu", NO_RECT};
MenuButton new_race_start{"Start", NO_RECT};
MenuButton time_trial_back{"Back to Main Menu", NO_RECT};
MenuButton time_trial_start{"Start", NO_RECT};
MenuButton chooser_cancel{"Cancel", NO_RECT};
MenuButton chooser_prev{"Prev Page", NO_RECT};
MenuButton chooser_next{"Next Page", NO_RECT};
MenuButton playback_back{"Back to Main Menu", NO_RECT};
MenuButton playback_prev{"Prev Page", NO_RECT};
MenuButton playback_next{"Next Page", NO_RECT};
MenuButton series_list_back{"Back to Main Menu", NO_RECT};
MenuButton series_list_prev{"Prev Page", NO_RECT};
MenuButton series_list_next{"Next Page", NO_RECT};
MenuButton series_buttons[4] = {{"Back to Points Series List", NO_RECT},
                                {"Enter Next Event", NO_RECT},
                                {"Practice Next Event", NO_RECT},
                                {"Reset Points", NO_RECT}};

// Items 0 to 6 are Back, Start, Track, the record choice, the skill choice, minutes and laps; the
// gates follow from item 7.
constexpr int NEW_RACE_ITEMS = 7 + SETTINGS_SLOTS;
constexpr int TIME_TRIAL_ITEMS = 5;
// Item 0 leaves the page, 1 is Prev Page, 2 to 21 are the rows and 22 is Next Page.
constexpr int LIST_ITEMS = 3 + MENU_LIST_ROWS;  // back, prev, the rows, next
// The playback mode sits at item 1, which moves Prev Page to 2, the rows to 3 to 22 and Next Page
// to 23.
constexpr int PLAYBACK_ITEMS = 4 + MENU_LIST_ROWS;

// Written with the leading '@' because play_demo_entry compares it with a path to which it has
// already added one.
const char *const default_demo_path = "@demos/default.rldemo";

bool is_activation_key(int key)
{
    return key == menu_keys.enter || key == menu_keys.keypad_enter || key == ' ';
}

int race_ticks(double minutes)
{
    // The fraction of a tick is cut off. Zero minutes gives 0, the value that stands for no time
    // limit.
    return static_cast<int>(minutes * 60 / TICK_LENGTH);
}

// The Track item: activation opens the chooser (a click anywhere counts),
// "left" and "right" step through the tracks.
void track_item_key(int key)
{
    if (is_activation_key(key) || key == menu_keys.cursor_left)
        chooser_open(&settings.track, "Choose Track");
    else
        choice_handle_key(&settings.track, key);
}

// The rows filled on list page page of a list of count entries.
int rows_filled(int count, int page)
{
    // With 45 entries, pages 0 and 1 have 20 rows and page 2 has 5; page 3 would give -15, which
    // is clamped to 0.
    return std::clamp(count - page * MENU_LIST_ROWS, 0, MENU_LIST_ROWS);
}

// "up" / "down" over a paged list whose rows are items first .. first + 19
// and whose "Next Page" follows them: a focus landing on an empty row keeps
// moving (after "up" to the last filled row, otherwise to "Next Page").
void paged_focus_keys(int key, int first, int filled, int count)
{
    if (key != menu_keys.up && key != menu_keys.down)
        return;
    int selected = menu.selected + (key == menu_keys.down ? 1 : -1);
    int row = selected - first;
    // With rows from item 2 and 5 of them filled, "down" from item 6 reaches the empty item 7 and
    // jumps to Next Page at 22, and "up" from 22 jumps to 6. When no row is filled, "up" gives
    // first - 1, which is Prev Page.
    if (row >= 0 && row < MENU_LIST_ROWS && row >= filled)
        selected = key == menu_keys.up ? first + filled - 1 : first + MENU_LIST_ROWS;
    menu.selected = std::clamp(selected, 0, count - 1);
}

// Prev Page, the twenty rows and Next Page of a paged list, from the pen.
void draw_list(MenuButton *prev, MenuButton *rows, MenuButton *next, int first_item, int page, bool alternate,
               bool show_prev, bool show_next, float pen[2], float scale[2])
{
    // A button is hidden by drawing it with a null label. The buttons outlive the call, so each
    // label is saved here and put back right after its draw; otherwise the button would stay blank
    // on pages that do show it.
    const char *prev_label = prev->label, *next_label = next->label;
    if (!show_prev)
        prev->label = nullptr;
    draw_button(prev, menu.selected == first_item - 1, pen, scale, MENU_ROW_WIDTH);
    prev->label = prev_label;
    for (int i = 0; i < MENU_LIST_ROWS; i++) {
        menu_translate(pen, 0.0f, -(1.0f + 2.0f * MENU_BORDER));
        // The rows count from first_item, with Prev Page one below it and Next Page straight after
        // the twentieth row, whether or not all the rows are filled.
        bool focused = menu.selected == first_item + i;
        if (alternate)
            menu_draw_list_row(&rows[i], page * MENU_LIST_ROWS + i, focused, pen, scale);
        else
            draw_button(&rows[i], focused, pen, scale, MENU_ROW_WIDTH);
    }
    menu_translate(pen, 0.0f, -(1.0f + 3.0f * MENU_BORDER));
    if (!show_next)
        next->label = nullptr;
    draw_button(next, menu.selected == first_item + MENU_LIST_ROWS, pen, scale, MENU_ROW_WIDTH);
    next->label = next_label;
}

int list_items(const MenuRect **list, int max, const MenuRect *head[], int head_count, MenuButton *rows,
               const MenuRect *tail)
{
    // The order must match the item numbers of the key handlers. Empty rows are listed too, which
    // keeps Next Page at the same index on every list page. A small max cuts the list off at its
    // end.
    int n = 0;
    for (int i = 0; i < head_count && n < max; i++)
        list[n++] = head[i];
    for (int i = 0; i < MENU_LIST_ROWS && n < max; i++)
        list[n++] = &rows[i].rect;
    if (n < max)
        list[n++] = tail;
    return n;
}

// ---- The paged lists' labels ----

void chooser_relabel()
{
    // Without a choice the count is 0, so menu_label_rows blanks all twenty rows.
    MenuChoice *choice = menu.chooser_choice;
    menu_label_rows(menu.chooser_buttons, choice ? choice->options : nullptr, choice ? choice->count : 0,
                    menu.chooser_page);
}

void demo_relabel()
{
    // Needed after every change of demo_page, since the rows keep the labels of the old page until
    // then.
    menu_label_rows(menu.demo_buttons, menu.demo_names, menu.demo_count, menu.demo_page);
}

void series_relabel()
{
    for (int i = 0; i < MENU_LIST_ROWS; i++) {
        // The names sit inside the series records and not in an array of strings, so
        // menu_label_rows cannot be used and its rule is repeated here: no label means no
        // rectangle.
        int e = menu.series_page * MENU_LIST_ROWS + i;
        menu.series_buttons[i].label = e < series_list.count && series_list.series ? series_list.series[e].name : nullptr;
        if (!menu.series_buttons[i].label)
            menu.series_buttons[i].rect = NO_RECT;
    }
}

Series *selected_series()
{
    // The selection may lie outside the list, or there may be no list; callers have to be ready
    // for null.
    if (!series_list.series || series_list.selected < 0 || series_list.selected >= series_list.count)
        return nullptr;
    return &series_list.series[series_list.selected];
}

}  // namespace

int rotated_position(int i, int rotate)
{
    // Adding in long long keeps a large rotation from overflowing. The remainder can be negative:
    // position 0 rotated by -1 gives -1, which becomes MAX_BIKES - 1.
    long long p = (static_cast<long long>(i) + rotate) % MAX_BIKES;
    return static_cast<int>(p < 0 ? p + MAX_BIKES : p);
}

// ---- New Race ----

namespace {

void new_race_start_race()
{
    menu.page = MENU_CLOSED;
    // The index of a gate's choice is used directly as its slot type, so the options must stay in
    // the order of the SLOT_ constants.
    for (int i = 0; i < SETTINGS_SLOTS; i++)
        menu.slot_types[i] = settings.slot[i].index;
    menu_leave_server();
    // Uses the line-up as it was set on the page; the rotation below comes after the start and so
    // affects the race after this one.
    start_race(menu.slot_types, 0, settings.record.index, race_ticks(settings.minutes.value),
               static_cast<int>(settings.laps.value), settings.skill.index);
    // The next race's line-up, rotated by the command line's amount.
    if (game.rotate_lineup != 0) {
        // A separate array is needed because rotating in place would overwrite gates not yet read.
        // Filling it completely relies on SETTINGS_SLOTS being equal to MAX_BIKES, where
        // rotated_position wraps.
        int rotated[SETTINGS_SLOTS];
        for (int i = 0; i < SETTINGS_SLOTS; i++)
            rotated[rotated_position(i, game.rotate_lineup)] = menu.slot_types[i];
        for (int i = 0; i < SETTINGS_SLOTS; i++) {
            menu.slot_types[i] = rotated[i];
            // Stores the rotated line-up in the page's choices too, because the next Start copies
            // slot_types from them again. The clamp keeps the index within the options, or at 0 if
            // there are none.
            settings.slot[i].index = std::clamp(rotated[i], 0, std::max(settings.slot[i].count - 1, 0));
        }
    }
}

}  // namespace

int new_race_items(const MenuRect **list, int max)
{
    // This order gives the items their numbers, on which the focus tests in the drawing and the
    // cases of the key handler depend.
    const MenuRect *items[NEW_RACE_ITEMS] = {&back_to_main.rect, &new_race_start.rect, &settings.track.rect,
                                             &settings.record.rect, &settings.skill.rect, &settings.minutes.rect,
                                             &settings.laps.rect};
    for (int i = 0; i < SETTINGS_SLOTS; i++)
        items[7 + i] = &settings.slot[i].rect;
    return menu_copy_items(items, NEW_RACE_ITEMS, list, max);
}

void draw_new_race_page()
{
    float pen[2], scale[2];
    const int sel = menu.selected;
    menu_begin_page("New Race", pen, scale);
    draw_button(&back_to_main, sel == 0, pen, scale, MENU_BUTTON_WIDTH);
    menu_translate(pen, 0.0f, -MENU_ROW_PITCH);
    draw_go_button(&new_race_start, sel == 1, pen, scale, MENU_BUTTON_WIDTH);
    // The right column, from the row of Back.
    menu_translate(pen, MENU_BUTTON_WIDTH + 0.5f, MENU_ROW_PITCH);
    // What is left of the width beside the buttons: 42.666667 is 32 * 4 / 3, the width of a 4:3
    // view on a page of 32 lines.
    const float R = 42.666667f - MENU_BUTTON_WIDTH - 4 * MENU_BORDER;
    MenuChoice *choices[3] = {&settings.track, &settings.record, &settings.skill};
    for (int i = 0; i < 3; i++) {
        draw_choice_row(choices[i], sel == 2 + i, pen, scale, R, 0.0f, 0.375f);
        menu_translate(pen, 0.0f, -MENU_ROW_PITCH);
    }
    draw_slider(&settings.minutes, sel == 5, pen, scale, R, 0.0f, 0.375f);
    menu_translate(pen, 0.0f, -MENU_ROW_PITCH);
    draw_slider(&settings.laps, sel == 6, pen, scale, R, 0.0f, 0.375f);
    glPopMatrix();

    // The gates in a page of smaller text, two columns of twenty.
    begin_overlay_space(42.0f, 4.6666665f, 20 * MENU_ROW_PITCH - 41.0f, pen, scale);
    // The label width is passed as a share of the row: 6.16 / 18.67 is about a third.
    const float w = 18.666666f, label = 6.16f;
    for (int i = 0; i < SETTINGS_SLOTS; i++) {
        // After twenty rows the pen is 20 pitches down, so it goes back up by the same amount and
        // across to the second column.
        if (i == 20)
            menu_translate(pen, 28.0f, 20 * MENU_ROW_PITCH);
        draw_choice_row(&settings.slot[i], sel == 7 + i, pen, scale, w, 0.0f, label / w);
        menu_translate(pen, 0.0f, -MENU_ROW_PITCH);
    }
    glPopMatrix();
}

void new_race_handle_key(int key)
{
    // The focus moves first, and the same key then goes to the item that has the focus afterwards.
    menu_focus_keys(key, NEW_RACE_ITEMS);
    const int item = menu.selected;
    switch (item) {
    case 0:
        if (menu_item_activated(key, back_to_main.rect))
            menu_open_page(MENU_PAGE_MAIN);
        break;
    case 1:
        if (menu_item_activated(key, new_race_start.rect))
            new_race_start_race();
        break;
    case 2:
        track_item_key(key);
        break;
    case 3:
        choice_handle_key(&settings.record, key);
        break;
    case 4:
        choice_handle_key(&settings.skill, key);
        break;
    case 5:
        slider_handle_key(&settings.minutes, key);
        break;
    case 6:
        slider_handle_key(&settings.laps, key);
        break;
    default:
        // Gate items carry their slot number plus 7, so item 7 is slot 0. The range test keeps any
        // other focus value from indexing past the slots.
        if (item >= 7 && item < NEW_RACE_ITEMS)
            choice_handle_key(&settings.slot[item - 7], key);
        break;
    }
}

// ---- Time Trial ----

int time_trial_items(const MenuRect **list, int max)
{
    // Track is the same settings.track that New Race shows, so a track picked on one page is also
    // set on the other.
    const MenuRect *items[TIME_TRIAL_ITEMS] = {&time_trial_back.rect, &time_trial_start.rect, &settings.track.rect,
                                               &settings.ghost_fade_distance.rect, &settings.time_trial_abort.rect};
    return menu_copy_items(items, TIME_TRIAL_ITEMS, list, max);
}

void draw_time_trial_page()
{
    float pen[2], scale[2];
    const int sel = menu.selected;
    menu_begin_page("Time Trial", pen, scale);
    draw_button(&time_trial_back, sel == 0, pen, scale, MENU_BUTTON_WIDTH);
    menu_translate(pen, 0.0f, -MENU_ROW_PITCH);
    draw_go_button(&time_trial_start, sel == 1, pen, scale, MENU_BUTTON_WIDTH);
    // The extra line sets the settings apart from the two buttons.
    menu_translate(pen, 0.33f, -(1.0f + MENU_ROW_PITCH));
    draw_choice_row(&settings.track, sel == 2, pen, scale, MENU_ROW_WIDTH, 0.0f, 0.4f);
    menu_translate(pen, 0.0f, -MENU_ROW_PITCH);
    draw_slider(&settings.ghost_fade_distance, sel == 3, pen, scale, MENU_ROW_WIDTH, 0.0f, 0.4f);
    menu_translate(pen, 0.0f, -MENU_ROW_PITCH);
    draw_choice_row(&settings.time_trial_abort, sel == 4, pen, scale, MENU_ROW_WIDTH, 0.0f, 0.4f);
    glPopMatrix();
}

void time_trial_handle_key(int key)
{
    menu_focus_keys(key, TIME_TRIAL_ITEMS);
    switch (menu.selected) {
    case 0:
        if (menu_item_activated(key, time_trial_back.rect))
            menu_open_page(MENU_PAGE_MAIN);
        break;
    case 1:
        if (menu_item_activated(key, time_trial_start.rect)) {
            // The menu is closed here before the race starts, as on the other race pages.
            menu.page = MENU_CLOSED;
            menu_leave_server();
            // No slot list, no demo, no time limit, a thousand laps.
            start_race(nullptr, 0, 0, 0, 1000, settings.skill.index);
        }
        break;
    case 2:
        track_item_key(key);
        break;
    case 3:
        slider_handle_key(&settings.ghost_fade_distance, key);
        break;
    case 4:
        choice_handle_key(&settings.time_trial_abort, key);
        break;
    }
}

// ---- List chooser ----

void chooser_open(MenuChoice *choice, const char *title)
{
    // Must be read before menu.page is overwritten, or Cancel would lead back to the chooser
    // itself.
    menu.chooser_return_page = menu.page;
    menu.page = MENU_PAGE_CHOOSER;
    menu.chooser_title = title ? title : "";
    menu.chooser_choice = choice;
    menu.selected = 0;
    // The list opens at its first page, whichever entry the choice holds at the moment.
    menu.chooser_page = 0;
    // Comes last because it reads the choice and the list page set above.
    chooser_relabel();
}

int chooser_items(const MenuRect **list, int max)
{
    const MenuRect *head[2] = {&chooser_cancel.rect, &chooser_prev.rect};
    return list_items(list, max, head, 2, menu.chooser_buttons, &chooser_next.rect);
}

void draw_chooser_page()
{
    float pen[2], scale[2];
    menu_begin_page(menu.chooser_title ? menu.chooser_title : "", pen, scale);
    draw_button(&chooser_cancel, menu.selected == 0, pen, scale, MENU_BUTTON_WIDTH);
    menu_translate(pen, 0.33f, -2.0f);
    // Prev and Next Page are shown on the first and last pages too; there the handler's clamp
    // makes them keep the page.
    draw_list(&chooser_prev, menu.chooser_buttons, &chooser_next, 2, menu.chooser_page, true, true, true, pen, scale);
    glPopMatrix();
}

void chooser_handle_key(int key)
{
    MenuChoice *choice = menu.chooser_choice;
    const int count = choice ? choice->count : 0;
    const int pages = menu_list_pages(count);
    // The page is brought into range before anything is computed from it. menu_list_pages returns
    // at least 1, so the upper bound is not negative even for an empty list.
    menu.chooser_page = std::clamp(menu.chooser_page, 0, pages - 1);
    paged_focus_keys(key, 2, rows_filled(count, menu.chooser_page), LIST_ITEMS);
    const int item = menu.selected;
    // Both Cancel and a picked entry leave this way. The focus goes to the first item of the page
    // returned to, not to the item that opened the chooser.
    auto back = [] {
        menu.page = menu.chooser_return_page;
        menu.selected = 0;
    };
    if (item == 0) {
        if (menu_item_activated(key, chooser_cancel.rect))
            back();
    } else if (item == 1 || item == LIST_ITEMS - 1) {
        MenuButton &button = item == 1 ? chooser_prev : chooser_next;
        if (menu_item_activated(key, button.rect)) {
            // The focus stays on the button, so pressing it again turns another page.
            menu.chooser_page = std::clamp(menu.chooser_page + (item == 1 ? -1 : 1), 0, pages - 1);
            chooser_relabel();
        }
    } else {
        MenuButton &row = menu.chooser_buttons[item - 2];
        // Item 5 on list page 2 is entry 2 * 20 + 3 = 43.
        int entry = menu.chooser_page * MENU_LIST_ROWS + (item - 2);
        // Empty rows on the last page also have item numbers, so the entry is checked against the
        // count before it is stored as the choice.
        if (choice && entry < count && menu_item_activated(key, row.rect)) {
            choice->index = entry;
            back();
        }
    }
}

// ---- Playback Race ----

int playback_items(const MenuRect **list, int max)
{
    // The mode choice stands between Back and Prev Page, which is why the rows begin at item 3
    // here and at 2 in the chooser.
    const MenuRect *head[3] = {&playback_back.rect, &settings.playback_mode.rect, &playback_prev.rect};
    return list_items(list, max, head, 3, menu.demo_buttons, &playback_next.rect);
}

void draw_playback_page()
{
    float pen[2], scale[2];
    menu_begin_page("Playback Race", pen, scale);
    draw_button(&playback_back, menu.selected == 0, pen, scale, MENU_BUTTON_WIDTH);
    const float x = 21.993334f;
    menu_translate(pen, x, 0.0f);
    draw_choice_row(&settings.playback_mode, menu.selected == 1, pen, scale, 20.333334f, 0.0f, 0.5f);
    // Takes back the move to the right column, leaving the list 0.33 units in from the left edge.
    menu_translate(pen, 0.33f - x, -2.0f);
    draw_list(&playback_prev, menu.demo_buttons, &playback_next, 3, menu.demo_page, true, true, true, pen, scale);
    glPopMatrix();
}

namespace {

void play_demo_entry(int entry)
{
    if (entry < 0 || entry >= menu.demo_count || !menu.demo_paths || !menu.demo_paths[entry])
        return;
    const char *file = menu.demo_paths[entry];
    size_t length = std::strlen(file);
    // Two bytes more than the name: one for the '@' in front and one for the terminator, which the
    // memcpy of length + 1 brings along.
    char *path = static_cast<char *>(xmalloc(length + 2));
    path[0] = '@';
    std::memcpy(path + 1, file, length + 1);

    // With the gates all empty the demo is played without a local rider; the mode with index 1
    // adds one below.
    int slots[MAX_BIKES];
    for (int &type : slots)
        type = SLOT_EMPTY;
    int record = 0;
    if (settings.playback_mode.index == 1) {
        // Racing against the demo: the local rider takes the first Human gate.
        int position = 0;
        // If no gate is set to Human the rider takes gate 0. Other gates set on the New Race page
        // are left out of this race.
        for (int i = 0; i < SETTINGS_SLOTS; i++) {
            if (settings.slot[i].index == SLOT_HUMAN) {
                position = i;
                break;
            }
        }
        slots[position] = SLOT_HUMAN;
        record = settings.record.index;
        // Recording is switched off for this race alone; the record setting itself is not changed.
        if (std::strcmp(path, default_demo_path) == 0) {
            console_print("Can't record and play from same file - recording disabled\n");
            record = 0;
        }
    }
    // Set just for the duration of start_race. It points at the heap copy made above, so it has to
    // be cleared before that copy is freed.
    demo.play_path = path;
    menu.page = MENU_CLOSED;
    menu_leave_server();
    // The arguments after the gates mean: with a demo, the record choice, no time limit, ten laps.
    start_race(slots, 1, record, 0, 10, settings.skill.index);
    demo.play_path = nullptr;
    std::free(path);
}

}  // namespace

void playback_handle_key(int key)
{
    const int pages = menu_list_pages(menu.demo_count);
    // Done before the rows are counted, so that a page number left over from a longer list falls
    // back to the last page there is.
    menu.demo_page = std::clamp(menu.demo_page, 0, pages - 1);
    paged_focus_keys(key, 3, rows_filled(menu.demo_count, menu.demo_page), PLAYBACK_ITEMS);
    const int item = menu.selected;
    if (item == 0) {
        if (menu_item_activated(key, playback_back.rect))
            menu_open_page(MENU_PAGE_MAIN);
    } else if (item == 1) {
        choice_handle_key(&settings.playback_mode, key);
    } else if (item == 2 || item == PLAYBACK_ITEMS - 1) {
        MenuButton &button = item == 2 ? playback_prev : playback_next;
        if (menu_item_activated(key, button.rect)) {
            menu.demo_page = std::clamp(menu.demo_page + (item == 2 ? -1 : 1), 0, pages - 1);
            // The page number alone does not change what the rows show.
            demo_relabel();
        }
    } else {
        // Rows start at item 3, so item 3 on list page 1 is entry 20.
        int entry = menu.demo_page * MENU_LIST_ROWS + (item - 3);
        if (entry < menu.demo_count && menu_item_activated(key, menu.demo_buttons[item - 3].rect))
            play_demo_entry(entry);
    }
}

// ---- Points Series list ----

int series_list_items(const MenuRect **list, int max)
{
    const MenuRect *head[2] = {&series_list_back.rect, &series_list_prev.rect};
    return list_items(list, max, head, 2, menu.series_buttons, &series_list_next.rect);
}

void draw_series_list_page()
{
    float pen[2], scale[2];
    // These rows are relabelled at each draw, so a changed series list shows up without a key
    // press.
    series_relabel();
    menu_begin_page("Points Series", pen, scale);
    draw_button(&series_list_back, menu.selected == 0, pen, scale, MENU_BUTTON_WIDTH);
    menu_translate(pen, 0.33f, -2.0f);
    // 20 series give page 0 as the last and 21 give page 1. With no series, -1 / 20 truncates to
    // 0, so Next Page is hidden on page 0 as well.
    const int last = (series_list.count - 1) / MENU_LIST_ROWS;
    draw_list(&series_list_prev, menu.series_buttons, &series_list_next, 2, menu.series_page, false,
              menu.series_page != 0, last != menu.series_page, pen, scale);
    glPopMatrix();
}

void series_list_handle_key(int key)
{
    const int pages = menu_list_pages(series_list.count);
    menu.series_page = std::clamp(menu.series_page, 0, pages - 1);
    // Computed as in the drawing, so that the keys pass over the same buttons that are hidden
    // there.
    const int page = menu.series_page, last = (series_list.count - 1) / MENU_LIST_ROWS;
    const int filled = rows_filled(series_list.count, page);
    if (key == menu_keys.up || key == menu_keys.down) {
        int direction = key == menu_keys.down ? 1 : -1;
        int selected = menu.selected + direction;
        // Hidden Prev and Next Page buttons and empty rows are passed over;
        // from Next Page the focus turns back upwards.
        for (int guard = 0; guard < 2 * LIST_ITEMS; guard++) {
            bool hidden = (selected == 1 && page == 0) ||
                          (selected >= 2 && selected < 2 + MENU_LIST_ROWS && selected - 2 >= filled) ||
                          (selected == LIST_ITEMS - 1 && page == last);
            // Item 0, the Back button, is not hidden on any page, so the way up ends there at the
            // latest.
            if (!hidden || selected <= 0)
                break;
            if (selected >= LIST_ITEMS - 1)
                direction = -1;
            selected += direction;
        }
        // From a visible Next Page "down" gives LIST_ITEMS, one past the end, and is brought back
        // here.
        menu.selected = std::clamp(selected, 0, LIST_ITEMS - 1);
    }
    const int item = menu.selected;
    if (item == 0) {
        if (menu_item_activated(key, series_list_back.rect))
            menu_open_page(MENU_PAGE_MAIN);
    } else if (item == 1 || item == LIST_ITEMS - 1) {
        MenuButton &button = item == 1 ? series_list_prev : series_list_next;
        if (menu_item_activated(key, button.rect)) {
            menu.series_page = std::clamp(page + (item == 1 ? -1 : 1), 0, pages - 1);
            series_relabel();
        }
    } else {
        int entry = page * MENU_LIST_ROWS + (item - 2);
        if (entry < series_list.count && menu_item_activated(key, menu.series_buttons[item - 2].rect)) {
            // Set before the page opens, as the standings page finds its series through this
            // index.
            series_list.selected = entry;
            menu_open_page(MENU_PAGE_SERIES);
        }
    }
}

// ---- One series' standings ----

int series_start_next_event()
{
    // Builds the starting gates for the first event not yet completed, using rider order for the
    // first event and the previous places for later ones, and then starts the race. Entering and
    // practising an event both come through here.
    Series *s = selected_series();
    if (!s || s->completed < 0 || s->completed >= s->event_count || !s->events)
        return 0;
    const SeriesEvent &event = s->events[s->completed];
    // The number of robots, and at the same time the index of the local rider, who comes after
    // them. The upper limit leaves room for that extra index.
    const int c = std::clamp(s->rider_count, 0, SERIES_MAX_RIDERS - 1);

    int order[MAX_BIKES], order_count = 0;
    // The order in which gates are given out. A large field starts at gate 10 and spreads to both
    // sides, 10, 9, 11, 8, 12 and so on to 0 and 20, and then goes on from 21.
    if (c > 14) {
        order[order_count++] = 10;
        for (int d = 1; d <= 10; d++) {
            order[order_count++] = 10 - d;
            order[order_count++] = 10 + d;
        }
        for (int p = 21; p < MAX_BIKES; p++)
            order[order_count++] = p;
    } else {
        // Every second gate from 6 to 34 makes 15 gates, just enough for 14 robots and the local
        // rider.
        for (int p = 6; p <= 34; p += 2)
            order[order_count++] = p;
    }

    int slots[MAX_BIKES];
    for (int &type : slots)
        type = SLOT_EMPTY;
    // Before the first event there are no places to go by, so the riders stand in list order from
    // gate 0 with the local rider last.
    if (s->completed == 0) {
        for (int i = 0; i < c; i++)
            slots[i] = SLOT_ROBOT_NUMBER_BASE + s->rider_numbers[i];
        slots[c] = SLOT_HUMAN;
    } else {
        // The previous event's places, last place first, take the gate order.
        const SeriesEvent &previous = s->events[s->completed - 1];
        int next = 0;
        // Places beyond c are treated as c, because the loop below starts there and would
        // otherwise leave such a rider without a gate.
        auto place_of = [&](int rider) { return std::min(previous.places[rider], c); };
        // With two robots in places 0 and 2 and the local rider in place 1, the second robot gets
        // gate 6, the local rider 8 and the first robot 10. Riders sharing a place take gates in
        // list order, the local rider after the robots.
        for (int p = c; p >= 0; p--) {
            for (int i = 0; i < c; i++)
                if (place_of(i) == p && next < order_count)
                    slots[order[next++]] = SLOT_ROBOT_NUMBER_BASE + s->rider_numbers[i];
            if (place_of(c) == p && next < order_count)
                slots[order[next++]] = SLOT_HUMAN;
        }
    }
    // The track is not an argument of start_race, so it is chosen through the setting beforehand.
    // An index outside the track list leaves the present choice standing.
    if (event.track >= 0 && event.track < settings.track.count)
        settings.track.index = event.track;
    menu_leave_server();
    // Time, laps and skill come from the series, not from the New Race settings; recording still
    // follows the setting.
    start_race(slots, 0, settings.record.index, race_ticks(event.minutes), event.laps, s->skill);
    return 1;
}

bool series_compare_standings(const StandingsEntry &a, const StandingsEntry &b)
{
    // Totals differ first; ranks count from 0 for the best, so the smaller one goes ahead.
    if (a.total != b.total)
        return a.total > b.total;
    return a.latest_rank < b.latest_rank;
}

int series_page_items(const MenuRect **list, int max)
{
    int n = std::min(max, 4);
    for (int i = 0; i < n; i++)
        list[i] = &series_buttons[i].rect;
    return n;
}

namespace {

void draw_centred(float x, float width, const char *text, float r = 1, float g = 1, float b = 1)
{
    // A text of width 4 in a column of 6 starting at 6 is drawn at 7. A text wider than its column
    // sticks out equally on both sides. The translation is undone afterwards, so columns are given
    // from the row's start.
    float dx = x + (width - text_width(text)) / 2;
    glTranslatef(dx, 0, 0);
    text_draw_shadowed(r, g, b, 1, text);
    glTranslatef(-dx, 0, 0);
}

// One round of the standings table: its last event and its first.
struct Round {
    // Both are event indices and both are included, so a round of one event has first equal to
    // last.
    int first, last;
};

// The cell of one rider in one round.
std::string round_cell(const Series &s, const Round &round, int rider)
{
    // A completed round shows its points and then the result in brackets: the rank for a single
    // event, or the place in each event of a longer round. A round partly run shows just the
    // places so far, and one not begun shows "-".
    const int motos = round.last - round.first + 1;
    const SeriesEvent &closing = s.events[round.last];
    char text[64];
    if (round.last < s.completed) {
        // The rank indexes the points table, so it is clamped first; the bracket shows it counted
        // from 1.
        int rank = std::clamp(closing.round_ranks[rider], 0, SERIES_MAX_RIDERS - 1);
        int points = closing.round_points[rank];
        if (motos == 1) {
            std::snprintf(text, sizeof text, "%d (%d)", points, rank + 1);
            return text;
        }
        std::snprintf(text, sizeof text, "%d (", points);
        std::string cell = text;
        for (int e = round.first; e <= round.last; e++) {
            // Places are stored from 0 and shown from 1: places 0 and 2 in a round worth 40 points
            // read "40 (1-3)".
            std::snprintf(text, sizeof text, e > round.first ? "-%d" : "%d", s.events[e].places[rider] + 1);
            cell.append(text);
        }
        cell.append(")");
        return cell;
    }
    // With the first of two events done in place 2 the cell reads "- (3-)"; the dash left at the
    // end stands for what is still to come.
    if (motos > 1 && round.first < s.completed) {
        std::string cell = "- (";
        for (int e = round.first; e < s.completed; e++) {
            std::snprintf(text, sizeof text, "%d-", s.events[e].places[rider] + 1);
            cell.append(text);
        }
        cell.append(")");
        return cell;
    }
    return "-";
}

void draw_standings(const Series &s)
{
    const int c = std::clamp(s.rider_count, 0, SERIES_MAX_RIDERS - 1);
    Round rounds[SERIES_MAX_EVENTS];
    int round_count = 0, first = 0;
    for (int e = 0; e < s.event_count && round_count < SERIES_MAX_EVENTS; e++) {
        // A nonzero first entry in the points table marks the event that closes a round. If events
        // 1 and 2 have one and event 0 does not, the rounds are 0 to 1 and 2 to 2. Events after
        // the last such mark belong to no round and get no column.
        if (s.events[e].round_points[0] != 0) {
            rounds[round_count++] = Round{first, e};
            first = e + 1;
        }
    }
    int totals[SERIES_MAX_RIDERS] = {};
    series_totals(&s, totals);
    int latest_rank[SERIES_MAX_RIDERS];
    for (int i = 0; i <= c; i++) {
        // Stays in place while no round is completed. All riders then tie on rank as well, and the
        // stable sort below keeps those with equal totals in list order.
        latest_rank[i] = SERIES_MAX_RIDERS;
        // Each completed round overwrites the one before, so the last completed one remains.
        for (int r = 0; r < round_count; r++)
            if (rounds[r].last < s.completed)
                latest_rank[i] = s.events[rounds[r].last].round_ranks[i];
    }
    StandingsEntry entries[SERIES_MAX_RIDERS];
    for (int i = 0; i <= c; i++)
        entries[i] = StandingsEntry{i, totals[i], latest_rank[i]};
    // The range ends at c + 1 because the local rider, index c, is sorted with the robots.
    std::stable_sort(entries, entries + c + 1, series_compare_standings);
    int order[SERIES_MAX_RIDERS];
    for (int i = 0; i <= c; i++)
        order[i] = entries[i].rider;

    // Eight rounds fit side by side, and further ones go into another table below. Nine rounds
    // make two tables and sixteen also two; with no rounds at all the first is still drawn,
    // showing numbers and totals.
    for (int block = 0; block == 0 || block * 8 < round_count; block++) {
        if (block > 0)
            glTranslatef(0, -0.5f, 0);
        draw_rect(0, 0, 0, 0.5f, 0, 0, 57, 1);
        draw_centred(0, 3, "No.");
        draw_centred(3, 3, "Total");
        const int from = block * 8, to = std::min(round_count, from + 8);
        char text[64];
        for (int r = from; r < to; r++) {
            std::snprintf(text, sizeof text, "Rd %d", r + 1);
            draw_centred(6 + 6.0f * (r - from), 6, text);
        }
        for (int row = 0; row <= c; row++) {
            glTranslatef(0, -1, 0);
            if (row % 2 == 1)
                draw_rect(1, 1, 1, 0.25f, 0, 0, 57, 1);
            const int rider = order[row];
            // rider_numbers is read for the robots alone; the local rider's number comes from the
            // settings and is tinted to stand out.
            if (rider == c) {
                draw_centred(0, 3, settings.number.text ? settings.number.text : "", 0.75f, 0.75f, 1.0f);
            } else {
                std::snprintf(text, sizeof text, "%d", s.rider_numbers[rider]);
                draw_centred(0, 3, text);
            }
            std::snprintf(text, sizeof text, "%d", totals[rider]);
            draw_centred(3, 3, text);
            // The column counts from the start of the block, so round 9 stands where round 1 does
            // in the first table.
            for (int r = from; r < to; r++)
                draw_centred(6 + 6.0f * (r - from), 6, round_cell(s, rounds[r], rider).c_str());
        }
        // Steps below the last row, so that the next block's header does not cover it.
        glTranslatef(0, -1, 0);
    }
}

}  // namespace

void draw_series_page()
{
    Series *s = selected_series();
    float pen[2], scale[2];
    // Without a selected series the page still has its four buttons, under an empty title.
    menu_begin_page(s && s->name ? s->name : "", pen, scale);
    for (int i = 0; i < 4; i++) {
        if (i == 1)
            draw_go_button(&series_buttons[i], menu.selected == i, pen, scale, MENU_BUTTON_WIDTH);
        else
            draw_button(&series_buttons[i], menu.selected == i, pen, scale, MENU_BUTTON_WIDTH);
        if (i < 3)
            menu_translate(pen, 0.0f, -MENU_ROW_PITCH);
    }
    if (s && s->events) {
        menu_translate(pen, 2.333334f, -2.0f);
        draw_rect(0, 0, 0, 0.5f, 0, 0, 38, 1);
        char banner[1024];
        // The same test of completed that series_start_next_event makes, so "Next Event" names the
        // event it would start.
        if (s->completed >= 0 && s->completed < s->event_count)
            std::snprintf(banner, sizeof banner, "Next Event: %.900s", s->events[s->completed].name);
        else
            std::snprintf(banner, sizeof banner, "%.900s Final Standings", s->name);
        draw_centred(0, 38, banner);
        // Shrinks the table's 57 units to 38, the width of the banner above it. From here on the
        // moves are plain GL translations that leave pen behind, so no button can be placed after
        // the table.
        glScalef(2.0f / 3.0f, 2.0f / 3.0f, 1.0f);
        glTranslatef(0, -1, 0);
        draw_standings(*s);
    }
    glPopMatrix();
}

void series_page_handle_key(int key)
{
    menu_focus_keys(key, 4);
    const int item = menu.selected;
    if (item < 0 || item > 3 || !menu_item_activated(key, series_buttons[item].rect))
        return;
    Series *s = selected_series();
    switch (item) {
    case 0:
        menu_open_page(MENU_PAGE_SERIES_LIST);
        break;
    case 1:
        // An event of this series is already marked as being raced; the key does nothing and the
        // page stays open.
        if (series_list.selected == series_list.racing)
            break;
        menu.page = MENU_CLOSED;
        if (series_start_next_event()) {
            // Marks the series and the index of its event as being raced, once the start has
            // succeeded.
            series_list.racing = series_list.selected;
            series_list.racing_event = s ? s->completed : -1;
        }
        break;
    case 2:
        menu.page = MENU_CLOSED;
        // Practice uses the same gates, track, time and laps but leaves racing and racing_event
        // untouched.
        series_start_next_event();
        break;
    case 3:
        // The old places and ranks stay in the events. The code here reads them just for events
        // below completed, so setting that to 0 is enough to empty the round cells and bring back
        // the first event's line-up.
        if (s)
            s->completed = 0;
        break;
    }
}
