// The invariants a state keeps between two steps, for tests of long runs.
#pragma once

#include <cmath>
#include <string>
#include <utility>

#include "model/state.hpp"
#include "support/extended.hpp"

namespace lighttrap::support {

/// True when the invariants hold; otherwise false, with the broken ones named in `why`.
inline bool invariantsHold(const SimulationState& s, std::string& why) {
  if (s.stepCount < 0 || s.stepCount > 800) why += "stepCount; ";
  if (s.reflectEvery == 0) why += "reflectEvery; ";
  if (s.centerX != s.maxX / 2 || s.centerY != s.maxY / 2 || s.beadRadius != 50) {
    why += "geometry; ";
  }
  auto finite = [&](Extended v, const char* name) {
    if (!isFinite(v)) why += std::string(name) + "; ";
  };
  for (const auto& [v, name] : {std::pair{s.beadX, "beadX"},
                                {s.beadY, "beadY"},
                                {s.beamWidth, "beamWidth"},
                                {s.forceX, "forceX"},
                                {s.forceY, "forceY"},
                                {s.arrowAngle, "arrowAngle"},
                                {s.targetX, "targetX"},
                                {s.targetY, "targetY"},
                                {s.reflectFraction, "reflectFraction"}}) {
    finite(v, name);
  }
  for (const Photon& p : s.photons) {
    if (p.head > 10) why += "head; ";
    finite(p.dirX, "dirX");
    finite(p.dirY, "dirY");
    for (const TrailPoint& t : p.trail) {
      finite(t.x, "trail x");
      finite(t.y, "trail y");
    }
  }
  return why.empty();
}

}  // namespace lighttrap::support
