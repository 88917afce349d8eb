#include "estimators/chi_square.hpp"

#include <boost/math/special_functions/gamma.hpp>
#include <cmath>

#include "estimators/missing.hpp"

namespace lighttrap::estimators {

double chiSquareTail(double chiSquare, std::size_t dof) {
  if (dof == 0 || !(chiSquare >= 0) || !std::isfinite(chiSquare)) return missing;
  return boost::math::gamma_q(0.5 * static_cast<double>(dof), 0.5 * chiSquare);
}

double blockedChiSquareTail(double chiSquare, std::size_t dof, double binsPerBlock) {
  if (dof == 0 || !(chiSquare >= 0) || !std::isfinite(chiSquare) || !(binsPerBlock >= 1))
    return missing;
  const double c = 1 + 1 / binsPerBlock;
  return boost::math::gamma_q(0.5 * static_cast<double>(dof) / c, 0.5 * chiSquare / c);
}

double gammaLogLikelihood(double power, double model, double binsPerBlock) {
  if (!(power > 0) || !(model > 0)) return missing;
  return binsPerBlock * (std::log(power / model) - power / model);
}

}  // namespace lighttrap::estimators
