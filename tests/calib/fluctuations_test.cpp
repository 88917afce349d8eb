// Every fluctuation method on synthetic traces of a known trap sampled at 1 kHz: each recovers
// κ (and D) within its stated error over many seeds, neither too tight nor inflated.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "calib/allan.hpp"
#include "calib/blocking.hpp"
#include "calib/drift.hpp"
#include "calib/equipartition.hpp"
#include "calib/histogram.hpp"
#include "calib/lorentzian.hpp"
#include "calib/spectrum.hpp"
#include "calib/statistics.hpp"
#include "trap_trace.hpp"

namespace lighttrap::calib {
namespace {

using testing::Trap;
using testing::ZScores;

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
    const Estimate e = GetParam().estimate(testing::trace(kTrap, kSamples, 1000 + seed));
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
                      Method{"allan",
                             [](const std::vector<double>& x) {
                               const AllanEstimate a =
                                   estimateAllan(allanVariance(x, kTrap.sampleRate));
                               return Estimate{a.fit.valid, a.fit.stiffness, a.fit.stiffnessError,
                                               a.fit.diffusion, a.fit.diffusionError};
                             }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lighttrap::calib
