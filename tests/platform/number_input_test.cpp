#include "platform/number_input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/extended.hpp"

namespace lighttrap {
namespace {

using support::ext;
using support::isInf;

TEST(NumberInput, FollowsTheConsoleGrammar) {
  struct Case {
    const char* line;
    LineScan scan;
    Extended value;
  };
  const Case cases[] = {
      {"", LineScan::blank, 0},
      {"   \t ", LineScan::blank, 0},
      {"0", LineScan::number, 0},
      {"0.5", LineScan::number, ext(0.5L)},
      {"  0.1  ", LineScan::number, ext(0.1L)},
      {"-0.5", LineScan::number, -ext(0.5L)},
      {"+2", LineScan::number, 2},
      {"1.", LineScan::number, 1},
      {".25", LineScan::number, ext(0.25L)},
      {"1e3", LineScan::number, 1000},
      {"1E+3", LineScan::number, 1000},
      {"25e-2", LineScan::number, ext(0.25L)},
      {"-.5e1", LineScan::number, -5},
      {"0.5 and the rest is discarded", LineScan::number, ext(0.5L)},
      {"0.5\tx", LineScan::number, ext(0.5L)},
      {"0.5\r", LineScan::number, ext(0.5L)},
      {"abc", LineScan::invalid, 0},
      {"0.5abc", LineScan::invalid, 0},
      {"0.5,", LineScan::invalid, 0},
      {"1e", LineScan::invalid, 0},
      {"1e+", LineScan::invalid, 0},
      {"1e2.5", LineScan::invalid, 0},
      {".", LineScan::invalid, 0},
      {"-", LineScan::invalid, 0},
      {"+-1", LineScan::invalid, 0},
      {"--1", LineScan::invalid, 0},
      {"1..2", LineScan::invalid, 0},
      {"0x10", LineScan::invalid, 0},
      {"inf", LineScan::invalid, 0},
      {"nan", LineScan::invalid, 0},
      {"1,5", LineScan::invalid, 0},
  };
  for (const Case& c : cases) {
    Extended value = -99;
    EXPECT_EQ(scanNumber(c.line, value), c.scan) << '"' << c.line << '"';
    if (c.scan == LineScan::number) {
      EXPECT_EQ(value, c.value) << '"' << c.line << '"';
    }
  }
}

TEST(NumberInput, ConvertsToTheNearestExtendedValue) {
  Extended value = 0;
  ASSERT_EQ(scanNumber("0.0001000001", value), LineScan::number);
  EXPECT_EQ(value, ext(0.0001000001L));
  ASSERT_EQ(scanNumber("1e-5000", value), LineScan::number);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(scanNumber("-1e5000", value), LineScan::number);
  EXPECT_TRUE(isInf(value) && value < 0);  // storing it saturates
  const std::string longDigits = "0." + std::string(300, '3');
  ASSERT_EQ(scanNumber(longDigits, value), LineScan::number);
  EXPECT_EQ(value, ext(1.0L) / 3);
}

}  // namespace
}  // namespace lighttrap
