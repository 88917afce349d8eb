// How an estimator marks a value it cannot give: a quiet NaN, which every comparison rejects and
// which a JSON writer stores as null. Never 0: a zero error would claim an exact value.
#pragma once

#include <cmath>
#include <limits>

namespace lighttrap::estimators {

/// The value of a field that could not be estimated.
inline constexpr double missing = std::numeric_limits<double>::quiet_NaN();

/// True for a value that is absent (NaN) or unusable (infinite).
inline bool isMissing(double value) noexcept {
  return !std::isfinite(value);
}

}  // namespace lighttrap::estimators
