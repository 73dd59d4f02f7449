// The widget records that hold the player's settings: choices, sliders,
// control bindings, text fields and push buttons.
#pragma once

struct KovaAxis;

// Hit rectangle in window client pixels (origin top left, y downwards),
// written each time the widget is drawn.
struct MenuRect {
    int x0, y0, x1, y1;
};

// A point hits only strictly inside; (-1, -1, -1, -1) is hit by no point.
inline bool menu_rect_hit(const MenuRect &rect, int x, int y)
{
    return rect.x0 < x && x < rect.x1 && rect.y0 < y && y < rect.y1;
}

struct MenuChoice {
    const char *label;
    const char *const *options;  // option texts in index order
    int count;
    int index;  // the setting: the selected option
    MenuRect rect;
};

struct MenuSlider {
    const char *label;
    double value;  // the setting
    double step;
    double min, max;
    MenuRect rect;
    int bar_x0, bar_x1;
};

// A control binding: a key (key_name) or an analog axis (axis_name).
struct MenuKeyBinding {
    const char *label;
    const char *key_name;   // interned, or NULL for an axis binding
    int key_code;           // resolved by the main program; 0 when not resolved
    const char *axis_name;  // interned, or NULL for a key binding
    KovaAxis *axis;         // open axis of an axis binding
    float axis_low, axis_high;  // axis values mapping to 0 and 1; high < 0 uses the negative direction
    MenuRect rect;
};

struct MenuTextEntry {
    const char *label;
    int max_length;
    char *text;  // max_length + 1 characters, stored beside the record
    int cursor;
    int insert;  // 1 = insert mode, otherwise overwrite
    MenuRect rect;
};

struct MenuButton {
    const char *label;  // NULL: not drawn, rect (-1, -1, -1, -1)
    MenuRect rect;
};

// Edits a text field by one key: the cursor keys move, backspace and delete
// remove, printable characters are typed in (insert or overwrite mode),
// never past max_length.
void text_entry_handle_key(MenuTextEntry *entry, int key);

// ---- Drawing the widgets as rows of a page ----
//
// Lengths are in line heights of the main font. A page draws in the space
// begin_overlay_space opens; pen is the page position of the current GL
// origin from the window's top-left corner and scale turns page units into
// window pixels (y negative), so a row drawn at the pen records the pixels
// it covers.

constexpr float MENU_BORDER = 0.125f;
constexpr float MENU_BUTTON_WIDTH = 15.0f;
constexpr float MENU_ROW_WIDTH = 41.99667f;
constexpr float MENU_ROW_PITCH = 1.0f + 3.0f * MENU_BORDER;

constexpr float MENU_BACKDROP_COLOR[4] = {0.2f, 0.2f, 0.2f, 0.5f};
constexpr float MENU_LABEL_TEXT_COLOR[4] = {0.9f, 0.9f, 0.9f, 1.0f};
constexpr float MENU_LABEL_BOX_COLOR[4] = {0.0f, 0.0f, 0.0f, 0.25f};
constexpr float MENU_ITEM_TEXT_COLOR[4] = {0.9f, 0.9f, 0.9f, 0.8f};
constexpr float MENU_ITEM_BOX_COLOR[4] = {0.5f, 0.5f, 0.5f, 0.25f};
constexpr float MENU_FOCUS_TEXT_COLOR[4] = {0.0f, 0.0f, 0.0f, 1.0f};
constexpr float MENU_FOCUS_BOX_COLOR[4] = {0.9f, 0.9f, 0.9f, 0.8f};
// The green "go" buttons that start races.
constexpr float MENU_GO_BOX_COLOR[4] = {0.0f, 1.0f, 0.0f, 0.3f};
constexpr float MENU_GO_TEXT_COLOR[4] = {0.9f, 0.9f, 0.9f, 0.8f};
constexpr float MENU_GO_FOCUS_BOX_COLOR[4] = {0.0f, 1.0f, 0.0f, 0.8f};
constexpr float MENU_GO_FOCUS_TEXT_COLOR[4] = {0.9f, 0.9f, 0.9f, 1.0f};

// The pixels of a row of width w whose bottom lies at the pen: the unit band
// above it, each edge truncated toward zero.
MenuRect menu_row_rect(const float pen[2], const float scale[2], float w);
// Moves the GL origin and the pen together.
void menu_translate(float pen[2], float dx, float dy);

// Text in a box with a border band, at least min_width wide; align 0 puts
// the text at the left, 1 at the right.
void draw_label_box(const char *text, const float text_color[4], const float box_color[4], float min_width,
                    float align);
void draw_button(MenuButton *button, int focused, const float pen[2], const float scale[2], float w);
// A button in the given colours (the green go buttons).
void draw_button_colored(MenuButton *button, const float text_color[4], const float box_color[4],
                         const float pen[2], const float scale[2], float w);
void draw_go_button(MenuButton *button, int focused, const float pen[2], const float scale[2], float w);
void draw_choice_row(MenuChoice *choice, int focused, const float pen[2], const float scale[2], float w, float align,
                     float label_fraction);
void draw_slider(MenuSlider *slider, int focused, const float pen[2], const float scale[2], float w, float align,
                 float label_fraction);
void draw_key_binding(MenuKeyBinding *binding, int focused, const float pen[2], const float scale[2], float w,
                      float align, float label_fraction);
void draw_text_entry(MenuTextEntry *entry, int focused, const float pen[2], const float scale[2], float w,
                     float align, float label_fraction);
// The cursor block over the character at position (a space's width at the
// end of the text); nothing past the end.
void draw_text_cursor(const MenuTextEntry *entry, float r, float g, float b, int position);
// The translucent quad over the whole view behind every page.
void draw_menu_backdrop();
// A quad of the colour over the whole view plane at distance 1 (blending
// on, texturing off); the model-view matrix is left at the identity.
void draw_view_cover(const float color[4]);

// The text a binding row shows.
void key_binding_text(const MenuKeyBinding *binding, char *out, int size);

// ---- Input shared by every page ----

// "enter", "keypad enter" or space; or a left click strictly inside rect.
bool menu_item_activated(int key, const MenuRect &rect);
// Steps the choice forward ("enter", "keypad enter", space, "right", a click
// inside its row) or back ("left"), wrapping at both ends.
void choice_handle_key(MenuChoice *choice, int key);
// "left" / "right" step; a click or a drag inside the row puts the value at
// the pointer, in whole steps. The result is clamped to min..max.
void slider_handle_key(MenuSlider *slider, int key);
// The value a click at pixel x gives on the slider's bar; false when x lies
// more than 15 pixels outside the bar.
bool slider_value_at(const MenuSlider *slider, int x, double *value);
