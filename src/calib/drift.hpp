// The drift of a trace regressed on position: for x(n+1) − x(n) = −k·(x(n) − x0) + noise the
// slope gives the rate k directly, without the spectrum (the idea of FORMA).
#pragma once

#include <cstddef>
#include <span>

namespace lighttrap::calib {

/// drift = offset − rate·(position − mean position).
struct DriftFit {
  bool valid = false;  ///< false with fewer than three samples or a constant position
  double rate = 0;
  double rateError = 0;      ///< from the residuals, taken as independent
  double restPoint = 0;      ///< the position where the fitted drift is zero
  double noiseVariance = 0;  ///< variance of the residuals per sample
};

/// Regresses drift(n) on position(n); spans of equal length.
DriftFit fitDrift(std::span<const double> position, std::span<const double> drift);
/// The rate from the drift over `lag` samples, taken at every lag-th sample so the residuals
/// are independent: x(n+L) − x(n) = −(1 − c^L)·(x(n) − x0) + noise, and rate = −ln(c^L)/L.
/// A lag longer than the noise's own memory keeps coloured noise from posing as stiffness.
DriftFit fitDriftAtLag(std::span<const double> position, std::size_t lag);

}  // namespace lighttrap::calib
