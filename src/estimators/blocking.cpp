#include "estimators/blocking.hpp"

#include <algorithm>
#include <cmath>

namespace lighttrap::estimators {

BlockedSpectrum blockSpectrum(const Spectrum& spectrum, std::size_t binsPerBlock,
                              std::span<const FrequencyRange> exclude) {
  BlockedSpectrum b;
  b.binsPerBlock = std::max<std::size_t>(binsPerBlock, 1);
  const double scatter = 1 / std::sqrt(static_cast<double>(b.binsPerBlock));
  double f = 0, p = 0;
  std::size_t taken = 0;
  const MergedRanges gaps = mergeRanges(exclude);
  for (std::size_t j = 0; j < spectrum.power.size(); ++j) {
    if (excluded(spectrum.frequency[j], gaps)) continue;
    f += spectrum.frequency[j];
    p += spectrum.power[j];
    if (++taken < b.binsPerBlock) continue;
    f /= static_cast<double>(b.binsPerBlock);
    p /= static_cast<double>(b.binsPerBlock);
    b.frequency.push_back(f);
    b.power.push_back(p);
    b.error.push_back(p * scatter);
    f = p = 0;
    taken = 0;
  }
  return b;
}

BlockedSpectrum blockSpectrum(const Spectrum& spectrum, std::size_t binsPerBlock) {
  return blockSpectrum(spectrum, binsPerBlock, {});
}

double kneeFrequency(const BlockedSpectrum& filtered, const BlockedSpectrum& reference, double drop,
                     std::size_t run) {
  const std::size_t n = std::min(filtered.power.size(), reference.power.size());
  if (n == 0) return 0;
  std::size_t below = 0;
  for (std::size_t i = 0; i < n; ++i) {
    below = filtered.power[i] < drop * reference.power[i] ? below + 1 : 0;
    if (below >= std::max<std::size_t>(run, 1)) return filtered.frequency[i + 1 - below];
  }
  return filtered.frequency[n - 1];
}

}  // namespace lighttrap::estimators
