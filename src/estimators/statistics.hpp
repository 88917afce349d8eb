// Statistics of a correlated trace: mean and variance with standard errors that account for
// the trace's correlation time, covariance, and a check that both halves agree.
#pragma once

#include <cstddef>
#include <span>

#include "estimators/integrated_time.hpp"
#include "estimators/moments.hpp"

namespace lighttrap::estimators {

/// A mean of correlated samples.
struct MeanEstimate {
  std::size_t count = 0;
  double mean = 0;
  double variance = 0;       ///< of the samples
  double varianceError = 0;  ///< standard error of `variance`
  double standardError = 0;  ///< of `mean`: σ·√(tauInt/N)
  IntegratedTime time;
};

/// Two halves of a trace compared.
struct HalvesComparison {
  double meanShift = 0;           ///< second half's mean minus the first's
  double meanShiftSigma = 0;      ///< meanShift in units of its standard error
  double varianceRatio = 1;       ///< second half's variance over the first's
  double varianceRatioSigma = 0;  ///< (ratio − 1) in units of its standard error
};

/// Mean, variance and their errors from the trace's own autocorrelation.
MeanEstimate estimateMean(std::span<const double> x);
/// Compares the first and the second half of a trace, for stationarity.
HalvesComparison compareHalves(std::span<const double> x);

}  // namespace lighttrap::estimators
