// Placeholder until the menu pages are built: no page draws or reacts.
#include "menu/menu.h"

void menu_draw()
{
}

void menu_handle_key(int)
{
}

void menu_hover_select()
{
}
