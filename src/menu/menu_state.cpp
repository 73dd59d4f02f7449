#include "menu/menu_state.h"

MenuState menu{};

// The prompt points into the record itself, so it is set up in place.
static const bool menu_ready = [] {
    menu.page = MENU_CLOSED;
    menu.console_prompt = {"", 119, menu.console_prompt_text, 0, 1, {-1, -1, -1, -1}};
    menu.console_history_count = 1;
    return true;
}();
