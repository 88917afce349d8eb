#include "optics/transport.hpp"

#include "optics/surface.hpp"

namespace lighttrap {

void stepPhotons(SimulationState& state, Services& io) {
  for (Photon& p : state.photons) {
    const TrailPoint newest = p.trail[p.head];
    p.head = p.head == kTrailLength - 1 ? 0 : static_cast<std::uint8_t>(p.head + 1);
    TrailPoint& point = p.trail[p.head];
    // The oldest point is erased from the very values it was drawn from.
    io.PutPixel(roundToPixel(point.x), roundToPixel(point.y), colour::black);
    point.x = newest.x + p.dirX;
    point.y = newest.y + p.dirY;
    io.PutPixel(roundToPixel(point.x), roundToPixel(point.y), p.color);
    const bool inside = insideBead(state, point.x, point.y);
    if (inside != p.inside) crossSurface(state, p, inside);
  }
}

}  // namespace lighttrap
