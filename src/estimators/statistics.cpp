#include "estimators/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "estimators/spectrum.hpp"

namespace lighttrap::estimators {

namespace {

// Lags taken first (as many as the correlation's shortest blocks give), and the factor by which
// they grow while the window has not settled.
constexpr std::size_t kFirstLags = 4096;
constexpr std::size_t kMoreLags = 8;

}  // namespace

MeanEstimate estimateMean(std::span<const double> x) {
  MeanEstimate e;
  e.count = x.size();
  e.mean = mean(x);
  e.variance = variance(x);
  if (x.size() < 2) return e;
  // The window needs lags up to a few integrated times, which for most traces is far short of
  // the quarter of the trace it may reach: more lags only when it ran out of them.
  const std::size_t maxLag = x.size() / 4;
  std::size_t lags = std::min(maxLag, kFirstLags);
  std::vector<double> rho;
  while (true) {
    rho = autocorrelation(x, lags, e.mean);
    e.time = integratedTime(rho, x.size());
    if (e.time.converged || lags == maxLag) break;
    lags = std::min(maxLag, lags * kMoreLags);
  }
  const auto n = static_cast<double>(x.size());
  e.standardError = std::sqrt(e.variance * e.time.tauInt / n);
  // A Gaussian trace's squares decorrelate with ρ²: var(s²) = 2σ⁴·(1 + 2Σρ²)/N.
  double tauSquares = 1;
  for (std::size_t k = 1; k <= e.time.window && k < rho.size(); ++k)
    tauSquares += 2 * rho[k] * rho[k];
  e.varianceError = e.variance * std::sqrt(2 * tauSquares / n);
  return e;
}

HalvesComparison compareHalves(std::span<const double> x) {
  HalvesComparison c;
  const std::size_t half = x.size() / 2;
  if (half < 2) return c;
  const MeanEstimate first = estimateMean(x.first(half));
  const MeanEstimate second = estimateMean(x.subspan(half, half));
  c.meanShift = second.mean - first.mean;
  const double shiftError = std::hypot(first.standardError, second.standardError);
  c.meanShiftSigma = shiftError > 0 ? c.meanShift / shiftError : 0;
  if (first.variance > 0) {
    c.varianceRatio = second.variance / first.variance;
    const double ratioError =
        c.varianceRatio *
        std::hypot(first.varianceError / first.variance,
                   second.variance > 0 ? second.varianceError / second.variance : 0.0);
    c.varianceRatioSigma = ratioError > 0 ? (c.varianceRatio - 1) / ratioError : 0;
  }
  return c;
}

}  // namespace lighttrap::estimators
