#include "estimators/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "estimators/missing.hpp"

namespace lighttrap::estimators {

namespace {

std::string printf(const char* format, int digits, double v) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, format, digits, v);
  std::string s(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (s.starts_with("-0") && s.find_first_not_of("-0.") == std::string::npos) {
    s.erase(0, 1);  // a value that rounds to zero has no sign
  }
  return s;
}

}  // namespace

std::string formatValue(double value, int significant) {
  if (isMissing(value)) return "n/a";
  return printf("%.*g", significant < 1 ? 1 : significant, value);
}

std::string formatMeasured(double value, double error) {
  if (isMissing(value)) return "n/a";
  if (isMissing(error) || error < 0) return formatValue(value);
  // An error of exactly 0 claims no precision: the value is shown as any other, not to 17 digits.
  if (error == 0) return formatValue(value) + " ± 0";
  // The place of the error's second significant digit; an error that rounds up to 100 units of
  // that place (0.0996 → 0.10) has moved one place left.
  auto place = static_cast<int>(std::floor(std::log10(error))) - 1;
  if (std::round(error / std::pow(10.0, place)) >= 100) ++place;
  const double magnitude = std::max(std::abs(value), error);
  const auto exponent = static_cast<int>(std::floor(std::log10(magnitude)));
  if (exponent >= 6 || exponent < -4) {
    const double scale = std::pow(10.0, exponent);
    const int decimals = std::max(0, exponent - place);
    return "(" + printf("%.*f", decimals, value / scale) + " ± " +
           printf("%.*f", decimals, error / scale) + ")e" + std::to_string(exponent);
  }
  if (place >= 0) {
    const double unit = std::pow(10.0, place);
    return printf("%.*f", 0, std::round(value / unit) * unit) + " ± " +
           printf("%.*f", 0, std::round(error / unit) * unit);
  }
  return printf("%.*f", -place, value) + " ± " + printf("%.*f", -place, error);
}

}  // namespace lighttrap::estimators
