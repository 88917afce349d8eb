// The extended type the model computes in: the x87 `long double` where the platform has it,
// otherwise the software type with the same bits. Everything the model needs of it is here, so
// the two builds cannot drift apart: the basic operations, square root, and cos, sin and atan
// defined as the correctly rounded values, which no C library guarantees.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "numeric/extended_bits.hpp"

// The model rounds its stored reals through doubles and needs each double operation rounded
// once, to double; the x87 would round it to its own precision first.
#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "32-bit x86 needs its double arithmetic in SSE2: build with -msse2 -mfpmath=sse"
#endif

#if !defined(LIGHTTRAP_SOFT_EXTENDED) && (defined(__x86_64__) || defined(__i386__)) && \
    LDBL_MANT_DIG == 64
#define LIGHTTRAP_NATIVE_EXTENDED 1
#else
#include "numeric/soft_extended.hpp"
#endif

namespace lighttrap {

#ifdef LIGHTTRAP_NATIVE_EXTENDED

using Extended = long double;

namespace detail {
// The ten bytes of an x87 value and the padding that completes its storage: six bytes to
// sixteen on x86-64, two to twelve under the 32-bit ABI.
struct PaddedExtended {
  std::uint64_t significand;
  std::uint16_t signExponent;
  std::uint16_t padding[(sizeof(long double) - 10) / 2];
};
static_assert(sizeof(PaddedExtended) == sizeof(long double));
}  // namespace detail

constexpr Extended fromBits(ExtendedBits bits) noexcept {
  return __builtin_bit_cast(long double,
                            detail::PaddedExtended{bits.significand, bits.signExponent, {}});
}
inline ExtendedBits toBits(Extended x) noexcept {
  ExtendedBits bits;
  std::memcpy(&bits.significand, &x, sizeof bits.significand);
  std::memcpy(&bits.signExponent, reinterpret_cast<const unsigned char*>(&x) + 8,
              sizeof bits.signExponent);
  return bits;
}
// The x87 does these exactly as the software type does: correctly rounded, or exact.
inline Extended sqrt(Extended x) noexcept {
  return std::sqrt(x);
}
inline Extended fabs(Extended x) noexcept {
  return std::fabs(x);
}
inline Extended fmax(Extended a, Extended b) noexcept {
  return std::fmax(a, b);
}
/// To an integral value, an exact half to the even neighbour (the default rounding mode, which
/// the program never leaves).
inline Extended nearbyint(Extended x) noexcept {
  return std::nearbyint(x);
}

#else

using Extended = SoftExtended;

constexpr Extended fromBits(ExtendedBits bits) noexcept {
  return SoftExtended::fromBits(bits);
}
inline ExtendedBits toBits(Extended x) noexcept {
  return x.bits();
}

#endif

/// Correctly rounded cos, sin and atan: the model's own, the same on every platform.
Extended cos(Extended x) noexcept;
Extended sin(Extended x) noexcept;
Extended atan(Extended x) noexcept;

struct SineCosine {
  Extended sine;
  Extended cosine;
};
/// sin(x) and cos(x), the same values, computed together for less.
SineCosine sinCos(Extended x) noexcept;

/// The extended value nearest a decimal number of the console grammar (sign, digits with an
/// optional point, optional exponent), ties to even; too large gives infinity.
Extended decimalToNearest(std::string_view token) noexcept;

}  // namespace lighttrap
