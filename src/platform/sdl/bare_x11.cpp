#include "platform/sdl/bare_x11.hpp"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xproto.h>
#endif

namespace lighttrap {

#if defined(SDL_VIDEO_DRIVER_X11)

namespace {

struct X11Window {
  Display* display = nullptr;
  Window window = 0;
};

bool x11WindowOf(SDL_Window* window, X11Window& out) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    return false;
  }
  out.display = info.info.x11.display;
  out.window = info.info.x11.window;
  return true;
}

// Xlib takes plain functions without user data, so the handlers they pass errors on to live
// here: Xlib's own, found before SDL starts, and SDL's, which passes errors on to the one it found.
XErrorHandler beneathSdl = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
XErrorHandler aboveSdl = nullptr;    // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

bool isGoneWindow(const XErrorEvent* error) {
  return error->error_code == BadWindow && error->request_code == X_SendEvent;
}
int toleratingBeneathSdl(Display* display, XErrorEvent* error) {
  return isGoneWindow(error) ? 0 : beneathSdl(display, error);
}
// On top while SDL runs, so that a gone window does not set off SDL's own handler, which would
// first put the screen modes back as if the program were failing.
int toleratingAboveSdl(Display* display, XErrorEvent* error) {
  return isGoneWindow(error) ? 0 : aboveSdl(display, error);
}

}  // namespace

void tolerateGoneWindowsBeforeSdl() {
  if (beneathSdl == nullptr) beneathSdl = XSetErrorHandler(toleratingBeneathSdl);
}

void tolerateGoneWindowsAboveSdl() {
  if (aboveSdl == nullptr) aboveSdl = XSetErrorHandler(toleratingAboveSdl);
}

bool onBareX11(SDL_Window* window) {
  X11Window x;
  if (!x11WindowOf(window, x)) return false;
  const Atom check = XInternAtom(x.display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return true;  // no manager has run on this server
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(x.display, DefaultRootWindow(x.display), check, 0, 1, False,
                                        XA_WINDOW, &type, &format, &count, &after, &data);
  if (data != nullptr) XFree(data);
  return !(status == Success && type == XA_WINDOW && count == 1);
}

void placeOnBareX11(SDL_Window* window, const SDL_Rect& where) {
  X11Window x;
  if (!x11WindowOf(window, x)) return;
  XMoveResizeWindow(x.display, x.window, where.x, where.y, static_cast<unsigned>(where.w),
                    static_cast<unsigned>(where.h));
  XRaiseWindow(x.display, x.window);
  XFlush(x.display);
}

#else

void tolerateGoneWindowsBeforeSdl() {}
void tolerateGoneWindowsAboveSdl() {}
bool onBareX11(SDL_Window* /*window*/) {
  return false;
}
void placeOnBareX11(SDL_Window* /*window*/, const SDL_Rect& /*where*/) {}

#endif

}  // namespace lighttrap
