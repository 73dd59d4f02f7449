#include "menu/menu_state.h"

MenuState menu = [] {
    MenuState m{};
    m.page = MENU_CLOSED;
    m.console_prompt = {"", 119, m.console_prompt_text, 0, 1, {-1, -1, -1, -1}};
    m.console_history_count = 1;
    return m;
}();
