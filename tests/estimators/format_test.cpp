// Numbers written with the digits their errors justify, and what is missing written as such.
#include "estimators/format.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "estimators/missing.hpp"

namespace lighttrap::estimators {
namespace {

TEST(FormatMeasured, KeepsTwoDigitsOfTheErrorAndTheValueToTheSamePlace) {
  struct Case {
    const char* meaning;
    double value, error;
    std::string text;
  };
  const Case cases[] = {
      {"a stiffness", 0.0012134, 0.0000312, "0.001213 ± 0.000031"},
      {"an error rounding up a place", 1.2345, 0.0996, "1.23 ± 0.10"},
      {"an error of hundreds", 123456, 1234, "123500 ± 1200"},
      {"tiny numbers in scientific", 2.0e-7, 3.1e-9, "(2.000 ± 0.031)e-7"},
      {"large numbers in scientific", 5.0e6, 2.0e5, "(5.00 ± 0.20)e6"},
      {"a value that rounds to zero has no sign", -0.00001, 0.5, "0.00 ± 0.50"},
      {"a negative value", -3.14159, 0.012, "-3.142 ± 0.012"},
      {"an exact value", 1.5, 0.0, "1.5 ± 0"},
      {"a missing error leaves the value alone", 1.9999999999999999e-06, missing, "2e-06"},
      {"a negative error is no error", 0.25, -1.0, "0.25"},
      {"a missing value", missing, 0.1, "n/a"},
      {"an infinite value", std::numeric_limits<double>::infinity(), 0.1, "n/a"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatMeasured(c.value, c.error), c.text) << c.meaning;
}

TEST(FormatValue, GivesTheDigitsAskedForAndNaForMissing) {
  EXPECT_EQ(formatValue(0.000123456), "0.0001235");
  EXPECT_EQ(formatValue(0.5, 2), "0.5");
  EXPECT_EQ(formatValue(missing), "n/a");
}

}  // namespace
}  // namespace lighttrap::estimators
