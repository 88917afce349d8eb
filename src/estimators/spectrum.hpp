// Fourier transforms of traces through FFTW: the one-sided power spectrum (periodogram) and the
// autocorrelation function. FFTW's planner is not thread-safe: call these from one thread.
#pragma once

#include <cstddef>
#include <memory>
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

/// Transforms' plans kept by size for as long as this lives, so that the transforms of one
/// length (a recording's columns) are planned once. It holds FFTW's tables for them, some
/// bytes a point, until it ends.
/// A plan made again is the same plan: sharing one changes no bit. May be shared by threads.
class TransformPlans {
 public:
  TransformPlans();
  TransformPlans(const TransformPlans&) = delete;
  TransformPlans& operator=(const TransformPlans&) = delete;
  ~TransformPlans();
  /// Gives back every plan (and FFTW's tables for them) now.
  void clear() noexcept;

  struct Held;
  Held& held() noexcept { return *held_; }

 private:
  std::unique_ptr<Held> held_;
};

/// The periodogram of a trace, its mean removed: P(k/N) = 2·|X_k|²/N (the Nyquist bin once).
/// With `plans`, its plan is taken from there or left there.
Spectrum periodogram(std::span<const double> x, TransformPlans* plans = nullptr);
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
