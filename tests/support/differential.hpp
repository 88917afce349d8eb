// Shared by the differential tests: how many inputs to try, and a seeded source of them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>

namespace lighttrap::support {

/// Inputs per differential test: LIGHTTRAP_DIFFERENTIAL_COUNT when set, otherwise `standard`.
inline std::uint64_t differentialCount(std::uint64_t standard) {
  const char* text = std::getenv("LIGHTTRAP_DIFFERENTIAL_COUNT");
  if (text == nullptr || *text == '\0') return standard;
  return std::strtoull(text, nullptr, 10);
}

/// A fixed-seed generator, so a failure repeats.
struct Draw {
  std::mt19937_64 engine{0x5eed1e55ULL};
  std::uint64_t bits() { return engine(); }
  /// Uniform in [lo, hi].
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(engine);
  }
  bool chance(int percent) { return between(0, 99) < percent; }
  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(engine);
  }
};

}  // namespace lighttrap::support
