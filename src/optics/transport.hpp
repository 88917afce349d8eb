// Photon transport: every slot moves one step along its direction, its oldest trail point is
// erased and its newest drawn, and a change of side of the bead surface is a crossing.
#pragma once

#include "model/state.hpp"
#include "platform/services.hpp"

namespace lighttrap {

/// Moves all 401 slots in ascending order, each finished (with its crossing) before the next.
void stepPhotons(SimulationState& state, Services& io);

}  // namespace lighttrap
