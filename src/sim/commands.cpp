#include "sim/commands.hpp"

#include "bead/motion.hpp"
#include "picture/menu.hpp"

namespace lighttrap {

namespace {

constexpr std::int16_t kMaxCadence = 32767;

void askReflectionFraction(SimulationState& state, Services& io) {
  // No colour is set: the prompt comes out in the cyan that the bead's redraw left.
  io.OutTextXY(static_cast<std::int16_t>(state.centerX + 5), 20, "what fractional reflection?");
  state.reflectFraction = io.ReadReal();
  state.reflectFraction = state.reflectFraction + fractionOffset;
  state.reflectEvery = reflectionCadence(state.reflectFraction);
  io.ClearDevice();
}

void dispatchExtendedKey(SimulationState& state) {
  switch (state.lastKey) {
    case scan::up: state.forceY = state.forceY + forceStep; break;
    case scan::down: state.forceY = state.forceY - forceStep; break;
    case scan::right: state.forceX = state.forceX - forceStep; break;
    case scan::left: state.forceX = state.forceX + forceStep; break;
    case scan::home: state.beamHeight = static_cast<std::int16_t>(state.beamHeight - 1); break;
    case scan::end: state.beamHeight = static_cast<std::int16_t>(state.beamHeight + 1); break;
    default: break;  // the scan code stays in lastKey, where 113 ends the run like "q"
  }
}

}  // namespace

std::int16_t reflectionCadence(Real fraction) {
  if (fraction == 0) return kMaxCadence;
  const Extended cadence = nearbyint(1 / Extended(fraction));
  const std::int16_t sign = fraction < 0 ? -1 : 1;
  // |F| of 2 or more would give 0, a tiny |F| more than 16 bits hold.
  if (cadence == 0) return sign;
  if (fabs(cadence) > kMaxCadence) return static_cast<std::int16_t>(sign * kMaxCadence);
  return static_cast<std::int16_t>(static_cast<double>(cadence));
}

void dispatchKey(SimulationState& state, Services& io) {
  switch (state.lastKey) {
    case 's': state.dualBeams = false; break;
    case 'd': state.dualBeams = true; break;
    case 'w': state.beamWidth = state.beamWidth * widenFactor; break;
    case 'n': state.beamWidth = state.beamWidth / widenFactor; break;
    case 'c': state.collimated = !state.collimated; break;
    case 'r': askReflectionFraction(state, io); break;
    case 'z': zeroBead(state, io); break;
    case 'h':
      // The key that ends the halt is not a command; only the loop's end test looks at it.
      state.lastKey = io.ReadKey();
      break;
    case 'b': io.ClearDevice(); break;
    case 'm':
      state.menuShown = !state.menuShown;
      if (state.menuShown) {
        showMenu(state, io);
      } else {
        showShortMenu(state, io);
      }
      break;
    case 0:
      state.lastKey = io.ReadKey();
      dispatchExtendedKey(state);
      break;
    default: break;
  }
}

}  // namespace lighttrap
