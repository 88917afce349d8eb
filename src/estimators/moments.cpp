/*
 * Second moments take two passes, means first and then products of deviations; variance is the
 * covariance of a trace with itself.
 */
#include "estimators/moments.hpp"

#include <algorithm>

namespace lighttrap::estimators {

double mean(std::span<const double> x) {
  if (x.empty()) return 0;
  double sum = 0;
  for (double v : x) sum += v;
  return sum / static_cast<double>(x.size());
}

double variance(std::span<const double> x) {
  return covariance(x, x);
}

double covariance(std::span<const double> x, std::span<const double> y) {
  // A longer trace's tail counts neither in its mean nor in the sum.
  const std::size_t n = std::min(x.size(), y.size());
  if (n < 2) return 0;
  const double mx = mean(x.first(n));
  // The variance's one trace is summed once.
  const double my = y.data() == x.data() ? mx : mean(y.first(n));
  double sum = 0;
  // Centring before multiplying keeps a large offset from drowning small fluctuations in rounding.
  for (std::size_t i = 0; i < n; ++i) sum += (x[i] - mx) * (y[i] - my);
  return sum / static_cast<double>(n);
}

}  // namespace lighttrap::estimators
