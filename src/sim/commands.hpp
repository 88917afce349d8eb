// The keyboard commands: what each key read by the main loop does.
#pragma once

#include <cstdint>

#include "model/state.hpp"
#include "platform/services.hpp"

namespace lighttrap {

/// Carries out the command for the key just read into lastKey. Only lower-case letters act;
/// code 0 reads the scan code that follows and acts on the arrows, Home and End.
void dispatchKey(SimulationState& state, Services& io);

/// reflectEvery for a reflection fraction F: Round(1 / F), its magnitude held to 1..32767 with
/// the sign of F, and 32767 for F = 0, so it is never 0 and always fits.
std::int16_t reflectionCadence(Real fraction);

}  // namespace lighttrap
