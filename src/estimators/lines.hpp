// Narrow lines in a spectrum (a cadence such as a reflection's, and its harmonics) found against
// a running median of the raw periodogram, and frequency ranges to leave out of a fit.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "estimators/spectrum.hpp"

namespace lighttrap::estimators {

/// A closed range of frequencies, in the spectrum's units.
struct FrequencyRange {
  double low = 0, high = 0;
};

/// A line: the bins around its peak that stand above the continuum.
struct SpectralLine {
  double frequency = 0;  ///< of the highest bin
  double excess = 0;     ///< that bin's power over the local continuum
  FrequencyRange range;  ///< the bins left out, its leakage included
};

/// The value that sorting `values` would put at position size/2 (the continuum's median),
/// selected about `guess`, the neighbouring window's: one pass splits the values below and
/// above it and only the side holding the middle is searched. `values` must not be empty.
double middleValue(std::span<const double> values, double guess, std::vector<double>& scratch);
/// The continuum under each bin: the running median of up to `window` bins over ln 2 (the
/// median of an exponential's scatter), the window centred and narrowed towards the ends, where
/// the spectrum may curve (a Lorentzian's plateau at the lowest bins); taken every quarter of a
/// half-window in the middle and joined linearly, for it changes slowly there; each joined
/// stretch starts from the median its predecessor ended with. `width` is the window used.
struct LineContinuum {
  std::vector<double> level;
  std::vector<std::size_t> width;
};
LineContinuum lineContinuum(const std::vector<double>& power, std::size_t window);
/// Bins whose power exceeds the continuum (running median of up to `window` bins / ln 2,
/// narrowed towards the ends) by more than a periodogram's exponential scatter reaches once in
/// 1/falseAlarm spectra, the continuum's own scatter (a median of few bins) allowed for; each
/// line then widened while its neighbours stay above 4× the continuum, and by as much again on
/// each side (a jittering cadence's shoulders). Lines closer than a window merge.
std::vector<SpectralLine> findLines(const Spectrum& raw, double falseAlarm = 0.01,
                                    std::size_t window = 101);
/// Whether f lies in any of the ranges.
bool excluded(double f, std::span<const FrequencyRange> ranges);
/// Ranges sorted and merged once, so that testing each of n bins costs log(ranges), not ranges:
/// a periodic trace's thousands of lines would otherwise make a spectrum's pass n × lines.
struct MergedRanges {
  std::vector<FrequencyRange> ranges;  ///< ascending and disjoint; empty ones dropped
};
MergedRanges mergeRanges(std::span<const FrequencyRange> ranges);
/// Whether f lies in any of the merged ranges: the same answer as for the ranges themselves.
bool excluded(double f, const MergedRanges& merged);
/// The ranges of the lines, to exclude.
std::vector<FrequencyRange> lineRanges(std::span<const SpectralLine> lines);

}  // namespace lighttrap::estimators
