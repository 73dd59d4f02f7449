#include "menu/menu_state.h"

MenuState menu = {MENU_CLOSED, 0, nullptr, 0, {0, 0}, 0, {}, 0, nullptr, nullptr, 0, {}, nullptr, nullptr};
