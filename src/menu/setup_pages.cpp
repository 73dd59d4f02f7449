// The pages that set up the program: Customize Controls with the binding
// capture, Graphics/Sound Setup with the display-mode switch, and
// Multiplayer with the server history, connecting and leaving.
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/controls.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/main_loop.h"
#include "game/settings.h"
#include "menu/menu.h"
#include "menu/menu_pages.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "platform/kova_input.h"
#include "platform/kova_log.h"
#include "platform/kova_window.h"
#include "resources/font.h"
#include "resources/gl_ext.h"
#include "resources/helpers.h"
#include "resources/shared_state.h"

namespace {

// Runs three setup pages, each with the same trio of functions: one lists the item rectangles, one
// draws, one handles keys. An item's number is its place in that list, and the drawing and key
// code of a page must agree on it through menu.selected. Most edits go straight into settings. The
// exceptions are a display-mode switch, a key capture and a connection, which pass their requests
// on through game, menu and net. Key handlers test a press against the rectangle stored in each
// item.
constexpr MenuRect NO_RECT{-1, -1, -1, -1};
constexpr float PITCH = MENU_ROW_PITCH;
constexpr float RIGHT_COLUMN = 21.993334f;
constexpr float HALF_ROW = 20.333334f;

// The buttons begin with a rectangle of -1s, since their real place depends on the pen and scale
// that exist only while a page is drawn.
MenuButton controls_back{"Back to Main Menu", NO_RECT};
MenuButton graphics_back{"Back to Main Menu", NO_RECT};
MenuButton switch_mode{"Switch To Selected Mode Now", NO_RECT};
MenuButton multiplayer_back{"Back to Main Menu", NO_RECT};
MenuButton connect_button{"Connect", NO_RECT};
MenuButton restart_button{"Request Restart", NO_RECT};

constexpr int BINDING_COUNT = 20;
// The order here is the order of rows on the page: bindings[i] is item 1 + i. A new entry needs
// BINDING_COUNT raised with it. A count that is too high leaves null pointers at the end, which
// the list, draw and key functions would dereference.
MenuKeyBinding *const bindings[BINDING_COUNT] = {
    &settings.throttle_key,  &settings.front_brake_key,  &settings.rear_brake_key,    &settings.left_key,
    &settings.right_key,     &settings.clutch_key,       &settings.upshift_key,       &settings.downshift_key,
    &settings.dab_key,       &settings.back_up_key,      &settings.lean_forward_key,  &settings.lean_backward_key,
    &settings.pause_key,     &settings.step_key,         &settings.rewind_key,        &settings.skip_key,
    &settings.prev_key,      &settings.next_key,         &settings.console_key,       &settings.screenshot_key};

// Items 3..18 of the graphics page: a slider or a choice each.
struct GraphicsRow {
    // Exactly one of the two pointers is set in each row. The code tests slider first and uses
    // choice without a check when slider is null.
    MenuSlider *slider;
    MenuChoice *choice;
};
// Item numbers are the index plus 3, so fov at index 12 is item 15. The drawing code picks out
// use_fbo and use_shader by their item numbers, 7 and 8. Inserting or moving a row before them
// means changing those numbers too.
const GraphicsRow graphics_rows[16] = {
    {&settings.ground_detail, nullptr},        {&settings.ground_texture_detail, nullptr},
    {nullptr, &settings.ground_texture_dim},   {nullptr, &settings.ground_mipmaps},
    {nullptr, &settings.use_fbo},              {nullptr, &settings.use_shader},
    {&settings.model_detail, nullptr},         {&settings.model_texture_detail, nullptr},
    {&settings.roost_density, nullptr},        {nullptr, &settings.lens_flare},
    {nullptr, &settings.hide_rider},           {nullptr, &settings.rigid_camera},
    {&settings.fov, nullptr},                  {&settings.first_person_height, nullptr},
    {&settings.first_person_angle, nullptr},   {&settings.volume, nullptr}};

constexpr int CONTROLS_ITEMS = 1 + BINDING_COUNT;
// Three head items (back button, mode choice, switch button) plus the 16 rows of graphics_rows.
// The loops over the rows use a literal 16, so a new row changes those as well.
constexpr int GRAPHICS_ITEMS = 19;
constexpr int MULTIPLAYER_ITEMS = 4;

// The address the client connects to, kept apart from the field.
char connect_address[NET_SERVER_NAME_SIZE];

// Moves the matrix to the text and back again, so calls can be chained with x measured from the
// same origin. With x 4, width 4 and a text 2 wide, dx is 5. Text wider than the space gets a
// negative margin and sticks out equally on both sides.
void draw_centred_text(float x, float width, const char *text, const float color[4])
{
    float dx = x + (width - text_width(text)) / 2;
    glTranslatef(dx, 0, 0);
    text_draw_shadowed(color[0], color[1], color[2], color[3], text);
    glTranslatef(-dx, 0, 0);
}

}  // namespace

// ---- Customize Controls ----

void binding_capture_start(MenuKeyBinding *binding)
{
    // Setting the binding comes first and does not depend on the axes: with no axis names the
    // function returns early, and the capture still stands with capture_axes null.
    menu.capture = binding;
    menu.capture_axis_names = kova_axis_names(game.window);
    menu.capture_axes = nullptr;
    if (options.verbose >= 1)
        kova_log("Watching pots\n");
    const char *const *names = menu.capture_axis_names;
    if (!names || !names[0])
        return;
    // The name list ends with a null pointer. The axis array gets one entry per name and no end
    // marker, so whoever walks it must take its length from the names.
    int count = 0;
    while (names[count])
        count++;
    menu.capture_axes = static_cast<KovaAxis **>(xcalloc(static_cast<size_t>(count), sizeof(KovaAxis *)));
    // Entry i of capture_axes belongs to names[i]. An axis that fails to open or is ignored leaves
    // a null at its index instead of closing the gap, so readers must skip nulls.
    for (int i = 0; i < count; i++) {
        KovaAxis *axis = kova_axis_open(game.window, names[i]);
        if (axis) {
            int32_t value = kova_axis_read(axis);
            // The limits themselves still count as centred: 16384 is accepted, 16385 is not. An
            // axis resting far from zero would otherwise look like one the player had just moved.
            if (value > 16384 || value < -16384) {
                // Held off centre: this capture cannot bind it.
                if (options.verbose >= 1)
                    kova_log("\t%s Ignored (not centered)\n", names[i]);
                kova_axis_close(axis);
                continue;
            }
        }
        menu.capture_axes[i] = axis;
        if (options.verbose >= 1)
            kova_log("\t%s %s\n", names[i], axis ? "Ok" : "Failed");
    }
}

// Fills the list in item order, back button first, and stops at max. The return value is the
// number written, at most 21.
int controls_items(const MenuRect **list, int max)
{
    int n = 0;
    if (n < max)
        list[n++] = &controls_back.rect;
    for (int i = 0; i < BINDING_COUNT && n < max; i++)
        list[n++] = &bindings[i]->rect;
    return n;
}

void draw_controls_page()
{
    float pen[2], scale[2];
    menu_begin_page("Customize Controls", pen, scale);
    draw_button(&controls_back, menu.selected == 0, pen, scale, MENU_BUTTON_WIDTH);
    menu_translate(pen, 0, -(0.5f + PITCH));
    for (int i = 0; i < BINDING_COUNT; i++) {
        if (i > 0)
            menu_translate(pen, 0, -PITCH);
        draw_key_binding(bindings[i], menu.selected == 1 + i, pen, scale, MENU_ROW_WIDTH, 0, 0.25f);
    }
    // Balances the matrix that menu_begin_page leaves pushed; the page would otherwise shift
    // whatever is drawn after it.
    glPopMatrix();
}

void controls_handle_key(int key)
{
    // Focus is handled before menu.selected is read, so the rest of the function acts on the item
    // selected after this key.
    menu_focus_keys(key, CONTROLS_ITEMS);
    const int item = menu.selected;
    if (item == 0) {
        if (menu_item_activated(key, controls_back.rect))
            menu_open_page(MENU_PAGE_MAIN);
        return;
    }
    // Space is a key to bind, so it does not start a capture.
    MenuKeyBinding *binding = bindings[item - 1];
    if (key == ' ')
        return;
    if (menu_item_activated(key, binding->rect))
        binding_capture_start(binding);
}

// ---- Graphics/Sound Setup ----

void graphics_switch_mode()
{
    // Choice 1 is the custom size from xres and yres, so it is tested first and works even without
    // a mode list. Any other choice indexes mode_sizes, which must hold at least video_mode.count
    // entries. Without a list or with an index out of range nothing changes, and game.video_mode
    // keeps its old value.
    const int i = settings.video_mode.index;
    if (i == 1)
        kova_set_display_mode(game.window, settings.xres, settings.yres, 0);
    else if (game.mode_sizes && i >= 0 && i < settings.video_mode.count)
        kova_set_display_mode(game.window, game.mode_sizes[i][0], game.mode_sizes[i][1], 0x200);
    else
        return;
    game.video_mode = i;
}

int graphics_items(const MenuRect **list, int max)
{
    int n = 0;
    const MenuRect *head[3] = {&graphics_back.rect, &settings.video_mode.rect, &switch_mode.rect};
    for (int i = 0; i < 3 && n < max; i++)
        list[n++] = head[i];
    for (int i = 0; i < 16 && n < max; i++)
        list[n++] = graphics_rows[i].slider ? &graphics_rows[i].slider->rect : &graphics_rows[i].choice->rect;
    return n;
}

void draw_graphics_page()
{
    float pen[2], scale[2];
    const int sel = menu.selected;
    menu_begin_page("Graphics/Sound Setup", pen, scale);
    draw_button(&graphics_back, sel == 0, pen, scale, MENU_BUTTON_WIDTH);
    // The mode choice and switch button form a right-hand column beginning half a unit below the
    // page's top row. The later move of 0.33 - RIGHT_COLUMN undoes this shift, leaving the rows
    // 0.33 from the left edge. The vertical moves add up to 1 + PITCH below the back button.
    menu_translate(pen, RIGHT_COLUMN, PITCH - 0.5f);
    draw_choice_row(&settings.video_mode, sel == 1, pen, scale, HALF_ROW, 0, 0.5f);
    menu_translate(pen, 0, -PITCH);
    draw_button(&switch_mode, sel == 2, pen, scale, HALF_ROW);
    menu_translate(pen, 0.33f - RIGHT_COLUMN, -(0.5f + PITCH));
    for (int i = 0; i < 16; i++) {
        if (i > 0)
            menu_translate(pen, 0, -PITCH);
        const GraphicsRow &row = graphics_rows[i];
        const int item = 3 + i;
        if (row.slider) {
            draw_slider(row.slider, sel == item, pen, scale, MENU_ROW_WIDTH, 0, 0.5f);
        } else if (item == 7 || item == 8) {
            // The option box is shorter (10.671667 less a border), and a
            // status box follows it, ending where the full rows end.
            const float option = 10.671667f;
            const float w = MENU_ROW_WIDTH * 0.5f + option;
            // The last argument is a fraction of the row's own width. Dividing half a full row by
            // w puts the split at the same distance from the left as in the full-width rows.
            draw_choice_row(row.choice, sel == item, pen, scale, w, 0, MENU_ROW_WIDTH * 0.5f / w);
            // Set after the row is drawn, so that the item's rectangle spans the full row,
            // including the status box beside it.
            row.choice->rect = menu_row_rect(pen, scale, MENU_ROW_WIDTH);
            const bool detected = item == 7 ? game.fbo_detected : game.shaders_detected;
            static const float found_text[4] = {0.9f, 0.9f, 0.9f, 1}, found_box[4] = {0, 1, 0, 0.5f};
            static const float missing_text[4] = {0, 0, 0, 1}, missing_box[4] = {1, 0, 0, 0.5f};
            glPushMatrix();
            // Only the GL matrix moves for the status box. The pen stays at the row's start, where
            // the next row's menu_translate continues from.
            glTranslatef(w + 3 * MENU_BORDER, 0, 0);
            draw_label_box(detected ? "Detected" : "Not Detected", detected ? found_text : missing_text,
                           detected ? found_box : missing_box, 10.996668f - 3 * MENU_BORDER - 0.67f, 0.5f);
            glPopMatrix();
        } else {
            draw_choice_row(row.choice, sel == item, pen, scale, MENU_ROW_WIDTH, 0, 0.5f);
        }
    }
    // Moves the origin to the middle of the footer. Its texts are centred on that point, so the
    // scaling below shrinks them without shifting them sideways.
    menu_translate(pen, 21.003334f, -1.5f);
    static const float red[4] = {1, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    draw_centred_text(-21.003334f, 2 * 21.003334f, "Some settings will not take effect until next restart", red);
    glScalef(0.75f, 0.75f, 0.75f);
    // The driver strings can be null, and a null must not reach text_width, so each falls back to
    // an empty line.
    const char *lines[4] = {"Driver info:", gl_caps.vendor ? gl_caps.vendor : "",
                            gl_caps.renderer ? gl_caps.renderer : "", gl_caps.version ? gl_caps.version : ""};
    for (const char *line : lines) {
        glTranslatef(0, -1, 0);
        // Dividing by 0.75 cancels the scale, so the smaller lines are centred in the same width
        // as the red notice.
        draw_centred_text(-21.003334f / 0.75f, 2 * 21.003334f / 0.75f, line, white);
    }
    glPopMatrix();
}

void graphics_page_handle_key(int key)
{
    menu_focus_keys(key, GRAPHICS_ITEMS);
    const int item = menu.selected;
    if (item == 0) {
        if (menu_item_activated(key, graphics_back.rect))
            menu_open_page(MENU_PAGE_MAIN);
    } else if (item == 1) {
        choice_handle_key(&settings.video_mode, key);
    } else if (item == 2) {
        if (menu_item_activated(key, switch_mode.rect))
            graphics_switch_mode();
    } else if (item < GRAPHICS_ITEMS) {
        const GraphicsRow &row = graphics_rows[item - 3];
        if (row.slider) {
            slider_handle_key(row.slider, key);
            // This slider also feeds a running option, so it is copied whenever a key reaches the
            // row, whether or not the value moved. The fraction is cut off: 12.7 becomes 12.
            if (row.slider == &settings.roost_density)
                options.roost_frequency = static_cast<int>(settings.roost_density.value);
        } else {
            choice_handle_key(row.choice, key);
        }
    }
}

// ---- Multiplayer ----

int multiplayer_items(const MenuRect **list, int max)
{
    const MenuRect *items[MULTIPLAYER_ITEMS] = {&multiplayer_back.rect, &connect_button.rect, &restart_button.rect,
                                                &settings.server_name.rect};
    return menu_copy_items(items, MULTIPLAYER_ITEMS, list, max);
}

namespace {

// The riders of the online race: slot, ping, plate number, bike and name,
// every second row on a light band.
void draw_player_table(float pen[2])
{
    static const float white[4] = {1, 1, 1, 1};
    // The -5.3333335 takes back the indent of the server field, and the table starts 1.3333335
    // from the page's left margin. The caller's pen moves along and ends on the last row drawn, so
    // what follows lands below the table however many riders there are.
    menu_translate(pen, 1.3333335f - 5.3333335f, -(1 + PITCH));
    draw_rect(0, 0, 0, 0.25f, 0.5f, 1, 39.5f, 0);
    draw_centred_text(0.5f, 3.5f, "Slot", white);
    draw_centred_text(4, 4, "Ping", white);
    draw_centred_text(8, 4, "No.", white);
    draw_centred_text(12, 8, "Bike", white);
    glTranslatef(20, 0, 0);
    text_draw_shadowed(1, 1, 1, 1, "Name");
    glTranslatef(-20, 0, 0);
    int row = 0;
    for (int slot = 0; slot < NET_SLOTS; slot++) {
        // Every rider of the race: the player's own slot and the others.
        if (net.slot_types[slot] != SLOT_HUMAN && net.slot_types[slot] != SLOT_NETWORK)
            continue;
        const PlayerInfo &player = net.players[slot];
        menu_translate(pen, 0, -1);
        // Counts rows drawn, not slots, so the bands alternate even across skipped slots. With
        // riders in slots 0, 3 and 5, only slot 3 gets the band.
        if (++row % 2 == 0)
            draw_rect(1, 1, 1, 0.25f, 0.5f, 1, 39.5f, 0);
        char text[32];
        std::snprintf(text, sizeof text, "%d", slot);
        draw_centred_text(0.5f, 3.5f, text, white);
        // Ticks times the length of a tick, times 1000, gives milliseconds; the fraction is
        // dropped.
        std::snprintf(text, sizeof text, "%d", static_cast<int>(net.ping[slot] * TICK_LENGTH * 1000));
        draw_centred_text(4, 4, text, white);
        std::snprintf(text, sizeof text, "%.3s", player.number);
        draw_centred_text(8, 4, text, white);
        draw_centred_text(12, 8, player.bike ? player.bike : "", white);
        glTranslatef(20, 0, 0);
        text_draw_shadowed(1, 1, 1, 1, player.name ? player.name : "");
        glTranslatef(-20, 0, 0);
    }
}

// Why racing on the server cannot go on, in white on a red band where the
// player table would be; a reason too long for the band is drawn smaller.
void draw_failure()
{
    static const float text_color[4] = {1, 1, 1, 1};
    static const float box_color[4] = {0.8f, 0, 0, 0.8f};
    constexpr float WIDTH = 39.0f;
    const float t = text_width(net.failure);
    glPushMatrix();
    // Scaling happens only when the text is too wide: a width of 78 gives a factor of 0.5. The
    // surrounding push and pop keep the factor away from the message lines drawn later.
    if (t > WIDTH)
        glScalef(WIDTH / t, WIDTH / t, 1);
    draw_label_box(net.failure, text_color, box_color, WIDTH, 0.5f);
    glPopMatrix();
}

}  // namespace

void draw_multiplayer_page()
{
    float pen[2], scale[2];
    const int sel = menu.selected;
    // Refreshed at every draw from the same socket test that multiplayer_connect uses, so the
    // label names what a press will do.
    connect_button.label = net.socket == -1 ? "Connect" : "Disconnect";
    menu_begin_page("Multiplayer", pen, scale);
    draw_button(&multiplayer_back, sel == 0, pen, scale, MENU_BUTTON_WIDTH);
    menu_translate(pen, 0, -PITCH);
    draw_button(&connect_button, sel == 1, pen, scale, MENU_BUTTON_WIDTH);
    menu_translate(pen, 0, -PITCH);
    draw_button(&restart_button, sel == 2, pen, scale, MENU_BUTTON_WIDTH);
    menu_translate(pen, 5.3333335f, -(1.5f + PITCH));
    draw_text_entry(&settings.server_name, sel == 3, pen, scale, 32.0f, 0, 0.1875f);
    if (net.socket != -1 && net.state == NET_RACING) {
        draw_player_table(pen);
        // Both branches end 3.5 units left of the server field, so the message lines keep one
        // column whether or not the table is shown.
        menu_translate(pen, 0.5f, -PITCH);
    } else {
        // The band's place, taken by the messages when there is no reason.
        menu_translate(pen, 1.3333335f - 5.3333335f + 0.5f, -(1 + PITCH));
        if (net.failure[0]) {
            draw_failure();
            menu_translate(pen, 0, -PITCH);
        }
    }
    // The latest message lines in the page's column below them: the HUD's
    // place for them, the top-left corner, is the title's here. The page is
    // where the player reads them, so they stand here after they have faded
    // from the HUD.
    if (!menu.hud_hidden) {
        glScalef(0.75f, 0.75f, 1);
        draw_message_lines(CONSOLE_VISIBLE_MAX);
    }
    glPopMatrix();
}

namespace {

// The field's buffer must hold max_length + 1 bytes, since max_length leaves out the terminator.
// Longer text is cut. The cursor is only pulled back when it would lie past the end: at 20 with a
// text of 9 it becomes 9, while at 4 it stays.
void set_server_text(const char *text)
{
    MenuTextEntry &field = settings.server_name;
    std::snprintf(field.text, static_cast<size_t>(field.max_length) + 1, "%s", text);
    field.cursor = std::min(field.cursor, static_cast<int>(std::strlen(field.text)));
}

// Page Up steps to older servers and Page Down to newer ones. An index of -1 means the history is
// not being browsed, and 0 is the newest entry. Stepping down from 0 only resets the index and
// leaves the field's text as it is.
void server_history_key(int key)
{
    char (*history)[NET_SERVER_NAME_SIZE] = net.server_name_history;
    int &index = menu.server_history_index;
    if (key == menu_keys.page_up) {
        int next = std::min(index + 1, NET_SERVER_HISTORY - 1);
        // Skips the newest entry when the field already shows it, as the press would seem to do
        // nothing. With "a" in the field and a history of "a", "b", the first Page Up goes from -1
        // to 1 and shows "b".
        if (next == 0 && std::strcmp(history[0], settings.server_name.text) == 0)
            next = std::min(1, NET_SERVER_HISTORY - 1);
        // Empty entries mark the unused end of the history. Returning before the index is stored
        // keeps it on the last real entry, so the next Page Down steps from there.
        if (history[next][0] == '\0')
            return;  // nothing older
        index = next;
        set_server_text(history[index]);
    } else if (key == menu_keys.page_down) {
        if (index == 0) {
            index = -1;
        } else if (index > 0) {
            index--;
            set_server_text(history[index]);
        }
    }
}

// The newest of the recent servers, unless it is that already.
void remember_server(const char *text)
{
    char (*history)[NET_SERVER_NAME_SIZE] = net.server_name_history;
    // Only the newest entry is compared, so an older duplicate stays: using a, b, then a again
    // gives a, b, a. An empty text is never stored.
    if (text[0] && std::strcmp(text, history[0]) != 0) {
        // Shifts every entry one place older and drops the last; the ranges overlap, hence
        // memmove. The text must not point into the history, as this move would change it before
        // it is copied. The index is reset because each entry now has a new number.
        std::memmove(history[1], history[0], sizeof history[0] * (NET_SERVER_HISTORY - 1));
        std::snprintf(history[0], NET_SERVER_NAME_SIZE, "%s", text);
        menu.server_history_index = -1;
    }
}

void multiplayer_connect()
{
    const char *text = settings.server_name.text;
    if (net.socket != -1) {
        // Connected: the client leaves the server itself; before the
        // server answered it is reset at once.
        if (net.state == NET_CONTACTING)
            console_print("Disconnected\n");
        net_leave();
        return;
    }
    remember_server(text);
    // net keeps a pointer, so the address goes into a buffer that outlives this call and does not
    // change when the player edits the field. No connection is opened here; the request is left in
    // net and the menu closes.
    std::snprintf(connect_address, sizeof connect_address, "%s", text);
    net.connect_address = connect_address;
    net.failure[0] = '\0';  // a new try
    menu.page = MENU_CLOSED;
    menu.selected = 0;
}

}  // namespace

// Puts an address into the field and the history without connecting. The cursor goes to the end,
// unlike when browsing the history. The index is reset here as well, because remember_server
// leaves it alone when the address is already the newest.
void multiplayer_use_server(const char *address)
{
    MenuTextEntry &field = settings.server_name;
    if (!field.text || !address)
        return;
    std::snprintf(field.text, static_cast<size_t>(field.max_length) + 1, "%s", address);
    field.cursor = static_cast<int>(std::strlen(field.text));
    menu.server_history_index = -1;
    // Stores the field's text instead of the address, so a cut address is remembered as shown and
    // still matches the field when the history is browsed.
    remember_server(field.text);
}

void multiplayer_handle_key(int key)
{
    menu_focus_keys(key, MULTIPLAYER_ITEMS);
    switch (menu.selected) {
    case 0:
        if (menu_item_activated(key, multiplayer_back.rect))
            menu_open_page(MENU_PAGE_MAIN);
        break;
    case 1:
        if (menu_item_activated(key, connect_button.rect))
            multiplayer_connect();
        break;
    case 2:
        // Sent only while racing on a server; the menu closes either way.
        if (menu_item_activated(key, restart_button.rect)) {
            net_request_restart();
            menu.page = MENU_CLOSED;
            menu.selected = 0;
        }
        break;
    case 3:
        // The text field receives the same key afterwards, so it works on any text the history has
        // just put in.
        server_history_key(key);
        text_entry_handle_key(&settings.server_name, key);
        break;
    }
}
