// The spectrum's fit with the lines of a cadence left out, ranges given, and a backing that
// follows the χ² distribution.
#include "estimators/spectrum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "estimators/blocking.hpp"
#include "estimators/drift.hpp"
#include "estimators/lines.hpp"
#include "estimators/lorentzian.hpp"
#include "estimators/statistics.hpp"
#include "trap_trace.hpp"

namespace lighttrap::estimators {
namespace {

using trap_traces::Trap;

constexpr Trap kSlow{0.02, 1.0, 1.0};  // per sample: τ = 50 samples
constexpr std::size_t kSamples = 1 << 18;

/// A cadence of `period` samples, its fundamental `gain` times the continuum at that
/// frequency, and its second and third harmonics at a third and a tenth of that power.
std::vector<double> withCadence(std::vector<double> x, double period, double gain) {
  const double f = 1 / period;
  const double s2 = kSlow.kick() * kSlow.kick();
  const double c = kSlow.decay();
  const double continuum = s2 / (1 + c * c - 2 * c * std::cos(2 * std::numbers::pi * f));
  // A sine of amplitude A puts A²N/2 into its bin against the continuum's P per bin.
  const double amplitude = std::sqrt(2 * gain * continuum / static_cast<double>(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i);
    for (const auto& [harmonic, share] : {std::pair{1, 1.0}, {2, 1 / 3.0}, {3, 0.1}}) {
      x[i] += amplitude * std::sqrt(share) *
              std::sin(2 * std::numbers::pi * harmonic * f * t + 0.3 * harmonic);
    }
  }
  return x;
}

TEST(Lines, FindsACadenceAndItsHarmonicsAndLeavesItOutOfTheFit) {
  // The single beam's reflection cadence: every 140 steps, 2000 times the continuum.
  const std::vector<double> x = withCadence(trap_traces::trace(kSlow, kSamples, 41), 140, 2000);
  const Spectrum raw = periodogram(x);
  const std::vector<SpectralLine> lines = findLines(raw);
  ASSERT_EQ(lines.size(), 3U);
  for (std::size_t k = 0; k < 3; ++k) {
    const double f = static_cast<double>(k + 1) / 140;
    EXPECT_NEAR(lines[k].frequency, f, 1.0 / kSamples) << k;
    EXPECT_LE(lines[k].range.low, f);
    EXPECT_GE(lines[k].range.high, f);
    EXPECT_LT(lines[k].range.high - lines[k].range.low, 100.0 / kSamples);  // narrow
  }
  EXPECT_GT(lines[0].excess, 100.0);  // off a bin, the line shares its power with neighbours

  constexpr double top = 0.05;  // the fit reaches past the third harmonic
  const LorentzianFit spoilt = fitLorentzian(blockSpectrum(raw, 32), 0, top);
  const std::vector<FrequencyRange> out = lineRanges(lines);
  const LorentzianFit clean = fitLorentzian(blockSpectrum(raw, 32, out), 0, top);
  ASSERT_TRUE(clean.valid);
  EXPECT_LT(spoilt.backing, 1e-6);
  EXPECT_GT(clean.backing, 1e-3);
  EXPECT_NEAR(clean.rate, 1 - kSlow.decay(), 3 * clean.rateError);
  EXPECT_NEAR(clean.cornerFrequency, clean.rate / (2 * std::numbers::pi), 0.02 * clean.rate);
}

TEST(Lines, RemovedFromTheTraceTheyNoLongerPoseAsStiffness) {
  // The cadence's oscillation makes the position return by itself: the drift over a lag reads
  // it as relaxation. With the lines taken out of the trace the drift finds the trap again.
  const std::vector<double> x = withCadence(trap_traces::trace(kSlow, kSamples, 43), 140, 20000);
  const std::vector<FrequencyRange> out = lineRanges(findLines(periodogram(x)));
  const std::vector<double> clean = removeLines(x, out);
  ASSERT_EQ(clean.size(), x.size());
  const DriftEstimate raw = estimateDrift(x), fixed = estimateDrift(clean);
  ASSERT_TRUE(raw.valid && fixed.valid);
  const double kappa = -std::log(kSlow.decay());
  EXPECT_GT(std::abs(raw.stiffness - kappa), 5 * raw.stiffnessError);
  EXPECT_NEAR(fixed.stiffness, kappa, 3 * fixed.stiffnessError);
  EXPECT_NEAR(mean(clean), mean(x), 1e-9);
  EXPECT_EQ(removeLines(x, {}), x);  // nothing to remove: the trace as it was
}

TEST(Lines, ACleanSpectrumHasNone) {
  // The threshold lets a pure continuum through once in a hundred spectra.
  int found = 0;
  for (int seed = 0; seed < 10; ++seed) {
    found +=
        static_cast<int>(findLines(periodogram(trap_traces::trace(kSlow, 1 << 16, seed))).size());
  }
  EXPECT_LE(found, 1);
  EXPECT_TRUE(findLines(Spectrum{}).empty());
}

TEST(Lines, ExcludedRangesAreClosedAndBlocksSkipTheirBins) {
  const std::vector<FrequencyRange> ranges{{0.1, 0.2}, {0.3, 0.3}};
  for (const auto& [f, out] : {std::pair{0.1, true},
                               {0.15, true},
                               {0.2, true},
                               {0.25, false},
                               {0.3, true},
                               {0.0999, false}}) {
    EXPECT_EQ(excluded(f, ranges), out) << f;
  }
  Spectrum s;
  for (int k = 1; k <= 10; ++k) {
    s.frequency.push_back(0.05 * k);
    s.power.push_back(k == 3 || k == 4 ? 100.0 : 1.0);  // 0.15 and 0.2 in the first range
  }
  const std::vector<FrequencyRange> around{{0.1, 0.2}, {0.29, 0.31}};
  const BlockedSpectrum b = blockSpectrum(s, 2, around);
  // Kept: 0.05, 0.25 | 0.35, 0.4 | 0.45, 0.5; the two loud bins are inside the first range.
  EXPECT_EQ(b.power, (std::vector<double>{1.0, 1.0, 1.0}));
  ASSERT_EQ(b.frequency.size(), 3U);
  for (const auto& [k, f] : {std::pair{0, 0.15}, {1, 0.375}, {2, 0.475}}) {
    EXPECT_NEAR(b.frequency[k], f, 1e-12) << k;
  }
  // A range given to the fit leaves its blocks out.
  const std::vector<double> x = trap_traces::trace(kSlow, 1 << 16, 3);
  const BlockedSpectrum all = blockSpectrum(periodogram(x), 16);
  const std::vector<FrequencyRange> band{{0.02, 0.03}};
  EXPECT_LT(fitLorentzian(all, 0, 0.5, band).points, fitLorentzian(all, 0, 0.5).points);
}

TEST(Lines, MergedRangesExcludeWhatTheRangesExclude) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<FrequencyRange> ranges;
  };
  const Case cases[] = {
      {"none", {}},
      {"disjoint, out of order", {{0.3, 0.4}, {0.1, 0.2}}},
      {"overlapping", {{0.1, 0.3}, {0.2, 0.4}}},
      {"nested", {{0.1, 0.4}, {0.2, 0.3}}},
      {"touching at one point", {{0.1, 0.2}, {0.2, 0.3}}},
      {"a gap between neighbours", {{0.1, 0.2}, {0.2000001, 0.3}}},
      {"a single frequency", {{0.25, 0.25}}},
      {"empty and NaN ranges", {{0.3, 0.2}, {nan, 0.4}, {0.1, nan}, {0.05, 0.06}}},
      {"a chain that merges late", {{0.4, 0.45}, {0.1, 0.15}, {0.14, 0.41}, {0.5, 0.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MergedRanges merged = mergeRanges(c.ranges);
    // Ascending and apart: each ends before the next begins.
    EXPECT_EQ(std::adjacent_find(merged.ranges.begin(), merged.ranges.end(),
                                 [](auto& a, auto& b) { return !(a.high < b.low); }),
              merged.ranges.end());
    std::vector<double> probes{nan, -1, 0, 0.5, 1};
    for (int k = 0; k <= 1000; ++k) probes.push_back(k / 2000.0);
    for (const FrequencyRange& r : c.ranges) {
      for (double f : {r.low, r.high}) {
        probes.insert(probes.end(), {f, std::nextafter(f, -1.0), std::nextafter(f, 2.0)});
      }
    }
    for (double f : probes) EXPECT_EQ(excluded(f, merged), excluded(f, c.ranges)) << f;
  }
}

TEST(LorentzianFit, ChiSquareIsTakenAgainstTheModelsOwnScatter) {
  // On data drawn from the model χ²/dof averages 1 over seeds for every block size, not
  // n/(n+1) (what a χ² against the data's own scatter gives whatever the data), and the
  // backing spreads over (0, 1).
  constexpr int seeds = 30;
  for (const std::size_t bins : {std::size_t{1}, std::size_t{4}, std::size_t{16}}) {
    double reduced = 0;
    int low = 0, high = 0;
    for (int seed = 0; seed < seeds; ++seed) {
      const LorentzianFit fit = fitLorentzian(
          blockSpectrum(periodogram(trap_traces::trace(kSlow, 1 << 16, 500 + seed)), bins), 0, 0.5);
      ASSERT_TRUE(fit.valid);
      reduced += fit.chiSquare / static_cast<double>(fit.degreesOfFreedom) / seeds;
      low += fit.backing < 0.1;
      high += fit.backing > 0.9;
    }
    EXPECT_NEAR(reduced, 1.0, 0.04) << bins;
    EXPECT_LE(low, 9) << bins;
    EXPECT_LE(high, 9) << bins;
  }
}

TEST(LorentzianFit, AMisfitHasSmallBacking) {
  // What the Lorentzian does not describe, of the size real detectors add: a white floor of 5 %
  // of the variance, or the position averaged over each sample (a camera's exposure).
  struct Case {
    const char* name;
    bool floor;
  };
  for (const Case& c : {Case{"noise floor", true}, Case{"exposure", false}}) {
    std::vector<double> x = trap_traces::trace(kSlow, kSamples, 77);
    std::mt19937_64 random(5);
    std::normal_distribution<double> noise(0.0, std::sqrt(0.05 * kSlow.variance()));
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      y[i] = c.floor ? x[i] + noise(random) : 0.5 * (x[i] + x[i == 0 ? 0 : i - 1]);
    }
    const LorentzianFit fit = fitLorentzian(blockSpectrum(periodogram(y), 16), 0, 0.5);
    ASSERT_TRUE(fit.valid) << c.name;
    EXPECT_LT(fit.backing, 0.01) << c.name;
  }
}

TEST(LorentzianFit, WhatCannotBeFittedSaysWhy) {
  struct Case {
    const char* name;
    double decay;  // per sample; 0: white noise, 1: a free random walk
    const char* why;
  };
  for (const Case& k :
       {Case{"white noise", 0.0, "does not fall"}, Case{"random walk", 1.0, "no plateau"}}) {
    std::mt19937_64 random(8);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> x(1 << 14);
    double v = 0;
    for (double& sample : x) sample = v = k.decay * v + noise(random);
    // White noise: a range where its blocks happen to rise. A walk: its whole spectrum.
    const double top = k.decay == 0 ? 0.5 : 0.05;
    const BlockedSpectrum blocks = blockSpectrum(periodogram(x), 256);
    LorentzianFit fit;
    for (double low = 0; low < 0.45 && (fit.valid || fit.points == 0); low += 0.05)
      fit = fitLorentzian(blocks, low, k.decay == 0 ? low + 0.06 : top);
    EXPECT_FALSE(fit.valid) << k.name;
    EXPECT_NE(std::string(fit.whyNot).find(k.why), std::string::npos) << k.name << fit.whyNot;
  }
  EXPECT_NE(std::string(
                fitLorentzian(blockSpectrum(periodogram(std::vector<double>(64, 1.0)), 32), 0, 0.5)
                    .whyNot)
                .find("fewer than three"),
            std::string::npos);
}

TEST(LorentzianFit, TrapFromSpectrumIsInTheUnitsOfTheSampleRate) {
  const LorentzianFit fit =
      fitLorentzian(blockSpectrum(periodogram(trap_traces::trace(kSlow, kSamples, 9)), 32), 0, 0.5);
  const SpectrumTrap perSample = trapFromSpectrum(fit);
  const SpectrumTrap perSecond = trapFromSpectrum(fit, 250.0);
  ASSERT_TRUE(perSample.valid && perSecond.valid);
  EXPECT_DOUBLE_EQ(perSecond.stiffness, 250 * perSample.stiffness);
  EXPECT_DOUBLE_EQ(perSecond.diffusion, 250 * perSample.diffusion);
  EXPECT_DOUBLE_EQ(perSecond.cornerFrequency, 250 * fit.cornerFrequency);
  EXPECT_NEAR(perSample.stiffness, -std::log1p(-fit.rate), 1e-15);
  EXPECT_FALSE(trapFromSpectrum(fit, 0.0).valid);
  EXPECT_FALSE(trapFromSpectrum(LorentzianFit{}).valid);
}

}  // namespace
}  // namespace lighttrap::estimators
