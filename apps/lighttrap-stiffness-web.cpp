// The stiffness measurement for the page's worker: one exported call runs the sweep on a copy of
// the model and hands each number to the worker's script as it is found.
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <cstdint>

#include "stiffness/sweep.hpp"

// The worker's hooks: onProgress, onLevel, onFit, onAllan.
// The functions below are JavaScript, which clang-format would break apart.
// clang-format off
EM_JS(void, tellProgress, (double done, double total), {
  if (Module['onProgress']) Module['onProgress'](done, total);
});
EM_JS(void, tellLevel, (double force, double meanY, double errorY, bool escaped,
                        bool windowClosed), {
  if (Module['onLevel']) Module['onLevel'](force, meanY, errorY, escaped, windowClosed);
});
EM_JS(void, tellFit, (bool fitted, double stiffness, double error, double restY, double chiSquare,
                      double degreesOfFreedom), {
  if (Module['onFit']) Module['onFit'](fitted, stiffness, error, restY, chiSquare, degreesOfFreedom);
});
EM_JS(void, tellAllan, (double tau, double variance, double error), {
  if (Module['onAllan']) Module['onAllan'](tau, variance, error);
});
// clang-format on

extern "C" EMSCRIPTEN_KEEPALIVE void measureStiffness(int dualBeams, double beamWidth,
                                                      int collimated, int beamHeight,
                                                      std::uint32_t seed) {
  lighttrap::stiffness::Setup setup;
  setup.dualBeams = dualBeams != 0;
  setup.beamWidth = beamWidth;
  setup.collimated = collimated != 0;
  setup.beamHeight = beamHeight;
  setup.seed = seed;
  const auto result =
      lighttrap::stiffness::measure(setup, [](std::uint64_t done, std::uint64_t total) {
        tellProgress(static_cast<double>(done), static_cast<double>(total));
      });
  for (const auto& level : result.levels)
    tellLevel(level.force, level.meanY, level.errorY, level.escaped, level.windowClosed);
  for (const auto& point : result.allan) tellAllan(point.tau, point.variance, point.error);
  tellFit(result.fitted, result.stiffness, result.stiffnessError, result.restY, result.chiSquare,
          static_cast<double>(result.degreesOfFreedom));
}

int main() {  // the worker calls measureStiffness; nothing runs at load
  return 0;
}
