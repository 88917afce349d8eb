#include "calibration/model_run.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/headless.hpp"
#include "platform/services.hpp"
#include "sim/loop.hpp"

namespace lighttrap::calibration {

namespace {

constexpr int kScreenWidth = 640, kScreenHeight = 480;

void applySetup(SimulationState& state, const Setup& setup) {
  state.dualBeams = setup.dualBeams;
  state.collimated = setup.collimated;
  state.beamHeight = static_cast<std::int16_t>(setup.beamHeight);
  if (setup.beamWidth) {
    state.beamWidth = Extended(*setup.beamWidth);
  } else {
    // As the keys do it: one rounding to the stored form per press.
    for (int i = 0; i < setup.widthPresses; ++i) state.beamWidth = state.beamWidth * widenFactor;
    for (int i = 0; i > setup.widthPresses; --i) state.beamWidth = state.beamWidth / widenFactor;
  }
}

void setForce(SimulationState& state, char axis, Extended force) {
  (axis == 'y' ? state.forceY : state.forceX) = force;
}

}  // namespace

RunRecord runModel(const Setup& setup, std::uint32_t seed, std::uint64_t settle,
                   const RunRequest& request, std::atomic<std::uint64_t>& progress,
                   const std::function<void()>& counted) {
  // Nothing of a run is ever looked at but the state, and the model never reads a pixel back:
  // a screen without pixels gives the same run without the stores.
  HeadlessPlatform platform(kScreenWidth, kScreenHeight, {}, {}, PixelStorage::dropped);
  Services io(platform);
  auto owned = std::make_unique<SimulationState>();
  SimulationState& state = *owned;
  startUp(state, io);
  applySetup(state, setup);
  state.randomState = seed;
  setForce(state, setup.axis, request.kind == RunRequest::Kind::hold ? request.force : 0.0);

  RunRecord r;
  r.beadRadius = state.beadRadius;
  const double cx = state.centerX;
  const double cy = state.centerY;
  auto x = [&] { return state.beadX.toDouble() - cx; };
  auto y = [&] { return state.beadY.toDouble() - cy; };
  std::uint64_t uncounted = 0;
  auto step = [&] {
    runStep(state, io);
    if (++uncounted == 4096) {
      progress += uncounted;
      uncounted = 0;
      if (counted) counted();
    }
  };

  double sumX = 0, sumY = 0;
  for (std::uint64_t i = 0; i < settle; ++i) {
    step();
    if (2 * i >= settle) {
      sumX += x();
      sumY += y();
    }
  }
  const std::uint64_t restSteps = settle - settle / 2;  // the second half's length
  const auto restCount = static_cast<double>(restSteps);
  r.restX = restCount > 0 ? sumX / restCount : x();
  r.restY = restCount > 0 ? sumY / restCount : y();

  if (request.kind == RunRequest::Kind::hold) {
    r.beadX.reserve(request.steps);
    r.beadY.reserve(request.steps);
    if (request.recordTarget) {
      r.targetX.reserve(request.steps);
      r.targetY.reserve(request.steps);
    }
    double lastX = x(), lastY = y();
    for (std::uint64_t i = 0; i < request.steps; ++i) {
      step();
      const double bx = x(), by = y();
      r.limitedX += std::abs(bx - lastX) == 0.5;
      r.limitedY += std::abs(by - lastY) == 0.5;
      lastX = bx;
      lastY = by;
      r.beadX.push_back(bx);
      r.beadY.push_back(by);
      if (request.recordTarget) {
        r.targetX.push_back(state.targetX.toDouble() - cx);
        r.targetY.push_back(state.targetY.toDouble() - cy);
      }
    }
  } else {
    // The escape counts from the last time the bead went beyond the limit, once it has stayed
    // out long enough or left the screen; coming back cancels it.
    const double limit = kEscapeRadii * r.beadRadius;
    bool out = false;
    std::uint64_t outSince = 0;
    for (std::uint64_t i = 1; i <= request.steps; ++i) {
      setForce(state, setup.axis,
               Extended(static_cast<double>(request.direction)) * Extended(static_cast<double>(i)) *
                   Extended(request.rampRate));
      step();
      const double dx = x() - r.restX, dy = y() - r.restY;
      if (std::hypot(dx, dy) <= limit) {
        out = false;
        continue;
      }
      if (!out) {
        out = true;
        outSince = i;
        r.escapeStep = i;
        r.escapeForceX = state.forceX.toDouble();
        r.escapeForceY = state.forceY.toDouble();
        r.escapeDx = dx;
        r.escapeDy = dy;
      }
      const double bx = state.beadX.toDouble(), by = state.beadY.toDouble();
      const bool offScreen = bx < 0 || by < 0 || bx >= kScreenWidth || by >= kScreenHeight;
      if (offScreen || i - outSince >= kEscapeConfirmSteps) break;
    }
    r.escaped = out;
    if (!out) {
      r.escapeStep = 0;
      r.escapeForceX = r.escapeForceY = r.escapeDx = r.escapeDy = 0;
    }
  }
  progress += uncounted;
  r.forceX = state.forceX.toDouble();
  r.forceY = state.forceY.toDouble();
  return r;
}

std::size_t leftForGood(const std::vector<double>& x, const std::vector<double>& y, double cx,
                        double cy, double radius) {
  std::size_t k = std::min(x.size(), y.size());
  while (k > 0 && std::hypot(x[k - 1] - cx, y[k - 1] - cy) > radius) --k;
  return k == std::min(x.size(), y.size()) ? x.size() : k;
}

}  // namespace lighttrap::calibration
