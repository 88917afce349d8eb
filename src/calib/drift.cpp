#include "calib/drift.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "calib/statistics.hpp"

namespace lighttrap::calib {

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

}  // namespace lighttrap::calib
