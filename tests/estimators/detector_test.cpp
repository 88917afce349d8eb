// The detector models of the spectrum recovered from truth-known blocks, and chosen by their
// likelihood over the plain Lorentzian.
#include "estimators/detector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "estimators/blocking.hpp"
#include "estimators/chi_square.hpp"
#include "estimators/lorentzian.hpp"
#include "estimators/spectrum.hpp"
#include "trap_trace.hpp"

namespace lighttrap::estimators {
namespace {

/// Blocks of n bins drawn about `truth`: each the mean of n exponential bins, so gamma
/// distributed as a periodogram's blocks are.
BlockedSpectrum drawn(const DetectorFit& truth, std::size_t bins, std::size_t count,
                      std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::gamma_distribution<double> gamma(static_cast<double>(bins), 1 / static_cast<double>(bins));
  BlockedSpectrum b;
  b.binsPerBlock = bins;
  for (std::size_t i = 0; i < count; ++i) {
    const double f = (static_cast<double>(i) + 0.5) * 0.5 / static_cast<double>(count);
    b.frequency.push_back(f);
    const double p = detectorPower(truth, f) * gamma(random);
    b.power.push_back(p);
    b.error.push_back(p / std::sqrt(static_cast<double>(bins)));
  }
  return b;
}

DetectorFit truthOf(DetectorModel model, double rate, double variance, double third,
                    double fourth) {
  DetectorFit t;
  t.model = model;
  t.valid = true;
  t.exposure = model == DetectorModel::exposure ? third : 0;
  t.parameters = {std::log(rate), std::log(variance)};
  if (model == DetectorModel::floor) t.parameters.push_back(std::log(third));
  if (model == DetectorModel::photodiode) {
    t.parameters.push_back(std::log(third));
    t.parameters.push_back(std::log(fourth / (1 - fourth)));
  }
  return t;
}

/// What a model of several parts adds to the trap: the diode's corner and instant share, the
/// floor, the exposure, the bead's hydrodynamics.
struct Effects {
  double fd = 0, alpha = 0, floor = 0, exposure = 0;
  Hydrodynamics hydro;
};

/// The truth for `model`, each of its parts' parameters taken from `e`.
DetectorFit truthWithParts(DetectorModel model, double rate, double variance, const Effects& e) {
  const DetectorParts parts = detectorParts(model);
  DetectorFit t;
  t.model = model;
  t.valid = true;
  t.hydro = e.hydro;
  t.exposure = e.exposure;
  t.parameters = {std::log(rate), std::log(variance)};
  if (parts.photodiode) {
    t.parameters.push_back(std::log(e.fd));
    t.parameters.push_back(std::log(e.alpha / (1 - e.alpha)));
  }
  if (parts.floor) t.parameters.push_back(std::log(e.floor));
  return t;
}

TEST(DetectorFit, RecoversEachModelsParametersAndIsChosenByItsLikelihood) {
  struct Case {
    const char* name;
    DetectorModel model;
    double third, fourth;  // floor w; exposure e; photodiode f_d and α
  };
  constexpr double rate = 0.05, variance = 10;
  const Case cases[] = {
      {"plain", DetectorModel::none, 0, 0},
      {"noise floor", DetectorModel::floor, 0.05 * 2 * variance, 0},
      {"full-frame exposure", DetectorModel::exposure, 1.0, 0},
      {"half-frame exposure", DetectorModel::exposure, 0.5, 0},
      {"photodiode", DetectorModel::photodiode, 0.1, 0.3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const DetectorFit truth = truthOf(k.model, rate, variance, k.third, k.fourth);
    const BlockedSpectrum blocks = drawn(truth, 16, 2048, 31);
    const LorentzianFit plain = fitLorentzian(blocks, 0, 0.5);
    ASSERT_TRUE(plain.valid);
    const double v0 = (1 - (1 - plain.rate)) / (2 * plain.a * (1 + (1 - plain.rate)));
    const DetectorFit fit = fitDetector(blocks, k.model, 0, 0.5, {}, plain.rate, v0,
                                        k.model == DetectorModel::exposure ? k.third : 1);
    ASSERT_TRUE(fit.valid) << fit.whyNot;
    EXPECT_NEAR(fit.rate, rate, 3 * fit.rateError);
    EXPECT_LT(fit.rateError, 0.1 * rate);
    EXPECT_NEAR(fit.diffusion, rate * variance, 3 * fit.diffusionError);
    EXPECT_GT(fit.backing, 0.001);
    if (k.model == DetectorModel::floor) {
      EXPECT_NEAR(fit.floor, k.third, 3 * fit.floorError);
    }
    if (k.model == DetectorModel::photodiode) {
      EXPECT_NEAR(fit.fDiode, k.third, 3 * fit.fDiodeError);
      EXPECT_NEAR(fit.alpha, k.fourth, 3 * fit.alphaError);
    }
    // Against every other model, the true one has the lowest AIC, or for the plain case (which
    // the others contain) one within the 2 per parameter that AIC charges.
    for (DetectorModel other : {DetectorModel::none, DetectorModel::floor,
                                DetectorModel::photodiode, DetectorModel::exposure}) {
      if (other == k.model) continue;
      const DetectorFit alt = fitDetector(blocks, other, 0, 0.5, {}, plain.rate, v0, 1);
      if (!alt.valid) continue;
      if (k.model == DetectorModel::none) {
        EXPECT_GT(alt.aic, fit.aic - 4) << detectorModelName(other);
      } else {
        EXPECT_GT(alt.aic, fit.aic) << detectorModelName(other);
      }
    }
  }
}

TEST(DetectorFit, ItsChiSquareAndBackingAreItsBlocksAboutTheFittedModel) {
  // χ² = Σ n(P/μ − 1)² over the fitted blocks, μ the fitted model's power, on its degrees of
  // freedom (blocks less parameters) and the blocks' gamma tail; a long spectrum's too, whose
  // search ran over merged blocks.
  using M = DetectorModel;
  const Effects effects{0.1, 0.3, 1.0, 0.5, {}};
  struct Case {
    DetectorModel model;
    std::size_t bins, blocks;
  };
  for (const Case& k :
       {Case{M::none, 16, 2048}, Case{M::floor, 16, 2048}, Case{M::photodiode, 16, 2048},
        Case{M::exposureFloor, 8, 2048}, Case{M::photodiodeFloor, 8, 1 << 15}}) {
    SCOPED_TRACE(detectorModelName(k.model));
    const DetectorFit truth = truthWithParts(k.model, 0.05, 10, effects);
    const BlockedSpectrum blocks = drawn(truth, k.bins, k.blocks, 59);
    const LorentzianFit plain = fitLorentzianNearCorner(blocks, 0, 0.5, 5);
    ASSERT_TRUE(plain.valid);
    const double v0 = plain.rate / (2 * plain.a * (2 - plain.rate));
    const DetectorFit fit =
        fitDetector(blocks, k.model, 0, 0.5, {}, plain.rate, v0, effects.exposure);
    ASSERT_TRUE(fit.valid) << fit.whyNot;
    double chiSquare = 0;
    for (std::size_t i = 0; i < blocks.frequency.size(); ++i) {
      const double r = blocks.power[i] / detectorPower(fit, blocks.frequency[i]) - 1;
      chiSquare += static_cast<double>(k.bins) * r * r;
    }
    EXPECT_EQ(fit.points, k.blocks);
    EXPECT_EQ(fit.degreesOfFreedom, k.blocks - fit.parameters.size());
    EXPECT_NEAR(fit.chiSquare, chiSquare, 1e-12 * chiSquare);
    EXPECT_DOUBLE_EQ(fit.backing, blockedChiSquareTail(fit.chiSquare, fit.degreesOfFreedom,
                                                       static_cast<double>(k.bins)));
  }
}

TEST(DetectorFit, RecoversTheTrapFromTracesMadeInTheTimeDomain) {
  struct Case {
    const char* name;
    DetectorModel model;
    double third, fourth;
    double rate;  // per sample
  };
  constexpr double variance = 10;
  const Case cases[] = {
      {"noise floor", DetectorModel::floor, 0.1 * 2 * variance, 0, 0.05},
      {"full-frame exposure", DetectorModel::exposure, 1.0, 0, 0.05},
      {"half-frame exposure", DetectorModel::exposure, 0.5, 0, 0.05},
      // A camera at ten corner frequencies: most of the variance averaged away.
      {"full-frame exposure, fast trap", DetectorModel::exposure, 1.0, 0, 0.6},
      {"photodiode", DetectorModel::photodiode, 0.05, 0.3, 0.05},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const double rate = k.rate;
    const std::vector<double> x =
        trap_traces::recorded(k.model, rate, variance, k.third, k.fourth, 1 << 16, 6);
    const BlockedSpectrum blocks = blockSpectrum(periodogram(x), 16);
    // The start as the calibration takes it: a Lorentzian near its corner.
    const LorentzianFit plain = fitLorentzianNearCorner(blocks, 0, 0.5, 5);
    ASSERT_TRUE(plain.valid);
    const double c0 = 1 - plain.rate;
    const DetectorFit fit = fitDetector(blocks, k.model, 0, 0.5, {}, plain.rate,
                                        plain.rate / (2 * plain.a * (1 + c0)), k.third);
    ASSERT_TRUE(fit.valid) << fit.whyNot;
    EXPECT_NEAR(fit.rate, rate, 3 * fit.rateError);
    EXPECT_NEAR(fit.diffusion, rate * variance, 3 * fit.diffusionError);
    EXPECT_GT(fit.backing, 0.001);
    // The plain Lorentzian over the whole range misreads each of them.
    EXPECT_FALSE(fitLorentzian(blocks, 0, 0.5).backing > 0.01);
    if (k.model == DetectorModel::floor) {
      EXPECT_NEAR(fit.floor, k.third, 3 * fit.floorError);
    }
    if (k.model == DetectorModel::photodiode) {
      EXPECT_NEAR(fit.fDiode, k.third, 3 * fit.fDiodeError);
      EXPECT_NEAR(fit.alpha, k.fourth, 3 * fit.alphaError);
    }
  }
}

TEST(DetectorFit, RecoversTheHydrodynamicTrapAndPrefersItToTheLorentzian) {
  // A 3 um bead sampled at 100 kHz: f_ν = 126 kHz, so the boundary layer bends the spectrum
  // by a fifth at the Nyquist frequency. Per sample: f_ν = 1.26, f_m = 3.5 (both ×f_s).
  DetectorFit truth;
  truth.model = DetectorModel::hydrodynamic;
  truth.valid = true;
  truth.hydro = {1.26, 3.5};
  constexpr double rate = 0.05, variance = 10;
  truth.parameters = {std::log(rate), std::log(variance)};
  const BlockedSpectrum blocks = drawn(truth, 16, 2048, 44);
  const LorentzianFit plain = fitLorentzianNearCorner(blocks, 0, 0.5, 5);
  ASSERT_TRUE(plain.valid);
  const double v0 = plain.rate / (2 * plain.a * (2 - plain.rate));
  const DetectorFit fit =
      fitDetector(blocks, DetectorModel::hydrodynamic, 0, 0.5, {}, plain.rate, v0, 1, truth.hydro);
  ASSERT_TRUE(fit.valid) << fit.whyNot;
  EXPECT_NEAR(fit.rate, rate, 3 * fit.rateError);
  EXPECT_NEAR(fit.diffusion, rate * variance, 3 * fit.diffusionError);
  EXPECT_GT(fit.backing, 0.001);
  const DetectorFit lorentzian =
      fitDetector(blocks, DetectorModel::none, 0, 0.5, {}, plain.rate, v0);
  ASSERT_TRUE(lorentzian.valid);
  EXPECT_GT(lorentzian.aic, fit.aic + 10);
  // Without the fluid (f_ν, f_m → ∞) it is the sampled trap's Lorentzian folded at the sample
  // rate, which the AR(1) form gives exactly.
  for (double k : {0.01, 0.3, 2.0}) {
    DetectorFit slow = truth, plainTruth = truth;
    slow.hydro = {1e14, 1e14};
    slow.parameters = plainTruth.parameters = {std::log(k), std::log(variance)};
    plainTruth.model = DetectorModel::none;
    for (double f : {0.001, 0.1, 0.3, 0.5}) {
      EXPECT_NEAR(detectorPower(slow, f), detectorPower(plainTruth, f),
                  2e-4 * detectorPower(plainTruth, f))
          << k << " " << f;
    }
  }
  // Without the fluid's frequencies it cannot be fitted, and says so.
  EXPECT_FALSE(fitDetector(blocks, DetectorModel::hydrodynamic, 0, 0.5, {}, plain.rate, v0).valid);
}

TEST(DetectorFit, TheHydrodynamicSpectrumIsTheFluctuationDissipationOfStokesOscillatingDrag) {
  // A 3 um silica bead in water: the spectrum from the response χ = 1/(κ − iωγ(ω) − mω²) with
  // Stokes's drag on an oscillating sphere, γ(ω) = γ₀[1 + (1 − i)√(ωR²/2ν) − i(1/9)ωR²/ν]
  // (the last term half the displaced fluid's mass),
  // against the closed form in f_c, D, f_ν and f_m.
  const double radius = 1.5e-6, eta = 0.89e-3, rhoFluid = 997, rhoBead = 2200, kT = 4.1e-21;
  const double kappa = 1e-4;  // N/m
  const double nu = eta / rhoFluid;
  const double gamma0 = 6 * std::numbers::pi * eta * radius;
  const double volume = 4.0 / 3 * std::numbers::pi * radius * radius * radius;
  const double mBead = rhoBead * volume;
  const Hydrodynamics h{nu / (std::numbers::pi * radius * radius),
                        gamma0 / (2 * std::numbers::pi * (mBead + rhoFluid * volume / 2))};
  const double fc = kappa / (2 * std::numbers::pi * gamma0), d = kT / gamma0;
  for (double f : {10.0, 1e3, 3e4, 3e5, 3e6}) {
    const double w = 2 * std::numbers::pi * f;
    const double x = w * radius * radius / nu;
    const std::complex<double> gamma =
        gamma0 * std::complex<double>(1 + std::sqrt(x / 2), -std::sqrt(x / 2) - x / 9);
    const std::complex<double> inverse =
        kappa - std::complex<double>(0, 1) * w * gamma - mBead * w * w;
    const double fdt = 4 * kT * gamma.real() / std::norm(inverse);
    EXPECT_NEAR(hydrodynamicPower(fc, d, h, f), fdt, 1e-9 * fdt) << f;
  }
}

}  // namespace
}  // namespace lighttrap::estimators

namespace lighttrap::estimators {
namespace {

TEST(DetectorFit, TheHydrodynamicModelFoldsEveryImageOfItsPowerInOrder) {
  // The folded power, whose images are formed side by side, against the plain sum of the
  // unfolded power at |f ± j| for j ≤ 64 and the 1/f² tail beyond: bit for bit, in the bulk
  // and near a wall, from the lowest frequency to the Nyquist.
  for (const Hydrodynamics h : {Hydrodynamics{1.26, 3.5}, Hydrodynamics{0.45, 1.26, 1.5}}) {
    DetectorFit fit;
    fit.model = DetectorModel::hydrodynamic;
    fit.valid = true;
    fit.hydro = h;
    const double rate = 0.05, variance = 10;
    fit.parameters = {std::log(rate), std::log(variance)};
    const double fc = std::exp(fit.parameters[0]) / (2 * std::numbers::pi);
    const double d = std::exp(fit.parameters[0]) * std::exp(fit.parameters[1]);
    for (double f : {1e-6, 3e-4, 0.01, 0.137, 0.25, 0.4999, 0.5}) {
      double sum = hydrodynamicPower(fc, d, h, f);
      for (int j = 1; j <= 64; ++j) {
        sum += hydrodynamicPower(fc, d, h, j + f) + hydrodynamicPower(fc, d, h, j - f);
      }
      const double far = hydrodynamicPower(fc, d, h, 64.5) * 64.5 * 64.5;
      EXPECT_EQ(detectorPower(fit, f), sum + 2 * far / 64.5) << f << " wall " << h.wall;
    }
  }
}

TEST(DetectorFit, TheHydrodynamicFitSitsAtItsLikelihoodsMaximumAndItsErrorsAreItsCurvature) {
  // The fit's steps and errors rest on the model's derivatives by its parameters: with them
  // right, the fitted parameters maximise the blocks' gamma likelihood (here recomputed from
  // the model's power alone), and the covariance is the inverse of its curvature there.
  for (const Hydrodynamics h : {Hydrodynamics{1.26, 3.5}, Hydrodynamics{0.45, 1.26, 1.5}}) {
    SCOPED_TRACE(h.wall);
    DetectorFit truth;
    truth.model = DetectorModel::hydrodynamic;
    truth.valid = true;
    truth.hydro = h;
    truth.parameters = {std::log(0.05), std::log(10.0)};
    const BlockedSpectrum blocks = drawn(truth, 16, 2048, 47);
    const LorentzianFit plain = fitLorentzianNearCorner(blocks, 0, 0.5, 5);
    ASSERT_TRUE(plain.valid);
    const double v0 = plain.rate / (2 * plain.a * (2 - plain.rate));
    const DetectorFit fit =
        fitDetector(blocks, DetectorModel::hydrodynamic, 0, 0.5, {}, plain.rate, v0, 1, h);
    ASSERT_TRUE(fit.valid) << fit.whyNot;
    const auto likelihood = [&](double dk, double dv) {
      DetectorFit at = fit;
      at.parameters[0] += dk;
      at.parameters[1] += dv;
      double l = 0;
      for (std::size_t i = 0; i < blocks.frequency.size(); ++i) {
        const double ratio = blocks.power[i] / detectorPower(at, blocks.frequency[i]);
        l += 16 * (std::log(ratio) - ratio);
      }
      return l;
    };
    const double sk = std::sqrt(fit.covariance[0]), sv = std::sqrt(fit.covariance[3]);
    const double l0 = likelihood(0, 0);
    EXPECT_NEAR(l0, fit.logLikelihood, 1e-6 * std::abs(l0));
    // A hundredth of an error either way along each parameter and both: nothing higher.
    for (const auto& [a, b] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, -1}, {-1, 1}}) {
      EXPECT_LE(likelihood(0.01 * a * sk, 0.01 * b * sv), l0 + 1e-9 * std::abs(l0)) << a << b;
    }
    // The curvature over a tenth of an error, inverted, against the covariance.
    const double dk = 0.1 * sk, dv = 0.1 * sv;
    const double hkk = (likelihood(dk, 0) + likelihood(-dk, 0) - 2 * l0) / (dk * dk);
    const double hvv = (likelihood(0, dv) + likelihood(0, -dv) - 2 * l0) / (dv * dv);
    const double hkv =
        (likelihood(dk, dv) - likelihood(dk, -dv) - likelihood(-dk, dv) + likelihood(-dk, -dv)) /
        (4 * dk * dv);
    const double det = hkk * hvv - hkv * hkv;
    EXPECT_NEAR(-hvv / det, fit.covariance[0], 0.05 * fit.covariance[0]);
    EXPECT_NEAR(-hkk / det, fit.covariance[3], 0.05 * fit.covariance[3]);
    EXPECT_NEAR(hkv / det, fit.covariance[1],
                0.05 * std::sqrt(fit.covariance[0] * fit.covariance[3]));
  }
}

TEST(DetectorFit, NearAWallTheHydrodynamicSpectrumKeepsEquipartitionAndFaxensDrag) {
  // A 3 um bead's frequencies in Hz; the corner low, near f_ν and above it.
  constexpr double fNu = 1.26e5, fMass = 3.5e5, d = 1.0;
  for (double wall : {1.2, 1.5, 2.0, 5.0}) {
    for (double fc : {100.0, 2e4, 2e5}) {
      SCOPED_TRACE(testing::Message() << "l/R " << wall << ", f_c " << fc);
      const Hydrodynamics h{fNu, fMass, wall};
      // ∫P df over all frequencies is kT/κ = D/(2π·f_c) whatever the drag does with frequency:
      // a causal response's. In log f by the trapezoid rule.
      double variance = 0;
      constexpr int steps = 260000;
      constexpr double step = 1e-4;
      const double lo = std::log(fc) - 14;
      for (int i = 0; i < steps; ++i) {
        const double u = lo + i * step;
        const double f0 = std::exp(u), f1 = std::exp(u + step);
        variance += 0.5 * step *
                    (hydrodynamicPower(fc, d, h, f0) * f0 + hydrodynamicPower(fc, d, h, f1) * f1);
      }
      EXPECT_NEAR(variance * 2 * std::numbers::pi * fc, 1.0, 1e-4);
      // At low frequency the drag is Faxén's to first order, 1/(1 − 9R/16ℓ): a Lorentzian's
      // plateau D/(π²f_c²) with f_c and D both over that factor.
      const double g0 = 1 / (1 - 9 / (16 * wall));
      EXPECT_NEAR(wallStaticFactor(h), g0, 1e-12);
      const double plateau = d * g0 / (std::numbers::pi * std::numbers::pi * fc * fc);
      EXPECT_NEAR(hydrodynamicPower(fc, d, h, 1e-10 * fNu), plateau, 1e-4 * plateau);
    }
  }
  // Far from the wall it is the bulk's spectrum.
  const Hydrodynamics bulk{fNu, fMass}, far{fNu, fMass, 1e9};
  EXPECT_EQ(wallStaticFactor(bulk), 1.0);
  for (double f : {10.0, 1e4, 1e5, 1e6}) {
    const double p = hydrodynamicPower(2e4, d, bulk, f);
    EXPECT_NEAR(hydrodynamicPower(2e4, d, far, f), p, 1e-6 * p) << f;
  }
}

TEST(DetectorFit, RecoversNearWallAndCombinedModelsAndEachBeatsItsParts) {
  // Per sample: a trap at rate 0.05, variance 10; a 3 um bead at 100 kHz (f_ν = 1.26,
  // f_m = 3.5), a 5 um one (0.45, 1.26); a diode with α = 0.3 at f_d; a floor a twentieth of
  // the plateau's tail.
  constexpr double rate = 0.05, variance = 10, alpha = 0.3, w = 0.05;
  const Hydrodynamics bead{1.26, 3.5}, nearWall{1.26, 3.5, 1.5}, largeBead{0.45, 1.26};
  struct Case {
    const char* name;
    DetectorModel model;
    Hydrodynamics hydro;
    double exposure;
    double fd;                         // the diode's corner
    std::vector<DetectorModel> parts;  // each nested in the model, the Lorentzian among them
  };
  using M = DetectorModel;
  const Case cases[] = {
      {"hydrodynamic near a wall", M::hydrodynamic, nearWall, 0, 0, {M::none}},
      {"photodiode and floor", M::photodiodeFloor, {}, 0, 0.1, {M::none, M::floor, M::photodiode}},
      {"exposure and floor", M::exposureFloor, {}, 0.5, 0, {M::exposure}},
      {"hydrodynamic and photodiode",
       M::hydrodynamicPhotodiode,
       largeBead,
       0,
       0.3,
       {M::none, M::photodiode, M::hydrodynamic}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const DetectorParts parts = detectorParts(k.model);
    const DetectorFit truth =
        truthWithParts(k.model, rate, variance, {k.fd, alpha, w, k.exposure, k.hydro});
    const BlockedSpectrum blocks = drawn(truth, 16, 2048, 71);
    const LorentzianFit plain = fitLorentzianNearCorner(blocks, 0, 0.5, 5);
    ASSERT_TRUE(plain.valid);
    const double v0 = plain.rate / (2 * plain.a * (2 - plain.rate));
    const double e = k.exposure > 0 ? k.exposure : 1;
    const DetectorFit fit = fitDetector(blocks, k.model, 0, 0.5, {}, plain.rate, v0, e, k.hydro);
    ASSERT_TRUE(fit.valid) << fit.whyNot;
    EXPECT_NEAR(fit.rate, rate, 3 * fit.rateError);
    EXPECT_LT(fit.rateError, 0.1 * rate);
    EXPECT_NEAR(fit.diffusion, rate * variance, 3 * fit.diffusionError);
    EXPECT_GT(fit.backing, 0.001);
    if (parts.floor) {
      EXPECT_NEAR(fit.floor, w, 3 * fit.floorError);
    }
    if (parts.photodiode) {
      EXPECT_NEAR(fit.fDiode, k.fd, 3 * fit.fDiodeError);
      EXPECT_NEAR(fit.alpha, alpha, 3 * fit.alphaError);
    }
    // Each part alone (the bulk's drag for the wall) falls short by far more than the 0.1 %
    // margin of its missing parameters.
    for (DetectorModel part : k.parts) {
      ASSERT_TRUE(part == M::none || nestedIn(part, k.model)) << detectorModelName(part);
      const Hydrodynamics h = k.hydro.wall > 0 ? bead : k.hydro;  // the bulk's for the wall
      const DetectorFit alone = fitDetector(blocks, part, 0, 0.5, {}, plain.rate, v0, e, h);
      if (!alone.valid) continue;
      EXPECT_GT(2 * (fit.logLikelihood - alone.logLikelihood), 20)
          << detectorModelName(part) << " rate " << alone.rate << " ± " << alone.rateError
          << " fit " << fit.rate << " ± " << fit.rateError;
    }
    if (k.hydro.wall > 0) {
      // The bulk's drag does not describe the same blocks.
      const DetectorFit bulk =
          fitDetector(blocks, M::hydrodynamic, 0, 0.5, {}, plain.rate, v0, 1, bead);
      ASSERT_TRUE(bulk.valid);
      EXPECT_GT(2 * (fit.logLikelihood - bulk.logLikelihood), 20);
    }
  }
}

TEST(DetectorFit, ALongSpectrumsSearchOverMergedBlocksReachesTheMaximumOverEveryBlock) {
  // Each model on blocks with its effects, and the filter's models on a plain spectrum, where
  // the likelihood is flat along the filter: the search over merged blocks, then every block,
  // ends where the search over every block throughout ends.
  constexpr double rate = 0.01, variance = 10, alpha = 0.3, w = 0.05;
  using M = DetectorModel;
  struct Case {
    const char* name;
    DetectorModel truth, fitted;
    double exposure, fd;
    Hydrodynamics hydro;
    std::size_t blocks;
  };
  const Hydrodynamics bead{1.26, 3.5};
  const Case cases[] = {
      {"plain", M::none, M::none, 0, 0, {}, 1 << 16},
      {"floor", M::floor, M::floor, 0, 0, {}, 1 << 16},
      {"photodiode", M::photodiode, M::photodiode, 0, 0.05, {}, 1 << 16},
      {"exposure", M::exposure, M::exposure, 0.7, 0, {}, 1 << 16},
      {"photodiode and floor", M::photodiodeFloor, M::photodiodeFloor, 0, 0.05, {}, 1 << 16},
      {"exposure and floor", M::exposureFloor, M::exposureFloor, 0.7, 0, {}, 1 << 16},
      {"photodiode on a plain spectrum", M::none, M::photodiode, 0, 0, {}, 1 << 16},
      {"photodiode and floor on a plain spectrum", M::none, M::photodiodeFloor, 0, 0, {}, 1 << 16},
      {"hydrodynamic", M::hydrodynamic, M::hydrodynamic, 0, 0, bead, 1 << 15},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const DetectorParts parts = detectorParts(k.truth);
    const DetectorFit truth =
        truthWithParts(k.truth, rate, variance, {k.fd, alpha, w, k.exposure, k.hydro});
    const BlockedSpectrum blocks = drawn(truth, 8, k.blocks, 83);
    const LorentzianFit plain = fitLorentzianNearCorner(blocks, 0, 0.5, 5);
    ASSERT_TRUE(plain.valid);
    const double v0 = plain.rate / (2 * plain.a * (2 - plain.rate));
    const double e = k.exposure > 0 ? k.exposure : 1;
    const DetectorFit merged =
        fitDetector(blocks, k.fitted, 0, 0.5, {}, plain.rate, v0, e, k.hydro);
    const DetectorFit every =
        fitDetector(blocks, k.fitted, 0, 0.5, {}, plain.rate, v0, e, k.hydro, {}, 0);
    ASSERT_TRUE(every.valid) << every.whyNot;
    ASSERT_TRUE(merged.valid) << merged.whyNot;
    EXPECT_EQ(merged.points, k.blocks);
    // The same maximum: a hundredth of a unit of log-likelihood (the model choice's margins are
    // units), and the values within a hundredth of their errors. Where the blocks hold no filter
    // the likelihood is a ridge along it, where each search stops as its steps shrink: there a
    // tenth of a unit.
    EXPECT_NEAR(merged.logLikelihood, every.logLikelihood, k.truth == k.fitted ? 0.01 : 0.1);
    if (k.truth == k.fitted) {
      EXPECT_NEAR(merged.rate, every.rate, 0.01 * every.rateError);
      EXPECT_NEAR(merged.diffusion, every.diffusion, 0.01 * every.diffusionError);
      if (parts.floor) {
        EXPECT_NEAR(merged.floor, every.floor, 0.01 * every.floorError);
      }
      if (parts.photodiode) {
        EXPECT_NEAR(merged.fDiode, every.fDiode, 0.01 * every.fDiodeError);
        EXPECT_NEAR(merged.alpha, every.alpha, 0.01 * every.alphaError);
      }
      EXPECT_NEAR(merged.rateError, every.rateError, 1e-3 * every.rateError);
    }
  }
}

}  // namespace
}  // namespace lighttrap::estimators
