// The numbers room's 128-bit unsigned integer: the compiler's own where the machine has a wide
// multiply for it, otherwise two 64-bit halves, with the same operations and the same wrap-around
// modulo 2^128.
#pragma once

#include <bit>
#include <compare>
#include <cstdint>

namespace lighttrap {

/// A 128-bit unsigned integer on two 64-bit halves, for compilers without a wide integer type
/// (GCC on 32-bit targets) or without a wide multiply for it (WebAssembly). It offers only what the
/// integer arithmetic here asks of a wide type; division takes a 64-bit divisor, the one kind a
/// pair of halves divides cheaply.
struct PortableWide {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  constexpr PortableWide() noexcept = default;
  // Implicit on purpose, as a 64-bit value widens to the built-in type.
  constexpr PortableWide(std::uint64_t value) noexcept  // NOLINT(google-explicit-constructor)
      : low(value) {}
  constexpr PortableWide(std::uint64_t highHalf, std::uint64_t lowHalf) noexcept
      : high(highHalf), low(lowHalf) {}

  /// The low 64 bits, as a cast of the built-in type gives them.
  explicit constexpr operator std::uint64_t() const noexcept { return low; }

  constexpr std::strong_ordering operator<=>(const PortableWide& other) const noexcept {
    return high != other.high ? high <=> other.high : low <=> other.low;
  }
  constexpr bool operator==(const PortableWide&) const noexcept = default;
};

namespace wide_detail {

/// The full product of two 64-bit values, from four 32-bit partial products.
constexpr PortableWide multiplyHalves(std::uint64_t a, std::uint64_t b) noexcept {
  constexpr std::uint64_t kMask = 0xFFFFFFFFU;
  const std::uint64_t aLow = a & kMask;
  const std::uint64_t aHigh = a >> 32;
  const std::uint64_t bLow = b & kMask;
  const std::uint64_t bHigh = b >> 32;
  const std::uint64_t lowLow = aLow * bLow;
  const std::uint64_t highLow = aHigh * bLow;
  const std::uint64_t lowHigh = aLow * bHigh;
  const std::uint64_t highHigh = aHigh * bHigh;
  // Below 3 * 2^32: the middle column cannot overflow.
  const std::uint64_t middle = (lowLow >> 32) + (highLow & kMask) + (lowHigh & kMask);
  return {highHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32),
          (middle << 32) | (lowLow & kMask)};
}

/// (high * 2^64 + low) / divisor for high < divisor, so that the quotient fits 64 bits: long
/// division in 32-bit digits on a normalized divisor, each digit estimated from the top two
/// digits and corrected at most twice.
constexpr std::uint64_t divideNarrow(std::uint64_t high, std::uint64_t low, std::uint64_t divisor,
                                     std::uint64_t& remainder) noexcept {
  constexpr std::uint64_t kBase = std::uint64_t{1} << 32;
  constexpr std::uint64_t kMask = kBase - 1;
  const int shift = std::countl_zero(divisor);
  divisor <<= shift;
  if (shift != 0) {
    high = (high << shift) | (low >> (64 - shift));
    low <<= shift;
  }
  const std::uint64_t divisorHigh = divisor >> 32;
  const std::uint64_t divisorLow = divisor & kMask;

  // One 32-bit digit of the quotient of (top * 2^32 + next) by the divisor, top < divisor.
  auto digit = [&](std::uint64_t top, std::uint64_t next, std::uint64_t& rest) {
    // The divisor is normalized: its high digit is 2^31 or more.
    std::uint64_t q = top / divisorHigh;  // NOLINT(clang-analyzer-core.DivideZero)
    std::uint64_t r = top - q * divisorHigh;
    while (q >= kBase || q * divisorLow > ((r << 32) | next)) {
      --q;
      r += divisorHigh;
      if (r >= kBase) break;
    }
    rest = ((top << 32) | next) - q * divisor;  // modulo 2^64, where it is exact
    return q;
  };
  std::uint64_t rest = 0;
  const std::uint64_t q1 = digit(high, low >> 32, rest);
  const std::uint64_t q0 = digit(rest, low & kMask, rest);
  remainder = rest >> shift;
  return (q1 << 32) | q0;
}

}  // namespace wide_detail

constexpr PortableWide operator~(PortableWide a) noexcept {
  return {~a.high, ~a.low};
}
constexpr PortableWide operator&(PortableWide a, PortableWide b) noexcept {
  return {a.high & b.high, a.low & b.low};
}
constexpr PortableWide operator|(PortableWide a, PortableWide b) noexcept {
  return {a.high | b.high, a.low | b.low};
}
constexpr PortableWide operator+(PortableWide a, PortableWide b) noexcept {
  const std::uint64_t low = a.low + b.low;
  return {a.high + b.high + (low < a.low ? 1U : 0U), low};
}
constexpr PortableWide operator-(PortableWide a, PortableWide b) noexcept {
  return {a.high - b.high - (a.low < b.low ? 1U : 0U), a.low - b.low};
}
/// The low 128 bits of the product.
constexpr PortableWide operator*(PortableWide a, PortableWide b) noexcept {
  PortableWide product = wide_detail::multiplyHalves(a.low, b.low);
  product.high += a.high * b.low + a.low * b.high;
  return product;
}
/// For a shift of 0 to 127 bits, as for the built-in type.
constexpr PortableWide operator<<(PortableWide a, int bits) noexcept {
  if (bits == 0) return a;
  if (bits >= 64) return {a.low << (bits - 64), 0};
  return {(a.high << bits) | (a.low >> (64 - bits)), a.low << bits};
}
constexpr PortableWide operator>>(PortableWide a, int bits) noexcept {
  if (bits == 0) return a;
  if (bits >= 64) return {0, a.high >> (bits - 64)};
  return {a.high >> bits, (a.low >> bits) | (a.high << (64 - bits))};
}
/// Division by a non-zero 64-bit divisor; the quotient may take all 128 bits.
constexpr PortableWide operator/(PortableWide a, std::uint64_t divisor) noexcept {
  std::uint64_t remainder = 0;
  const std::uint64_t low = wide_detail::divideNarrow(a.high % divisor, a.low, divisor, remainder);
  return {a.high / divisor, low};
}
constexpr PortableWide operator%(PortableWide a, std::uint64_t divisor) noexcept {
  std::uint64_t remainder = 0;
  wide_detail::divideNarrow(a.high % divisor, a.low, divisor, remainder);
  return remainder;
}

constexpr PortableWide& operator+=(PortableWide& a, PortableWide b) noexcept {
  return a = a + b;
}
constexpr PortableWide& operator-=(PortableWide& a, PortableWide b) noexcept {
  return a = a - b;
}
constexpr PortableWide& operator<<=(PortableWide& a, int bits) noexcept {
  return a = a << bits;
}
constexpr PortableWide& operator>>=(PortableWide& a, int bits) noexcept {
  return a = a >> bits;
}

// The compiler's own is faster where it exists: its products and carries are single instructions.
// Not on WebAssembly, which has no 64 x 64 -> 128-bit multiply: there the built-in type's
// product, quotient and variable shifts are library calls on full 128-bit operands, while the
// halves' are inline 64-bit operations.
#if defined(__SIZEOF_INT128__) && !defined(LIGHTTRAP_PORTABLE_WIDE) && !defined(__wasm__)
__extension__ using Wide = unsigned __int128;
#else
using Wide = PortableWide;
#endif

}  // namespace lighttrap
