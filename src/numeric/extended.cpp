#include "numeric/extended.hpp"

#include <cstdlib>
#include <string>

namespace lighttrap {

// Interim: the C library's functions, until the correctly rounded ones are in.
Extended cos(Extended x) noexcept {
  return std::cos(x);
}
Extended sin(Extended x) noexcept {
  return std::sin(x);
}
Extended atan(Extended x) noexcept {
  return std::atan(x);
}

Extended decimalToNearest(std::string_view token) noexcept {
  const std::string copy(token);
  return std::strtold(copy.c_str(), nullptr);
}

}  // namespace lighttrap
