#include "menu/widgets.h"

#include <cctype>
#include <cstring>

#include "game/controls.h"

void text_entry_handle_key(MenuTextEntry *entry, int key)
{
    char *text = entry->text;
    int length = (int)strlen(text);
    if (key == menu_keys.left || key == menu_keys.right) {
        int cursor = entry->cursor + (key == menu_keys.left ? -1 : 1);
        entry->cursor = cursor < 0 ? 0 : cursor > length ? length : cursor;
        return;
    }
    if (entry->cursor > length)
        entry->cursor = length;
    if (entry->cursor < 0)
        entry->cursor = 0;
    int cursor = entry->cursor;
    if (key == 8) {
        if (cursor > 0) {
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
    if (key < 0 || key > 255)
        return;
    if (!isalnum(key) && !ispunct(key) && !isblank(key))
        return;
    int max = entry->max_length;
    if (cursor >= max)
        return;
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
