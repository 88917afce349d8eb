// Blocking of a spectrum: neighbouring periodogram bins averaged, so each point has a nearly
// Gaussian scatter of known size for a least-squares fit; and where one spectrum drops below
// another, to find a filter's knee.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "estimators/lines.hpp"
#include "estimators/spectrum.hpp"

namespace lighttrap::estimators {

/// A blocked spectrum: each point the mean of `binsPerBlock` bins (a last short block dropped).
struct BlockedSpectrum {
  std::vector<double> frequency;  ///< mean frequency of the block
  std::vector<double> power;      ///< mean power
  std::vector<double> error;      ///< power/√binsPerBlock, the periodogram's scatter averaged
  std::size_t binsPerBlock = 1;
};

/// Averages the spectrum in blocks of `binsPerBlock` neighbouring bins (at least 1).
BlockedSpectrum blockSpectrum(const Spectrum& spectrum, std::size_t binsPerBlock);
/// As above, skipping the bins in `exclude` (lines): each block still averages `binsPerBlock`
/// bins, taken from both sides of a gap, so the blocks keep their scatter.
BlockedSpectrum blockSpectrum(const Spectrum& spectrum, std::size_t binsPerBlock,
                              std::span<const FrequencyRange> exclude);
/// The frequency of the first block from which `filtered` stays below `drop`·`reference` for
/// `run` blocks in a row; the highest frequency when it never does. Spectra blocked alike.
double kneeFrequency(const BlockedSpectrum& filtered, const BlockedSpectrum& reference, double drop,
                     std::size_t run = 3);

}  // namespace lighttrap::estimators
