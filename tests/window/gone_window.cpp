// Ends SDL while a message to an X window already gone is still unanswered, as SDL's own wake-up
// message can be when the window program ends at a key wait. Done in the order the window back
// end uses; the process must end with its own exit code (0), not Xlib's exit code 1.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "platform/sdl/bare_x11.hpp"

int main() {
  lighttrap::tolerateGoneWindowsBeforeSdl();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 2;
  lighttrap::tolerateGoneWindowsAboveSdl();
  SDL_Window* window = SDL_CreateWindow("gone", 0, 0, 64, 64, 0);
  if (window == nullptr) return 2;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 2;
  Display* display = info.info.x11.display;
  SDL_DestroyWindow(window);
  XSync(display, False);
  // Unflushed: the error comes back only when SDL flushes the display as it closes it.
  const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = gone;
  message.xclient.format = 32;
  XSendEvent(display, gone, False, NoEventMask, &message);
  SDL_Quit();
  return 0;
}
