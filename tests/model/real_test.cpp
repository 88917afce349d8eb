#include "model/real.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "model/state.hpp"
#include "support/extended.hpp"

namespace lighttrap {
namespace {

using support::ext;
using support::kInfinity;
using support::kQuietNan;
using support::signBit;

Extended stored(Extended x) {
  return Real(x);
}

TEST(Real, RoundsToFortyBitsWithTiesAwayFromZero) {
  struct Case {
    const char* name;
    Extended in;
    Extended out;
  };
  const Case cases[] = {
      {"exact value kept", ext(1.5L), ext(1.5L)},
      {"below half a unit rounds down", 1 + ext(0x1p-41L), 1},
      {"exact tie rounds away from zero", 1 + ext(0x1p-40L), 1 + ext(0x1p-39L)},
      {"negative tie rounds away from zero", -(1 + ext(0x1p-40L)), -(1 + ext(0x1p-39L))},
      {"above half a unit rounds up", 1 + ext(0x1p-40L) + ext(0x1p-60L), 1 + ext(0x1p-39L)},
      {"tie above an odd unit still goes up", 1 + ext(0x1p-39L) + ext(0x1p-40L), 1 + ext(0x1p-38L)},
      {"carry into the next power of two", 2 - ext(0x1p-40L), 2},
      {"largest forty-bit value below two kept", 2 - ext(0x1p-39L), 2 - ext(0x1p-39L)},
      {"0.1 loses its extended digits", ext(0.1L), ext(0x1.999999999ap-4L)},
      {"smallest magnitude kept", ext(0x1p-128L), ext(0x1p-128L)},
      {"half a unit below the smallest rounds up to it", ext(0x1p-128L) - ext(0x1p-169L),
       ext(0x1p-128L)},
      {"below the smallest stores zero", ext(0x1p-129L), 0},
      {"negative below the smallest stores zero", -ext(0x1p-130L), 0},
      {"largest magnitude kept", kRealMax, kRealMax},
      {"rounding past the largest saturates", ext(0x1p127L) - ext(0x1p86L), kRealMax},
      {"overflow saturates", ext(1e30L) * ext(1e30L), kRealMax},
      {"negative overflow saturates with its sign", -ext(0x1p200L), -kRealMax},
      {"infinity saturates", kInfinity, kRealMax},
      {"negative infinity saturates", -kInfinity, -kRealMax},
      {"NaN stores zero", kQuietNan, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stored(c.in), c.out) << c.name;
  }
}

TEST(Real, ZeroIsStoredWithoutSign) {
  EXPECT_FALSE(signBit(stored(-ext(0.0L))));
  EXPECT_FALSE(signBit(stored(-ext(0x1p-140L))));
}

TEST(Real, StoredValuesAreFixedPoints) {
  // Storing twice changes nothing, over many magnitudes and both signs.
  Extended x = ext(0.7L);
  for (int i = 0; i < 2000; ++i) {
    const Extended once = stored(x);
    EXPECT_EQ(stored(once), once);
    EXPECT_LE(fabs(once - x), fabs(x) * ext(0x1p-40L)) << "x = " << static_cast<double>(x);
    x = -x * ext(1.37L);
    if (fabs(x) > ext(1e35L)) x = ext(1e-35L);
  }
}

TEST(Real, ArithmeticHappensInExtendedPrecision) {
  const Real third = ext(1.0L) / 3;
  // The unstored product keeps 64 bits; storing it rounds to 40.
  const Extended product = third * ext(3.0L);
  EXPECT_NE(product, ext(1.0L));
  EXPECT_EQ(stored(product), ext(1.0L));
}

TEST(RoundToPixel, RoundsHalfToEvenAndKeepsTheLowSixteenBits) {
  struct Case {
    const char* name;
    Extended in;
    std::int32_t wide;
    std::int16_t pixel;
  };
  const Case cases[] = {
      {"half down to even", ext(320.5L), 320, 320},
      {"half up to even", ext(321.5L), 322, 322},
      {"negative half to even", -ext(2.5L), -2, -2},
      {"2.5", ext(2.5L), 2, 2},
      {"3.5", ext(3.5L), 4, 4},
      {"just below a half", ext(0.4999999L), 0, 0},
      {"negative just past a half", -ext(0.5000001L), -1, -1},
      {"wraps past 32767", ext(32768.0L), 32768, -32768},
      {"keeps low bits of a large value", ext(65536.0L) + 100, 65636, 100},
      {"largest 32-bit value", ext(2147483647.0L), 2147483647, -1},
      {"smallest 32-bit value", -ext(2147483648.0L), INT32_MIN, 0},
      {"beyond 32 bits is the indefinite value", ext(3e9L), INT32_MIN, 0},
      {"far beyond 32 bits", -ext(1e30L), INT32_MIN, 0},
      {"NaN is the indefinite value", kQuietNan, INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roundToInt32(c.in), c.wide) << c.name;
    EXPECT_EQ(roundToPixel(c.in), c.pixel) << c.name;
  }
}

TEST(Constants, HoldTheirExtendedValues) {
  EXPECT_EQ(relativeIndex, ext(0x1.2f35596d62a38094p+0L));
  // The 16-digit decimal is 235 extended units away: it must not stand in for the quotient.
  EXPECT_EQ((relativeIndex - ext(1.184407796101949L)) / ext(0x1p-63L), ext(235.0L));
  EXPECT_NEAR(static_cast<double>(reflectionAmplitude), 0.084420041180507887635, 1e-18);
  EXPECT_EQ(roundToInt32(ext(1.0L) / (reflectionAmplitude * reflectionAmplitude)), 140);
  EXPECT_EQ(pi, ext(0xc.90fdaa22168c235p-2L));
}

}  // namespace
}  // namespace lighttrap
