/*
 * Pins down how extended values are narrowed: to 40 significant bits when stored, to a 32-bit
 * integer, and to the 16-bit pixel cut from that integer. It also fixes the exact bits of the
 * constants. The storage tests go through one helper that makes a Real and reads it back, so
 * expectations are plain extended values. Tie inputs are sums of powers of two that a 64-bit
 * significand holds exactly, which leaves the rounding under test as the only one.
 */
#include "model/real.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "model/constants.hpp"
#include "model/state.hpp"
#include "numeric/extended.hpp"
#include "support/extended.hpp"

namespace lighttrap {
namespace {

using support::ext;
using support::kInfinity;
using support::kQuietNan;
using support::signBit;

// Both conversions are implicit: the argument is rounded on becoming a Real, and the return type
// turns it back into Extended.
Extended stored(Extended x) {
  return Real(x);
}

TEST(Real, RoundsToFortyBitsWithTiesAwayFromZero) {
  struct Case {
    const char* name;
    Extended in;
    Extended out;
  };
  // Between 1 and 2 the fortieth bit is worth 2^-39, so 1 + 2^-40 is an exact tie and goes to 1 +
  // 2^-39. Rounding comes before the range limits: 2^-128 - 2^-169 is a tie that reaches 2^-128
  // and survives, while 2^127 - 2^86 ties up to 2^127 and saturates.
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
  // Zeros of either sign compare equal, so the table above cannot tell them apart and the sign bit
  // is read here. The second input becomes zero by underflow.
  EXPECT_FALSE(signBit(stored(-ext(0.0L))));
  EXPECT_FALSE(signBit(stored(-ext(0x1p-140L))));
}

TEST(Real, StoredValuesAreFixedPoints) {
  // Storing twice changes nothing, over many magnitudes and both signs.
  Extended x = ext(0.7L);
  for (int i = 0; i < 2000; ++i) {
    const Extended once = stored(x);
    EXPECT_EQ(stored(once), once);
    // Half a unit of the fortieth bit is at most |x| 2^-40. The bound needs x to stay between
    // 1e-35 and 1e35, where storing neither underflows nor saturates.
    EXPECT_LE(fabs(once - x), fabs(x) * ext(0x1p-40L)) << "x = " << static_cast<double>(x);
    x = -x * ext(1.37L);
    if (fabs(x) > ext(1e35L)) x = ext(1e-35L);
  }
}

TEST(Real, ArithmeticHappensInExtendedPrecision) {
  const Real third = ext(1.0L) / 3;
  // The unstored product keeps 64 bits; storing it rounds to 40.
  const Extended product = third * ext(3.0L);
  // The stored third is 1/3 + 2^-41 / 3, so the product is exactly 1 + 2^-41, only a quarter of
  // the stored unit above one.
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
  // The pixel is the low half of the 32-bit result read as signed: 65636 gives 65636 - 65536 =
  // 100, and 32768 gives -32768. INT32_MIN has sixteen zero low bits, so out-of-range input ends
  // as pixel 0.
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

// Each constant against what it is defined as, computed afresh: a quotient of integers (the
// extended division rounds to nearest), the decimal reader on its digits, or the functions.
TEST(Constants, AreTheExtendedValuesOfTheirDefinitions) {
  struct Case {
    const char* name;
    Extended constant;
    Extended definition;
  };
  // 1.58 / 1.334 is written as 790 / 667 because the integers are exact and leave a single
  // rounding.
  const Case cases[] = {
      {"relativeIndex = 1.58 / 1.334", relativeIndex, Extended(790) / Extended(667)},
      {"reflectionAmplitude", reflectionAmplitude, (relativeIndex - 1) / (relativeIndex + 1)},
      {"widenFactor = 1.1 read", widenFactor, decimalToNearest("1.1")},
      {"widenFactor = 11 / 10", widenFactor, Extended(11) / Extended(10)},
      {"forceStep = 0.05 read", forceStep, decimalToNearest("0.05")},
      {"forceStep = 1 / 20", forceStep, Extended(1) / Extended(20)},
      {"fractionOffset = 0.0001 read", fractionOffset, decimalToNearest("0.0001")},
      {"fractionOffset = 1 / 10000", fractionOffset, Extended(1) / Extended(10000)},
      {"kickGain", kickGain, decimalToNearest("5")},
      {"pi = 4 atan 1", pi, 4 * atan(Extended(1))},
      {"pi read", pi, decimalToNearest("3.14159265358979323846264338327950288")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toBits(c.constant), toBits(c.definition)) << c.name;
  }
  // The 16-digit decimal is 235 extended units away: it must not stand in for the quotient.
  EXPECT_EQ((relativeIndex - ext(1.184407796101949L)) / ext(0x1p-63L), ext(235.0L));
  // The amplitude is about 123 / 1457, so the inverse of its square is near 140.32.
  EXPECT_EQ(roundToInt32(ext(1.0L) / (reflectionAmplitude * reflectionAmplitude)), 140);
}

}  // namespace
}  // namespace lighttrap
