// The only file that knows SDL.
#include "platform/sdl/sdl_platform.hpp"

#include <SDL.h>

#include <cstdint>
#include <string_view>
#include <thread>

namespace lighttrap {

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr auto kStepInterval = std::chrono::nanoseconds(1'000'000'000 / kStepsPerSecond);
// Behind by more than this (a dragged window, a stalled machine), the clock is reset instead of
// racing to catch up.
constexpr auto kMaxLag = std::chrono::milliseconds(100);

Modifier modifierOf(Uint16 mod) {
  if ((mod & KMOD_ALT) != 0) return Modifier::alt;
  if ((mod & KMOD_CTRL) != 0) return Modifier::ctrl;
  if ((mod & KMOD_SHIFT) != 0) return Modifier::shift;
  return Modifier::none;
}

// The PC keystroke of a key press, for keys whose meaning is not a typed character.
std::optional<Keystroke> keystrokeOf(const SDL_Keysym& key) {
  const Modifier modifier = modifierOf(key.mod);
  if (key.sym >= SDLK_F1 && key.sym <= SDLK_F12) {
    return functionKey(static_cast<int>(key.sym - SDLK_F1) + 1, modifier);
  }
  switch (key.sym) {
    case SDLK_UP: return extended(scan::up);
    case SDLK_DOWN: return extended(scan::down);
    case SDLK_LEFT: return extended(scan::left);
    case SDLK_RIGHT: return extended(scan::right);
    case SDLK_HOME: return extended(scan::home);
    case SDLK_END: return extended(scan::end);
    case SDLK_PAGEUP: return extended(scan::pageUp);
    case SDLK_PAGEDOWN: return extended(scan::pageDown);
    case SDLK_INSERT: return extended(scan::insert);
    case SDLK_DELETE: return extended(scan::del);
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return character(keycode::enter);
    case SDLK_ESCAPE: return character(keycode::escape);
    case SDLK_BACKSPACE: return character(keycode::backspace);
    case SDLK_TAB: return character(keycode::tab);
    default: break;
  }
  if (key.sym >= 0 && key.sym < 128) {
    const char c = static_cast<char>(key.sym);
    if (modifier == Modifier::alt) return altKey(c);
    if (modifier == Modifier::ctrl) return ctrlKey(c);
  }
  return std::nullopt;  // a typed character arrives as text
}

}  // namespace

struct SdlPlatform::Window {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;

  ~Window() {
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
  }
};

SdlPlatform::SdlPlatform() : frameInterval_(std::chrono::nanoseconds(1'000'000'000 / 60)) {
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    const Rgb& c = kPalette[i];
    argb_[i] = 0xFF000000U | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
  }
}

SdlPlatform::~SdlPlatform() {
  window_.reset();
  SDL_Quit();
}

bool SdlPlatform::openScreen(int& width, int& height) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  // With no display SDL falls back on drivers that show nothing; only asked for by name do they
  // count as a screen.
  const std::string_view driver = SDL_GetCurrentVideoDriver();
  if ((driver == "offscreen" || driver == "dummy") && SDL_getenv("SDL_VIDEODRIVER") == nullptr) {
    return false;
  }
  auto w = std::make_unique<Window>();
  w->window = SDL_CreateWindow("lighttrap", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth,
                               kHeight, SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_RESIZABLE);
  if (w->window == nullptr) return false;
  w->renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (w->renderer == nullptr) w->renderer = SDL_CreateRenderer(w->window, -1, 0);
  if (w->renderer == nullptr) return false;
  // Sharp square pixels: nearest neighbour, whole-number scale, black bars around.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_RenderSetLogicalSize(w->renderer, kWidth, kHeight);
  SDL_RenderSetIntegerScale(w->renderer, SDL_TRUE);
  w->texture = SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 kWidth, kHeight);
  if (w->texture == nullptr) return false;
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(w->window), &mode) == 0 &&
      mode.refresh_rate > 0) {
    frameInterval_ = std::chrono::nanoseconds(1'000'000'000 / mode.refresh_rate);
  }
  SDL_StartTextInput();
  window_ = std::move(w);
  width = kWidth;
  height = kHeight;
  nextStep_ = std::chrono::steady_clock::now();
  nextFrame_ = nextStep_;
  return true;
}

void SdlPlatform::pumpEvents(Keyboard& keyboard) {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    switch (event.type) {
      case SDL_QUIT:  // the window closed, or Ctrl+C in the terminal
        throw ProgramEnd{0};
      case SDL_KEYDOWN:
        if (event.key.keysym.sym == SDLK_F11 &&
            modifierOf(event.key.keysym.mod) == Modifier::none) {
          const bool full =
              (SDL_GetWindowFlags(window_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
          SDL_SetWindowFullscreen(window_->window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
          exposed_ = true;
        } else if (const auto key = keystrokeOf(event.key.keysym)) {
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
      case SDL_WINDOWEVENT: exposed_ = true; break;
      default: break;
    }
  }
}

void SdlPlatform::presentIfDue(const Raster& screen, bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && !exposed_ && now < nextFrame_) return;
  exposed_ = false;
  nextFrame_ = now + frameInterval_;
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(window_->texture, nullptr, &pixels, &pitch) == 0) {
    const std::uint8_t* source = screen.pixels();
    for (int y = 0; y < kHeight; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) +
                                                   static_cast<std::ptrdiff_t>(y) * pitch);
      const std::uint8_t* indices = source + static_cast<std::ptrdiff_t>(y) * kWidth;
      for (int x = 0; x < kWidth; ++x) row[x] = argb_[indices[x]];
    }
    SDL_UnlockTexture(window_->texture);
  }
  SDL_SetRenderDrawColor(window_->renderer, 0, 0, 0, 255);
  SDL_RenderClear(window_->renderer);
  SDL_RenderCopy(window_->renderer, window_->texture, nullptr, nullptr);
  SDL_RenderPresent(window_->renderer);
}

void SdlPlatform::stepFinished(const Raster& screen, Keyboard& keyboard) {
  pumpEvents(keyboard);
  presentIfDue(screen, false);
  // Hold the steady rate by sleeping, never by spinning.
  nextStep_ += kStepInterval;
  const auto now = std::chrono::steady_clock::now();
  if (now > nextStep_ + kMaxLag) {
    nextStep_ = now;
  } else if (now < nextStep_) {
    std::this_thread::sleep_until(nextStep_);
  }
}

void SdlPlatform::waitForKey(const Raster& screen, Keyboard& keyboard) {
  // The picture stands still while the program waits: it is shown once, and again only when
  // the window needs it, so a halt costs no CPU.
  presentIfDue(screen, true);
  while (!keyboard.keyPressed()) {
    SDL_WaitEventTimeout(nullptr, 100);
    pumpEvents(keyboard);
    if (exposed_) presentIfDue(screen, true);
  }
  // Waiting is no lag to make up.
  nextStep_ = std::chrono::steady_clock::now();
}

}  // namespace lighttrap
