// The estimators' forms for long traces against their plain forms: the correlation by blocks
// against a direct sum, the window's lags taken as needed against all of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "estimators/moments.hpp"
#include "estimators/spectrum.hpp"
#include "estimators/statistics.hpp"
#include "trap_trace.hpp"

namespace lighttrap::estimators {
namespace {

using trap_traces::Trap;

/// ρ(k) by the direct sum in extended precision, the mean removed.
std::vector<double> directCorrelation(const std::vector<double>& x, std::size_t maxLag) {
  const double m = mean(x);
  std::vector<long double> sum(maxLag + 1, 0);
  for (std::size_t k = 0; k <= maxLag; ++k) {
    for (std::size_t i = 0; i + k < x.size(); ++i) {
      sum[k] += static_cast<long double>(x[i] - m) * (x[i + k] - m);
    }
  }
  std::vector<double> rho(maxLag + 1);
  for (std::size_t k = 0; k <= maxLag; ++k) rho[k] = static_cast<double>(sum[k] / sum[0]);
  return rho;
}

TEST(BlockedCorrelation, EqualsTheDirectSumAcrossBlockEdges) {
  struct Case {
    const char* name;
    std::size_t samples, maxLag;
    double relaxation;  // per sample
  };
  const Case cases[] = {
      {"shorter than a block", 3000, 750, 0.05},
      {"just over one block", 4097, 1024, 0.05},
      {"many blocks, a ragged last one", 5 * 4096 + 123, 300, 0.02},
      {"lags past the shortest block", 3 * 8192 + 5, 6000, 0.002},
      {"lags a whole block long", 4 * 4096, 4096, 0.01},
      {"white noise over many blocks", 70 * 4096 + 1, 64, 50.0},
  };
  for (const Case& c : cases) {
    const std::vector<double> x = trap_traces::trace({c.relaxation, 1.0, 1.0}, c.samples, 17);
    const std::vector<double> rho = autocorrelation(x, c.maxLag);
    const std::vector<double> direct = directCorrelation(x, c.maxLag);
    ASSERT_EQ(rho.size(), c.maxLag + 1) << c.name;
    EXPECT_EQ(rho[0], 1.0) << c.name;
    double worst = 0;
    for (std::size_t k = 0; k <= c.maxLag; ++k)
      worst = std::max(worst, std::abs(rho[k] - direct[k]));
    EXPECT_LT(worst, 1e-14) << c.name;
  }
}

TEST(IntegratedTime, LagsTakenAsNeededGiveTheWindowOfAllLags) {
  // The window of a slow trace lies past the lags taken first; a random walk's never settles.
  struct Case {
    const char* name;
    std::size_t samples;
    double relaxation;  // per sample
    bool converged;
  };
  const Case cases[] = {
      {"window within the first lags", 1 << 16, 0.05, true},
      {"window past the first lags", 1 << 18, 0.0005, true},
      {"never settles", 1 << 15, 1e-7, false},
  };
  for (const Case& c : cases) {
    const std::vector<double> x = trap_traces::trace({c.relaxation, 1.0, 1.0}, c.samples, 5);
    const IntegratedTime all = integratedTime(autocorrelation(x, x.size() / 4), x.size());
    const IntegratedTime taken = estimateMean(x).time;
    EXPECT_EQ(taken.converged, c.converged) << c.name;
    EXPECT_EQ(taken.converged, all.converged) << c.name;
    EXPECT_EQ(taken.window, all.window) << c.name;
    EXPECT_NEAR(taken.tauInt, all.tauInt, 1e-12 * all.tauInt) << c.name;
    EXPECT_NEAR(taken.error, all.error, 1e-12 * all.error) << c.name;
  }
}

}  // namespace
}  // namespace lighttrap::estimators
