#include "estimators/line_fit.hpp"

#include <algorithm>
#include <cmath>

namespace lighttrap::estimators {

LineFit fitLine(std::span<const double> x, std::span<const double> y,
                std::span<const double> sigma) {
  LineFit fit;
  const std::size_t n = std::min({x.size(), y.size(), sigma.size()});
  if (n < 2) return fit;
  double s = 0, sx = 0, sy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 1 / (sigma[i] * sigma[i]);
    s += w;
    sx += w * x[i];
    sy += w * y[i];
  }
  // About the weighted centre the slope and the centre's value are uncorrelated.
  const double xc = sx / s;
  double stt = 0, sty = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 1 / (sigma[i] * sigma[i]);
    const double t = x[i] - xc;
    stt += w * t * t;
    sty += w * t * y[i];
  }
  if (!(stt > 0)) return fit;
  fit.slope = sty / stt;
  fit.slopeError = std::sqrt(1 / stt);
  fit.intercept = sy / s - fit.slope * xc;
  fit.interceptError = std::sqrt(1 / s + xc * xc / stt);
  fit.covariance = -xc / stt;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = (y[i] - fit.intercept - fit.slope * x[i]) / sigma[i];
    fit.chiSquare += r * r;
  }
  fit.degreesOfFreedom = n - 2;
  if (fit.degreesOfFreedom == 0) {
    fit.slopeError = fit.interceptError = fit.covariance = missing;
  }
  fit.valid = true;
  return fit;
}

}  // namespace lighttrap::estimators
