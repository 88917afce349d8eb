// How the trap is set up for a run of the model: what the runner needs of a calibration's
// options, on its own so that the runner builds without the rest of the method.
#pragma once

#include <optional>

namespace lighttrap::calibration {

/// How the trap is set up after start-up, as the keys would leave it.
struct Setup {
  bool dualBeams = true;
  bool collimated = false;
  int beamHeight = 0;               ///< pixels, positive down (End presses)
  int widthPresses = 0;             ///< w presses (negative: n presses) from the starting width
  std::optional<double> beamWidth;  ///< radians; replaces the presses when given
  char axis = 'x';                  ///< the axis the force is applied along
};

}  // namespace lighttrap::calibration
