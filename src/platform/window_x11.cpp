// The X side of the window: noticing that another program destroyed it.
// Kept apart because the X headers define many short macro names.
#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>
#include <dlfcn.h>

#include "platform/kova_window.h"

#if defined(SDL_VIDEO_DRIVER_X11)

namespace {

using ErrorHandler = int (*)(Display *, XErrorEvent *);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler);

std::atomic<unsigned long> watched_window{0};
void (*window_gone)() = nullptr;
SetErrorHandler set_error_handler = nullptr;
ErrorHandler previous_handler = nullptr;
bool handler_installed = false;

unsigned long x_window_of(SDL_Window *window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

// SDL goes on using its window after another program destroyed it, and the
// first request that names it fails; the X library's own handler would then
// end the program without a word in the log.
int on_x_error(Display *display, XErrorEvent *error)
{
    unsigned long window = watched_window.load();
    if (window && error->resourceid == window && (error->error_code == BadWindow || error->error_code == BadDrawable) &&
        window_gone)
        window_gone();
    return previous_handler ? previous_handler(display, error) : 0;
}

}  // namespace

int kova_window_system_destroyed(const SDL_Event *event, SDL_Window *window)
{
    if (!event || event->type != SDL_SYSWMEVENT || !event->syswm.msg)
        return 0;
    const SDL_SysWMmsg *message = event->syswm.msg;
    if (message->subsystem != SDL_SYSWM_X11 || message->msg.x11.event.type != DestroyNotify)
        return 0;
    unsigned long id = x_window_of(window);
    return id && message->msg.x11.event.xdestroywindow.window == id;
}

void kova_window_system_watch(SDL_Window *window, void (*gone)())
{
    unsigned long id = x_window_of(window);
    if (!id)
        return;
    if (!set_error_handler)
        set_error_handler = reinterpret_cast<SetErrorHandler>(dlsym(RTLD_DEFAULT, "XSetErrorHandler"));
    if (!set_error_handler)
        return;
    window_gone = gone;
    watched_window.store(id);
    if (!handler_installed) {
        previous_handler = set_error_handler(on_x_error);
        handler_installed = true;
    }
}

void kova_window_system_unwatch()
{
    watched_window.store(0);
    if (!handler_installed)
        return;
    // Put the handler back only when no one replaced ours meanwhile.
    ErrorHandler current = set_error_handler(previous_handler);
    if (current != on_x_error)
        set_error_handler(current);
    handler_installed = false;
}

#else

int kova_window_system_destroyed(const SDL_Event *, SDL_Window *)
{
    return 0;
}

void kova_window_system_watch(SDL_Window *, void (*)())
{
}

void kova_window_system_unwatch()
{
}

#endif
