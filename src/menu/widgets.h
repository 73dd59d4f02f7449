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
