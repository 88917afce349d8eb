// Checks the software extended type: known hard cases by their bits on every target, and where
// long double is the x87's, every operation against the FPU itself over many random operands.
#include "numeric/soft_extended.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "numeric/wide.hpp"

// The differential half compares with the x87 itself.
#if (defined(__x86_64__) || defined(__i386__)) && __LDBL_MANT_DIG__ == 64
#include "support/x87_bits.hpp"
#endif

namespace lighttrap {

// GoogleTest calls PrintTo when a comparison of two ExtendedBits fails, and describe calls it for
// the random cases, so both print one format: 1.0 appears as 3FFF:8000000000000000. The text needs
// 21 characters and the terminator, within the 32 of the buffer.
void PrintTo(const ExtendedBits& bits, std::ostream* out) {
  char text[32];
  // Variadic arguments are not converted to match the format, so each is cast to the exact type
  // that %X and %llX read.
  std::snprintf(text, sizeof text, "%04X:%016llX", static_cast<unsigned>(bits.signExponent),
                static_cast<unsigned long long>(bits.significand));
  *out << text;
}

namespace {

// The extended format stores its leading one instead of implying it. A nonzero exponent with this
// bit clear is one of the encodings the x87 refuses.
constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
// In a NaN this bit separates quiet (set) from signalling (clear). With exponent 0x7FFF, the
// integer bit alone is infinity.
constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 62;

/// An extended value written as the x87 shows it: sign and exponent, then the significand.
constexpr ExtendedBits ext(std::uint16_t signExponent, std::uint64_t significand) {
  // The aggregate holds the significand first, so the two arguments swap places here.
  return {significand, signExponent};
}

// The exponent bias is 0x3FFF, so this exponent field means 2^0, and the lone integer bit is a
// significand of 1.0.
constexpr ExtendedBits kOne = ext(0x3FFF, kIntegerBit);
// The x87's answer to an invalid operation: negative, quiet and with no further payload. Comparing
// bits checks that sign as well.
constexpr ExtendedBits kDefaultNan = ext(0xFFFF, 0xC000000000000000);

// Names an operation so that one table or generator can drive both the soft type and the FPU. A
// new enumerator needs a case in apply, applyHardware and nameOf.
enum class Op { add, subtract, multiply, divide, squareRoot, nearbyInt, fmax };

// Operands go in by fromBits, because denormals, NaNs and refused encodings could not be written
// as ordinary numbers. The one-operand operations ignore b.
SoftExtended apply(Op op, ExtendedBits a, ExtendedBits b) {
  const SoftExtended x = SoftExtended::fromBits(a);
  const SoftExtended y = SoftExtended::fromBits(b);
  switch (op) {
    case Op::add: return x + y;
    case Op::subtract: return x - y;
    case Op::multiply: return x * y;
    case Op::divide: return x / y;
    case Op::squareRoot: return sqrt(x);
    case Op::nearbyInt: return nearbyint(x);
    case Op::fmax: return fmax(x, y);
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a missing case. This return is for a value outside the enumeration.
  return {};
}

// Tests compare doubles through this because == would accept -0 for +0 and reject a NaN equal to
// itself. memcpy reads the representation without breaking the aliasing rules.
std::uint64_t bitsOfDouble(double x) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// The inverse of bitsOfDouble, used to make subnormals and NaNs with a chosen payload.
double doubleOfBits(std::uint64_t bits) {
  double x = 0;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// One row holds for both halves of the tests: KnownHardCases runs it on SoftExtended and, on x87
// targets, KnownHardCasesAreTheFpusAnswers runs it on the FPU. So expected must be the exact bits
// the hardware gives, down to NaN payload and sign of zero.
struct ArithmeticCase {
  const char* name;
  Op op;
  ExtendedBits a;
  ExtendedBits b;  // unused by the one-operand operations
  ExtendedBits expected;
};

// To read the exponents: at 1.0 the last significand bit weighs 2^-63, and 0x3FBF is 64 below
// 0x3FFF, so that operand is 2^-64, half a unit. Just below 1.0 the unit is itself 2^-64, which
// makes subtracting 2^-64 exact and moves the tie to 2^-65, exponent 0x3FBE.
const ArithmeticCase kArithmeticCases[] = {
    {"1 + half an ulp ties to even: stays 1", Op::add, kOne, ext(0x3FBF, kIntegerBit), kOne},
    {"odd + half an ulp ties up to even", Op::add, ext(0x3FFF, 0x8000000000000001),
     ext(0x3FBF, kIntegerBit), ext(0x3FFF, 0x8000000000000002)},
    {"tie on all ones carries into the next binade", Op::add, ext(0x3FFF, 0xFFFFFFFFFFFFFFFF),
     ext(0x3FBF, kIntegerBit), ext(0x4000, kIntegerBit)},
    {"just above a tie rounds up", Op::add, kOne, ext(0x3FBF, 0x8000000000000001),
     ext(0x3FFF, 0x8000000000000001)},
    {"1 - 2^-65 lies halfway under 1 and ties back to 1", Op::subtract, kOne,
     ext(0x3FBE, kIntegerBit), kOne},
    {"1 - 2^-64 is exact below the binade", Op::subtract, kOne, ext(0x3FBF, kIntegerBit),
     ext(0x3FFE, 0xFFFFFFFFFFFFFFFF)},
    {"cancellation leaves the last bit exactly", Op::subtract, ext(0x3FFF, 0x8000000000000001),
     kOne, ext(0x3FC0, kIntegerBit)},
    {"x - x is +0", Op::subtract, ext(0xC005, 0xABCDEF0123456789), ext(0xC005, 0xABCDEF0123456789),
     ext(0x0000, 0)},
    {"-0 + -0 is -0", Op::add, ext(0x8000, 0), ext(0x8000, 0), ext(0x8000, 0)},
    {"-0 - +0 is -0", Op::subtract, ext(0x8000, 0), ext(0x0000, 0), ext(0x8000, 0)},
    {"two denormals carry into the smallest normal", Op::add, ext(0x0000, 0x7FFFFFFFFFFFFFFF),
     ext(0x0000, 1), ext(0x0001, kIntegerBit)},
    {"a pseudo-denormal plus zero is stored at exponent 1", Op::add,
     ext(0x0000, 0x8000000000000001), ext(0x0000, 0), ext(0x0001, 0x8000000000000001)},
    {"1/3 rounds up", Op::divide, kOne, ext(0x4000, 0xC000000000000000),
     ext(0x3FFD, 0xAAAAAAAAAAAAAAAB)},
    {"2/3 rounds up", Op::divide, ext(0x4000, kIntegerBit), ext(0x4000, 0xC000000000000000),
     ext(0x3FFE, 0xAAAAAAAAAAAAAAAB)},
    {"the smallest normal halved is a denormal", Op::multiply, ext(0x0001, kIntegerBit),
     ext(0x3FFE, kIntegerBit), ext(0x0000, 0x4000000000000000)},
    {"half the smallest denormal ties to zero", Op::multiply, ext(0x0000, 1),
     ext(0x3FFE, kIntegerBit), ext(0x0000, 0)},
    {"one and a half denormal units tie to two", Op::multiply, ext(0x0000, 3),
     ext(0x3FFE, kIntegerBit), ext(0x0000, 2)},
    {"a denormal underflow keeps the sign of zero", Op::multiply, ext(0x8000, 1),
     ext(0x3FFD, kIntegerBit), ext(0x8000, 0)},
    {"rounding the largest value up overflows", Op::multiply, ext(0x7FFE, 0xFFFFFFFFFFFFFFFF),
     ext(0x3FFF, 0x8000000000000001), ext(0x7FFF, kIntegerBit)},
    {"1/-0 is -infinity", Op::divide, kOne, ext(0x8000, 0), ext(0xFFFF, kIntegerBit)},
    {"0/0 is the default NaN", Op::divide, ext(0x0000, 0), ext(0x8000, 0), kDefaultNan},
    {"0 * infinity is the default NaN", Op::multiply, ext(0x0000, 0), ext(0x7FFF, kIntegerBit),
     kDefaultNan},
    {"infinity - infinity is the default NaN", Op::subtract, ext(0x7FFF, kIntegerBit),
     ext(0x7FFF, kIntegerBit), kDefaultNan},
    {"a signalling NaN comes back quieted", Op::add, ext(0x7FFF, 0x8000000000000001), kOne,
     ext(0x7FFF, 0xC000000000000001)},
    {"a NaN subtrahend keeps its sign", Op::subtract, kOne, ext(0xFFFF, 0xC000000000000005),
     ext(0xFFFF, 0xC000000000000005)},
    {"of two quiet NaNs the larger significand wins", Op::multiply, ext(0xFFFF, 0xC000000000000001),
     ext(0x7FFF, 0xC000000000000002), ext(0x7FFF, 0xC000000000000002)},
    {"a quiet NaN wins over a signalling one with a larger significand", Op::add,
     ext(0x7FFF, 0xBFFFFFFFFFFFFFFF), ext(0xFFFF, 0xC000000000000001),
     ext(0xFFFF, 0xC000000000000001)},
    {"of equal NaN significands the positive wins", Op::add, ext(0xFFFF, 0xC000000000000001),
     ext(0x7FFF, 0xC000000000000001), ext(0x7FFF, 0xC000000000000001)},
    {"an unnormal is refused", Op::add, ext(0x3FFF, 0x4000000000000000), kOne, kDefaultNan},
    {"a refused operand wins over a NaN", Op::multiply, ext(0x7FFF, 0xC000000000000001),
     ext(0x7FFF, 0), kDefaultNan},
    {"a pseudo-NaN is refused", Op::divide, ext(0x7FFF, 0x4000000000000001), kOne, kDefaultNan},
    {"sqrt 2", Op::squareRoot, ext(0x4000, kIntegerBit), {}, ext(0x3FFF, 0xB504F333F9DE6484)},
    {"sqrt of the smallest denormal",
     Op::squareRoot,
     ext(0x0000, 1),
     {},
     ext(0x1FE0, 0xB504F333F9DE6484)},
    {"sqrt of -0 is -0", Op::squareRoot, ext(0x8000, 0), {}, ext(0x8000, 0)},
    {"sqrt of a negative denormal is the default NaN",
     Op::squareRoot,
     ext(0x8000, 1),
     {},
     kDefaultNan},
    {"nearbyint 0.5 ties to 0", Op::nearbyInt, ext(0x3FFE, kIntegerBit), {}, ext(0x0000, 0)},
    {"nearbyint -0.5 ties to -0", Op::nearbyInt, ext(0xBFFE, kIntegerBit), {}, ext(0x8000, 0)},
    {"nearbyint 2.5 ties to 2",
     Op::nearbyInt,
     ext(0x4000, 0xA000000000000000),
     {},
     ext(0x4000, kIntegerBit)},
    {"nearbyint -3.5 ties to -4",
     Op::nearbyInt,
     ext(0xC000, 0xE000000000000000),
     {},
     ext(0xC001, kIntegerBit)},
    {"nearbyint 2^63 - 0.5 carries to 2^63",
     Op::nearbyInt,
     ext(0x403D, 0xFFFFFFFFFFFFFFFF),
     {},
     ext(0x403E, kIntegerBit)},
    {"fmax(+0, -0) is the second", Op::fmax, ext(0x0000, 0), ext(0x8000, 0), ext(0x8000, 0)},
    {"fmax(-0, +0) is the second", Op::fmax, ext(0x8000, 0), ext(0x0000, 0), ext(0x0000, 0)},
    {"fmax ignores a quiet NaN", Op::fmax, ext(0xFFFF, 0xC000000000000001), kOne, kOne},
    {"fmax of a signalling NaN is a NaN", Op::fmax, kOne, ext(0x7FFF, 0x8000000000000001),
     ext(0x7FFF, 0xC000000000000001)},
    {"fmax of two quiet NaNs picks as addition does", Op::fmax, ext(0x7FFF, 0xC000000000000001),
     ext(0xFFFF, 0xC000000000000002), ext(0xFFFF, 0xC000000000000002)},
    {"fmax ignores a refused encoding with the quiet bit", Op::fmax, kOne,
     ext(0x3FFF, 0x4000000000000000), kOne},
    {"fmax fails on a refused encoding without it", Op::fmax, kOne, ext(0x7FFF, 0), kDefaultNan},
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run lists all failing rows by name.
TEST(SoftExtended, KnownHardCases) {
  for (const ArithmeticCase& c : kArithmeticCases) {
    EXPECT_EQ(apply(c.op, c.a, c.b).bits(), c.expected) << c.name;
  }
}

// The expected value is kept as the bits of a double, so rows can state NaN payloads and signed
// zeros.
struct ToDoubleCase {
  const char* name;
  ExtendedBits in;
  std::uint64_t expected;
};

// A double keeps 53 of the 64 significand bits, so for normal results the low 11 are rounded away
// and 0x400 is exactly half. With 0xC00 the kept part is odd (0x800) plus a half, which ties up to
// two units. Subnormal results drop more bits: 0x3BCD is 1074 below the bias, hence 2^-1074, the
// last bit a double has.
const ToDoubleCase kToDoubleCases[] = {
    {"1 + 2^-53 ties to 1", ext(0x3FFF, 0x8000000000000400), 0x3FF0000000000000},
    {"1 + 3 * 2^-53 ties up", ext(0x3FFF, 0x8000000000000C00), 0x3FF0000000000002},
    {"just above a tie rounds up", ext(0x3FFF, 0x8000000000000401), 0x3FF0000000000001},
    {"largest double kept", ext(0x43FE, 0xFFFFFFFFFFFFF800), 0x7FEFFFFFFFFFFFFF},
    {"halfway above the largest double overflows", ext(0x43FE, 0xFFFFFFFFFFFFFC00),
     0x7FF0000000000000},
    {"2^1024 overflows", ext(0xC3FF, kIntegerBit), 0xFFF0000000000000},
    {"2^-1074 is the smallest subnormal", ext(0x3BCD, kIntegerBit), 1},
    {"2^-1075 ties to zero", ext(0x3BCC, kIntegerBit), 0},
    {"3 * 2^-1075 ties to two units", ext(0x3BCD, 0xC000000000000000), 2},
    {"a subnormal tie carries into the smallest normal", ext(0x3C00, 0xFFFFFFFFFFFFFC00),
     0x0010000000000000},
    {"an extended denormal is -0", ext(0x8000, 0x0000000000000001), 0x8000000000000000},
    {"a NaN keeps its top payload bits, quieted", ext(0xFFFF, 0x8000000000000801),
     0xFFF8000000000001},
    {"an unnormal is the default NaN", ext(0x3FFF, 0x7FFFFFFFFFFFFFFF), 0xFFF8000000000000},
};

TEST(SoftExtended, ConvertsToTheNearestDouble) {
  for (const ToDoubleCase& c : kToDoubleCases) {
    EXPECT_EQ(bitsOfDouble(static_cast<double>(SoftExtended::fromBits(c.in))), c.expected)
        << c.name;
  }
}

// A 32-bit integer or a 53-bit double significand fits in 64 bits, so nothing rounds here and each
// expected value is exact. For example, 0.1 keeps the double's own rounding error, moved up 11
// bits. Signalling NaNs are the exception to plain copying: they come out quieted.
TEST(SoftExtended, ConvertsIntegersAndDoublesExactly) {
  struct Case {
    const char* name;
    SoftExtended value;
    ExtendedBits expected;
  };
  const Case cases[] = {
      {"0 is +0", SoftExtended(0), ext(0x0000, 0)},
      {"-1", SoftExtended(-1), ext(0xBFFF, kIntegerBit)},
      {"INT32_MIN", SoftExtended(std::numeric_limits<int>::min()), ext(0xC01E, kIntegerBit)},
      {"INT32_MAX", SoftExtended(std::numeric_limits<int>::max()), ext(0x401D, 0xFFFFFFFE00000000)},
      {"-0.0", SoftExtended(-0.0), ext(0x8000, 0)},
      {"0.1", SoftExtended(0.1), ext(0x3FFB, 0xCCCCCCCCCCCCD000)},
      {"the smallest subnormal double", SoftExtended(doubleOfBits(1)), ext(0x3BCD, kIntegerBit)},
      {"the largest subnormal double", SoftExtended(doubleOfBits(0x000FFFFFFFFFFFFF)),
       ext(0x3C00, 0xFFFFFFFFFFFFF000)},
      {"infinity", SoftExtended(std::numeric_limits<double>::infinity()), ext(0x7FFF, kIntegerBit)},
      {"a signalling NaN is quieted", SoftExtended(doubleOfBits(0xFFF0000000000001)),
       ext(0xFFFF, 0xC000000000000800)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.bits(), c.expected) << c.name;
  }
  // The int divisor converts implicitly. 7 / 2 is 3.5, or 1.75 * 2^1, which gives exponent 0x4000
  // and top bits 0xE.
  EXPECT_EQ((SoftExtended(7) / 2).bits(), ext(0x4000, 0xE000000000000000));
  // Both conversions make constants at compile time.
  static_assert(SoftExtended(5).bits() == ext(0x4001, 0xA000000000000000));
  static_assert(SoftExtended(-0.75).bits() == ext(0xBFFE, 0xC000000000000000));
}

// NaNs and refused encodings must compare unordered, even with themselves: every relation but !=
// is false.
TEST(SoftExtended, ComparesAsIeeeWithRefusedEncodingsUnordered) {
  const SoftExtended one = SoftExtended::fromBits(kOne);
  const SoftExtended nan = SoftExtended::fromBits(ext(0x7FFF, 0xC000000000000000));
  const SoftExtended unnormal = SoftExtended::fromBits(ext(0x3FFF, 0x4000000000000000));
  // Exponent field 0 carries the same weight as field 1. With the integer bit set, this is
  // therefore the same number as smallestNormal in other bits, and a comparison of raw bits would
  // call them different.
  const SoftExtended pseudoDenormal = SoftExtended::fromBits(ext(0x0000, 0x8000000000000000));
  const SoftExtended smallestNormal = SoftExtended::fromBits(ext(0x0001, 0x8000000000000000));
  const SoftExtended largestDenormal = SoftExtended::fromBits(ext(0x0000, 0x7FFFFFFFFFFFFFFF));
  EXPECT_TRUE(SoftExtended(0.0) == SoftExtended(-0.0));
  EXPECT_FALSE(SoftExtended(-0.0) < SoftExtended(0.0));
  EXPECT_FALSE(nan == nan);
  EXPECT_TRUE(nan != nan);
  // Unordered means all four orderings fail, so <= cannot be computed as the negation of >.
  EXPECT_FALSE(nan < one || nan > one || nan <= one || nan >= one);
  EXPECT_FALSE(unnormal == unnormal);
  EXPECT_TRUE(isNan(unnormal));
  EXPECT_FALSE(isNan(pseudoDenormal));
  EXPECT_TRUE(pseudoDenormal == smallestNormal);
  EXPECT_TRUE(largestDenormal < pseudoDenormal);
  // Between negatives the larger magnitude is the smaller value, so the order of the significands
  // and exponents has to be reversed.
  EXPECT_TRUE(-one < -largestDenormal);
  EXPECT_TRUE(one >= 1 && one <= 1.0);
}

// Negation, fabs and unary plus are bit operations, not arithmetic: a refused encoding passes
// through with its significand intact, where adding zero to it would give the default NaN.
TEST(SoftExtended, SignChangesTouchOnlyTheSignBit) {
  const ExtendedBits unnormal = ext(0x3FFF, 0x4000000000000000);
  EXPECT_EQ((-SoftExtended::fromBits(unnormal)).bits(), ext(0xBFFF, 0x4000000000000000));
  EXPECT_EQ(fabs(SoftExtended::fromBits(ext(0xFFFF, 1))).bits(), ext(0x7FFF, 1));
  EXPECT_EQ((+SoftExtended::fromBits(unnormal)).bits(), unnormal);
}

// The differential half needs the x87's long double to compare with.
#if (defined(__x86_64__) || defined(__i386__)) && __LDBL_MANT_DIG__ == 64

using support::fromHardware;
using support::toHardware;

/// glibc's fmaxl, called through a pointer: the compiler takes fmax as commutative and may swap
/// a direct call's arguments, which changes the result for +0 and -0.
long double libraryFmax(long double a, long double b) {
  // As the pointer is volatile, it must be read at each call, and the compiler cannot assume that
  // it still holds fmaxl.
  long double (*volatile function)(long double, long double) = &::fmaxl;
  return function(a, b);
}

// The FPU's counterpart of apply, with the same case for each Op. The operands stay long double
// throughout, so each result is rounded once, to 64 bits.
ExtendedBits applyHardware(Op op, ExtendedBits a, ExtendedBits b) {
  const long double x = toHardware(a);
  const long double y = toHardware(b);
  switch (op) {
    case Op::add: return fromHardware(x + y);
    case Op::subtract: return fromHardware(x - y);
    case Op::multiply: return fromHardware(x * y);
    case Op::divide: return fromHardware(x / y);
    case Op::squareRoot: return fromHardware(std::sqrt(x));
    // nearbyint follows the current rounding mode. The tables and the soft type expect ties to
    // even, the default mode, which nothing in these tests changes.
    case Op::nearbyInt: return fromHardware(std::nearbyint(x));
    case Op::fmax: return fromHardware(libraryFmax(x, y));
  }
  return {};
}

// Ties the tables to the hardware. If a row fails here, its expected value disagrees with the FPU;
// if it fails only in the soft tests, SoftExtended does.
TEST(SoftExtendedOnX87, KnownHardCasesAreTheFpusAnswers) {
  for (const ArithmeticCase& c : kArithmeticCases) {
    EXPECT_EQ(applyHardware(c.op, c.a, c.b), c.expected) << c.name;
  }
  for (const ToDoubleCase& c : kToDoubleCases) {
    EXPECT_EQ(bitsOfDouble(static_cast<double>(toHardware(c.in))), c.expected) << c.name;
  }
}

// ---- Random operands, weighted towards the hard cases ----

constexpr int kBias = kExtendedBias;
// The largest exponent field of a finite value; 0x7FFF is kept for infinities and NaNs.
constexpr int kMaxFinite = 0x7FFE;

/// splitmix64: fast, and good enough to spread operands over their shapes.
struct Random {
  // The whole state of the generator. Each call to next advances it by a fixed odd step, so the
  // seed alone decides the sequence of draws.
  std::uint64_t state;

  std::uint64_t next() {
    std::uint64_t z = state += 0x9E3779B97F4A7C15;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }
  // Scales a 64-bit draw to 0..n-1 by taking the high half of the product. For n = 8 that is the
  // draw's top three bits. The draw is widened before multiplying, since a 64-bit product would
  // lose the half that is wanted.
  std::uint64_t below(std::uint64_t n) {
    return static_cast<std::uint64_t>((Wide{next()} * n) >> 64);
  }
  // Both ends are included, and high must not be below low. For between(-1, 1) the span is 3,
  // below gives 0 to 2, and the result is -1, 0 or 1.
  int between(int low, int high) {
    const auto span = static_cast<std::uint64_t>(high - low) + 1;
    return low + static_cast<int>(below(span));
  }
  std::uint16_t sign() { return (next() & 1) != 0 ? kExtendedSignBit : 0; }
};

// Keeps a computed exponent in the range of normal values. Generators may then add and subtract
// exponents freely, and a field of 0 or 0x7FFF cannot turn the value into another class.
int clampExponent(int exponent) {
  return exponent < 1 ? 1 : exponent > kMaxFinite ? kMaxFinite : exponent;
}

/// A significand with its integer bit, in a shape that makes rounding hard.
std::uint64_t hardSignificand(Random& random) {
  // Every branch returns with bit 63 set. Callers rely on this: normal values need it, and a
  // denormal made by shifting right at most 63 places cannot become zero.
  switch (random.below(8)) {
    case 0:
    case 1: return kIntegerBit | random.next();
    case 2: {  // few bits: products and quotients come out exact, or exactly halfway
      const int width = random.between(1, 64);
      // The forced low one ends up at bit 64 - width, so exactly width bits are significant. Width
      // 4 fills bits 63 to 60, and width 1 leaves the integer bit alone.
      return kIntegerBit | ((random.next() | 1) << (64 - width));
    }
    case 3: return ~std::uint64_t{0} << random.below(64);  // a run of ones: carries
    // Puts a gap of zeros under the integer bit, so the value lies just above a power of two. A
    // shift of 10 leaves bits 62 to 54 clear.
    case 4: return kIntegerBit | (random.next() >> random.between(1, 63));
    case 5: {  // exactly halfway at a random bit, or one unit either side of it
      const int half = random.between(0, 62);
      // The two shifts clear bit `half` and all below it. As half is at most 62, neither shift
      // reaches 64, which would be undefined. With half = 10 the low eleven bits end as 0x3FF,
      // 0x400 or 0x401.
      const std::uint64_t above = (kIntegerBit | random.next()) >> (half + 1) << (half + 1);
      // An offset of -1 becomes 2^64 - 1, and adding that modulo 2^64 subtracts one. The other
      // generators use the same conversion.
      const auto offset = static_cast<std::uint64_t>(random.between(-1, 1));
      // The sum can wrap to zero: with half = 0, all higher bits set and offset 1. Setting the
      // integer bit last keeps the result valid even then.
      return kIntegerBit | (above + (std::uint64_t{1} << half) + offset);
    }
    // One of the four lowest or four highest significands of a binade, where a single unit can
    // change the exponent.
    case 6: return (random.next() & 1) != 0 ? kIntegerBit | random.below(4) : ~random.below(4);
    // Each bit survives three ANDs with probability 1/8, which gives sparse significands with long
    // runs of zeros.
    default: return kIntegerBit | (random.next() & random.next() & random.next());
  }
}

/// A biased exponent of a normal value, mostly where the model's values live.
int hardExponent(Random& random) {
  switch (random.below(8)) {
    case 0:
    case 1:
    case 2:
    case 3: return kBias + random.between(-140, 140);
    case 4: return kBias + random.between(-8, 8);
    case 5: return random.between(1, kMaxFinite);
    // The lowest and, below, the highest exponents: sums, differences and products of these
    // readily leave the normal range.
    case 6: return random.between(1, 80);
    default: return random.between(kMaxFinite - 80, kMaxFinite);
  }
}

// Whatever arithmetic made the arguments, the result is a normal value: the integer bit is forced
// on and the exponent clamped. The sign is a fresh random one, never taken from another operand.
ExtendedBits normalValue(Random& random, int exponent, std::uint64_t significand) {
  return {significand | kIntegerBit,
          static_cast<std::uint16_t>(random.sign() | clampExponent(exponent))};
}

ExtendedBits nanValue(Random& random) {
  // The random shift varies how far down the payload starts, and the mask keeps it clear of the
  // integer and quiet bits, which are set separately.
  std::uint64_t fraction = (random.next() >> random.below(64)) & (kQuietBit - 1);
  const bool quiet = (random.next() & 1) != 0;
  // A signalling NaN needs a nonzero fraction, since with none the encoding would be infinity.
  if (!quiet && fraction == 0) fraction = 1;
  return {kIntegerBit | (quiet ? kQuietBit : 0) | fraction,
          static_cast<std::uint16_t>(random.sign() | 0x7FFF)};
}

/// Any encoding at all, every class represented.
ExtendedBits anyValue(Random& random) {
  const std::uint16_t sign = random.sign();
  // The limits below are cumulative percentages: 58 normal, 8 denormal, 3 pseudo-denormal, 6 zero,
  // 5 infinity, 8 NaN, 6 refused and 6 close to 1. A new class must take its share from the
  // others.
  const auto kind = random.below(100);
  if (kind < 58) return normalValue(random, hardExponent(random), hardSignificand(random));
  // The sign alone in the first field means exponent 0. Shifting by at least one clears the
  // integer bit, which separates this from the pseudo-denormal on the next line.
  if (kind < 66) return {hardSignificand(random) >> random.between(1, 63), sign};  // denormal
  if (kind < 69) return {hardSignificand(random), sign};  // pseudo-denormal
  if (kind < 75) return {0, sign};
  if (kind < 80) return {kIntegerBit, static_cast<std::uint16_t>(sign | 0x7FFF)};
  if (kind < 88) return nanValue(random);
  if (kind < 94) {  // refused: unnormal, pseudo-infinity, pseudo-NaN
    const int exponent = random.below(3) == 0 ? 0x7FFF : hardExponent(random);
    // A clear integer bit under a nonzero exponent is what gets an encoding refused. With exponent
    // 0x7FFF, a zero significand is a pseudo-infinity and any other a pseudo-NaN.
    const std::uint64_t significand = (hardSignificand(random) & ~kIntegerBit) >> random.below(64);
    return {significand, static_cast<std::uint16_t>(sign | exponent)};
  }
  // Magnitudes from 1/4 to just over 4 that differ from a power of two only in the last two bits,
  // so two such values often cancel or tie.
  return normalValue(random, kBias + random.between(-2, 2), kIntegerBit | random.below(4));
}

/// A value near a normal one: cancellation when subtracted, the same or adjacent when compared.
ExtendedBits closeTo(Random& random, ExtendedBits a) {
  // Callers pass only normal values. A step of one across a binade gives near neighbours with
  // different exponents, and normalValue clamps the step at the ends of the range.
  const int exponent = (a.signExponent & kExtendedExponentMask) + random.between(-1, 1);
  std::uint64_t significand = a.significand;
  switch (random.below(3)) {
    case 0: significand += static_cast<std::uint64_t>(random.between(-3, 3)); break;
    // A shift of s leaves the top s bits equal to those of a, so subtraction cancels about that
    // many when the exponents match.
    case 1: significand ^= random.next() >> random.between(1, 63); break;
    // The complement makes the bits below the integer bit add up to all ones, which exercises long
    // carries.
    default: significand = ~significand; break;
  }
  // The new sign is independent of a's, so these pairs both cancel and reinforce under addition as
  // well as under subtraction.
  return normalValue(random, exponent, significand);
}

// Unnormals have an exponent in range too, so the integer bit must be tested as well.
bool isNormal(ExtendedBits x) {
  const int exponent = x.signExponent & kExtendedExponentMask;
  return exponent >= 1 && exponent <= kMaxFinite && (x.significand & kIntegerBit) != 0;
}

int exponentOf(ExtendedBits x) {
  return x.signExponent & kExtendedExponentMask;
}

std::pair<ExtendedBits, ExtendedBits> additionOperands(Random& random) {
  const ExtendedBits a = anyValue(random);
  const auto strategy = random.below(4);
  // The other strategies build on a's exponent, so an a that is not normal also gets an unrelated
  // partner. This is where most special values meet each other.
  if (strategy == 0 || !isNormal(a)) return {a, anyValue(random)};
  if (strategy == 1) return {a, closeTo(random, a)};
  if (strategy == 2) {  // the smaller one near or past the last bit: ties and sticky bits
    // At distance 63 b's leading bit lines up with a's last bit, and at 64 it is worth half of
    // that. A bare integer bit there is an exact tie, and further bits below make it sticky.
    const int distance = random.below(2) == 0 ? random.between(60, 68) : random.between(0, 130);
    const std::uint64_t significand = random.below(2) == 0 ? kIntegerBit : hardSignificand(random);
    const int exponent = exponentOf(a) - distance;
    // Under exponent 1 the operand becomes a denormal. normalValue would clamp the exponent to 1
    // instead, and denormals would be missing from these pairs.
    if (exponent < 1) return {a, {significand >> random.between(1, 63), random.sign()}};
    return {a, normalValue(random, exponent, significand)};
  }
  // Both tiny: sums and differences in the denormal range.
  const ExtendedBits tiny = normalValue(random, random.between(1, 66), hardSignificand(random));
  // An exponent of at most 66 puts tiny within reach of the denormals' bits, so cancellation can
  // end below the smallest normal.
  const ExtendedBits denormal = {hardSignificand(random) >> random.between(1, 63), random.sign()};
  return {random.below(2) == 0 ? tiny : denormal, closeTo(random, tiny)};
}

/// An exponent for b that puts a * b, or a / b, near an edge of the range.
int edgeExponent(Random& random, int exponentA, bool quotient) {
  // target is the biased exponent wanted for the result. It goes above the largest finite exponent
  // one time in three, otherwise down to -70, past the last denormal bit at -62.
  const int target = random.below(3) == 0 ? random.between(kMaxFinite - 2, kMaxFinite + 2)
                                          : random.between(-70, 3);
  // A product's biased exponent is about eA + eB - bias and a quotient's eA - eB + bias; each is
  // solved for eB. For eA = 8192 and target 0, a product needs eB = 8191, as 8192 + 8191 - 16383 =
  // 0. The answer may lie out of range, and normalValue then clamps it.
  return quotient ? exponentA - target + kBias : target - exponentA + kBias;
}

// Makes a significand with exactly width significant bits, its last one at bit 64 - width. Width
// must be 1 to 64, because 0 would shift by the full word.
std::uint64_t withWidth(Random& random, int width) {
  return kIntegerBit | ((random.next() | 1) << (64 - width));
}

std::pair<ExtendedBits, ExtendedBits> productOperands(Random& random) {
  switch (random.below(4)) {
    case 0: return {anyValue(random), anyValue(random)};
    case 1: {  // widths that make products of 64 to 66 bits: exact ties happen
      const int widthA = random.between(1, 64);
      // Factors of m and n bits give a product of m + n - 1 or m + n bits. Widths 20 and 45 give
      // 64 or 65, and a 65-bit product ends in a one, because both factors are odd, which is an
      // exact tie. The limits keep widthB valid for withWidth.
      const int widthB = std::max(1, std::min(64, random.between(64, 67) - widthA));
      return {normalValue(random, hardExponent(random), withWidth(random, widthA)),
              normalValue(random, hardExponent(random), withWidth(random, widthB))};
    }
    default: {  // near underflow or overflow: rounding at a denormal's last bit
      const int exponentA = hardExponent(random);
      const int widthA = random.between(1, 64);
      const std::uint64_t significandA =
          random.below(2) == 0 ? hardSignificand(random) : withWidth(random, widthA);
      // Half the time b is a power of two. The product then keeps a's significand, so any rounding
      // comes from the denormal range alone.
      const std::uint64_t significandB =
          random.below(2) == 0 ? kIntegerBit : withWidth(random, random.between(1, 64));
      return {normalValue(random, exponentA, significandA),
              normalValue(random, edgeExponent(random, exponentA, false), significandB)};
    }
  }
}

std::pair<ExtendedBits, ExtendedBits> quotientOperands(Random& random) {
  const auto strategy = random.below(4);
  if (strategy == 0) return {anyValue(random), anyValue(random)};
  if (strategy == 1) {
    const int exponentA = hardExponent(random);
    return {normalValue(random, exponentA, hardSignificand(random)),
            normalValue(random, edgeExponent(random, exponentA, true), hardSignificand(random))};
  }
  // An exact quotient q = a / b, or one unit of a off it; near the edges it must round.
  const int widthB = random.between(1, 63);
  // Together the widths are at most 64 bits, so divisor * quotient cannot overflow. widthB stops
  // at 63 so that at least one bit remains for the quotient.
  const int widthQ = random.between(1, 64 - widthB);
  // Bit 63 is set before the shift, so the divisor has exactly widthB bits and is never zero. The
  // quotient is made the same way.
  const std::uint64_t divisor = (random.next() | 1 | (std::uint64_t{1} << 63)) >> (64 - widthB);
  const std::uint64_t quotient = (random.next() | 1 | (std::uint64_t{1} << 63)) >> (64 - widthQ);
  std::uint64_t dividend = divisor * quotient;
  // The product is nonzero, so the count is below 64 and the shift is defined. For 3 * 5 = 15 it
  // is 60, giving 0xF000000000000000; the divisor becomes 0xC000000000000000, and their ratio 1.25
  // is 5/4.
  const int shift = std::countl_zero(dividend);
  dividend = (dividend << shift) + static_cast<std::uint64_t>(random.between(-1, 1));
  const int exponentA = hardExponent(random);
  // Strategy 2 mostly keeps the quotient in the normal range, where it stays exact. Strategy 3
  // moves it to an edge, where even an exact quotient may have to round to a denormal.
  const int exponentB =
      strategy == 2 ? hardExponent(random) : edgeExponent(random, exponentA, true);
  return {normalValue(random, exponentA, dividend),
          normalValue(random, exponentB, divisor << (64 - widthB))};
}

ExtendedBits squareRootOperand(Random& random) {
  switch (random.below(4)) {
    case 0: return anyValue(random);
    case 1: {  // an exact square, or one unit off
      // The shift binds before the |, so root is odd and has at most 32 bits. Its square then fits
      // in 64 bits and is nonzero, which the normalising shift below needs.
      const std::uint64_t root = random.next() >> random.between(32, 63) | 1;
      std::uint64_t square = root * root;
      square <<= std::countl_zero(square);
      square += static_cast<std::uint64_t>(random.between(-1, 1));
      // The exponent's parity decides whether the value is a perfect square. Root 3 gives 9,
      // significand 1.125: 1.125 * 2^3 is 9, but 1.125 * 2^2 is 4.5 and has an irrational root.
      return {square | kIntegerBit, static_cast<std::uint16_t>(hardExponent(random))};
    }
    case 2: {  // the top of a 64-bit root's square: the remainder is tiny
      const std::uint64_t root = kIntegerBit | random.next();
      const Wide square = Wide{root} * root;  // 2^126 or more
      // The square's leading bit is at 127 or 126. Shifting it to 127 makes the upper half a
      // normalised significand.
      const int shift = (square >> 127) != 0 ? 0 : 1;
      const auto top = static_cast<std::uint64_t>((square << shift) >> 64) +
                       static_cast<std::uint64_t>(random.between(-1, 1));
      return {top | kIntegerBit, static_cast<std::uint16_t>(hardExponent(random))};
    }
    default: {
      const ExtendedBits x = anyValue(random);
      // The sign is cleared because a negative nonzero number gives only the default NaN. The
      // first case still supplies negative operands.
      return {x.significand, static_cast<std::uint16_t>(x.signExponent & kExtendedExponentMask)};
    }
  }
}

ExtendedBits nearbyIntOperand(Random& random) {
  if (random.below(4) == 0) return anyValue(random);
  // From values under one half up to those past 2^63, which have no fraction left. At unbiased
  // exponent 1 the unit is bit 62 and the half bit 61, so 2.5 is 0xA000000000000000.
  const int unbiased = random.between(-3, 66);
  // The half is bit 62 - unbiased; few bits put it there exactly now and then.
  const std::uint64_t significand =
      random.below(2) == 0 ? withWidth(random, random.between(1, 64)) : hardSignificand(random);
  return normalValue(random, kBias + unbiased, significand);
}

ExtendedBits toDoubleOperand(Random& random) {
  switch (random.below(4)) {
    case 0: return anyValue(random);
    case 1:
      // Covers the end of the double's normal range at 2^-1022, its last subnormal at 2^-1074, and
      // values too small to round up to that.
      return normalValue(random, kBias + random.between(-1100, -1010), hardSignificand(random));
    // Lies on both sides of 2^1024, where the conversion starts to overflow.
    case 2: return normalValue(random, kBias + random.between(1018, 1025), hardSignificand(random));
    default: {  // halfway between two doubles, or one unit either side
      // Clears the 11 bits a normal double cannot hold. Adding 0x400 then gives the midpoint, and
      // the cleared bits leave room for the offset without a carry.
      const std::uint64_t above = (kIntegerBit | random.next()) & ~std::uint64_t{0x7FF};
      const auto offset = static_cast<std::uint64_t>(random.between(-1, 1));
      return normalValue(random, hardExponent(random), above + 0x400 + offset);
    }
  }
}

std::uint64_t fromDoubleOperand(Random& random) {
  const std::uint64_t sign = random.next() & (std::uint64_t{1} << 63);
  switch (random.below(4)) {
    // A raw pattern: mostly ordinary numbers, as the exponent field is uniform. The other cases
    // supply the rare classes.
    case 0: return random.next();
    case 1: return sign | (random.next() >> random.between(12, 63));  // subnormal
    case 2: {
      const std::uint64_t fraction = random.next() >> random.between(12, 63);
      // With all exponent bits set, a zero fraction is infinity and any other a NaN, quiet or
      // signalling as its top fraction bit falls.
      return sign | 0x7FF0000000000000 | (random.below(4) == 0 ? 0 : fraction);
    }
    default: {
      // The lowest or highest exponent fields of normal doubles; 0x7FF is left to the case above.
      const auto exponent = static_cast<std::uint64_t>(
          random.below(2) == 0 ? random.between(1, 60) : random.between(0x7FE - 60, 0x7FE));
      return sign | exponent << 52 | (random.next() >> 12);
    }
  }
}

/// Pairs for comparisons and fmax: equal values in their different encodings, neighbours, NaNs.
std::pair<ExtendedBits, ExtendedBits> comparisonOperands(Random& random) {
  const ExtendedBits a = anyValue(random);
  switch (random.below(5)) {
    case 0: return {a, anyValue(random)};
    // The same bits twice: equal for a number, unordered for a NaN or a refused encoding.
    case 1: return {a, a};
    case 2:
      // Opposite signs on one magnitude; for zeros, two values that compare equal in different
      // bits.
      return {a, {a.significand, static_cast<std::uint16_t>(a.signExponent ^ kExtendedSignBit)}};
    case 3: {  // a pseudo-denormal against the normal of the same value
      const ExtendedBits pseudo = {kIntegerBit | random.next(), random.sign()};
      const ExtendedBits normal = {pseudo.significand,
                                   static_cast<std::uint16_t>(random.sign() | 1)};
      // Both orders are needed, since a comparison or fmax might treat only its first operand's
      // pseudo-denormal correctly.
      return random.below(2) == 0 ? std::pair{pseudo, normal} : std::pair{normal, pseudo};
    }
    default:
      // closeTo needs a normal value, so any other a is compared with a signed zero instead.
      if (!isNormal(a)) return {a, {0, random.sign()}};
      return {a, closeTo(random, a)};
  }
}

// Unset or empty, the variable leaves the default of 100 million cases for each differential test.
// strtoull reads decimal digits up to the first other character, and a count of 0 runs no case at
// all.
std::uint64_t differentialCount() {
  const char* text = std::getenv("LIGHTTRAP_DIFFERENTIAL_COUNT");
  const std::uint64_t count =
      text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : 100'000'000;
  // Printed so that a log shows how many cases stand behind a pass.
  std::printf("LIGHTTRAP_DIFFERENTIAL_COUNT: %llu random cases\n",
              static_cast<unsigned long long>(count));
  return count;
}

std::string describe(ExtendedBits x) {
  std::ostringstream out;
  PrintTo(x, &out);
  return out.str();
}

/// Runs the random cases; `check` says whether soft and hard agree, reporting when asked to.
template <typename Check>
void runDifferential(std::uint64_t seed, Check check) {
  const std::uint64_t count = differentialCount();
  // Each test starts its own generator, so its cases do not depend on which tests ran before. The
  // order of function arguments is left to the compiler, so a seed repeats its operands for one
  // compiler but need not for another.
  Random random{seed};
  std::uint64_t differences = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Only the first ten differences are reported in detail, which keeps a broad failure from
    // flooding the log. The rest are still counted for the total below.
    if (!check(random, differences < 10)) ++differences;
  }
  EXPECT_EQ(differences, 0U) << "differences in " << count << " cases";
}

const char* nameOf(Op op) {
  switch (op) {
    case Op::add: return "add";
    case Op::subtract: return "subtract";
    case Op::multiply: return "multiply";
    case Op::divide: return "divide";
    case Op::squareRoot: return "sqrt";
    case Op::nearbyInt: return "nearbyint";
    case Op::fmax: return "fmax";
  }
  return "?";
}

// Joins a generator, the FPU and the soft type for one operation. The results are compared as
// bits, so a wrong NaN payload or zero sign counts as a difference.
template <typename Operands>
void checkOperation(std::uint64_t seed, Op op, Operands operands) {
  runDifferential(seed, [&](Random& random, bool report) {
    const auto [a, b] = operands(random);
    const ExtendedBits hard = applyHardware(op, a, b);
    const ExtendedBits soft = apply(op, a, b).bits();
    if (hard == soft) return true;
    if (report) {
      ADD_FAILURE() << nameOf(op) << "(" << describe(a) << ", " << describe(b) << "): x87 "
                    << describe(hard) << ", soft " << describe(soft);
    }
    return false;
  });
}

// Adapts a one-operand generator to the pairs checkOperation expects; the empty second operand is
// ignored by both apply functions. The generator is captured by copy because the returned lambda
// outlives this call.
template <typename Operand>
auto alone(Operand operand) {
  return [operand](Random& random) { return std::pair{operand(random), ExtendedBits{}}; };
}

TEST(SoftExtendedDifferential, Add) {
  checkOperation(1, Op::add, additionOperands);
}
// Uses the same generator as Add: its random signs make half the close pairs cancel under either
// operation. The different seed brings different operands.
TEST(SoftExtendedDifferential, Subtract) {
  checkOperation(2, Op::subtract, additionOperands);
}
TEST(SoftExtendedDifferential, Multiply) {
  checkOperation(3, Op::multiply, productOperands);
}
TEST(SoftExtendedDifferential, Divide) {
  checkOperation(4, Op::divide, quotientOperands);
}
TEST(SoftExtendedDifferential, SquareRoot) {
  checkOperation(5, Op::squareRoot, alone(squareRootOperand));
}
TEST(SoftExtendedDifferential, NearbyInt) {
  checkOperation(6, Op::nearbyInt, alone(nearbyIntOperand));
}
// fmax depends on order, on equal values and on the kind of NaN, so it takes the comparison pairs.
TEST(SoftExtendedDifferential, Fmax) {
  checkOperation(7, Op::fmax, comparisonOperands);
}

// Checks the soft constructor against the FPU's own widening. The input stays an integer until
// each side converts it, so a failure can show its exact bits.
TEST(SoftExtendedDifferential, FromDouble) {
  runDifferential(8, [](Random& random, bool report) {
    const std::uint64_t in = fromDoubleOperand(random);
    const ExtendedBits hard = fromHardware(static_cast<long double>(doubleOfBits(in)));
    const ExtendedBits soft = SoftExtended(doubleOfBits(in)).bits();
    if (hard == soft) return true;
    if (report) {
      ADD_FAILURE() << "from double " << std::hex << in << ": x87 " << describe(hard) << ", soft "
                    << describe(soft);
    }
    return false;
  });
}

// Both results are compared as bits, so NaN payloads and the sign of a result rounded to zero are
// checked too.
TEST(SoftExtendedDifferential, ToDouble) {
  runDifferential(9, [](Random& random, bool report) {
    const ExtendedBits in = toDoubleOperand(random);
    const std::uint64_t hard = bitsOfDouble(static_cast<double>(toHardware(in)));
    const std::uint64_t soft = bitsOfDouble(static_cast<double>(SoftExtended::fromBits(in)));
    if (hard == soft) return true;
    if (report) {
      ADD_FAILURE() << "to double " << describe(in) << ": x87 " << std::hex << hard << ", soft "
                    << soft;
    }
    return false;
  });
}

// The six comparisons share their operands: one pass checks each of them on every pair.
TEST(SoftExtendedDifferential, Comparisons) {
  runDifferential(10, [](Random& random, bool report) {
    const auto [a, b] = comparisonOperands(random);
    const long double x = toHardware(a);
    const long double y = toHardware(b);
    const SoftExtended p = SoftExtended::fromBits(a);
    const SoftExtended q = SoftExtended::fromBits(b);
    // The order of these six must match soft and kNames below, since results and names are paired
    // by index.
    const bool hard[] = {x == y, x != y, x<y, x <= y, x> y, x >= y};
    const bool soft[] = {p == q, p != q, p<q, p <= q, p> q, p >= q};
    if (std::equal(std::begin(hard), std::end(hard), std::begin(soft))) return true;
    if (report) {
      static constexpr const char* kNames[] = {"==", "!=", "<", "<=", ">", ">="};
      for (int i = 0; i < 6; ++i) {
        // Names each comparison that differs, though the pair counts as one difference in the
        // total.
        if (hard[i] == soft[i]) continue;
        ADD_FAILURE() << describe(a) << " " << kNames[i] << " " << describe(b) << ": x87 "
                      << hard[i] << ", soft " << soft[i];
      }
    }
    return false;
  });
}

#endif  // x87 long double

}  // namespace
}  // namespace lighttrap
