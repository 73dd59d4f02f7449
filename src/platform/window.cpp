// Placeholder until the window is built: there is never a window.
#include <cstdarg>
#include <cstdio>

#include "platform/kova_window.h"

KovaWindow *kova_current_window()
{
    return nullptr;
}

void kova_close_window(KovaWindow *)
{
}

void kova_pump_messages(KovaWindow *)
{
}

void kova_message_box(const char *title, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "%s: %s\n", title, text);
}
