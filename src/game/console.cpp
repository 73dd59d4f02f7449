// The console page's keys. For now the prompt is only edited; running its
// line and the history come with the console commands.
#include "game/console.h"

#include "menu/menu_state.h"
#include "menu/widgets.h"

void console_handle_key(int key)
{
    text_entry_handle_key(&menu.console_prompt, key);
}
