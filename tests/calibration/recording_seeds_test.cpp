// The active calibration and the columns' coupling over seeds of exactly sampled traces: their
// errors are honest (z about 0, z² about 1), driven through the stage and through the trap.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "calibration/calibrate.hpp"

namespace lighttrap::calibration {
namespace {

struct Tally {
  double sumZ = 0, sumZ2 = 0;
  int n = 0;
  void add(double z) {
    sumZ += z;
    sumZ2 += z * z;
    ++n;
  }
};

void expectHonest(const Tally& t, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_GT(t.n, 0);
  EXPECT_LT(std::abs(t.sumZ / t.n), 3 / std::sqrt(double(t.n)));
  EXPECT_GT(t.sumZ2 / t.n, 0.6);
  EXPECT_LT(t.sumZ2 / t.n, 1.6);
}

TEST(ActiveCalibrationOverSeeds, TheDistanceResponseDragAndCouplingAreHonest) {
  // A 1 µm bead in water at 25 °C: D = 490 682 nm²/s; κ/γ = 2000/s (f_c ≈ 318 Hz) at 10 kHz,
  // read at 0.002 V/nm, with y = 0.3·x + its own trap.
  constexpr double fs = 10000, rate = 2000 / fs, diffusion = 490682.141558893 / fs;
  constexpr double voltsPerNm = 0.002, drag = 8.389147769719552e-06;  // pN·s/nm
  constexpr double mix = 0.3;
  constexpr std::size_t n = 1 << 16;
  constexpr int seeds = 40;
  struct Case {
    const char* name;
    bool trap;
    double drive;      ///< cycles per sample
    double amplitude;  ///< nm
  };
  // A weak drive's error is its line's scatter over the background; a strong one's, f_c's.
  for (const Case k : {Case{"stage", false, 0.004, 150}, Case{"stage, weak", false, 0.004, 25},
                       Case{"trap", true, 0.05, 150}}) {
    const double amplitude = k.amplitude;
    SCOPED_TRACE(k.name);
    Tally response, dragRatio, correlation;
    const double c = std::exp(-rate), variance = diffusion / rate;
    const double w = 2 * std::numbers::pi * k.drive;
    const double gain = k.trap ? rate / std::hypot(w, rate) : w / std::hypot(w, rate);
    const double lag = k.trap ? -std::atan2(w, rate) : std::atan2(rate, w);
    // x's thermal variance V and the line's A²g²/2; y = 0.3·x_thermal + its own, of variance V.
    const double line = amplitude * amplitude * gain * gain / 2;
    const double rho = mix * variance / std::sqrt((variance + line) * (1 + mix * mix) * variance);
    for (int seed = 1; seed <= seeds; ++seed) {
      std::mt19937_64 random(static_cast<std::uint64_t>(seed) + (k.trap ? 1000 : 0));
      std::normal_distribution<double> normal(0.0, 1.0);
      const double s = std::sqrt(variance * (1 - c * c));
      double x = std::sqrt(variance) * normal(random), y = std::sqrt(variance) * normal(random);
      Recording r;
      r.columns.resize(2);
      r.columns[0].column = "x";
      r.columns[1].column = "y";
      for (std::size_t t = 0; t < n; ++t) {
        const double drive = amplitude * gain * std::sin(w * static_cast<double>(t) + lag);
        r.columns[0].values.push_back((x + drive) * voltsPerNm);
        r.columns[1].values.push_back((y + mix * x) * voltsPerNm);
        x = c * x + s * normal(random);
        y = c * y + s * normal(random);
      }
      Options o;
      o.input = "synthetic";
      o.sampleRate = fs;
      o.beadDiameter = 1;
      o.inputUnit = "V";
      o.driveFrequency = k.drive * fs;
      o.driveAmplitude = amplitude;
      o.drivenTrap = k.trap;
      // The drive's own errors, on the model the traces are drawn from: which model the default
      // chooses is the likelihood's business, checked on its own.
      o.spectrumModel = "lorentzian";
      const Calibration cal = analyseRecording(o, std::move(r));
      ASSERT_TRUE(cal.active && cal.active->valid) << seed;
      const ActiveCalibration& a = *cal.active;
      response.add((a.distanceResponse - 1 / voltsPerNm) / a.distanceResponseError);
      dragRatio.add((a.drag - drag) / a.dragError);
      ASSERT_EQ(cal.couplings.size(), 1U);
      const Coupling& cp = cal.couplings[0];
      ASSERT_FALSE(std::isnan(cp.correlationError)) << cp.whyNoError;
      correlation.add((cp.correlation - rho) / cp.correlationError);
    }
    expectHonest(response, "distance response");
    expectHonest(dragRatio, "drag");
    expectHonest(correlation, "correlation");
  }
}

}  // namespace
}  // namespace lighttrap::calibration
