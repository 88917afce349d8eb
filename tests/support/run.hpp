// A headless run for tests: a back end, the services over it and a state, started up.
#pragma once

#include <memory>

#include "platform/headless.hpp"
#include "sim/loop.hpp"

namespace lighttrap::support {

struct HeadlessRun {
  HeadlessPlatform platform;
  Services io{platform};
  std::unique_ptr<SimulationState> owned = std::make_unique<SimulationState>();
  SimulationState& state = *owned;

  explicit HeadlessRun(int width = 640, int height = 480, bool start = true)
      : platform(width, height) {
    if (start) startUp(state, io);
  }
  /// Runs up to n steps; false if the loop ended on "q" first.
  bool steps(int n) {
    for (int i = 0; i < n; ++i) {
      if (runStep(state, io)) return false;
    }
    return true;
  }
  std::uint8_t pixel(int x, int y) const { return io.screen().at(x, y); }
  /// Number of pixels of a colour on the screen.
  int count(std::uint8_t color) const {
    int n = 0;
    const Raster& screen = io.screen();
    for (int i = 0; i < screen.width() * screen.height(); ++i) n += screen.pixels()[i] == color;
    return n;
  }
};

}  // namespace lighttrap::support
