// Weighted least-squares straight line through points with known errors.
#pragma once

#include <cstddef>
#include <span>

#include "estimators/missing.hpp"

namespace lighttrap::estimators {

/// y = intercept + slope·x fitted with weights 1/σ².
struct LineFit {
  bool valid = false;  ///< false with fewer than two points or all x alike
  /// The errors are missing with no degrees of freedom: a line through two points checks nothing.
  double intercept = 0, interceptError = 0;
  double slope = 0, slopeError = 0;
  double covariance = 0;  ///< of intercept and slope; missing as the errors are
  double chiSquare = 0;
  std::size_t degreesOfFreedom = 0;
};

/// Fits y(x) with errors σ (all > 0); spans of equal length.
LineFit fitLine(std::span<const double> x, std::span<const double> y,
                std::span<const double> sigma);

}  // namespace lighttrap::estimators
