#include "optics/surface.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace lighttrap {

namespace {

// The crossing in doubles. Every stored value below is formed in doubles with a bound on how
// far it can lie from the value the extended route forms from the same stored inputs; when no
// rounding boundary of the 48-bit form lies within that bound (storeNear), both store the same
// real, and the next line starts from the same inputs again. Otherwise the extended route decides.
//
// With u = 2^-53, one double operation is within u of its exact result and one extended
// operation within 2^-64 = u/2048; the bounds add both, as the derivations below do, and round
// their factors up by at least 7 %, which covers the second-order terms and the rounding of the
// bound itself (one to three operations, each within u of it).
constexpr double kU = 0x1p-53;

struct DoubleCrossing {
  double dirX = 0;
  double dirY = 0;
  double targetX = 0;
  double targetY = 0;
};

/// Whether d = a - b exactly, with the last three bits of d's significand clear.
bool exactDifference(double a, double b, double d) {
  const double bVirtual = a - d;  // TwoSum of a and -b
  const double error = (a - (d + bVirtual)) + (bVirtual - b);
  return error == 0 && (std::bit_cast<std::uint64_t>(d) & 7U) == 0;
}

bool crossInDoubles(const SimulationState& state, const Photon& photon, bool newInside,
                    bool reflects, DoubleCrossing& c) {
  const TrailPoint& point = photon.trail[photon.head];
  const double px = point.x.toDouble();
  const double py = point.y.toDouble();
  const double bx = state.beadX.toDouble();
  const double by = state.beadY.toDouble();
  const double oldDirX = photon.dirX.toDouble();
  const double oldDirY = photon.dirY.toDouble();
  // Stored reals are 0 or at least 2^-128; within these magnitudes no product below leaves the
  // doubles' normal range (nor storeNear's).
  constexpr double kPlace = 0x1p40;
  constexpr double kDirection = 0x1p20;
  if (!(std::fabs(px) < kPlace && std::fabs(py) < kPlace && std::fabs(bx) < kPlace &&
        std::fabs(by) < kPlace && std::fabs(oldDirX) < kDirection &&
        std::fabs(oldDirY) < kDirection)) {
    return false;
  }

  // dist = sqrt(a^2 + b^2): a, b, their squares and the sum of those (all positive) are each
  // within one rounding, 4u relative; the root halves that and adds one: 3u relative per
  // route, 3.01u |d| between them.
  const double a = px - bx;
  const double b = py - by;
  const double root = std::sqrt(a * a + b * b);
  double dist = 0;
  if (!storeNear(root, 3.25 * kU * root, dist) || dist == 0) return false;
  // a / dist: two roundings, 2.01u |d| between the routes.
  double normalX = 0;
  double normalY = 0;
  const double quotientX = a / dist;
  const double quotientY = b / dist;
  if (!storeNear(quotientX, 2.25 * kU * std::fabs(quotientX), normalX) ||
      !storeNear(quotientY, 2.25 * kU * std::fabs(quotientY), normalY)) {
    return false;
  }

  // (nx dx + ny dy) n: the dot product may cancel, so its error is 2u (|nx dx| + |ny dy|) on
  // each route, and the product with n adds u of the result: 3.01u |n| (|nx dx| + |ny dy|).
  const double px1 = normalX * oldDirX;
  const double py1 = normalY * oldDirY;
  const double dot = px1 + py1;
  const double dotSize = std::fabs(px1) + std::fabs(py1);
  const double partX = dot * normalX;
  const double partY = dot * normalY;
  double normalPartX = 0;
  double normalPartY = 0;
  if (!storeNear(partX, 3.25 * kU * std::fabs(normalX) * dotSize, normalPartX) ||
      !storeNear(partY, 3.25 * kU * std::fabs(normalY) * dotSize, normalPartY)) {
    return false;
  }
  // Sums and differences of two stored reals: storeSum gives the extended route's own.
  const double tangentX = storeSum(oldDirX, -normalPartX);
  const double tangentY = storeSum(oldDirY, -normalPartY);

  if (reflects) {
    c.dirX = storeSum(tangentX, -normalPartX);
    c.dirY = storeSum(tangentY, -normalPartY);
  } else {
    const double qx = tangentX * tangentX;
    const double qy = tangentY * tangentY;
    bool refracts = true;
    if (!newInside) {
      // tx^2 + ty^2, positive terms: 2u relative per route. Against 1, a double itself,
      // the rounded sum and difference keep their side of it.
      const double tangentSquared = qx + qy;
      const double band = 2.25 * kU * tangentSquared;
      if (tangentSquared + band < 1) {
        refracts = true;
      } else if (tangentSquared - band > 1) {
        refracts = false;
      } else {
        return false;
      }
    }
    if (refracts) {
      // s^2 - tx^2 - ty^2, s^2 the extended square of the index (its double within u of it)
      // or 1: within 3u (s^2 + tx^2 + ty^2) per route. Above that bound the radicand is
      // positive on both routes, so neither clamps it to 0.
      const double speedSquared =
          newInside ? static_cast<double>(relativeIndex * relativeIndex) : 1.0;
      const double radicand = speedSquared - qx - qy;
      const double radicandError = 3.25 * kU * (speedSquared + qx + qy);
      if (!(radicand > radicandError)) return false;
      // sqrt(r) of two radicands within e differ by at most e / sqrt(r); the root and the
      // product with n add 2u of the result: |n| (3.01u M / sqrt(r) + 2.01u sqrt(r)).
      const double rootOfRadicand = std::sqrt(radicand);
      const double rootError =
          3.25 * kU * (speedSquared + qx + qy) / rootOfRadicand + 2.25 * kU * rootOfRadicand;
      const double sx = rootOfRadicand * normalX;
      const double sy = rootOfRadicand * normalY;
      double sNormalX = 0;
      double sNormalY = 0;
      if (!storeNear(sx, rootError * std::fabs(normalX), sNormalX) ||
          !storeNear(sy, rootError * std::fabs(normalY), sNormalY)) {
        return false;
      }
      c.dirX = storeSum(tangentX, newInside ? -sNormalX : sNormalX);
      c.dirY = storeSum(tangentY, newInside ? -sNormalY : sNormalY);
    } else {
      c.dirX = oldDirX;
      c.dirY = oldDirY;
    }
  }

  // target + g (old - new), the gain a whole number up to 8: where the difference and its
  // multiple are exact in doubles (the difference's rounding error, by TwoSum, is zero, and
  // its last three bits are clear, so g times it has at most 53 bits), they are exact in
  // extended too, and what is left is the sum of two doubles, which storeSum rounds as the
  // extended route does. Otherwise that route decides.
  const double gain = static_cast<double>(kickGain);
  const double kickX = oldDirX - c.dirX;
  const double kickY = oldDirY - c.dirY;
  if (!exactDifference(oldDirX, c.dirX, kickX) || !exactDifference(oldDirY, c.dirY, kickY)) {
    return false;
  }
  c.targetX = storeSum(state.targetX.toDouble(), gain * kickX);
  c.targetY = storeSum(state.targetY.toDouble(), gain * kickY);
  return true;
}

}  // namespace

void crossSurface(SimulationState& state, Photon& photon, bool newInside) {
  const auto count = static_cast<std::int16_t>(state.crossingCount + 1);
  const bool reflects = count % state.reflectEvery == 0;
  DoubleCrossing c;
  if (!crossInDoubles(state, photon, newInside, reflects, c)) [[unlikely]] {
    crossSurfaceExactly(state, photon, newInside);
    return;
  }
  state.crossingCount = count;
  if (reflects) {
    photon.color = color::white;
  } else {
    photon.inside = newInside;
  }
  photon.dirX = Real::ofStored(c.dirX);
  photon.dirY = Real::ofStored(c.dirY);
  state.targetX = Real::ofStored(c.targetX);
  state.targetY = Real::ofStored(c.targetY);
}

void crossSurfaceExactly(SimulationState& state, Photon& photon, bool newInside) {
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
