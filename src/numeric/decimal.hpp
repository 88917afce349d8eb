// Decimal text to the 80-bit extended format, with the same bits on every platform.
#pragma once

#include <string_view>

#include "numeric/extended_bits.hpp"

namespace lighttrap {

/// The 80-bit extended value nearest a decimal number (ties to even), as strtold gives it on
/// x86-64: sign kept (also for zero), gradual underflow to denormals and 0, overflow to ±inf.
/// `text` is a whole token of the number grammar: optional sign, digits with an optional
/// decimal point (at least one digit), optional exponent (E or e, optional sign, digits).
/// Other text gives some value without undefined behaviour.
ExtendedBits decimalToExtended(std::string_view text) noexcept;

}  // namespace lighttrap
