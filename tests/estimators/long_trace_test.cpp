// The estimators' forms for long traces against their plain forms: the correlation by blocks
// against a direct sum, the window's lags taken as needed against all of them; the Allan
// variance from a ring of prefixes against a whole prefix array, the drift read in place against
// its pairs copied out, the continuum's median selected about a guess against a sort, the line
// finder's continuum against one that sorts every window it takes, the Lorentzian fit's
// likelihood against its sum over the fitted blocks and its fit near the corner against every
// round fitted, and the periodogram and the line removal against FFTW's out-of-place transforms
// of buffers of their own, bit for bit.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

#include "estimators/allan.hpp"
#include "estimators/blocking.hpp"
#include "estimators/chi_square.hpp"
#include "estimators/drift.hpp"
#include "estimators/lines.hpp"
#include "estimators/lorentzian.hpp"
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

/// The Allan variance's block sums over a whole prefix array, each difference divided by m and
/// its block found by a division: the plain form, whose every bit the ring must give.
struct PlainAllan {
  std::vector<std::vector<double>> sum, terms;
};

PlainAllan plainAllan(const std::vector<double>& x, std::size_t blocks) {
  PlainAllan a;
  const std::size_t n = x.size();
  double centre = 0;
  for (double v : x) centre += v;
  centre /= static_cast<double>(n);
  std::vector<long double> prefix(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + (x[i] - centre);
  for (std::size_t m = 1; 4 * m * blocks <= n; m *= 2) {
    std::vector<double> sum(blocks, 0), terms(blocks, 0);
    const auto width = static_cast<long double>(m);
    for (std::size_t i = 0; i + 2 * m <= n; ++i) {
      const long double d = (prefix[i + 2 * m] - 2 * prefix[i + m] + prefix[i]) / width;
      const std::size_t b = std::min(blocks - 1, i * blocks / n);
      sum[b] += static_cast<double>(d * d);
      terms[b] += 1;
    }
    a.sum.push_back(sum);
    a.terms.push_back(terms);
  }
  return a;
}

TEST(AllanVariance, TheRingOfPrefixesGivesThePlainSumsBitForBit) {
  struct Case {
    const char* name;
    std::size_t samples, blocks;
    double relaxation, offset;  // per sample; a level far from zero, in standard deviations
  };
  const Case cases[] = {
      {"the shortest trace taken", 16 * 32, 32, 0.05, 0},
      {"blocks that do not divide the length", 40000 + 37, 32, 0.05, 0},
      {"differences longer than a chunk", 3 * 65536 + 11, 8, 0.001, 0},
      {"far from zero: the prefix's low bits matter", 50001, 32, 0.02, 1e6},
      {"white noise, an odd block count", 30011, 7, 50.0, 0},
      {"two blocks", 4099, 2, 0.01, 3},
  };
  for (const Case& c : cases) {
    std::vector<double> x = trap_traces::trace({c.relaxation, 1.0, 1.0}, c.samples, 29);
    const double level = c.offset * std::sqrt(variance(x));
    for (double& v : x) v += level;
    const AllanVariance a = allanVariance(x, 1.0, c.blocks);
    const PlainAllan plain = plainAllan(x, c.blocks);
    ASSERT_EQ(a.blockSum.size(), plain.sum.size()) << c.name;
    for (std::size_t k = 0; k < plain.sum.size(); ++k) {
      EXPECT_EQ(a.blockSum[k], plain.sum[k]) << c.name << ", m = " << a.cluster[k];
      EXPECT_EQ(a.blockTerms[k], plain.terms[k]) << c.name << ", m = " << a.cluster[k];
    }
  }
}

/// The drift over `lag` with its pairs copied out and regressed as written down: the plain
/// form, whose every bit the pairs read in place must give.
DriftFit plainDriftAtLag(const std::vector<double>& x, std::size_t lag) {
  std::vector<double> from, drift;
  for (std::size_t i = 0; i + lag < x.size(); i += lag) {
    from.push_back(x[i]);
    drift.push_back(x[i + lag] - x[i]);
  }
  DriftFit fit;
  const std::size_t n = from.size();
  if (n < 3) return fit;
  const double mx = mean(from), md = mean(drift);
  double sxx = 0, sxd = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxx += (from[i] - mx) * (from[i] - mx);
    sxd += (from[i] - mx) * (drift[i] - md);
  }
  if (!(sxx > 0)) return fit;
  const double rate = -sxd / sxx;
  double rss = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = drift[i] - md + rate * (from[i] - mx);
    rss += r * r;
  }
  fit.noiseVariance = rss / static_cast<double>(n - 2);
  fit.restPoint = rate != 0 ? mx + md / rate : mx;
  const double decay = 1 - rate;
  if (!(decay > 0)) return fit;
  const auto l = static_cast<double>(lag);
  fit.rateError = std::sqrt(fit.noiseVariance / sxx) / (decay * l);
  fit.rate = -std::log(decay) / l;
  fit.valid = true;
  return fit;
}

TEST(DriftAtLag, ThePairsReadInPlaceGiveThePlainFitBitForBit) {
  struct Case {
    const char* name;
    std::size_t samples, lag;
    double relaxation;  // per sample
  };
  const Case cases[] = {
      {"one sample", 100000, 1, 0.05},
      {"a lag that does not divide the length", 100003, 7, 0.05},
      {"a long lag", 65536, 1024, 0.001},
      {"three pairs, the fewest fitted", 40, 12, 0.05},
      {"two pairs, too few", 30, 12, 0.05},
  };
  for (const Case& c : cases) {
    const std::vector<double> x = trap_traces::trace({c.relaxation, 1.0, 1.0}, c.samples, 31);
    const DriftFit fit = fitDriftAtLag(x, c.lag), plain = plainDriftAtLag(x, c.lag);
    EXPECT_EQ(fit.valid, plain.valid) << c.name;
    if (!plain.valid) continue;
    EXPECT_EQ(fit.rate, plain.rate) << c.name;
    EXPECT_EQ(fit.rateError, plain.rateError) << c.name;
    EXPECT_EQ(fit.restPoint, plain.restPoint) << c.name;
    EXPECT_EQ(fit.noiseVariance, plain.noiseVariance) << c.name;
  }
}

TEST(TransformPlans, APlanKeptForItsLengthGivesThePeriodogramBitForBit) {
  // Lengths in turn through one set of plans, each length again after another: every
  // periodogram as one planned for itself, the shared plan run on another transform's buffers.
  const std::size_t lengths[] = {4096, 1000, 4096, 997, 1000, 2 * 3 * 5 * 7 * 11, 997};
  TransformPlans plans;
  for (std::size_t n : lengths) {
    const std::vector<double> x = trap_traces::trace({0.05, 1.0, 1.0}, n, n);
    const Spectrum kept = periodogram(x, &plans), alone = periodogram(x);
    EXPECT_EQ(kept.samples, alone.samples) << n;
    EXPECT_EQ(kept.frequency, alone.frequency) << n;
    EXPECT_EQ(kept.power, alone.power) << n;
  }
  plans.clear();
  const std::vector<double> x = trap_traces::trace({0.05, 1.0, 1.0}, 1000, 5);
  EXPECT_EQ(periodogram(x, &plans).power, periodogram(x).power) << "planned again after clear";
}

/// A real trace's transform in place, on a buffer of n + 2 doubles and plans of its own: the
/// form whose bits the periodogram and the line removal give. Out of place FFTW plans other
/// algorithms at most even lengths, whose bits differ (by up to 2·10⁻¹¹ of a bin's power).
struct PlainTransform {
  explicit PlainTransform(std::size_t size)
      : real(fftw_alloc_real(2 * (size / 2 + 1))), complex(reinterpret_cast<fftw_complex*>(real)) {
    forward = fftw_plan_dft_r2c_1d(static_cast<int>(size), real, complex, FFTW_ESTIMATE);
    backward = fftw_plan_dft_c2r_1d(static_cast<int>(size), complex, real, FFTW_ESTIMATE);
  }
  PlainTransform(const PlainTransform&) = delete;
  PlainTransform& operator=(const PlainTransform&) = delete;
  ~PlainTransform() {
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
    fftw_free(real);
  }
  double* real;
  fftw_complex* complex;
  fftw_plan forward, backward;
};

TEST(Periodogram, IsTheInPlaceTransformBitForBit) {
  // Powers of two, a length of the 2·5 family as recordings have, twice a prime (Bluestein's
  // algorithm inside) and a power of three: FFTW chooses its algorithm by the length.
  const std::size_t lengths[] = {4096, 1 << 20, 1000000, 2 * std::size_t{999983}, 1594323};
  for (std::size_t n : lengths) {
    const std::vector<double> x = trap_traces::trace({0.05, 1.0, 1.0}, n, n);
    PlainTransform t(n);
    const double m = mean(x);
    for (std::size_t i = 0; i < n; ++i) t.real[i] = x[i] - m;
    fftw_execute(t.forward);
    const Spectrum s = periodogram(x);
    ASSERT_EQ(s.power.size(), n / 2) << n;
    std::size_t differing = 0;
    for (std::size_t k = 1; k <= n / 2; ++k) {
      const double fold = (2 * k == n) ? 1.0 : 2.0;
      const std::complex<double> c{t.complex[k][0], t.complex[k][1]};
      if (s.power[k - 1] != fold * std::norm(c) / static_cast<double>(n)) ++differing;
    }
    EXPECT_EQ(differing, 0U) << n << " points";
  }
}

TEST(LineRemoval, IsTheInPlaceTransformsBitForBit) {
  // A band of bins cleared, the inverse in place too.
  const std::size_t lengths[] = {4096, 1 << 20, 1000000, 2 * std::size_t{999983}, 1594323};
  for (std::size_t n : lengths) {
    const std::vector<double> x = trap_traces::trace({0.05, 1.0, 1.0}, n, n + 1);
    const FrequencyRange band{0.1, 0.1 + 64.0 / static_cast<double>(n)};
    PlainTransform t(n);
    const double m = mean(x);
    for (std::size_t i = 0; i < n; ++i) t.real[i] = x[i] - m;
    fftw_execute(t.forward);
    const auto count = static_cast<double>(n);
    const MergedRanges lines = mergeRanges(std::vector<FrequencyRange>{band});
    for (std::size_t k = 1; k <= n / 2; ++k) {
      if (excluded(static_cast<double>(k) / count, lines)) t.complex[k][0] = t.complex[k][1] = 0;
    }
    fftw_execute(t.backward);
    const std::vector<double> clean = removeLines(x, std::vector<FrequencyRange>{band});
    ASSERT_EQ(clean.size(), n) << n;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (clean[i] != m + t.real[i] / count) ++differing;
    }
    EXPECT_EQ(differing, 0U) << n << " points";
  }
}

/// The line finder's continuum with every window's median taken by sorting it, each joined
/// stretch's two ends taken afresh: the plain form, whose every bit the selection must give.
LineContinuum plainContinuum(const std::vector<double>& power, std::size_t window) {
  const std::size_t n = power.size(), half = std::max<std::size_t>(window / 2, 1);
  const std::size_t stride = std::max<std::size_t>(half / 4, 1);
  LineContinuum c{std::vector<double>(n), std::vector<std::size_t>(n)};
  const auto median = [&](std::size_t lo, std::size_t hi) {
    std::vector<double> v(power.begin() + static_cast<std::ptrdiff_t>(lo),
                          power.begin() + static_cast<std::ptrdiff_t>(hi));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2] / std::numbers::ln2;
  };
  const auto at = [&](std::size_t k) {
    const std::size_t h = std::min({half, k, n - 1 - k});
    const double centred = median(k - h, k + h + 1);
    const std::size_t lo = k > half ? k - half : 0, hi = std::min(n, k + half + 1);
    const double full = h == half ? centred : median(lo, hi);
    c.width[k] = h < half && full >= centred ? hi - lo : 2 * h + 1;
    return std::max(full, centred);
  };
  const std::size_t top = n > half ? n - half : 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (k < half || k >= top) {
      c.level[k] = at(k);
      continue;
    }
    const std::size_t from = half + (k - half) / stride * stride;
    const std::size_t to = std::min(from + stride, top);
    const double a = at(from), b = at(to);
    const std::size_t width = c.width[from];
    const double t = static_cast<double>(k - from) / static_cast<double>(to - from);
    c.level[k] = a + t * (b - a);
    c.width[k] = width;
  }
  return c;
}

TEST(LineContinuum, EachStretchJoinedFromItsNeighboursMediansGivesThePlainContinuumBitForBit) {
  std::mt19937_64 random(11);
  std::exponential_distribution<double> scatter(1.0);
  struct Case {
    const char* name;
    std::size_t bins, window;
  };
  const Case cases[] = {
      {"the default window, a length off the stride", 5003, 101},
      {"a window whose stride is one bin", 300, 11},
      {"the narrowest window", 50, 3},
      {"a window of an even count", 2000 + 7, 40},
      {"exactly two half-windows", 100, 101},
      {"two half-windows and one", 101, 101},
      {"shorter than a window", 60, 101},
  };
  for (const Case& c : cases) {
    std::vector<double> power(c.bins);
    for (std::size_t k = 0; k < c.bins; ++k)
      power[k] = scatter(random) * (1 + 100.0 / static_cast<double>(k + 1));  // a slope
    if (c.bins > 500) power[c.bins / 3] *= 1000;                              // a line
    const LineContinuum got = lineContinuum(power, c.window);
    const LineContinuum plain = plainContinuum(power, c.window);
    EXPECT_EQ(got.level, plain.level) << c.name;
    EXPECT_EQ(got.width, plain.width) << c.name;
  }
}

TEST(LorentzianFit, ItsLikelihoodIsTheSumOverTheFittedBlocksAtItsValues) {
  struct Case {
    const char* name;
    std::size_t samples, bins;
    double relaxation, top;  // per sample; the fit's ceiling in cycles per sample
  };
  const Case cases[] = {
      {"the whole spectrum", 1 << 16, 8, 0.05, 0.5},
      {"a range near the corner", 1 << 16, 8, 0.05, 0.03},
      {"single bins", 1 << 14, 1, 0.2, 0.5},
  };
  for (const Case& c : cases) {
    const std::vector<double> x = trap_traces::trace({c.relaxation, 1.0, 1.0}, c.samples, 37);
    const BlockedSpectrum s = blockSpectrum(periodogram(x), c.bins);
    const LorentzianFit fit = fitLorentzian(s, 0.0, c.top);
    ASSERT_TRUE(fit.valid) << c.name << ": " << fit.whyNot;
    double sum = 0;
    for (std::size_t i = 0; i < s.frequency.size(); ++i) {
      if (s.frequency[i] > c.top) continue;
      sum += gammaLogLikelihood(s.power[i], lorentzianPower(fit, s.frequency[i]),
                                static_cast<double>(c.bins));
    }
    EXPECT_EQ(fit.logLikelihood, sum) << c.name;
  }
}

TEST(LineFinder, EachBinIsJudgedByTheThresholdOfItsOwnWindow) {
  // A flat spectrum of 1000 bins: its continuum is 1/ln 2 everywhere, over 101 bins in the
  // middle and over 52 at the second and the last but one bin, whose thresholds are 13.01 and
  // 14.70 continua. Peaks there of a given height.
  struct Case {
    const char* name;
    double excess;  // in continua
    std::vector<std::size_t> found;
  };
  const Case cases[] = {
      {"between the middle's threshold and the ends'", 13.8, {500}},
      {"above both", 14.9, {1, 500, 998}},
      {"below both", 12.9, {}},
  };
  for (const Case& c : cases) {
    Spectrum s;
    for (std::size_t k = 0; k < 1000; ++k) {
      s.frequency.push_back(static_cast<double>(k + 1) / 2000);
      s.power.push_back(1.0);
    }
    for (const std::size_t k : {1, 500, 998}) s.power[k] = c.excess / std::numbers::ln2;
    const std::vector<SpectralLine> lines = findLines(s);
    std::vector<double> found(lines.size()), expected(c.found.size());
    for (std::size_t i = 0; i < lines.size(); ++i) found[i] = lines[i].frequency;
    for (std::size_t i = 0; i < c.found.size(); ++i) expected[i] = s.frequency[c.found[i]];
    EXPECT_EQ(found, expected) << c.name;
  }
}

/// The Lorentzian near its corner with every round fitted, however little its range moved: the
/// plain form, whose every bit the rounds left out must give.
LorentzianFit plainNearCorner(const BlockedSpectrum& spectrum, double fitMin, double ceiling,
                              double cornerMultiple) {
  LorentzianFit fit = fitLorentzian(spectrum, fitMin, ceiling);
  for (double top = ceiling / 2; !fit.valid && top > fitMin; top /= 2) {
    LorentzianFit lower = fitLorentzian(spectrum, fitMin, top);
    if (lower.points < 3) break;
    if (lower.valid) fit = lower, ceiling = top;
  }
  for (int round = 0; round < 4 && fit.valid; ++round) {
    LorentzianFit next =
        fitLorentzian(spectrum, fitMin, std::min(ceiling, cornerMultiple * fit.cornerFrequency));
    if (!next.valid) break;
    fit = next;
  }
  return fit;
}

TEST(LorentzianFit, NearItsCornerAsWithEveryRoundFitted) {
  struct Case {
    const char* name;
    std::size_t samples;
    double relaxation, ceiling, multiple;  // per sample; cycles per sample; corners
  };
  const Case cases[] = {
      {"a corner well below the ceiling", 1 << 16, 0.02, 0.5, 5},
      {"a corner near the ceiling: the ceiling taken", 1 << 15, 0.5, 0.5, 5},
      {"a short trace, few blocks in the range", 4096, 0.05, 0.5, 2},
      {"white noise: no corner, the ceiling halved", 1 << 14, 50, 0.5, 5},
  };
  for (const Case& c : cases) {
    const std::vector<double> x = trap_traces::trace({c.relaxation, 1.0, 1.0}, c.samples, 41);
    const BlockedSpectrum s = blockSpectrum(periodogram(x), 8);
    const LorentzianFit fit = fitLorentzianNearCorner(s, 0.0, c.ceiling, c.multiple, {});
    const LorentzianFit plain = plainNearCorner(s, 0.0, c.ceiling, c.multiple);
    EXPECT_EQ(fit.valid, plain.valid) << c.name;
    EXPECT_EQ(fit.fitMax, plain.fitMax) << c.name;
    EXPECT_EQ(fit.points, plain.points) << c.name;
    EXPECT_EQ(fit.a, plain.a) << c.name;
    EXPECT_EQ(fit.b, plain.b) << c.name;
    EXPECT_EQ(fit.aError, plain.aError) << c.name;
    EXPECT_EQ(fit.chiSquare, plain.chiSquare) << c.name;
    EXPECT_EQ(fit.logLikelihood, plain.logLikelihood) << c.name;
    EXPECT_STREQ(fit.whyNot, plain.whyNot) << c.name;
  }
}

TEST(MiddleValue, IsWhatSortingPutsInTheMiddleWhateverTheGuess) {
  std::mt19937_64 random(3);
  std::exponential_distribution<double> scatter(1.0);
  const auto periodogram = [&](std::size_t n) {
    std::vector<double> v(n);
    for (double& p : v) p = scatter(random);
    return v;
  };
  std::vector<double> ties = periodogram(101);
  for (std::size_t i = 0; i < ties.size(); i += 3) ties[i] = 0.5;  // many values equal
  struct Case {
    const char* name;
    std::vector<double> values;
    double guess;
  };
  const std::vector<double> window = periodogram(101);
  std::vector<double> sorted = window;
  std::sort(sorted.begin(), sorted.end());
  // Values in tenths: equal ones about the middle, a guess a few ranks from it.
  std::vector<double> tenths = periodogram(101);
  for (double& p : tenths) p = std::round(p * 10) / 10;
  std::vector<double> sortedTenths = tenths;
  std::sort(sortedTenths.begin(), sortedTenths.end());
  const Case cases[] = {
      {"a guess below every value", window, -1.0},
      {"a guess above every value", window, 1e9},
      {"a guess just below the middle", window, sorted[49]},
      {"a guess at the middle", window, sorted[50]},
      {"a guess just above the middle", window, sorted[51]},
      // Eight ranks away the middle is taken in one pass, nine by a selection.
      {"the middle eight ranks above the guess", window, sorted[42]},
      {"the middle nine ranks above the guess", window, sorted[41]},
      {"the middle eight ranks below the guess", window, sorted[58]},
      {"the middle nine ranks below the guess", window, sorted[59]},
      {"equal values, a guess below them", tenths, sortedTenths[44] - 0.05},
      {"equal values, a guess above them", tenths, sortedTenths[56] + 0.05},
      {"many values equal to the guess", ties, 0.5},
      {"ties, a guess below them", ties, 0.1},
      {"one value", {2.0}, 1.0},
      {"two values: the larger", {3.0, 1.0}, 2.0},
      {"an even count", periodogram(100), 1.0},
      {"all equal", std::vector<double>(51, 4.0), 4.0},
  };
  std::vector<double> scratch;
  for (const Case& c : cases) {
    std::vector<double> s = c.values;
    std::sort(s.begin(), s.end());
    EXPECT_EQ(middleValue(c.values, c.guess, scratch), s[s.size() / 2]) << c.name;
  }
}

}  // namespace
}  // namespace lighttrap::estimators
