// The Lorentzian of a trapped bead's motion fitted to a blocked spectrum, in its sampled
// (aliased) form: for x(n+1) = c·x(n) + s·ξ(n) the one-sided spectrum is exactly
// 1/P(f) = a + b·sin²(πf)/π², a = (1 − c)²/(2s²), b = 2π²c/s², which tends to the continuous
// 1/P = (f_c² + f²)·π²/D for f ≪ 1. Linear in (a, b), so the fit has a closed form.
#pragma once

#include <cstddef>

#include "calib/blocking.hpp"

namespace lighttrap::calib {

/// The fitted Lorentzian. Frequencies in cycles per sample, rates per sample.
struct LorentzianFit {
  bool valid = false;          ///< false with fewer than three points or a non-positive a or b
  double a = 0, b = 0;         ///< of 1/P = a + b·sin²(πf)/π², bias-corrected
  double cornerFrequency = 0;  ///< f_c = √(a/b)
  double cornerFrequencyError = 0;
  double rate = 0;  ///< 1 − c, the relaxation rate per sample, from f_c
  double rateError = 0;
  double diffusion = 0;  ///< D = π²c/b: half the noise variance per sample
  double diffusionError = 0;
  double chiSquare = 0;
  std::size_t degreesOfFreedom = 0;
  double backing = 0;             ///< probability of a χ² at least this large if the model holds
  double fitMin = 0, fitMax = 0;  ///< frequency range fitted
  std::size_t points = 0;
};

/// Fits blocks with fitMin ≤ f ≤ fitMax by least squares on 1 − P·(a + b·g). The fit's scale
/// is biased by (n+1)/n for n bins per block; the result is corrected for it.
LorentzianFit fitLorentzian(const BlockedSpectrum& spectrum, double fitMin, double fitMax);
/// Fits as fitLorentzian from fitMin up to at most `ceiling`, the upper end brought down to
/// `cornerMultiple`·f_c over a few rounds, so the fit stays where the Lorentzian describes the
/// trap and not what shapes the spectrum far above the corner.
LorentzianFit fitLorentzianNearCorner(const BlockedSpectrum& spectrum, double fitMin,
                                      double ceiling, double cornerMultiple);
/// The fitted spectrum at frequency f.
double lorentzianPower(const LorentzianFit& fit, double f);
/// The relaxation rate 1 − c of the sampled process whose corner frequency is f_c; ≈ 2π·f_c.
double rateFromCorner(double cornerFrequency);
/// The probability that a χ² variable with `dof` degrees of freedom exceeds `chiSquare`
/// (Wilson–Hilferty's normal approximation, good to a few per mille from a few dof).
double chiSquareTail(double chiSquare, std::size_t dof);

}  // namespace lighttrap::calib
