#include "estimators/histogram.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "estimators/chi_square.hpp"

namespace lighttrap::estimators {

Histogram histogram(std::span<const double> x, double low, double high, std::size_t bins) {
  Histogram h;
  bins = std::max<std::size_t>(bins, 1);
  if (!(high > low)) high = low + 1;
  h.low = low;
  h.high = high;
  const double width = (high - low) / static_cast<double>(bins);
  h.count.assign(bins, 0);
  for (std::size_t i = 0; i < bins; ++i)
    h.centre.push_back(low + (static_cast<double>(i) + 0.5) * width);
  for (double v : x) {
    ++h.total;
    if (!(v >= low && v < high)) {
      ++h.outside;
      continue;
    }
    // Compared as a double before it becomes an index: a width that underflowed gives inf.
    const double at = (v - low) / width;
    const std::size_t bin =
        at < static_cast<double>(bins) ? static_cast<std::size_t>(at) : bins - 1;
    ++h.count[bin];
  }
  return h;
}

Potential effectivePotential(const Histogram& h, std::size_t minCount) {
  Potential p;
  if (h.total == 0 || h.count.empty()) return p;
  const double width = (h.high - h.low) / static_cast<double>(h.count.size());
  const double norm = static_cast<double>(h.total) * width;
  for (std::size_t i = 0; i < h.count.size(); ++i) {
    if (h.count[i] < std::max<std::size_t>(minCount, 1)) continue;
    const auto c = static_cast<double>(h.count[i]);
    p.x.push_back(h.centre[i]);
    p.energy.push_back(-std::log(c / norm));
    p.error.push_back(1 / std::sqrt(c));
  }
  return p;
}

ParabolaFit fitParabola(std::span<const double> x, std::span<const double> y,
                        std::span<const double> sigma) {
  ParabolaFit fit;
  const std::size_t n = std::min({x.size(), y.size(), sigma.size()});
  if (n < 3) return fit;
  // Normal equations M·c = v in powers of x.
  std::array<double, 5> s{};  // Σ w·x^k, k = 0..4
  std::array<double, 3> v{};
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 1 / (sigma[i] * sigma[i]);
    double p = w;
    for (std::size_t k = 0; k < 5; ++k) {
      s[k] += p;
      if (k < 3) v[k] += p * y[i];
      p *= x[i];
    }
  }
  const double m00 = s[0], m01 = s[1], m02 = s[2], m11 = s[2], m12 = s[3], m22 = s[4];
  // Cofactors of the symmetric 3×3 matrix give its inverse.
  const double i00 = m11 * m22 - m12 * m12;
  const double i01 = m02 * m12 - m01 * m22;
  const double i02 = m01 * m12 - m02 * m11;
  const double i11 = m00 * m22 - m02 * m02;
  const double i12 = m01 * m02 - m00 * m12;
  const double i22 = m00 * m11 - m01 * m01;
  const double det = m00 * i00 + m01 * i01 + m02 * i02;
  if (!(std::abs(det) > 0)) return fit;
  fit.c0 = (i00 * v[0] + i01 * v[1] + i02 * v[2]) / det;
  fit.c1 = (i01 * v[0] + i11 * v[1] + i12 * v[2]) / det;
  fit.c2 = (i02 * v[0] + i12 * v[1] + i22 * v[2]) / det;
  fit.c2Error = std::sqrt(std::max(0.0, i22 / det));
  fit.minimum = fit.c2 != 0 ? -fit.c1 / (2 * fit.c2) : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = (y[i] - fit.c0 - fit.c1 * x[i] - fit.c2 * x[i] * x[i]) / sigma[i];
    fit.chiSquare += r * r;
  }
  fit.degreesOfFreedom = n - 3;
  if (fit.degreesOfFreedom == 0) fit.c2Error = missing;
  fit.valid = true;
  return fit;
}

}  // namespace lighttrap::estimators

namespace lighttrap::estimators {

namespace {

constexpr std::size_t kMinExpected = 10;  // bins fitted: a Poisson count's χ² term is fair there

double energyAt(const ParabolaFit& p, double x) {
  return p.c0 + p.c1 * x + p.c2 * x * x;
}

}  // namespace

Harmonicity harmonicity(std::span<const double> x, double tauInt, double variance,
                        double varianceError) {
  Harmonicity h;
  if (x.size() < 3 || isMissing(tauInt) || isMissing(variance) || !(variance > 0)) return h;
  // At two integrated times (four relaxation times) apart, the shape of the counts is free of
  // the correlation: what remains (e^(−4) on the shift) the parabola's c₁ absorbs.
  // Bounded by the trace before it becomes a count: a τ_int past any integer counts one sample,
  // too few for the fit below.
  const double spacing = std::ceil(2 * std::max(tauInt, 0.5));
  h.spacing =
      spacing < static_cast<double>(x.size()) ? static_cast<std::size_t>(spacing) : x.size();
  std::vector<double> counted;
  double centre = 0;
  for (std::size_t i = 0; i < x.size(); i += h.spacing) counted.push_back(x[i]);
  for (double v : x) centre += v;
  centre /= static_cast<double>(x.size());
  // About 2.8·n/bins fall in a central bin of ±3.5σ: keep forty there, and at most 40 bins.
  const std::size_t bins = std::clamp<std::size_t>(counted.size() / 14, 8, 40);
  const double sd = std::sqrt(variance);
  h.histogram = histogram(counted, centre - 3.5 * sd, centre + 3.5 * sd, bins);
  const double width = 7 * sd / static_cast<double>(bins);
  const double norm = static_cast<double>(h.histogram.total) * width;

  // Poisson maximum likelihood by iterated weighted least squares on −ln p: start from the
  // observed counts, then weight and select the bins by the fitted ones.
  std::vector<std::size_t> use;
  for (std::size_t i = 0; i < bins; ++i) {
    if (h.histogram.count[i] >= kMinExpected) use.push_back(i);
  }
  ParabolaFit fit;
  std::vector<double> bx, by, bs;
  const auto fitOnce = [&](bool fromCounts) {
    bx.clear(), by.clear(), bs.clear();
    for (std::size_t i : use) {
      const double xi = h.histogram.centre[i];
      const auto n = static_cast<double>(h.histogram.count[i]);
      if (fromCounts) {
        bx.push_back(xi), by.push_back(-std::log(n / norm)), bs.push_back(1 / std::sqrt(n));
        continue;
      }
      const double e = energyAt(fit, xi);
      const double mu = norm * std::exp(-e);
      bx.push_back(xi), by.push_back(e - (n - mu) / mu), bs.push_back(1 / std::sqrt(mu));
    }
    fit = fitParabola(bx, by, bs);
  };
  if (use.size() < 4) return h;
  fitOnce(true);
  for (int round = 0; round < 30 && fit.valid; ++round) {
    if (round == 3) {  // reselect once the fit has settled near the counts
      use.clear();
      for (std::size_t i = 0; i < bins; ++i) {
        if (norm * std::exp(-energyAt(fit, h.histogram.centre[i])) >= kMinExpected)
          use.push_back(i);
      }
      if (use.size() < 4) return h;
    }
    const ParabolaFit before = fit;
    fitOnce(false);
    if (fit.valid && round > 3 && std::abs(fit.c2 - before.c2) <= 1e-12 * std::abs(fit.c2)) break;
  }
  if (!fit.valid || fit.degreesOfFreedom == 0) return h;
  // Pearson's χ² of the counts against the fitted ones.
  fit.chiSquare = 0;
  for (std::size_t i : use) {
    const double mu = norm * std::exp(-energyAt(fit, h.histogram.centre[i]));
    const auto n = static_cast<double>(h.histogram.count[i]);
    fit.chiSquare += (n - mu) * (n - mu) / mu;
    h.potential.x.push_back(h.histogram.centre[i]);
    h.potential.energy.push_back(n > 0 ? -std::log(n / norm) : missing);
    h.potential.error.push_back(1 / std::sqrt(mu));
  }
  h.parabola = fit;
  h.backing = chiSquareTail(fit.chiSquare, fit.degreesOfFreedom);
  // Counts over a bin of width w see a Gaussian's curvature k as k(1 − w²k/6): undo it.
  const double c2 = fit.c2 / (1 - width * width * fit.c2 / 6);
  h.ratio = 2 * variance * c2;
  // ⟨x²⟩ of the whole trace and c₂ of the samples counted share those samples' spread, which
  // cancels in the ratio: var(ln ratio) = var(ln c₂) − var(ln ⟨x²⟩) when the counted samples
  // are a part of the trace (kept at no less than a quarter of c₂'s own, for safety).
  const double relC2 = fit.c2Error / fit.c2;
  const double relVariance = isMissing(varianceError) ? 0.0 : varianceError / variance;
  h.ratioError = std::abs(h.ratio) *
                 std::sqrt(std::max(relC2 * relC2 - relVariance * relVariance, relC2 * relC2 / 4));
  h.valid = true;
  return h;
}

}  // namespace lighttrap::estimators
