// A position histogram, the effective potential −ln p(x) it implies, and the parabola fitted
// to that potential as a check of how harmonic the trap is.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "estimators/missing.hpp"

namespace lighttrap::estimators {

/// Equal bins over [low, high); samples outside are counted apart.
struct Histogram {
  double low = 0, high = 1;
  std::vector<double> centre;
  std::vector<std::size_t> count;
  std::size_t outside = 0;
  std::size_t total = 0;  ///< every sample, outside included
};

/// −ln p(x) per bin with its error 1/√count, for the bins with at least `minCount` samples.
struct Potential {
  std::vector<double> x;
  std::vector<double> energy;  ///< −ln(count/(total·width)), in units of the effective kT
  std::vector<double> error;
};

/// energy = c0 + c1·x + c2·x², weighted; the minimum lies at −c1/(2·c2).
struct ParabolaFit {
  bool valid = false;
  double c0 = 0, c1 = 0, c2 = 0;
  double c2Error = 0;  ///< missing with no degrees of freedom
  double minimum = 0;  ///< −c1/(2·c2)
  double chiSquare = 0;
  std::size_t degreesOfFreedom = 0;
};

/// Counts samples in `bins` equal bins over [low, high) (bins ≥ 1, high > low).
Histogram histogram(std::span<const double> x, double low, double high, std::size_t bins);
/// The effective potential of the bins with at least `minCount` samples. The error assumes
/// independent samples: a correlated trace's counts are not, and no single factor makes them so
/// (harmonicity counts samples far enough apart instead).
Potential effectivePotential(const Histogram& h, std::size_t minCount = 10);
/// Fits a parabola to the points (x, y ± σ).
ParabolaFit fitParabola(std::span<const double> x, std::span<const double> y,
                        std::span<const double> sigma);

/// The parabola as a check of harmonicity: 2⟨x²⟩·c₂ is 1 for a harmonic trap whatever its
/// stiffness. Only every `spacing`-th sample is counted, spacing twice the integrated time, so
/// the counts are close to multinomial and the χ² means what it says. The parabola is the
/// Poisson maximum-likelihood fit; the errors of −ln p come from the fitted counts, not the
/// observed ones, which are biased low where few.
struct Harmonicity {
  bool valid = false;
  std::size_t spacing = 1;
  Histogram histogram;  ///< of the samples counted, over the mean ± 3.5 standard deviations
  Potential potential;  ///< the bins with at least 10 counts
  ParabolaFit parabola;
  double ratio = missing, ratioError = missing;  ///< 2⟨x²⟩·c₂
  double backing = missing;                      ///< of the parabola's χ²
};

/// The harmonicity of trace `x` with integrated time `tauInt` (samples) and variance ⟨x²⟩ ±
/// error (of the whole trace). Invalid when too few bins are filled for a parabola with one
/// degree of freedom.
Harmonicity harmonicity(std::span<const double> x, double tauInt, double variance,
                        double varianceError);

}  // namespace lighttrap::estimators
