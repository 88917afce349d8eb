// Full screen on an X server that no window manager runs (a kiosk, xinit): there SDL's full
// screen changes nothing but SDL's own idea of the size, and waits 0.1 s for a manager that never
// answers. The window is placed over the display directly instead.
#pragma once

#include <SDL_rect.h>
#include <SDL_video.h>

namespace lighttrap {

/// True when `window` is on an X server without a window manager, that is without the
/// _NET_SUPPORTING_WM_CHECK window that managers following the freedesktop.org rules name.
bool onBareX11(SDL_Window* window);

/// Lets the program outlive an X error on a window that is already gone. SDL wakes its event
/// wait by sending a message to a window; when that window goes away first (the program ending
/// while it waited for a key), Xlib's default handler would end the process with exit code 1,
/// which here means "no display". Every other error still reaches the handlers as before. Called
/// once before SDL_Init: SDL keeps the handler it finds and puts it back before it closes the
/// display, whose last flush is where such an error arrives at the end.
void tolerateGoneWindowsBeforeSdl();
/// The same on top of SDL's own handler, once SDL has started.
void tolerateGoneWindowsAboveSdl();

/// Moves and sizes the window at once, without waiting: a bare server does as asked, and SDL
/// learns the new size from the server's events.
void placeOnBareX11(SDL_Window* window, const SDL_Rect& where);

}  // namespace lighttrap
