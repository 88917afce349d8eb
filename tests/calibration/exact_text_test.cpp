// The reports' exact numbers: the text of "%.17g", byte for byte, for every kind of double.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "calibration/options.hpp"

namespace lighttrap::calibration {
namespace {

std::string printed(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

TEST(ExactText, IsTheTextOfPrintfsSeventeenDigits) {
  using limits = std::numeric_limits<double>;
  struct Case {
    const char* name;
    double value;
  };
  const Case cases[] = {
      {"zero", 0.0},
      {"negative zero", -0.0},
      {"one", 1.0},
      {"a tenth", 0.1},
      {"a third", 1.0 / 3},
      {"an integer of 17 digits", 12345678901234567.0},
      {"past 17 digits", 1e17},
      {"the largest", limits::max()},
      {"the smallest normal", limits::min()},
      {"the smallest subnormal", limits::denorm_min()},
      {"where %g turns to exponents", 1e-5},
      {"just above it", 0.0001},
      {"a sample rate", 100000.0},
      {"infinity", limits::infinity()},
      {"minus infinity", -limits::infinity()},
      {"not a number", limits::quiet_NaN()},
      {"a negative one", -2.5e-300},
  };
  for (const Case& c : cases) EXPECT_EQ(exactText(c.value), printed(c.value)) << c.name;
}

TEST(ExactText, AgreesWithPrintfOverRandomBitPatterns) {
  std::mt19937_64 random(7);
  std::string appended;
  for (int i = 0; i < 200000; ++i) {
    const auto v = std::bit_cast<double>(random());
    const std::string expected = printed(v);
    ASSERT_EQ(exactText(v), expected) << i;
    appended.clear();
    appendExactText(appended, v);
    ASSERT_EQ(appended, expected) << i;
  }
}

}  // namespace
}  // namespace lighttrap::calibration
