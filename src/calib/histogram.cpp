#include "calib/histogram.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace lighttrap::calib {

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
    const auto bin = std::min(static_cast<std::size_t>((v - low) / width), bins - 1);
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
  fit.valid = true;
  return fit;
}

}  // namespace lighttrap::calib
