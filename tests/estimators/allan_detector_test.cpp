// The Allan variance of a trace as a detector records it: the model against the covariance the
// detector leaves, and the trap read back through it from traces made in the time domain.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "estimators/allan.hpp"
#include "trap_trace.hpp"

namespace lighttrap::estimators {
namespace {

using Kind = AllanDetector::Kind;

/// Simpson's rule over [a, b] with n (even) intervals.
double simpson(const std::function<double(double)>& f, double a, double b, int n) {
  const double h = (b - a) / n;
  double sum = f(a) + f(b);
  for (int i = 1; i < n; ++i) sum += (i % 2 == 1 ? 4 : 2) * f(a + i * h);
  return sum * h / 3;
}

/// σ²(m) from the samples' covariance C(j): half the mean square difference of two adjacent
/// means of m samples, (Var S₁ − Cov(S₁, S₂))/m².
double allanFromCovariance(std::size_t m, const std::function<double(std::size_t)>& covariance) {
  double var = static_cast<double>(m) * covariance(0), cov = 0;
  for (std::size_t j = 1; j < 2 * m; ++j) {
    if (j < m) var += 2 * static_cast<double>(m - j) * covariance(j);
    cov += static_cast<double>(std::min(j, 2 * m - j)) * covariance(j);
  }
  return (var - cov) / static_cast<double>(m * m);
}

TEST(AllanDetectors, TheModelIsTheAllanVarianceOfTheCovarianceTheDetectorLeaves) {
  constexpr double k = 0.2, v = 3;  // per sample; the position's variance
  const double c = std::exp(-k);
  const auto position = [&](double lag) { return v * std::exp(-k * std::abs(lag)); };
  struct Case {
    const char* name;
    AllanDetector detector;
    double floorVariance;
    std::function<double(std::size_t)> covariance;
  };
  // A camera: the mean over the last share e of each sample, the double integral done by hand.
  const auto exposure = [&](double e) {
    return [=](std::size_t j) {
      const auto inner = [&](double t) {
        return simpson([&](double s) { return position(static_cast<double>(j) + t - s); }, 0, e,
                       400);
      };
      return simpson(inner, 0, e, 400) / (e * e);
    };
  };
  // A photodiode from its power: the Lorentzian 2Vk/(k² + (2πf)²) (two-sided) times
  // α² + (1 − α²)/(1 + (f/f_d)²), transformed back; the α² share is the position's own.
  const auto photodiode = [&](double fd, double alpha) {
    return [=](std::size_t j) {
      const auto slow = [&](double f) {
        const double w = 2 * std::numbers::pi * f;
        return 2 * v * k / (k * k + w * w) / (1 + (f / fd) * (f / fd)) *
               std::cos(w * static_cast<double>(j));
      };
      const double top = 400 * std::max(fd, k);
      return alpha * alpha * position(static_cast<double>(j)) +
             (1 - alpha * alpha) * 2 * simpson(slow, 0, top, 200000);
    };
  };
  const Case cases[] = {
      {"none", {}, 0, [&](std::size_t j) { return position(static_cast<double>(j)); }},
      {"floor",
       {Kind::floor},
       0.7,
       [&](std::size_t j) { return position(static_cast<double>(j)) + (j == 0 ? 0.7 : 0); }},
      {"full frame", {Kind::exposure, 1.0}, 0, exposure(1.0)},
      {"a fifth of a frame", {Kind::exposure, 0.2}, 0, exposure(0.2)},
      {"photodiode", {Kind::photodiode, 1, 0.05, 0.3}, 0, photodiode(0.05, 0.3)},
      {"photodiode at the trap's corner",
       {Kind::photodiode, 1, k / (2 * std::numbers::pi), 0.5},
       0,
       photodiode(k / (2 * std::numbers::pi), 0.5)},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    for (const std::size_t m : {1, 2, 4, 8}) {
      const double direct = allanFromCovariance(m, t.covariance);
      EXPECT_NEAR(allanModel(m, c, v, t.detector, t.floorVariance), direct, 2e-4 * direct) << m;
    }
  }
}

TEST(AllanDetectors, TheTrapIsReadThroughTheDetectorFromTracesMadeInTheTimeDomain) {
  struct Case {
    const char* name;
    AllanDetector detector;
    double rate, third;  // the trace's third parameter: the floor's 2σ², or f_d
    std::vector<double> trace;
  };
  constexpr double variance = 10, alpha = 0.3;
  constexpr std::size_t n = 1 << 16;
  // The exposure drawn exactly; the floor's and the diode's traces moved in 64 steps a sample.
  const Case cases[] = {
      {"camera, full frame",
       {Kind::exposure, 1.0},
       0.3,
       0,
       trap_traces::exposed(0.3, variance, 1.0, n, 61)},
      {"noise floor of a tenth",
       {Kind::floor},
       0.01,
       2,
       trap_traces::recorded(DetectorModel::floor, 0.01, variance, 2, 0, n, 62, 64)},
      {"photodiode",
       {Kind::photodiode, 1, 0.05, alpha},
       0.05,
       0.05,
       trap_traces::recorded(DetectorModel::photodiode, 0.05, variance, 0.05, alpha, n, 63, 64)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const AllanVariance a = allanVariance(k.trace);
    const AllanEstimate e = estimateAllan(a, 0, k.detector);
    ASSERT_TRUE(e.fit.valid) << e.fit.whyNot;
    EXPECT_EQ(e.fit.detector.kind, k.detector.kind);
    EXPECT_NEAR(e.fit.stiffness, k.rate, 3 * e.fit.stiffnessError);
    EXPECT_NEAR(e.fit.diffusion, k.rate * variance, 3 * e.fit.diffusionError);
    EXPECT_LT(e.fit.stiffnessError, 0.1 * k.rate);
    if (k.detector.kind == Kind::floor) {
      EXPECT_NEAR(e.fit.floorVariance, k.third / 2, 3 * e.fit.floorVarianceError);
      EXPECT_LT(e.fit.floorVarianceError, 0.1 * k.third / 2);
      EXPECT_EQ(e.fit.degreesOfFreedom, e.fit.points - 3);
    } else {
      EXPECT_TRUE(isMissing(e.fit.floorVariance));
    }
    // Read as the position itself, the same trace gives the trap far off, or (past a floor)
    // only from longer averages and less precisely.
    const AllanEstimate plain = estimateAllan(a);
    ASSERT_TRUE(plain.fit.valid);
    const bool off = std::abs(plain.fit.stiffness - k.rate) > 4 * plain.fit.stiffnessError;
    const bool looser = plain.fit.minTau >= 4 * e.fit.minTau &&
                        plain.fit.stiffnessError > 1.2 * e.fit.stiffnessError;
    EXPECT_TRUE(off || looser) << plain.fit.stiffness << " ± " << plain.fit.stiffnessError;
  }
}

}  // namespace
}  // namespace lighttrap::estimators
