#include "estimators/drift.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "estimators/missing.hpp"
#include "estimators/settle.hpp"

namespace lighttrap::estimators {

namespace {

/// The regression over pairs (position, drift) that `pairs` hands to its argument in order,
/// read three times: the means, the sums about them, the residuals.
template <typename Pairs>
DriftFit fitPairs(const Pairs& pairs) {
  DriftFit fit;
  std::size_t n = 0;
  double sumX = 0, sumD = 0;
  pairs([&](double x, double d) {
    sumX += x;
    sumD += d;
    ++n;
  });
  if (n < 3) return fit;
  const double mx = sumX / static_cast<double>(n);
  const double md = sumD / static_cast<double>(n);
  double sxx = 0, sxd = 0;
  pairs([&](double x, double d) {
    sxx += (x - mx) * (x - mx);
    sxd += (x - mx) * (d - md);
  });
  if (!(sxx > 0)) return fit;
  fit.rate = -sxd / sxx;
  double rss = 0;
  pairs([&](double x, double d) {
    const double r = d - md + fit.rate * (x - mx);
    rss += r * r;
  });
  fit.noiseVariance = rss / static_cast<double>(n - 2);
  fit.rateError = std::sqrt(fit.noiseVariance / sxx);
  fit.restPoint = fit.rate != 0 ? mx + md / fit.rate : mx;
  fit.valid = true;
  return fit;
}

}  // namespace

DriftFit fitDrift(std::span<const double> position, std::span<const double> drift) {
  const std::size_t n = std::min(position.size(), drift.size());
  return fitPairs([&](auto&& take) {
    for (std::size_t i = 0; i < n; ++i) take(position[i], drift[i]);
  });
}

double unitRootStatistic(std::span<const double> position) {
  if (position.size() < 4) return missing;
  // Each step regressed on the position it starts from, the pairs read in place.
  const DriftFit fit = fitPairs([&](auto&& take) {
    for (std::size_t i = 0; i + 1 < position.size(); ++i)
      take(position[i], position[i + 1] - position[i]);
  });
  if (!fit.valid || !(fit.rateError > 0)) return missing;
  return -fit.rate / fit.rateError;
}

DriftFit fitDriftAtLag(std::span<const double> position, std::size_t lag) {
  lag = std::max<std::size_t>(lag, 1);
  // The pairs (x(kL), x(kL + L) − x(kL)) read in place, each sum in fitDrift's order.
  const auto pairs = [&](auto&& take) {
    for (std::size_t i = 0; i + lag < position.size(); i += lag)
      take(position[i], position[i + lag] - position[i]);
  };
  DriftFit fit = fitPairs(pairs);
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
