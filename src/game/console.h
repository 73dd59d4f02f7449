// The console page's keys: editing and running the prompt.
#pragma once

// A key press on the console page.
void console_handle_key(int key);
