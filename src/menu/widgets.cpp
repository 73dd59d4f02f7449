// The widgets drawn as rows of a page, and the input rules every page shares.
#include "menu/widgets.h"

#include <GL/gl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/controls.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "menu/menu.h"
#include "menu/menu_state.h"
#include "resources/font.h"

// Scale's y is negative, so the upper edge of the band, pen y + 1, gives the smaller pixel row and
// goes into y0. With pen (2, -3), scale (20, -20) and w 15 the row covers x 40 to 340 and y 40 to
// 60. menu_rect_hit needs this order; with the edges swapped no point would hit the row.
MenuRect menu_row_rect(const float pen[2], const float scale[2], float w)
{
    return MenuRect{static_cast<int>(pen[0] * scale[0]), static_cast<int>((pen[1] + 1.0f) * scale[1]),
                    static_cast<int>((pen[0] + w) * scale[0]), static_cast<int>(pen[1] * scale[1])};
}

void menu_translate(float pen[2], float dx, float dy)
{
    // Drawing follows the GL matrix, while the click rectangles are worked out from the pen.
    // Moving one without the other would show a row in one place and take its clicks in another.
    glTranslatef(dx, dy, 0.0f);
    pen[0] += dx;
    pen[1] += dy;
}

namespace {

void rect_color(const float c[4], float x0, float y0, float x1, float y1)
{
    draw_rect(c[0], c[1], c[2], c[3], x0, y0, x1, y1);
}

// The five rectangles of a box from x0 to x1 over the unit band: four border
// bands and the whole box, so the border shows darker than the inside.
void draw_box(const float c[4], float x0, float x1)
{
    // The top and bottom bands span the corners and the side bands stop at the unit band, so these
    // four do not overlap. The last rectangle lies over all of them and gives the border its
    // second layer: with source-alpha blending, alpha 0.25 laid twice covers 1 - 0.75 * 0.75 =
    // 0.4375 of what is behind.
    const float B = MENU_BORDER;
    rect_color(c, x0 - B, 1 + B, x1 + B, 1);
    rect_color(c, x0 - B, 0, x1 + B, -B);
    rect_color(c, x0 - B, 1, x0, 0);
    rect_color(c, x1, 1, x1 + B, 0);
    rect_color(c, x0 - B, 1 + B, x1 + B, -B);
}

void draw_text_at(const float c[4], float x, const char *text)
{
    // glTranslatef adds to the current matrix, so the push and pop keep the shift from moving the
    // caller's origin away from its pen.
    glPushMatrix();
    glTranslatef(x, 0.0f, 0.0f);
    text_draw(c[0], c[1], c[2], c[3], text);
    glPopMatrix();
}

// The value half of a choice, binding or text row starts here.
void shift_to_value(float w, float f, bool back)
{
    // With w 40 and f 0.5 the label box ends at 19.875 and the value starts at 20.125, so their
    // border bands meet at 20. The pen stays put, as the row's rectangle is already recorded; the
    // way back needs the same w and f.
    float dx = w * f + MENU_BORDER;
    glTranslatef(back ? -dx : dx, 0.0f, 0.0f);
}

bool pointer_inside(const MenuRect &rect)
{
    return menu_rect_hit(rect, game.mouse_x, game.mouse_y);
}

}  // namespace

void draw_label_box(const char *text, const float text_color[4], const float box_color[4], float min_width,
                    float align)
{
    float t = text_width(text);
    // Text wider than min_width widens the box and leaves align nothing to share out. Otherwise
    // align divides the spare width: text 4 wide in a box of 10 starts at 3 for align 0.5.
    float w = min_width >= t ? min_width : t;
    draw_box(box_color, 0.0f, w);
    draw_text_at(text_color, (w - t) * align, text);
}

void draw_button_colored(MenuButton *button, const float text_color[4], const float box_color[4],
                         const float pen[2], const float scale[2], float w)
{
    if (!button->label) {
        // Without this a button that loses its label would keep the rectangle of its last drawing
        // and still take clicks there.
        button->rect = MenuRect{-1, -1, -1, -1};
        return;
    }
    button->rect = menu_row_rect(pen, scale, w);
    draw_label_box(button->label, text_color, box_color, w, 0.0f);
}

void draw_button(MenuButton *button, int focused, const float pen[2], const float scale[2], float w)
{
    draw_button_colored(button, focused ? MENU_FOCUS_TEXT_COLOR : MENU_ITEM_TEXT_COLOR,
                        focused ? MENU_FOCUS_BOX_COLOR : MENU_ITEM_BOX_COLOR, pen, scale, w);
}

void draw_go_button(MenuButton *button, int focused, const float pen[2], const float scale[2], float w)
{
    draw_button_colored(button, focused ? MENU_GO_FOCUS_TEXT_COLOR : MENU_GO_TEXT_COLOR,
                        focused ? MENU_GO_FOCUS_BOX_COLOR : MENU_GO_BOX_COLOR, pen, scale, w);
}

void draw_choice_row(MenuChoice *choice, int focused, const float pen[2], const float scale[2], float w, float align,
                     float label_fraction)
{
    const float f = label_fraction;
    choice->rect = menu_row_rect(pen, scale, w);
    draw_label_box(choice->label ? choice->label : "", MENU_LABEL_TEXT_COLOR, MENU_LABEL_BOX_COLOR,
                   w * f - MENU_BORDER, align);
    const char *option = "";
    // An index outside the list, or an empty entry in it, shows as a blank box; the setting itself
    // is left as it is.
    if (choice->options && choice->index >= 0 && choice->index < choice->count && choice->options[choice->index])
        option = choice->options[choice->index];
    shift_to_value(w, f, false);
    draw_label_box(option, focused ? MENU_FOCUS_TEXT_COLOR : MENU_ITEM_TEXT_COLOR,
                   focused ? MENU_FOCUS_BOX_COLOR : MENU_ITEM_BOX_COLOR, w * (1 - f) - MENU_BORDER, align);
    shift_to_value(w, f, true);
}

void draw_slider(MenuSlider *slider, int focused, const float pen[2], const float scale[2], float w, float align,
                 float label_fraction)
{
    const float B = MENU_BORDER, L = w * label_fraction;
    const float *frame = focused ? MENU_FOCUS_BOX_COLOR : MENU_ITEM_BOX_COLOR;
    const float *fill = focused ? MENU_FOCUS_TEXT_COLOR : MENU_ITEM_TEXT_COLOR;
    char widest[64], value[64];
    // The number's column is measured from max, and from at least 1000, not from the value. It
    // keeps its width while the value changes, and sliders with a max up to 1000 line up: all of
    // them measure "1000.00".
    std::snprintf(widest, sizeof widest, "%.2f", std::max(slider->max, 1000.0));
    std::snprintf(value, sizeof value, "%.2f", slider->value);
    const float vw = text_width(widest);
    // A range without width gives an empty bar instead of a division by zero. The negated test
    // that follows also turns a NaN into 0, which a plain t < 0.0 would let through.
    double t = slider->max > slider->min ? (slider->value - slider->min) / (slider->max - slider->min) : 0.0;
    if (!(t >= 0.0))
        t = 0.0;
    if (t > 1.0)
        t = 1.0;
    slider->rect = menu_row_rect(pen, scale, w);
    // With w 40, label_fraction 0.5 and a number 4 wide, the label ends at 15.625, the number runs
    // from 15.875 to 19.875 and the bar starts at 20.125. Each gap is two borders wide, so
    // neighbouring borders touch without overlapping.
    draw_label_box(slider->label ? slider->label : "", MENU_LABEL_TEXT_COLOR, MENU_LABEL_BOX_COLOR, L - vw - 3 * B,
                   align);
    glTranslatef(L - vw - B, 0.0f, 0.0f);
    draw_label_box(value, MENU_LABEL_TEXT_COLOR, MENU_LABEL_BOX_COLOR, vw, 1.0f);
    glTranslatef(-(L - vw - B), 0.0f, 0.0f);
    const float X = L + B;
    // The bar's pixels are kept apart from the row's: rect tells whether the pointer is on the
    // row, bar_x0 and bar_x1 turn its position into a value in slider_value_at.
    slider->bar_x0 = static_cast<int>((pen[0] + X) * scale[0]);
    slider->bar_x1 = static_cast<int>((pen[0] + w) * scale[0]);
    draw_box(frame, X, w);
    rect_color(fill, X, 1, X + (w - X) * static_cast<float>(t), 0);
}

void key_binding_text(const MenuKeyBinding *binding, char *out, int size)
{
    // The capture test comes first, so a row waiting for a key shows the prompt even while it
    // still holds its old binding. The precisions keep the longest text, 1000 characters, a space
    // and "(Negative)", within the 1100 bytes draw_key_binding provides.
    if (binding == menu.capture)
        std::snprintf(out, static_cast<size_t>(size), "<<PRESS A KEY>>");
    else if (binding->key_name)
        std::snprintf(out, static_cast<size_t>(size), "%.1023s", binding->key_name);
    else if (binding->axis_name)
        std::snprintf(out, static_cast<size_t>(size), "%.1000s %s", binding->axis_name,
                      binding->axis_high < 0 ? "(Negative)" : "(Positive)");
    else
        std::snprintf(out, static_cast<size_t>(size), "None");
}

void draw_key_binding(MenuKeyBinding *binding, int focused, const float pen[2], const float scale[2], float w,
                      float align, float label_fraction)
{
    const float f = label_fraction;
    binding->rect = menu_row_rect(pen, scale, w);
    draw_label_box(binding->label ? binding->label : "", MENU_LABEL_TEXT_COLOR, MENU_LABEL_BOX_COLOR,
                   w * f - MENU_BORDER, align);
    char text[1100];
    key_binding_text(binding, text, sizeof text);
    shift_to_value(w, f, false);
    draw_label_box(text, focused ? MENU_FOCUS_TEXT_COLOR : MENU_ITEM_TEXT_COLOR,
                   focused ? MENU_FOCUS_BOX_COLOR : MENU_ITEM_BOX_COLOR, w * (1 - f) - MENU_BORDER, align);
    shift_to_value(w, f, true);
}

void draw_text_cursor(const MenuTextEntry *entry, float r, float g, float b, int position)
{
    const char *text = entry->text ? entry->text : "";
    int length = static_cast<int>(std::strlen(text));
    if (position < 0 || position > length)
        return;
    // The left edge is the measured width of the text before the cursor, as characters may differ
    // in width. For "ab" at position 1 the block runs from the width of "a" on by the width of
    // "b".
    std::string before(text, static_cast<size_t>(position));
    char at[2] = {position < length ? text[position] : ' ', '\0'};
    float x0 = text_width(before.c_str());
    float x1 = x0 + text_width(at);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glColor4f(r, g, b, 1.0f);
    glBegin(GL_QUADS);
    glVertex3f(x0, 0, 0);
    glVertex3f(x0, 1, 0);
    glVertex3f(x1, 1, 0);
    glVertex3f(x1, 0, 0);
    glEnd();
}

void draw_text_entry(MenuTextEntry *entry, int focused, const float pen[2], const float scale[2], float w,
                     float align, float label_fraction)
{
    const float f = label_fraction;
    entry->rect = menu_row_rect(pen, scale, w);
    draw_label_box(entry->label ? entry->label : "", MENU_LABEL_TEXT_COLOR, MENU_LABEL_BOX_COLOR,
                   w * f - MENU_BORDER, align);
    shift_to_value(w, f, false);
    draw_box(focused ? MENU_FOCUS_BOX_COLOR : MENU_ITEM_BOX_COLOR, 0.0f, w * (1 - f) - MENU_BORDER);
    // The block is drawn opaque, so it has to go down before the text; drawn afterwards it would
    // hide the character under the cursor.
    if (focused)
        draw_text_cursor(entry, 0.5f, 0.5f, 0.5f, entry->cursor);
    const float *c = focused ? MENU_FOCUS_TEXT_COLOR : MENU_ITEM_TEXT_COLOR;
    text_draw(c[0], c[1], c[2], c[3], entry->text ? entry->text : "");
    shift_to_value(w, f, true);
}

void draw_view_cover(const float color[4])
{
    const float hw = game.view_half_width, hh = game.view_half_height;
    glLoadIdentity();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_TEXTURE_2D);
    glColor4fv(color);
    glBegin(GL_QUADS);
    glVertex3f(-hw, -hh, -1);
    glVertex3f(hw, -hh, -1);
    glVertex3f(hw, hh, -1);
    glVertex3f(-hw, hh, -1);
    glEnd();
}

void draw_menu_backdrop()
{
    const float hw = game.view_half_width, hh = game.view_half_height;
    // draw_view_cover replaces the matrix with the identity, so the page's own matrix is saved
    // here and restored at the end.
    glPushMatrix();
    draw_view_cover(MENU_BACKDROP_COLOR);
    glLoadIdentity();
    // The origin goes to the lower right corner of the view and a line height becomes hh / 16, so
    // 32 lines would fill the view. Stepping back by the text's width makes the text end at the
    // right edge.
    glTranslatef(hw, -hh, -1);
    glScalef(hh / 16, hh / 16, hh / 16);
    const char *stamp = "2010-09-04 snapshot";
    glTranslatef(-text_width(stamp), 0, 0);
    text_draw_shadowed(0.75f, 0.75f, 0.75f, 1.0f, stamp);
    glPopMatrix();
}

bool menu_item_activated(int key, const MenuRect &rect)
{
    if (key == menu_keys.enter || key == menu_keys.keypad_enter || key == ' ')
        return true;
    return key == menu_keys.cursor_left && pointer_inside(rect);
}

void choice_handle_key(MenuChoice *choice, int key)
{
    int index = choice->index;
    if (key == menu_keys.enter || key == menu_keys.keypad_enter || key == ' ' || key == menu_keys.right ||
        (key == menu_keys.cursor_left && pointer_inside(choice->rect)))
        index++;
    else if (key == menu_keys.left)
        index--;
    else
        return;
    // With three options "left" goes from 0 to 2 and a step forward from 2 to 0. In an empty list
    // "left" arrives at -1 here, which the last line turns into 0.
    if (index < 0)
        index = choice->count - 1;
    if (index >= choice->count)
        index = 0;
    choice->index = index < 0 ? 0 : index;
}

bool slider_value_at(const MenuSlider *slider, int x, double *value)
{
    // Clicks a little past either end still count, which makes the end values easy to reach. A bar
    // without width or a step that is not positive is refused before it can become a divisor.
    if (x > slider->bar_x1 + 15 || x < slider->bar_x0 - 15 || slider->bar_x1 <= slider->bar_x0 || !(slider->step > 0))
        return false;
    // For a bar from 100 to 300, range 0 to 10 and step 0.5, x 207 lies 0.535 along, which is 10.7
    // steps, rounded to 11, so the value is 5.5. Just outside the bar the result can pass min or
    // max; slider_handle_key clamps it.
    double along = static_cast<double>(x - slider->bar_x0) / (slider->bar_x1 - slider->bar_x0);
    *value = std::floor(along * (slider->max - slider->min) / slider->step + 0.5) * slider->step + slider->min;
    return true;
}

void slider_handle_key(MenuSlider *slider, int key)
{
    double value;
    if (key == menu_keys.left)
        value = slider->value - slider->step;
    else if (key == menu_keys.right)
        value = slider->value + slider->step;
    else if ((key == menu_keys.cursor_left || key == MOUSE_DRAG_CODE) && pointer_inside(slider->rect)) {
        // The pointer may be on the row's label, inside rect but too far from the bar; the value
        // then stays as it was.
        if (!slider_value_at(slider, game.mouse_x, &value))
            return;
    } else {
        return;
    }
    // The bounds are narrowed to float like the value, so all three are compared in the same
    // precision. The negated comparison sends a NaN to the lower bound.
    float v = static_cast<float>(value);
    float lo = static_cast<float>(slider->min), hi = static_cast<float>(slider->max);
    if (!(v >= lo))
        v = lo;
    if (v > hi)
        v = hi;
    slider->value = v;
}

void text_entry_handle_key(MenuTextEntry *entry, int key)
{
    char *text = entry->text;
    int length = (int)strlen(text);
    if (key == menu_keys.left || key == menu_keys.right) {
        int cursor = entry->cursor + (key == menu_keys.left ? -1 : 1);
        entry->cursor = cursor < 0 ? 0 : cursor > length ? length : cursor;
        return;
    }
    // The cursor is pulled back into the text before it serves as an offset below, where a value
    // outside 0..length would move bytes outside the string.
    if (entry->cursor > length)
        entry->cursor = length;
    if (entry->cursor < 0)
        entry->cursor = 0;
    int cursor = entry->cursor;
    if (key == 8) {
        if (cursor > 0) {
            // The count includes the terminator: in "abc" with the cursor at 2, "c" and the zero
            // move over "b", which leaves "ac" and the cursor at 1.
            memmove(text + cursor - 1, text + cursor, (size_t)(length - cursor + 1));
            entry->cursor = cursor - 1;
        }
        return;
    }
    if (key == 127) {
        if (cursor < length)
            memmove(text + cursor, text + cursor + 1, (size_t)(length - cursor));
        return;
    }
    // The character tests below are defined for unsigned char values and EOF, so other key codes
    // have to be gone before they are called.
    if (key < 0 || key > 255)
        return;
    if (!isalnum(key) && !ispunct(key) && !isblank(key))
        return;
    int max = entry->max_length;
    if (cursor >= max)
        return;
    // With max_length 4, typing x at cursor 1 of "abcd" gives keep 3: "bc" moves right, the zero
    // goes to index 4 and the text becomes "axbc". In overwrite mode a new terminator is needed
    // just when typing at the end, where the old one is overwritten.
    if (entry->insert) {
        // The characters from the cursor move right; one pushed past the end is lost.
        int keep = length < max ? length : max - 1;
        memmove(text + cursor + 1, text + cursor, (size_t)(keep - cursor));
        text[keep + 1] = '\0';
    } else if (cursor == length) {
        text[cursor + 1] = '\0';
    }
    text[cursor] = (char)key;
    entry->cursor = cursor + 1;
}
