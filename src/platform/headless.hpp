// The in-memory back end: a screen nobody looks at, keys from a script, console lines from a
// text, and no pacing. The headless tool, the benchmarks and the tests run the core on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/services.hpp"

namespace lighttrap {

/// A keystroke that enters the keyboard buffer just before run step `step` (0-based) starts.
struct ScriptedKey {
  std::uint64_t step = 0;
  Keystroke key;
};

class HeadlessPlatform final : public Platform {
 public:
  /// `keys` in the order they are typed (steps non-decreasing); `console` holds the console text.
  /// With PixelStorage::dropped the screen keeps no pixels, for runs that want only the state.
  HeadlessPlatform(int width, int height, std::vector<ScriptedKey> keys = {},
                   std::string console = {}, PixelStorage pixels = PixelStorage::kept);

  /// Steps started so far.
  std::uint64_t stepsStarted() const noexcept { return stepsStarted_; }
  /// Adds a keystroke to the script, after those already there.
  void addKey(ScriptedKey key) { keys_.push_back(key); }
  void addConsoleText(const std::string& text) { console_ += text; }

  bool openScreen(int& width, int& height) override;
  PixelStorage pixelStorage() const noexcept override { return pixels_; }
  void stepStarting(Keyboard& keyboard) override;
  void stepFinished(const Raster& /*screen*/, Keyboard& /*keyboard*/) override {}
  void waitForKey(const Raster& screen, Keyboard& keyboard) override;
  bool readConsoleLine(std::string& line) override;

 private:
  int width_;
  int height_;
  std::vector<ScriptedKey> keys_;
  std::size_t nextKey_ = 0;
  std::string console_;
  std::size_t consoleAt_ = 0;
  std::uint64_t stepsStarted_ = 0;
  PixelStorage pixels_;
};

}  // namespace lighttrap
