// A camera's exposure: a sample is the position's mean over an exposure, which changes the
// trace's variance and its lagged covariances by factors of x = κ·e alone. The spectrum's and
// the Allan variance's exposure models both rest on them.
#pragma once

#include <cmath>

namespace lighttrap::estimators {

/// (sinh(x/2)/(x/2))²: the covariance of two exposure means a lag apart over that of two
/// positions, which is 2(cosh x − 1)/x², without its cancellation at small x.
inline double exposureCovarianceFactor(double x) {
  const double h = x / 2;
  const double r = std::abs(h) < 1e-8 ? 1.0 : std::sinh(h) / h;
  return r * r;
}

/// 2(x − 1 + e^(−x))/x²: the variance of an exposure mean over the position's, 1 at x = 0.
inline double exposureVarianceFactor(double x) {
  if (std::abs(x) < 1e-4) return 1 - x / 3 + x * x / 12;
  return 2 * (x + std::expm1(-x)) / (x * x);
}

}  // namespace lighttrap::estimators
