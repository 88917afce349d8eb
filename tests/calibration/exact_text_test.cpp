// The reports' exact numbers: the text of "%.17g", byte for byte, for every kind of double, and
// the short route through a cut power of ten wherever it decides the rounding.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

/// The short route's text where it decides, and whether it did.
std::pair<std::string, bool> shortRoute(double v) {
  char buffer[40];
  const std::size_t length = seventeenDigitText(v, buffer);
  return {std::string(buffer, length), length > 0};
}

TEST(ExactText, TheShortRouteIsPrintfsTextWhereverItDecides) {
  // Values of every magnitude and kind, and those whose 18th digit is a 5 or next to one (ties
  // and near-ties of the 17th digit's rounding): the route must either give printf's text or
  // leave the value to the general routine, and decide nearly all of a spectrum's values.
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  std::uniform_int_distribution<int> power(-320, 308);
  using limits = std::numeric_limits<double>;
  std::vector<double> values;
  values.reserve(600000);
  for (int i = 0; i < 200000; ++i) values.push_back(std::bit_cast<double>(random()));
  for (int i = 0; i < 200000; ++i) values.push_back(unit(random) * std::pow(10.0, power(random)));
  for (int i = 0; i < 100000; ++i) {  // a spectrum's: frequencies and powers per hertz
    values.push_back(unit(random) * std::pow(10.0, power(random) % 13));
  }
  for (int p = -300; p <= 300; ++p) {  // powers of ten, their neighbours and halves between
    const double ten = std::pow(10.0, p);
    for (double v : {ten, std::nextafter(ten, 0.0), std::nextafter(ten, limits::infinity()),
                     5 * ten, 1.5 * ten, 2.5 * ten, 0.5 * ten})
      values.push_back(v);
  }
  for (std::uint64_t k = 1; k < 2000; ++k) {  // integers of 17 and 18 digits ending in 5
    values.push_back(static_cast<double>(12345678901234560 + k));
    values.push_back(static_cast<double>(123456789012345670 + 10 * k + 5));
    values.push_back(static_cast<double>(k) / 1024);  // exact binary fractions
  }
  for (double v : {limits::max(), limits::min(), limits::denorm_min(), 2 * limits::denorm_min(),
                   std::nextafter(limits::min(), 0.0), 0.1, 1.0 / 3, 1e16, 1e17,
                   99999999999999999.0, 9.9999999999999995e-5, 0.0001, 1e-5})
    values.push_back(v);
  std::size_t decided = 0, spectrum = 0, spectrumDecided = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (const double v : {values[i], -values[i]}) {
      const auto [text, done] = shortRoute(v);
      if (!done) continue;
      ++decided;
      ASSERT_EQ(text, printed(v)) << i;
    }
    if (i >= 400000 && i < 500000) {
      spectrum += 2;
      spectrumDecided += shortRoute(values[i]).second ? 2 : 0;
    }
  }
  EXPECT_GT(decided, values.size() * 2 * 99 / 100);
  EXPECT_GT(spectrumDecided, spectrum * 999 / 1000);
  for (const double v : {0.0, -0.0, limits::infinity(), limits::quiet_NaN()})
    EXPECT_FALSE(shortRoute(v).second) << v;
}

}  // namespace
}  // namespace lighttrap::calibration
