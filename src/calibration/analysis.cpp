#include "calibration/analysis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <numeric>
#include <span>
#include <sstream>
#include <stdexcept>

#include "calibration/parallel_runs.hpp"
#include "estimators/chi_square.hpp"
#include "estimators/equipartition.hpp"
#include "estimators/format.hpp"
#include "estimators/settle.hpp"
#include "estimators/spectrum.hpp"

namespace lighttrap::calibration {

namespace {

constexpr double kKneeDrop = 0.8;  // the speed limit has taken a fifth of the power
constexpr double kDisagreeSigma = 3.0;
constexpr double kPoorBacking = 0.01;
// A relative error below this is rounding, not a measurement's spread.
constexpr double kLeastRelativeError = 1e-9;
// χ²/dof beyond which a fit over correlated points (the Allan variance's) misses its data.
constexpr double kFarChiSquare = 10.0;
// The Dickey–Fuller statistic's 1 % point for a regression with a constant: above it a unit root
// (no restoring force at all) cannot be rejected.
constexpr double kUnitRootCritical = -3.43;
// Longer than any photon's passage through the bead.
constexpr std::size_t kMaxKickMemory = 1000;
// The fluctuations read the trap only while the bead's lag behind its target is a small part of
// the trap's relaxation time: along x (lag 1, 0.001) they agree with the force fit, along y
// (lag 10, 0.14) they read it 1.7 times too stiff.
constexpr double kMaxKickMemoryShare = 0.1;
// The chosen drift's jackknife: blocks of the trace, each of at least this many lags.
constexpr std::size_t kDriftBlocks = 32, kDriftBlockLags = 16;

const std::vector<double>& along(const RunRecord& r, char axis) {
  return axis == 'y' ? r.beadY : r.beadX;
}

std::size_t zeroRun(const Options& options) {
  const auto at = std::find(options.forces.begin(), options.forces.end(), 0.0);
  return static_cast<std::size_t>(at - options.forces.begin());  // == size(): the extra run
}

std::string percent(double fraction) {
  return estimators::isMissing(fraction) ? "n/a"
                                         : estimators::formatValue(100 * fraction, 3) + " %";
}

std::string sigmas(double v) {
  return estimators::formatValue(v, 3) + " σ";
}

void addFlag(Calibration& c, std::string name, bool raised, std::string detail) {
  c.flags.push_back({std::move(name), raised, std::move(detail), true});
}

/// A check that could not be made: neither passed nor raised.
void addUnchecked(Calibration& c, std::string name, std::string detail) {
  c.flags.push_back({std::move(name), false, std::move(detail), false});
}

/// A Measured from an estimator's value and error, the error dropped with the value.
Measured measured(double value, double error) {
  if (estimators::isMissing(value)) return {};
  return {value, estimators::isMissing(error) ? estimators::missing : error};
}

/// Weighted least squares y ≈ Σ p_k·basis_k(x) for up to three basis functions; the parameter
/// covariance from the weights alone (errors σ known).
struct LinearFit {
  bool valid = false;
  std::array<double, 3> p{};
  std::array<std::array<double, 3>, 3> covariance{};
  double chiSquare = 0;
  std::size_t degreesOfFreedom = 0;
};

LinearFit fitLinear(const std::vector<std::array<double, 3>>& rows, std::size_t parameters,
                    const std::vector<double>& y, const std::vector<double>& sigma) {
  LinearFit fit;
  const std::size_t n = rows.size();
  if (n < parameters) return fit;
  std::array<std::array<double, 6>, 3> m{};  // [normal matrix | identity], Gauss–Jordan
  std::array<double, 3> rhs{};
  for (std::size_t i = 0; i < n; ++i) {
    if (!(sigma[i] > 0)) return fit;
    const double w = 1 / (sigma[i] * sigma[i]);
    for (std::size_t a = 0; a < parameters; ++a) {
      rhs[a] += w * rows[i][a] * y[i];
      for (std::size_t b = 0; b < parameters; ++b) m[a][b] += w * rows[i][a] * rows[i][b];
    }
  }
  for (std::size_t a = 0; a < parameters; ++a) m[a][3 + a] = 1;
  for (std::size_t col = 0; col < parameters; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < parameters; ++r) {
      if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
    }
    if (!(std::abs(m[pivot][col]) > 0)) return fit;
    std::swap(m[col], m[pivot]);
    const double d = m[col][col];
    for (double& v : m[col]) v /= d;
    for (std::size_t r = 0; r < parameters; ++r) {
      if (r == col) continue;
      const double f = m[r][col];
      for (std::size_t k = 0; k < 6; ++k) m[r][k] -= f * m[col][k];
    }
  }
  for (std::size_t a = 0; a < parameters; ++a) {
    for (std::size_t b = 0; b < parameters; ++b) {
      fit.covariance[a][b] = m[a][3 + b];
      fit.p[a] += m[a][3 + b] * rhs[b];
    }
  }
  for (std::size_t a = 0; a < parameters; ++a) {
    if (!(fit.covariance[a][a] > 0)) return fit;
  }
  for (std::size_t i = 0; i < n; ++i) {
    double model = 0;
    for (std::size_t a = 0; a < parameters; ++a) model += fit.p[a] * rows[i][a];
    const double r = (y[i] - model) / sigma[i];
    fit.chiSquare += r * r;
  }
  fit.degreesOfFreedom = n - parameters;
  fit.valid = true;
  return fit;
}

/// κ = −1/s with its error; missing for a slope that is not negative-definite enough to invert.
Measured stiffnessFromSlope(const Measured& slope) {
  if (!slope.known() || slope.value == 0) return {};
  return {-1 / slope.value,
          slope.hasError() ? slope.error / (slope.value * slope.value) : estimators::missing};
}

void fitForce(Calibration& c) {
  const bool onY = c.options.setup.axis == 'y';
  ForceFit& fit = c.force;
  fit.maxForce =
      c.options.fitMaxForce ? *c.options.fitMaxForce : defaultFitMaxForce(onY ? 'y' : 'x');
  fit.twoSided = !c.options.setup.dualBeams && !onY;
  std::vector<std::array<double, 3>> rows;
  std::vector<double> u, sigma;
  bool negative = false, positive = false;
  for (const ForceLevel& level : c.levels) {
    if (!level.fitted) continue;
    const estimators::MeanEstimate& m = onY ? level.y : level.x;
    if (!(m.standardError > 0)) continue;
    const double f = level.applied;
    rows.push_back(fit.twoSided ? std::array<double, 3>{1, std::min(f, 0.0), std::max(f, 0.0)}
                                : std::array<double, 3>{1, f, 0});
    negative = negative || f < 0;
    positive = positive || f > 0;
    u.push_back(m.mean);
    sigma.push_back(m.standardError);
  }
  fit.levels = rows.size();
  // Both sides need a level of their own; otherwise one line is all the data can give.
  if (fit.twoSided && !(negative && positive)) {
    fit.twoSided = false;
    for (auto& r : rows) r = {1, r[1] + r[2], 0};
  }
  const std::size_t parameters = fit.twoSided ? 3 : 2;
  const LinearFit lf = fitLinear(rows, parameters, u, sigma);
  if (!lf.valid) return;
  fit.valid = true;
  fit.chiSquare = lf.chiSquare;
  fit.degreesOfFreedom = lf.degreesOfFreedom;
  // The weights give errors only when the residuals can say whether they hold.
  const bool errors = lf.degreesOfFreedom > 0;
  fit.backing =
      errors ? estimators::chiSquareTail(lf.chiSquare, lf.degreesOfFreedom) : estimators::missing;
  // The levels scatter more than their own errors say (a trap that is not quite linear, or
  // errors that are themselves estimates): the errors are widened by √(χ²/dof), never narrowed.
  const double perDof = errors ? lf.chiSquare / static_cast<double>(lf.degreesOfFreedom) : 1.0;
  fit.errorScale = perDof > 1 ? std::sqrt(perDof) : 1.0;
  auto error = [&](double variance) {
    return errors ? fit.errorScale * std::sqrt(variance) : estimators::missing;
  };
  fit.offset = {lf.p[0], error(lf.covariance[0][0])};
  if (fit.twoSided) {
    fit.slopeNegative = {lf.p[1], error(lf.covariance[1][1])};
    fit.slopePositive = {lf.p[2], error(lf.covariance[2][2])};
    // The mean slope with the sides' covariance: they share the rest level u0.
    const double var = (lf.covariance[1][1] + lf.covariance[2][2] + 2 * lf.covariance[1][2]) / 4;
    fit.slope = {(lf.p[1] + lf.p[2]) / 2, error(var)};
    fit.stiffnessNegative = stiffnessFromSlope(fit.slopeNegative);
    fit.stiffnessPositive = stiffnessFromSlope(fit.slopePositive);
  } else {
    fit.slope = {lf.p[1], error(lf.covariance[1][1])};
  }
  fit.stiffness = stiffnessFromSlope(fit.slope);
}

void localStiffness(Calibration& c) {
  const bool onY = c.options.setup.axis == 'y';
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < c.levels.size(); ++i) {
    if (!c.levels[i].escaped) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return c.levels[a].applied < c.levels[b].applied;
  });
  if (order.size() < 2) return;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const ForceLevel& lo = c.levels[order[k == 0 ? 0 : k - 1]];
    const ForceLevel& hi = c.levels[order[k + 1 == order.size() ? k : k + 1]];
    const estimators::MeanEstimate& ulo = onY ? lo.y : lo.x;
    const estimators::MeanEstimate& uhi = onY ? hi.y : hi.x;
    const double du = uhi.mean - ulo.mean;
    if (du == 0) continue;
    const double kappa = -(hi.applied - lo.applied) / du;
    c.levels[order[k]].localStiffness = {
        kappa, std::abs(kappa) * std::hypot(ulo.standardError, uhi.standardError) / std::abs(du)};
  }
}

/// For a recorded trace: each detector model fitted over the whole range (or the range given),
/// started from the Lorentzian near its corner; the Lorentzian taken unless another clears
/// `modelPassedOver`, then the one of least AIC among those that do. When none of them describes
/// the whole spectrum and the range was chosen, the Lorentzian near its corner stands. True when a
/// detector model's values were taken.
bool chooseDetector(Calibration& c, double low, double ceiling,
                    const std::vector<estimators::FrequencyRange>& ranges, ThreadBudget* budget) {
  using estimators::DetectorModel;
  const Options& o = c.options;
  SpectrumResult& s = c.spectrum;
  const double fs = c.sampleRate;
  const double top = o.fitMaxFrequency ? *o.fitMaxFrequency / fs : ceiling;
  const double startRate = s.fit.rate;
  const double startVariance = s.fit.rate / (2 * s.fit.a * (2 - s.fit.rate));
  const double exposure = o.exposure ? *o.exposure * fs : 1.0;
  std::vector<DetectorModel> models;
  for (DetectorModel m : estimators::kDetectorModels) {
    if (o.spectrumModel == estimators::detectorModelName(m)) models = {m};
  }
  // A known exposure: the camera's model, and with a floor if that is clearly there.
  if (models.empty() && (o.exposure || o.exposureFrame)) {
    models = {DetectorModel::exposure, DetectorModel::exposureFloor};
  }
  if (models.empty()) {
    models = {
        DetectorModel::none,     DetectorModel::floor,           DetectorModel::photodiode,
        DetectorModel::exposure, DetectorModel::photodiodeFloor, DetectorModel::exposureFloor};
    if (o.beadDiameter) {
      models.push_back(DetectorModel::hydrodynamic);
      models.push_back(DetectorModel::hydrodynamicPhotodiode);
    }
  }
  // The bead's and the fluid's frequencies, per sample: a polystyrene bead (1050 kg/m³) in
  // water (997 kg/m³); the mass matters only near f_m, far above any sample rate here.
  estimators::Hydrodynamics hydro;
  if (o.beadDiameter) {
    constexpr double fluidDensity = 997, beadDensity = 1050;
    const double radius = *o.beadDiameter * 1e-6 / 2;
    const double eta = o.viscosity.value_or(waterViscosity(o.temperature));
    const double gamma0 = 6 * std::numbers::pi * eta * radius;
    const double volume = 4.0 / 3 * std::numbers::pi * radius * radius * radius;
    hydro.fNu = eta / fluidDensity / (std::numbers::pi * radius * radius) / fs;
    hydro.fMass = gamma0 / (2 * std::numbers::pi * (beadDensity + fluidDensity / 2) * volume) / fs;
    // Near a wall the drag's frequency dependence holds the wall too (f_c and D the bulk's).
    if (o.distanceToSurface) hydro.wall = *o.distanceToSurface / (*o.beadDiameter / 2);
  }
  const estimators::DetectorFit* best = nullptr;
  const bool automatic = models.size() > 1;
  // The filter on the hydrodynamic spectrum costs a hundred times the others' search: in the
  // automatic choice it is fitted after them, and only when one of its parts beats the
  // Lorentzian, as it must for the two together to beat both.
  const auto deferred = [&](std::size_t i) {
    return automatic && models[i] == DetectorModel::hydrodynamicPhotodiode;
  };
  // A model of two effects starts from its parts' fits, so it is fitted after them.
  const auto combined = [&](std::size_t i) {
    return automatic && std::any_of(models.begin(), models.end(), [&](DetectorModel m) {
             return m != DetectorModel::none && estimators::nestedIn(m, models[i]);
           });
  };
  s.candidates.resize(models.size());
  const estimators::FitBlocks blocks = estimators::fitBlocks(s.bead, low, top, ranges);
  std::vector<estimators::DetectorFit> parts;
  for (const bool second : {false, true}) {
    std::vector<std::function<void()>> fits;
    for (std::size_t i = 0; i < models.size(); ++i) {
      if (deferred(i) || combined(i) != second) continue;
      fits.emplace_back([&, i] {
        s.candidates[i] = estimators::fitDetector(blocks, models[i], startRate, startVariance,
                                                  exposure, hydro, parts);
      });
    }
    runTasks(budget, fits);
    parts = s.candidates;
  }
  for (std::size_t i = 0; i < models.size(); ++i) {
    if (!deferred(i)) continue;
    const bool partTaken = std::any_of(
        s.candidates.begin(), s.candidates.end(), [&](const estimators::DetectorFit& f) {
          return f.valid && s.candidates.front().valid &&
                 (f.model == DetectorModel::photodiode || f.model == DetectorModel::hydrodynamic) &&
                 *modelPassedOver(f, s.candidates.front()) == '\0';
        });
    if (partTaken) {
      s.candidates[i] = estimators::fitDetector(blocks, models[i], startRate, startVariance,
                                                exposure, hydro, parts);
    } else {
      s.candidates[i].model = models[i];
      s.candidates[i].whyNot =
          "not tried: neither the photodiode nor the hydrodynamic model beats the Lorentzian";
    }
  }
  // The simplest candidate, the Lorentzian or a known exposure, against which the others are
  // tested.
  const estimators::DetectorFit& simplest = s.candidates.front();
  const bool tested = automatic && simplest.valid;
  std::vector<const char*> why(s.candidates.size(), "");
  for (std::size_t i = 0; i < s.candidates.size(); ++i) {
    const estimators::DetectorFit& f = s.candidates[i];
    if (tested && i > 0 && f.valid) why[i] = modelPassedOver(f, s.candidates);
    if (f.valid && *why[i] == '\0' && (best == nullptr || f.aic < best->aic)) best = &f;
  }
  if (best == nullptr) {
    s.modelNote = std::string("no ") + (automatic ? "model" : detectorModelName(models[0])) +
                  " fits the whole range (" + s.candidates.front().whyNot +
                  "); the Lorentzian near its corner is used";
    return false;
  }
  const bool poor = !(best->backing >= kPoorBacking);
  // A known exposure is kept however it fits, as a model asked for is.
  const bool blind = automatic && models.front() == DetectorModel::none;
  if (blind && poor && !s.rangeGiven && s.fit.backing >= kPoorBacking) {
    s.modelNote = std::string("no model describes the whole spectrum (the best, ") +
                  detectorModelName(best->model) + ", has backing " + percent(best->backing) +
                  "); the Lorentzian near its corner is used";
    return false;
  }
  s.detector = *best;
  s.model = detectorModelName(best->model);
  std::string others;
  for (std::size_t i = 0; i < s.candidates.size(); ++i) {
    const estimators::DetectorFit& f = s.candidates[i];
    if (&f == best) continue;
    others += (others.empty() ? "" : ", ") + std::string(detectorModelName(f.model)) +
              (f.valid ? " ΔAIC " + estimators::formatValue(f.aic - best->aic, 3) : " no fit") +
              (*why[i] == '\0' ? "" : std::string(" (") + why[i] + ")");
  }
  s.modelNote = !automatic ? "as asked"
                : tested   ? "chosen by likelihood ratio at 0.1 % false alarm over " + others
                           : "chosen by AIC, the Lorentzian not fitting, over " + others;
  // Near a wall the hydrodynamic model's f_c and D are the bulk's: over its static drag they
  // are what the other methods, which see the drag at low frequency, measure.
  const double wall = estimators::detectorParts(best->model).base == DetectorModel::hydrodynamic
                          ? estimators::wallStaticFactor(best->hydro)
                          : 1.0;
  s.wallFactor = wall;
  if (wall != 1) s.modelNote += "; f_c and D the bulk's over the wall's static drag factor";
  const double kappa = best->rate * fs / wall;
  const bool errors = best->degreesOfFreedom > 0;
  auto error = [&](double e) { return errors ? e : estimators::missing; };
  s.stiffness = measured(kappa, error(best->rateError * fs / wall));
  s.cornerFrequency = measured(kappa / (2 * std::numbers::pi),
                               error(best->rateError * fs / wall / (2 * std::numbers::pi)));
  s.diffusion = measured(best->diffusion * fs / wall, error(best->diffusionError * fs / wall));
  s.backing = errors ? best->backing : estimators::missing;
  return true;
}

void fitTrap(Calibration& c, double low, double ceiling,
             const std::vector<estimators::FrequencyRange>& ranges, ThreadBudget* budget);

void spectrum(Calibration& c, std::span<const double> u, const std::vector<double>* targetU,
              ThreadBudget* budget = nullptr) {
  const Options& o = c.options;
  const double fs = c.sampleRate;
  SpectrumResult& s = c.spectrum;
  const estimators::Spectrum raw = estimators::periodogram(u);
  s.lines = estimators::findLines(raw);
  std::vector<estimators::FrequencyRange> ranges = estimators::lineRanges(s.lines);
  for (const auto& [low, high] : o.excludeFrequencies) {
    s.userExcluded.push_back({low, high});
    ranges.push_back({low / fs, high / fs});
  }
  s.excluded = estimators::mergeRanges(ranges);
  // The blocks average bins from both sides of a gap, so an excluded line leaves no hole.
  s.bead = estimators::blockSpectrum(raw, o.binsPerBlock, ranges);
  double ceiling = 0.5;  // cycles per sample: Nyquist
  if (targetU != nullptr && !targetU->empty()) {
    s.target = estimators::blockSpectrum(estimators::periodogram(*targetU), o.binsPerBlock, ranges);
    s.knee = estimators::kneeFrequency(s.bead, s.target, kKneeDrop);
    ceiling = s.knee / 2;
  }
  s.rangeGiven = o.fitMinFrequency.has_value() || o.fitMaxFrequency.has_value();
  const double low = o.fitMinFrequency ? *o.fitMinFrequency / fs : 0.0;
  s.fit = o.fitMaxFrequency
              ? estimators::fitLorentzian(s.bead, low, *o.fitMaxFrequency / fs, ranges)
              : estimators::fitLorentzianNearCorner(s.bead, low, ceiling, kCornerMultiple, ranges);
  fitTrap(c, low, ceiling, ranges, budget);
}

/// The trap's values from the Lorentzian, or from the detector model chosen for a trace.
void fitTrap(Calibration& c, double low, double ceiling,
             const std::vector<estimators::FrequencyRange>& ranges, ThreadBudget* budget) {
  const Options& o = c.options;
  const double fs = c.sampleRate;
  SpectrumResult& s = c.spectrum;
  if (!s.fit.valid) return;
  if (c.fromTrace && o.spectrumModel != "lorentzian" &&
      chooseDetector(c, low, ceiling, ranges, budget))
    return;
  const estimators::SpectrumTrap trap = estimators::trapFromSpectrum(s.fit, fs);
  if (!trap.valid) return;
  // Errors need residuals to stand on.
  const bool errors = s.fit.degreesOfFreedom > 0;
  auto error = [&](double e) { return errors ? e : estimators::missing; };
  s.cornerFrequency = measured(trap.cornerFrequency, error(trap.cornerFrequencyError));
  s.diffusion = measured(trap.diffusion, error(trap.diffusionError));
  s.stiffness = measured(trap.stiffness, error(trap.stiffnessError));
  s.backing = errors ? s.fit.backing : estimators::missing;
}

/// Whether the Allan fit's jackknife spread is an error at all: replicates that agree to the
/// last digits (a fit pinned to its search's edge) give none, which no error bar can claim.
bool jackknifeSpread(const estimators::AllanFit& f) {
  return f.stiffnessError > kLeastRelativeError * std::abs(f.stiffness);
}

/// The error of a drift whose lag was chosen: a jackknife over blocks of the trace, the lag
/// chosen again without each block (no pair reaches into the block left out). The fit's own
/// error holds at a fixed lag only; where the choice moves from trace to trace (f_c/f_s 0.05:
/// lags 1 to 8) it is a quarter too small. Missing when a replicate finds no lag, or the blocks
/// are too short for the lag.
double choiceError(std::span<const double> u, double sampleRate, std::size_t lag) {
  if (u.size() / kDriftBlocks < kDriftBlockLags * lag) return estimators::missing;
  std::vector<double> values;
  for (const estimators::DriftEstimate& r :
       estimators::driftBlockReplicates(u, sampleRate, kDriftBlocks)) {
    if (!r.valid) return estimators::missing;
    values.push_back(r.stiffness);
  }
  if (values.size() != kDriftBlocks) return estimators::missing;
  const auto k = static_cast<double>(kDriftBlocks);
  double mean = 0, squares = 0;
  for (double v : values) mean += v / k;
  for (double v : values) squares += (v - mean) * (v - mean);
  return std::sqrt((k - 1) / k * squares);
}

void drift(Calibration& c, std::span<const double> u) {
  DriftResult& d = c.drift;
  d.estimate =
      estimators::estimateDrift(u, c.sampleRate, c.options.driftLag ? *c.options.driftLag : 0);
  if (!d.estimate.valid) return;
  d.stiffness = measured(d.estimate.stiffness, d.estimate.stiffnessError);
  d.errorFrom = "the fit at the lag given";
  if (!d.estimate.chosen) return;
  const double jackknife = choiceError(u, c.sampleRate, d.estimate.lag);
  if (estimators::isMissing(jackknife)) {
    d.errorFrom = "the fit at the lag chosen (the trace is too short for the choice's jackknife)";
    return;
  }
  d.stiffness.error = jackknife;
  d.errorFrom = "a jackknife over " + std::to_string(kDriftBlocks) +
                " blocks of the trace, the lag chosen again without each";
}

/// The detector the Allan fit models: the one the spectrum chose (`--exposure` makes it the
/// exposure), its exposure or f_diode and α taken as known.
estimators::AllanDetector allanDetector(const Calibration& c) {
  using Kind = estimators::AllanDetector::Kind;
  const estimators::DetectorFit& d = c.spectrum.detector;
  estimators::AllanDetector a;
  if (!c.fromTrace) return a;
  if (d.valid && d.model == estimators::DetectorModel::exposure) {
    a.kind = Kind::exposure;
    a.exposure = d.exposure;
  } else if (d.valid && d.model == estimators::DetectorModel::floor) {
    a.kind = Kind::floor;
  } else if (d.valid && d.model == estimators::DetectorModel::photodiode) {
    a.kind = Kind::photodiode;
    a.fDiode = d.fDiode;
    a.alpha = d.alpha;
  }
  return a;
}

/// The Allan fit over the variance already made, through `detector`: a fit alone, so a
/// variance made before the spectrum chose its model is fitted again without being remade.
void fitAllan(Calibration& c, std::size_t samples, const estimators::AllanDetector& detector) {
  AllanResult& a = c.allan;
  const double minTau =
      c.options.allanMinTau ? static_cast<double>(*c.options.allanMinTau) / c.sampleRate : 0.0;
  a.estimate = estimators::estimateAllan(a.variance, minTau, detector);
  a.stiffness = {};
  a.timeFor5Percent = a.timeFor1Percent = estimators::missing;
  const estimators::AllanFit& f = a.estimate.fit;
  if (!f.valid) return;
  a.stiffness =
      measured(f.stiffness, f.degreesOfFreedom > 0 && jackknifeSpread(f) ? f.stiffnessError
                                                                         : estimators::missing);
  if (a.stiffness.hasError()) {
    const double duration = static_cast<double>(samples) / c.sampleRate;
    const double relative = a.stiffness.error / std::abs(a.stiffness.value);
    a.timeFor5Percent = estimators::measurementTime(duration, relative, 0.05);
    a.timeFor1Percent = estimators::measurementTime(duration, relative, 0.01);
  }
}

/// `detector` is passed, not read here: made ahead, this runs beside the spectrum that chooses it.
void allan(Calibration& c, std::span<const double> u, const estimators::AllanDetector& detector) {
  c.allan.variance = estimators::allanVariance(u, c.sampleRate);
  fitAllan(c, u.size(), detector);
}

/// The methods that need only the fluctuations of one trace along the axis.
/// With a budget, the spectrum runs beside `alongside` (which may make `m`), and with threads to
/// spare the drift and the Allan variance start on the trace too; should the spectrum find
/// lines, they are made again on the trace without them.
void fluctuations(Calibration& c, std::span<const double> u, const estimators::MeanEstimate& m,
                  const std::vector<double>* targetU, ThreadBudget* budget = nullptr,
                  std::span<const std::function<void()>> alongside = {}) {
  const bool ahead = budget != nullptr && budget->jobs() > 1;
  std::vector<std::function<void()>> first(alongside.begin(), alongside.end());
  first.emplace_back([&] { spectrum(c, u, targetU, budget); });
  if (ahead) {
    first.emplace_back([&] { drift(c, u); });
    first.emplace_back([&] { allan(c, u, {}); });
  }
  runTasks(budget, first);
  const SpectrumResult& s = c.spectrum;
  const estimators::AllanDetector detector = allanDetector(c);
  // The lines found are a periodic drive (the single beam's reflection cadence), not the
  // trap's jitter: the methods that work on the trace itself see it without them.
  std::vector<double> cleaned;
  estimators::MeanEstimate jitter = m;
  bool again = !ahead;
  if (!s.lines.empty()) {
    const std::vector<estimators::FrequencyRange> ranges = estimators::lineRanges(s.lines);
    cleaned = estimators::removeLines(u, ranges);
    u = cleaned;
    again = true;
    c.drift.estimate = {};
    c.drift.stiffness = {};
    c.drift.errorFrom.clear();
    c.allan = {};
  }
  std::vector<std::function<void()>> second{[&] {
    if (!s.lines.empty()) {
      jitter = estimators::estimateMean(u);
      c.spectrum.lineVariance = std::max(0.0, m.variance - jitter.variance);
    }
    c.equipartition.variance = jitter.variance;
    c.harmonicity =
        estimators::harmonicity(u, jitter.time.tauInt, jitter.variance, jitter.varianceError);
  }};
  if (again) {
    second.emplace_back([&] { drift(c, u); });
    second.emplace_back([&] { allan(c, u, detector); });
  } else if (detector.kind != estimators::AllanDetector::Kind::none) {
    second.emplace_back([&] { fitAllan(c, u.size(), detector); });
  }
  runTasks(budget, second);
  const estimators::Equipartition e = estimators::equipartition(
      s.diffusion.value, s.diffusion.error, jitter.variance, jitter.varianceError,
      c.force.stiffness.value, c.force.stiffness.error);
  if (e.valid) {
    c.equipartition.stiffness = measured(e.stiffness, e.stiffnessError);
    c.equipartition.ratioToForce = measured(e.ratio, e.ratioError);
  }
}

/// The stiffness of each fluctuation method, cleared when the trace shows no trap, and the
/// doubts each carries into the table and a merge.
std::string doubtOf(const Calibration& c, const std::string& method) {
  const SpectrumResult& s = c.spectrum;
  const bool poorSpectrum =
      s.fit.valid && !estimators::isMissing(s.backing) && s.backing < kPoorBacking;
  if (method == "spectrum" && poorSpectrum) {
    return "the spectrum's backing " + percent(s.backing) + " is below 1 %";
  }
  if (method == "equipartition" && poorSpectrum) {
    return "rests on the D of a spectrum fit whose backing is below 1 %";
  }
  if (method == "equipartition" && s.model != "lorentzian") {
    return "the trace's variance holds what the detector adds or averages away (" + s.model + ")";
  }
  if (method == "drift" && c.drift.estimate.chosen && !c.drift.estimate.settled) {
    return "the apparent rate never settled over the lags scanned";
  }
  // The drift reads the recorded trace's correlation, which a floor, a filter or an exposure
  // lowers at every lag: a camera at f_s = 50·f_c reads the trap 10 % soft with a settled lag.
  // The hydrodynamic drag alone changes the motion only at frequencies far above the corner.
  const estimators::DetectorModel m = s.detector.model;
  const bool detected = s.detector.valid && m != estimators::DetectorModel::none &&
                        m != estimators::DetectorModel::hydrodynamic;
  if (method == "drift" && detected) {
    return "the drift does not model the detector (" + s.model +
           "), which changes the trace's "
           "correlation at every lag";
  }
  if (method == "allan") {
    const estimators::AllanEstimate& e = c.allan.estimate;
    if (!e.fit.valid) return std::string("no value: ") + e.fit.whyNot;
    if (detected && e.fit.detector.kind == estimators::AllanDetector::Kind::none) {
      return "the Allan fit does not model the detector (" + s.model + ")";
    }
    if (e.chosen && !e.settled) return "the fitted κ never settled over the averaging times";
    const double perDof = e.fit.degreesOfFreedom > 0
                              ? e.fit.chiSquare / static_cast<double>(e.fit.degreesOfFreedom)
                              : estimators::missing;
    if (!estimators::isMissing(perDof) && perDof > kFarChiSquare) {
      return "χ²/dof = " + estimators::formatValue(perDof, 3) + ", far above 1";
    }
    if (e.fit.valid && !jackknifeSpread(e.fit)) {
      return "the jackknife gave no spread: its error is not known";
    }
  }
  return {};
}

/// What a fluctuation estimate shares with the reference it is compared with. Their errors are
/// combined as if independent, which for one trace makes the check loose: on ideal traces the
/// difference of drift or Allan and spectrum scatters by about half of that.
std::string sharedWith(const Calibration& c, const std::string& reference,
                       const std::string& method) {
  if (reference == "force") return "from independent runs";
  const bool equipartition = method == "equipartition" || reference == "equipartition";
  if (equipartition && c.spectrum.model == "lorentzian") {
    // Fitted by likelihood, the Lorentzian's power matches the periodogram's over its range.
    return "they share one trace and the spectrum's D, and the spectrum's variance is the "
           "trace's over the fit range, so the difference tests the spectrum beyond it only; "
           "errors combined as if independent, a loose check";
  }
  if (equipartition) {
    return "they share one trace and the spectrum's D; errors combined as if independent, a "
           "loose check";
  }
  if ((method == "allan" || reference == "allan") &&
      c.allan.estimate.fit.detector.kind == estimators::AllanDetector::Kind::photodiode) {
    return "they share one trace and the spectrum's f_diode and alpha; errors combined as if "
           "independent, a loose check";
  }
  return "they share one trace, so their difference scatters less than their errors combined, "
         "as if independent: a loose check";
}

void agreementTable(Calibration& c) {
  if (!c.fromTrace) {
    c.agreement.push_back({"force",
                           c.force.stiffness,
                           "the applied forces and the mean positions (drag 1)",
                           estimators::missing,
                           {}});
  }
  c.agreement.push_back({"spectrum",
                         c.spectrum.stiffness,
                         "the corner frequency of the position's spectrum",
                         estimators::missing,
                         {}});
  c.agreement.push_back(
      {"drift",
       c.drift.stiffness,
       "the position's relaxation over " + std::to_string(c.drift.estimate.lag) + " samples",
       estimators::missing,
       {}});
  const estimators::AllanDetector& allanDetector = c.allan.estimate.fit.detector;
  c.agreement.push_back({"allan",
                         c.allan.stiffness,
                         std::string("the shape of the Allan variance over averaging times") +
                             (allanDetector.kind == estimators::AllanDetector::Kind::none
                                  ? ""
                                  : std::string(", with the ") +
                                        estimators::allanDetectorName(allanDetector) + " model"),
                         estimators::missing,
                         {}});
  c.agreement.push_back({"equipartition",
                         c.equipartition.stiffness,
                         "the position's variance with the spectrum's D as the noise scale",
                         estimators::missing,
                         {}});
  for (Agreement& a : c.agreement) {
    if (a.method == "force") continue;
    if (c.notTrapped) {
      a.stiffness = {};
      a.doubt = "no trap: the trace may be a free random walk";
      continue;
    }
    a.doubt = doubtOf(c, a.method);
    // An error of exactly 0 is no error bar.
    if (a.stiffness.known() && a.stiffness.error == 0) a.stiffness.error = estimators::missing;
  }
  // Each is compared with the force fit, or without one with the spectrum; a missing value or
  // error is never compared.
  const Agreement* reference = nullptr;
  for (const Agreement& a : c.agreement) {
    if (a.stiffness.hasError()) {
      reference = &a;
      break;
    }
  }
  const std::string referenceName = reference != nullptr ? reference->method : std::string();
  const Measured ref = reference != nullptr ? reference->stiffness : Measured{};
  for (Agreement& a : c.agreement) {
    if (a.method == referenceName) continue;
    const std::string name =
        (referenceName.empty() ? std::string("force") : referenceName) + " vs " + a.method;
    if (!ref.hasError() || !a.stiffness.hasError()) {
      addUnchecked(c, name,
                   "not compared: " +
                       std::string(!ref.hasError()
                                       ? "no reference stiffness with an error"
                                       : "the " + a.method + " stiffness or its error is missing"));
      continue;
    }
    const double sigma = std::hypot(ref.error, a.stiffness.error);
    a.sigmaFromForce =
        sigma > 0 ? std::abs(a.stiffness.value - ref.value) / sigma : estimators::missing;
    const bool raised = !(a.sigmaFromForce <= kDisagreeSigma);
    addFlag(c, name, raised,
            (raised ? "differ by " : "agree within ") + sigmas(a.sigmaFromForce) + " (limit " +
                sigmas(kDisagreeSigma) + "; " + sharedWith(c, referenceName, a.method) + ")" +
                (a.doubt.empty() ? "" : "; the " + a.method + " value is doubtful"));
  }
}

/// A fit range that does not hold the corner frequency sees the Lorentzian from one side only:
/// its flat top or its 1/f² tail, which any corner fits, so κ can be orders off at a fine χ².
void rangeFlag(Calibration& c) {
  const estimators::LorentzianFit& fit = c.spectrum.fit;
  const estimators::DetectorFit& d = c.spectrum.detector;
  const double fs = c.sampleRate;
  // The chosen detector model's range and corner when there is one.
  const double corner = d.valid ? d.rate / (2 * std::numbers::pi) : fit.cornerFrequency;
  const double fitMin = d.valid ? d.fitMin : fit.fitMin, fitMax = d.valid ? d.fitMax : fit.fitMax;
  const bool outside = !(corner >= fitMin && corner <= fitMax);
  const std::string range =
      estimators::formatValue(fitMin * fs, 3) + " to " + estimators::formatValue(fitMax * fs, 3);
  addFlag(c, "spectrum range", outside,
          "corner frequency " + estimators::formatValue(corner * fs, 3) +
              (outside ? " outside the fit range " + range +
                             ": the fit sees one side of the Lorentzian only, and its κ "
                             "rests on that"
                       : " within the fit range " + range));
}

void healthFlags(Calibration& c, const estimators::MeanEstimate& m) {
  const Jitter& j = c.jitter;
  if (!c.fromTrace) {
    const bool correlated = std::abs(j.correlationXY) > 0.1;
    addFlag(c, "x-y correlation", correlated,
            "correlation " + estimators::formatValue(j.correlationXY, 3) +
                (correlated ? ", beyond 0.1" : ", within 0.1"));
    const ForceFit& f = c.force;
    const bool poor = !f.valid || (!estimators::isMissing(f.backing) && f.backing < kPoorBacking);
    addFlag(c, "force fit", poor,
            !f.valid ? "no fit: fewer trapped levels in range than parameters"
                     : "backing " + percent(f.backing) + " over " + std::to_string(f.levels) +
                           " levels" + (poor ? ", below 1 %" : ""));
  }
  const SpectrumResult& s = c.spectrum;
  const bool poorSpectrum =
      !s.fit.valid || (!estimators::isMissing(s.backing) && s.backing < kPoorBacking);
  const std::size_t points = s.detector.valid ? s.detector.points : s.fit.points;
  addFlag(c, "spectrum fit", poorSpectrum,
          !s.fit.valid
              ? std::string("no fit: ") + s.fit.whyNot
              : "backing " + percent(s.backing) + " over " + std::to_string(points) +
                    " points of the " + s.model + " model" + (poorSpectrum ? ", below 1 %" : ""));
  if (s.fit.valid) rangeFlag(c);
  const estimators::Harmonicity& h = c.harmonicity;
  if (h.valid && !estimators::isMissing(h.ratioError) && h.ratioError > 0) {
    const double z = std::abs(h.ratio - 1) / h.ratioError;
    const bool raised =
        z > kDisagreeSigma || (!estimators::isMissing(h.backing) && h.backing < kPoorBacking);
    addFlag(c, "harmonicity", raised,
            "2⟨u²⟩c2 = " + estimators::formatMeasured(h.ratio, h.ratioError) + ", " + sigmas(z) +
                " from 1, backing " + percent(h.backing));
  } else {
    addUnchecked(c, "harmonicity", "not checked: the parabola fit is missing");
  }
  const bool shifted =
      std::abs(j.halves.meanShiftSigma) > 3 || std::abs(j.halves.varianceRatioSigma) > 3;
  addFlag(c, "stationarity", shifted,
          "halves: mean shift " + sigmas(j.halves.meanShiftSigma) + ", variance ratio " +
              sigmas(j.halves.varianceRatioSigma) + (shifted ? ", beyond 3 σ" : ", within 3 σ"));
  if (!c.fromTrace) {
    const bool limited = j.limitedFraction > 0.1;
    addFlag(c, "speed limit", limited,
            "held the bead on " + percent(j.limitedFraction) + " of the zero-force steps" +
                (limited ? "; the spectrum is fitted below half its knee" : ""));
    const estimators::DriftFit& t = c.drift.targetOneStep;
    const estimators::DriftEstimate& de = c.drift.estimate;
    const bool coloured = t.valid && de.valid && t.rate > 1.5 * de.fit.rate;
    addFlag(c, "coloured noise", coloured,
            t.valid ? "the target's one-step drift gives " + estimators::formatValue(t.rate, 3) +
                          " per step" +
                          (coloured ? ": a photon's entry and exit kicks are correlated" : "")
                    : "n/a");
  }
  if (!c.fromTrace && c.kickMemory > 0 && c.force.stiffness.known() &&
      c.force.stiffness.value > 0) {
    const double share = static_cast<double>(c.kickMemory) * c.force.stiffness.value;
    const bool raised = share > kMaxKickMemoryShare;
    addFlag(c, "delayed feedback", raised,
            "the target's kicks are most anti-correlated at lag " + std::to_string(c.kickMemory) +
                ": the bead follows its target about that many "
                "steps late, " +
                estimators::formatValue(share, 2) + " of the trap's relaxation time" +
                (raised ? "; a restoring force this late makes the jitter no Ornstein–Uhlenbeck "
                          "process, so the fluctuation methods misread κ and the force fit stands"
                        : ""));
  }
  addFlag(c, "correlation window", !m.time.converged,
          m.time.converged ? "the integrated time settled"
                           : "the integrated time did not settle within a quarter of the trace");
  const estimators::DriftEstimate& de = c.drift.estimate;
  if (de.chosen) {
    addFlag(c, "drift lag", !de.settled,
            "lag " + std::to_string(de.lag) +
                (de.settled ? " samples, where the apparent rate has settled"
                            : " samples: the apparent rate never settled over the scan"));
  }
  if (!c.fromTrace) {
    std::size_t escaped = 0, inRange = 0;
    for (const ForceLevel& level : c.levels) {
      inRange += level.inRange;
      escaped += level.inRange && level.escaped;
    }
    addFlag(c, "escaped levels", escaped > 0,
            std::to_string(escaped) + " of the " + std::to_string(inRange) +
                " levels in the fit range left the trap and are not fitted");
  }
}

Escape escapeFrom(const std::vector<const RunRecord*>& ramps, int direction, const Options& o) {
  Escape e;
  e.direction = direction;
  e.rampRate = o.rampRate;
  double sum = 0, sumSquares = 0;
  for (const RunRecord* r : ramps) {
    EscapeRamp ramp;
    ramp.direction = direction;
    ramp.escaped = r->escaped;
    if (r->escaped) {
      ramp.forceX = r->escapeForceX;
      ramp.forceY = r->escapeForceY;
      ramp.steps = r->escapeStep;
      ramp.dx = r->escapeDx;
      ramp.dy = r->escapeDy;
      const bool alongX = std::abs(r->escapeDx) >= std::abs(r->escapeDy);
      const double d = alongX ? r->escapeDx : r->escapeDy;
      ramp.way = std::string(d < 0 ? "-" : "+") + (alongX ? "x" : "y");
      const double f = std::abs(o.setup.axis == 'y' ? r->escapeForceY : r->escapeForceX);
      sum += f;
      sumSquares += f * f;
      ++e.escapedRamps;
    }
    e.ramps.push_back(ramp);
  }
  if (e.escapedRamps > 0) {
    const auto n = static_cast<double>(e.escapedRamps);
    const double mean = sum / n;
    if (e.escapedRamps > 1) {
      e.spread = std::sqrt(std::max(0.0, (sumSquares - n * mean * mean) / (n - 1)));
      e.force = {mean, e.spread / std::sqrt(n)};
    } else {
      e.force = {mean, estimators::missing};
    }
  }
  return e;
}

}  // namespace

double defaultFitMaxForce(char axis) {
  return axis == 'y' ? kLinearForceY : kLinearForceX;
}

std::uint64_t stepsForPrecision(double tauInt, double precision) {
  const double n = std::ceil(std::max(tauInt, 1.0) / (precision * precision));
  // Past any count (or NaN): the most there is, which the caller refuses as too long.
  if (!(n < 0x1p64)) return std::numeric_limits<std::uint64_t>::max();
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
  // Checked options keep this near 1e10 at most; anything else is bounded before the cast.
  const double ramp = std::ceil(options.rampLimit / options.rampRate);
  const std::uint64_t rampSteps =
      ramp < 0x1p64 ? static_cast<std::uint64_t>(std::max(ramp, 0.0)) : kMaxSteps;
  for (int direction : {1, -1}) {
    for (unsigned k = 0; k < std::max(1U, options.escapeRamps); ++k) {
      requests.push_back(
          {RunRequest::Kind::ramp, 0.0, direction, options.rampRate, rampSteps, false});
    }
  }
  return requests;
}

Calibration analyse(const Options& options, std::uint64_t steps,
                    const std::vector<RunRecord>& records) {
  const std::size_t expected = planRuns(options, steps).size();
  if (records.size() != expected) {
    throw std::invalid_argument("analyse: " + std::to_string(records.size()) + " records for the " +
                                std::to_string(expected) + " runs planned");
  }
  Calibration c;
  c.options = options;
  c.stepsPerLevel = steps;
  const char axis = options.setup.axis;
  const bool onY = axis == 'y';
  const RunRecord& zero = records[zeroRun(options)];
  c.beadRadius = zero.beadRadius;

  // The zero-force run first: its mean is the rest point the levels are measured from.
  Jitter& j = c.jitter;
  j.x = estimators::estimateMean(zero.beadX);
  j.y = estimators::estimateMean(zero.beadY);
  j.covarianceXY = estimators::covariance(zero.beadX, zero.beadY);
  const double sdProduct = std::sqrt(j.x.variance * j.y.variance);
  j.correlationXY = sdProduct > 0 ? j.covarianceXY / sdProduct : estimators::missing;
  j.halves = estimators::compareHalves(along(zero, axis));
  j.limitedFraction = static_cast<double>(onY ? zero.limitedY : zero.limitedX) /
                      static_cast<double>(std::max<std::uint64_t>(steps, 1));
  const double fitMax = options.fitMaxForce ? *options.fitMaxForce : defaultFitMaxForce(axis);
  const double radius = kLeftRadii * c.beadRadius;

  for (std::size_t i = 0; i < options.forces.size(); ++i) {
    const RunRecord& r = records[i];
    ForceLevel level;
    level.requested = options.forces[i];
    level.forceX = r.forceX;
    level.forceY = r.forceY;
    level.applied = onY ? r.forceY : r.forceX;
    const std::size_t left = leftForGood(r.beadX, r.beadY, j.x.mean, j.y.mean, radius);
    level.escaped = left < r.beadX.size();
    level.escapeStep = level.escaped ? left : 0;
    // An escaped level's means describe where it was before it left.
    const std::size_t used = level.escaped && left >= 2 ? left : r.beadX.size();
    level.x = estimators::estimateMean(std::span(r.beadX).first(used));
    level.y = estimators::estimateMean(std::span(r.beadY).first(used));
    level.limitedFraction = static_cast<double>(onY ? r.limitedY : r.limitedX) /
                            static_cast<double>(std::max<std::uint64_t>(steps, 1));
    level.inRange = std::abs(level.requested) <= fitMax;
    level.fitted = level.inRange && !level.escaped;
    c.levels.push_back(level);
    if (options.saveTraces) c.traces.emplace_back(exactText(level.requested), along(r, axis));
  }
  if (options.saveTraces && zeroRun(options) == options.forces.size()) {
    c.traces.emplace_back("0", along(zero, axis));
  }
  localStiffness(c);
  fitForce(c);

  const std::vector<double>& targetU = onY ? zero.targetY : zero.targetX;
  const std::vector<double>& beadU = along(zero, axis);
  const estimators::MeanEstimate& u = onY ? j.y : j.x;
  fluctuations(c, beadU, u, &targetU);

  // The target's kicks step by step (its move less the applied force) against the position the
  // photons met the bead at: what a one-step method would read.
  const double appliedZero = onY ? zero.forceY : zero.forceX;
  std::vector<double> kicks;
  for (std::size_t k = 1; k < targetU.size(); ++k) {
    kicks.push_back(targetU[k] - targetU[k - 1] + appliedZero);
  }
  c.drift.targetOneStep = estimators::fitDrift(std::span(beadU).first(kicks.size()), kicks);
  if (kicks.size() > 4 * kMaxKickMemory) {
    const std::vector<double> rho = estimators::autocorrelation(kicks, kMaxKickMemory);
    const auto lowest = std::min_element(rho.begin() + 1, rho.end());
    if (*lowest < 0) c.kickMemory = static_cast<std::size_t>(lowest - rho.begin());
  }

  const std::size_t perDirection = std::max<std::size_t>(1, options.escapeRamps);
  const std::size_t holds = records.size() - 2 * perDirection;
  for (int direction : {1, -1}) {
    std::vector<const RunRecord*> ramps;
    const std::size_t first = holds + (direction > 0 ? 0 : perDirection);
    for (std::size_t k = 0; k < perDirection; ++k) ramps.push_back(&records[first + k]);
    c.escapes.push_back(escapeFrom(ramps, direction, options));
  }

  healthFlags(c, u);
  agreementTable(c);
  return c;
}

bool blockFitted(const SpectrumResult& s, std::size_t i) {
  const double f = s.bead.frequency[i];
  const estimators::DetectorFit& d = s.detector;
  if (d.valid) {
    return f >= d.fitMin && f <= d.fitMax && !estimators::excluded(f, s.excluded) &&
           s.bead.power[i] > 0;
  }
  return s.fit.valid && f >= s.fit.fitMin && f <= s.fit.fitMax &&
         !estimators::excluded(f, s.excluded);
}

double waterViscosity(double celsius) {
  const double d = 20 - celsius;
  const double log10Ratio =
      d / (celsius + 96) * (1.2378 - 1.303e-3 * d + 3.06e-6 * d * d + 2.55e-8 * d * d * d);
  return 1.002e-3 * std::pow(10.0, log10Ratio);
}

double faxenFactor(double radius, double distance) {
  const double r = radius / distance;
  const double r3 = r * r * r;
  return 1 / (1 - 9.0 / 16 * r + r3 / 8 - 45.0 / 256 * r3 * r - r3 * r * r / 16);
}

namespace {

const char* notSignificantOver(estimators::DetectorModel model) {
  switch (model) {
    case estimators::DetectorModel::floor: return "not significant over floor";
    case estimators::DetectorModel::photodiode: return "not significant over photodiode";
    case estimators::DetectorModel::exposure: return "not significant over exposure";
    default: return "not significant over hydrodynamic";
  }
}

}  // namespace

std::size_t testedParameters(estimators::DetectorModel model) {
  const estimators::DetectorParts parts = estimators::detectorParts(model);
  return (parts.base != estimators::DetectorModel::none ? 1 : 0) + (parts.photodiode ? 2 : 0) +
         (parts.floor ? 1 : 0);
}

const char* modelPassedOver(const estimators::DetectorFit& f,
                            const estimators::DetectorFit& simpler) {
  // χ² quantiles at 0.999 for 1 to 4 degrees of freedom.
  constexpr std::array<double, 4> quantile{10.828, 13.816, 16.266, 18.467};
  const std::size_t extra = testedParameters(f.model) - testedParameters(simpler.model);
  const double threshold = quantile[std::clamp<std::size_t>(extra, 1, quantile.size()) - 1];
  if (!(2 * (f.logLikelihood - simpler.logLikelihood) > threshold)) return "not significant";
  const estimators::DetectorParts parts = estimators::detectorParts(f.model);
  bool determined = f.rateError < f.rate;
  if (parts.floor) determined = determined && f.floorError <= f.floor;
  if (parts.photodiode) {
    determined = determined && f.fDiodeError <= f.fDiode && (f.alphaError <= 0.5 || f.alphaAtZero);
  }
  return determined ? "" : "undetermined";
}

const char* modelPassedOver(const estimators::DetectorFit& f,
                            std::span<const estimators::DetectorFit> candidates) {
  for (const estimators::DetectorFit& simpler : candidates) {
    if (!simpler.valid || !estimators::nestedIn(simpler.model, f.model)) continue;
    if (const char* why = modelPassedOver(f, simpler); *why != '\0') {
      if (simpler.model == estimators::DetectorModel::none || std::string(why) != "not significant")
        return why;
      // Beats the Lorentzian but not a simpler model it holds: that one is the better account.
      return notSignificantOver(simpler.model);
    }
  }
  return "";
}

namespace {

constexpr double kBoltzmann = 1.380649e-23;  // J/K

/// The physical calibration from the spectrum's rate and D: γ = 3πηd (Faxén's factor near a
/// surface), κ = γ·rate, D expected kT/γ; the distance response from D where the unit is not
/// a length, else the ratio of the D measured to the D expected.
void physicalCalibration(Calibration& c) {
  const Options& o = c.options;
  Physical& p = c.physical;
  if (!o.beadDiameter) return;
  p.unit = o.inputUnit.value_or("px");
  p.temperature = o.temperature;
  p.viscosityGiven = o.viscosity.has_value();
  p.viscosity = o.viscosity.value_or(waterViscosity(o.temperature));
  p.beadDiameter = *o.beadDiameter;
  p.faxen = o.distanceToSurface ? faxenFactor(p.beadDiameter / 2, *o.distanceToSurface) : 1;
  if (c.spectrum.wallFactor != 1) {
    // The spectrum's model holds the wall: its own static drag, so that κ = γ₀·2π·f_c,bulk.
    p.faxen = c.spectrum.wallFactor;
    p.faxenSource = "the hydrodynamic model near the wall (first order in R/l)";
  } else if (o.distanceToSurface) {
    p.faxenSource = "Faxen's series to (R/l)^5";
  }
  // N·s/m is 10³ pN·s/nm; J is 10²¹ pN·nm.
  p.drag = 3 * std::numbers::pi * p.viscosity * p.beadDiameter * 1e-6 * p.faxen * 1e3;
  p.thermalEnergy = kBoltzmann * (o.temperature + 273.15) * 1e21;
  p.diffusionExpected = {p.thermalEnergy / p.drag, estimators::missing};
  const SpectrumResult& s = c.spectrum;
  if (c.notTrapped || !s.stiffness.known() || !s.diffusion.known()) {
    p.note = "no spectrum fit to calibrate from";
    return;
  }
  p.valid = true;
  p.stiffness = {p.drag * s.stiffness.value,
                 s.stiffness.hasError() ? p.drag * s.stiffness.error : estimators::missing};
  p.diffusionMeasured = s.diffusion;
  const double relD =
      s.diffusion.hasError() ? s.diffusion.error / s.diffusion.value : estimators::missing;
  const double lengthUnit = p.unit == "nm" ? 1.0 : p.unit == "um" ? 1e3 : 0.0;
  if (lengthUnit > 0) {
    // A length already: the response is the unit's, and D against Stokes's tests the scale.
    p.distanceResponse = {lengthUnit, estimators::missing};
    const double ratio = s.diffusion.value * lengthUnit * lengthUnit / p.diffusionExpected.value;
    p.diffusionRatio = {ratio, estimators::isMissing(relD) ? relD : ratio * relD};
    p.note = "a ratio of D away from 1 is a scale, viscosity, temperature or size error";
  } else {
    const double rd = std::sqrt(p.diffusionExpected.value / s.diffusion.value);
    p.distanceResponse = {rd, estimators::isMissing(relD) ? relD : rd * relD / 2};
    p.note = "the distance response assumes the drag and kT: the measured D has no other scale";
  }
  const Measured& rd = p.distanceResponse;
  const double relK =
      p.stiffness.hasError() ? p.stiffness.error / p.stiffness.value : estimators::missing;
  const double relR = rd.hasError() ? rd.error / rd.value : estimators::missing;
  p.forceResponse = {p.stiffness.value * rd.value,
                     estimators::isMissing(relK) || estimators::isMissing(relR)
                         ? estimators::missing
                         : p.stiffness.value * rd.value * std::hypot(relK, relR)};
}

}  // namespace

Calibration analyseTrace(const Options& options, std::vector<double> trace,
                         const std::string& column) {
  Calibration c;
  c.options = options;
  c.fromTrace = true;
  c.traceColumn = column;
  c.sampleRate = options.sampleRate;
  c.scale = options.scale.value_or(1.0);
  c.stepsPerLevel = trace.size();
  Jitter& j = c.jitter;
  j.correlationXY = estimators::missing;
  j.limitedFraction = estimators::missing;
  // The trace's methods are independent of each other: with --jobs they run side by side.
  ThreadBudget budget(options.jobs);
  const std::function<void()> alongside[] = {
      [&] { j.x = estimators::estimateMean(trace); },
      [&] { j.halves = estimators::compareHalves(trace); },
      [&] { c.unitRoot = estimators::unitRootStatistic(trace); }};
  fluctuations(c, trace, j.x, nullptr, &budget, alongside);
  c.notTrapped = !(c.unitRoot < kUnitRootCritical);
  addFlag(c, "not trapped", c.notTrapped,
          "Dickey–Fuller statistic " + estimators::formatValue(c.unitRoot, 3) +
              (c.notTrapped ? ", not below " + estimators::formatValue(kUnitRootCritical, 3) +
                                  ": a free random walk cannot be ruled out, so no stiffness "
                                  "is given"
                            : ", below " + estimators::formatValue(kUnitRootCritical, 3) +
                                  ": the trace returns to a rest point"));
  healthFlags(c, j.x);
  agreementTable(c);
  physicalCalibration(c);
  if (options.saveTraces) c.traces.emplace_back(column, std::move(trace));
  return c;
}

}  // namespace lighttrap::calibration
