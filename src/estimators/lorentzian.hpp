// The Lorentzian of a trapped bead's motion fitted to a blocked spectrum, in its sampled
// (aliased) form: for x(n+1) = c·x(n) + s·ξ(n) the one-sided spectrum is exactly
// 1/P(f) = a + b·sin²(πf)/π², a = (1 − c)²/(2s²), b = 2π²c/s², which tends to the continuous
// 1/P = (f_c² + f²)·π²/D for f ≪ 1. Linear in (a, b), so the fit has a closed form.
#pragma once

#include <cstddef>
#include <span>

#include "estimators/blocking.hpp"
#include "estimators/chi_square.hpp"
#include "estimators/lines.hpp"
#include "estimators/missing.hpp"

namespace lighttrap::estimators {

/// The fitted Lorentzian. Frequencies in cycles per sample, rates per sample.
struct LorentzianFit {
  bool valid = false;   ///< false with fewer than three points or a non-positive a or b
  double a = 0, b = 0;  ///< of 1/P = a + b·sin²(πf)/π², bias-corrected
  double aError = 0, bError = 0, abCovariance = 0;
  double cornerFrequency = 0;  ///< f_c = √(a/b)
  double cornerFrequencyError = 0;
  double rate = 0;  ///< 1 − c, the relaxation rate per sample, from f_c
  double rateError = 0;
  double diffusion = 0;  ///< D = π²c/b: half the noise variance per sample
  double diffusionError = 0;
  /// Σ n·(P/P_model − 1)²: each block against the corrected model's own scatter P_model/√n.
  double chiSquare = 0;
  std::size_t degreesOfFreedom = 0;
  double backing = 0;  ///< P(χ² at least this large) for gamma-distributed blocks of the model
  double logLikelihood = 0;       ///< of the blocks, each gamma distributed about the model
  double fitMin = 0, fitMax = 0;  ///< frequency range fitted
  std::size_t points = 0;
  const char* whyNot = "";  ///< when not valid: why, in words
};

/// Fits blocks with fitMin ≤ f ≤ fitMax by maximum likelihood, each block of n bins gamma
/// distributed about the model, started from the closed-form least squares on 1 − P·(a + b·g)
/// corrected for its (n+1)/n bias; errors from the Fisher information.
LorentzianFit fitLorentzian(const BlockedSpectrum& spectrum, double fitMin, double fitMax);
/// As above, leaving out the blocks whose frequency lies in `exclude`.
LorentzianFit fitLorentzian(const BlockedSpectrum& spectrum, double fitMin, double fitMax,
                            std::span<const FrequencyRange> exclude);
/// Fits as fitLorentzian from fitMin up to at most `ceiling`, the upper end brought down to
/// `cornerMultiple`·f_c over a few rounds, so the fit stays where the Lorentzian describes the
/// trap and not what shapes the spectrum far above the corner.
LorentzianFit fitLorentzianNearCorner(const BlockedSpectrum& spectrum, double fitMin,
                                      double ceiling, double cornerMultiple,
                                      std::span<const FrequencyRange> exclude = {});
/// The fitted spectrum at frequency f.
double lorentzianPower(const LorentzianFit& fit, double f);
/// The relaxation rate 1 − c of the sampled process whose corner frequency is f_c; ≈ 2π·f_c.
double rateFromCorner(double cornerFrequency);

/// The continuous trap behind a fitted spectrum of a trace sampled at `sampleRate`: the decay
/// c = 1 − rate per sample is e^(−κ/f_s), the variance V = (1 − c)/(2a(1 + c)), and D = κV, so
/// D/⟨x²⟩ = κ exactly for a sampled Ornstein–Uhlenbeck trace. Per unit time; errors from the
/// covariance of a and b.
struct SpectrumTrap {
  bool valid = false;
  double stiffness = missing, stiffnessError = missing;
  double diffusion = missing, diffusionError = missing;
  double cornerFrequency = missing, cornerFrequencyError = missing;  ///< f_c·f_s
};
SpectrumTrap trapFromSpectrum(const LorentzianFit& fit, double sampleRate = 1);

}  // namespace lighttrap::estimators
