// The drift's error under the lag it chooses, over seeds of exactly sampled, ideal traces: where
// the choice moves from trace to trace (high f_c/f_s) the fit's own error at the lag chosen
// leaves out the choice's scatter, which the jackknife over blocks, choosing again, sees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <set>

#include "calibration/analysis.hpp"
#include "hand_made.hpp"

namespace lighttrap::calibration {
namespace {

TEST(DriftOverSeeds, TheChosenLagsErrorIsHonest) {
  constexpr double fs = 1000, diffusion = 2.5;
  struct Case {
    const char* name;
    double kappa;  // 1/s
    std::size_t samples;
  };
  // Without the choice's scatter the z spread was 1.31 at f_c/f_s 0.05 and 1.13 at 0.016.
  const Case cases[] = {{"f_c/f_s 0.05", 300, 1 << 16}, {"f_c/f_s 0.016", 100, 1 << 16}};
  constexpr int seeds = 100;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    double squares = 0;
    int known = 0;
    std::set<std::size_t> lags;
    for (int seed = 1; seed <= seeds; ++seed) {
      Options o;
      o.input = "synthetic";
      o.sampleRate = fs;
      const Calibration c =
          analyseTrace(o, hand_made::sampledTrap(k.kappa, diffusion, fs, k.samples, seed), "x");
      const Measured& d = c.drift.stiffness;
      if (!d.hasError()) continue;
      const double z = (d.value - k.kappa) / d.error;
      squares += z * z;
      ++known;
      lags.insert(c.drift.estimate.lag);
    }
    const double spread = std::sqrt(squares / known);
    std::printf("%s: %d seeds, z rms %.3f over %zu lags chosen\n", k.name, known, spread,
                lags.size());
    EXPECT_GE(known, seeds * 95 / 100);
    EXPECT_GT(lags.size(), 2U) << "the choice does not move: nothing to test";
    // 100 seeds know a spread to about 7 %.
    EXPECT_GT(spread, 0.85);
    EXPECT_LT(spread, 1.15);
  }
}

}  // namespace
}  // namespace lighttrap::calibration
