// The numbers room's own costs: cos, sin and atan as the model calls them, and the software
// extended type's operations. Built once as it stands and once with the two-halves wide integer
// forced (-DLIGHTTRAP_PORTABLE_WIDE), it shows what the compiler's 128-bit type is worth.
#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "numeric/elementary.hpp"
#include "numeric/soft_extended.hpp"

namespace {

using lighttrap::ExtendedBits;
using lighttrap::SoftExtended;

constexpr std::size_t kCount = 1024;

/// splitmix64, so that both builds see the same operands.
std::uint64_t nextRandom(std::uint64_t& state) {
  std::uint64_t z = state += 0x9E3779B97F4A7C15;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

/// Values of magnitude 2^-8 to 2^8, the model's angles and ratios, signs mixed.
std::array<ExtendedBits, kCount> operands(std::uint64_t seed) {
  std::array<ExtendedBits, kCount> xs{};
  for (ExtendedBits& x : xs) {
    const std::uint64_t r = nextRandom(seed);
    const auto exponent = static_cast<std::uint16_t>(16383 - 8 + static_cast<int>(r % 17));
    x = {nextRandom(seed) | std::uint64_t{1} << 63,
         static_cast<std::uint16_t>(exponent | ((r >> 8) & 1U) << 15)};
  }
  return xs;
}

template <ExtendedBits (*Function)(ExtendedBits) noexcept>
void BM_Elementary(benchmark::State& state) {
  const auto xs = operands(1);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Function(xs[i]));
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_Elementary<lighttrap::extendedCos>)->Name("cos");
BENCHMARK(BM_Elementary<lighttrap::extendedSin>)->Name("sin");
BENCHMARK(BM_Elementary<lighttrap::extendedAtan>)->Name("atan");

/// What a launch asks: sin and cos of one angle, a stored real of magnitude below 4 (beam 1
/// about 0, beam 2 about pi), once as the two functions and once together.
std::array<ExtendedBits, kCount> launchAngles() {
  std::array<ExtendedBits, kCount> xs{};
  std::uint64_t seed = 4;
  for (std::size_t i = 0; i < kCount; ++i) {
    const double angle = static_cast<double>(nextRandom(seed) >> 11) * 0x1p-53 - 0.5 +
                         (i % 2 == 0 ? 0 : 3.141592653589793);
    const auto bits = std::bit_cast<std::uint64_t>(angle) & ~std::uint64_t{0x1FFF};  // 40 bits
    const double stored = std::bit_cast<double>(bits);
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    const std::uint64_t significand = ((bits << 11) | std::uint64_t{1} << 63);
    xs[i] = {significand,
             static_cast<std::uint16_t>((16383 + exponent) | (stored < 0 ? 0x8000U : 0U))};
  }
  return xs;
}

void BM_LaunchSinAndCos(benchmark::State& state) {
  const auto xs = launchAngles();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lighttrap::extendedSin(xs[i]));
    benchmark::DoNotOptimize(lighttrap::extendedCos(xs[i]));
    i = (i + 1) % kCount;
  }
}
void BM_LaunchSinCos(benchmark::State& state) {
  const auto xs = launchAngles();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lighttrap::extendedSinCos(xs[i]));
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_LaunchSinAndCos);
BENCHMARK(BM_LaunchSinCos);

template <typename Operation>
void BM_SoftExtended(benchmark::State& state, Operation operation) {
  const auto as = operands(2);
  const auto bs = operands(3);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        operation(SoftExtended::fromBits(as[i]), SoftExtended::fromBits(bs[i])).bits());
    i = (i + 1) % kCount;
  }
}
BENCHMARK_CAPTURE(BM_SoftExtended, add, [](SoftExtended a, SoftExtended b) { return a + b; });
BENCHMARK_CAPTURE(BM_SoftExtended, multiply, [](SoftExtended a, SoftExtended b) { return a * b; });
BENCHMARK_CAPTURE(BM_SoftExtended, divide, [](SoftExtended a, SoftExtended b) { return a / b; });
BENCHMARK_CAPTURE(BM_SoftExtended, sqrt, [](SoftExtended a, SoftExtended) { return sqrt(a); });

}  // namespace
