#include "estimators/settle.hpp"

#include <algorithm>
#include <cmath>

#include "estimators/missing.hpp"

namespace lighttrap::estimators {

constexpr double kFloor = 0.5;  // the errors are estimates too: never trust a difference to less

std::optional<Settled> settledIndex(std::span<const double> value, std::span<const double> error,
                                    double tolerance) {
  const std::size_t n = std::min(value.size(), error.size());
  const auto usable = [&](std::size_t i) {
    return !isMissing(value[i]) && !isMissing(error[i]) && error[i] >= 0;
  };
  std::optional<std::size_t> last;
  for (std::size_t i = n; i-- > 0;) {
    if (usable(i)) {
      last = i;
      break;
    }
  }
  if (!last) return std::nullopt;
  for (std::size_t i = 0; i < *last; ++i) {
    if (!usable(i)) continue;
    bool agrees = true;
    std::size_t compared = 0;
    for (std::size_t j = i + 1; j < n && agrees && compared < kSettleSpan; ++j) {
      if (!usable(j)) continue;
      ++compared;
      // A later estimate rests on part of the same data: their difference scatters as the
      // difference of their variances, not the sum.
      const double spread = std::max(std::sqrt(std::abs(error[j] * error[j] - error[i] * error[i])),
                                     kFloor * error[j]);
      agrees = std::abs(value[i] - value[j]) <= tolerance * spread;
    }
    if (agrees) return Settled{i, true};
  }
  return Settled{*last, false};
}

}  // namespace lighttrap::estimators
