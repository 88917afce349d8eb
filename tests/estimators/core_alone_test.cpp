// The estimators that need no transform, linked without FFTW (as a browser build links them):
// this binary fails to link if one of them reaches for it.
#include <gtest/gtest.h>

#include <vector>

#include "estimators/allan.hpp"
#include "estimators/drift.hpp"
#include "estimators/equipartition.hpp"
#include "estimators/format.hpp"
#include "estimators/histogram.hpp"
#include "estimators/line_fit.hpp"
#include "estimators/moments.hpp"
#include "trap_trace.hpp"

namespace lighttrap::estimators {
namespace {

TEST(WithoutTransforms, EveryFluctuationMethodRuns) {
  constexpr trap_traces::Trap trap{20.0, 0.5, 1000.0};
  const std::vector<double> x = trap_traces::trace(trap, 1 << 15, 2);
  const double v = variance(x);
  const double tauInt = (1 + trap.decay()) / (1 - trap.decay());
  EXPECT_TRUE(estimateDrift(x, trap.sampleRate).valid);
  EXPECT_TRUE(estimateAllan(allanVariance(x, trap.sampleRate)).fit.valid);
  EXPECT_TRUE(harmonicity(x, tauInt, v, 0.05 * v).valid);
  EXPECT_TRUE(equipartition(trap.diffusion, 0.01, v, 0.05 * v).valid);
  EXPECT_TRUE(fitLine(std::vector<double>{0, 1, 2}, std::vector<double>{1, 2, 3},
                      std::vector<double>{1, 1, 1})
                  .valid);
  EXPECT_EQ(formatMeasured(20.04, 0.61), "20.04 ± 0.61");
}

}  // namespace
}  // namespace lighttrap::estimators
