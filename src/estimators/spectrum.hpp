// Fourier transforms of traces through FFTW: the one-sided power spectrum (periodogram) and the
// autocorrelation function. FFTW's planner is not thread-safe: call these from one thread.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace lighttrap::estimators {

struct FrequencyRange;

/// A one-sided spectrum at frequencies k/N cycles per sample, k = 1 … N/2; the power is scaled
/// so that Σ power·Δf is the trace's variance (Δf = 1/N).
struct Spectrum {
  std::vector<double> frequency;
  std::vector<double> power;
  std::size_t samples = 0;  ///< length of the trace transformed
};

/// The periodogram of a trace, its mean removed: P(k/N) = 2·|X_k|²/N (the Nyquist bin once).
Spectrum periodogram(std::span<const double> x);
/// The trace with the Fourier components at frequencies (cycles per sample, as the periodogram's
/// k/N) inside `ranges` removed: a cadence's lines taken out before the estimators that work on
/// the trace itself (drift, Allan variance, variance), which would read the oscillation as
/// stiffness. The mean is kept; what the lines' few bins held of the continuum is lost with them.
std::vector<double> removeLines(std::span<const double> x, std::span<const FrequencyRange> ranges);
/// The normalised autocorrelation ρ(0) = 1 … ρ(maxLag), the mean removed, by a zero-padded
/// transform; all zeros beyond ρ(0) for a constant trace.
std::vector<double> autocorrelation(std::span<const double> x, std::size_t maxLag);
/// The same about a mean already known, as mean(x) gives it.
std::vector<double> autocorrelation(std::span<const double> x, std::size_t maxLag, double mean);

}  // namespace lighttrap::estimators
