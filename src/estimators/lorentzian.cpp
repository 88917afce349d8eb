#include "estimators/lorentzian.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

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
  // The fitted blocks' shapes and powers, taken once for every pass of the fit below.
  std::vector<double> shapes, powers;
  for (std::size_t i = 0; i < spectrum.frequency.size(); ++i) {
    const double f = spectrum.frequency[i];
    if (!fitted(f)) continue;
    shapes.push_back(shape(f));
    powers.push_back(spectrum.power[i]);
  }
  // S_pq = Σ g^p·P^q over the fitted blocks.
  double s01 = 0, s02 = 0, s11 = 0, s12 = 0, s22 = 0;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const double g = shapes[i];
    const double p = powers[i];
    s01 += p;
    s02 += p * p;
    s11 += g * p;
    s12 += g * p * p;
    s22 += g * g * p * p;
    ++fit.points;
  }
  const double det = s02 * s22 - s12 * s12;
  if (fit.points < 3 || !(det > 0)) {
    fit.whyNot = "fewer than three blocks of the spectrum in the fit range";
    return fit;
  }
  double a = (s01 * s22 - s11 * s12) / det;
  double b = (s11 * s02 - s01 * s12) / det;
  if (!(b > 0)) {
    fit.whyNot =
        "the spectrum does not fall with frequency over the fit range: white noise, or a range "
        "above the trap's corner where a detector's floor dominates";
    return fit;
  }
  if (!(a > 0)) {
    fit.whyNot =
        "the spectrum has no plateau below a corner: it rises to the lowest frequency as a free "
        "random walk's or a drifting trace's does, or the corner lies below the fit range";
    return fit;
  }

  // The least squares' fitted power comes out (n+1)/n too high: corrected, it starts the
  // maximum-likelihood fit, for a block of n bins is gamma distributed (shape n) about the
  // model. With 1/P = a + b·g the inverse is the gamma's canonical link: the score is
  // n·Σ(μ − P)·(1, g), the Fisher information n·Σμ²·(1, g)(1, g)ᵀ, and scoring converges in a
  // few steps. The least squares alone leave a bias of a few per mille at small n that shows
  // in χ² over thousands of blocks.
  const auto n = static_cast<double>(spectrum.binsPerBlock);
  const double correction = (n + 1) / n;
  a *= correction;
  b *= correction;
  double iaa = 0, iab = 0, ibb = 0;
  const auto information = [&](double pa, double pb) {
    iaa = iab = ibb = 0;
    for (const double g : shapes) {
      const double mu = 1 / (pa + pb * g);
      iaa += n * mu * mu;
      iab += n * mu * mu * g;
      ibb += n * mu * mu * g * g;
    }
  };
  const auto logLikelihood = [&](double pa, double pb) {
    double l = 0;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      l += gammaLogLikelihood(powers[i], 1 / (pa + pb * shapes[i]), n);
    }
    return l;
  };
  double current = logLikelihood(a, b);
  for (int round = 0; round < 50 && std::isfinite(current); ++round) {
    double sa = 0, sb = 0;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      const double g = shapes[i];
      const double r = n * (1 / (a + b * g) - powers[i]);
      sa += r;
      sb += r * g;
    }
    information(a, b);
    const double d = iaa * ibb - iab * iab;
    if (!(d > 0)) break;
    double da = (ibb * sa - iab * sb) / d, db = (iaa * sb - iab * sa) / d;
    // Halve a step that leaves the positive quadrant or lowers the likelihood.
    bool moved = false;
    for (int halving = 0; halving < 30; ++halving, da /= 2, db /= 2) {
      if (!(a + da > 0 && b + db > 0)) continue;
      const double next = logLikelihood(a + da, b + db);
      if (next >= current) {
        moved = std::abs(da) > 1e-12 * a || std::abs(db) > 1e-12 * b;
        a += da, b += db, current = next;
        break;
      }
    }
    if (!moved) break;
  }
  information(a, b);
  const double infoDet = iaa * ibb - iab * iab;
  if (!(infoDet > 0)) {
    fit.whyNot = "the likelihood does not fix the corner and the level apart";
    return fit;
  }
  const double varA = ibb / infoDet, varB = iaa / infoDet, covAB = -iab / infoDet;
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

  // χ² against the corrected model's own scatter, P_model/√n per block: a block of n bins is
  // gamma distributed about the model. Against the data's scatter (or the uncorrected fit) χ²/dof
  // would sit at n/(n+1) whatever the data and flag nothing.
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const double model = 1 / (a + b * shapes[i]);
    const double r = powers[i] / model - 1;
    fit.chiSquare += n * r * r;
  }
  // The scoring's last accepted value is the likelihood at (a, b), summed as above.
  fit.logLikelihood = current;
  fit.degreesOfFreedom = fit.points - 2;
  fit.backing = blockedChiSquareTail(fit.chiSquare, fit.degreesOfFreedom, n);
  return fit;
}

LorentzianFit fitLorentzianNearCorner(const BlockedSpectrum& spectrum, double fitMin,
                                      double ceiling, double cornerMultiple,
                                      std::span<const FrequencyRange> exclude) {
  LorentzianFit fit = fitLorentzian(spectrum, fitMin, ceiling, exclude);
  // A floor or a filter far above the corner can flatten the whole range into no Lorentzian:
  // the ceiling comes down by halves until the blocks below it fall as one.
  for (double top = ceiling / 2; !fit.valid && top > fitMin; top /= 2) {
    LorentzianFit lower = fitLorentzian(spectrum, fitMin, top, exclude);
    if (lower.points < 3) break;
    if (lower.valid) {
      fit = lower;
      ceiling = top;
    }
  }
  for (int round = 0; round < 4 && fit.valid; ++round) {
    const double top = std::min(ceiling, cornerMultiple * fit.cornerFrequency);
    if (top == fit.fitMax) break;  // the fit over this range is the one at hand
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
