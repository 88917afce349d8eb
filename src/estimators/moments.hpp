// Plain moments of a trace, apart from the correlated-trace statistics so that what needs no
// transform compiles without FFTW.
#pragma once

#include <span>

namespace lighttrap::estimators {

/// The arithmetic mean; 0 for an empty trace.
double mean(std::span<const double> x);
/// The variance about the mean, divided by N; 0 for fewer than two samples.
double variance(std::span<const double> x);
/// The covariance of two traces of equal length, divided by N.
double covariance(std::span<const double> x, std::span<const double> y);

}  // namespace lighttrap::estimators
