// The key legends along the bottom of the screen: the full menu of every labelled command, and
// the short one that names only m and q. Each clears the screen first.
#pragma once

#include "model/state.hpp"
#include "platform/services.hpp"

namespace lighttrap {

/// Clears the screen and writes the twelve labels and the credit line.
void showMenu(const SimulationState& state, Services& io);
/// Clears the screen, redraws the bead and writes "m__menu" and "q__quit".
void showShortMenu(SimulationState& state, Services& io);

}  // namespace lighttrap
