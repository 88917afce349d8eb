// The run seeds of a calibration, on their own so that any front end of the model (the page's
// stiffness worker too, which has none of the calibration's libraries) takes the same ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lighttrap::calibration {

/// Distinct sequences of the random source per run, so that force levels do not share their
/// noise: a 32-bit mix (the finaliser of MurmurHash3) of seed and run number.
constexpr std::uint32_t runSeed(std::uint32_t seed, std::size_t run) noexcept {
  std::uint32_t h = seed * 0x9E3779B9U + static_cast<std::uint32_t>(run) * 0x85EBCA6BU + 1U;
  h ^= h >> 16;
  h *= 0x85EBCA6BU;
  h ^= h >> 13;
  h *= 0xC2B2AE35U;
  h ^= h >> 16;
  return h;
}

}  // namespace lighttrap::calibration
