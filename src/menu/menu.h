// The menu pages: drawing the open page and handing it keys and the mouse.
#pragma once

// The key code handed to menu_handle_key in a frame in which the pointer
// moved while the left mouse button was held.
constexpr int MOUSE_DRAG_CODE = 16;

// Draws the current page (nothing while no page is open).
void menu_draw();
// Hands a key press to the current page; ignored while menu.page_changed is set.
void menu_handle_key(int key);
// Moves the focus to the item under the pointer.
void menu_hover_select();
