#include "estimators/lorentzian.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lighttrap::estimators {

namespace {

// The aliased Lorentzian's frequency variable: sin²(πf)/π², which is f² for f ≪ 1.
double shape(double f) {
  const double s = std::sin(std::numbers::pi * f) / std::numbers::pi;
  return s * s;
}

}  // namespace

double rateFromCorner(double fc) {
  // a/b = (1 − c)²/(4π²c) solved for q = 1 − c: q² + 4π²fc²·q − 4π²fc² = 0.
  const double pf = std::numbers::pi * fc;
  return 2 * std::numbers::pi * fc * (std::sqrt(1 + pf * pf) - pf);
}

double lorentzianPower(const LorentzianFit& fit, double f) {
  const double inverse = fit.a + fit.b * shape(f);
  return inverse > 0 ? 1 / inverse : 0;
}

LorentzianFit fitLorentzian(const BlockedSpectrum& spectrum, double fitMin, double fitMax) {
  return fitLorentzian(spectrum, fitMin, fitMax, {});
}

LorentzianFit fitLorentzian(const BlockedSpectrum& spectrum, double fitMin, double fitMax,
                            std::span<const FrequencyRange> exclude) {
  LorentzianFit fit;
  const MergedRanges gaps = mergeRanges(exclude);
  const auto fitted = [&](double f) { return f >= fitMin && f <= fitMax && !excluded(f, gaps); };
  fit.fitMin = fitMin;
  fit.fitMax = fitMax;
  // S_pq = Σ g^p·P^q over the fitted blocks.
  double s01 = 0, s02 = 0, s11 = 0, s12 = 0, s22 = 0;
  for (std::size_t i = 0; i < spectrum.frequency.size(); ++i) {
    const double f = spectrum.frequency[i];
    if (!fitted(f)) continue;
    const double g = shape(f);
    const double p = spectrum.power[i];
    s01 += p;
    s02 += p * p;
    s11 += g * p;
    s12 += g * p * p;
    s22 += g * g * p * p;
    ++fit.points;
  }
  const double det = s02 * s22 - s12 * s12;
  if (fit.points < 3 || !(det > 0)) return fit;
  double a = (s01 * s22 - s11 * s12) / det;
  double b = (s11 * s02 - s01 * s12) / det;
  if (!(a > 0 && b > 0)) return fit;

  // Residuals 1 − P·(a + b·g) scatter by 1/√n when the model holds, hence the covariance.
  const auto n = static_cast<double>(spectrum.binsPerBlock);
  const double correction = (n + 1) / n;  // the fitted power comes out (n+1)/n too high
  const double fittedA = a, fittedB = b;
  a *= correction;
  b *= correction;
  const double varA = correction * correction * s22 / (n * det);
  const double varB = correction * correction * s02 / (n * det);
  const double covAB = -correction * correction * s12 / (n * det);
  fit.a = a;
  fit.b = b;
  fit.aError = std::sqrt(varA);
  fit.bError = std::sqrt(varB);
  fit.abCovariance = covAB;
  fit.cornerFrequency = std::sqrt(a / b);
  const double relative =
      0.5 * std::sqrt(std::max(0.0, varA / (a * a) + varB / (b * b) - 2 * covAB / (a * b)));
  fit.cornerFrequencyError = fit.cornerFrequency * relative;
  fit.rate = rateFromCorner(fit.cornerFrequency);
  // d(rate)/d(fc) by a central difference: the closed form is longer than it is useful.
  const double h = fit.cornerFrequency * 1e-6;
  const double slope =
      (rateFromCorner(fit.cornerFrequency + h) - rateFromCorner(fit.cornerFrequency - h)) / (2 * h);
  fit.rateError = slope * fit.cornerFrequencyError;
  const double c = 1 - fit.rate;
  fit.diffusion = std::numbers::pi * std::numbers::pi * c / b;
  fit.diffusionError = fit.diffusion * std::sqrt(varB) / b;
  fit.valid = true;

  // The χ² the least squares minimised, each point's scatter that of the fitted model: against
  // the corrected model the fit would be charged for a bias it does not have.
  for (std::size_t i = 0; i < spectrum.frequency.size(); ++i) {
    const double f = spectrum.frequency[i];
    if (!fitted(f)) continue;
    const double r = spectrum.power[i] * (fittedA + fittedB * shape(f)) - 1;
    fit.chiSquare += n * r * r;
  }
  fit.degreesOfFreedom = fit.points - 2;
  fit.backing = chiSquareTail(fit.chiSquare, fit.degreesOfFreedom);
  return fit;
}

LorentzianFit fitLorentzianNearCorner(const BlockedSpectrum& spectrum, double fitMin,
                                      double ceiling, double cornerMultiple,
                                      std::span<const FrequencyRange> exclude) {
  LorentzianFit fit = fitLorentzian(spectrum, fitMin, ceiling, exclude);
  for (int round = 0; round < 4 && fit.valid; ++round) {
    const double top = std::min(ceiling, cornerMultiple * fit.cornerFrequency);
    LorentzianFit next = fitLorentzian(spectrum, fitMin, top, exclude);
    if (!next.valid) break;
    fit = next;
  }
  return fit;
}

SpectrumTrap trapFromSpectrum(const LorentzianFit& fit, double sampleRate) {
  SpectrumTrap t;
  if (!fit.valid || !(sampleRate > 0) || !std::isfinite(sampleRate)) return t;
  struct Trap {
    double stiffness, diffusion;
  };
  const auto trap = [](double a, double b) {
    const double q = rateFromCorner(std::sqrt(a / b));
    const double stiffness = -std::log1p(-q);
    return Trap{stiffness, stiffness * q / (2 * a * (2 - q))};
  };
  const Trap at = trap(fit.a, fit.b);
  // Gradients by central differences, then the covariance of a and b.
  const double ha = fit.a * 1e-6, hb = fit.b * 1e-6;
  const Trap ap = trap(fit.a + ha, fit.b), am = trap(fit.a - ha, fit.b);
  const Trap bp = trap(fit.a, fit.b + hb), bm = trap(fit.a, fit.b - hb);
  const auto spread = [&](double da, double db) {
    return std::sqrt(std::max(0.0, da * da * fit.aError * fit.aError +
                                       db * db * fit.bError * fit.bError +
                                       2 * da * db * fit.abCovariance));
  };
  t.stiffness = at.stiffness * sampleRate;
  t.stiffnessError =
      spread((ap.stiffness - am.stiffness) / (2 * ha), (bp.stiffness - bm.stiffness) / (2 * hb)) *
      sampleRate;
  t.diffusion = at.diffusion * sampleRate;
  t.diffusionError =
      spread((ap.diffusion - am.diffusion) / (2 * ha), (bp.diffusion - bm.diffusion) / (2 * hb)) *
      sampleRate;
  t.cornerFrequency = fit.cornerFrequency * sampleRate;
  t.cornerFrequencyError = fit.cornerFrequencyError * sampleRate;
  t.valid = true;
  return t;
}

}  // namespace lighttrap::estimators
