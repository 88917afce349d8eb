// The only files that know SDL: this one and its neighbours in sdl/.
#include "platform/sdl/sdl_platform.hpp"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "platform/sdl/bare_x11.hpp"
#include "platform/sdl/sdl_keys.hpp"

namespace lighttrap {

namespace {

// Without XDG_RUNTIME_DIR (or a WAYLAND_DISPLAY that is a path) no Wayland compositor can be
// reached, and libwayland says so on stderr when SDL tries one: on a machine without a display
// that line would stand before the program's own error. SDL then tries every other driver.
void skipUnreachableWayland() {
  if (SDL_getenv("SDL_VIDEODRIVER") != nullptr || SDL_getenv("XDG_RUNTIME_DIR") != nullptr) return;
  const char* display = SDL_getenv("WAYLAND_DISPLAY");
  if (display != nullptr && display[0] == '/') return;
  std::string drivers;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    const std::string_view name = SDL_GetVideoDriver(i);
    if (name == "wayland") continue;
    if (!drivers.empty()) drivers += ',';
    drivers += name;
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr auto kSixtyHertz = std::chrono::nanoseconds(1'000'000'000 / 60);
constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER, without pulling in the GL headers

std::array<std::uint32_t, 16> paletteIn(const SDL_PixelFormat* format) {
  std::array<std::uint32_t, 16> pixels{};
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    pixels[i] = SDL_MapRGB(format, kPalette[i].r, kPalette[i].g, kPalette[i].b);
  }
  return pixels;
}

std::array<std::uint32_t, 16> argbPalette() {
  std::array<std::uint32_t, 16> pixels{};
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    const Rgb& c = kPalette[i];
    pixels[i] = 0xFF000000U | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
  }
  return pixels;
}

// SDL renders through OpenGL wherever OpenGL exists, even where OpenGL is a rasterizer on the CPU
// (Mesa's llvmpipe and softpipe, SwiftShader), which costs far more than copying pixels to the
// window. Only the renderer's own name tells them apart from a GPU: environment variables such as
// LIBGL_ALWAYS_SOFTWARE cover only one of the ways to end up there. No OpenGL at all counts as
// software too.
bool openGlIsSoftware() {
  SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
  if (probe == nullptr) return true;
  bool software = true;
  if (SDL_GLContext context = SDL_GL_CreateContext(probe); context != nullptr) {
    using GetString = const unsigned char* (*)(unsigned);
    const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString != nullptr ? getString(kGlRenderer) : nullptr;
    if (name != nullptr) {
      const std::string_view renderer(reinterpret_cast<const char*>(name));
      software = false;
      for (const std::string_view cpu : {"llvmpipe", "softpipe", "SwiftShader", "Software"}) {
        software = software || renderer.find(cpu) != std::string_view::npos;
      }
    }
    SDL_GL_DeleteContext(context);
  }
  SDL_DestroyWindow(probe);
  return software;
}

// LIGHTTRAP_PRESENT=surface or =renderer chooses the path, for comparing them on one machine.
bool surfaceWanted() {
  const char* value = SDL_getenv("LIGHTTRAP_PRESENT");
  const std::string_view forced = value != nullptr ? value : "";
  if (forced == "surface") return true;
  if (forced == "renderer") return false;
  return openGlIsSoftware();
}

bool statsWanted() {
  const char* value = SDL_getenv("LIGHTTRAP_STATS");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

struct SdlPlatform::Window {
  SDL_Window* window = nullptr;
  // The texture path, where a GPU scales and shows the picture.
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  // The surface path: converted pixels copied to the window as they are.
  bool surfacePath = false;
  SDL_Surface* surface = nullptr;  // SDL's, valid until the window's size changes
  bool retarget = true;            // the surface or output size may have changed
  std::vector<SDL_Rect> rects;

  ~Window() {
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
  }
};

SdlPlatform::SdlPlatform() : PacedPlatform(kSixtyHertz), converter_(argbPalette()) {}

SdlPlatform::~SdlPlatform() {
  if (stats_ && window_ != nullptr) {
    // Time spent waiting for a key (a halt, the prompt) is left out of the rates.
    const double seconds =
        std::chrono::duration<double>(Clock::now() - opened_ - timeWaited()).count();
    std::fprintf(
        stderr,
        "lighttrap: %llu steps, %llu frames in %.2f s running: %.1f steps/s, %.1f frames/s, "
        "%s\n",
        static_cast<unsigned long long>(stepsRun()), static_cast<unsigned long long>(framesShown()),
        seconds, static_cast<double>(stepsRun()) / seconds,
        static_cast<double>(framesShown()) / seconds,
        window_->surfacePath ? "window surface" : "renderer");
  }
  window_.reset();
  SDL_Quit();
}

bool SdlPlatform::openScreen(int& width, int& height) {
  skipUnreachableWayland();
  tolerateGoneWindowsBeforeSdl();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  // With no display SDL falls back on drivers that show nothing; only asked for by name do they
  // count as a screen.
  const std::string_view driver = SDL_GetCurrentVideoDriver();
  if ((driver == "offscreen" || driver == "dummy") && SDL_getenv("SDL_VIDEODRIVER") == nullptr) {
    return false;
  }
  if (driver == "x11") tolerateGoneWindowsAboveSdl();
  auto w = std::make_unique<Window>();
  w->surfacePath = surfaceWanted();
  // Without it even the window surface is an OpenGL texture.
  if (w->surfacePath) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Hidden until full screen, which a hidden window takes without a round of resizes.
  w->window = SDL_CreateWindow("lighttrap", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth,
                               kHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (w->window == nullptr) return false;
  SDL_SetWindowMinimumSize(w->window, kMinWindowWidth, kMinWindowHeight);
  window_ = std::move(w);
  if (!window_->surfacePath && !createRenderer()) return false;
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window_->window), &mode) == 0 &&
      mode.refresh_rate > 0) {
    setFrameInterval(std::chrono::nanoseconds(1'000'000'000 / mode.refresh_rate));
  }
  setFullScreen(true);
  SDL_ShowWindow(window_->window);
  SDL_StartTextInput();
  width = kWidth;
  height = kHeight;
  stats_ = statsWanted();
  opened_ = Clock::now();
  restartPace(opened_);
  return true;
}

bool SdlPlatform::createRenderer() {
  Window& w = *window_;
  w.surfacePath = false;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");  // sharp square pixels
  w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (w.renderer == nullptr) w.renderer = SDL_CreateRenderer(w.window, -1, 0);
  if (w.renderer == nullptr) return false;
  w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                kWidth, kHeight);
  if (w.texture == nullptr) return false;
  texturePixels_.assign(static_cast<std::size_t>(kWidth) * kHeight, 0);
  converter_.setPalette(argbPalette());
  w.retarget = true;
  return true;
}

// Out of full screen the window takes the picture's size, or the display's usable area where that
// is smaller, so that it never lands partly off the screen.
void SdlPlatform::setFullScreen(bool on) {
  fullScreen_ = on;
  SDL_Window* window = window_->window;
  const int displayIndex = SDL_GetWindowDisplayIndex(window);
  SDL_Rect usable{};
  const bool known = SDL_GetDisplayUsableBounds(displayIndex, &usable) == 0;
  const WindowPlace place =
      windowedPlace(WindowPlace{usable.x, usable.y, usable.w, usable.h}, kWidth, kHeight);
  if (!onBareX11(window)) {
    SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (!on && known) {
      SDL_SetWindowSize(window, place.width, place.height);
      SDL_SetWindowPosition(window, place.x, place.y);
    }
    return;
  }
  // No manager to grant full screen: cover the display, or go back to a centred window.
  SDL_Rect display;
  if (SDL_GetDisplayBounds(displayIndex, &display) != 0) return;
  if (!on) {
    const WindowPlace inside =
        windowedPlace(known ? WindowPlace{usable.x, usable.y, usable.w, usable.h}
                            : WindowPlace{display.x, display.y, display.w, display.h},
                      kWidth, kHeight);
    display = SDL_Rect{inside.x, inside.y, inside.width, inside.height};
  }
  placeOnBareX11(window, display);
}

void SdlPlatform::collectKeys(Keyboard& keyboard) {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    switch (event.type) {
      case SDL_QUIT:  // the window closed, or Ctrl+C in the terminal
        throw ProgramEnd{0};
      case SDL_KEYDOWN:
        if (isFullScreenKey(event.key.keysym.sym, event.key.keysym.mod)) {
          setFullScreen(!fullScreen_);
        } else if (const auto key = keystrokeOf(event.key.keysym.sym, event.key.keysym.mod)) {
          keyboard.push(*key);
        }
        break;
      case SDL_TEXTINPUT:
        // Ctrl and Alt combinations were taken as keys above.
        if ((SDL_GetModState() & (KMOD_CTRL | KMOD_ALT)) == 0) {
          for (const char* c = event.text.text; *c != '\0'; ++c) {
            const auto code = static_cast<unsigned char>(*c);
            if (code >= 32 && code < 127) keyboard.push(character(code));
          }
        }
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            event.window.event == SDL_WINDOWEVENT_RESIZED) {
          window_->retarget = true;
        }
        exposed_ = true;
        break;
      default: break;
    }
  }
}

void SdlPlatform::present(const Raster& screen) {
  if (window_->surfacePath) {
    presentToSurface(screen);
  } else {
    presentToTexture(screen);
  }
  exposed_ = false;
}

void SdlPlatform::presentToSurface(const Raster& screen) {
  Window& w = *window_;
  SDL_Surface* surface = SDL_GetWindowSurface(w.window);
  if (surface == nullptr) return;
  if (w.retarget || surface != w.surface || surface->w != targetWidth_ ||
      surface->h != targetHeight_) {
    w.retarget = false;
    w.surface = surface;
    if (surface->format->BytesPerPixel != 4) {
      // A display of another depth: let SDL convert, through a renderer.
      if (createRenderer()) presentToTexture(screen);
      return;
    }
    targetWidth_ = surface->w;
    targetHeight_ = surface->h;
    layout_ = layOut(targetWidth_, targetHeight_, kWidth, kHeight);
    converter_.setPalette(paletteIn(surface->format));
  }
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  const auto& changed = converter_.convert(screen.pixels(), kWidth, kHeight, layout_,
                                           PixelTarget{static_cast<std::uint8_t*>(surface->pixels),
                                                       surface->pitch, surface->w, surface->h});
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (changed.empty()) {
    if (exposed_) SDL_UpdateWindowSurface(w.window);
    return;
  }
  w.rects.clear();
  for (const TargetRect& r : changed) w.rects.push_back(SDL_Rect{r.x, r.y, r.width, r.height});
  SDL_UpdateWindowSurfaceRects(w.window, w.rects.data(), static_cast<int>(w.rects.size()));
}

void SdlPlatform::presentToTexture(const Raster& screen) {
  Window& w = *window_;
  int outputWidth = 0;
  int outputHeight = 0;
  if (SDL_GetRendererOutputSize(w.renderer, &outputWidth, &outputHeight) != 0) return;
  if (w.retarget || outputWidth != targetWidth_ || outputHeight != targetHeight_) {
    w.retarget = false;
    targetWidth_ = outputWidth;
    targetHeight_ = outputHeight;
    layout_ = layOut(outputWidth, outputHeight, kWidth, kHeight);
    converter_.invalidate();
    exposed_ = true;
  }
  // The texture holds the picture at 1x, or already shrunk, so that a small window shows the same
  // pixels on either path; the GPU does only the whole-number scaling.
  const int shrunkWidth = layout_.width / layout_.scale;
  const int shrunkHeight = layout_.height / layout_.scale;
  const auto& changed =
      converter_.convert(screen.pixels(), kWidth, kHeight,
                         ScreenLayout{0, 0, shrunkWidth, shrunkHeight, 1, layout_.shrink},
                         PixelTarget{reinterpret_cast<std::uint8_t*>(texturePixels_.data()),
                                     kWidth * 4, kWidth, kHeight});
  if (!changed.empty()) {
    const int top = changed.front().y;
    const int bottom = changed.back().y + changed.back().height;
    const SDL_Rect band{0, top, kWidth, bottom - top};
    SDL_UpdateTexture(w.texture, &band,
                      texturePixels_.data() + static_cast<std::ptrdiff_t>(top) * kWidth,
                      kWidth * 4);
  } else if (!exposed_) {
    return;
  }
  const SDL_Rect source{0, 0, shrunkWidth, shrunkHeight};
  const SDL_Rect destination{layout_.x, layout_.y, layout_.width, layout_.height};
  SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
  SDL_RenderClear(w.renderer);
  SDL_RenderCopy(w.renderer, w.texture, &source, &destination);
  SDL_RenderPresent(w.renderer);
}

void SdlPlatform::awaitFrame(TimePoint wake) {
  std::this_thread::sleep_until(wake);
}

void SdlPlatform::awaitInput() {
  SDL_WaitEventTimeout(nullptr, 100);
}

}  // namespace lighttrap
