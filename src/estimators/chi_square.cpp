#include "estimators/chi_square.hpp"

#include <boost/math/special_functions/gamma.hpp>
#include <cmath>

#include "estimators/missing.hpp"

namespace lighttrap::estimators {

double chiSquareTail(double chiSquare, std::size_t dof) {
  if (dof == 0 || !(chiSquare >= 0) || !std::isfinite(chiSquare)) return missing;
  return boost::math::gamma_q(0.5 * static_cast<double>(dof), 0.5 * chiSquare);
}

}  // namespace lighttrap::estimators
