// Scene drawing: the bead outline, the axes through the screen centre and the applied-force
// arrow. Moving drawings are erased by drawing their remembered outline again in black.
#pragma once

#include <cstdint>

#include "model/state.hpp"
#include "platform/services.hpp"

namespace lighttrap {

/// Erases the outline where it was last drawn and draws it, cyan, at the rounded bead centre.
void drawBead(SimulationState& state, Services& io);
/// The blue axes across the whole screen.
void drawAxes(const SimulationState& state, Services& io);
/// Erases the last force arrow and draws the current one, red, from the bead's rim along
/// (-forceX, -forceY). A force component of exactly zero becomes 0.00001 in the state.
void drawForceArrow(SimulationState& state, Services& io);
/// A two-pixel shaft from the origin with a ring at its tip, in the current colour; nothing at
/// all when `length` is 0 or less.
void drawArrow(Services& io, std::int16_t originX, std::int16_t originY, std::int16_t length,
               Real angle);

}  // namespace lighttrap
