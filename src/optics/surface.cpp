#include "optics/surface.hpp"

namespace lighttrap {

void crossSurface(SimulationState& state, Photon& photon, bool newInside) {
  const TrailPoint& point = photon.trail[photon.head];
  const Real oldDirX = photon.dirX;
  const Real oldDirY = photon.dirY;

  Real normalX;
  Real normalY;
  const Real dist = sqrt((point.x - state.beadX) * (point.x - state.beadX) +
                         (point.y - state.beadY) * (point.y - state.beadY));
  if (dist != 0) {
    normalX = (point.x - state.beadX) / dist;
    normalY = (point.y - state.beadY) / dist;
  } else {
    // A point on the centre itself has no outward direction. A photon can only get there along
    // a diameter, so it met the surface head-on: the normal is against its direction. A photon
    // at rest has neither, and keeps a zero normal, so nothing redirects it and nothing is pushed.
    const Extended speed = sqrt(oldDirX * oldDirX + oldDirY * oldDirY);
    if (speed != 0) {
      normalX = -oldDirX / speed;
      normalY = -oldDirY / speed;
    }
  }

  // The dot product is never stored: each component forms it anew at working precision.
  const Real normalPartX = (normalX * photon.dirX + normalY * photon.dirY) * normalX;
  const Real normalPartY = (normalX * photon.dirX + normalY * photon.dirY) * normalY;
  const Real tangentPartX = photon.dirX - normalPartX;
  const Real tangentPartY = photon.dirY - normalPartY;

  state.crossingCount = static_cast<std::int16_t>(state.crossingCount + 1);
  if (state.crossingCount % state.reflectEvery == 0) {
    photon.dirX = tangentPartX - normalPartX;
    photon.dirY = tangentPartY - normalPartY;
    photon.color = color::white;
  } else {
    photon.inside = newInside;
    const Extended tangentSquared = tangentPartX * tangentPartX + tangentPartY * tangentPartY;
    if (photon.inside) {
      // Rounding can make the tangential part of a photon that grazes the surface at full
      // inside speed a hair longer than relativeIndex. Such a photon is exactly tangent, so it
      // enters with no normal part at all rather than with an imaginary one.
      const Extended radicand = fmax(
          relativeIndex * relativeIndex - tangentPartX * tangentPartX - tangentPartY * tangentPartY,
          Extended(0));
      const Real sNormalX = sqrt(radicand) * normalX;
      const Real sNormalY = sqrt(radicand) * normalY;
      photon.dirX = tangentPartX - sNormalX;
      photon.dirY = tangentPartY - sNormalY;
    } else if (tangentSquared < 1) {
      const Extended radicand =
          fmax(1 - tangentPartX * tangentPartX - tangentPartY * tangentPartY, Extended(0));
      const Real sNormalX = sqrt(radicand) * normalX;
      const Real sNormalY = sqrt(radicand) * normalY;
      photon.dirX = tangentPartX + sNormalX;
      photon.dirY = tangentPartY + sNormalY;
    }
    // Otherwise no refracted direction exists: the photon leaves on its straight path.
  }

  state.targetX = state.targetX + kickGain * (oldDirX - photon.dirX);
  state.targetY = state.targetY + kickGain * (oldDirY - photon.dirY);
}

}  // namespace lighttrap
