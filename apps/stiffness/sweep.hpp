// The page's stiffness measurement: a short force sweep on a copy of the model nobody sees, both
// signs of force across the beams (along y, where even one beam traps both ways), each level's
// mean displacement with an honest error, the fitted line and the Allan variance of the
// zero-force trace, each level a run of the calibration's one model runner. No browser here: it
// runs anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "estimators/missing.hpp"

namespace lighttrap::stiffness {

/// The trap as the live picture has it, and the run's random start.
struct Setup {
  bool dualBeams = false;
  double beamWidth = 1.0;  ///< radians, as the state holds it
  bool collimated = false;
  int beamHeight = 0;
  std::uint32_t seed = 1;
  std::uint64_t settleSteps = 2000;    ///< before each level is measured
  std::uint64_t measureSteps = 20000;  ///< per level
};

/// One force level: the force as assigned to the state (the target drifts by −force per step)
/// and the bead's mean y from the focus, with its standard error from the trace's integrated
/// correlation time, as the calibration takes it (missing with fewer than two steps).
struct Level {
  double force = 0;
  double meanY = estimators::missing;
  double errorY = estimators::missing;
  /// The correlation time settled within the level's steps; when not, errorY is likely too
  /// small (the calibration flags it as "correlation window").
  bool windowClosed = false;
  /// The bead left the trap for good, as the calibration decides it (calibration::kEscapeRadii
  /// from the zero-force level's rest, and never back): the level is not fitted, and its mean
  /// is taken over the steps before it left.
  bool escaped = false;
};

/// σ²(τ) of the position for averaging over τ steps, with its jackknife error.
struct AllanPoint {
  double tau = 0;
  double variance = 0;
  double error = 0;
};

/// The fitted line's values are missing (NaN) unless `fitted`.
struct Result {
  std::vector<Level> levels;
  bool fitted = false;  ///< false when the line could not be fitted (fewer than two usable levels)
  double stiffness = estimators::missing;  ///< κ = −Δforce/Δy, per step
  double stiffnessError = estimators::missing;
  double restY = estimators::missing;  ///< where the fitted line has zero force
  double chiSquare = estimators::missing;
  std::size_t degreesOfFreedom = 0;
  std::vector<AllanPoint> allan;
};

/// The force levels of the sweep, both signs and zero.
std::vector<double> forceLevels();

/// Runs the sweep; `progress` is told the steps done and the steps in all, now and then.
Result measure(const Setup& setup,
               const std::function<void(std::uint64_t, std::uint64_t)>& progress = {});

}  // namespace lighttrap::stiffness
