// The menu pages: drawing the open page and handing it keys and the mouse.
#pragma once

// The key code handed to menu_handle_key in a frame in which the pointer
// moved while the left mouse button was held.
constexpr int MOUSE_DRAG_CODE = 16;

// Draws the current page (nothing while no page is open).
void menu_draw();
// True while the open page draws the message lines itself, clear of its
// title (the Multiplayer page, under its reason or its player table): the
// HUD then leaves them out of the top-left corner the title stands in.
bool menu_shows_message_lines();
// Hands a key press to the current page; ignored while menu.page_changed is set.
void menu_handle_key(int key);
// Moves the focus to the item under the pointer, once the pointer has moved.
void menu_hover_select();
// Moves the focus to the item under the pointer wherever the pointer was
// before (a click acts on the item it is made on); nothing while a binding is
// captured or when no item is under the pointer.
void menu_select_at_pointer();
