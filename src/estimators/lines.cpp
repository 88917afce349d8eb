#include "estimators/lines.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <span>

namespace lighttrap::estimators {

namespace {

constexpr double kWiden = 4.0;      // a line's flank: above this many continua (2 % of noise bins)
constexpr std::size_t kMargin = 2;  // bins kept out beyond the flank at least, for leakage

/// The continuum under each bin: the running median of `window` bins over ln 2 (the median of an
/// exponential's scatter), taken every few bins and joined linearly, for it changes slowly.
std::vector<double> continuum(const std::vector<double>& power, std::size_t window) {
  const std::size_t n = power.size();
  const std::size_t half = std::max<std::size_t>(window / 2, 1);
  const std::size_t stride = std::max<std::size_t>(half / 4, 1);
  std::vector<std::size_t> at;
  std::vector<double> median;
  std::vector<double> scratch;
  double middle = power.front();
  for (std::size_t k = 0;; k += stride) {
    k = std::min(k, n - 1);
    const std::size_t lo = k > half ? k - half : 0;
    const std::size_t hi = std::min(n, k + half + 1);
    middle = middleValue(std::span(power).subspan(lo, hi - lo), middle, scratch);
    at.push_back(k);
    median.push_back(middle / std::numbers::ln2);
    if (k == n - 1) break;
  }
  std::vector<double> level(n);
  for (std::size_t j = 0; j < at.size(); ++j) {
    const std::size_t a = at[j];
    if (j + 1 == at.size()) {
      level[a] = median[j];
      break;
    }
    const std::size_t b = at[j + 1];
    for (std::size_t k = a; k < b; ++k) {
      const double t = static_cast<double>(k - a) / static_cast<double>(b - a);
      level[k] = median[j] + t * (median[j + 1] - median[j]);
    }
  }
  return level;
}

}  // namespace

double middleValue(std::span<const double> values, double guess, std::vector<double>& scratch) {
  const std::size_t n = values.size(), k = n / 2;
  scratch.resize(n);
  // Below fills from the front, above from the back; a value is written to both free places
  // and kept by at most one, so neither side overwrites the other's.
  std::size_t below = 0, above = n;
  for (const double v : values) {
    scratch[below] = v;
    scratch[above - 1] = v;
    below += v < guess ? 1 : 0;
    above -= v > guess ? 1 : 0;
  }
  const auto at = [&](std::size_t i) { return scratch.begin() + static_cast<std::ptrdiff_t>(i); };
  if (k < below) {
    std::nth_element(at(0), at(k), at(below));
    return scratch[k];
  }
  if (k >= above) {
    std::nth_element(at(above), at(k), at(n));
    return scratch[k];
  }
  return guess;  // the middle is one of the values equal to it
}

std::vector<SpectralLine> findLines(const Spectrum& raw, double falseAlarm, std::size_t window) {
  std::vector<SpectralLine> lines;
  const std::size_t n = std::min(raw.power.size(), raw.frequency.size());
  if (n < 3 || !(falseAlarm > 0 && falseAlarm < 1)) return lines;
  const std::vector<double> level = continuum(raw.power, std::max<std::size_t>(window, 3));
  // A bin of pure noise exceeds t continua with probability e^(−t): over n bins, once in
  // 1/falseAlarm spectra at t = ln(n/falseAlarm).
  const double threshold = std::log(static_cast<double>(n) / falseAlarm);
  std::size_t k = 0;
  while (k < n) {
    if (!(level[k] > 0) || !(raw.power[k] > threshold * level[k])) {
      ++k;
      continue;
    }
    std::size_t lo = k, hi = k, peak = k;
    while (lo > 0 && raw.power[lo - 1] > kWiden * level[lo - 1]) --lo;
    // Widen to the right, taking any further peak within a window into the same line.
    for (std::size_t j = k + 1; j < n && j <= hi + window / 2; ++j) {
      if (raw.power[j] > threshold * level[j] ||
          (j == hi + 1 && raw.power[j] > kWiden * level[j])) {
        hi = j;
        if (raw.power[j] > raw.power[peak]) peak = j;
      }
    }
    // A cadence that jitters has shoulders below the flank threshold: keep out as much again
    // on each side as the flank spans, and a few bins at least.
    const std::size_t margin = std::max(kMargin, hi - lo + 1);
    lo = lo >= margin ? lo - margin : 0;
    hi = std::min(n - 1, hi + margin);
    SpectralLine line;
    line.frequency = raw.frequency[peak];
    line.excess = raw.power[peak] / level[peak];
    line.range = {raw.frequency[lo], raw.frequency[hi]};
    if (!lines.empty() && line.range.low <= lines.back().range.high) {
      SpectralLine& last = lines.back();
      last.range.high = std::max(last.range.high, line.range.high);
      if (line.excess > last.excess) last.frequency = line.frequency, last.excess = line.excess;
    } else {
      lines.push_back(line);
    }
    k = hi + 1;
  }
  return lines;
}

bool excluded(double f, std::span<const FrequencyRange> ranges) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [f](const FrequencyRange& r) { return f >= r.low && f <= r.high; });
}

MergedRanges mergeRanges(std::span<const FrequencyRange> ranges) {
  MergedRanges merged;
  for (const FrequencyRange& r : ranges) {
    if (r.low <= r.high) merged.ranges.push_back(r);  // an empty or NaN range holds nothing
  }
  std::sort(merged.ranges.begin(), merged.ranges.end(),
            [](const FrequencyRange& a, const FrequencyRange& b) { return a.low < b.low; });
  std::size_t kept = 0;
  for (const FrequencyRange& r : merged.ranges) {
    if (kept > 0 && r.low <= merged.ranges[kept - 1].high) {
      merged.ranges[kept - 1].high = std::max(merged.ranges[kept - 1].high, r.high);
    } else {
      merged.ranges[kept++] = r;
    }
  }
  merged.ranges.resize(kept);
  return merged;
}

bool excluded(double f, const MergedRanges& merged) {
  // The last range starting at or below f is the only one that can hold it.
  const auto after =
      std::upper_bound(merged.ranges.begin(), merged.ranges.end(), f,
                       [](double value, const FrequencyRange& r) { return value < r.low; });
  return after != merged.ranges.begin() && f <= std::prev(after)->high;
}

std::vector<FrequencyRange> lineRanges(std::span<const SpectralLine> lines) {
  std::vector<FrequencyRange> ranges;
  for (const SpectralLine& line : lines) ranges.push_back(line.range);
  return ranges;
}

}  // namespace lighttrap::estimators
