// What the headless tool writes: the state as JSON, the screen as a palette PNG, a per-step trace.
#pragma once

#include <cstdio>
#include <string>

#include "model/state.hpp"
#include "platform/raster.hpp"
#include "sim/loop.hpp"

namespace lighttrap {

/// Every field in record order, then randomState, then the 401 photons; reals read back exactly.
void writeStateJson(std::FILE* out, const SimulationState& state);

/// Writes the screen to an open file as an 8-bit palette PNG with the palette indices kept.
bool writePng(std::FILE* out, const Raster& screen, std::string& error);

/// Writes "step,stepCount,beadX,beadY,targetX,targetY,crossingCount" lines as steps finish.
class TraceWriter final : public StepObserver {
 public:
  explicit TraceWriter(std::FILE* out);
  void stepDone(std::uint64_t runStep, const SimulationState& state) override;

 private:
  std::FILE* out_;
};

}  // namespace lighttrap
