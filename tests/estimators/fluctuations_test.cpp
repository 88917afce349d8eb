// Every fluctuation method on synthetic traces of a known trap sampled at 1 kHz: each recovers
// κ (and D) within its stated error over many seeds, neither too tight nor inflated.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "estimators/allan.hpp"
#include "estimators/blocking.hpp"
#include "estimators/drift.hpp"
#include "estimators/equipartition.hpp"
#include "estimators/histogram.hpp"
#include "estimators/lorentzian.hpp"
#include "estimators/spectrum.hpp"
#include "estimators/statistics.hpp"
#include "trap_trace.hpp"

namespace lighttrap::estimators {
namespace {

using trap_traces::Trap;
using trap_traces::ZScores;

constexpr Trap kTrap{20.0, 0.5, 1000.0};  // τ = 50 samples
constexpr std::size_t kSamples = 1 << 16;
constexpr int kSeeds = 40;

/// One method's estimate of κ and, where it gives one, D, from a trace of kTrap.
struct Estimate {
  bool valid = false;
  double stiffness = 0, stiffnessError = 0;
  double diffusion = missing, diffusionError = missing;
};

SpectrumTrap spectrumOf(const std::vector<double>& x) {
  return trapFromSpectrum(fitLorentzian(blockSpectrum(periodogram(x), 32), 0.0, 0.5),
                          kTrap.sampleRate);
}

struct Method {
  std::string name;
  std::function<Estimate(const std::vector<double>&)> estimate;
};

void PrintTo(const Method& m, std::ostream* os) {
  *os << m.name;
}

class HonestOverSeeds : public ::testing::TestWithParam<Method> {};

TEST_P(HonestOverSeeds, RecoversTheTrapWithinItsStatedError) {
  ZScores kappa, diffusion;
  for (int seed = 0; seed < kSeeds; ++seed) {
    const Estimate e = GetParam().estimate(trap_traces::trace(kTrap, kSamples, 1000 + seed));
    ASSERT_TRUE(e.valid) << seed;
    kappa.add(e.stiffness, kTrap.stiffness, e.stiffnessError);
    if (!isMissing(e.diffusion)) diffusion.add(e.diffusion, kTrap.diffusion, e.diffusionError);
  }
  // 40 seeds: the mean of honest z-scores scatters by 0.16, their spread by 0.11.
  EXPECT_NEAR(kappa.mean(), 0.0, 0.45);
  EXPECT_NEAR(kappa.spread(), 1.0, 0.33);
  if (!diffusion.z.empty()) {
    EXPECT_NEAR(diffusion.mean(), 0.0, 0.45);
    EXPECT_NEAR(diffusion.spread(), 1.0, 0.33);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, HonestOverSeeds,
    ::testing::Values(Method{"spectrum",
                             [](const std::vector<double>& x) {
                               const SpectrumTrap t = spectrumOf(x);
                               return Estimate{t.valid, t.stiffness, t.stiffnessError, t.diffusion,
                                               t.diffusionError};
                             }},
                      Method{"equipartition",
                             [](const std::vector<double>& x) {
                               const SpectrumTrap t = spectrumOf(x);
                               const MeanEstimate m = estimateMean(x);
                               const Equipartition e = equipartition(t.diffusion, t.diffusionError,
                                                                     m.variance, m.varianceError);
                               return Estimate{e.valid, e.stiffness, e.stiffnessError};
                             }},
                      Method{"drift",
                             [](const std::vector<double>& x) {
                               const DriftEstimate d = estimateDrift(x, kTrap.sampleRate);
                               return Estimate{d.valid, d.stiffness, d.stiffnessError};
                             }},
                      Method{"allanFromTheShortestTime",
                             [](const std::vector<double>& x) {
                               const AllanFit a = fitAllan(allanVariance(x, kTrap.sampleRate), 0);
                               return Estimate{a.valid, a.stiffness, a.stiffnessError, a.diffusion,
                                               a.diffusionError};
                             }},
                      Method{"allanFromTheTimeChosen",
                             [](const std::vector<double>& x) {
                               const AllanEstimate a =
                                   estimateAllan(allanVariance(x, kTrap.sampleRate));
                               return Estimate{a.fit.valid, a.fit.stiffness, a.fit.stiffnessError};
                             }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lighttrap::estimators

namespace lighttrap::estimators {
namespace {

using trap_traces::Trap;
using trap_traces::ZScores;

/// A trap whose force stiffens as x³: U = κx²/2 + βx⁴/4, the noise as kTrap's.
std::vector<double> stiffeningTrace(double beta, std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double dt = 1 / kTrap.sampleRate;
  const double kick = std::sqrt(2 * kTrap.diffusion * dt);
  std::vector<double> x(n);
  double v = 0;
  for (std::size_t i = 0; i < 20000; ++i)
    v += -(kTrap.stiffness * v + beta * v * v * v) * dt + kick * noise(random);
  for (double& sample : x) {
    sample = v;
    v += -(kTrap.stiffness * v + beta * v * v * v) * dt + kick * noise(random);
  }
  return x;
}

Harmonicity harmonicityOf(const std::vector<double>& x) {
  const MeanEstimate m = estimateMean(x);
  return harmonicity(x, m.time.tauInt, m.variance, m.varianceError);
}

// The mean's error summed lag by lag, for the page's worker without FFTW, is the one the
// calibration gives through the transform, and so is whether its window closed.
TEST(CorrelatedMeanError, IsEstimateMeansErrorWithoutTheTransform) {
  struct Case {
    const char* name;
    trap_traces::Trap trap;
    std::size_t samples;
  };
  const Case cases[] = {
      {"nearly white", {50.0, 1.0, 100.0}, 4000},
      {"a memory of ten samples", {10.0, 2.0, 100.0}, 20000},
      {"a memory of a hundred", {1.0, 1.0, 100.0}, 20000},
      {"a memory longer than the trace allows", {0.05, 1.0, 100.0}, 2000},
  };
  for (const Case& c : cases) {
    const std::vector<double> x = trap_traces::trace(c.trap, c.samples, 11);
    const MeanEstimate tool = estimateMean(x);
    const CorrelatedMeanError direct = correlatedMeanError(x);
    EXPECT_NEAR(direct.standardError, tool.standardError, 1e-9 * tool.standardError) << c.name;
    EXPECT_EQ(direct.converged, tool.time.converged) << c.name;
  }
  EXPECT_FALSE(correlatedMeanError(std::vector<double>{}).converged);
  EXPECT_TRUE(std::isnan(correlatedMeanError(std::vector<double>{1.0}).standardError));
}

TEST(Harmonicity, ChiSquareMeansWhatItSaysOnAHarmonicTrap) {
  // The correlated trace's counts scatter far more than Poisson: counted whole, the χ²/dof of
  // a perfect parabola comes out anywhere. Counted at the spacing, it is about 1.
  std::vector<double> reduced;
  ZScores ratio;
  for (int seed = 0; seed < 60; ++seed) {
    const Harmonicity h = harmonicityOf(trap_traces::trace(kTrap, kSamples, 3000 + seed));
    ASSERT_TRUE(h.valid) << seed;
    reduced.push_back(h.parabola.chiSquare / static_cast<double>(h.parabola.degreesOfFreedom));
    ratio.add(h.ratio, 1.0, h.ratioError);
  }
  std::nth_element(reduced.begin(), reduced.begin() + 30, reduced.end());
  EXPECT_NEAR(reduced[30], 1.0, 0.2);
  EXPECT_NEAR(ratio.mean(), 0.0, 0.4);
  EXPECT_NEAR(ratio.spread(), 1.0, 0.3);
}

TEST(Harmonicity, ChiSquareFlagsATrapThatStiffensAwayFromTheCentre) {
  // β·V = 3κ: the cubic force is three times the linear one at one harmonic standard deviation.
  const double beta = 3 * kTrap.stiffness / kTrap.variance();
  const Harmonicity h = harmonicityOf(stiffeningTrace(beta, 1 << 20, 5));
  ASSERT_TRUE(h.valid);
  // The best parabola over the range takes up much of the quartic in c₂ while ⟨x²⟩ shrinks, so
  // the ratio hardly moves: the shape shows in the χ².
  EXPECT_LT(h.backing, 1e-3) << h.parabola.chiSquare << "/" << h.parabola.degreesOfFreedom;
}

TEST(Harmonicity, ACorrelationTimePastTheTraceIsMissingNotAHang) {
  // Each becomes a sample spacing: past any integer it once wrapped to zero and never ended.
  const std::vector<double> x = trap_traces::trace(kTrap, 4000, 2);
  for (double tauInt : {1e19, 0x1p64, 1e300, std::numeric_limits<double>::max(), 4000.0}) {
    const Harmonicity h = harmonicity(x, tauInt, 1, 0.1);
    EXPECT_FALSE(h.valid) << tauInt;
    EXPECT_LE(h.spacing, x.size()) << tauInt;
  }
}

TEST(Harmonicity, IsMissingWithoutEnoughSamplesOrAVariance) {
  const std::vector<double> x = trap_traces::trace(kTrap, 2000, 1);  // 10 samples counted
  EXPECT_FALSE(harmonicityOf(x).valid);
  EXPECT_FALSE(harmonicity(trap_traces::trace(kTrap, kSamples, 1), 100, missing, missing).valid);
}

TEST(DriftAtLag, ErrorIsHonestAtALagComparableToTheRelaxation) {
  // At L = τ the decay c^L is e^(−1): the rate's error carries 1/c^L, and without it the
  // z-scores would spread by e.
  for (const std::size_t lag : {25U, 50U}) {
    ZScores z;
    for (int seed = 0; seed < kSeeds; ++seed) {
      const DriftEstimate d =
          estimateDrift(trap_traces::trace(kTrap, kSamples, 4000 + seed), kTrap.sampleRate, lag);
      ASSERT_TRUE(d.valid);
      EXPECT_FALSE(d.chosen);
      EXPECT_EQ(d.lag, lag);
      z.add(d.stiffness, kTrap.stiffness, d.stiffnessError);
    }
    EXPECT_NEAR(z.mean(), 0.0, 0.45) << lag;
    EXPECT_NEAR(z.spread(), 1.0, 0.33) << lag;
  }
}

TEST(DriftAtLag, ChoosesALagPastWhatShapesTheTraceAtShortTimes) {
  // White noise on the position (a detector's) makes short lags look stiff: −ln ρ(L)/L reads
  // κ + ln(1 + σ²/V)/L, here 50 % stiff at lag 1. The lag chosen leaves nearly all of it behind.
  ZScores chosen, first;
  for (int seed = 0; seed < 20; ++seed) {
    std::vector<double> x = trap_traces::trace(kTrap, 1 << 18, 6000 + seed);
    std::mt19937_64 random(seed);
    std::normal_distribution<double> detector(0.0, 0.1 * std::sqrt(kTrap.variance()));
    for (double& v : x) v += detector(random);
    const DriftEstimate d = estimateDrift(x, kTrap.sampleRate);
    ASSERT_TRUE(d.valid && d.chosen);
    EXPECT_GE(d.lag, 8U) << seed;
    ASSERT_EQ(d.scanLags.front(), 1U);
    first.add(d.scan.front().rate * kTrap.sampleRate, kTrap.stiffness,
              d.scan.front().rateError * kTrap.sampleRate);
    chosen.add(d.stiffness, kTrap.stiffness, d.stiffnessError);
  }
  EXPECT_GT(first.mean(), 10.0);
  EXPECT_NEAR(chosen.mean(), 0.0, 1.2);
  EXPECT_LT(chosen.spread(), 1.5);
}

TEST(DriftAtLag, AGivenLagIsUsedAndBadInputIsMissing) {
  const std::vector<double> x = trap_traces::trace(kTrap, kSamples, 8);
  const DriftEstimate given = estimateDrift(x, kTrap.sampleRate, 64);
  EXPECT_TRUE(given.valid);
  EXPECT_FALSE(given.chosen);
  EXPECT_EQ(given.lag, 64U);
  EXPECT_TRUE(given.scan.empty());
  for (const double rate : {0.0, -1.0, missing}) {
    const DriftEstimate bad = estimateDrift(x, rate);
    EXPECT_FALSE(bad.valid);
    EXPECT_TRUE(isMissing(bad.stiffness));
  }
  EXPECT_FALSE(estimateDrift(std::vector<double>(1000, 2.0)).valid);  // no motion, no rate
}

TEST(Allan, ModelIsTheVarianceOfSuccessiveMeansOfTheProcess) {
  // Against the definition, ½⟨(ā₂ − ā₁)²⟩ summed from the autocovariance V·c^|k|, and for a
  // slow process against the overdamped form.
  for (const double c : {0.5, 0.9, 0.999}) {
    for (const std::size_t m : {1U, 3U, 16U, 200U}) {
      double sum = 0;  // Σ over the 2m samples of the weights ±1/m times c^|i−j|
      for (std::size_t i = 0; i < 2 * m; ++i) {
        for (std::size_t j = 0; j < 2 * m; ++j) {
          const double wi = i < m ? -1.0 : 1.0, wj = j < m ? -1.0 : 1.0;
          sum += wi * wj * std::pow(c, std::abs(static_cast<double>(i) - static_cast<double>(j)));
        }
      }
      const double direct = 0.5 * 2.0 * sum / static_cast<double>(m * m);
      EXPECT_NEAR(allanModel(m, c, 2.0), direct, 1e-9 * direct) << c << " " << m;
    }
  }
  const double tc = 1000, tau = 1500, d = 0.5;  // τc = 1/κ in samples, D = V/τc
  const double r = tc / tau;
  const double overdamped =
      2 * d * tc * tc / tau * (1 + 2 * r * std::exp(-1 / r) - r / 2 * std::exp(-2 / r) - 1.5 * r);
  EXPECT_NEAR(allanModel(1500, std::exp(-1 / tc), d * tc), overdamped, 1e-3 * overdamped);
}

TEST(Allan, ChoosesTheShortestTimeFromWhichTheRateHasSettled) {
  // Averages shorter than a few samples are spoilt by detector noise; the fit from there on
  // is pulled, the one chosen is not.
  std::vector<double> x = trap_traces::trace(kTrap, 1 << 18, 77);
  std::mt19937_64 random(78);
  std::normal_distribution<double> detector(0.0, 0.1 * std::sqrt(kTrap.variance()));
  for (double& v : x) v += detector(random);
  const AllanVariance allan = allanVariance(x, kTrap.sampleRate);
  const AllanFit all = fitAllan(allan, 0.0);
  const AllanEstimate chosen = estimateAllan(allan);
  ASSERT_TRUE(all.valid && chosen.fit.valid && chosen.chosen);
  EXPECT_GT(std::abs(all.stiffness - kTrap.stiffness), 4 * all.stiffnessError);
  EXPECT_GT(chosen.fit.minTau, 1.5 / kTrap.sampleRate);
  EXPECT_NEAR(chosen.fit.stiffness, kTrap.stiffness, 3 * chosen.fit.stiffnessError);
  // Given a time, it fits from there and chooses nothing.
  const AllanEstimate given = estimateAllan(allan, 0.016);
  EXPECT_FALSE(given.chosen);
  EXPECT_DOUBLE_EQ(given.fit.minTau, 0.016);
}

TEST(Allan, TellsTheTimeAWantedPrecisionNeeds) {
  EXPECT_DOUBLE_EQ(measurementTime(10.0, 0.04, 0.02), 40.0);  // errors fall as 1/√T
  EXPECT_TRUE(isMissing(measurementTime(10.0, missing, 0.02)));
  EXPECT_TRUE(isMissing(measurementTime(10.0, 0.04, 0.0)));
  // Too short or a bad rate: no variance at all, and no fit from it.
  EXPECT_TRUE(allanVariance(std::vector<double>(100, 1.0)).tau.empty());
  EXPECT_TRUE(allanVariance(trap_traces::trace(kTrap, kSamples, 1), 0.0).tau.empty());
  EXPECT_FALSE(estimateAllan(AllanVariance{}).fit.valid);
}

}  // namespace
}  // namespace lighttrap::estimators
