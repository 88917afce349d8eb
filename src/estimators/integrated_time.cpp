#include "estimators/integrated_time.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "estimators/moments.hpp"

namespace lighttrap::estimators {

IntegratedTime integratedTime(const std::function<double(std::size_t)>& rho, std::size_t maxLag,
                              std::size_t count, double windowFactor) {
  IntegratedTime t;
  const std::size_t size = maxLag + 1;  // lags 0..maxLag
  double tau = 1;
  std::size_t m = 1;
  for (; m < size; ++m) {
    tau += 2 * rho(m);
    // tau counts both sides of the peak: the window rule is on the one-sided time tau/2.
    if (static_cast<double>(m) >= windowFactor * tau / 2) break;
  }
  t.converged = m < size;
  t.window = std::min(m, size - 1);
  t.tauInt = std::max(tau, 1.0 / static_cast<double>(std::max<std::size_t>(count, 1)));
  if (count > 0) {
    t.error = t.tauInt *
              std::sqrt(2.0 * static_cast<double>(2 * t.window + 1) / static_cast<double>(count));
  }
  return t;
}

IntegratedTime integratedTime(std::span<const double> rho, std::size_t count, double windowFactor) {
  if (rho.empty()) {
    IntegratedTime t;
    t.converged = false;
    t.tauInt = std::max(1.0, 1.0 / static_cast<double>(std::max<std::size_t>(count, 1)));
    if (count > 0) t.error = t.tauInt * std::sqrt(2.0 / static_cast<double>(count));
    return t;
  }
  return integratedTime([&](std::size_t k) { return rho[k]; }, rho.size() - 1, count, windowFactor);
}

CorrelatedMeanError correlatedMeanError(std::span<const double> x) {
  const std::size_t n = x.size();
  if (n < 2) return {std::numeric_limits<double>::quiet_NaN(), false};
  const double m = mean(x);
  auto lagSum = [&](std::size_t k) {
    double sum = 0;
    for (std::size_t i = 0; i + k < n; ++i) sum += (x[i] - m) * (x[i + k] - m);
    return sum;
  };
  const double zero = lagSum(0);
  const std::size_t maxLag = std::min(n / 4, n - 1);
  const IntegratedTime t =
      zero > 0 ? integratedTime([&](std::size_t k) { return lagSum(k) / zero; }, maxLag, n)
               : integratedTime(std::span<const double>(), n);
  return {std::sqrt(variance(x) * t.tauInt / static_cast<double>(n)), t.converged};
}

}  // namespace lighttrap::estimators
