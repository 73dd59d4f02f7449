#include "menu/menu_state.h"

MenuState menu{};

namespace {

// The prompt's text lives inside the record itself, so it is pointed at in
// place rather than in a copy.
const bool menu_state_ready = [] {
    menu.page = MENU_CLOSED;
    menu.console_prompt = {"> ", 119, menu.console_prompt_text, 0, 1, {-1, -1, -1, -1}};
    menu.console_history_count = 1;
    menu.chooser_return_page = MENU_CLOSED;
    menu.chooser_title = "";
    menu.server_history_index = -1;
    for (int i = 0; i < MENU_LIST_ROWS; i++) {
        menu.demo_buttons[i] = MenuButton{nullptr, {-1, -1, -1, -1}};
        menu.chooser_buttons[i] = MenuButton{nullptr, {-1, -1, -1, -1}};
        menu.series_buttons[i] = MenuButton{nullptr, {-1, -1, -1, -1}};
    }
    return true;
}();

}  // namespace
