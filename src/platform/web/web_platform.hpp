// The web page back end: the framebuffer drawn into an HTML canvas once per animation frame, the
// page's keys as PC keystrokes, the steps paced from the frame clock, and waits that hand the tab
// back to the browser instead of blocking it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/paced_platform.hpp"
#include "platform/web/web_keys.hpp"

namespace lighttrap {

class WebPlatform final : public PacedPlatform {
 public:
  /// `canvas`: the CSS selector of the page's canvas, which also takes the keys.
  explicit WebPlatform(const char* canvas);
  ~WebPlatform() override;
  WebPlatform(const WebPlatform&) = delete;
  WebPlatform& operator=(const WebPlatform&) = delete;

  bool openScreen(int& width, int& height) override;
  /// The number is typed on the picture.
  bool readConsoleLine(std::string& /*line*/) override { return false; }

  /// Stops taking keys and tells the page that the program has ended with `exitCode`.
  void ended(int exitCode);

  /// From the page's key handler: true when the page used the key, which the browser then
  /// must not act on. `repeat`: the key is held down and repeats.
  bool keyDown(const PageKey& key, bool repeat = false);
  /// The keystroke that last entered the program's keyboard from the page, once.
  std::optional<Keystroke> takeEntered() noexcept {
    const auto entered = entered_;
    entered_.reset();
    return entered;
  }

 private:
  /// The browser's frame clock.
  TimePoint now() override;
  void present(const Raster& screen) override;
  void presentShrunk(const Raster& screen, int firstRow, int lastRow);
  void collectKeys(Keyboard& keyboard) override;
  /// One browser frame: the browser's frames are the clock.
  void awaitFrame(TimePoint wake) override;
  /// Until a key the page uses is pressed.
  void awaitInput() override;

  const char* canvas_;
  bool listening_ = false;
  std::array<std::uint32_t, 16> rgba_{};  // each palette index as the canvas's RGBA bytes
  std::vector<std::uint32_t> pixels_;     // the picture as the canvas takes it
  std::vector<std::uint8_t> shown_;       // the framebuffer as last shown
  bool shownOnce_ = false;
  // On a screen too small for the picture the page asks for it shrunk, into a canvas of its own.
  int shrink_ = 1;
  std::vector<std::uint32_t> small_;  // the shrunk picture as that canvas takes it

  // Keys typed and not yet read; the program's own buffer is fed from here one key at a time,
  // as fast as the program reads them.
  static constexpr int kPendingCapacity = 64;
  std::array<Keystroke, kPendingCapacity> pending_{};
  int pendingFirst_ = 0;
  int pendingCount_ = 0;
  std::optional<Keystroke> entered_;
};

}  // namespace lighttrap
