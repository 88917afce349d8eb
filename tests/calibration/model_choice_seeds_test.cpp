// The spectrum's model chosen over seeds of exactly sampled, ideal traces: the Lorentzian stands
// in all but a rare few, and whatever is chosen, κ stays within its own error of the truth.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "calibration/analysis.hpp"

namespace lighttrap::calibration {
namespace {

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
  // A 0.1 % false alarm per alternative gives about one in 400 here (two seen over 400 seeds);
  // plain AIC takes a richer model several times as often.
  EXPECT_LE(wrong, 3);
}

}  // namespace
}  // namespace lighttrap::calibration
