// Real numbers of the simulation: every stored real is a 48-bit value (40-bit significand,
// magnitudes 2^-128 to just under 2^127) and all arithmetic happens in the 80-bit Extended type.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "numeric/extended.hpp"

namespace lighttrap {

/// Largest magnitude of the 48-bit form: (2 - 2^-39) * 2^126. Results beyond it saturate here,
/// so no infinity ever reaches the state.
inline constexpr double kRealMax = 0x1.fffffffffep+126;

namespace real_detail {

// A stored real is a double whose low 13 fraction bits are zero. Every point of the 40-bit grid
// and every midpoint between two of them is therefore a double, so rounding to a double first
// never carries a value across a midpoint: only a double lying exactly on one is undecided.
inline constexpr int kDroppedBits = 13;
inline constexpr std::uint64_t kDroppedMask = (std::uint64_t{1} << kDroppedBits) - 1;
inline constexpr std::uint64_t kHalfUnit = std::uint64_t{1} << (kDroppedBits - 1);
inline constexpr std::uint64_t kMagnitudeMask = ~(std::uint64_t{1} << 63);
inline constexpr std::uint64_t kExponentMask = std::uint64_t{0x7FF} << 52;
inline constexpr std::uint64_t kSmallestBits = std::uint64_t{1023 - 128} << 52;  // 2^-128
inline constexpr std::uint64_t kTooLargeBits = std::uint64_t{1023 + 127} << 52;  // 2^127

inline bool onMidpoint(std::uint64_t bits) noexcept {
  return (bits & kDroppedMask) == kHalfUnit;
}

/// Rounds the finite double `bits` to the grid, half a unit away from zero unless `down` (then
/// an exact midpoint goes toward zero), and to the range of the form.
inline double roundToGrid(std::uint64_t bits, bool down) noexcept {
  // A carry out of the fraction steps the exponent, which is the right next binade.
  bits = (bits + kHalfUnit - std::uint64_t{down}) & ~kDroppedMask;
  const std::uint64_t magnitude = bits & kMagnitudeMask;
  // One unsigned comparison tells both ends of the range apart from the middle.
  if (magnitude - kSmallestBits < kTooLargeBits - kSmallestBits) [[likely]] {
    return std::bit_cast<double>(bits);
  }
  if (magnitude < kSmallestBits) return 0.0;
  return (bits >> 63) != 0 ? -kRealMax : kRealMax;
}

/// What the bits say of an extended value no double can stand for: a NaN, or an encoding the
/// x87 refuses. Only an infinity's encoding saturates.
inline double storeUnordered(Extended x) noexcept {
  const ExtendedBits bits = toBits(x);
  if ((bits.signExponent & kExtendedExponentMask) != kExtendedExponentMask) return 0.0;
  if ((bits.significand << 1) != 0) return 0.0;
  return (bits.signExponent & kExtendedSignBit) != 0 ? -kRealMax : kRealMax;
}

}  // namespace real_detail

/// Rounds an extended value to the 48-bit form: to nearest with ties away from zero, too small
/// to 0, too large to the signed maximum. The result is held in a double, which holds it exactly.
inline double storeReal(Extended x) noexcept {
  const auto d = static_cast<double>(x);
  if (d != d) return real_detail::storeUnordered(x);
  const auto bits = std::bit_cast<std::uint64_t>(d);
  if (!real_detail::onMidpoint(bits)) [[likely]] {
    return real_detail::roundToGrid(bits, false);
  }
  // Only a double on a midpoint leaves the side of x open; x itself, compared exactly, tells.
  return real_detail::roundToGrid(bits, d < 0 ? x > Extended(d) : x < Extended(d));
}

/// The stored form of the extended sum a + b of two finite doubles that cannot overflow, both
/// roundings done as the extended route does them, in double arithmetic alone.
// Inlined even into a caller of many (a crossing has eight): its usual path is a few operations.
[[gnu::always_inline]] inline double storeSum(double a, double b) noexcept {
  const double s = a + b;
  const auto bits = std::bit_cast<std::uint64_t>(s);
  if (!real_detail::onMidpoint(bits)) [[likely]] {
    return real_detail::roundToGrid(bits, false);
  }
  // The error of the double sum, exactly (Knuth's TwoSum).
  const double bVirtual = s - a;
  const double error = (a - (s - bVirtual)) + (b - bVirtual);
  // The extended sum stays on the midpoint unless the error exceeds half its unit there (a tie
  // goes to the midpoint, whose 64-bit significand is even); then the error's sign tells.
  const double halfExtendedUnit =
      std::bit_cast<double>(bits & real_detail::kExponentMask) * 0x1p-64;
  return real_detail::roundToGrid(bits,
                                  std::fabs(error) > halfExtendedUnit && (error < 0) != (s < 0));
}

/// The stored form of a value v known only as the finite double d, |v - d| <= error: when no
/// rounding boundary of the 48-bit form lies within `error` of d, v rounds as d does, and
/// `stored` gets that form. False when a boundary is that close, and for a d outside
/// [2^-900, 2^1000] in magnitude unless it is exactly 0 with no error at all.
inline bool storeNear(double d, double error, double& stored) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  const std::uint64_t magnitude = bits & real_detail::kMagnitudeMask;
  constexpr std::uint64_t kLow = std::uint64_t{1023 - 900} << 52;
  constexpr std::uint64_t kHigh = std::uint64_t{1023 + 1000} << 52;
  if (magnitude - kLow >= kHigh - kLow) [[unlikely]] {
    stored = 0.0;
    return magnitude == 0 && error == 0;
  }
  // The nearest midpoint of d's binade, in units of d's last bit; those of the binades either
  // side lie at least 2^11 of these units away (2^-41 of d's power of two below it).
  const auto dropped = static_cast<std::int64_t>(bits & real_detail::kDroppedMask);
  const std::int64_t offset = dropped - static_cast<std::int64_t>(real_detail::kHalfUnit);
  const std::int64_t units = std::min<std::int64_t>(offset < 0 ? -offset : offset, 2048);
  const double unit = std::bit_cast<double>(bits & real_detail::kExponentMask) * 0x1p-52;
  if (!(error < static_cast<double>(units) * unit)) return false;
  stored = real_detail::roundToGrid(bits, false);
  return true;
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
    return Extended(value_);
  }  // NOLINT(google-explicit-constructor)
  /// The stored value, which a double holds exactly: for tools that analyse a run.
  constexpr double toDouble() const noexcept {
    return value_;
  }
  /// The stored form of Extended(a) + Extended(b), as assigning that sum would give it.
  static Real sum(double a, double b) noexcept {
    Real r;
    r.value_ = storeSum(a, b);
    return r;
  }
  /// The real whose stored value is `stored`, a value of the 48-bit form already (as
  /// `storeNear` gives one).
  static Real ofStored(double stored) noexcept {
    Real r;
    r.value_ = stored;
    return r;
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

/// `roundToPixel` of a stored real, whose double is its exact value.
inline std::int16_t roundToPixel(Real x) noexcept {
  const double d = x.toDouble();
#if defined(__SSE2__)
  // The SSE conversion rounds half to even in the default mode, which the program never leaves,
  // and gives INT32_MIN outside the 32-bit range: the answers of the extended route.
  return static_cast<std::int16_t>(_mm_cvtsd_si32(_mm_set_sd(d)));
#else
  const double r = std::nearbyint(d);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return static_cast<std::int16_t>(INT32_MIN);
  return static_cast<std::int16_t>(static_cast<std::int32_t>(r));
#endif
}

}  // namespace lighttrap
