#include "sim/loop.hpp"

#include "bead/motion.hpp"
#include "optics/emission.hpp"
#include "optics/transport.hpp"
#include "picture/menu.hpp"
#include "picture/scene.hpp"
#include "sim/commands.hpp"

namespace lighttrap {

namespace {
constexpr std::int16_t kBeadRadius = 50;
constexpr const char* kDriverPath = "";  // the drivers are built in
// A launch every second step, into the table's two halves in turn: stepCount div 4 runs over
// slots 0..200 once per cycle of 801 steps, so each slot's photon lives a whole cycle.
constexpr std::int16_t kLaunchCadence = 4;
constexpr std::int16_t kLeftLaunch = 0;   // beam 1 into slot k
constexpr std::int16_t kOtherLaunch = 2;  // beam 2, or beam 1 alone, into slot -k
// Photons erase whatever lies under their oldest points, the axes and the arrow too; the bead
// outline is redrawn every step anyway, the rest one step in ten, at a tenth of the cost.
constexpr std::int16_t kRedrawCadence = 10;
constexpr std::int16_t kRedrawPhase = 1;
// Asking the keyboard is a call to the platform: one step in twenty keeps it off the cost of a
// step, and a key still acts at most twenty-one steps after it was pressed.
constexpr std::int16_t kKeyPollCadence = 20;
constexpr std::int16_t kKeyPollPhase = 1;
}  // namespace

void startUp(SimulationState& state, Services& io) {
  state.graphDriver = 0;  // autodetect
  io.InitGraph(state.graphDriver, state.graphMode, kDriverPath);
  state.maxX = io.GetMaxX();
  state.maxY = io.GetMaxY();
  state.centerX = static_cast<std::int16_t>(state.maxX / 2);
  state.centerY = static_cast<std::int16_t>(state.maxY / 2);
  centreBead(state);
  state.beadRadius = kBeadRadius;
  state.beamWidth = 1.0;
  state.collimated = false;
  state.forceX = 0.0;
  state.forceY = 0.0;
  // One crossing in 1/R^2 reflects, R being the amplitude reflected at normal incidence.
  state.reflectEvery =
      static_cast<std::int16_t>(roundToInt32(1 / (reflectionAmplitude * reflectionAmplitude)));
  showShortMenu(state, io);
}

bool runStep(SimulationState& state, Services& io) {
  io.stepStarting();
  const auto slot = static_cast<std::int16_t>(state.stepCount / kLaunchCadence);
  switch (state.stepCount % kLaunchCadence) {
    case kLeftLaunch: emitFromLeft(state, io, slot); break;
    case kOtherLaunch:
      if (state.dualBeams) {
        emitFromRight(state, io, static_cast<std::int16_t>(-slot));
      } else {
        emitFromLeft(state, io, static_cast<std::int16_t>(-slot));
      }
      break;
    default: break;
  }
  stepPhotons(state, io);
  moveBead(state, io);
  if (state.stepCount % kRedrawCadence == kRedrawPhase) {
    drawBead(state, io);
    drawAxes(state, io);
    drawForceArrow(state, io);
  }
  state.stepCount = static_cast<std::int16_t>(state.stepCount + 1);
  if (state.stepCount > kLastStep) state.stepCount = 0;
  if (state.stepCount % kKeyPollCadence == kKeyPollPhase && io.KeyPressed()) {
    state.lastKey = io.ReadKey();
    dispatchKey(state, io);
  }
  io.stepFinished();
  return state.lastKey == 'q';
}

int runProgram(SimulationState& state, Services& io, std::uint64_t maxSteps,
               StepObserver* observer) {
  try {
    startUp(state, io);
    for (std::uint64_t step = 0; step < maxSteps; ++step) {
      const bool quit = runStep(state, io);
      // Told before the quit test, so the step that read the key is reported too.
      if (observer != nullptr) observer->stepDone(step, state);
      if (quit) break;
    }
  } catch (const ProgramEnd& end) {
    return end.exitCode;
  }
  return 0;
}

}  // namespace lighttrap
