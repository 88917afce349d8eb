// Real numbers of the simulation: every stored real is a 48-bit value (40-bit significand,
// magnitudes 2^-128 to just under 2^127) and all arithmetic happens in the 80-bit Extended type.
#pragma once

#include <bit>
#include <cstdint>

#include "numeric/extended.hpp"

namespace lighttrap {

/// Largest magnitude of the 48-bit form: (2 - 2^-39) * 2^126. Results beyond it saturate here,
/// so no infinity ever reaches the state.
inline constexpr double kRealMax = 0x1.fffffffffep+126;

/// Rounds an extended value to the 48-bit form: to nearest with ties away from zero, too small
/// to 0, too large to the signed maximum. The result is held in a double, which holds it exactly.
/// Works on the bits alone, so both extended types round alike.
inline double storeReal(Extended x) noexcept {
  const ExtendedBits bits = toBits(x);
  std::uint64_t significand = bits.significand;
  const bool negative = (bits.signExponent & kExtendedSignBit) != 0;
  int biased = bits.signExponent & kExtendedExponentMask;
  if (biased == kExtendedExponentMask) {
    // Infinity saturates like any overflow; a NaN has no value to keep and is stored as 0.
    if ((significand << 1) != 0) return 0.0;
    return negative ? -kRealMax : kRealMax;
  }
  // Zero, denormals and unnormals all lie far below 2^-128.
  if (biased == 0 || (significand >> 63) == 0) return 0.0;

  // Keep the top 40 of the 64 significand bits. Adding half of the last kept unit before
  // truncating rounds the magnitude half up, which is a tie away from zero.
  constexpr int kDropped = 24;
  significand += std::uint64_t{1} << (kDropped - 1);
  if (significand < (std::uint64_t{1} << (kDropped - 1))) {  // carried out of the top bit
    significand = std::uint64_t{1} << 63;
    ++biased;
  }
  significand &= ~((std::uint64_t{1} << kDropped) - 1);

  const int exponent = biased - kExtendedBias;
  if (exponent < -128) return 0.0;
  if (exponent > 126) return negative ? -kRealMax : kRealMax;
  const std::uint64_t doubleBits = (std::uint64_t{negative} << 63) |
                                   (static_cast<std::uint64_t>(exponent + 1023) << 52) |
                                   ((significand << 1) >> 12);
  return std::bit_cast<double>(doubleBits);
}

/// A stored real. Reading it gives an Extended; assigning an Extended rounds it to the 48-bit
/// form. A `Real` variable is therefore a rounding point, an Extended expression is not.
class Real {
 public:
  constexpr Real() noexcept = default;
  // Implicit both ways on purpose: storing is assignment, reading is use.
  Real(Extended x) noexcept : value_(storeReal(x)) {}  // NOLINT(google-explicit-constructor)
#ifndef LIGHTTRAP_NATIVE_EXTENDED
  // The software type is a class, so plain numbers need their own way in.
  Real(double x) noexcept : Real(Extended(x)) {}  // NOLINT(google-explicit-constructor)
  Real(int x) noexcept : Real(Extended(x)) {}     // NOLINT(google-explicit-constructor)
#endif
  operator Extended() const noexcept {
    return value_;
  }  // NOLINT(google-explicit-constructor)
  /// The stored value, which a double holds exactly: for tools that analyse a run.
  constexpr double toDouble() const noexcept {
    return value_;
  }

 private:
  double value_ = 0.0;
};

/// The rounding of a real to an integer: nearest, an exact half to the even neighbour, as a
/// 32-bit result. Outside the 32-bit range (and for NaN) the result is INT32_MIN, the x87's own
/// "integer indefinite", so an absurd value gives a defined answer rather than undefined behaviour.
inline std::int32_t roundToInt32(Extended x) noexcept {
  const Extended r = nearbyint(x);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
  // A whole number in the 32-bit range is exact as a double.
  return static_cast<std::int32_t>(static_cast<double>(r));
}

/// A real rounded to a pixel coordinate or length: the low 16 bits of `roundToInt32`.
inline std::int16_t roundToPixel(Extended x) noexcept {
  return static_cast<std::int16_t>(roundToInt32(x));
}

}  // namespace lighttrap
