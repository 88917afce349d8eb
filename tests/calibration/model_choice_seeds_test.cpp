// The spectrum's model chosen over seeds of exactly sampled, ideal traces: the Lorentzian stands
// in all but a rare few, and whatever is chosen, κ stays within its own error of the truth.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "calibration/analysis.hpp"
#include "estimators/blocking.hpp"
#include "estimators/detector.hpp"
#include "estimators/lorentzian.hpp"
#include "estimators/spectrum.hpp"

namespace lighttrap::calibration {
namespace {

/// An exactly sampled trap: x(n+1) = c·x(n) + kick·ξ(n), started stationary.
std::vector<double> idealTrace(double decay, double variance, std::size_t samples, unsigned seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double kick = std::sqrt(variance * (1 - decay * decay));
  std::vector<double> x(samples);
  double v = std::sqrt(variance) * noise(random);
  for (double& sample : x) sample = v = decay * v + kick * noise(random);
  return x;
}

TEST(ModelChoiceOverSeeds, TheFloorsLikelihoodRatioOnIdealTracesIsTheBoundarysMixture) {
  // On a pure Lorentzian the floor w ≥ 0 sits at its bound half the time: 2Δln L is 0 or χ²₁
  // with even odds, above 2.71 in 5 % of seeds, above the 10.83 of the choice in 0.05 %. The
  // blocks' gamma likelihood, the exact aliasing and the whole range leave it so over corners
  // from slow to near Nyquist: 2000 seeds, 8 bins per block as the tool's default.
  int aboveTen = 0, aboveThreeQuarters = 0, seeds = 0;
  for (double rate : {0.02, 0.2, 1.0, 2.5}) {
    for (unsigned seed = 1; seed <= 500; ++seed, ++seeds) {
      const std::vector<double> x = idealTrace(std::exp(-rate), 245.3, 1 << 16, seed);
      const estimators::BlockedSpectrum blocks =
          estimators::blockSpectrum(estimators::periodogram(x), 8);
      const estimators::LorentzianFit plain =
          estimators::fitLorentzianNearCorner(blocks, 0, 0.5, kCornerMultiple);
      ASSERT_TRUE(plain.valid);
      const double v0 = plain.rate / (2 * plain.a * (2 - plain.rate));
      const estimators::DetectorFit lorentzian = estimators::fitDetector(
          blocks, estimators::DetectorModel::none, 0, 0.5, {}, plain.rate, v0);
      const estimators::DetectorFit floor = estimators::fitDetector(
          blocks, estimators::DetectorModel::floor, 0, 0.5, {}, plain.rate, v0);
      ASSERT_TRUE(lorentzian.valid);
      // A floor the blocks cannot fix apart from nothing is the bound: a ratio of 0.
      const double twiceGain =
          floor.valid ? 2 * (floor.logLikelihood - lorentzian.logLikelihood) : 0.0;
      // Near its bound the floor's search stops a few 10⁻⁴ short; more is a fault.
      EXPECT_GT(twiceGain, -1e-3) << "the floor's fit falls short of the Lorentzian it holds";
      aboveThreeQuarters += twiceGain > 2.706 ? 1 : 0;
      aboveTen += twiceGain > 10.83 ? 1 : 0;
    }
  }
  // Binomial bands at 0.1 %: 100 ± 32 of 2000 above 2.71; at most 5 above 10.83 for 1 expected.
  std::cout << aboveThreeQuarters << " of " << seeds << " above 2.71, " << aboveTen
            << " above 10.83\n";
  EXPECT_NEAR(aboveThreeQuarters, 0.05 * seeds, 32);
  EXPECT_LE(aboveTen, 5);
}

TEST(ModelChoiceOverSeeds, AnIdealTraceKeepsTheLorentzianAndItsStiffness) {
  // A 1 µm bead in water: κ/γ = 2000/s (f_c ≈ 318 Hz) sampled at 10 kHz, in nm, the bead's size
  // given so that the hydrodynamic model is a candidate too.
  constexpr double fs = 10000, kappa = 2000, variance = 245.3;
  constexpr int seeds = 100;
  int wrong = 0;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(static_cast<unsigned>(seed));
    std::normal_distribution<double> noise(0.0, 1.0);
    const double c = std::exp(-kappa / fs);
    const double kick = std::sqrt(variance * (1 - c * c));
    std::vector<double> x(1 << 16);
    double v = std::sqrt(variance) * noise(random);
    for (double& sample : x) sample = v = c * v + kick * noise(random);
    Options o;
    o.input = "trace.csv";
    o.sampleRate = fs;
    o.beadDiameter = 1.0;
    o.inputUnit = "nm";
    const Calibration cal = analyseTrace(o, x, "x");
    if (cal.spectrum.model != "lorentzian") {
      ++wrong;
      std::cout << "seed " << seed << " chose " << cal.spectrum.model << ": "
                << cal.spectrum.modelNote << "\n";
    }
    const Measured& s = cal.spectrum.stiffness;
    ASSERT_TRUE(s.hasError()) << cal.spectrum.modelNote;
    EXPECT_LT(std::abs(s.value / kappa - 1), 5 * s.error / s.value) << cal.spectrum.model;
  }
  // Over 12 000 seeds of this trace the Lorentzian gave way in 0.14 %: the floor 0.06 % (its
  // boundary's nominal 0.05 %), the hydrodynamic model 0.04 %, the photodiode 0.03 %,
  // photodiode+floor 0.01 %. For 100 seeds that is 0.14 expected and 3 or more once in two
  // thousand; plain AIC takes a richer model several times as often.
  EXPECT_LE(wrong, 2);
}

}  // namespace
}  // namespace lighttrap::calibration
