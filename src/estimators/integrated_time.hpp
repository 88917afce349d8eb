// The integrated autocorrelation time of a trace, with Sokal's self-consistent window, and the
// standard error of a correlated trace's mean that rests on it: var(mean) = σ²·tauInt/N.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

namespace lighttrap::estimators {

/// The integrated autocorrelation time with Sokal's self-consistent window.
struct IntegratedTime {
  double tauInt = 1;  ///< 1 + 2·Σρ(k) over the window, in samples: var(mean) = σ²·tauInt/N
  double error = 0;   ///< its standard error
  std::size_t window = 0;  ///< the last lag summed
  bool converged = true;   ///< false when the window ran out of lags before reaching its rule
};

/// The integrated time from a normalised autocorrelation ρ(0) = 1, ρ(1), …: sums lags up to the
/// first M with M ≥ windowFactor·tauInt(M). `count` is the trace length, for the error.
IntegratedTime integratedTime(std::span<const double> rho, std::size_t count,
                              double windowFactor = 6.0);
/// The same, asking `rho` for ρ(1), ρ(2), … in turn, up to lag `maxLag`, only as far as the
/// window reaches.
IntegratedTime integratedTime(const std::function<double(std::size_t)>& rho, std::size_t maxLag,
                              std::size_t count, double windowFactor = 6.0);

/// The standard error of the mean of correlated samples as estimateMean gives it (σ·√(tauInt/N),
/// lags up to N/4), with the autocorrelation summed lag by lag as far as the window reaches
/// instead of through a Fourier transform: the same number up to rounding, without FFTW, and
/// cheap where the window is short against the trace. NaN for fewer than two samples.
struct CorrelatedMeanError {
  double standardError = 0;
  bool converged = true;  ///< false when the trace is short for its correlation time
};
CorrelatedMeanError correlatedMeanError(std::span<const double> x);

}  // namespace lighttrap::estimators
