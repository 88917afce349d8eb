// The model's cos, sin and atan: the correctly rounded extended values, computed in integer
// arithmetic alone, so that every platform gives the same bits.
#pragma once

#include <array>
#include <cstdint>

#include "numeric/extended_bits.hpp"

namespace lighttrap {

/// Correctly rounded (to nearest, ties to even) cos, sin and atan of an 80-bit extended value.
ExtendedBits extendedCos(ExtendedBits x) noexcept;
ExtendedBits extendedSin(ExtendedBits x) noexcept;
ExtendedBits extendedAtan(ExtendedBits x) noexcept;

struct SinCosBits {
  ExtendedBits sine;
  ExtendedBits cosine;
};
/// extendedSin and extendedCos of one argument, for less than the two calls cost.
SinCosBits extendedSinCos(ExtendedBits x) noexcept;

namespace elementary_detail {

enum class Function : std::uint8_t { cos, sin, atan };

/// Largest working width, in 64-bit limbs.
inline constexpr int kMaxLimbs = 8;

/// One evaluation at a fixed working width, without moving on to a wider one: lets tests reach
/// the slower widths and check the error bound that the rounding test relies on.
struct WidthEvaluation {
  ExtendedBits rounded;  ///< the approximation rounded to nearest
  bool certain = false;  ///< the rounding test passed, so `rounded` is the correct rounding
  /// False when the argument is a special case answered without an approximation; the
  /// fields below are then unused.
  bool approximated = false;
  bool negative = false;
  /// The approximation is 0.mantissa * 2^exponent, mantissa most significant limb first, its
  /// top bit set; only the first `limbs` limbs are used.
  std::array<std::uint64_t, kMaxLimbs> mantissa{};
  int exponent = 0;
  /// Bound on the approximation's error, in units of the last mantissa bit.
  std::uint64_t errorBound = 0;
};

/// `function` of `x` at a working width of `limbs` (2, 4 or 8) limbs.
WidthEvaluation evaluateAtWidth(Function function, ExtendedBits x, int limbs) noexcept;

/// The first approximation extendedSinCos tries for `function` (cos or sin) of `x`, from its
/// table; `approximated` is false where it does not apply.
WidthEvaluation evaluateByTable(Function function, ExtendedBits x) noexcept;

}  // namespace elementary_detail

}  // namespace lighttrap
