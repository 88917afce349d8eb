// The 80-bit extended type computed in integers, for targets whose long double is not the x87's.
#pragma once

#include <bit>
#include <cstdint>

#include "numeric/extended_bits.hpp"

namespace lighttrap {

namespace extended_detail {

inline constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;

/// The exact extended value of an int.
constexpr ExtendedBits fromInt(int value) noexcept {
  if (value == 0) return {};
  const std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                            : static_cast<std::uint64_t>(value);
  const int shift = std::countl_zero(magnitude);
  return {magnitude << shift, static_cast<std::uint16_t>((value < 0 ? kExtendedSignBit : 0) |
                                                         (kExtendedBias + 63 - shift))};
}

/// The exact extended value of a double given by its bits; a signalling NaN comes back quiet,
/// as the x87 loads it.
constexpr ExtendedBits fromDouble(std::uint64_t bits) noexcept {
  const auto sign = static_cast<std::uint16_t>((bits >> 63) != 0 ? kExtendedSignBit : 0);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  int extendedExponent = exponent - 1023 + kExtendedBias;
  std::uint64_t significand = kIntegerBit | (fraction << 11);
  if (exponent == 0x7FF) {
    extendedExponent = kExtendedExponentMask;
    if (fraction != 0) significand |= std::uint64_t{1} << 62;
  } else if (exponent == 0) {
    if (fraction == 0) return {0, sign};
    const int shift = std::countl_zero(fraction);  // subnormal: normalize
    extendedExponent = kExtendedBias - 1074 + 63 - shift;
    significand = fraction << shift;
  }
  return {significand, static_cast<std::uint16_t>(sign | extendedExponent)};
}

/// NaNs, and the encodings the x87 refuses (integer bit clear with a non-zero exponent), which it
/// compares as unordered.
constexpr bool isUnordered(ExtendedBits x) noexcept {
  const unsigned exponent = x.signExponent & kExtendedExponentMask;
  if (exponent == kExtendedExponentMask) return x.significand != kIntegerBit;
  return exponent != 0 && (x.significand & kIntegerBit) == 0;
}

/// Orders two ordered values: negative, zero or positive as a is below, equal to or above b.
constexpr int compareOrdered(ExtendedBits a, ExtendedBits b) noexcept {
  unsigned exponentA = a.signExponent & kExtendedExponentMask;
  unsigned exponentB = b.signExponent & kExtendedExponentMask;
  const bool negativeA =
      (a.signExponent & kExtendedSignBit) != 0 && (exponentA != 0 || a.significand != 0);
  const bool negativeB =
      (b.signExponent & kExtendedSignBit) != 0 && (exponentB != 0 || b.significand != 0);
  if (negativeA != negativeB) return negativeA ? -1 : 1;
  // A pseudo-denormal has the value of the same significand at exponent 1.
  if (exponentA == 0 && (a.significand & kIntegerBit) != 0) exponentA = 1;
  if (exponentB == 0 && (b.significand & kIntegerBit) != 0) exponentB = 1;
  int magnitude = 0;
  if (exponentA != exponentB) {
    magnitude = exponentA < exponentB ? -1 : 1;
  } else if (a.significand != b.significand) {
    magnitude = a.significand < b.significand ? -1 : 1;
  }
  return negativeA ? -magnitude : magnitude;
}

}  // namespace extended_detail

/// An 80-bit extended value whose arithmetic gives the x87's bits: 64-bit precision, round to
/// nearest with ties to even, denormals, signed zeros, infinities, and the x87's NaN rules,
/// including its refusal of unnormals, pseudo-infinities and pseudo-NaNs as operands.
class SoftExtended {
 public:
  constexpr SoftExtended() noexcept = default;
  // Implicit on purpose, like the built-in conversions of the type it replaces. Both are exact.
  constexpr SoftExtended(int value) noexcept  // NOLINT(google-explicit-constructor)
      : bits_(extended_detail::fromInt(value)) {}
  constexpr SoftExtended(double value) noexcept  // NOLINT(google-explicit-constructor)
      : bits_(extended_detail::fromDouble(__builtin_bit_cast(std::uint64_t, value))) {}
  // The platform's own long double must never reach the model's values.
  SoftExtended(long double) = delete;

  static constexpr SoftExtended fromBits(ExtendedBits bits) noexcept {
    SoftExtended x;
    x.bits_ = bits;
    return x;
  }
  constexpr ExtendedBits bits() const noexcept { return bits_; }

  /// To nearest, ties to even; overflow gives infinity, underflow a subnormal or zero.
  explicit operator double() const noexcept;

  SoftExtended& operator+=(SoftExtended other) noexcept;
  SoftExtended& operator-=(SoftExtended other) noexcept;
  SoftExtended& operator*=(SoftExtended other) noexcept;
  SoftExtended& operator/=(SoftExtended other) noexcept;

 private:
  ExtendedBits bits_;
};

SoftExtended operator+(SoftExtended a, SoftExtended b) noexcept;
SoftExtended operator-(SoftExtended a, SoftExtended b) noexcept;
SoftExtended operator*(SoftExtended a, SoftExtended b) noexcept;
SoftExtended operator/(SoftExtended a, SoftExtended b) noexcept;

SoftExtended sqrt(SoftExtended x) noexcept;
/// To an integral value, ties to even, keeping the sign of a zero result.
SoftExtended nearbyint(SoftExtended x) noexcept;
/// The larger of the two as glibc's fmaxl gives it on the x87: the second when they compare
/// equal (so fmax(+0, -0) is -0), the number when the other is a quiet NaN, and a NaN when either
/// is signalling or both are NaN.
SoftExtended fmax(SoftExtended a, SoftExtended b) noexcept;

namespace extended_detail {

constexpr bool isOrderedPair(SoftExtended a, SoftExtended b) noexcept {
  return !isUnordered(a.bits()) && !isUnordered(b.bits());
}

}  // namespace extended_detail

/// True for a NaN and for an encoding the x87 refuses: exactly the values unordered with
/// themselves.
constexpr bool isNan(SoftExtended x) noexcept {
  return extended_detail::isUnordered(x.bits());
}

// Sign changes touch only the sign bit, whatever the encoding, as the x87's FCHS and FABS do.
constexpr SoftExtended operator-(SoftExtended x) noexcept {
  const ExtendedBits bits = x.bits();
  return SoftExtended::fromBits(
      {bits.significand, static_cast<std::uint16_t>(bits.signExponent ^ kExtendedSignBit)});
}
constexpr SoftExtended operator+(SoftExtended x) noexcept {
  return x;
}
constexpr SoftExtended fabs(SoftExtended x) noexcept {
  const ExtendedBits bits = x.bits();
  return SoftExtended::fromBits(
      {bits.significand, static_cast<std::uint16_t>(bits.signExponent & kExtendedExponentMask)});
}

constexpr bool operator==(SoftExtended a, SoftExtended b) noexcept {
  return extended_detail::isOrderedPair(a, b) &&
         extended_detail::compareOrdered(a.bits(), b.bits()) == 0;
}
constexpr bool operator!=(SoftExtended a, SoftExtended b) noexcept {
  return !(a == b);
}
constexpr bool operator<(SoftExtended a, SoftExtended b) noexcept {
  return extended_detail::isOrderedPair(a, b) &&
         extended_detail::compareOrdered(a.bits(), b.bits()) < 0;
}
constexpr bool operator<=(SoftExtended a, SoftExtended b) noexcept {
  return extended_detail::isOrderedPair(a, b) &&
         extended_detail::compareOrdered(a.bits(), b.bits()) <= 0;
}
constexpr bool operator>(SoftExtended a, SoftExtended b) noexcept {
  return b < a;
}
constexpr bool operator>=(SoftExtended a, SoftExtended b) noexcept {
  return b <= a;
}

inline SoftExtended& SoftExtended::operator+=(SoftExtended other) noexcept {
  return *this = *this + other;
}
inline SoftExtended& SoftExtended::operator-=(SoftExtended other) noexcept {
  return *this = *this - other;
}
inline SoftExtended& SoftExtended::operator*=(SoftExtended other) noexcept {
  return *this = *this * other;
}
inline SoftExtended& SoftExtended::operator/=(SoftExtended other) noexcept {
  return *this = *this / other;
}

}  // namespace lighttrap
