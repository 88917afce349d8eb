#include "estimators/drift.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "estimators/moments.hpp"
#include "estimators/settle.hpp"

namespace lighttrap::estimators {

DriftFit fitDrift(std::span<const double> position, std::span<const double> drift) {
  DriftFit fit;
  const std::size_t n = std::min(position.size(), drift.size());
  if (n < 3) return fit;
  const double mx = mean(position.first(n));
  const double md = mean(drift.first(n));
  double sxx = 0, sxd = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxx += (position[i] - mx) * (position[i] - mx);
    sxd += (position[i] - mx) * (drift[i] - md);
  }
  if (!(sxx > 0)) return fit;
  fit.rate = -sxd / sxx;
  double rss = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = drift[i] - md + fit.rate * (position[i] - mx);
    rss += r * r;
  }
  fit.noiseVariance = rss / static_cast<double>(n - 2);
  fit.rateError = std::sqrt(fit.noiseVariance / sxx);
  fit.restPoint = fit.rate != 0 ? mx + md / fit.rate : mx;
  fit.valid = true;
  return fit;
}

double unitRootStatistic(std::span<const double> position) {
  if (position.size() < 4) return missing;
  std::vector<double> step(position.size() - 1);
  for (std::size_t i = 0; i + 1 < position.size(); ++i) step[i] = position[i + 1] - position[i];
  const DriftFit fit = fitDrift(position.first(step.size()), step);
  if (!fit.valid || !(fit.rateError > 0)) return missing;
  return -fit.rate / fit.rateError;
}

DriftFit fitDriftAtLag(std::span<const double> position, std::size_t lag) {
  lag = std::max<std::size_t>(lag, 1);
  std::vector<double> from, drift;
  for (std::size_t i = 0; i + lag < position.size(); i += lag) {
    from.push_back(position[i]);
    drift.push_back(position[i + lag] - position[i]);
  }
  DriftFit fit = fitDrift(from, drift);
  if (!fit.valid) return fit;
  const double decay = 1 - fit.rate;  // c^L
  if (!(decay > 0)) {
    fit.valid = false;
    return fit;
  }
  const auto l = static_cast<double>(lag);
  fit.rateError = fit.rateError / (decay * l);
  fit.rate = -std::log(decay) / l;
  return fit;
}

}  // namespace lighttrap::estimators

namespace lighttrap::estimators {

namespace {

constexpr std::size_t kMinPairs = 64;  // independent pairs a lag must keep to be scanned
constexpr double kMinDecay = 0.05;     // c^L below this leaves the drift mostly noise
// The relative error of c^L at which −ln(c^L) stops being linear in it: beyond, the rate is
// biased low and its error, taken at the estimate, too small.
constexpr double kMaxDecayError = 0.15;

}  // namespace

DriftEstimate estimateDrift(std::span<const double> position, double sampleRate, std::size_t lag) {
  DriftEstimate e;
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return e;
  if (lag > 0) {
    e.lag = lag;
    e.fit = fitDriftAtLag(position, lag);
  } else {
    std::vector<double> rates, errors;
    for (std::size_t l = 1; position.size() / l > kMinPairs; l *= 2) {
      const DriftFit fit = fitDriftAtLag(position, l);
      const auto lag = static_cast<double>(l);
      if (!fit.valid || std::exp(-fit.rate * lag) < kMinDecay ||
          !(fit.rateError * lag <= kMaxDecayError))
        break;
      e.scanLags.push_back(l);
      e.scan.push_back(fit);
      rates.push_back(fit.rate);
      errors.push_back(fit.rateError);
    }
    const std::optional<Settled> at = settledIndex(rates, errors);
    if (!at) return e;
    e.chosen = true;
    e.settled = at->settled;
    e.lag = e.scanLags[at->index];
    e.fit = e.scan[at->index];
  }
  if (!e.fit.valid) return e;
  e.valid = true;
  e.stiffness = e.fit.rate * sampleRate;
  e.stiffnessError = e.fit.rateError * sampleRate;
  return e;
}

}  // namespace lighttrap::estimators
