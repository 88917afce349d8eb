// Extended values for tests of either build: exact literals, C library references, printing.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "model/real.hpp"
#include "numeric/extended.hpp"
#include "support/x87_bits.hpp"

// The tests write extended values as long double literals, which only the x87 format holds
// exactly: support/x87_bits.hpp refuses any other.
namespace lighttrap::support {

/// The Extended with the bits of a long double literal: exact in both builds.
inline Extended ext(long double x) noexcept {
#ifdef LIGHTTRAP_NATIVE_EXTENDED
  return x;
#else
  return fromBits(fromHardware(x));
#endif
}

/// The long double with the bits of an Extended, for the C library's functions.
inline long double toLongDouble(Extended x) noexcept {
#ifdef LIGHTTRAP_NATIVE_EXTENDED
  return x;
#else
  return toHardware(toBits(x));
#endif
}

inline constexpr Extended kInfinity = fromBits({std::uint64_t{1} << 63, kExtendedExponentMask});
inline constexpr Extended kQuietNan = fromBits({std::uint64_t{3} << 62, kExtendedExponentMask});

// As the compiler's classification of the x87 value: an encoding the x87 refuses counts as a NaN.
inline bool isRefused(ExtendedBits bits) noexcept {
  const unsigned exponent = bits.signExponent & kExtendedExponentMask;
  return exponent != 0 && exponent != kExtendedExponentMask && (bits.significand >> 63) == 0;
}
inline bool isFinite(Extended x) noexcept {
  const ExtendedBits bits = toBits(x);
  return (bits.signExponent & kExtendedExponentMask) != kExtendedExponentMask && !isRefused(bits);
}
inline bool isInf(Extended x) noexcept {
  const ExtendedBits bits = toBits(x);
  return (bits.signExponent & kExtendedExponentMask) == kExtendedExponentMask &&
         bits.significand == std::uint64_t{1} << 63;
}
inline bool signBit(Extended x) noexcept {
  return (toBits(x).signExponent & kExtendedSignBit) != 0;
}

/// The C library's long double cos, sin and hypot: references the model is checked against.
inline Extended libmCos(Extended x) noexcept {
  return ext(std::cos(toLongDouble(x)));
}
inline Extended libmSin(Extended x) noexcept {
  return ext(std::sin(toLongDouble(x)));
}
inline Extended libmHypot(Extended x, Extended y) noexcept {
  return ext(std::hypot(toLongDouble(x), toLongDouble(y)));
}

/// An extended value as a hexadecimal literal would write it, then its nearest double.
inline void printExtended(Extended x, std::ostream* os) {
  const ExtendedBits bits = toBits(x);
  const int exponent = bits.signExponent & kExtendedExponentMask;
  std::ostringstream text;
  if ((bits.signExponent & kExtendedSignBit) != 0) text << '-';
  if (exponent == kExtendedExponentMask && bits.significand == std::uint64_t{1} << 63) {
    text << "inf";
  } else if (exponent == kExtendedExponentMask) {
    text << "nan(0x" << std::hex << bits.significand << ')';
  } else {
    // The digit before the point holds the integer bit and the first three fraction bits.
    std::uint64_t fraction = bits.significand & ((std::uint64_t{1} << 60) - 1);
    text << "0x" << std::hex << (bits.significand >> 60);
    if (fraction != 0) {
      int digits = 15;
      for (; (fraction & 0xF) == 0; fraction >>= 4) --digits;
      text << '.' << std::setfill('0') << std::setw(digits) << fraction;
    }
    const int binary = bits.significand == 0 ? 0 : (exponent == 0 ? 1 : exponent) - 16386;
    text << std::dec << 'p' << std::showpos << binary << std::noshowpos;
  }
  text << " (" << std::setprecision(17) << static_cast<double>(x) << ')';
  *os << text.str();
}

}  // namespace lighttrap::support

namespace lighttrap {

#ifndef LIGHTTRAP_NATIVE_EXTENDED
inline void PrintTo(SoftExtended x, std::ostream* os) {
  support::printExtended(x, os);
}
#endif

inline void PrintTo(const Real& x, std::ostream* os) {
  support::printExtended(x, os);
}

}  // namespace lighttrap
