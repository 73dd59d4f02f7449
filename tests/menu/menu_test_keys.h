// The menu's keys in the menu tests: key codes as the platform gives them
// (characters are their own codes), and the menu set to use them.
#pragma once

#include "game/controls.h"

namespace menutest {

constexpr int UP = 0x1148, DOWN = 0x1150, LEFT = 0x114B, RIGHT = 0x114D, ENTER = 0x101C, KP_ENTER = 0x111C,
              CLICK = 0x2000;

inline void use_menu_keys()
{
    menu_keys.up = UP;
    menu_keys.down = DOWN;
    menu_keys.left = LEFT;
    menu_keys.right = RIGHT;
    menu_keys.enter = ENTER;
    menu_keys.keypad_enter = KP_ENTER;
    menu_keys.cursor_left = CLICK;
}

}  // namespace menutest
