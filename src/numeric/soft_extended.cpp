// Extended arithmetic in integers: each operation first settles the operands the x87 treats
// specially, then works on normalized 64-bit significands and rounds exactly once.
#include "numeric/soft_extended.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "numeric/wide.hpp"

namespace lighttrap {
namespace {

using extended_detail::isUnordered;
using extended_detail::kIntegerBit;

constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 62;
// The first bit below the last kept one: its value is half a unit of the result.
constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
constexpr int kMaxExponent = kExtendedExponentMask;
// The x87's answer to an invalid operation, the "real indefinite".
constexpr ExtendedBits kDefaultNan{0xC000000000000000, 0xFFFF};

constexpr int exponentOf(ExtendedBits x) {
  return x.signExponent & kExtendedExponentMask;
}
constexpr std::uint16_t signOf(ExtendedBits x) {
  return x.signExponent & kExtendedSignBit;
}
constexpr ExtendedBits pack(std::uint16_t sign, int exponent, std::uint64_t significand) {
  return {significand, static_cast<std::uint16_t>(sign | exponent)};
}
/// Exponent 1 to 0x7FFE with the integer bit: the case every operation takes first.
constexpr bool isNormal(ExtendedBits x) {
  return static_cast<unsigned>(exponentOf(x) - 1) < kMaxExponent - 1U &&
         (x.significand & kIntegerBit) != 0;
}
/// Unnormals, pseudo-infinities and pseudo-NaNs: a non-zero exponent without the integer bit.
/// The x87 refuses them as operands.
constexpr bool isRefused(ExtendedBits x) {
  return exponentOf(x) != 0 && (x.significand & kIntegerBit) == 0;
}
constexpr bool isNanEncoding(ExtendedBits x) {
  return exponentOf(x) == kMaxExponent && x.significand > kIntegerBit;
}
constexpr bool isInfinity(ExtendedBits x) {
  return exponentOf(x) == kMaxExponent && x.significand == kIntegerBit;
}
constexpr bool isZero(ExtendedBits x) {
  return exponentOf(x) == 0 && x.significand == 0;
}
constexpr ExtendedBits quieted(ExtendedBits x) {
  return {x.significand | kQuietBit, x.signExponent};
}
constexpr ExtendedBits infinity(std::uint16_t sign) {
  return pack(sign, kMaxExponent, kIntegerBit);
}

/// A finite non-zero value as significand * 2^(exponent - bias - 63) with the significand's top
/// bit set; the exponent falls below 1 for denormals.
struct Unpacked {
  int exponent;
  std::uint64_t significand;
};

constexpr Unpacked unpack(ExtendedBits x) {
  const int exponent = exponentOf(x);
  if (exponent != 0) return {exponent, x.significand};
  // Denormals and pseudo-denormals share the scale of exponent 1.
  const int shift = std::countl_zero(x.significand);
  return {1 - shift, x.significand << shift};
}

/// A pseudo-denormal reads back as the same value at exponent 1, as the x87 stores it.
constexpr ExtendedBits canonical(ExtendedBits x) {
  if (exponentOf(x) == 0 && (x.significand & kIntegerBit) != 0) {
    return pack(signOf(x), 1, x.significand);
  }
  return x;
}

constexpr int countLeadingZeros(Wide x) {
  const auto high = static_cast<std::uint64_t>(x >> 64);
  return high != 0 ? std::countl_zero(high) : 64 + std::countl_zero(static_cast<std::uint64_t>(x));
}

/// Rounds (high + low / 2^64) * 2^(exponent - bias - 63), high with its top bit set, to nearest
/// even: to infinity above the range, to a denormal or zero below it. Low holds the bits below
/// the last kept one, every lost bit further down folded into its bottom bit.
constexpr ExtendedBits roundPack(std::uint16_t sign, int exponent, std::uint64_t high,
                                 std::uint64_t low) {
  if (exponent >= 1) {
    const std::uint64_t roundUp = (low > kHalf ? 1 : 0) | (low == kHalf ? high & 1 : 0);
    high += roundUp;
    if (high == 0) {  // rounded up from all ones: the next binade
      high = kIntegerBit;
      ++exponent;
    }
    if (exponent >= kMaxExponent) return infinity(sign);
    return pack(sign, exponent, high);
  }
  // Below the normal range the last kept bit is that of exponent 1: round there, once.
  const int shift = 1 - exponent;
  if (shift > 64) return pack(sign, 0, 0);  // under half the smallest denormal
  const std::uint64_t kept = shift == 64 ? 0 : high >> shift;
  const std::uint64_t lost = shift == 64 ? high : high << (64 - shift);
  std::uint64_t result = kept;
  if (lost > kHalf || (lost == kHalf && (low != 0 || (kept & 1) != 0))) ++result;
  // A carry into the integer bit makes the smallest normal, exponent 1.
  return pack(sign, static_cast<int>(result >> 63), result);
}

/// The NaN an operation gives when an operand is refused or a NaN: the default NaN for a refused
/// one; otherwise the NaN operand, quieted. Of two NaNs a quiet one wins over a signalling one,
/// then the larger significand, then the positive sign.
constexpr ExtendedBits propagateNan(ExtendedBits a, ExtendedBits b) {
  if (isRefused(a) || isRefused(b)) return kDefaultNan;
  const bool nanA = isNanEncoding(a);
  const bool nanB = isNanEncoding(b);
  if (nanA && nanB) {
    const bool quietA = (a.significand & kQuietBit) != 0;
    const bool quietB = (b.significand & kQuietBit) != 0;
    if (quietA != quietB) return quieted(quietA ? a : b);
    if (a.significand != b.significand) return quieted(a.significand > b.significand ? a : b);
    return quieted(signOf(a) != 0 ? b : a);
  }
  return quieted(nanA ? a : b);
}

constexpr ExtendedBits addFinite(std::uint16_t signA, Unpacked a, std::uint16_t signB, Unpacked b) {
  // The larger magnitude first: it gives the sign, and the difference is then not negative.
  if (a.exponent < b.exponent || (a.exponent == b.exponent && a.significand < b.significand)) {
    std::swap(a, b);
    std::swap(signA, signB);
  }
  const int distance = a.exponent - b.exponent;
  const Wide larger = Wide{a.significand} << 64;
  Wide smaller = 0;
  std::uint64_t sticky = 0;  // 1 when bits of the smaller operand fell off the 128
  if (distance < 64) {
    smaller = (Wide{b.significand} << 64) >> distance;
  } else if (distance < 128) {
    smaller = Wide{b.significand} >> (distance - 64);
    sticky = (b.significand & ((std::uint64_t{1} << (distance - 64)) - 1)) != 0 ? 1 : 0;
  } else {
    sticky = 1;
  }

  int exponent = a.exponent;
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  if (signA == signB) {
    const Wide sum = larger + smaller;
    if (sum < larger) {  // carried into a new binade
      high = kIntegerBit | static_cast<std::uint64_t>(sum >> 65);
      low = static_cast<std::uint64_t>(sum >> 1) | static_cast<std::uint64_t>(sum & 1) | sticky;
      ++exponent;
    } else {
      high = static_cast<std::uint64_t>(sum >> 64);
      low = static_cast<std::uint64_t>(sum) | sticky;
    }
  } else {
    // Lost bits make the true difference a little smaller; the borrow and the sticky bit say so.
    Wide difference = larger - smaller - sticky;
    if (difference == 0) return pack(0, 0, 0);  // exact cancellation gives +0
    const int shift = countLeadingZeros(difference);
    difference <<= shift;
    exponent -= shift;
    high = static_cast<std::uint64_t>(difference >> 64);
    low = static_cast<std::uint64_t>(difference) | sticky;
  }
  return roundPack(signA, exponent, high, low);
}

constexpr ExtendedBits add(ExtendedBits a, ExtendedBits b, std::uint16_t negateB) {
  if (!isNormal(a) || !isNormal(b)) {
    // A NaN keeps its own sign, subtrahend or not.
    if (isUnordered(a) || isUnordered(b)) return propagateNan(a, b);
    b.signExponent ^= negateB;
    negateB = 0;
    const bool infinityA = isInfinity(a);
    const bool infinityB = isInfinity(b);
    if (infinityA || infinityB) {
      if (infinityA && infinityB && signOf(a) != signOf(b)) return kDefaultNan;
      return infinityA ? a : b;
    }
    const bool zeroA = isZero(a);
    const bool zeroB = isZero(b);
    if (zeroA && zeroB) return pack(signOf(a) & signOf(b), 0, 0);
    if (zeroA) return canonical(b);
    if (zeroB) return canonical(a);
  }
  // One call, so that the common case compiles into the operators.
  return addFinite(signOf(a), unpack(a), static_cast<std::uint16_t>(signOf(b) ^ negateB),
                   unpack(b));
}

constexpr ExtendedBits multiplyFinite(std::uint16_t sign, Unpacked a, Unpacked b) {
  Wide product = Wide{a.significand} * b.significand;
  // The product of two significands in [1, 2) lies in [1, 4): one bit to normalize, or none.
  const int normalize = (product >> 127) != 0 ? 0 : 1;
  product <<= normalize;
  const int exponent = a.exponent + b.exponent - kExtendedBias + 1 - normalize;
  return roundPack(sign, exponent, static_cast<std::uint64_t>(product >> 64),
                   static_cast<std::uint64_t>(product));
}

constexpr ExtendedBits multiply(ExtendedBits a, ExtendedBits b) {
  const auto sign =
      static_cast<std::uint16_t>((a.signExponent ^ b.signExponent) & kExtendedSignBit);
  if (isNormal(a) && isNormal(b)) {
    return multiplyFinite(sign, {exponentOf(a), a.significand}, {exponentOf(b), b.significand});
  }
  if (isUnordered(a) || isUnordered(b)) return propagateNan(a, b);
  const bool zeroA = isZero(a);
  const bool zeroB = isZero(b);
  if (isInfinity(a) || isInfinity(b)) return zeroA || zeroB ? kDefaultNan : infinity(sign);
  if (zeroA || zeroB) return pack(sign, 0, 0);
  return multiplyFinite(sign, unpack(a), unpack(b));
}

constexpr ExtendedBits divideFinite(std::uint16_t sign, Unpacked a, Unpacked b) {
  // Scale the dividend so that the quotient has exactly 64 bits.
  int exponent = a.exponent - b.exponent + kExtendedBias;
  Wide dividend = Wide{a.significand} << 63;
  if (a.significand < b.significand) {
    dividend <<= 1;
    --exponent;
  }
  const auto quotient = static_cast<std::uint64_t>(dividend / b.significand);
  const auto remainder = static_cast<std::uint64_t>(dividend - Wide{quotient} * b.significand);
  // The remainder against half the divisor says what the dropped bits are worth.
  std::uint64_t low = 0;
  if (remainder != 0) {
    const std::uint64_t rest = b.significand - remainder;
    low = remainder > rest ? kHalf | 1 : remainder == rest ? kHalf : 1;
  }
  return roundPack(sign, exponent, quotient, low);
}

constexpr ExtendedBits divide(ExtendedBits a, ExtendedBits b) {
  const auto sign =
      static_cast<std::uint16_t>((a.signExponent ^ b.signExponent) & kExtendedSignBit);
  if (isNormal(a) && isNormal(b)) {
    return divideFinite(sign, {exponentOf(a), a.significand}, {exponentOf(b), b.significand});
  }
  if (isUnordered(a) || isUnordered(b)) return propagateNan(a, b);
  const bool infinityA = isInfinity(a);
  const bool infinityB = isInfinity(b);
  const bool zeroA = isZero(a);
  const bool zeroB = isZero(b);
  if ((infinityA && infinityB) || (zeroA && zeroB)) return kDefaultNan;
  if (infinityA || zeroB) return infinity(sign);
  if (infinityB || zeroA) return pack(sign, 0, 0);
  return divideFinite(sign, unpack(a), unpack(b));
}

/// Upper bounds of sqrt((i + 1) * 2^24) for the leading byte i of a 64-bit radicand: a root
/// estimate good to 2^-7 to start Heron's iteration from.
constexpr std::array<std::uint32_t, 256> kRootSeeds = [] {
  std::array<std::uint32_t, 256> seeds{};
  for (std::uint64_t i = 64; i < 256; ++i) {
    // The least root whose square reaches (i + 1) * 2^24, by bisection.
    const std::uint64_t square = (i + 1) << 24;
    std::uint64_t below = 0;
    std::uint64_t above = std::uint64_t{1} << 17;
    while (above - below > 1) {
      const std::uint64_t middle = (below + above) / 2;
      (middle * middle < square ? below : above) = middle;
    }
    seeds[i] = static_cast<std::uint32_t>(above);
  }
  return seeds;
}();

struct Root {
  std::uint64_t root;
  Wide remainder;
};

/// floor(sqrt(n)) and n minus its square, for n in [2^126, 2^128).
constexpr Root integerSquareRoot(Wide n) {
  // Heron's iteration never falls below the floor of the root when it starts above it: two
  // steps on the top 64 bits, one on all 128, then at most a few steps down.
  const auto top = static_cast<std::uint64_t>(n >> 64);
  std::uint64_t estimate = std::uint64_t{kRootSeeds[top >> 56]} << 16;
  estimate = (estimate + top / estimate) >> 1;
  estimate = (estimate + top / estimate) >> 1;
  // n / (estimate * 2^32), taken as (n / 2^32) / estimate: the same floor, by a 64-bit divisor.
  const Wide refined = ((Wide{estimate} << 32) + (n >> 32) / estimate) >> 1;
  std::uint64_t root =
      (refined >> 64) != 0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(refined);
  while (Wide{root} * root > n) --root;
  return {root, n - Wide{root} * root};
}

constexpr ExtendedBits squareRoot(ExtendedBits x) {
  if (isRefused(x)) return kDefaultNan;
  if (isNanEncoding(x)) return quieted(x);
  if (isZero(x)) return x;  // the root of -0 is -0
  if (signOf(x) != 0) return kDefaultNan;
  if (isInfinity(x)) return x;
  const Unpacked value = unpack(x);
  // An even power of two outside the significand: shift by one more bit when it is odd.
  const int unbiased = value.exponent - kExtendedBias;
  const Wide radicand = Wide{value.significand} << ((unbiased & 1) != 0 ? 64 : 63);
  const Root root = integerSquareRoot(radicand);
  // A root is never exactly halfway: the remainder against the root decides.
  std::uint64_t low = 0;
  if (root.remainder != 0) low = root.remainder > root.root ? kHalf | 1 : 1;
  return roundPack(0, kExtendedBias + (unbiased >> 1), root.root, low);
}

constexpr ExtendedBits roundToIntegral(ExtendedBits x) {
  if (isRefused(x)) return kDefaultNan;
  if (isNanEncoding(x)) return quieted(x);
  const int exponent = exponentOf(x);
  const std::uint16_t sign = signOf(x);
  const int unbiased = exponent - kExtendedBias;
  if (exponent == kMaxExponent || unbiased >= 63) return x;  // infinite or already integral
  if (unbiased < -1) return pack(sign, 0, 0);                // under one half, denormals too
  const int fractionBits = 63 - unbiased;                    // 1 to 64
  std::uint64_t integer = fractionBits == 64 ? 0 : x.significand >> fractionBits;
  const std::uint64_t fraction = x.significand << (64 - fractionBits);
  if (fraction > kHalf || (fraction == kHalf && (integer & 1) != 0)) ++integer;
  if (integer == 0) return pack(sign, 0, 0);
  const int shift = std::countl_zero(integer);
  return pack(sign, kExtendedBias + 63 - shift, integer << shift);
}

constexpr std::uint64_t toDoubleBits(ExtendedBits x) {
  constexpr std::uint64_t kDoubleDefaultNan = 0xFFF8000000000000;
  constexpr std::uint64_t kDoubleExponentAll = 0x7FF0000000000000;
  constexpr std::uint64_t kDoubleQuiet = std::uint64_t{1} << 51;
  constexpr std::uint64_t kDoubleFraction = (std::uint64_t{1} << 52) - 1;
  constexpr int kDoubleBias = 1023;
  if (isRefused(x)) return kDoubleDefaultNan;
  const std::uint64_t sign = std::uint64_t{signOf(x) != 0} << 63;
  const int exponent = exponentOf(x);
  if (exponent == kMaxExponent) {
    if (isInfinity(x)) return sign | kDoubleExponentAll;
    // The top 52 bits of the payload, quieted.
    return sign | kDoubleExponentAll | kDoubleQuiet | ((x.significand >> 11) & kDoubleFraction);
  }
  // Zeros, denormals and pseudo-denormals are all far under half the smallest double.
  if (exponent == 0) return sign;
  const int unbiased = exponent - kExtendedBias;
  if (unbiased > kDoubleBias) return sign | kDoubleExponentAll;
  std::uint64_t packed = 0;
  std::uint64_t lost = 0;
  if (unbiased >= 1 - kDoubleBias) {
    // The integer bit lands on the lowest exponent bit and adds the missing one.
    packed = (static_cast<std::uint64_t>(unbiased + kDoubleBias - 1) << 52) + (x.significand >> 11);
    lost = x.significand << 53;
  } else {
    const int shift = 11 + (1 - kDoubleBias - unbiased);  // 12 and up
    if (shift > 64) return sign;
    packed = shift == 64 ? 0 : x.significand >> shift;
    lost = shift == 64 ? x.significand : x.significand << (64 - shift);
  }
  // A carry runs on into the exponent: to the next binade, the smallest normal, or infinity.
  if (lost > kHalf || (lost == kHalf && (packed & 1) != 0)) ++packed;
  return sign | packed;
}

}  // namespace

SoftExtended::operator double() const noexcept {
  const std::uint64_t bits = toDoubleBits(bits_);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

SoftExtended operator+(SoftExtended a, SoftExtended b) noexcept {
  return SoftExtended::fromBits(add(a.bits(), b.bits(), 0));
}
SoftExtended operator-(SoftExtended a, SoftExtended b) noexcept {
  return SoftExtended::fromBits(add(a.bits(), b.bits(), kExtendedSignBit));
}
SoftExtended operator*(SoftExtended a, SoftExtended b) noexcept {
  return SoftExtended::fromBits(multiply(a.bits(), b.bits()));
}
SoftExtended operator/(SoftExtended a, SoftExtended b) noexcept {
  return SoftExtended::fromBits(divide(a.bits(), b.bits()));
}

SoftExtended sqrt(SoftExtended x) noexcept {
  return SoftExtended::fromBits(squareRoot(x.bits()));
}

SoftExtended nearbyint(SoftExtended x) noexcept {
  return SoftExtended::fromBits(roundToIntegral(x.bits()));
}

SoftExtended fmax(SoftExtended a, SoftExtended b) noexcept {
  const ExtendedBits x = a.bits();
  const ExtendedBits y = b.bits();
  const bool nanX = isUnordered(x);
  const bool nanY = isUnordered(y);
  if (!nanX && !nanY) return extended_detail::compareOrdered(x, y) > 0 ? a : b;
  // Signalling means the quiet bit clear, whatever else the encoding holds: refused encodings too.
  const bool signallingX = nanX && (x.significand & kQuietBit) == 0;
  const bool signallingY = nanY && (y.significand & kQuietBit) == 0;
  if (signallingX || signallingY || (nanX && nanY)) return a + b;
  return nanX ? b : a;
}

}  // namespace lighttrap
