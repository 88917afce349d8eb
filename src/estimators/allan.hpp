// The overlapping Allan variance of a position trace and the fit of a trapped bead's form to it:
// for averages over m samples of x(n+1) = c·x(n) + noise (variance V),
//   σ²(m) = V/m²·[m(1 + c)/(1 − c) − c(1 − c^m)(3 − c^m)/(1 − c)²],
// which for τ = m/f_s and c = e^(−κ/f_s) tends to the overdamped
//   (2D·τc²/τ)·[1 + 2(τc/τ)e^(−τ/τc) − (τc/2τ)e^(−2τ/τc) − 3τc/(2τ)], τc = 1/κ, D = κV.
// A detector changes the recorded trace's covariance, and the Allan variance with it (each a
// linear image of the covariance, so exactly): white noise of variance w adds w/m; a camera's
// exposure over a share e of each sample gives C(0) = V·2(x − 1 + e^(−x))/x² and
// C(j ≥ 1) = A·c^j with A = V·(sinh(x/2)/(x/2))², x = k·e, so σ²(m) = σ²_A(m) + (C(0) − A)/m,
// σ²_A the trap's form for variance A (the sampled form of Lansdorp & Saleh 2012); a photodiode
// α·x + (1 − α)·(x through a first-order low-pass at f_d) has C(j) = V·(a₁c^j + a₂d^j) with
// d = e^(−2πf_d), u = k/(2πf_d), a₁ = α² + (1 − α²)/(1 − u²), a₂ = −(1 − α²)·u/(1 − u²).
// No transform: this file compiles without FFTW.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "estimators/missing.hpp"

namespace lighttrap::estimators {

/// What the detector does to the recorded trace, as the Allan fit models it.
struct AllanDetector {
  enum class Kind { none, floor, exposure, photodiode };
  Kind kind = Kind::none;
  double exposure = 1;  ///< exposure: its share of a sample, in (0, 1]
  double fDiode = 0;    ///< photodiode: its corner, cycles per sample (given, not fitted)
  double alpha = 1;     ///< photodiode: the share it passes at once (given, not fitted)
};

/// The detector model's name as the reports spell it: lorentzian, floor, exposure, photodiode.
const char* allanDetectorName(const AllanDetector& detector);

/// The Allan variance at cluster sizes m = 1, 2, 4, … with errors from a jackknife over blocks of
/// the trace (the overlapping terms are correlated, so no closed form is trusted).
struct AllanVariance {
  double sampleRate = 1;
  std::size_t samples = 0;
  std::vector<std::size_t> cluster;  ///< samples averaged
  std::vector<double> tau;           ///< cluster/sampleRate
  std::vector<double> variance;      ///< overlapping Allan variance
  std::vector<double> error;         ///< its jackknife standard error
  /// Per cluster size, the sum of the squared differences whose first window starts in each
  /// block, and their number: what the jackknife leaves out one block at a time.
  std::vector<std::vector<double>> blockSum;
  std::vector<std::vector<double>> blockTerms;
};

/// The fitted trap.
struct AllanFit {
  bool valid = false;
  double minTau = 0;  ///< the shortest averaging time fitted
  std::size_t points = 0;
  double stiffness = missing, stiffnessError = missing;  ///< κ = −ln(c)·f_s
  double diffusion = missing, diffusionError = missing;  ///< D = κ·V, V at the shortest τ fitted
  double variance = missing;                             ///< V, the position's variance
  AllanDetector detector;                                ///< the detector model fitted
  /// The white noise's variance w, for the floor model (fitted beside κ and V).
  double floorVariance = missing, floorVarianceError = missing;
  double chiSquare = missing;  ///< over the points as if independent (they are not quite)
  std::size_t degreesOfFreedom = 0;
  const char* whyNot = "";  ///< when not valid: why, in words
  /// κ and D of the fit with each block of the trace left out in turn: the jackknife's
  /// replicates, which a choice among fits repeats to see its own scatter.
  std::vector<double> replicateStiffness, replicateDiffusion, replicateFloor;
};

/// An Allan fit with its shortest averaging time chosen from the data (or given).
struct AllanEstimate {
  AllanFit fit;
  bool chosen = false;         ///< the shortest time was chosen from the data
  bool settled = false;        ///< when chosen: the fitted κ reached a plateau over the scan
  std::vector<AllanFit> scan;  ///< the fit from each cluster size in turn, when chosen
};

/// The overlapping Allan variance at m = 1, 2, 4, … up to a quarter of a jackknife block (of
/// `blocks`), so that leaving a block out removes what it gave. Empty for a trace shorter than
/// 16·blocks samples or a sample rate that is not positive and finite.
AllanVariance allanVariance(std::span<const double> x, double sampleRate = 1,
                            std::size_t blocks = 32);
/// The model σ²(m) for a one-sample decay c and variance V.
double allanModel(std::size_t cluster, double decay, double variance);
/// The model σ²(m) of the trace as `detector` records it; `floorVariance` is the floor's w.
double allanModel(std::size_t cluster, double decay, double variance, const AllanDetector& detector,
                  double floorVariance = 0);
/// Fits the model to the points with τ ≥ minTau; invalid with fewer than three (four with a
/// floor), or when the shortest is longer than the relaxation time 1/κ (then only V/κ is
/// measured). Errors of κ and D by the jackknife, which also sees the points' correlations.
AllanFit fitAllan(const AllanVariance& allan, double minTau, const AllanDetector& detector = {});
/// Fits from each τ in turn and takes the shortest at which κ has settled (within
/// kSettleTolerance), or fits from `minTau` when it is positive. A chosen fit's errors are the
/// jackknife's of the whole procedure: each replicate makes its own choice over its own scan, so
/// the errors include the scatter that choosing from the data adds.
AllanEstimate estimateAllan(const AllanVariance& allan, double minTau = 0,
                            const AllanDetector& detector = {});
/// The measurement time that would bring a relative error `relativeError` reached in `duration`
/// down to `wanted` (errors fall as 1/√time); missing for non-positive inputs.
double measurementTime(double duration, double relativeError, double wanted);

}  // namespace lighttrap::estimators
