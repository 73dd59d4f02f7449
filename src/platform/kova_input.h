// KOVA input events, button and axis names, input devices.
#pragma once

union SDL_Event;
struct KovaWindow;

// Called by the window: open the input devices and build the axis-name list
// when the window opens, close them when it closes.
void kova_input_open(KovaWindow *window);
void kova_input_close(KovaWindow *window);

// Called by the window's message pump for every SDL event it does not handle
// itself (keys, text, mouse buttons, joystick events, ...).
void kova_input_sdl_event(KovaWindow *window, const SDL_Event *event);
