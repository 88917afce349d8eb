// The x87's long double as ExtendedBits and back, for comparing with the hardware itself.
#pragma once

#include <cfloat>
#include <cstring>

#include "numeric/extended_bits.hpp"

static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384, "long double is not the x87 format");

namespace lighttrap::support {

/// The long double with these ten bytes.
inline long double toHardware(ExtendedBits x) noexcept {
  long double value = 0;
  std::memcpy(&value, &x.significand, sizeof x.significand);
  std::memcpy(reinterpret_cast<unsigned char*>(&value) + 8, &x.signExponent, sizeof x.signExponent);
  return value;
}

/// The ten bytes of a long double; its six bytes of padding are left out.
inline ExtendedBits fromHardware(long double value) noexcept {
  ExtendedBits x;
  std::memcpy(&x.significand, &value, sizeof x.significand);
  std::memcpy(&x.signExponent, reinterpret_cast<const unsigned char*>(&value) + 8,
              sizeof x.signExponent);
  return x;
}

}  // namespace lighttrap::support
