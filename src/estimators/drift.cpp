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

namespace {

/// The rate per sample from the regression of the drift over `lag` samples on position.
DriftFit perSample(DriftFit fit, std::size_t lag) {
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

/// Centred sums of a group of pairs (position, drift), combined pairwise (Chan et al.) so that
/// no replicate subtracts what it leaves out.
struct PairSums {
  double count = 0, meanX = 0, meanD = 0, sxx = 0, sxd = 0, sdd = 0;
};

PairSums combine(const PairSums& a, const PairSums& b) {
  if (a.count == 0) return b;
  if (b.count == 0) return a;
  PairSums s;
  s.count = a.count + b.count;
  const double dx = b.meanX - a.meanX, dd = b.meanD - a.meanD;
  const double w = a.count * b.count / s.count;
  s.meanX = a.meanX + dx * (b.count / s.count);
  s.meanD = a.meanD + dd * (b.count / s.count);
  s.sxx = a.sxx + b.sxx + dx * dx * w;
  s.sxd = a.sxd + b.sxd + dx * dd * w;
  s.sdd = a.sdd + b.sdd + dd * dd * w;
  return s;
}

/// The pairs k in [from, to) at `lag`, their means first, then the sums about them.
PairSums sumPairs(std::span<const double> x, std::size_t lag, std::size_t from, std::size_t to) {
  PairSums s;
  s.count = static_cast<double>(to - from);
  if (to == from) return s;
  double sumX = 0, sumD = 0;
  for (std::size_t k = from; k < to; ++k) {
    sumX += x[k * lag];
    sumD += x[k * lag + lag] - x[k * lag];
  }
  s.meanX = sumX / s.count;
  s.meanD = sumD / s.count;
  for (std::size_t k = from; k < to; ++k) {
    const double u = x[k * lag] - s.meanX, v = x[k * lag + lag] - x[k * lag] - s.meanD;
    s.sxx += u * u;
    s.sxd += u * v;
    s.sdd += v * v;
  }
  return s;
}

DriftFit fitSums(const PairSums& s) {
  DriftFit fit;
  if (s.count < 3 || !(s.sxx > 0)) return fit;
  fit.rate = -s.sxd / s.sxx;
  const double rss = std::max(0.0, s.sdd + fit.rate * s.sxd);
  fit.noiseVariance = rss / (s.count - 2);
  fit.rateError = std::sqrt(fit.noiseVariance / s.sxx);
  fit.restPoint = fit.rate != 0 ? s.meanX + s.meanD / fit.rate : s.meanX;
  fit.valid = true;
  return fit;
}

/// The pairs at one lag that share their first and last sample's blocks.
struct PairGroup {
  std::size_t firstBlock = 0, lastBlock = 0;
  PairSums sums;
};

}  // namespace

DriftFit fitDriftAtLag(std::span<const double> position, std::size_t lag) {
  lag = std::max<std::size_t>(lag, 1);
  // The pairs (x(kL), x(kL + L) − x(kL)) read in place, each sum in fitDrift's order.
  const auto pairs = [&](auto&& take) {
    for (std::size_t i = 0; i + lag < position.size(); i += lag)
      take(position[i], position[i + lag] - position[i]);
  };
  return perSample(fitPairs(pairs), lag);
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

std::vector<std::size_t> driftScanLags(std::size_t length) {
  std::vector<std::size_t> lags;
  for (std::size_t l = 1; length / l > kMinPairs; l *= 2) lags.push_back(l);
  return lags;
}

DriftEstimate chooseDriftLag(std::span<const std::size_t> lags, std::span<const DriftFit> fits,
                             double sampleRate) {
  DriftEstimate e;
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return e;
  std::vector<double> rates, errors;
  for (std::size_t i = 0; i < std::min(lags.size(), fits.size()); ++i) {
    const DriftFit& fit = fits[i];
    const auto lag = static_cast<double>(lags[i]);
    if (!fit.valid || std::exp(-fit.rate * lag) < kMinDecay ||
        !(fit.rateError * lag <= kMaxDecayError))
      break;
    e.scanLags.push_back(lags[i]);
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
  if (!e.fit.valid) return e;
  e.valid = true;
  e.stiffness = e.fit.rate * sampleRate;
  e.stiffnessError = e.fit.rateError * sampleRate;
  return e;
}

DriftEstimate estimateDrift(std::span<const double> position, double sampleRate, std::size_t lag) {
  if (lag == 0) {
    const std::vector<std::size_t> lags = driftScanLags(position.size());
    std::vector<DriftFit> fits;
    fits.reserve(lags.size());
    for (std::size_t l : lags) fits.push_back(fitDriftAtLag(position, l));
    return chooseDriftLag(lags, fits, sampleRate);
  }
  DriftEstimate e;
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return e;
  e.lag = lag;
  e.fit = fitDriftAtLag(position, lag);
  if (!e.fit.valid) return e;
  e.valid = true;
  e.stiffness = e.fit.rate * sampleRate;
  e.stiffnessError = e.fit.rateError * sampleRate;
  return e;
}

std::vector<DriftEstimate> driftBlockReplicates(std::span<const double> position, double sampleRate,
                                                std::size_t blocks) {
  const std::size_t n = position.size();
  std::vector<DriftEstimate> out;
  if (blocks == 0 || n < blocks) return out;
  const auto start = [&](std::size_t b) { return b * n / blocks; };
  std::size_t shortest = n;
  for (std::size_t b = 0; b < blocks; ++b) shortest = std::min(shortest, start(b + 1) - start(b));
  // Every lag some replicate scans: the longest rest is the trace without its shortest block.
  const std::vector<std::size_t> lags = driftScanLags(n - shortest);
  std::vector<std::vector<PairGroup>> groups(lags.size());
  for (std::size_t j = 0; j < lags.size(); ++j) {
    const std::size_t lag = lags[j], pairs = (n - 1) / lag;
    std::size_t first = 0, last = 0;  // the blocks of pair k's first and last sample
    for (std::size_t k = 0; k < pairs;) {
      while (start(first + 1) <= k * lag) ++first;
      while (start(last + 1) <= k * lag + lag) ++last;
      // The run of pairs whose two samples stay in these blocks.
      const std::size_t endFirst = (start(first + 1) + lag - 1) / lag;
      const std::size_t endLast = (start(last + 1) - 1) / lag;
      const std::size_t to = std::min({pairs, endFirst, endLast});
      groups[j].push_back({first, last, sumPairs(position, lag, k, to)});
      k = to;
    }
  }
  std::vector<DriftFit> fits(lags.size());
  for (std::size_t r = 0; r < blocks; ++r) {
    const std::size_t rest = n - (start(r + 1) - start(r));
    std::size_t scanned = 0;
    while (scanned < lags.size() && rest / lags[scanned] > kMinPairs) ++scanned;
    for (std::size_t j = 0; j < scanned; ++j) {
      PairSums s;
      for (const PairGroup& g : groups[j])
        if (r < g.firstBlock || r > g.lastBlock) s = combine(s, g.sums);
      fits[j] = perSample(fitSums(s), lags[j]);
    }
    out.push_back(
        chooseDriftLag(std::span(lags).first(scanned), std::span(fits).first(scanned), sampleRate));
  }
  return out;
}

}  // namespace lighttrap::estimators
