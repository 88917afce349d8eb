// The estimators on synthetic traces whose answers are known: a sampled Ornstein–Uhlenbeck
// process x(n+1) = c·x(n) + s·ξ(n) has variance s²/(1 − c²), integrated time (1 + c)/(1 − c),
// relaxation rate 1 − c and, sampled, an exactly Lorentzian-like spectrum.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "estimators/blocking.hpp"
#include "estimators/drift.hpp"
#include "estimators/equipartition.hpp"
#include "estimators/histogram.hpp"
#include "estimators/line_fit.hpp"
#include "estimators/lorentzian.hpp"
#include "estimators/settle.hpp"
#include "estimators/spectrum.hpp"
#include "estimators/statistics.hpp"

namespace lighttrap::estimators {
namespace {

// Drawing the first value with the stationary deviation s/√(1 − c²) makes a burn-in unnecessary:
// c²V + s² = V holds from sample 0 on. It needs |c| < 1. A given seed repeats the same trace, so
// the tolerances below are tested on fixed numbers, not fresh luck at each run.
std::vector<double> ouTrace(double c, double s, std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> x(n);
  double v = s / std::sqrt(1 - c * c) * noise(random);  // start in the stationary state
  for (double& sample : x) {
    sample = v;
    v = c * v + s * noise(random);
  }
  return x;
}

// The step d[i] leads from x[i] to x[i + 1], so the last sample has none and the result is one
// shorter. The trace must hold at least one sample, since size() − 1 is unsigned and would wrap on
// an empty one.
std::vector<double> steps(const std::vector<double>& x) {
  std::vector<double> d(x.size() - 1);
  for (std::size_t i = 0; i + 1 < x.size(); ++i) d[i] = x[i + 1] - x[i];
  return d;
}

/// Everything the tool estimates from one zero-force trace.
struct Estimates {
  MeanEstimate mean;
  LorentzianFit spectrum;
  DriftFit drift;
};

// Works in units of one sample: the rate is per sample, and the spectrum is fitted over the whole
// band up to 0.5, the Nyquist frequency.
Estimates estimate(const std::vector<double>& x, std::size_t binsPerBlock) {
  Estimates e;
  e.mean = estimateMean(x);
  e.spectrum = fitLorentzian(blockSpectrum(periodogram(x), binsPerBlock), 0.0, 0.5);
  const std::vector<double> d = steps(x);
  // The last position is dropped so that each remaining one is paired with the step that leaves
  // it.
  e.drift = fitDrift(std::span(x).first(d.size()), d);
  return e;
}

struct OuCase {
  double c, s;
  std::size_t n;
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing case in place of
// the struct's raw bytes.
void PrintTo(const OuCase& k, std::ostream* os) {
  *os << "c=" << k.c << " s=" << k.s << " N=" << k.n;
}

class OuRecovery : public ::testing::TestWithParam<OuCase> {};

// For c = 0.9, s = 2 the truths are variance 4/0.19 ≈ 21.05, integrated time 19, rate 0.1,
// diffusion s²/2 = 2 and noise variance 4. The tolerance is four of the estimator's own errors, so
// a bias fails and so does an error quoted much too small; one quoted too large would pass here.
TEST_P(OuRecovery, EveryEstimatorFindsTheTruthWithinFourErrors) {
  const auto [c, s, n] = GetParam();
  const Estimates e = estimate(ouTrace(c, s, n, 7), 64);
  const double variance = s * s / (1 - c * c);
  const double tauInt = (1 + c) / (1 - c);
  EXPECT_NEAR(e.mean.mean, 0.0, 4 * e.mean.standardError);
  EXPECT_NEAR(e.mean.variance, variance, 4 * e.mean.varianceError);
  EXPECT_TRUE(e.mean.time.converged);
  EXPECT_NEAR(e.mean.time.tauInt, tauInt, 4 * e.mean.time.error);
  ASSERT_TRUE(e.spectrum.valid);
  EXPECT_NEAR(e.spectrum.rate, 1 - c, 4 * e.spectrum.rateError);
  EXPECT_NEAR(e.spectrum.diffusion, s * s / 2, 4 * e.spectrum.diffusionError);
  EXPECT_GT(e.spectrum.backing, 0.001);
  ASSERT_TRUE(e.drift.valid);
  EXPECT_NEAR(e.drift.rate, 1 - c, 4 * e.drift.rateError);
  // Held to a fixed 5 %. The variance of n independent kicks scatters by √(2/n), 1.1 % for the
  // shortest case of 16384 samples, so this leaves more than four deviations.
  EXPECT_NEAR(e.drift.noiseVariance, s * s, 0.05 * s * s);
}

// The length grows with the memory so that each case keeps hundreds of independent samples: N/τ is
// about 5461, 3449, 1317 and 525 for integrated times of 3, 19, 199 and 1999.
INSTANTIATE_TEST_SUITE_P(Cases, OuRecovery,
                         ::testing::Values(OuCase{0.5, 1.0, 1 << 14}, OuCase{0.9, 2.0, 1 << 16},
                                           OuCase{0.99, 1.0, 1 << 18},
                                           OuCase{0.999, 0.5, 1 << 20}));

TEST(OuRecovery, ErrorsAreHonestOverSeeds) {
  // With honest errors the truth lies within 2σ in 95 % of traces: allow 15 of 20.
  constexpr double c = 0.98, s = 1.0;
  constexpr int seeds = 20;
  int meanHits = 0, varianceHits = 0, rateHits = 0, driftHits = 0;
  for (int seed = 0; seed < seeds; ++seed) {
    const Estimates e = estimate(ouTrace(c, s, 1 << 16, 100 + seed), 32);
    // Each comparison adds 0 or 1. One against a NaN is false, so an estimate without a value or
    // an error counts as a miss.
    meanHits += std::abs(e.mean.mean) < 2 * e.mean.standardError;
    varianceHits += std::abs(e.mean.variance - s * s / (1 - c * c)) < 2 * e.mean.varianceError;
    rateHits += std::abs(e.spectrum.rate - (1 - c)) < 2 * e.spectrum.rateError;
    driftHits += std::abs(e.drift.rate - (1 - c)) < 2 * e.drift.rateError;
  }
  // An honest 2σ error gives 19 hits of 20 on average; fewer than 15 would come up by chance about
  // three times in ten thousand.
  EXPECT_GE(meanHits, 15);
  EXPECT_GE(varianceHits, 15);
  EXPECT_GE(rateHits, 15);
  EXPECT_GE(driftHits, 15);
  // And not inflated: errors three times too large would put nearly every one within 2σ/3.
  int tightRate = 0;
  // The same seeds give the same traces as above, so both bounds judge the same fits.
  for (int seed = 0; seed < seeds; ++seed) {
    const Estimates e = estimate(ouTrace(c, s, 1 << 16, 100 + seed), 32);
    // Honest errors put about half the fits within 0.67σ, some 10 of 20; errors three times too
    // large would widen that to two true deviations and some 19 of 20. The limit of 17 lies
    // between.
    tightRate += std::abs(e.spectrum.rate - (1 - c)) < 0.67 * e.spectrum.rateError;
  }
  EXPECT_LE(tightRate, 17);
}

// The truth here is −ln c = 0.01005, not 1 − c = 0.01: the correlation over L samples is c^L, and
// −ln(c^L)/L is the same for every lag. At lag 100 the correlation has already fallen to 0.37.
TEST(DriftAtLag, FindsTheRatePerSampleFromLongSteps) {
  constexpr double c = 0.99;
  const std::vector<double> x = ouTrace(c, 1.0, 1 << 20, 17);
  for (std::size_t lag : {1U, 20U, 100U}) {
    const DriftFit fit = fitDriftAtLag(x, lag);
    ASSERT_TRUE(fit.valid);
    EXPECT_NEAR(fit.rate, -std::log(c), 4 * fit.rateError) << lag;
  }
}

TEST(LorentzianFit, NearTheCornerIgnoresWhatShapesTheSpectrumFarAbove) {
  // A white floor far above the corner, as coloured noise adds: the full fit is pulled off,
  // the fit held near the corner is not.
  constexpr double c = 0.995;
  std::vector<double> x = ouTrace(c, 1.0, 1 << 20, 19);
  std::mt19937_64 random(23);
  std::normal_distribution<double> noise(0.0, 3.0);
  // The added variance of 9 is small beside the process's own 100, but its flat floor exceeds the
  // process's spectrum above f ≈ 0.05. At five corners, f ≈ 0.004, the process still stands near
  // 1500 against 9.
  for (double& v : x) v += noise(random);
  const BlockedSpectrum blocked = blockSpectrum(periodogram(x), 32);
  const LorentzianFit full = fitLorentzian(blocked, 0.0, 0.5);
  const LorentzianFit near = fitLorentzianNearCorner(blocked, 0.0, 0.5, 5.0);
  ASSERT_TRUE(near.valid);
  // Checks that the floor really spoils the full fit; otherwise the good result near the corner
  // would prove nothing.
  EXPECT_GT(std::abs(full.rate - (1 - c)), 5 * full.rateError);
  EXPECT_NEAR(near.rate, 1 - c, 4 * near.rateError);
  EXPECT_LE(near.fitMax, 5.0 * near.cornerFrequency * 1.05);  // set by the round before
}

// Both lengths give 500 bins. The first lies at 1/n, not at zero, so the mean is left out and the
// sum can equal the variance.
TEST(Periodogram, SumsToTheVarianceForEvenAndOddLengths) {
  for (std::size_t n : {1000U, 1001U}) {
    const std::vector<double> x = ouTrace(0.7, 1.0, n, 3);
    const Spectrum p = periodogram(x);
    ASSERT_EQ(p.power.size(), n / 2);
    double total = 0;
    // The bins are 1/n apart, so this sums power density times bin width.
    for (double v : p.power) total += v / static_cast<double>(n);
    // An odd length has no Nyquist bin, so its folded sum is the whole variance too.
    EXPECT_NEAR(total, variance(x), 1e-12 * variance(x)) << n;
    EXPECT_DOUBLE_EQ(p.frequency.front(), 1.0 / static_cast<double>(n));
  }
}

TEST(Autocorrelation, FallsAsCToTheLag) {
  const std::vector<double> x = ouTrace(0.9, 1.0, 1 << 18, 5);
  const std::vector<double> rho = autocorrelation(x, 20);
  // Lags 0 to 20 inclusive make 21 entries.
  ASSERT_EQ(rho.size(), 21U);
  EXPECT_DOUBLE_EQ(rho[0], 1.0);
  for (std::size_t k : {1U, 5U, 10U}) EXPECT_NEAR(rho[k], std::pow(0.9, k), 0.02) << k;
  const std::vector<double> flat(100, 3.0);
  // A constant trace has no variance to divide by; the result is fixed as 1 at lag 0 and 0 beyond,
  // not NaN.
  EXPECT_EQ(autocorrelation(flat, 5), (std::vector<double>{1, 0, 0, 0, 0, 0}));
}

TEST(LorentzianFit, ABandLimitedRangeStillFindsTheCorner) {
  // A fit that stops well below Nyquist, as the tool's does under a filter knee.
  constexpr double c = 0.995;
  const std::vector<double> x = ouTrace(c, 1.0, 1 << 20, 11);
  // The corner is at 0.005/2π ≈ 0.0008, so the range ends some 25 corners up. Blocks of 50 bins
  // are 50/2^20 ≈ 0.00005 wide, which leaves about 16 of them below the corner to show the
  // plateau.
  const LorentzianFit fit = fitLorentzian(blockSpectrum(periodogram(x), 50), 0.0, 0.02);
  ASSERT_TRUE(fit.valid);
  EXPECT_NEAR(fit.rate, 1 - c, 4 * fit.rateError);
  // 1 − c and −ln c differ by 0.25 % here, well inside the 1 % allowed.
  EXPECT_NEAR(fit.rate, 2 * std::numbers::pi * fit.cornerFrequency, 0.01 * fit.rate);
  EXPECT_LT(fit.fitMax, 0.5);
}

TEST(LorentzianFit, RejectsTooFewPoints) {
  // Two points for two unknowns, rate and diffusion, are refused, whereas fitLine below accepts
  // two points and only withholds its errors.
  const BlockedSpectrum two{{0.1, 0.2}, {1.0, 0.5}, {0.1, 0.05}, 10};
  EXPECT_FALSE(fitLorentzian(two, 0.0, 0.5).valid);
}

TEST(ChiSquareTail, MatchesKnownQuantiles) {
  // Exact to the table's digits, down to one and two degrees of freedom, where a normal
  // approximation is a few per cent off.
  struct Quantile {
    double chi2;
    std::size_t dof;
    double tail;
  };
  // Two degrees of freedom can be checked by hand: the tail is exp(−χ²/2), and exp(−2.9957) =
  // 0.05.
  for (const auto [chi2, dof, tail] :
       {Quantile{3.841459, 1, 0.05}, Quantile{5.991465, 2, 0.05}, Quantile{18.307038, 10, 0.05},
        Quantile{124.342113, 100, 0.05}, Quantile{9.341818, 10, 0.5},
        Quantile{135.806723, 100, 0.01}}) {
    EXPECT_NEAR(chiSquareTail(chi2, dof), tail, 1e-6) << chi2 << " " << dof;
  }
}

TEST(KneeFrequency, FindsWhereTheFilteredSpectrumStaysLow) {
  BlockedSpectrum reference, filtered;
  // Frequencies run from 0.01 to 0.20. The product 0.01 · 12 need not match the literal 0.12 to
  // the last bit, hence the 1e-9 of slack in the comparison below.
  for (int i = 0; i < 20; ++i) {
    const double f = 0.01 * (i + 1);
    reference.frequency.push_back(f);
    filtered.frequency.push_back(f);
    reference.power.push_back(1.0);
    // One noisy dip at 0.05, then a real drop from 0.12.
    filtered.power.push_back(i == 4 ? 0.5 : (f >= 0.12 - 1e-9 ? 0.3 : 1.0));
  }
  // At a threshold of 0.8 the dip to 0.5 does not count, because the next ratio is back at 1; from
  // 0.12 on it stays at 0.3.
  EXPECT_DOUBLE_EQ(kneeFrequency(filtered, reference, 0.8), 0.12);
  // A spectrum that does not fall gives the last frequency, not a missing value.
  EXPECT_DOUBLE_EQ(kneeFrequency(reference, reference, 0.8), 0.2);
}

TEST(LineFit, RecoversAnExactLineAndItsTextbookErrors) {
  const std::vector<double> x{-2, -1, 0, 1, 2};
  const std::vector<double> y{2.0, 1.75, 1.5, 1.25, 1.0};  // 1.5 − 0.25·x
  const std::vector<double> sigma(5, 0.1);
  const LineFit fit = fitLine(x, y, sigma);
  ASSERT_TRUE(fit.valid);
  EXPECT_NEAR(fit.slope, -0.25, 1e-12);
  EXPECT_NEAR(fit.intercept, 1.5, 1e-12);
  EXPECT_NEAR(fit.slopeError, 0.1 / std::sqrt(10.0), 1e-12);  // σ/√Σ(x − x̄)²
  // The x values are centred on zero, so the intercept's error is just σ/√n; the test far from the
  // origin covers the other term.
  EXPECT_NEAR(fit.interceptError, 0.1 / std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(fit.chiSquare, 0.0, 1e-12);
  EXPECT_EQ(fit.degreesOfFreedom, 3U);
}

TEST(LineFit, WeightsFollowTheErrorsAndChiSquareFollowsTheScatter) {
  std::mt19937_64 random(9);
  std::normal_distribution<double> noise;
  double chi2 = 0;
  std::size_t dof = 0;
  int hits = 0;
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<double> x, y, sigma;
    for (int i = 0; i < 12; ++i) {
      const double s = 0.05 * (1 + i % 3);  // unequal errors
      x.push_back(i);
      sigma.push_back(s);
      y.push_back(3 + 0.5 * i + s * noise(random));
    }
    const LineFit fit = fitLine(x, y, sigma);
    chi2 += fit.chiSquare;
    dof += fit.degreesOfFreedom;
    hits += std::abs(fit.slope - 0.5) < 2 * fit.slopeError;
  }
  // Each trial has 12 − 2 = 10 degrees of freedom, 400 in all, so the ratio scatters by √(2/400) ≈
  // 0.07. Ignoring the unequal errors of 0.05, 0.10 and 0.15 would show here.
  EXPECT_NEAR(chi2 / static_cast<double>(dof), 1.0, 0.15);
  EXPECT_GE(hits, 34);
  // With both points at the same x, Σ(x − x̄)² is zero and no slope exists.
  EXPECT_FALSE(
      fitLine(std::vector<double>{1, 1}, std::vector<double>{0, 1}, std::vector<double>{1, 1})
          .valid);
}

TEST(LineFit, FarFromTheOriginTheInterceptCarriesTheCentresLever) {
  // x centred on 12: σ(intercept)² = σ²(1/n + x̄²/Σ(x − x̄)²), cov = −x̄·σ²/Σ(x − x̄)²; over
  // draws the intercepts scatter by that error and co-vary with the slopes by that covariance.
  const std::vector<double> x{10, 11, 12, 13, 14};
  const std::vector<double> sigma(5, 0.1);
  std::mt19937_64 random(31);
  std::normal_distribution<double> noise;
  double sumI = 0, sumS = 0, sumII = 0, sumIS = 0;
  constexpr int draws = 4000;
  // Declared outside the loop because the last fit is used after it. Its errors and covariance
  // depend on x and sigma alone, so any draw would serve.
  LineFit fit;
  for (int d = 0; d < draws; ++d) {
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = 2 - 0.5 * x[i] + 0.1 * noise(random);
    fit = fitLine(x, y, sigma);
    sumI += fit.intercept, sumS += fit.slope;
    sumII += fit.intercept * fit.intercept, sumIS += fit.intercept * fit.slope;
  }
  // 1/n = 0.2 and x̄²/Σ(x − x̄)² = 144/10 give 0.1·√14.6 ≈ 0.38, twelve times the slope's error of
  // 0.032.
  EXPECT_NEAR(fit.interceptError, 0.1 * std::sqrt(0.2 + 144.0 / 10), 1e-12);
  EXPECT_NEAR(fit.slopeError, 0.1 / std::sqrt(10.0), 1e-12);
  EXPECT_NEAR(fit.covariance, -12 * 0.01 / 10, 1e-12);
  const double meanI = sumI / draws, meanS = sumS / draws;
  // A deviation taken from 4000 draws is itself uncertain by about 1.1 %, and the covariance below
  // by about 2.2 %, so 5 % and 8 % leave room for chance.
  EXPECT_NEAR(std::sqrt(sumII / draws - meanI * meanI), fit.interceptError,
              0.05 * fit.interceptError);
  EXPECT_NEAR(sumIS / draws - meanI * meanS, fit.covariance, 0.08 * std::abs(fit.covariance));
}

// A line through two points, or a parabola through three, passes through them exactly: the
// coefficients are valid, but no scatter is left to judge them by, so the errors are missing, not
// zero.
TEST(MissingIsMissing, FitsWithoutDegreesOfFreedomQuoteNoError) {
  const std::vector<double> two{1, 2}, three{-1, 0, 1};
  const LineFit line = fitLine(two, std::vector<double>{3, 5}, std::vector<double>{0.1, 0.1});
  EXPECT_TRUE(line.valid);
  EXPECT_DOUBLE_EQ(line.slope, 2.0);
  EXPECT_EQ(line.degreesOfFreedom, 0U);
  EXPECT_TRUE(isMissing(line.slopeError) && isMissing(line.interceptError) &&
              isMissing(line.covariance));
  const ParabolaFit parabola =
      fitParabola(three, std::vector<double>{1, 0, 1}, std::vector<double>{0.1, 0.1, 0.1});
  EXPECT_TRUE(parabola.valid);
  EXPECT_TRUE(isMissing(parabola.c2Error));
  EXPECT_TRUE(isMissing(chiSquareTail(0.0, 0)));
  EXPECT_TRUE(isMissing(chiSquareTail(-1.0, 3)));
}

TEST(Equipartition, DividesAnIndependentDByTheVarianceAndComparesToAGivenStiffness) {
  // Relative errors of 0.01 and 0.02 combine to 0.0224, so the stiffness is 20 ± 0.447. The given
  // stiffness adds 0.42/21 = 0.02, which makes the ratio 0.952 ± 0.029.
  const Equipartition e = equipartition(0.5, 0.005, 0.025, 0.0005, 21.0, 0.42);
  ASSERT_TRUE(e.valid);
  EXPECT_DOUBLE_EQ(e.stiffness, 20.0);
  EXPECT_NEAR(e.stiffnessError, 20 * std::hypot(0.01, 0.02), 1e-12);
  EXPECT_NEAR(e.ratio, 20.0 / 21, 1e-15);
  EXPECT_NEAR(e.ratioError, e.ratio * std::hypot(e.stiffnessError / 20, 0.02), 1e-15);
  const Equipartition alone = equipartition(0.5, 0.005, 0.025, 0.0005);
  EXPECT_TRUE(alone.valid);
  EXPECT_TRUE(isMissing(alone.ratio) && isMissing(alone.ratioError));
  EXPECT_TRUE(isMissing(equipartition(0.5, missing, 0.025, 0.0005).stiffnessError));
  // A missing or negative D and a zero or missing variance each make the whole result invalid, the
  // ratio too, although a stiffness to compare with is given.
  for (const auto& [d, v] :
       {std::pair{missing, 0.025}, {0.5, 0.0}, {-0.5, 0.025}, {0.5, missing}}) {
    const Equipartition bad = equipartition(d, 0.005, v, 0.0005, 21.0, 0.42);
    EXPECT_FALSE(bad.valid);
    EXPECT_TRUE(isMissing(bad.stiffness) && isMissing(bad.ratio));
  }
}

TEST(Settled, TakesTheFirstEstimateThatAgreesWithTheNextOnes) {
  struct Case {
    const char* meaning;
    std::vector<double> value, error;
    std::size_t index;
    bool settled;
  };
  // In the second case 2.0 and 1.5 each lie too far from the next value, while 1.0 with error 0.2
  // agrees with 1.05 and 0.95, hence index 2. In the fifth, 1.0 agrees with 1.04 but not with 1.2.
  // If nothing settles, the last index comes back with settled false.
  const Case cases[] = {
      {"flat from the start", {1.0, 1.0, 1.0, 1.0}, {0.1, 0.2, 0.3, 0.4}, 0, true},
      {"stiff at short lags", {2.0, 1.5, 1.0, 1.05, 0.95}, {0.1, 0.1, 0.2, 0.3, 0.4}, 2, true},
      {"missing entries skipped", {5.0, missing, 1.0, 1.0}, {0.1, 0.1, 0.2, 0.3}, 2, true},
      {"never settles", {1.0, 2.0, 3.0, 4.0}, {0.1, 0.1, 0.1, 0.1}, 3, false},
      {"agreeing with the next but not the one after",
       {1.0, 1.04, 1.2, 1.2, 1.2},
       {0.1, 0.1, 0.1, 0.1, 0.1},
       2,
       true},
      {"held against the next two only", {1.0, 1.0, 1.0, 5.0}, {0.1, 0.1, 0.1, 0.1}, 0, true},
  };
  for (const Case& c : cases) {
    const std::optional<Settled> s = settledIndex(c.value, c.error);
    ASSERT_TRUE(s) << c.meaning;
    EXPECT_EQ(s->index, c.index) << c.meaning;
    EXPECT_EQ(s->settled, c.settled) << c.meaning;
  }
  // With no usable entry there is no index at all, which a caller must tell apart from an
  // unsettled last one.
  EXPECT_FALSE(settledIndex(std::vector<double>{missing}, std::vector<double>{0.1}));
}

TEST(Potential, OfAGaussianIsTheParabolaOfItsVariance) {
  std::mt19937_64 random(21);
  constexpr double sd = 4.0, centre = 1.5;
  std::normal_distribution<double> gauss(centre, sd);
  std::vector<double> x(400000);
  for (double& v : x) v = gauss(random);
  const Histogram h = histogram(x, -20, 20, 80);
  EXPECT_EQ(h.total, x.size());
  const Potential u = effectivePotential(h, 100);
  const ParabolaFit fit = fitParabola(u.x, u.energy, u.error);
  ASSERT_TRUE(fit.valid);
  // In units of the thermal energy the potential is (x − centre)²/2V, so c₂ = 1/32 ≈ 0.031.
  EXPECT_NEAR(fit.c2, 1 / (2 * sd * sd), 4 * fit.c2Error);
  EXPECT_NEAR(fit.minimum, centre, 0.05);
  // These draws are independent, so the counts scatter as Poisson and χ² per degree of freedom
  // stays near 1 without thinning.
  EXPECT_LT(fit.chiSquare / static_cast<double>(fit.degreesOfFreedom), 1.6);
}

TEST(Histogram, CountsSamplesOutsideApartAndTheTopEdgeOutside) {
  const std::vector<double> x{-1.0, 0.0, 0.25, 0.5, 0.999, 1.0, 2.0};
  // The range is half-open: 0 is inside, 1.0 is not, and 0.5 on the shared edge goes to the upper
  // bin. That leaves −1, 1 and 2 outside.
  const Histogram h = histogram(x, 0.0, 1.0, 2);
  EXPECT_EQ(h.count, (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(h.outside, 3U);
  EXPECT_EQ(h.centre, (std::vector<double>{0.25, 0.75}));
}

TEST(Histogram, BinsThatUnderflowOrSpanEverythingStillCountEverySample) {
  struct Case {
    const char* name;
    double low, high;
    std::vector<double> x;
  };
  const double most = std::numeric_limits<double>::max();
  // Dividing 5e-324, the smallest positive double, by 40 bins gives a width of zero, and −most to
  // most overflows to infinity. Either would spoil an index computed as (x − low)/width.
  const Case cases[] = {
      {"a width that underflows to zero", 0, 5e-324, {0, 0, 4.9e-324}},
      {"a span past a double", -most, most, {-most, 0, 1e308}},
  };
  for (const Case& c : cases) {
    const Histogram h = histogram(c.x, c.low, c.high, 40);
    std::size_t counted = 0;
    for (std::size_t n : h.count) counted += n;
    // Only the total is checked, not the bin: 4.9e-324 rounds to the same double as the top edge,
    // so it may rightly count as outside.
    EXPECT_EQ(counted + h.outside, c.x.size()) << c.name;
  }
}

TEST(Halves, FlagAShiftedSecondHalfButNotAStationaryTrace) {
  std::vector<double> x = ouTrace(0.9, 1.0, 1 << 16, 13);
  EXPECT_LT(std::abs(compareHalves(x).meanShiftSigma), 4.0);
  EXPECT_LT(std::abs(compareHalves(x).varianceRatioSigma), 4.0);
  // Raises the second half by 1 where the deviation is 2.3. Each half's mean has an error near
  // 0.055, so the shift is about 13 errors of the difference; its positive sign shows that the
  // first half is subtracted from the second.
  for (std::size_t i = x.size() / 2; i < x.size(); ++i) x[i] += 1.0;
  EXPECT_GT(compareHalves(x).meanShiftSigma, 5.0);
}

}  // namespace
}  // namespace lighttrap::estimators
