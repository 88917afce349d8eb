#include "calibration/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

#include "calib/spectrum.hpp"

namespace lighttrap::calibrate {

namespace {

constexpr double kKneeDrop = 0.8;  // the speed limit has taken a fifth of the power
constexpr double kDisagreeSigma = 3.0;

const std::vector<double>& along(const RunRecord& r, char axis) {
  return axis == 'y' ? r.beadY : r.beadX;
}

std::size_t zeroRun(const Options& options) {
  const auto at = std::find(options.forces.begin(), options.forces.end(), 0.0);
  return static_cast<std::size_t>(at - options.forces.begin());  // == size(): the extra run
}

Measured stiffnessFromSlope(const calib::LineFit& line) {
  if (!line.valid || line.slope == 0) return {};
  return {-1 / line.slope, line.slopeError / (line.slope * line.slope)};
}

std::string percent(double fraction) {
  std::ostringstream s;
  s.precision(3);
  s << 100 * fraction << " %";
  return s.str();
}

std::string sigmas(double v) {
  std::ostringstream s;
  s.precision(3);
  s << v << " σ";
  return s.str();
}

void fitSide(Calibration& c, const std::string& side, double lowest, double highest) {
  std::vector<double> f, u, sigma;
  for (const ForceLevel& level : c.levels) {
    if (!level.fitted || level.requested < lowest || level.requested > highest) continue;
    f.push_back(level.applied);
    u.push_back(c.options.setup.axis == 'y' ? level.y.mean : level.x.mean);
    sigma.push_back(c.options.setup.axis == 'y' ? level.y.standardError : level.x.standardError);
  }
  SideFit fit;
  fit.side = side;
  fit.levels = f.size();
  fit.line = calib::fitLine(f, u, sigma);
  fit.stiffness = stiffnessFromSlope(fit.line);
  fit.offset = {fit.line.intercept, fit.line.interceptError};
  c.fits.push_back(fit);
}

void localStiffness(Calibration& c) {
  std::vector<std::size_t> order(c.levels.size());
  std::iota(order.begin(), order.end(), 0);
  std::erase_if(order, [&](std::size_t i) { return c.levels[i].escaped; });
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return c.levels[a].applied < c.levels[b].applied;
  });
  const bool onY = c.options.setup.axis == 'y';
  for (std::size_t k = 0; k < order.size() && order.size() >= 2; ++k) {
    const ForceLevel& lo = c.levels[order[k == 0 ? 0 : k - 1]];
    const ForceLevel& hi = c.levels[order[k + 1 == order.size() ? k : k + 1]];
    const calib::MeanEstimate& ulo = onY ? lo.y : lo.x;
    const calib::MeanEstimate& uhi = onY ? hi.y : hi.x;
    const double du = uhi.mean - ulo.mean;
    if (du == 0) continue;
    const double kappa = -(hi.applied - lo.applied) / du;
    c.levels[order[k]].localStiffness = {
        kappa, std::abs(kappa) * std::hypot(ulo.standardError, uhi.standardError) / std::abs(du)};
  }
}

void addFlag(Calibration& c, std::string name, bool raised, std::string detail) {
  c.flags.push_back({std::move(name), raised, std::move(detail)});
}

void agreement(Calibration& c, const std::string& name, const Measured& a, const Measured& b) {
  const double sigma = std::hypot(a.error, b.error);
  const double distance = sigma > 0 ? std::abs(a.value - b.value) / sigma : 0;
  addFlag(c, name, !(distance <= kDisagreeSigma), "differ by " + sigmas(distance));
}

}  // namespace

std::uint64_t stepsForPrecision(double tauInt, double precision) {
  const double n = std::ceil(std::max(tauInt, 1.0) / (precision * precision));
  return std::max<std::uint64_t>(1000, static_cast<std::uint64_t>(n));
}

std::vector<RunRequest> planRuns(const Options& options, std::uint64_t steps) {
  std::vector<RunRequest> requests;
  const std::size_t zero = zeroRun(options);
  for (std::size_t i = 0; i < options.forces.size(); ++i) {
    requests.push_back({RunRequest::Kind::hold, options.forces[i], 1, 0, steps, i == zero});
  }
  if (zero == options.forces.size())
    requests.push_back({RunRequest::Kind::hold, 0.0, 1, 0, steps, true});
  const auto rampSteps =
      static_cast<std::uint64_t>(std::ceil(options.rampLimit / options.rampRate));
  for (int direction : {1, -1}) {
    requests.push_back(
        {RunRequest::Kind::ramp, 0.0, direction, options.rampRate, rampSteps, false});
  }
  return requests;
}

Calibration analyse(const Options& options, std::uint64_t steps,
                    const std::vector<RunRecord>& records) {
  Calibration c;
  c.options = options;
  c.stepsPerLevel = steps;
  const char axis = options.setup.axis;
  const bool onY = axis == 'y';
  const RunRecord& zero = records[zeroRun(options)];
  c.beadRadius = zero.beadRadius;

  // The zero-force run first: its mean is the rest point the levels are measured from.
  Jitter& j = c.jitter;
  j.x = calib::estimateMean(zero.beadX);
  j.y = calib::estimateMean(zero.beadY);
  j.covarianceXY = calib::covariance(zero.beadX, zero.beadY);
  const double sdProduct = std::sqrt(j.x.variance * j.y.variance);
  j.correlationXY = sdProduct > 0 ? j.covarianceXY / sdProduct : 0;
  j.halves = calib::compareHalves(along(zero, axis));
  j.limitedFraction =
      static_cast<double>(onY ? zero.limitedY : zero.limitedX) / static_cast<double>(steps);
  const double limit = kEscapeRadii * c.beadRadius;

  for (std::size_t i = 0; i < options.forces.size(); ++i) {
    const RunRecord& r = records[i];
    ForceLevel level;
    level.requested = options.forces[i];
    level.forceX = r.forceX;
    level.forceY = r.forceY;
    level.applied = onY ? r.forceY : r.forceX;
    level.x = calib::estimateMean(r.beadX);
    level.y = calib::estimateMean(r.beadY);
    level.limitedFraction =
        static_cast<double>(onY ? r.limitedY : r.limitedX) / static_cast<double>(steps);
    for (std::size_t k = 0; k < r.beadX.size() && !level.escaped; ++k) {
      level.escaped = std::hypot(r.beadX[k] - j.x.mean, r.beadY[k] - j.y.mean) > limit;
    }
    const double shift = onY ? level.y.mean - j.y.mean : level.x.mean - j.x.mean;
    // The linear part: a quarter of the bead's radius around rest, unless told otherwise.
    level.fitted =
        !level.escaped && (options.fitMaxForce ? std::abs(level.requested) <= *options.fitMaxForce
                                               : std::abs(shift) <= c.beadRadius / 4);
    c.levels.push_back(level);
  }
  localStiffness(c);
  // Along a single beam the trap is not symmetric: each side of rest gets its own line.
  if (!options.setup.dualBeams && axis == 'x') {
    fitSide(c, "negative", -INFINITY, 0.0);
    fitSide(c, "positive", 0.0, INFINITY);
    double weights = 0, sum = 0;
    for (const SideFit& f : c.fits) {
      if (!f.line.valid || f.stiffness.error <= 0) continue;
      const double w = 1 / (f.stiffness.error * f.stiffness.error);
      weights += w;
      sum += w * f.stiffness.value;
    }
    c.stiffnessForce = weights > 0 ? sum / weights : 0;
  } else {
    fitSide(c, "both", -INFINITY, INFINITY);
    c.stiffnessForce = c.fits.front().stiffness.value;
  }
  double stiffnessError = 0;
  for (const SideFit& f : c.fits) {
    if (f.line.valid && f.stiffness.error > 0) {
      stiffnessError += 1 / (f.stiffness.error * f.stiffness.error);
    }
  }
  stiffnessError = stiffnessError > 0 ? 1 / std::sqrt(stiffnessError) : 0;
  const Measured kappaForce{c.stiffnessForce, stiffnessError};

  // Equipartition and the effective potential along the axis.
  const calib::MeanEstimate& u = onY ? j.y : j.x;
  j.effectiveKT.value = kappaForce.value * u.variance;
  j.effectiveKT.error = std::abs(j.effectiveKT.value) *
                        std::hypot(kappaForce.value != 0 ? kappaForce.error / kappaForce.value : 0,
                                   u.variance > 0 ? u.varianceError / u.variance : 0);
  const double sd = std::sqrt(u.variance);
  j.histogram = calib::histogram(along(zero, axis), u.mean - 4 * sd, u.mean + 4 * sd, 40);
  j.potential = calib::effectivePotential(j.histogram, 20);
  for (double& e : j.potential.error) e *= std::sqrt(u.time.tauInt);
  j.parabola = calib::fitParabola(j.potential.x, j.potential.energy, j.potential.error);
  if (j.parabola.valid) {
    j.potentialStiffness.value = 2 * j.effectiveKT.value * j.parabola.c2;
    j.potentialStiffness.error =
        std::abs(j.potentialStiffness.value) *
        std::hypot(j.parabola.c2 != 0 ? j.parabola.c2Error / j.parabola.c2 : 0,
                   j.effectiveKT.value != 0 ? j.effectiveKT.error / j.effectiveKT.value : 0);
  }

  // The spectrum, fitted below the knee where the speed limit starts to shape it.
  const std::vector<double>& targetU = onY ? zero.targetY : zero.targetX;
  SpectrumResult& s = c.spectrum;
  s.bead = calib::blockSpectrum(calib::periodogram(along(zero, axis)), options.binsPerBlock);
  s.target = calib::blockSpectrum(calib::periodogram(targetU), options.binsPerBlock);
  s.knee = calib::kneeFrequency(s.bead, s.target, kKneeDrop);
  s.fit = calib::fitLorentzianNearCorner(s.bead, 0.0, s.knee / 2, kCornerMultiple);
  s.stiffness = {s.fit.rate, s.fit.rateError};

  // The drift: each step's kicks (the target's move less the applied force) against the
  // position the photons met the bead at.
  const double appliedZero = onY ? zero.forceY : zero.forceX;
  const std::vector<double>& beadU = along(zero, axis);
  std::vector<double> kicks;
  for (std::size_t k = 1; k < targetU.size(); ++k) {
    kicks.push_back(targetU[k] - targetU[k - 1] + appliedZero);
  }
  c.shortDrift = calib::fitDrift(std::span(beadU).first(kicks.size()), kicks);
  c.drift = calib::fitDriftAtLag(beadU, kDriftLag);
  c.driftStiffness = {c.drift.rate, c.drift.rateError};

  for (std::size_t k = records.size() - 2; k < records.size(); ++k) {
    const RunRecord& r = records[k];
    Escape e;
    e.direction = k + 1 == records.size() ? -1 : 1;
    e.escaped = r.escaped;
    e.forceX = r.escapeForceX;
    e.forceY = r.escapeForceY;
    e.rate = options.rampRate;
    e.steps = r.escapeStep;
    e.dx = r.escapeDx;
    e.dy = r.escapeDy;
    if (r.escaped) {
      const bool alongX = std::abs(r.escapeDx) >= std::abs(r.escapeDy);
      const double d = alongX ? r.escapeDx : r.escapeDy;
      e.way = std::string(d < 0 ? "-" : "+") + (alongX ? "x" : "y");
    }
    c.escapes.push_back(e);
  }

  // Health.
  addFlag(c, "x-y correlation", std::abs(j.correlationXY) > 0.1,
          "correlation " + std::to_string(j.correlationXY));
  bool poorLine = false;
  for (const SideFit& f : c.fits) {
    poorLine = poorLine || !f.line.valid ||
               (f.line.degreesOfFreedom > 0 &&
                calib::chiSquareTail(f.line.chiSquare, f.line.degreesOfFreedom) < 0.01);
  }
  addFlag(c, "force fit", poorLine, "a line fit is missing or its backing is below 1 %");
  addFlag(
      c, "spectrum fit", !s.fit.valid || s.fit.backing < 0.01,
      "backing " + percent(s.fit.backing) + " over " + std::to_string(s.fit.points) + " points");
  addFlag(c, "stationarity",
          std::abs(j.halves.meanShiftSigma) > 3 || std::abs(j.halves.varianceRatioSigma) > 3,
          "halves: mean shift " + sigmas(j.halves.meanShiftSigma) + ", variance ratio " +
              sigmas(j.halves.varianceRatioSigma));
  addFlag(c, "speed limit", j.limitedFraction > 0.1,
          "held the bead on " + percent(j.limitedFraction) + " of the zero-force steps; the " +
              "spectrum is fitted below half its knee");
  addFlag(c, "coloured noise", c.shortDrift.valid && c.shortDrift.rate > 1.5 * c.drift.rate,
          "the one-step drift of the target gives " + std::to_string(c.shortDrift.rate) +
              " per step: kicks of a photon entering and leaving the bead are correlated");
  addFlag(c, "correlation window", !u.time.converged,
          "the integrated time did not settle within a quarter of the trace");
  bool escapedLevel = false;
  for (const ForceLevel& level : c.levels) escapedLevel = escapedLevel || level.escaped;
  addFlag(c, "escaped levels", escapedLevel, "levels where the bead left are not fitted");
  agreement(c, "force vs spectrum", kappaForce, s.stiffness);
  agreement(c, "force vs drift", kappaForce, c.driftStiffness);
  return c;
}

}  // namespace lighttrap::calibrate
