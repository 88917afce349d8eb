// The tail of the χ² distribution, for the backing of a fit: how often a fit this poor happens
// when the model holds.
#pragma once

#include <cstddef>

namespace lighttrap::estimators {

/// P(χ²_dof > chiSquare) by the regularised upper incomplete gamma Q(dof/2, χ²/2); missing
/// (NaN) for zero degrees of freedom or a χ² that is negative or not finite.
double chiSquareTail(double chiSquare, std::size_t dof);

}  // namespace lighttrap::estimators
