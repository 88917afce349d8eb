#include "stiffness/sweep.hpp"

#include <atomic>
#include <cmath>
#include <span>

#include "calibration/model_run.hpp"
#include "estimators/allan.hpp"
#include "estimators/integrated_time.hpp"
#include "estimators/line_fit.hpp"

namespace lighttrap::stiffness {

namespace {

double meanOf(std::span<const double> x) {
  if (x.empty()) return estimators::missing;
  double sum = 0;
  for (const double v : x) sum += v;
  return sum / static_cast<double>(x.size());
}

}  // namespace

std::vector<double> forceLevels() {
  return {-0.04, -0.02, 0.0, 0.02, 0.04};  // less than an arrow key's step
}

Result measure(const Setup& setup,
               const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  const std::vector<double> forces = forceLevels();
  const std::uint64_t total = (setup.settleSteps + setup.measureSteps) * forces.size();
  calibration::Setup trap;
  trap.dualBeams = setup.dualBeams;
  trap.collimated = setup.collimated;
  trap.beamHeight = setup.beamHeight;
  trap.beamWidth = setup.beamWidth;
  trap.axis = 'y';  // where even one beam traps both ways
  std::atomic<std::uint64_t> done{0};
  std::vector<calibration::RunRecord> runs;
  std::size_t zero = 0;
  for (std::size_t level = 0; level < forces.size(); ++level) {
    if (forces[level] == 0.0) zero = level;
    calibration::RunRequest hold;
    hold.force = forces[level];
    hold.steps = setup.measureSteps;
    const auto told = [&] {
      if (progress) progress(done, total);
    };
    runs.push_back(calibration::runModel(trap, calibration::runSeed(setup.seed, level),
                                         setup.settleSteps, hold, done, told));
    told();
  }

  // The unpushed trap's mean is the rest from which every level's escape is judged.
  const calibration::RunRecord& rest = runs[zero];
  const double restX = meanOf(rest.beadX), restY = meanOf(rest.beadY);
  Result result;
  std::vector<double> force, meanY, errorY;
  for (std::size_t level = 0; level < forces.size(); ++level) {
    const calibration::RunRecord& r = runs[level];
    const std::size_t left = calibration::leftForGood(r.beadX, r.beadY, restX, restY,
                                                      calibration::kEscapeRadii * r.beadRadius);
    Level l;
    l.force = forces[level];
    l.escaped = left < r.beadY.size();
    // As the calibration takes it: an escaped level's mean is where it was before it left.
    const std::size_t used = l.escaped && left >= 2 ? left : r.beadY.size();
    const std::span<const double> held = std::span(r.beadY).first(used);
    l.meanY = meanOf(held);
    // The mean's error as the calibration takes it, from the trace's own correlation time.
    const estimators::CorrelatedMeanError error = estimators::correlatedMeanError(held);
    l.errorY = error.standardError;
    l.windowClosed = error.converged;
    result.levels.push_back(l);
    if (!l.escaped && std::isfinite(l.errorY) && l.errorY > 0) {
      force.push_back(l.force);
      meanY.push_back(l.meanY);
      errorY.push_back(l.errorY);
    }
  }
  const estimators::AllanVariance allan = estimators::allanVariance(rest.beadY);
  for (std::size_t i = 0; i < allan.tau.size(); ++i) {
    result.allan.push_back({allan.tau[i], allan.variance[i], allan.error[i]});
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
