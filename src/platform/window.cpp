// The window, its GL context, display mode switches, frames, the message
// pump and message boxes, over SDL2.
//
// Everything runs on the thread that opened the window: SDL wants window
// creation and event handling on the thread that started its video, and the
// GL context is current there too.
#include "platform/kova_window.h"

#include <SDL.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <vector>

#include "platform/kova_input.h"
#include "platform/kova_log.h"
#include "platform/kova_time.h"

struct KovaWindow {
    SDL_Window *sdl = nullptr;
    KovaSurface surface{};
    int width = 0;  // client size: as asked, then kept current by size events
    int height = 0;
    int color_bits = 0;
    int fullscreen_width = 0;  // the display mode chosen for full screen
    int fullscreen_height = 0;
    std::string title;
    pthread_t open_thread{};

    // The window lock: recursive, held from kova_begin_frame to
    // kova_end_frame and around every mode switch.
    pthread_mutex_t lock;
    bool lock_made = false;
    std::atomic<pthread_t> lock_owner{};
    std::atomic<int> lock_depth{0};

    KovaInputState *input = nullptr;
    bool input_opened = false;
    bool video_started = false;
    bool destroy_watched = false;
    bool fullscreen = false;
    bool deactivated = false;  // minimised out of full screen by a focus loss
    std::atomic<bool> closing{false};
    std::atomic<int> kova_mode_switching{0};
    bool close_signalled = false;
    SDL_GLContext context = nullptr;

    // A display mode switch asked for and not yet carried out.
    std::mutex pending_mutex;
    bool pending = false;  // guarded by pending_mutex
    int pending_width = 0;
    int pending_height = 0;
    int pending_flags = 0;
    std::atomic<bool> switch_pending{false};  // set until the switch is done
};

namespace {

KovaWindow *current_window = nullptr;
KovaDisplayMode *mode_list = nullptr;
bool options_read = false;
bool option_threaded = false;
std::atomic<int> fail_lock_for_test{0};
volatile sig_atomic_t termination_signal = 0;

// --- SDL video ---

bool video_start()
{
    // The program handles SIGINT and SIGTERM itself, and a close request is
    // the game's to answer, so SDL must not turn either into a quit.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Focus changes of a full-screen window are handled below.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // A click that brings the window the focus acts where it lands, as on
    // the rest of the desktop; SDL would drop it when the focus came no more
    // than a few milliseconds before (both in one pump, after a slow frame
    // or while a track loads).
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

void video_stop()
{
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void desktop_size(int *width, int *height)
{
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
        *width = mode.w;
        *height = mode.h;
    } else {
        *width = 640;
        *height = 480;
    }
}

// A windowed client size larger than the display cannot be shown whole and
// may not be made at all (or only at the cost of a frame buffer of gigabytes):
// each side is brought down to the display's. A side of 0 or less stays, as
// it stands for the desktop size.
void fit_to_display(int *width, int *height)
{
    int display_width, display_height;
    desktop_size(&display_width, &display_height);
    int fitted_width = *width > display_width ? display_width : *width;
    int fitted_height = *height > display_height ? display_height : *height;
    if (fitted_width == *width && fitted_height == *height)
        return;
    kova_log("Window %dx%d does not fit the display %dx%d: brought down to %dx%d\n", *width, *height, display_width,
             display_height, fitted_width, fitted_height);
    *width = fitted_width;
    *height = fitted_height;
}

// --- signals ---

void on_termination(int signal_number)
{
    termination_signal = signal_number;
}

void install_signal_handlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = on_termination;
    sigemptyset(&action.sa_mask);
    // A second signal of the same kind ends the program the usual way.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int signal_number : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        sigaction(signal_number, &action, &previous);
        if (previous.sa_handler == SIG_IGN)  // e.g. started in the background
            sigaction(signal_number, &previous, nullptr);
    }
}

// --- the window lock ---

bool lock_create(KovaWindow *window)
{
    if (fail_lock_for_test.load())
        return false;
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return false;
    bool made = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                pthread_mutex_init(&window->lock, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    window->lock_made = made;
    return made;
}

void window_lock(KovaWindow *window)
{
    pthread_mutex_lock(&window->lock);
    if (window->lock_depth.fetch_add(1) == 0)
        window->lock_owner.store(pthread_self());
}

void window_unlock(KovaWindow *window)
{
    window->lock_depth.fetch_sub(1);
    pthread_mutex_unlock(&window->lock);
}

bool lock_held_here(KovaWindow *window)
{
    return window->lock_depth.load() > 0 && pthread_equal(window->lock_owner.load(), pthread_self());
}

// --- events ---

void push_close_event()
{
    long seconds, microseconds;
    kova_time_now(&seconds, &microseconds);
    kova_push_event(KOVA_EVENT_CLOSE, 1, seconds, microseconds);
}

// After SIGINT or SIGTERM: the close request goes into the event queue once,
// and from now on frames cannot be ended.
void report_termination(KovaWindow *window)
{
    if (!termination_signal || window->close_signalled)
        return;
    window->close_signalled = true;
    kova_log("Signal %d: closing the window\n", static_cast<int>(termination_signal));
    push_close_event();
}

// --- display modes ---

// The full-screen size for a request (see kova_choose_fullscreen_size).
void fullscreen_size(int width, int height, int *chosen_width, int *chosen_height)
{
    int desktop_width, desktop_height;
    desktop_size(&desktop_width, &desktop_height);
    kova_choose_fullscreen_size(kova_display_modes(), width, height, desktop_width, desktop_height, chosen_width,
                                chosen_height);
}

// Records the full-screen size for a request and puts the display and the
// window into full screen at it. Returns whether the display change worked.
bool kova_set_fullscreen_mode(KovaWindow *window, int width, int height)
{
    int chosen_width, chosen_height;
    fullscreen_size(width, height, &chosen_width, &chosen_height);
    int desktop_width, desktop_height;
    desktop_size(&desktop_width, &desktop_height);
    window->fullscreen_width = chosen_width;
    window->fullscreen_height = chosen_height;
    if (chosen_width == desktop_width && chosen_height == desktop_height)
        return SDL_SetWindowFullscreen(window->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
    // Only the size changes; the colour depth stays the desktop's.
    SDL_DisplayMode mode{};
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0)
        mode.format = desktop.format;
    mode.w = chosen_width;
    mode.h = chosen_height;
    if (SDL_SetWindowDisplayMode(window->sdl, &mode) != 0)
        return false;
    return SDL_SetWindowFullscreen(window->sdl, SDL_WINDOW_FULLSCREEN) == 0;
}

void go_fullscreen(KovaWindow *window, int width, int height)
{
    window->fullscreen = false;
    // The plain frameless window is moved over the screen first: a window
    // manager then only has to mark it full screen, and without one it
    // covers the screen all the same.
    int cover_width, cover_height;
    fullscreen_size(width, height, &cover_width, &cover_height);
    SDL_SetWindowBordered(window->sdl, SDL_FALSE);
    SDL_SetWindowPosition(window->sdl, 0, 0);
    SDL_SetWindowSize(window->sdl, cover_width, cover_height);
    if (!kova_set_fullscreen_mode(window, width, height))
        kova_log("Can't change the display mode: %s\n", SDL_GetError());
    SDL_ShowWindow(window->sdl);
    SDL_RaiseWindow(window->sdl);
    window->fullscreen = true;
}

void go_windowed(KovaWindow *window, int width, int height)
{
    window->fullscreen = false;
    SDL_HideWindow(window->sdl);
    if (SDL_SetWindowFullscreen(window->sdl, 0) != 0)
        kova_log("Can't change the display mode: %s\n", SDL_GetError());
    SDL_SetWindowBordered(window->sdl, SDL_TRUE);
    SDL_SetWindowResizable(window->sdl, SDL_TRUE);
    SDL_SetWindowAlwaysOnTop(window->sdl, SDL_FALSE);
    int client_width = width, client_height = height;
    if (width <= 0 || height <= 0)
        desktop_size(&client_width, &client_height);
    else
        fit_to_display(&client_width, &client_height);
    SDL_SetWindowSize(window->sdl, client_width, client_height);
    SDL_ShowWindow(window->sdl);
    // The frame goes to the top left corner of the screen.
    int top = 0, left = 0;
    if (SDL_GetWindowBordersSize(window->sdl, &top, &left, nullptr, nullptr) != 0)
        top = left = 0;
    SDL_SetWindowPosition(window->sdl, left, top);
}

// Carries out the last display mode asked for. Runs on the window's thread
// with no frame in progress there.
void apply_pending_switch(KovaWindow *window)
{
    int width, height, flags;
    {
        std::lock_guard<std::mutex> guard(window->pending_mutex);
        if (!window->pending)
            return;
        window->pending = false;
        width = window->pending_width;
        height = window->pending_height;
        flags = window->pending_flags;
    }
    window_lock(window);
    window->kova_mode_switching.store(1);
    if (flags & KOVA_WINDOW_FULLSCREEN)
        go_fullscreen(window, width, height);
    else
        go_windowed(window, width, height);
    window->deactivated = false;
    window->kova_mode_switching.store(0);
    {
        std::lock_guard<std::mutex> guard(window->pending_mutex);
        if (!window->pending)
            window->switch_pending.store(false);
    }
    window_unlock(window);
}

// A full-screen window that loses the focus gives the display back and
// minimises; getting the focus back puts it into full screen again.
void focus_changed(KovaWindow *window, bool gained)
{
    if (!window->fullscreen)
        return;
    if (gained && !window->deactivated)
        return;
    window_lock(window);
    window->kova_mode_switching.store(1);
    if (gained) {
        window->deactivated = false;
        go_fullscreen(window, window->fullscreen_width, window->fullscreen_height);
    } else {
        window->deactivated = true;
        SDL_MinimizeWindow(window->sdl);  // SDL restores the desktop mode
    }
    window->kova_mode_switching.store(0);
    window_unlock(window);
}

void window_event(KovaWindow *window, const SDL_WindowEvent &event)
{
    switch (event.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (window->context) {
            window_lock(window);
            window->width = event.data1;
            window->height = event.data2;
            window_unlock(window);
        } else {
            window->width = event.data1;
            window->height = event.data2;
        }
        kova_log("WM_SIZE message %dx%d\n", event.data1, event.data2);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        // The window stays open: the game decides what a close request does.
        push_close_event();
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        focus_changed(window, true);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        focus_changed(window, false);
        break;
    default:
        // Exposure needs no painting: the next frame redraws everything.
        break;
    }
}

// --- opening and closing ---

// A window destroyed by another program ends the program: nothing can be
// drawn into it again. The event is watched as SDL queues it, and the X errors
// about the dead window too, since SDL may trip over it before the event is
// read.
void window_destroyed_from_outside()
{
    kova_log("Unexpected destroy message!\n");
    std::exit(1);
}

int watch_destroy(void *userdata, SDL_Event *event)
{
    auto *window = static_cast<KovaWindow *>(userdata);
    if (!window->closing.load() && kova_window_system_destroyed(event, window->sdl))
        window_destroyed_from_outside();
    return 0;
}

void set_gl_attributes(int color_bits, int alpha_bits, int depth_bits, int stencil_bits, int accum_bits)
{
    auto at_least_zero = [](int bits) { return bits > 0 ? bits : 0; };
    SDL_GL_ResetAttributes();
    int red, green, blue;
    kova_gl_color_sizes(color_bits, &red, &green, &blue);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, red);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, green);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, blue);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, at_least_zero(alpha_bits));
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, at_least_zero(depth_bits));
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, at_least_zero(stencil_bits));
    int accum = at_least_zero(accum_bits);
    int accum_channel = accum > 0 && accum < 4 ? 1 : accum / 4;
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, accum_channel);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, accum_channel);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, accum_channel);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, accum_channel);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Display lists, immediate mode and the fixed-function pipeline.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
}

bool create_platform_window(KovaWindow *window, int alpha_bits, int depth_bits, int stencil_bits, int accum_bits)
{
    if (!video_start()) {
        kova_error("Can't register window class\n");
        kova_log("SDL: %s\n", SDL_GetError());
        return false;
    }
    window->video_started = true;
    // On X11 the GL visual is chosen when the window is made.
    set_gl_attributes(window->color_bits, alpha_bits, depth_bits, stencil_bits, accum_bits);
    if (window->width <= 0 || window->height <= 0)
        desktop_size(&window->width, &window->height);
    else if (!window->fullscreen)
        fit_to_display(&window->width, &window->height);
    kova_log("Creating window\n");
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    flags |= window->fullscreen ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE;
    window->sdl = SDL_CreateWindow(window->title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   window->width, window->height, flags);
    if (!window->sdl) {
        kova_error("Can't create window!\n");
        kova_log("SDL: %s\n", SDL_GetError());
        return false;
    }
    SDL_AddEventWatch(watch_destroy, window);
    kova_window_system_watch(window->sdl, window_destroyed_from_outside);
    window->destroy_watched = true;
    if (!lock_create(window)) {
        kova_error("Can't create window lock\n");
        return false;
    }
    if (window->fullscreen)
        go_fullscreen(window, window->width, window->height);
    else
        SDL_ShowWindow(window->sdl);
    SDL_RaiseWindow(window->sdl);
    return true;
}

bool create_context(KovaWindow *window)
{
    kova_log("Creating OpenGL context\n");
    window->context = SDL_GL_CreateContext(window->sdl);
    if (!window->context) {
        kova_log("Couldn't create OpenGL context\n");
        kova_log("SDL: %s\n", SDL_GetError());
        return false;
    }
    if (SDL_GL_MakeCurrent(window->sdl, window->context) != 0) {
        kova_log("SDL: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

void release_window(KovaWindow *window)
{
    if (window->lock_made) {
        // Closing from inside a frame (the out-of-memory stop) must not leave
        // the lock held while it is destroyed.
        while (lock_held_here(window))
            window_unlock(window);
        pthread_mutex_destroy(&window->lock);
        window->lock_made = false;
    }
    if (window->input_opened) {
        kova_input_close(window);
        window->input_opened = false;
    }
    if (window->destroy_watched) {
        kova_window_system_unwatch();
        SDL_DelEventWatch(watch_destroy, window);
        window->destroy_watched = false;
    }
    if (window->sdl) {
        kova_log("Destroying window\n");
        if (window->fullscreen)
            SDL_SetWindowFullscreen(window->sdl, 0);
        SDL_DestroyWindow(window->sdl);
        window->sdl = nullptr;
    }
    if (window->video_started) {
        video_stop();
        window->video_started = false;
    }
    kova_log("Window shutdown complete\n");
    if (current_window == window)
        current_window = nullptr;
}

bool display_available()
{
    const char *no_box = std::getenv("KOVA_NO_MESSAGE_BOX");
    if (no_box && *no_box)
        return false;
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

const KovaDisplayMode *kova_display_modes()
{
    if (mode_list)
        return mode_list;
    KovaModeInfo desktop{};
    bool have_desktop = false;
    std::vector<KovaModeInfo> found;
    if (video_start()) {
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            desktop = {mode.w, mode.h, static_cast<int>(SDL_BITSPERPIXEL(mode.format)), mode.refresh_rate};
            have_desktop = true;
        }
        int count = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < count; i++) {
            if (SDL_GetDisplayMode(0, i, &mode) == 0)
                found.push_back({mode.w, mode.h, static_cast<int>(SDL_BITSPERPIXEL(mode.format)), mode.refresh_rate});
        }
        video_stop();
    } else {
        kova_log("Can't list the display modes: %s\n", SDL_GetError());
    }
    mode_list = kova_build_mode_list(have_desktop ? &desktop : nullptr, found.data(), static_cast<int>(found.size()));
    return mode_list;
}

KovaWindow *kova_open_window(const char *title, int width, int height, int flags, int alpha_bits, int depth_bits,
                             int stencil_bits, int accum_bits)
{
    auto *window = new (std::nothrow) KovaWindow;
    if (!window)
        return nullptr;
    window->title = title ? title : "";
    kova_display_modes();
    if (!options_read) {
        options_read = true;
        option_threaded = kova_option_bool("threaded", 0) != 0;
        kova_log("Options:\n");
        kova_log("%10s [%s]\n", "threaded:", option_threaded ? "on" : "off");
        if (option_threaded)
            kova_log("The threaded option is not available here: the window runs on the calling thread\n");
    }
    window->width = width;
    window->height = height;
    window->color_bits = flags & KOVA_WINDOW_COLOR_BITS;
    window->fullscreen = (flags & KOVA_WINDOW_FULLSCREEN) != 0;
    window->open_thread = pthread_self();

    if (!create_platform_window(window, alpha_bits, depth_bits, stencil_bits, accum_bits)) {
        release_window(window);
        delete window;
        return nullptr;
    }
    current_window = window;
    kova_input_open(window);
    window->input_opened = true;
    if (!create_context(window)) {
        kova_close_window(window);
        return nullptr;
    }
    install_signal_handlers();
    return window;
}

void kova_close_window(KovaWindow *window)
{
    if (!window)
        return;
    if (window->context) {
        kova_log("Deleting OpenGL context\n");
        SDL_GL_MakeCurrent(window->sdl, nullptr);
        SDL_GL_DeleteContext(window->context);
        window->context = nullptr;
    }
    window->closing.store(true);
    release_window(window);
    delete window;
}

KovaWindow *kova_current_window()
{
    return current_window;
}

KovaSurface *kova_begin_frame(KovaWindow *window)
{
    if (!window || !window->context || window->closing.load())
        return nullptr;
    if (window->switch_pending.load()) {
        // The switch asked for is carried out now; this frame is skipped.
        if (pthread_equal(window->open_thread, pthread_self()) && !lock_held_here(window))
            apply_pending_switch(window);
        return nullptr;
    }
    if (SDL_GetWindowFlags(window->sdl) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN))
        return nullptr;
    window_lock(window);
    if (window->kova_mode_switching.load()) {
        window_unlock(window);
        return nullptr;
    }
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window->sdl, &width, &height);
    if (width <= 0 || height <= 0) {
        width = window->width;
        height = window->height;
    }
    window->surface = {nullptr, width, height, 0, 0};
    return &window->surface;
}

int kova_end_frame(KovaWindow *window)
{
    if (!window || !window->context)
        return 0;
    SDL_GL_SwapWindow(window->sdl);
    if (lock_held_here(window))
        window_unlock(window);
    // After SIGINT or SIGTERM the window counts as gone, so the main loop
    // ends and the program shuts down in order.
    if (termination_signal) {
        report_termination(window);
        return 0;
    }
    return 1;
}

int kova_set_display_mode(KovaWindow *window, int width, int height, int flags)
{
    if (!window)
        return 1;
    std::lock_guard<std::mutex> guard(window->pending_mutex);
    window->pending = true;
    window->pending_width = width > 0 ? width : 0;
    window->pending_height = height > 0 ? height : 0;
    window->pending_flags = flags;
    window->switch_pending.store(true);
    return 1;
}

void kova_pump_messages(KovaWindow *window)
{
    if (!window || window->closing.load() || !window->sdl)
        return;
    Uint32 id = SDL_GetWindowID(window->sdl);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_WINDOWEVENT:
            if (event.window.windowID == id)
                window_event(window, event.window);
            break;
        case SDL_QUIT:
            push_close_event();
            break;
        default:
            kova_input_sdl_event(window, &event);
            break;
        }
    }
    report_termination(window);
    if (window->switch_pending.load() && pthread_equal(window->open_thread, pthread_self()) &&
        !lock_held_here(window))
        apply_pending_switch(window);
}

int kova_termination_signal()
{
    return termination_signal;
}

SDL_Window *kova_window_sdl(const KovaWindow *window)
{
    return window ? window->sdl : nullptr;
}

KovaInputState *kova_window_input(const KovaWindow *window)
{
    return window ? window->input : nullptr;
}

void kova_window_set_input(KovaWindow *window, KovaInputState *state)
{
    if (window)
        window->input = state;
}

void kova_window_test_fail_lock(int fail)
{
    fail_lock_for_test.store(fail);
}

void kova_message_box(const char *title, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!title)
        title = "";
    if (display_available() && SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0)
        return;
    size_t length = std::strlen(text);
    bool newline = length > 0 && text[length - 1] == '\n';
    std::fprintf(stderr, "%s: %s%s", title, text, newline ? "" : "\n");
}
