// Numbers written with the digits their errors justify, for every report of a measurement.
#pragma once

#include <string>

namespace lighttrap::estimators {

/// "0.001213 ± 0.000031": the error to two significant digits, the value to the same decimal
/// place; scientific as "(1.213 ± 0.031)e-7" when fixed notation would be long. "n/a" for a
/// missing value; a value with a missing error alone, to four significant digits; an exact
/// value (error 0) as "v ± 0".
std::string formatMeasured(double value, double error);
/// A value alone to `significant` digits, without trailing zeros; "n/a" when missing.
std::string formatValue(double value, int significant = 4);

}  // namespace lighttrap::estimators
