// The only file that knows the browser.
#include "platform/web/web_platform.hpp"

#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <chrono>
#include <cstring>

#include "platform/shrink.hpp"

namespace lighttrap {

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr auto kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 60);

// The page's script may give the module hooks: onFirstPicture, onDrawn, onPalette, onProgramEnd,
// toggleFullScreen.
// The functions below are JavaScript, which clang-format would break apart.
// clang-format off
EM_JS(bool, openCanvas, (const char* selector, int width, int height), {
  const canvas = document.querySelector(UTF8ToString(selector));
  if (!canvas || !canvas.getContext) return false;
  const context = canvas.getContext('2d', {alpha: false});
  if (!context) return false;
  canvas.width = width;
  canvas.height = height;
  Module['lighttrapContext'] = context;
  return true;
});

// Rows firstRow..lastRow of the RGBA picture, read straight from the module's memory.
EM_JS(void, drawRows, (const void* rgba, int width, int height, int firstRow, int lastRow), {
  const bytes = new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4);
  Module['lighttrapContext'].putImageData(new ImageData(bytes, width, height), 0, 0,
                                          0, firstRow, width, lastRow - firstRow + 1);
  if (!Module['lighttrapShown']) {
    Module['lighttrapShown'] = true;
    if (Module['onFirstPicture']) Module['onFirstPicture']();
  }
  if (Module['onDrawn']) Module['onDrawn']();
});

// The palette's sixteen colours as the canvas shows them (R, G, B, A bytes), for the page's
// recording of the picture's own pixels.
EM_JS(void, announcePalette, (const void* rgba), {
  if (Module['onPalette']) Module['onPalette'](new Uint8Array(HEAPU8.buffer, rgba, 64).slice());
});

// How much smaller the page shows the picture (1: not at all), and the shrunk rows for the
// canvas it shows them in.
EM_JS(int, pageShrink, (), {
  const shrink = Module['pictureShrink'];
  return Number.isInteger(shrink) && shrink > 1 && shrink <= 16 ? shrink : 1;
});

EM_JS(void, drawSmallRows, (const void* rgba, int width, int height, int firstRow, int lastRow), {
  if (!Module['onSmallRows']) return;
  const bytes = new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4);
  Module['onSmallRows'](new ImageData(bytes, width, height), firstRow, lastRow);
});

EM_JS(void, tellProgramEnded, (int exitCode), {
  if (Module['onProgramEnd']) Module['onProgramEnd'](exitCode);
});

EM_JS(void, toggleFullScreen, (), {
  if (Module['toggleFullScreen']) Module['toggleFullScreen']();
});

// Hands the tab back to the browser until its next frame.
EM_ASYNC_JS(void, awaitAnimationFrame, (), {
  await new Promise(resolve => requestAnimationFrame(resolve));
});

// Hands the tab back until a key the page uses is pressed: a halt costs nothing.
EM_ASYNC_JS(void, awaitKey, (), {
  await new Promise(resolve => { Module['lighttrapKeyWaiter'] = resolve; });
});

EM_JS(void, wakeKeyWaiter, (), {
  const resolve = Module['lighttrapKeyWaiter'];
  Module['lighttrapKeyWaiter'] = null;
  if (resolve) resolve();
});
// clang-format on

EM_BOOL onKeyDown(int /*eventType*/, const EmscriptenKeyboardEvent* event, void* userData) {
  const DomModifiers modifiers{.shift = event->shiftKey != 0,
                               .ctrl = event->ctrlKey != 0,
                               .alt = event->altKey != 0,
                               .meta = event->metaKey != 0};
  const PageKey key = translateDomKey(event->code, event->key, modifiers);
  return static_cast<WebPlatform*>(userData)->keyDown(key, event->repeat != 0) ? EM_TRUE : EM_FALSE;
}

}  // namespace

WebPlatform::WebPlatform(const char* canvas) : PacedPlatform(kFrameInterval), canvas_(canvas) {
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    const Rgb& c = kPalette[i];
    // Bytes R, G, B, A in memory, as ImageData holds them, on a little-endian machine.
    rgba_[i] = 0xFF000000U | (std::uint32_t{c.b} << 16) | (std::uint32_t{c.g} << 8) | c.r;
  }
}

WebPlatform::~WebPlatform() {
  if (listening_) emscripten_set_keydown_callback(canvas_, nullptr, EM_TRUE, nullptr);
}

void WebPlatform::ended(int exitCode) {
  if (listening_) emscripten_set_keydown_callback(canvas_, nullptr, EM_TRUE, nullptr);
  listening_ = false;
  tellProgramEnded(exitCode);
}

bool WebPlatform::openScreen(int& width, int& height) {
  if (!openCanvas(canvas_, kWidth, kHeight)) return false;
  announcePalette(rgba_.data());
  listening_ = emscripten_set_keydown_callback(canvas_, this, EM_TRUE, onKeyDown) ==
               EMSCRIPTEN_RESULT_SUCCESS;
  if (!listening_) return false;
  pixels_.assign(static_cast<std::size_t>(kWidth) * kHeight, rgba_[0]);
  shown_.assign(pixels_.size(), 0);
  width = kWidth;
  height = kHeight;
  restartPace(now());
  return true;
}

bool WebPlatform::keyDown(const PageKey& key, bool repeat) {
  switch (key.use) {
    case PageKeyUse::browser: return false;
    case PageKeyUse::fullScreen:
      if (!repeat) toggleFullScreen();
      return true;
    case PageKeyUse::keystroke: break;
  }
  // A held key repeats faster than the program reads keys while it runs: a repeat waits only
  // when nothing else does, so that the key stops acting when it is let go.
  if (repeat && pendingCount_ > 0) return true;
  if (pendingCount_ < kPendingCapacity) {
    pending_[static_cast<std::size_t>((pendingFirst_ + pendingCount_) % kPendingCapacity)] =
        key.keystroke;
    ++pendingCount_;
  }
  wakeKeyWaiter();
  return true;
}

PacedPlatform::TimePoint WebPlatform::now() {
  const auto ns = static_cast<std::int64_t>(emscripten_get_now() * 1e6);
  return TimePoint(std::chrono::nanoseconds(ns));
}

// One keystroke, and only into an empty buffer: the program reads one key per poll, so a burst
// (a pasted line, a quick typist at the prompt) waits here instead of overfilling its 16 places.
void WebPlatform::collectKeys(Keyboard& keyboard) {
  if (pendingCount_ == 0 || keyboard.keyPressed()) return;
  keyboard.push(pending_[static_cast<std::size_t>(pendingFirst_)]);
  entered_ = pending_[static_cast<std::size_t>(pendingFirst_)];
  pendingFirst_ = (pendingFirst_ + 1) % kPendingCapacity;
  --pendingCount_;
}

// Only the rows that changed since the last frame are converted and handed to the canvas.
void WebPlatform::present(const Raster& screen) {
  int firstRow = kHeight;
  int lastRow = -1;
  for (int y = 0; y < kHeight; ++y) {
    const std::size_t start = static_cast<std::size_t>(y) * kWidth;
    const std::uint8_t* row = screen.pixels() + start;
    if (shownOnce_ && std::memcmp(row, shown_.data() + start, kWidth) == 0) continue;
    std::memcpy(shown_.data() + start, row, kWidth);
    for (std::size_t x = 0; x < kWidth; ++x) pixels_[start + x] = rgba_[row[x] & 0x0FU];
    if (firstRow == kHeight) firstRow = y;
    lastRow = y;
  }
  shownOnce_ = true;
  if (lastRow >= 0) drawRows(pixels_.data(), kWidth, kHeight, firstRow, lastRow);
  presentShrunk(screen, firstRow, lastRow);
}

// The rows of blocks that changed, or all of them at a new size.
void WebPlatform::presentShrunk(const Raster& screen, int firstRow, int lastRow) {
  const int shrink = pageShrink();
  const int width = (kWidth + shrink - 1) / shrink;
  const int height = (kHeight + shrink - 1) / shrink;
  if (shrink != shrink_) {
    shrink_ = shrink;
    if (shrink == 1) {
      small_.clear();
      return;
    }
    small_.assign(static_cast<std::size_t>(width) * height, rgba_[0]);
    firstRow = 0;
    lastRow = kHeight - 1;
  }
  if (shrink == 1 || lastRow < 0) return;
  const int firstBlock = firstRow / shrink;
  const int lastBlock = lastRow / shrink;
  for (int by = firstBlock; by <= lastBlock; ++by) {
    for (int bx = 0; bx < width; ++bx) {
      small_[static_cast<std::size_t>(by) * width + bx] =
          rgba_[blockColour(screen.pixels(), kWidth, kHeight, bx, by, shrink)];
    }
  }
  drawSmallRows(small_.data(), width, height, firstBlock, lastBlock);
}

void WebPlatform::awaitFrame(TimePoint /*wake*/) {
  awaitAnimationFrame();
}

void WebPlatform::awaitInput() {
  awaitKey();
}

}  // namespace lighttrap
