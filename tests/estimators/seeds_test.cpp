// The estimators' statistics over many seeds of truth-known traces: backing uniform, no lines
// in pure noise, errors that match the spread. Slow: its own label, outside the quick suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "estimators/allan.hpp"
#include "estimators/blocking.hpp"
#include "estimators/detector.hpp"
#include "estimators/drift.hpp"
#include "estimators/lines.hpp"
#include "estimators/lorentzian.hpp"
#include "estimators/spectrum.hpp"
#include "trap_trace.hpp"

namespace lighttrap::estimators {
namespace {

using trap_traces::Trap;

/// The largest distance between the empirical distribution of `p` and the uniform one.
double uniformDistance(std::vector<double> p) {
  std::sort(p.begin(), p.end());
  double d = 0;
  const auto n = static_cast<double>(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto k = static_cast<double>(i);
    d = std::max({d, std::abs(p[i] - k / n), std::abs(p[i] - (k + 1) / n)});
  }
  return d;
}

TEST(OverSeeds, SpectrumBackingIsUniformOnDataFromTheModel) {
  constexpr int seeds = 200;
  for (const std::size_t bins : {std::size_t{1}, std::size_t{8}, std::size_t{64}}) {
    std::vector<double> backing;
    for (int seed = 0; seed < seeds; ++seed) {
      const Trap trap{0.05, 1.0, 1.0};
      const LorentzianFit fit = fitLorentzian(
          blockSpectrum(periodogram(trap_traces::trace(trap, 1 << 15, 9000 + seed)), bins), 0, 0.5);
      ASSERT_TRUE(fit.valid);
      backing.push_back(fit.backing);
    }
    // The 1 % point of the Kolmogorov distance for 200 draws is 0.115.
    const double d = uniformDistance(backing);
    std::printf("bins %zu: distance from uniform %.3f\n", bins, d);
    EXPECT_LT(d, 0.115) << bins;
  }
}

TEST(OverSeeds, PureNoiseHasAlmostNoLines) {
  constexpr int seeds = 200;
  for (const std::size_t n : {std::size_t{1} << 16, std::size_t{1} << 18}) {
    for (const double rate : {0.001, 0.02, 0.3}) {
      int withLines = 0;
      for (int seed = 0; seed < seeds; ++seed) {
        const Trap trap{rate, 1.0, 1.0};
        withLines += !findLines(periodogram(trap_traces::trace(trap, n, 7000 + seed))).empty();
      }
      std::printf("n %zu rate %g: %d of %d traces with lines\n", n, rate, withLines, seeds);
      EXPECT_LE(withLines, 5) << n << " " << rate;  // 1 % expected, 2.5 % allowed for chance
    }
  }
}

TEST(OverSeeds, DriftErrorsMatchTheSpreadUnderTheChosenLag) {
  constexpr int seeds = 150;
  for (const double rate : {0.0005, 0.002, 0.05, 0.3}) {
    const Trap trap{rate, 1.0, 1.0};
    trap_traces::ZScores z;
    for (int seed = 0; seed < seeds; ++seed) {
      const DriftEstimate e = estimateDrift(trap_traces::trace(trap, 1 << 17, 3000 + seed));
      ASSERT_TRUE(e.valid);
      z.add(e.stiffness, rate, e.stiffnessError);
    }
    std::printf("drift rate %g: z mean %.3f spread %.3f\n", rate, z.mean(), z.spread());
    EXPECT_LT(std::abs(z.mean()), 0.3) << rate;
    EXPECT_GT(z.spread(), 0.85) << rate;
    EXPECT_LT(z.spread(), 1.15) << rate;
  }
}

TEST(OverSeeds, AllanErrorsMatchTheSpreadOrItsAbsenceIsExplained) {
  // f_c/f_s from 0.002 to 0.4; the averaging time chosen from the data. A choice made where
  // the next fits agree picks fits for their own scatter: errors that leave it out read 10–15 %
  // small for κ and over 20 % for D at the slower traps.
  constexpr int seeds = 400;
  for (const double rate : {0.0126, 0.063, 0.3, 1.0, 2.5}) {
    const Trap trap{rate, 1.0, 1.0};
    trap_traces::ZScores z, zDiffusion;
    int valid = 0;
    for (int seed = 0; seed < seeds; ++seed) {
      const AllanEstimate e =
          estimateAllan(allanVariance(trap_traces::trace(trap, 1 << 16, 100 + seed)));
      if (!e.fit.valid) {
        EXPECT_STRNE(e.fit.whyNot, "") << rate << " " << seed;
        continue;
      }
      ++valid;
      z.add(e.fit.stiffness, rate, e.fit.stiffnessError);
      zDiffusion.add(e.fit.diffusion, trap.diffusion, e.fit.diffusionError);
    }
    std::printf("allan rate %g: %d of %d valid, κ z %.3f ± %.3f, D z %.3f ± %.3f\n", rate, valid,
                seeds, valid > 1 ? z.mean() : 0.0, valid > 1 ? z.spread() : 0.0,
                valid > 1 ? zDiffusion.mean() : 0.0, valid > 1 ? zDiffusion.spread() : 0.0);
    // Where it gives a value it gives it always, and honestly; where it gives none, it says why.
    if (valid == 0) continue;
    EXPECT_EQ(valid, seeds) << rate;
    EXPECT_LT(std::abs(z.mean()), 0.2) << rate;
    EXPECT_LT(std::abs(zDiffusion.mean()), 0.2) << rate;
    EXPECT_GT(z.spread(), 0.9) << rate;
    EXPECT_LT(z.spread(), 1.1) << rate;
    EXPECT_GT(zDiffusion.spread(), 0.9) << rate;
    EXPECT_LT(zDiffusion.spread(), 1.1) << rate;
  }
}

TEST(OverSeeds, DetectorModelsGiveHonestErrorsOnTracesMadeInTheTimeDomain) {
  struct Case {
    const char* name;
    DetectorModel model;
    double third, fourth, rate;
  };
  constexpr double variance = 10;
  const Case cases[] = {
      {"noise floor", DetectorModel::floor, 0.1 * 2 * variance, 0, 0.05},
      {"full-frame exposure", DetectorModel::exposure, 1.0, 0, 0.6},
      {"half-frame exposure", DetectorModel::exposure, 0.5, 0, 0.05},
      {"photodiode", DetectorModel::photodiode, 0.05, 0.3, 0.05},
  };
  constexpr int seeds = 60;
  for (const Case& k : cases) {
    trap_traces::ZScores zRate, zDiffusion;
    std::vector<double> backing;
    for (int seed = 0; seed < seeds; ++seed) {
      const std::vector<double> x = trap_traces::recorded(k.model, k.rate, variance, k.third,
                                                          k.fourth, 1 << 15, 4000 + seed, 128);
      const BlockedSpectrum blocks = blockSpectrum(periodogram(x), 8);
      const LorentzianFit plain = fitLorentzianNearCorner(blocks, 0, 0.5, 5);
      ASSERT_TRUE(plain.valid) << k.name;
      const DetectorFit fit = fitDetector(blocks, k.model, 0, 0.5, {}, plain.rate,
                                          plain.rate / (2 * plain.a * (2 - plain.rate)), k.third);
      ASSERT_TRUE(fit.valid) << k.name << ": " << fit.whyNot;
      zRate.add(fit.rate, k.rate, fit.rateError);
      zDiffusion.add(fit.diffusion, k.rate * variance, fit.diffusionError);
      backing.push_back(fit.backing);
    }
    std::printf("%s: rate z %.2f ± %.2f, D z %.2f ± %.2f, backing distance %.3f\n", k.name,
                zRate.mean(), zRate.spread(), zDiffusion.mean(), zDiffusion.spread(),
                uniformDistance(backing));
    EXPECT_LT(std::abs(zRate.mean()), 0.4) << k.name;
    EXPECT_LT(std::abs(zDiffusion.mean()), 0.4) << k.name;
    EXPECT_NEAR(zRate.spread(), 1, 0.25) << k.name;
    // The two exposures draw the same noise here, and on these 60 seeds both read D's spread
    // at 0.72–0.76 by chance: over many seeds of exactly drawn frames it is 1 (below).
    EXPECT_GT(zDiffusion.spread(), 0.65) << k.name;
    EXPECT_LT(zDiffusion.spread(), 1.25) << k.name;
    EXPECT_LT(uniformDistance(backing), 0.2) << k.name;  // the 1 % point for 60 draws
  }
}

TEST(OverSeeds, ExposureErrorsMatchTheSpreadOnExactlyDrawnFrames) {
  struct Case {
    const char* name;
    double exposure, rate;
  };
  const Case cases[] = {{"full frame", 1.0, 0.6}, {"half frame", 0.5, 0.05}};
  constexpr double variance = 10;
  constexpr int seeds = 300;
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const Case& k = cases[c];
    trap_traces::ZScores zRate, zDiffusion;
    for (int seed = 0; seed < seeds; ++seed) {
      // Seeds of their own per case: shared draws would make the cases' spreads one chance.
      const std::vector<double> x = trap_traces::exposed(k.rate, variance, k.exposure, 1 << 15,
                                                         20000 + 1000 * static_cast<int>(c) + seed);
      const BlockedSpectrum blocks = blockSpectrum(periodogram(x), 8);
      const LorentzianFit plain = fitLorentzianNearCorner(blocks, 0, 0.5, 5);
      ASSERT_TRUE(plain.valid) << k.name;
      const DetectorFit fit =
          fitDetector(blocks, DetectorModel::exposure, 0, 0.5, {}, plain.rate,
                      plain.rate / (2 * plain.a * (2 - plain.rate)), k.exposure);
      ASSERT_TRUE(fit.valid) << k.name << ": " << fit.whyNot;
      zRate.add(fit.rate, k.rate, fit.rateError);
      zDiffusion.add(fit.diffusion, k.rate * variance, fit.diffusionError);
    }
    std::printf("exposure %s: rate z %.3f ± %.3f, D z %.3f ± %.3f\n", k.name, zRate.mean(),
                zRate.spread(), zDiffusion.mean(), zDiffusion.spread());
    EXPECT_LT(std::abs(zRate.mean()), 0.2) << k.name;
    EXPECT_LT(std::abs(zDiffusion.mean()), 0.2) << k.name;
    EXPECT_GT(zRate.spread(), 0.9) << k.name;
    EXPECT_LT(zRate.spread(), 1.1) << k.name;
    EXPECT_GT(zDiffusion.spread(), 0.9) << k.name;
    EXPECT_LT(zDiffusion.spread(), 1.1) << k.name;
  }
}

TEST(OverSeeds, AllanThroughADetectorRecoversTheTrapWithHonestErrors) {
  using Kind = AllanDetector::Kind;
  struct Case {
    const char* name;
    AllanDetector detector;
    double rate, third;  // the floor's 2σ², or f_d
  };
  constexpr double variance = 10, alpha = 0.3;
  const Case cases[] = {
      {"camera, full frame", {Kind::exposure, 1.0}, 0.1, 0},
      {"noise floor of a tenth", {Kind::floor}, 0.02, 2},
      {"photodiode", {Kind::photodiode, 1, 0.05, alpha}, 0.05, 0.05},
  };
  constexpr int seeds = 300;
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const Case& k = cases[c];
    trap_traces::ZScores zRate, zDiffusion, zFloor;
    for (int seed = 0; seed < seeds; ++seed) {
      const auto s = static_cast<std::uint64_t>(30000 + 1000 * c + seed);
      constexpr std::size_t n = 1 << 16;
      // The camera and the diode drawn exactly; the floor's trap is exact at 16 steps too.
      const std::vector<double> x =
          k.detector.kind == Kind::exposure ? trap_traces::exposed(k.rate, variance, 1.0, n, s)
          : k.detector.kind == Kind::photodiode
              ? trap_traces::diode(k.rate, variance, k.third, alpha, n, s)
              : trap_traces::recorded(DetectorModel::floor, k.rate, variance, k.third, 0, n, s);
      const AllanEstimate e = estimateAllan(allanVariance(x), 0, k.detector);
      ASSERT_TRUE(e.fit.valid) << k.name << " " << seed << ": " << e.fit.whyNot;
      zRate.add(e.fit.stiffness, k.rate, e.fit.stiffnessError);
      zDiffusion.add(e.fit.diffusion, k.rate * variance, e.fit.diffusionError);
      if (k.detector.kind == Kind::floor)
        zFloor.add(e.fit.floorVariance, k.third / 2, e.fit.floorVarianceError);
    }
    std::printf("allan, %s: κ z %.3f ± %.3f, D z %.3f ± %.3f", k.name, zRate.mean(), zRate.spread(),
                zDiffusion.mean(), zDiffusion.spread());
    if (!zFloor.z.empty()) std::printf(", floor z %.3f ± %.3f", zFloor.mean(), zFloor.spread());
    std::printf("\n");
    for (const trap_traces::ZScores* z : {&zRate, &zDiffusion, &zFloor}) {
      if (z->z.empty()) continue;
      EXPECT_LT(std::abs(z->mean()), 0.25) << k.name;
      EXPECT_GT(z->spread(), 0.85) << k.name;
      EXPECT_LT(z->spread(), 1.15) << k.name;
    }
  }
}

}  // namespace
}  // namespace lighttrap::estimators
