#include "numeric/decimal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace lighttrap {
namespace {

// The method: the significant digits make an integer N and the text's value is N * 10^d. For
// d >= 0 that is the integer N * 5^d times 2^d; for d < 0 it is N / 5^-d times 2^d, of which a
// long division gives enough leading quotient bits and whether a remainder is left. Both are
// exact, so rounding the bits once gives the nearest extended value.

// Which way a number rounds changes only at the midpoints between neighbouring extended values
// (0 and the smallest denormal, the largest finite value and the overflow threshold included).
// Each midpoint is an odd integer m < 2^65 times 2^e with e >= -16446: an integer of at most
// 4933 digits, or m * 5^-e / 10^-e, of at most as many significant digits as
// (2^65 - 1) * 5^16446: 11515. Cut after that many significant digits to t, with u the unit of
// its last digit, the text lies in [t, t + u). A midpoint strictly inside would be a decimal of
// no more digits in the same decade as t, so a multiple of u: there is none. So the dropped
// digits only matter by being all zero (the value is t) or not: then t + u/10, which the digit 1
// appended to t gives, lies in the same gap between midpoints as the text and rounds the same.
constexpr std::int64_t kMaxSignificantDigits = 11515;

// With value = 0.ddd * 10^e10 (first digit non-zero), the value lies in [10^(e10-1), 10^e10).
// From 10^4933 on it is beyond the overflow threshold (about 1.19e4932), and below 10^-4951
// under half the smallest denormal, 2^-16446 (about 1.82e-4951): infinity and zero without
// arithmetic, which also bounds the integers below.
constexpr std::int64_t kMaxDecimalExponent = 4933;
constexpr std::int64_t kMinDecimalExponent = -4950;

// The extended format: 64 significand bits; the largest finite value is below 2^16384, and the
// unit of the denormals and of the smallest normal binade is 2^-16445.
constexpr int kSignificandBits = 64;
constexpr std::int64_t kMaxTopBitExponent = 16383;
constexpr std::int64_t kMinUnitExponent = 1 - kExtendedBias - (kSignificandBits - 1);
constexpr std::uint16_t kMaxBiasedExponent = 0x7FFE;

// The quotient N * 2^s / 5^k is formed with s chosen to give it at least 65 bits: the 64 of the
// significand and the rounding bit; the remainder tells whether anything follows, which decides
// what would otherwise be a tie.
constexpr std::int64_t kQuotientExponent = 65;

// Sizes of the integers: log2(10) < 3.322 and log2(5) < 2.322. N has at most one digit more
// than kept (the appended 1); the largest power of five divides it when the value is tiny.
constexpr std::int64_t kMaxDigits = kMaxSignificantDigits + 1;
constexpr std::int64_t kMaxFiveExponent = kMaxDigits - kMinDecimalExponent;
constexpr std::int64_t kMaxDigitBits = kMaxDigits * 3322 / 1000 + 1;
constexpr std::int64_t kMaxFiveBits = kMaxFiveExponent * 2322 / 1000 + 1;
// The dividend is the larger of N and the power of five with kQuotientExponent bits more; the
// divisor aligned with it has one bit more before the division's first step. N * 5^d for d >= 0
// is below 10^4933.
constexpr std::int64_t kMaxBits =
    std::max({kMaxDigitBits, kMaxFiveBits + kQuotientExponent, kMaxDecimalExponent * 3322 / 1000}) +
    1;
constexpr int kLimbBits = 32;
constexpr int kLimbs = static_cast<int>(kMaxBits / kLimbBits) + 2;

/// A non-negative integer of up to kLimbs 32-bit limbs, least significant first, with no
/// zero limbs above `size`.
struct BigInt {
  std::array<std::uint32_t, kLimbs> limbs{};
  int size = 0;
};

void trim(BigInt& n) {
  while (n.size > 0 && n.limbs[n.size - 1] == 0) --n.size;
}

// n = n * factor + addend.
void multiplyAdd(BigInt& n, std::uint32_t factor, std::uint32_t addend) {
  std::uint64_t carry = addend;
  for (int i = 0; i < n.size; ++i) {
    const std::uint64_t t = std::uint64_t{n.limbs[i]} * factor + carry;
    n.limbs[i] = static_cast<std::uint32_t>(t);
    carry = t >> kLimbBits;
  }
  if (carry != 0) n.limbs[n.size++] = static_cast<std::uint32_t>(carry);
}

void multiplyByPowerOfFive(BigInt& n, std::int64_t exponent) {
  constexpr std::uint32_t kFiveToThe13 = 1220703125;  // the largest power of five in a limb
  for (; exponent >= 13; exponent -= 13) multiplyAdd(n, kFiveToThe13, 0);
  std::uint32_t rest = 1;
  for (; exponent > 0; --exponent) rest *= 5;
  multiplyAdd(n, rest, 0);
}

std::int64_t bitLength(const BigInt& n) {
  if (n.size == 0) return 0;
  const std::uint32_t top = n.limbs[n.size - 1];
  return std::int64_t{n.size} * kLimbBits - std::countl_zero(top);
}

void shiftLeft(BigInt& n, std::int64_t bits) {
  if (n.size == 0 || bits == 0) return;
  const int limbShift = static_cast<int>(bits / kLimbBits);
  const int bitShift = static_cast<int>(bits % kLimbBits);
  if (bitShift == 0) {
    for (int i = n.size - 1; i >= 0; --i) n.limbs[i + limbShift] = n.limbs[i];
    n.size += limbShift;
  } else {
    n.limbs[n.size + limbShift] = n.limbs[n.size - 1] >> (kLimbBits - bitShift);
    for (int i = n.size - 1; i > 0; --i) {
      n.limbs[i + limbShift] =
          (n.limbs[i] << bitShift) | (n.limbs[i - 1] >> (kLimbBits - bitShift));
    }
    n.limbs[limbShift] = n.limbs[0] << bitShift;
    n.size += limbShift + 1;
  }
  std::fill(n.limbs.begin(), n.limbs.begin() + limbShift, 0U);
  trim(n);
}

void shiftRightOne(BigInt& n) {
  for (int i = 0; i < n.size; ++i) {
    const std::uint32_t above = i + 1 < n.size ? n.limbs[i + 1] : 0;
    n.limbs[i] = (n.limbs[i] >> 1) | (above << (kLimbBits - 1));
  }
  trim(n);
}

bool lessThan(const BigInt& a, const BigInt& b) {
  if (a.size != b.size) return a.size < b.size;
  for (int i = a.size - 1; i >= 0; --i) {
    if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i];
  }
  return false;
}

// a = a - b, for b <= a.
void subtract(BigInt& a, const BigInt& b) {
  std::uint64_t borrow = 0;
  for (int i = 0; i < a.size; ++i) {
    const std::uint64_t taken = std::uint64_t{i < b.size ? b.limbs[i] : 0U} + borrow;
    const std::uint64_t had = a.limbs[i];
    a.limbs[i] = static_cast<std::uint32_t>(had - taken);
    borrow = had < taken ? 1 : 0;
  }
  trim(a);
}

// Bit `position` of n; positions below 0 are zero.
bool bitAt(const BigInt& n, std::int64_t position) {
  if (position < 0 || position / kLimbBits >= n.size) return false;
  return ((n.limbs[position / kLimbBits] >> (position % kLimbBits)) & 1U) != 0;
}

void setBit(BigInt& n, std::int64_t position) {
  const int limb = static_cast<int>(position / kLimbBits);
  n.limbs[limb] |= 1U << (position % kLimbBits);
  n.size = std::max(n.size, limb + 1);
}

// Whether any bit of n below `position` is set.
bool anyBitBelow(const BigInt& n, std::int64_t position) {
  if (position <= 0) return false;
  const std::int64_t wholeLimbs = std::min<std::int64_t>(position / kLimbBits, n.size);
  for (std::int64_t i = 0; i < wholeLimbs; ++i) {
    if (n.limbs[i] != 0) return true;
  }
  const int partBits = static_cast<int>(position % kLimbBits);
  return wholeLimbs < n.size && partBits != 0 &&
         (n.limbs[wholeLimbs] & ((1U << partBits) - 1)) != 0;
}

ExtendedBits zero(bool negative) {
  return {0, negative ? kExtendedSignBit : std::uint16_t{0}};
}

ExtendedBits infinity(bool negative) {
  const auto exponent = static_cast<std::uint16_t>(kExtendedExponentMask);
  return {std::uint64_t{1} << (kSignificandBits - 1),
          static_cast<std::uint16_t>(exponent | (negative ? kExtendedSignBit : 0U))};
}

// The extended value nearest (q + f) * 2^exponent, q > 0, where f in [0, 1) is non-zero exactly
// when `inexact`. An inexact q must reach at least one bit below the unit of the result, so that
// f only ever decides a tie; the callers make sure of that.
ExtendedBits roundToExtended(const BigInt& q, std::int64_t exponent, bool inexact, bool negative) {
  const std::int64_t topBit = bitLength(q) - 1 + exponent;
  if (topBit > kMaxTopBitExponent) return infinity(negative);
  // The unit of the last significand bit: fixed at the bottom, where values turn denormal.
  std::int64_t unit = std::max(topBit - (kSignificandBits - 1), kMinUnitExponent);
  const std::int64_t dropped = unit - exponent;  // bits of q below the unit
  std::uint64_t significand = 0;
  for (int i = 0; i < kSignificandBits; ++i) {
    if (bitAt(q, dropped + i)) significand |= std::uint64_t{1} << i;
  }
  const bool half = bitAt(q, dropped - 1);
  const bool aboveHalf = inexact || anyBitBelow(q, dropped - 1);
  if (half && (aboveHalf || (significand & 1U) != 0)) {
    ++significand;
    if (significand == 0) {  // carried out of the 64 bits: the next binade's lowest value
      significand = std::uint64_t{1} << (kSignificandBits - 1);
      ++unit;
    }
  }
  if (significand == 0) return zero(negative);
  const std::uint16_t sign = negative ? kExtendedSignBit : 0U;
  if ((significand >> (kSignificandBits - 1)) == 0) return {significand, sign};  // denormal
  const std::int64_t biased = unit - kMinUnitExponent + 1;
  if (biased > kMaxBiasedExponent) return infinity(negative);
  return {significand, static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(biased))};
}

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

/// The parts of a number token.
struct DecimalText {
  bool negative = false;
  std::string_view integerDigits;
  std::string_view fractionDigits;
  std::int64_t exponent = 0;  // saturated at ±kExponentLimit
};

std::size_t digitCount(const DecimalText& number) {
  return number.integerDigits.size() + number.fractionDigits.size();
}

// Digit i of the integer and fraction digits written together.
int digitAt(const DecimalText& number, std::size_t i) {
  const std::size_t integerCount = number.integerDigits.size();
  const char c =
      i < integerCount ? number.integerDigits[i] : number.fractionDigits[i - integerCount];
  return c - '0';
}

// Far beyond any exponent that matters and beyond the length of any text, yet three of them
// still add up inside 64 bits.
constexpr std::int64_t kExponentLimit = std::int64_t{1} << 61;

std::int64_t saturatedCount(std::size_t n) {
  const auto wide = static_cast<std::uint64_t>(n);  // size_t has 32 bits on some targets
  return wide < static_cast<std::uint64_t>(kExponentLimit) ? static_cast<std::int64_t>(wide)
                                                           : kExponentLimit;
}

std::string_view takeDigits(std::string_view text, std::size_t& position) {
  const std::size_t start = position;
  while (position < text.size() && isDigit(text[position])) ++position;
  return text.substr(start, position - start);
}

DecimalText parse(std::string_view text) {
  DecimalText number;
  std::size_t position = 0;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    number.negative = text[position] == '-';
    ++position;
  }
  number.integerDigits = takeDigits(text, position);
  if (position < text.size() && text[position] == '.') {
    ++position;
    number.fractionDigits = takeDigits(text, position);
  }
  if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
    ++position;
    bool negativeExponent = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
      negativeExponent = text[position] == '-';
      ++position;
    }
    for (const char c : takeDigits(text, position)) {
      const int d = c - '0';
      number.exponent =
          number.exponent <= (kExponentLimit - d) / 10 ? number.exponent * 10 + d : kExponentLimit;
    }
    if (negativeExponent) number.exponent = -number.exponent;
  }
  return number;
}

}  // namespace

ExtendedBits decimalToExtended(std::string_view text) noexcept {
  const DecimalText number = parse(text);
  const std::size_t count = digitCount(number);
  std::size_t first = 0;
  while (first < count && digitAt(number, first) == 0) ++first;
  if (first == count) return zero(number.negative);

  // value = 0.ddd * 10^decimalExponent with the first d non-zero
  const std::int64_t decimalExponent =
      saturatedCount(number.integerDigits.size()) - saturatedCount(first) + number.exponent;
  if (decimalExponent > kMaxDecimalExponent) return infinity(number.negative);
  if (decimalExponent < kMinDecimalExponent) return zero(number.negative);

  // N from the significant digits, nine at a time.
  constexpr std::array<std::uint32_t, 10> kPowersOfTen = {
      1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  BigInt n;
  std::uint32_t chunk = 0;
  int chunkDigits = 0;
  const auto appendDigit = [&](int d) {
    chunk = chunk * 10 + static_cast<std::uint32_t>(d);
    if (++chunkDigits == 9) {
      multiplyAdd(n, kPowersOfTen[9], chunk);
      chunk = 0;
      chunkDigits = 0;
    }
  };
  std::int64_t kept = 0;
  std::size_t i = first;
  for (; i < count && kept < kMaxSignificantDigits; ++i, ++kept) appendDigit(digitAt(number, i));
  bool droppedNonZero = false;
  for (; i < count && !droppedNonZero; ++i) droppedNonZero = digitAt(number, i) != 0;
  if (droppedNonZero) {
    appendDigit(1);
    ++kept;
  }
  multiplyAdd(n, kPowersOfTen[chunkDigits], chunk);

  const std::int64_t d = decimalExponent - kept;  // value = N * 10^d
  if (d >= 0) {
    multiplyByPowerOfFive(n, d);
    return roundToExtended(n, d, false, number.negative);
  }

  // N * 2^s / 5^k for k = -d, where s (either sign) gives the dividend kQuotientExponent bits
  // more than the divisor: the quotient q lies in [2^64, 2^66), which leaves at least one bit
  // below the unit for roundToExtended, and value = (q + remainder / divisor) * 2^(d - s).
  BigInt divisor;
  multiplyAdd(divisor, 1, 1);
  multiplyByPowerOfFive(divisor, -d);
  const std::int64_t s = kQuotientExponent + bitLength(divisor) - bitLength(n);
  if (s > 0) shiftLeft(n, s);
  if (s < 0) shiftLeft(divisor, -s);

  // Restoring long division, one quotient bit at a time from bit kQuotientExponent down.
  BigInt quotient;
  shiftLeft(divisor, kQuotientExponent + 1);
  for (std::int64_t bit = kQuotientExponent; bit >= 0; --bit) {
    shiftRightOne(divisor);
    if (!lessThan(n, divisor)) {
      subtract(n, divisor);
      setBit(quotient, bit);
    }
  }
  return roundToExtended(quotient, d - s, n.size != 0, number.negative);
}

}  // namespace lighttrap
