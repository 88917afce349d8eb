// Start-up and the main loop: the state's start values, then one step after another with the
// cadence of launches, redraws and key polls, until "q" is read.
#pragma once

#include <cstdint>
#include <limits>

#include "model/state.hpp"
#include "platform/services.hpp"

namespace lighttrap {

/// Told of every finished step, so that a tool can trace a run without the loop knowing how.
class StepObserver {
 public:
  virtual ~StepObserver() = default;
  /// `runStep` counts the steps of this run from 0.
  virtual void stepDone(std::uint64_t runStep, const SimulationState& state) = 0;
};

/// Opens graphics and gives the state its start values; ends with the short menu.
void startUp(SimulationState& state, Services& io);
/// One step of the main loop; true when it ended on "q".
bool runStep(SimulationState& state, Services& io);
/// Start-up, then steps until "q" or `maxSteps` steps, each finished step told to `observer`
/// when there is one. Returns the exit code: 0, or the code of a failure (1 without graphics,
/// 106 for a typed value that is not a number).
int runProgram(SimulationState& state, Services& io,
               std::uint64_t maxSteps = std::numeric_limits<std::uint64_t>::max(),
               StepObserver* observer = nullptr);

}  // namespace lighttrap
