#include "estimators/lines.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <span>

namespace lighttrap::estimators {

namespace {

constexpr double kWiden = 4.0;      // a line's flank: above this many continua (2 % of noise bins)
constexpr std::size_t kMargin = 2;  // bins kept out beyond the flank at least, for leakage

/// The continuum under each bin: the running median of up to `window` bins over ln 2 (the
/// median of an exponential's scatter), the window centred and narrowed towards the ends, where
/// the spectrum may curve (a Lorentzian's plateau at the lowest bins); taken every few bins in
/// the middle and joined linearly, for it changes slowly there. `width` is the window used.
struct Continuum {
  std::vector<double> level;
  std::vector<std::size_t> width;
};

Continuum continuum(const std::vector<double>& power, std::size_t window) {
  const std::size_t n = power.size();
  const std::size_t half = std::max<std::size_t>(window / 2, 1);
  const std::size_t stride = std::max<std::size_t>(half / 4, 1);
  Continuum c{std::vector<double>(n), std::vector<std::size_t>(n)};
  std::vector<double> scratch;
  // Each window's median selected about the one before, whose window overlaps it.
  double middle = power.front();
  const auto median = [&](std::size_t lo, std::size_t hi) {
    middle = middleValue(std::span(power).subspan(lo, hi - lo), middle, scratch);
    return middle / std::numbers::ln2;
  };
  // Near an end the window centred on the bin narrows; the full window, cut by the end, is
  // lopsided where the spectrum curves. The higher of the two is the continuum (a line must
  // stand above both), judged by the width of the one taken.
  const auto medianAt = [&](std::size_t k) {
    const std::size_t h = std::min({half, k, n - 1 - k});
    const double centred = median(k - h, k + h + 1);
    c.width[k] = 2 * h + 1;
    if (h == half) return centred;
    const std::size_t lo = k > half ? k - half : 0, hi = std::min(n, k + half + 1);
    const double full = median(lo, hi);
    if (full >= centred) {
      c.width[k] = hi - lo;
      return full;
    }
    return centred;
  };
  std::size_t k = 0;
  // Every bin where the window is narrowed; in between, every stride-th bin, joined.
  for (; k < n && k < half; ++k) c.level[k] = medianAt(k);
  const std::size_t top = n > half ? n - half : 0;
  while (k < top) {
    const std::size_t next = std::min(k + stride, top);
    const double from = medianAt(k);
    const double to = medianAt(next);
    const std::size_t w = c.width[k];
    for (std::size_t j = k; j < next; ++j) {
      const double t = static_cast<double>(j - k) / static_cast<double>(next - k);
      c.level[j] = from + t * (to - from);
      c.width[j] = w;
    }
    if (next == top) {
      c.level[top] = to;
      k = top + 1;
      break;
    }
    k = next;
  }
  for (k = std::max(k, top); k < n; ++k) c.level[k] = medianAt(k);
  return c;
}

/// The power, in continua, that a bin of pure noise exceeds with probability p when the
/// continuum is itself the median of `width` bins: the median of w exponential draws scatters
/// like a mean of about w·(ln 2)² of them, so the ratio's tail is (1 + t/m)^(−m) for that m,
/// which for a wide window tends to e^(−t). Infinite for a window too narrow to judge by.
double lineThreshold(std::size_t width, double p) {
  const double m = std::numbers::ln2 * std::numbers::ln2 * static_cast<double>(width - 1);
  if (m < 2) return std::numeric_limits<double>::infinity();
  return m * std::expm1(-std::log(p) / m);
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
  const Continuum c = continuum(raw.power, std::max<std::size_t>(window, 3));
  const std::vector<double>& level = c.level;
  // Over n bins, once in 1/falseAlarm spectra of pure noise.
  const double perBin = falseAlarm / static_cast<double>(n);
  // Each bin's threshold as it is read, not a third array beside the continuum's two: it
  // depends on the bin's window alone, the same over long runs of bins, so the last is kept.
  std::size_t lastWidth = c.width[0];
  double lastThreshold = lineThreshold(lastWidth, perBin);
  const auto threshold = [&](std::size_t j) {
    if (c.width[j] != lastWidth) {
      lastWidth = c.width[j];
      lastThreshold = lineThreshold(lastWidth, perBin);
    }
    return lastThreshold;
  };
  std::size_t k = 0;
  while (k < n) {
    if (!(level[k] > 0) || !(raw.power[k] > threshold(k) * level[k])) {
      ++k;
      continue;
    }
    std::size_t lo = k, hi = k, peak = k;
    while (lo > 0 && raw.power[lo - 1] > kWiden * level[lo - 1]) --lo;
    // Widen to the right, taking any further peak within a window into the same line.
    for (std::size_t j = k + 1; j < n && j <= hi + window / 2; ++j) {
      if (raw.power[j] > threshold(j) * level[j] ||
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
