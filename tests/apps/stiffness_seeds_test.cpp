// The page's stiffness sweep over many seeds, one beam and two: the scatter of κ against its
// reported error, which honest errors put near 1, and the fits' p-values, which a true p-value
// spreads evenly, so that the page's poor-fit warning comes about one time in twenty.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <span>
#include <thread>
#include <vector>

#include "estimators/chi_square.hpp"
#include "stiffness/sweep.hpp"

namespace lighttrap::stiffness {
namespace {

// 280 sweeps: about a minute of one core, spread over up to three.
constexpr std::uint32_t kSeeds = 140;
// Below this p-value the page warns that the fit's χ² is too large (web/page/measure.js).
constexpr double kWarnBelow = 0.05;

// Every seed of every setup, measured on a few threads; each result lands in its own slot, so
// the outcome does not depend on which thread ran it.
std::vector<Result> measureAll(const std::vector<Setup>& setups) {
  std::vector<Result> results(setups.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < setups.size(); i = next++) results[i] = measure(setups[i]);
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 3u);
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  return results;
}

struct Spread {
  std::size_t fitted = 0;
  double mean = 0;
  double scatter = 0;    ///< the standard deviation of κ over the seeds
  double meanError = 0;  ///< the mean of the reported errors
};

Spread spreadOf(std::span<const Result> results) {
  Spread s;
  double sum = 0, sumError = 0;
  for (const Result& r : results) {
    if (!r.fitted) continue;
    ++s.fitted;
    sum += r.stiffness;
    sumError += r.stiffnessError;
  }
  s.mean = sum / static_cast<double>(s.fitted);
  s.meanError = sumError / static_cast<double>(s.fitted);
  double squares = 0;
  for (const Result& r : results) {
    if (r.fitted) squares += (r.stiffness - s.mean) * (r.stiffness - s.mean);
  }
  s.scatter = std::sqrt(squares / static_cast<double>(s.fitted - 1));
  return s;
}

TEST(StiffnessOverSeeds, KappasErrorIsItsScatterAndItsPValueIsTrue) {
  struct Trap {
    const char* name;
    bool dualBeams;
  };
  const Trap traps[] = {{"one beam", false}, {"two beams", true}};
  std::vector<stiffness::Setup> setups;
  for (const Trap& trap : traps) {
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
      stiffness::Setup s;
      s.dualBeams = trap.dualBeams;
      s.seed = seed;
      setups.push_back(s);
    }
  }
  const std::vector<Result> results = measureAll(setups);

  double ratioSquares = 0;
  std::size_t degrees = 0, fits = 0, warned = 0;
  for (std::size_t t = 0; t < std::size(traps); ++t) {
    const std::span<const Result> own = std::span(results).subspan(t * kSeeds, kSeeds);
    const Spread s = spreadOf(own);
    EXPECT_GE(s.fitted, kSeeds - 2) << traps[t].name << ": the bead settles at these forces";
    const double ratio = s.scatter / s.meanError;
    std::printf("%s: %zu fitted, κ %.5f, scatter %.5f, mean error %.5f, scatter/error %.3f\n",
                traps[t].name, s.fitted, s.mean, s.scatter, s.meanError, ratio);
    ratioSquares += ratio * ratio;
    degrees += s.fitted - 1;
    for (const Result& r : own) {
      if (!r.fitted) continue;
      ++fits;
      if (estimators::chiSquareTail(r.chiSquare, r.degreesOfFreedom) < kWarnBelow) ++warned;
    }
  }
  // The squared ratio of each trap is a variance over its own against the errors' mean: over n
  // seeds its relative standard error is √(2/(n−1)), so the ratio's over all of them is
  // 1/√(2·Σ(n−1)). Three of those either side of 1.
  const double ratio = std::sqrt(ratioSquares / static_cast<double>(std::size(traps)));
  const double band = 3 / std::sqrt(2.0 * static_cast<double>(degrees));
  std::printf("both: scatter/error %.3f, honest within 1 ± %.3f\n", ratio, band);
  EXPECT_LT(std::abs(ratio - 1), band) << "κ's error is not its scatter over seeds";

  // A true p-value falls below kWarnBelow in that fraction of the fits: a binomial count.
  const double expected = kWarnBelow * static_cast<double>(fits);
  const double spread = std::sqrt(expected * (1 - kWarnBelow));
  std::printf("warned %zu of %zu fits, %.1f ± %.1f expected\n", warned, fits, expected, spread);
  EXPECT_LT(std::abs(static_cast<double>(warned) - expected), 3 * spread)
      << "the poor-fit warning comes as often as a true p-value allows";
}

}  // namespace
}  // namespace lighttrap::stiffness
