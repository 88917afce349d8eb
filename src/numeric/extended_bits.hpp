// The 80-bit extended format as plain bits: a 64-bit significand with its explicit integer bit,
// and a word holding the sign (bit 15) and the biased exponent (bits 0-14, bias 16383). Code that
// must give the same answers on every platform passes extended values in this form.
#pragma once

#include <cstdint>

namespace lighttrap {

struct ExtendedBits {
  std::uint64_t significand = 0;
  std::uint16_t signExponent = 0;
  bool operator==(const ExtendedBits&) const = default;
};

inline constexpr int kExtendedBias = 16383;
inline constexpr std::uint16_t kExtendedSignBit = 0x8000U;
inline constexpr std::uint16_t kExtendedExponentMask = 0x7FFFU;

}  // namespace lighttrap
