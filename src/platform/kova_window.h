// KOVA window, GL context and display modes.
#pragma once

struct KovaWindow;

// The window opened by kova_open_window and not yet closed, or NULL.
KovaWindow *kova_current_window();
void kova_close_window(KovaWindow *window);

// Dispatches the window's pending messages (called at every event read).
void kova_pump_messages(KovaWindow *window);

// A modal box with one OK button; without a display the title and text go to
// standard error and nothing blocks.
void kova_message_box(const char *title, const char *format, ...) __attribute__((format(printf, 2, 3)));
