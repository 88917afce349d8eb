/*
 * Checks the conversion of decimal text to the 80-bit format bit for bit, against fixed patterns,
 * exact midpoints and, on x86-64, strtold. The midpoint tests build a binary value as big-integer
 * limbs, print it as an exact decimal, then move it slightly up or down to land on either side of
 * a rounding decision. The random test reuses those decimals, mixes in typed, long and extreme
 * numbers, and writes most of them in a randomly chosen spelling before both converters read the
 * same text.
 */
#include "numeric/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace lighttrap {
namespace {

// Bits as the failure messages show them: sign and exponent, then the significand.
std::string hex(const ExtendedBits& bits) {
  // The colon keeps the two fields apart, so two strings are equal exactly when both fields are,
  // and a mismatch prints readable bits.
  std::ostringstream out;
  out << std::hex << std::uppercase << "0x" << bits.signExponent << ":0x" << bits.significand;
  return out.str();
}

// The format stores its leading significand bit explicitly, so each normal value has this bit set
// and denormals have it clear.
constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
constexpr ExtendedBits kInfinity{kTopBit, 0x7FFF};
// 1 - 16383 - 63: the lowest exponent, less the 63 places below the leading bit. kTopBit times
// this unit is 2^-16382, the smallest normal value.
constexpr int kDenormalUnit = -16445;  // the unit of the denormals and of the lowest binade

TEST(DecimalToExtended, HandPickedCases) {
  // Expected bits from exact rational arithmetic, not from any library conversion.
  struct Case {
    const char* text;
    ExtendedBits bits;
  };
  // To read a row, take 3: significand 0xC000000000000000 is 1.5, and exponent 0x4000 - 0x3FFF = 1
  // doubles it. A negative text keeps its sign even when it underflows to zero. The exponent in
  // the last row is 2^64 times a power of ten, so a 64-bit counter that wrapped would read it as 0
  // and return one.
  const Case cases[] = {
      {"0", {0, 0}},
      {"-0", {0, 0x8000}},
      {"+0.000", {0, 0}},
      {"0e5", {0, 0}},
      {"-0.000e-99999999999999999999", {0, 0x8000}},
      {"0.5", {kTopBit, 0x3FFE}},
      {".25", {kTopBit, 0x3FFD}},
      {"3.", {0xC000000000000000, 0x4000}},
      {"-2", {kTopBit, 0xC000}},
      {"-1E3", {0xFA00000000000000, 0xC008}},
      {"0.1", {0xCCCCCCCCCCCCCCCD, 0x3FFB}},
      {"0.01", {0xA3D70A3D70A3D70A, 0x3FF8}},
      {"1e-3", {0x83126E978D4FDF3B, 0x3FF5}},
      {"0.0001000001", {0xD1B725175206510B, 0x3FF1}},
      {"123456789012345678901234567890", {0xC77487FB61B9F077, 0x405F}},
      {"000000000000000000000000000001e-29", {0xCAD2F7F5359A3B3E, 0x3F9E}},
      {"1e+0000000000000000000000000000000000000001", {0xA000000000000000, 0x4002}},
      // the largest finite value, and either side of the overflow threshold
      {"1.18973149535723176502e4932", {kAllOnes, 0x7FFE}},
      {"1.18973149535723176505e4932", {kAllOnes, 0x7FFE}},
      {"1.18973149535723176508e4932", kInfinity},
      {"-1e4933", {kTopBit, 0xFFFF}},
      {"1e99999999999999999999", kInfinity},
      {"-1e99999999999999999999", {kTopBit, 0xFFFF}},
      // the smallest normal and denormal values, and either side of half the smallest denormal
      {"3.36210314311209350626e-4932", {kTopBit, 0x0001}},
      {"3.6451995318824746025e-4951", {1, 0}},
      {"1.8225997659412373013e-4951", {1, 0}},
      {"-1.8225997659412373012e-4951", {0, 0x8000}},
      {"1e-4951", {0, 0}},
      {"1e-99999999999999999999", {0, 0}},
      {"-1e-99999999999999999999", {0, 0x8000}},
      {"1e-184467440737095516160000000000000000000000000000000000000", {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(decimalToExtended(c.text)), hex(c.bits)) << c.text;
  }
}

// Exact decimals of binary values, in base 10^9 limbs, least significant first: the midpoints
// the tests need are far beyond any floating type.
void multiplyAdd(std::vector<std::uint32_t>& limbs, std::uint32_t factor, std::uint32_t addend) {
  constexpr std::uint64_t kBase = 1000000000;
  std::uint64_t carry = addend;
  for (std::uint32_t& limb : limbs) {
    // A limb below 10^9 times a 32-bit factor, plus the carry, stays under 4.3 * 10^18 and so fits
    // in 64 bits.
    const std::uint64_t t = std::uint64_t{limb} * factor + carry;
    limb = static_cast<std::uint32_t>(t % kBase);
    carry = t / kBase;
  }
  // The last carry can itself exceed 10^9, for example after a factor of 5^13, and then fills two
  // new limbs.
  for (; carry != 0; carry /= kBase) limbs.push_back(static_cast<std::uint32_t>(carry % kBase));
}

/// digits * 10^exponent.
struct Decimal {
  // Digits only, without sign or point; the nudging helpers edit this string in place.
  std::string digits;
  std::int64_t exponent = 0;
};

std::string text(const Decimal& d) {
  return d.digits + "e" + std::to_string(d.exponent);
}

// (significand + half/2) * 2^unit: with `half`, the midpoint above significand * 2^unit.
Decimal exactDecimal(std::uint64_t significand, bool half, int unit) {
  constexpr std::uint64_t kBase = 1000000000;
  // A 64-bit significand reaches about 1.8 * 10^19, which takes three limbs.
  std::vector<std::uint32_t> limbs = {static_cast<std::uint32_t>(significand % kBase),
                                      static_cast<std::uint32_t>(significand / kBase % kBase),
                                      static_cast<std::uint32_t>(significand / kBase / kBase)};
  // Doubling makes the midpoint an integer, 2 * significand + 1, and p below drops by one to
  // compensate.
  multiplyAdd(limbs, 2, half ? 1 : 0);
  Decimal d;
  int p = unit - 1;  // value = limbs * 2^p
  // For negative p, 2^p = 5^-p * 10^p: the power of ten goes into the exponent here, before the
  // loops use p up, and the fives are multiplied in below. Significand 1 with half and unit -1
  // gives 3 * 25 = 75 and exponent -2, which is 0.75.
  if (p < 0) d.exponent = p;
  for (; p >= 30; p -= 30) multiplyAdd(limbs, std::uint32_t{1} << 30, 0);
  if (p > 0) multiplyAdd(limbs, std::uint32_t{1} << p, 0);
  // The largest power of five that fits a 32-bit factor, which keeps the number of passes over the
  // limbs low; the next loop handles the remainder.
  for (; p <= -13; p += 13) multiplyAdd(limbs, 1220703125, 0);  // 5^13
  for (; p < 0; ++p) multiplyAdd(limbs, 5, 0);
  while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
  d.digits = std::to_string(limbs.back());
  // Limbs below the top one need all nine places, so an inner 42 is printed as 000000042.
  for (auto limb = limbs.rbegin() + 1; limb != limbs.rend(); ++limb) {
    const std::string part = std::to_string(*limb);
    d.digits += std::string(9 - part.size(), '0') + part;
  }
  return d;
}

Decimal withZeros(Decimal d, int zeros) {
  // The value is unchanged: 5 with two zeros becomes 500e-2.
  d.digits += std::string(zeros, '0');
  d.exponent -= zeros;
  return d;
}

// The decimal a hair above d: `zeros` zeros and a 1 appended.
Decimal nudgedUp(const Decimal& d, int zeros) {
  // One zero more than asked for is appended, and its place then takes the 1: 5 with two zeros
  // becomes 5001e-3.
  Decimal up = withZeros(d, zeros + 1);
  up.digits.back() = '1';
  return up;
}

// The decimal a hair below d (> 0): one unit of the last digit less, then `nines` nines.
Decimal nudgedDown(Decimal d, int nines) {
  // Borrows as in subtraction by hand: 1200 with two nines becomes 1199, then 119999e-2. At least
  // one digit must be non-zero, since that is what stops the loop.
  std::size_t i = d.digits.size() - 1;
  for (; d.digits[i] == '0'; --i) d.digits[i] = '9';
  --d.digits[i];
  d.digits += std::string(nines, '9');
  d.exponent -= nines;
  return d;
}

TEST(DecimalToExtended, ExactMidpointsTieToEven) {
  // The midpoint above significand * 2^unit, a hair below it, and a hair above it.
  struct Case {
    const char* name;
    std::uint64_t significand;
    int unit;
    ExtendedBits below;
    ExtendedBits tie;
    ExtendedBits above;
  };
  // In a tie the even significand wins, so the tie column equals the lower neighbour for an even
  // significand and the upper one for an odd one. At the top of the range the upper neighbour is
  // infinity, because the all-ones significand is odd.
  const Case cases[] = {
      {"half the smallest denormal", 0, kDenormalUnit, {0, 0}, {0, 0}, {1, 0}},
      {"between denormals 1 and 2", 1, kDenormalUnit, {1, 0}, {2, 0}, {2, 0}},
      {"between denormals 2 and 3", 2, kDenormalUnit, {2, 0}, {2, 0}, {3, 0}},
      {"largest denormal and smallest normal",
       kTopBit - 1,
       kDenormalUnit,
       {kTopBit - 1, 0},
       {kTopBit, 1},
       {kTopBit, 1}},
      {"the longest midpoint",
       kAllOnes - 1,
       kDenormalUnit,
       {kAllOnes - 1, 1},
       {kAllOnes - 1, 1},
       {kAllOnes, 1}},
      {"above one", kTopBit, -63, {kTopBit, 0x3FFF}, {kTopBit, 0x3FFF}, {kTopBit + 1, 0x3FFF}},
      {"above the value after one",
       kTopBit + 1,
       -63,
       {kTopBit + 1, 0x3FFF},
       {kTopBit + 2, 0x3FFF},
       {kTopBit + 2, 0x3FFF}},
      {"below two", kAllOnes, -63, {kAllOnes, 0x3FFF}, {kTopBit, 0x4000}, {kTopBit, 0x4000}},
      {"an odd integer",
       kTopBit + 1,
       1,
       {kTopBit + 1, 0x403F},
       {kTopBit + 2, 0x403F},
       {kTopBit + 2, 0x403F}},
      {"the overflow threshold", kAllOnes, 16320, {kAllOnes, 0x7FFE}, kInfinity, kInfinity},
  };
  for (const Case& c : cases) {
    const Decimal midpoint = exactDecimal(c.significand, true, c.unit);
    EXPECT_EQ(hex(decimalToExtended(text(nudgedDown(midpoint, 20)))), hex(c.below)) << c.name;
    EXPECT_EQ(hex(decimalToExtended(text(midpoint))), hex(c.tie)) << c.name;
    EXPECT_EQ(hex(decimalToExtended(text(nudgedUp(midpoint, 20)))), hex(c.above)) << c.name;
    // The value without the half must convert back to itself, which is also what a decimal just
    // below the midpoint rounds to.
    const Decimal value = exactDecimal(c.significand, false, c.unit);
    EXPECT_EQ(hex(decimalToExtended(text(value))), hex(c.below)) << c.name << ": the value itself";
  }
}

TEST(DecimalToExtended, DigitsBeyondThoseThatMatterCountOnlyAsNonZero) {
  // The longest midpoint has 11515 significant digits; what follows them in a pasted line of
  // 100 000 digits decides a tie and nothing else.
  const Decimal midpoint = exactDecimal(kAllOnes - 1, true, kDenormalUnit);
  // Fixes the length the cases below depend on, and stops the test if the midpoint was built
  // differently.
  ASSERT_EQ(midpoint.digits.size(), 11515U);
  const ExtendedBits even{kAllOnes - 1, 1};
  const ExtendedBits odd{kAllOnes, 1};
  const int tail = 100000;
  struct Case {
    const char* name;
    std::string text;
    ExtendedBits bits;
  };
  Decimal truncated = midpoint;
  // The midpoint is an odd number times a power of five, so it ends in 5. Dropping that digit puts
  // the text strictly below the tie, and raising the exponent keeps the scale of the rest.
  truncated.digits.pop_back();
  ++truncated.exponent;
  // Both the tie and anything below it give the even neighbour, so the row with a 1 after the
  // zeros is the one that catches a reader ignoring the tail. The last two rows equal one although
  // their exponents alone lie far outside the range, so digits and exponent must be weighed
  // together.
  const Case cases[] = {
      {"the tie, zeros after it", text(withZeros(midpoint, tail)), even},
      {"a 1 after the zeros", text(nudgedUp(midpoint, tail)), odd},
      {"nines below the tie", text(nudgedDown(midpoint, tail)), even},
      {"the tie's last digit dropped", text(truncated), even},
      {"a third, digit by digit", "0." + std::string(tail, '3'), {0xAAAAAAAAAAAAAAAB, 0x3FFD}},
      {"one with zeros", "1" + std::string(tail, '0') + "e-100000", {kTopBit, 0x3FFF}},
      {"one after zeros", "0." + std::string(tail, '0') + "1e100001", {kTopBit, 0x3FFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(decimalToExtended(c.text)), hex(c.bits)) << c.name;
  }
}

#if defined(__x86_64__)

ExtendedBits strtoldBits(const std::string& text) {
  const long double value = std::strtold(text.c_str(), nullptr);
  unsigned char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  ExtendedBits bits;
  // On x86-64 a long double holds the significand in its first eight bytes and the sign and
  // exponent in the next two. The rest is padding with no defined content, so it is left out.
  std::memcpy(&bits.significand, bytes, sizeof bits.significand);
  std::memcpy(&bits.signExponent, bytes + sizeof bits.significand, sizeof bits.signExponent);
  return bits;
}

// One unit of the last digit more.
Decimal steppedUp(Decimal d) {
  // Carries through trailing nines: 1299 becomes 1300, and 99 becomes 00 and then 100 with a new
  // leading 1.
  std::size_t i = d.digits.size();
  while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
  if (i == 0) {
    d.digits.insert(0, "1");
  } else {
    ++d.digits[i - 1];
  }
  return d;
}

// Uniform over 0 to n - 1, so n must be at least 1.
int below(std::mt19937_64& rng, int n) {
  return std::uniform_int_distribution<int>(0, n - 1)(rng);
}

bool oneIn(std::mt19937_64& rng, int n) {
  return below(rng, n) == 0;
}

std::string randomDigits(std::mt19937_64& rng, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>('0' + below(rng, 10));
  return s;
}

// digits * 10^exponent in one of the many ways the grammar allows, with a random sign.
std::string written(std::mt19937_64& rng, std::string digits, std::int64_t exponent) {
  // Trailing zeros are balanced by the exponent; the leading zeros added next need no such
  // correction.
  if (oneIn(rng, 4)) {
    const int zeros = below(rng, 30);
    digits += std::string(zeros, '0');
    exponent -= zeros;
  }
  if (oneIn(rng, 4)) digits.insert(0, std::string(1 + below(rng, 30), '0'));
  // The point before the last `fraction` digits, the exponent text shifted to match.
  const int size = static_cast<int>(digits.size());
  // The fraction may be longer than the digits, which puts zeros between the point and the first
  // digit. The padding below makes the two lengths equal, so the point's index cannot go negative.
  const int fraction = oneIn(rng, 3) ? 0 : below(rng, size + 40);
  if (fraction > size) digits.insert(0, std::string(fraction - size, '0'));
  // With digits 125, exponent 0 and two fraction digits the text is 1.25e2.
  const std::int64_t shown = exponent + fraction;
  std::string out = oneIn(rng, 2) ? "-" : (oneIn(rng, 4) ? "+" : "");
  const std::size_t point = digits.size() - static_cast<std::size_t>(fraction);
  if (point == 0 && oneIn(rng, 2)) out += '0';
  out += digits.substr(0, point);
  if (fraction > 0 || oneIn(rng, 4)) out += '.';
  out += digits.substr(point);
  // The exponent may be left out only when it is zero, otherwise the text would mean another
  // number.
  if (shown != 0 || oneIn(rng, 2)) {
    out += oneIn(rng, 2) ? 'e' : 'E';
    if (shown >= 0 && oneIn(rng, 3)) out += '+';
    if (shown < 0) out += '-';
    if (oneIn(rng, 8)) out += std::string(below(rng, 30), '0');
    // The minus is already written, so the magnitude follows and any padding zeros fall between
    // the two.
    out += std::to_string(shown < 0 ? -shown : shown);
  }
  return out;
}

// Texts at, near and cut from a binary value significand * 2^unit and the midpoint above it.
void addNearBinary(std::mt19937_64& rng, int unit, std::vector<std::string>& texts) {
  // Setting the top bit makes the value normal. The next lines force the ends of a binade, where a
  // carry or a change of spacing occurs, and in the lowest binade shift right to get denormals or
  // use zero.
  std::uint64_t significand = rng() | kTopBit;
  if (oneIn(rng, 4)) significand = oneIn(rng, 2) ? kTopBit : kAllOnes;
  if (unit == kDenormalUnit && oneIn(rng, 2)) significand >>= 1 + below(rng, 63);
  if (unit == kDenormalUnit && oneIn(rng, 64)) significand = 0;
  for (const bool half : {false, true}) {
    const Decimal d = exactDecimal(significand, half, unit);
    Decimal cut = d;
    const int kept = 1 + below(rng, static_cast<int>(d.digits.size()));
    // Each dropped digit raises the exponent by one: 12345 cut to two digits becomes 12e3.
    cut.exponent += static_cast<std::int64_t>(d.digits.size()) - kept;
    cut.digits.resize(static_cast<std::size_t>(kept));
    std::vector<Decimal> near = {d, nudgedUp(d, below(rng, 30)), steppedUp(d), cut,
                                 nudgedUp(cut, below(rng, 5))};
    // Zero has no digit to borrow from, so it gets no neighbours below.
    if (d.digits != "0") {
      near.push_back(nudgedDown(d, below(rng, 30)));
      near.push_back(nudgedDown(d, 0));
    }
    for (const Decimal& n : near) texts.push_back(written(rng, n.digits, n.exponent));
  }
}

// What someone types for a fraction.
std::string userLike(std::mt19937_64& rng) {
  static constexpr const char* kTyped[] = {"0.5", "0.01", "1e-3", ".25",  "3.",  "0.1",
                                           "1",   "0",    "0.2",  "5E-2", "1.0", "0.0071428571"};
  if (oneIn(rng, 3)) return kTyped[below(rng, static_cast<int>(std::size(kTyped)))];
  // Up to 20 digits with an exponent from 0 down to -24.
  return written(rng, randomDigits(rng, 1 + below(rng, 20)), -below(rng, 25));
}

// Huge exponent texts, signed zeros, the ends of the range and pasted lines.
std::string special(std::mt19937_64& rng) {
  // 0.0000001e4939 equals 1e4932 and is finite, although its written exponent is past the range.
  // 1e-4951 and 2e-4951 lie on either side of half the smallest denormal.
  static constexpr const char* kSpecial[] = {"0",
                                             "-0",
                                             "+0",
                                             "0.0",
                                             "-.0e-5",
                                             "00000",
                                             "0e99999999999999999999999",
                                             "-0e-99999999999999999999999",
                                             "1e99999999999999999999",
                                             "-1e99999999999999999999",
                                             "1e-99999999999999999999",
                                             "-123.456e-99999999999999999999999999999",
                                             "0.0000001e4939",
                                             "1e4932",
                                             "1e-4950",
                                             "1e-4951",
                                             "2e-4951",
                                             "1e4933",
                                             "-1e-4932"};
  if (oneIn(rng, 2)) return kSpecial[below(rng, static_cast<int>(std::size(kSpecial)))];
  if (oneIn(rng, 50)) return written(rng, randomDigits(rng, 100000), below(rng, 200) - 100000);
  const int digits = 1 + below(rng, 30);
  // Subtracting the digit count fixes the magnitude whatever the length, so values fall around
  // 10^4900 to 10^4959 or 10^-4980 to 10^-4921, across the overflow and underflow limits.
  return written(rng, randomDigits(rng, digits),
                 (oneIn(rng, 2) ? 4900 : -4980) + below(rng, 60) - digits);
}

// Random number texts, weighted towards what is hard to round. Texts near the ends of the range
// are the slowest (up to 11 515 digits), so they come less often.
void addRandomCases(std::mt19937_64& rng, std::vector<std::string>& texts) {
  // The thresholds are shares of 10000 calls, not of texts: a call near a binary value adds 12 or
  // 14 texts, the other branches add one.
  const int draw = below(rng, 10000);
  if (draw < 400) {  // around one
    // The leading bit is worth between 2^-80 and 2^80.
    addNearBinary(rng, -63 - 80 + below(rng, 161), texts);
  } else if (draw < 420) {
    addNearBinary(rng, kDenormalUnit + below(rng, 16320 - kDenormalUnit + 1), texts);
  } else if (draw < 440) {
    addNearBinary(rng, 16320 - below(rng, 64), texts);  // near overflow
  } else if (draw < 445) {
    addNearBinary(rng, oneIn(rng, 2) ? kDenormalUnit : kDenormalUnit + below(rng, 64), texts);
  } else if (draw < 5000) {
    texts.push_back(userLike(rng));
  } else if (draw < 8000) {
    texts.push_back(written(rng, randomDigits(rng, 1 + below(rng, 40)), below(rng, 10000) - 5000));
  } else if (draw < 9200) {
    const int count = 20 + below(rng, 2000);
    // Taking the count off the exponent keeps long numbers spread over the whole range instead of
    // overflowing.
    texts.push_back(written(rng, randomDigits(rng, count), below(rng, 9900) - 4950 - count));
  } else {
    texts.push_back(special(rng));
  }
}

TEST(DecimalToExtended, AgreesWithStrtold) {
  // glibc's strtold on x86-64 rounds correctly; a million cases by default.
  long count = 1000000;
  // The variable replaces the default; a count of zero or less compares nothing.
  if (const char* env = std::getenv("LIGHTTRAP_DIFFERENTIAL_COUNT")) count = std::atol(env);
  // The fixed seed makes a failure repeatable with the same standard library, whose distributions
  // decide how the draws are used.
  std::mt19937_64 rng(20240611);
  std::vector<std::string> texts;
  long checked = 0;
  long differences = 0;
  while (checked < count) {
    texts.clear();
    addRandomCases(rng, texts);
    for (const std::string& t : texts) {
      const ExtendedBits expected = strtoldBits(t);
      const ExtendedBits actual = decimalToExtended(t);
      // The counter moves only on a mismatch, and all mismatches are counted though only the first
      // ten are printed.
      if (actual != expected && ++differences <= 10) {
        ADD_FAILURE() << t.substr(0, 200) << (t.size() > 200 ? "..." : "") << " (" << t.size()
                      << " characters): " << hex(actual) << ", strtold " << hex(expected);
      }
      ++checked;
    }
  }
  EXPECT_EQ(differences, 0) << "of " << checked;
}

#endif

}  // namespace
}  // namespace lighttrap
