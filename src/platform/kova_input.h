// KOVA input events, button and axis names, input devices.
#pragma once

union SDL_Event;
struct KovaWindow;

// The user asked to close the window (pressed).
constexpr int KOVA_EVENT_CLOSE = 0xDEAD;

// Called by the window: open the input devices and build the axis-name list
// when the window opens, close them when it closes.
void kova_input_open(KovaWindow *window);
void kova_input_close(KovaWindow *window);

// Called by the window's message pump for every SDL event it does not handle
// itself (keys, text, mouse buttons, joystick events, ...).
void kova_input_sdl_event(KovaWindow *window, const SDL_Event *event);

// Queues an event for the open window, stamped with a kova_time_now reading.
void kova_push_event(int code, int pressed, long seconds, long microseconds);
