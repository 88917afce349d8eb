#include "calib/lorentzian.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lighttrap::calib {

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

double chiSquareTail(double chiSquare, std::size_t dof) {
  if (dof == 0) return 1;
  const auto k = static_cast<double>(dof);
  const double spread = 2 / (9 * k);
  const double z = (std::cbrt(chiSquare / k) - (1 - spread)) / std::sqrt(spread);
  return 0.5 * std::erfc(z / std::numbers::sqrt2);
}

double lorentzianPower(const LorentzianFit& fit, double f) {
  const double inverse = fit.a + fit.b * shape(f);
  return inverse > 0 ? 1 / inverse : 0;
}

LorentzianFit fitLorentzian(const BlockedSpectrum& spectrum, double fitMin, double fitMax) {
  LorentzianFit fit;
  fit.fitMin = fitMin;
  fit.fitMax = fitMax;
  // S_pq = Σ g^p·P^q over the fitted blocks.
  double s01 = 0, s02 = 0, s11 = 0, s12 = 0, s22 = 0;
  for (std::size_t i = 0; i < spectrum.frequency.size(); ++i) {
    const double f = spectrum.frequency[i];
    if (f < fitMin || f > fitMax) continue;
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
  const double correction = (n + 1) / n;  // the fitted power comes out n/(n+1) too high
  a *= correction;
  b *= correction;
  const double varA = correction * correction * s22 / (n * det);
  const double varB = correction * correction * s02 / (n * det);
  const double covAB = -correction * correction * s12 / (n * det);
  fit.a = a;
  fit.b = b;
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

  for (std::size_t i = 0; i < spectrum.frequency.size(); ++i) {
    const double f = spectrum.frequency[i];
    if (f < fitMin || f > fitMax) continue;
    const double model = lorentzianPower(fit, f);
    const double r = (spectrum.power[i] - model) / model;
    fit.chiSquare += n * r * r;
  }
  fit.degreesOfFreedom = fit.points - 2;
  fit.backing = chiSquareTail(fit.chiSquare, fit.degreesOfFreedom);
  return fit;
}

LorentzianFit fitLorentzianNearCorner(const BlockedSpectrum& spectrum, double fitMin,
                                      double ceiling, double cornerMultiple) {
  LorentzianFit fit = fitLorentzian(spectrum, fitMin, ceiling);
  for (int round = 0; round < 4 && fit.valid; ++round) {
    const double top = std::min(ceiling, cornerMultiple * fit.cornerFrequency);
    LorentzianFit next = fitLorentzian(spectrum, fitMin, top);
    if (!next.valid) break;
    fit = next;
  }
  return fit;
}

}  // namespace lighttrap::calib
