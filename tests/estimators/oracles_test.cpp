// The estimators against oracles of their own: a jackknife summed window by window, lines on a
// flat hand-made spectrum, the harmonicity's sample count and bin width, the propagation of a and
// b's covariance, and the spread of spectrum fits over blocks drawn with the periodogram's scatter.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/special_functions/erf.hpp>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "estimators/allan.hpp"
#include "estimators/blocking.hpp"
#include "estimators/drift.hpp"
#include "estimators/histogram.hpp"
#include "estimators/lines.hpp"
#include "estimators/lorentzian.hpp"
#include "estimators/statistics.hpp"
#include "trap_trace.hpp"

namespace lighttrap::estimators {
namespace {

using trap_traces::Trap;

/// The overlapping Allan variance at cluster m, summed window by window over the differences
/// whose first window starts outside block `skip` of `blocks` (none: skip = blocks).
double allanByWindows(const std::vector<double>& x, std::size_t m, std::size_t blocks,
                      std::size_t skip) {
  const std::size_t n = x.size();
  double sum = 0;
  std::size_t terms = 0;
  for (std::size_t i = 0; i + 2 * m <= n; ++i) {
    if (std::min(blocks - 1, i * blocks / n) == skip) continue;
    double first = 0, second = 0;
    for (std::size_t k = 0; k < m; ++k) {
      first += x[i + k];
      second += x[i + m + k];
    }
    const double d = (second - first) / static_cast<double>(m);
    sum += d * d;
    ++terms;
  }
  return sum / (2 * static_cast<double>(terms));
}

TEST(AllanJackknife, EachPointsErrorIsTheLeaveOneBlockOutSpread) {
  struct Case {
    std::size_t samples, blocks;
  };
  const Case cases[] = {{2048, 32}, {1000, 8}, {640, 4}};
  const Trap trap{0.05, 1.0, 1.0};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.samples);
    const std::vector<double> x = trap_traces::trace(trap, k.samples, 5);
    const AllanVariance a = allanVariance(x, 1.0, k.blocks);
    ASSERT_FALSE(a.cluster.empty());
    EXPECT_EQ(a.cluster.back() * 4 * k.blocks <= k.samples, true);
    EXPECT_GT(a.cluster.back() * 8 * k.blocks, k.samples);  // the largest that keeps the rule
    for (std::size_t p = 0; p < a.cluster.size(); ++p) {
      const std::size_t m = a.cluster[p];
      SCOPED_TRACE(m);
      EXPECT_NEAR(a.variance[p], allanByWindows(x, m, k.blocks, k.blocks), 1e-9 * a.variance[p]);
      std::vector<double> replicate;
      double mean = 0;
      for (std::size_t b = 0; b < k.blocks; ++b) {
        replicate.push_back(allanByWindows(x, m, k.blocks, b));
        mean += replicate.back() / static_cast<double>(k.blocks);
      }
      double spread = 0;
      for (double r : replicate) spread += (r - mean) * (r - mean);
      const auto blocks = static_cast<double>(k.blocks);
      const double jackknife = std::sqrt((blocks - 1) / blocks * spread);
      EXPECT_NEAR(a.error[p], jackknife, 1e-6 * jackknife);
    }
  }
}

/// The Allan variance with one block's terms taken out, as a trace without them would give.
AllanVariance withoutBlock(const AllanVariance& a, std::size_t block) {
  AllanVariance r = a;
  for (std::size_t p = 0; p < a.cluster.size(); ++p) {
    r.blockSum[p][block] = 0;
    r.blockTerms[p][block] = 0;
    double sum = 0, terms = 0;
    for (std::size_t b = 0; b < r.blockSum[p].size(); ++b) {
      sum += r.blockSum[p][b];
      terms += r.blockTerms[p][b];
    }
    r.variance[p] = sum / (2 * terms);
  }
  return r;
}

TEST(AllanJackknife, TheFitsErrorsAreTheSpreadOfItsLeaveOneOutFitsAndTwoParametersAreFitted) {
  const Trap trap{1.0, 1.0, 50.0};  // per time unit, at 50 samples each: τc of 50 samples
  const std::vector<double> x = trap_traces::trace(trap, 1 << 14, 12);
  const AllanVariance a = allanVariance(x, trap.sampleRate, 16);
  const AllanFit fit = fitAllan(a, a.tau[2]);
  ASSERT_TRUE(fit.valid);
  EXPECT_EQ(fit.points, a.tau.size() - 2);
  EXPECT_EQ(fit.degreesOfFreedom, fit.points - 2);  // κ and V
  double chi = 0;
  for (std::size_t p = 2; p < a.tau.size(); ++p) {
    const double model =
        allanModel(a.cluster[p], std::exp(-fit.stiffness / trap.sampleRate), fit.variance);
    chi += std::pow((a.variance[p] - model) / a.error[p], 2);
  }
  EXPECT_NEAR(fit.chiSquare, chi, 1e-6 * chi);
  const std::size_t blocks = 16;
  std::vector<double> kappa, diffusion;
  double meanKappa = 0, meanDiffusion = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const AllanFit r = fitAllan(withoutBlock(a, b), a.tau[2]);
    ASSERT_TRUE(r.valid) << b;
    kappa.push_back(r.stiffness);
    diffusion.push_back(r.diffusion);
    meanKappa += r.stiffness / blocks;
    meanDiffusion += r.diffusion / blocks;
  }
  double spreadKappa = 0, spreadDiffusion = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    spreadKappa += std::pow(kappa[b] - meanKappa, 2);
    spreadDiffusion += std::pow(diffusion[b] - meanDiffusion, 2);
  }
  const double jack = (blocks - 1.0) / blocks;
  EXPECT_NEAR(fit.stiffnessError, std::sqrt(jack * spreadKappa), 0.01 * fit.stiffnessError);
  EXPECT_NEAR(fit.diffusionError, std::sqrt(jack * spreadDiffusion), 0.01 * fit.diffusionError);
}

TEST(DriftFit, IsTheLeastSquaresLineOfDriftOnPosition) {
  struct Case {
    const char* name;
    std::vector<double> position, drift;
    double rate, restPoint, noiseVariance;
  };
  // drift = −0.5·(x − 3) exactly, then with residuals that the line cannot take up.
  const Case cases[] = {
      {"exact", {0, 1, 2, 3, 4, 5}, {1.5, 1.0, 0.5, 0, -0.5, -1.0}, 0.5, 3, 0},
      // Residuals 0.1, −0.02, −0.08, −0.08, −0.02, 0.1, orthogonal to 1 and x: 0.0336 over n − 2.
      {"with residuals",
       {0, 1, 2, 3, 4, 5},
       {1.6, 0.98, 0.42, -0.08, -0.52, -0.9},
       0.5,
       3,
       0.0336 / 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const DriftFit f = fitDrift(k.position, k.drift);
    ASSERT_TRUE(f.valid);
    EXPECT_NEAR(f.rate, k.rate, 1e-12);
    EXPECT_NEAR(f.restPoint, k.restPoint, 1e-12);
    EXPECT_NEAR(f.noiseVariance, k.noiseVariance, 1e-12);
    // The slope's standard error: the residual variance over Σ(x − x̄)² = 17.5.
    EXPECT_NEAR(f.rateError, std::sqrt(k.noiseVariance / 17.5), 1e-12);
  }
}

TEST(IntegratedTime, SumsUntilTheWindowIsSixOneSidedTimes) {
  // ρ(k) = c^k: τ(M) = 1 + 2·Σ₁..M c^k, and the window stops at the first M ≥ 6·τ(M)/2.
  for (const double c : {0.5, 0.8, 0.95}) {
    SCOPED_TRACE(c);
    std::vector<double> rho(400);
    for (std::size_t k = 0; k < rho.size(); ++k) rho[k] = std::pow(c, static_cast<double>(k));
    double tau = 1;
    std::size_t window = 0;
    for (std::size_t m = 1; m < rho.size(); ++m) {
      tau += 2 * rho[m];
      if (static_cast<double>(m) >= 3 * tau) {
        window = m;
        break;
      }
    }
    const IntegratedTime t = integratedTime(rho, 100000);
    EXPECT_TRUE(t.converged);
    EXPECT_EQ(t.window, window);
    EXPECT_NEAR(t.tauInt, tau, 1e-12 * tau);
    EXPECT_NEAR(t.tauInt, (1 + c) / (1 - c), 0.01 * t.tauInt);
  }
}

TEST(Halves, TheShiftAndTheRatioInUnitsOfTheirCombinedErrors) {
  std::vector<double> x = trap_traces::trace(Trap{0.1, 0.1, 1.0}, 8192, 14);
  for (std::size_t i = 4096; i < x.size(); ++i) x[i] = 1.3 * x[i] + 0.4;
  const HalvesComparison h = compareHalves(x);
  const MeanEstimate first = estimateMean(std::span(x).first(4096));
  const MeanEstimate second = estimateMean(std::span(x).subspan(4096));
  EXPECT_NEAR(h.meanShiftSigma,
              (second.mean - first.mean) / std::hypot(first.standardError, second.standardError),
              1e-9);
  const double ratio = second.variance / first.variance;
  const double ratioError = ratio * std::hypot(first.varianceError / first.variance,
                                               second.varianceError / second.variance);
  EXPECT_NEAR(h.varianceRatioSigma, (ratio - 1) / ratioError, 1e-9);
}

TEST(Allan, FitsOnlyFromAveragesShorterThanTheRelaxationAndGivesNoLooseStiffness) {
  const Trap trap{0.05, 1.0, 1.0};  // τc = 20 samples
  const std::vector<double> x = trap_traces::trace(trap, 1 << 15, 21);
  const AllanVariance a = allanVariance(x);
  for (std::size_t p = 0; p + 3 <= a.tau.size(); ++p) {
    const AllanFit f = fitAllan(a, a.tau[p]);
    SCOPED_TRACE(a.tau[p]);
    // Averages all longer than 1/κ see only V/(κτ): κ itself is not measured then.
    if (a.tau[p] > 2 / trap.stiffness) {
      EXPECT_FALSE(f.valid);
    } else if (a.tau[p] < 0.5 / trap.stiffness) {
      EXPECT_TRUE(f.valid);
    }
  }
  const AllanEstimate e = estimateAllan(a);
  ASSERT_TRUE(e.chosen);
  for (const AllanFit& f : e.scan) EXPECT_LT(f.stiffnessError, 0.3 * f.stiffness) << f.minTau;
  // Too short a trace fixes no corner from any averaging time: no κ, rather than a loose one.
  const AllanVariance shorter = allanVariance(std::span(x).first(2048));
  const AllanFit first = fitAllan(shorter, shorter.tau.front());
  ASSERT_TRUE(first.valid);
  EXPECT_GE(first.stiffnessError, 0.3 * first.stiffness);
  const AllanEstimate none = estimateAllan(shorter);
  EXPECT_FALSE(none.chosen);
  EXPECT_FALSE(none.fit.valid);
}

/// A flat periodogram of power 1 over `bins` bins with the given bins raised.
Spectrum flatSpectrum(std::size_t bins, const std::vector<std::pair<std::size_t, double>>& raised) {
  Spectrum s;
  s.samples = 2 * bins;
  for (std::size_t k = 1; k <= bins; ++k) {
    s.frequency.push_back(static_cast<double>(k) / static_cast<double>(s.samples));
    s.power.push_back(1.0);
  }
  for (const auto& [bin, power] : raised) s.power[bin] = power;
  return s;
}

TEST(Lines, LeaveOutTheirFlankAndAsMuchAgainOnEachSideButTwoBinsAtLeast) {
  // Over 1000 bins of power 1 the continuum is 1/ln 2, a line needs ln(1000/0.01) ≈ 11.5 of it
  // and a flank 4 of it: 1000 is a line, 10 a flank, 1 neither.
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, double>> raised;
    std::size_t low, high, peak;  // bins left out, and the peak's
  };
  const Case cases[] = {
      {"one bin", {{500, 1000}}, 498, 502, 500},
      {"a flank bin each side", {{499, 10}, {500, 1000}, {501, 10}}, 496, 504, 500},
      {"a flank of two on the left",
       {{497, 10}, {498, 10}, {499, 1000}, {500, 10}},
       497 - 4,
       500 + 4,
       499},
      {"near the lowest bin", {{1, 1000}}, 0, 3, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Spectrum s = flatSpectrum(1000, k.raised);
    const std::vector<SpectralLine> lines = findLines(s);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].frequency, s.frequency[k.peak]);
    EXPECT_NEAR(lines[0].excess, 1000 * std::numbers::ln2, 1e-9);
    EXPECT_EQ(lines[0].range.low, s.frequency[k.low]);
    EXPECT_EQ(lines[0].range.high, s.frequency[k.high]);
  }
}

TEST(Harmonicity, CountsEverySampleTwoIntegratedTimesApart) {
  struct Case {
    double tauInt;
    std::size_t spacing;
  };
  const Case cases[] = {{0.2, 1}, {1.0, 2}, {1.01, 3}, {7.3, 15}, {10, 20}};
  const std::vector<double> x = trap_traces::trace(Trap{0.5, 1.0, 1.0}, 20011, 3);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tauInt);
    const Harmonicity h = harmonicity(x, k.tauInt, 2.0, 0.01);
    EXPECT_EQ(h.spacing, k.spacing);
    EXPECT_EQ(h.histogram.total, (x.size() + k.spacing - 1) / k.spacing);
    // About forty counts in a central bin, and no more than forty bins.
    EXPECT_EQ(h.histogram.count.size(), std::clamp<std::size_t>(h.histogram.total / 14, 8, 40));
  }
}

TEST(Harmonicity, AGaussiansCountsGiveRatioOneOnceTheBinWidthIsUndone) {
  // The Gaussian's own quantiles: every bin holds its expected count to within one, so the fit
  // sees the bins' curvature alone, k(1 − w²k/6) with w = 7σ/40, 0.26 % below k.
  constexpr std::size_t n = 200000;
  constexpr double sd = 2;
  std::vector<double> x(n);
  double variance = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double p = (static_cast<double>(i) + 0.5) / static_cast<double>(n);
    x[i] = sd * std::numbers::sqrt2 * boost::math::erf_inv(2 * p - 1);
    variance += x[i] * x[i] / static_cast<double>(n);
  }
  const Harmonicity h = harmonicity(x, 0.2, variance, 0.0);
  ASSERT_TRUE(h.valid);
  ASSERT_EQ(h.histogram.count.size(), 40U);
  EXPECT_NEAR(h.ratio, 1.0, 3e-4);
}

/// κ and D of the sampled trap behind 1/P = a + b·sin²(πf)/π², by their own formulas:
/// c = 1 − q with q from a/b, κ = −ln c, V = q/(2a(2 − q)), D = κV.
struct Behind {
  double kappa, diffusion;
};
Behind behind(double a, double b) {
  const double r = a / b;  // (1 − c)²/(4π²c)
  // q² + 4π²r·q − 4π²r = 0
  const double p = 4 * std::numbers::pi * std::numbers::pi * r;
  const double q = (-p + std::sqrt(p * p + 4 * p)) / 2;
  const double kappa = -std::log(1 - q);
  return {kappa, kappa * q / (2 * a * (2 - q))};
}

TEST(Harmonicity, RatioErrorIsC2sLessTheVariancesTheyShareButAHalfAtLeast) {
  // 2⟨x²⟩c₂: the trace's variance and the counted samples' c₂ share those samples' spread, so
  // the variance's relative error comes off c₂'s in quadrature, down to half of c₂'s.
  const std::vector<double> x = trap_traces::trace(Trap{0.2, 1.0, 1.0}, 1 << 15, 9);
  const double variance = 5.0;  // D/κ
  struct Case {
    double share;   // the variance's relative error in units of c₂'s
    double factor;  // the ratio's relative error in units of c₂'s
  };
  const Case cases[] = {{0, 1}, {0.6, 0.8}, {0.8, 0.6}, {0.95, 0.5}, {2, 0.5}};
  const Harmonicity plain = harmonicity(x, 5.0, variance, 0.0);
  ASSERT_TRUE(plain.valid);
  const estimators::ParabolaFit& p = plain.parabola;
  const double relC2 = p.c2Error / p.c2;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.share);
    const Harmonicity h = harmonicity(x, 5.0, variance, k.share * relC2 * variance);
    ASSERT_TRUE(h.valid);
    EXPECT_EQ(h.ratio, plain.ratio);
    EXPECT_NEAR(h.ratioError, std::abs(h.ratio) * relC2 * k.factor, 1e-12 * h.ratioError);
  }
}

TEST(TrapFromSpectrum, PropagatesTheCovarianceOfAAndBWithItsSign) {
  LorentzianFit fit;
  fit.valid = true;
  fit.a = 4.0;
  fit.b = 2000.0;
  fit.aError = 0.2;
  fit.bError = 150.0;
  fit.cornerFrequency = std::sqrt(fit.a / fit.b);
  for (const double correlation : {-0.9, 0.0, 0.6}) {
    SCOPED_TRACE(correlation);
    fit.abCovariance = correlation * fit.aError * fit.bError;
    const double fs = 250;
    const SpectrumTrap t = trapFromSpectrum(fit, fs);
    ASSERT_TRUE(t.valid);
    const Behind at = behind(fit.a, fit.b);
    EXPECT_NEAR(t.stiffness, at.kappa * fs, 1e-9 * at.kappa * fs);
    EXPECT_NEAR(t.diffusion, at.diffusion * fs, 1e-9 * at.diffusion * fs);
    const double ha = 1e-4 * fit.a, hb = 1e-4 * fit.b;
    const Behind ap = behind(fit.a + ha, fit.b), am = behind(fit.a - ha, fit.b);
    const Behind bp = behind(fit.a, fit.b + hb), bm = behind(fit.a, fit.b - hb);
    const auto sigma = [&](double da, double db) {
      return std::sqrt(da * da * fit.aError * fit.aError + db * db * fit.bError * fit.bError +
                       2 * da * db * fit.abCovariance);
    };
    const double kappaError =
        sigma((ap.kappa - am.kappa) / (2 * ha), (bp.kappa - bm.kappa) / (2 * hb)) * fs;
    const double diffusionError =
        sigma((ap.diffusion - am.diffusion) / (2 * ha), (bp.diffusion - bm.diffusion) / (2 * hb)) *
        fs;
    EXPECT_NEAR(t.stiffnessError, kappaError, 1e-5 * kappaError);
    EXPECT_NEAR(t.diffusionError, diffusionError, 1e-5 * diffusionError);
    EXPECT_EQ(t.cornerFrequency, fit.cornerFrequency * fs);
  }
}

TEST(LorentzianFit, ErrorsOfTheCornerAndTheTrapMatchTheirSpreadOverDrawnSpectra) {
  // Blocks of n periodogram bins scatter as a gamma of shape n about the sampled Lorentzian: the
  // quoted errors must be the spread of the fits over many such spectra, a and b's covariance
  // included.
  const double c = 0.97, s2 = 1.0;  // x(n+1) = c·x(n) + s·ξ
  const double a = (1 - c) * (1 - c) / (2 * s2),
               b = 2 * std::numbers::pi * std::numbers::pi * c / s2;
  const std::size_t n = 8, blocks = 120;
  std::mt19937_64 random(17);
  std::gamma_distribution<double> scatter(static_cast<double>(n), 1.0 / static_cast<double>(n));
  std::vector<double> fc, kappa, diffusion, fitDiffusion;
  double fcError = 0, kappaError = 0, diffusionError = 0, fitDiffusionError = 0;
  const int draws = 400;
  for (int d = 0; d < draws; ++d) {
    BlockedSpectrum spectrum;
    spectrum.binsPerBlock = n;
    for (std::size_t i = 0; i < blocks; ++i) {
      const double f = (static_cast<double>(i) + 0.5) * 0.0005;
      const double g = std::pow(std::sin(std::numbers::pi * f) / std::numbers::pi, 2);
      const double p = scatter(random) / (a + b * g);
      spectrum.frequency.push_back(f);
      spectrum.power.push_back(p);
      spectrum.error.push_back(p / std::sqrt(static_cast<double>(n)));
    }
    const LorentzianFit fit = fitLorentzian(spectrum, 0, 0.025);
    ASSERT_TRUE(fit.valid);
    const SpectrumTrap t = trapFromSpectrum(fit);
    fc.push_back(fit.cornerFrequency);
    kappa.push_back(t.stiffness);
    diffusion.push_back(t.diffusion);
    fitDiffusion.push_back(fit.diffusion);
    fitDiffusionError += fit.diffusionError / draws;
    fcError += fit.cornerFrequencyError / draws;
    kappaError += t.stiffnessError / draws;
    diffusionError += t.diffusionError / draws;
  }
  const auto spread = [](const std::vector<double>& v) {
    double m = 0, s = 0;
    for (double x : v) m += x / static_cast<double>(v.size());
    for (double x : v) s += (x - m) * (x - m) / static_cast<double>(v.size() - 1);
    return std::sqrt(s);
  };
  EXPECT_NEAR(fcError / spread(fc), 1.0, 0.12);
  EXPECT_NEAR(kappaError / spread(kappa), 1.0, 0.12);
  EXPECT_NEAR(diffusionError / spread(diffusion), 1.0, 0.12);
  EXPECT_NEAR(fitDiffusionError / spread(fitDiffusion), 1.0, 0.12);
}

}  // namespace
}  // namespace lighttrap::estimators
