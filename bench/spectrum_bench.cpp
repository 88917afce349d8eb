// The spectrum's passes over a periodic trace's many lines: blocking the periodogram around
// them and fitting the Lorentzian, whose cost must stay near bins × log(lines) as the lines grow
// from ten to ten thousand (it was bins × lines).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "estimators/blocking.hpp"
#include "estimators/lines.hpp"
#include "estimators/lorentzian.hpp"
#include "estimators/spectrum.hpp"

namespace {

using namespace lighttrap::estimators;

/// A Lorentzian periodogram of 2^21 bins, and `lines` narrow ranges spread evenly over it.
void spectrumPasses(benchmark::State& state) {
  constexpr std::size_t bins = std::size_t{1} << 21;
  Spectrum raw;
  for (std::size_t k = 1; k <= bins; ++k) {
    const double f = static_cast<double>(k) / (2.0 * bins);
    raw.frequency.push_back(f);
    raw.power.push_back(1 / (1e-4 + f * f));
  }
  raw.samples = 2 * bins;
  const auto lines = static_cast<std::size_t>(state.range(0));
  std::vector<FrequencyRange> ranges;
  for (std::size_t i = 1; i <= lines; ++i) {
    const double f = 0.5 * static_cast<double>(i) / static_cast<double>(lines + 1);
    ranges.push_back({f - 1e-7, f + 1e-7});
  }
  for (auto _ : state) {
    const BlockedSpectrum blocked = blockSpectrum(raw, 8, ranges);
    benchmark::DoNotOptimize(fitLorentzian(blocked, 0, 0.5, ranges));
  }
}
BENCHMARK(spectrumPasses)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
