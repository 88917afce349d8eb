#include "picture/scene.hpp"

namespace lighttrap {

namespace {
// Stands in for a force component of exactly zero, so the arrow's angle is always defined.
constexpr Extended kZeroForce = fromBits({0xA7C5AC471B478423ULL, 0x3FEE});  // 0.00001
// Pixels of arrow per unit of force: one arrow key makes 5 pixels.
constexpr Extended kArrowScale = 100;
}  // namespace

void drawBead(SimulationState& state, Services& io) {
  const std::int16_t newX = roundToPixel(state.beadX);
  const std::int16_t newY = roundToPixel(state.beadY);
  // Erasing the outline where it is drawn again at once paints the same pixels twice, the last
  // time in cyan: only a moved outline needs its erase.
  if (newX != state.beadPixelX || newY != state.beadPixelY) {
    io.SetColor(color::black);
    io.Circle(state.beadPixelX, state.beadPixelY, static_cast<std::uint16_t>(state.beadRadius));
  }
  state.beadPixelX = newX;
  state.beadPixelY = newY;
  io.SetColor(color::cyan);
  io.Circle(state.beadPixelX, state.beadPixelY, static_cast<std::uint16_t>(state.beadRadius));
}

void drawAxes(const SimulationState& state, Services& io) {
  io.SetColor(color::blue);
  io.Line(0, state.centerY, state.maxX, state.centerY);
  io.Line(state.centerX, 0, state.centerX, state.maxY);
}

void drawForceArrow(SimulationState& state, Services& io) {
  io.SetColor(color::black);
  drawArrow(io, state.arrowX, state.arrowY, state.arrowLength, state.arrowAngle);
  if (state.forceX == 0) state.forceX = kZeroForce;
  if (state.forceY == 0) state.forceY = kZeroForce;
  state.arrowAngle = atan(state.forceY / state.forceX);
  // The arrow shows where the force moves the bead, along (-forceX, -forceY).
  if (state.forceX > 0) state.arrowAngle = state.arrowAngle + pi;
  // The origin is on the rim, taken from the real centre rather than the drawn outline.
  state.arrowX = roundToPixel(state.beadX + state.beadRadius * cos(state.arrowAngle));
  state.arrowY = roundToPixel(state.beadY + state.beadRadius * sin(state.arrowAngle));
  state.arrowLength =
      roundToPixel(kArrowScale * sqrt(state.forceX * state.forceX + state.forceY * state.forceY));
  io.SetColor(color::red);
  drawArrow(io, state.arrowX, state.arrowY, state.arrowLength, state.arrowAngle);
}

void drawArrow(Services& io, std::int16_t originX, std::int16_t originY, std::int16_t length,
               Real angle) {
  if (length <= 0) return;
  const auto tipX = static_cast<std::int16_t>(originX + roundToPixel(length * cos(angle)));
  const auto tipY = static_cast<std::int16_t>(originY + roundToPixel(length * sin(angle)));
  io.Line(originX, originY, tipX, tipY);
  // The second line, one pixel right and down, makes the shaft two pixels wide.
  io.Line(static_cast<std::int16_t>(originX + 1), static_cast<std::int16_t>(originY + 1),
          static_cast<std::int16_t>(tipX + 1), static_cast<std::int16_t>(tipY + 1));
  io.Circle(tipX, tipY, 3);
  io.Circle(tipX, tipY, 2);
}

}  // namespace lighttrap
