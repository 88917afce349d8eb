// The one runner of the model for a measurement: the trap set up directly in the state, a force
// held or ramped, and the bead's path recorded. It needs nothing but the model, so that every
// front end (the calibration, the page's stiffness worker) runs the model the same way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "calibration/run_seed.hpp"
#include "calibration/setup.hpp"

namespace lighttrap::calibration {

/// The bead has escaped once it is this many bead radii from where it rested and does not come
/// back: at smaller distances a strong but holding force keeps it out there for a while.
inline constexpr double kEscapeRadii = 3.0;
/// A ramp's escape is final once the bead has stayed beyond kEscapeRadii this many steps, or
/// has left the screen, where no photon reaches it.
inline constexpr std::uint64_t kEscapeConfirmSteps = 20000;

struct RunRequest {
  enum class Kind { hold, ramp } kind = Kind::hold;
  double force = 0;           ///< hold: the force along the axis, as assigned to the state
  int direction = 1;          ///< ramp: +1 or −1 along the axis
  double rampRate = 0;        ///< ramp: force change per step
  std::uint64_t steps = 0;    ///< hold: measured steps; ramp: the most steps tried
  bool recordTarget = false;  ///< keep the target's path too (the zero-force run)
};

/// One run's record. Positions are relative to the focus (centerX, centerY), in pixels.
struct RunRecord {
  std::vector<double> beadX, beadY;
  std::vector<double> targetX, targetY;  ///< only with recordTarget
  double forceX = 0, forceY = 0;         ///< the force in effect at the end, as the state holds it
  std::uint64_t limitedX = 0, limitedY = 0;  ///< steps where the speed limit held the bead back
  double beadRadius = 0;
  // Ramp only.
  double restX = 0, restY = 0;  ///< mean position over the second half of the settling
  bool escaped = false;
  std::uint64_t escapeStep = 0;  ///< ramp steps until it left for the last time
  double escapeForceX = 0, escapeForceY = 0;
  double escapeDx = 0, escapeDy = 0;  ///< displacement from rest when it escaped
};

/// Runs the model once: start-up, the setup, `settle` steps, then the run; counts each step in
/// `progress`, 4096 at a time, and calls `counted` (when given) after each such count on the
/// running thread.
RunRecord runModel(const Setup& setup, std::uint32_t seed, std::uint64_t settle,
                   const RunRequest& request, std::atomic<std::uint64_t>& progress,
                   const std::function<void()>& counted = {});
/// The index of the first sample from which the path stays beyond `radius` of (cx, cy) to its
/// end: where a held bead left the trap for good. The path's length when it ends within it.
std::size_t leftForGood(const std::vector<double>& x, const std::vector<double>& y, double cx,
                        double cy, double radius);

}  // namespace lighttrap::calibration
