#include "stiffness/sweep.hpp"

#include <cmath>
#include <memory>

#include "calibration/run_seed.hpp"
#include "estimators/allan.hpp"
#include "estimators/line_fit.hpp"
#include "platform/headless.hpp"
#include "sim/loop.hpp"

namespace lighttrap::stiffness {

namespace {

// Batches of 4000 steps, long against the bead's memory in a weak trap (about 1000 steps), so
// that their means scatter nearly independently.
constexpr std::size_t kBatches = 10;

double batchError(const std::vector<double>& x) {
  const std::size_t length = x.size() / kBatches;
  if (length == 0) return NAN;
  std::vector<double> means(kBatches, 0.0);
  for (std::size_t b = 0; b < kBatches; ++b) {
    for (std::size_t i = 0; i < length; ++i) means[b] += x[b * length + i];
    means[b] /= static_cast<double>(length);
  }
  double mean = 0;
  for (const double m : means) mean += m;
  mean /= kBatches;
  double sum = 0;
  for (const double m : means) sum += (m - mean) * (m - mean);
  return std::sqrt(sum / (kBatches - 1) / kBatches);
}

}  // namespace

std::vector<double> forceLevels() {
  return {-0.04, -0.02, 0.0, 0.02, 0.04};  // less than an arrow key's step
}

Result measure(const Setup& setup,
               const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  const std::vector<double> forces = forceLevels();
  const std::uint64_t perLevel = setup.settleSteps + setup.measureSteps;
  const std::uint64_t total = perLevel * forces.size();
  std::uint64_t done = 0;
  Result result;
  std::vector<double> trace;
  trace.reserve(setup.measureSteps);
  std::vector<double> force, meanY, errorY;
  for (std::size_t level = 0; level < forces.size(); ++level) {
    HeadlessPlatform platform(640, 480);
    Services io(platform);
    auto state = std::make_unique<SimulationState>();
    startUp(*state, io);
    state->dualBeams = setup.dualBeams;
    state->collimated = setup.collimated;
    state->beamHeight = static_cast<std::int16_t>(setup.beamHeight);
    state->beamWidth = Extended(setup.beamWidth);
    state->randomState = calibration::runSeed(setup.seed, level);
    state->forceY = Extended(forces[level]);
    trace.clear();
    bool escaped = false;
    for (std::uint64_t i = 0; i < perLevel; ++i) {
      runStep(*state, io);
      const double x = state->beadX.toDouble() - state->centerX;
      const double y = state->beadY.toDouble() - state->centerY;
      escaped = escaped || std::hypot(x, y) > kEscapeDistance;
      if (i >= setup.settleSteps) trace.push_back(y);
      if (++done % 4096 == 0 && progress) progress(done, total);
    }
    double sum = 0;
    for (const double v : trace) sum += v;
    const Level l{forces[level], sum / static_cast<double>(trace.size()), batchError(trace),
                  escaped};
    result.levels.push_back(l);
    if (!escaped && std::isfinite(l.errorY) && l.errorY > 0) {
      force.push_back(l.force);
      meanY.push_back(l.meanY);
      errorY.push_back(l.errorY);
    }
    if (forces[level] == 0.0) {  // the unpushed trap's noise
      const estimators::AllanVariance allan = estimators::allanVariance(trace);
      for (std::size_t i = 0; i < allan.tau.size(); ++i) {
        result.allan.push_back({allan.tau[i], allan.variance[i], allan.error[i]});
      }
    }
  }
  if (progress) progress(total, total);
  // y = rest − force/κ: the errors are on y, so y is fitted against the force.
  const estimators::LineFit fit = estimators::fitLine(force, meanY, errorY);
  if (fit.valid && fit.slope < 0) {
    result.fitted = true;
    result.stiffness = -1.0 / fit.slope;
    result.stiffnessError = fit.slopeError / (fit.slope * fit.slope);
    result.restY = fit.intercept;
    result.chiSquare = fit.chiSquare;
    result.degreesOfFreedom = fit.degreesOfFreedom;
  }
  return result;
}

}  // namespace lighttrap::stiffness
