// The X server's own times of key and button events. SDL passes each X event
// on as a window-system event just before the key or button event it makes
// from it; only the X event knows when the input really happened. Kept apart
// because the X headers define many short macro names.
#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/kova_input.h"

int kova_window_system_event_time(const SDL_Event *event, int *kind, int *button, uint32_t *time)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    if (event->type != SDL_SYSWMEVENT || !event->syswm.msg)
        return 0;
    const SDL_SysWMmsg *message = event->syswm.msg;
    if (message->subsystem != SDL_SYSWM_X11)
        return 0;
    const XEvent &x = message->msg.x11.event;
    switch (x.type) {
    case KeyPress:
    case KeyRelease:
        if (x.xkey.send_event)
            return 0;
        *kind = x.type == KeyPress ? 0 : 1;
        *button = 0;
        *time = static_cast<uint32_t>(x.xkey.time);
        return 1;
    case ButtonPress:
    case ButtonRelease:
        if (x.xbutton.send_event)
            return 0;
        *kind = x.type == ButtonPress ? 2 : 3;
        *button = static_cast<int>(x.xbutton.button);
        *time = static_cast<uint32_t>(x.xbutton.time);
        return 1;
    case MotionNotify:
    case EnterNotify:
    case LeaveNotify:
    case PropertyNotify: {
        bool sent = x.type == MotionNotify ? x.xmotion.send_event
                    : x.type == PropertyNotify ? x.xproperty.send_event
                                               : x.xcrossing.send_event;
        if (sent)
            return 0;
        *kind = 4;
        *button = 0;
        *time = static_cast<uint32_t>(x.type == MotionNotify     ? x.xmotion.time
                                      : x.type == PropertyNotify ? x.xproperty.time
                                                                 : x.xcrossing.time);
        return 1;
    }
    default:
        return 0;
    }
#else
    (void)event;
    (void)kind;
    (void)button;
    (void)time;
    return 0;
#endif
}
