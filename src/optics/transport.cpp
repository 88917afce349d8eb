#include "optics/transport.hpp"

#include <array>

#include "optics/surface.hpp"

namespace lighttrap {

namespace {

// The slot after each one in a trail's ring.
constexpr std::array<std::uint8_t, kTrailLength> kNextInRing = [] {
  std::array<std::uint8_t, kTrailLength> next{};
  for (int i = 0; i < kTrailLength; ++i) {
    next[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i + 1) % kTrailLength);
  }
  return next;
}();

}  // namespace

void stepPhotons(SimulationState& state, Services& io) {
  // Crossings push the target, never the bead, so the disc holds for the whole loop.
  const BeadDisc disc = beadDisc(state);
  const PixelWriter screen = io.pixelWriter();
  for (Photon& p : state.photons) {
    // Everything the photon needs is read before the first pixel store, which the compiler
    // must assume could change any of it.
    const std::uint8_t head = kNextInRing[p.head];
    TrailPoint& point = p.trail[head];
    const TrailPoint& newest = p.trail[p.head];
    const std::int16_t erasedX = roundToPixel(point.x);
    const std::int16_t erasedY = roundToPixel(point.y);
    const Real x = Real::sum(newest.x.toDouble(), p.dirX.toDouble());
    const Real y = Real::sum(newest.y.toDouble(), p.dirY.toDouble());
    const std::uint8_t color = p.color;
    const bool wasInside = p.inside;

    p.head = head;
    // The oldest point is erased from the very values it was drawn from.
    screen.put(erasedX, erasedY, color::black);
    point.x = x;
    point.y = y;
    screen.put(roundToPixel(x), roundToPixel(y), color);
    const bool inside = insideBead(disc, x, y);
    if (inside != wasInside) crossSurface(state, p, inside);
  }
}

}  // namespace lighttrap
