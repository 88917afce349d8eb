// The drift of a trace regressed on position: for x(n+1) − x(n) = −k·(x(n) − x0) + noise the
// slope gives the rate k directly, without the spectrum (the idea of FORMA).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "estimators/missing.hpp"

namespace lighttrap::estimators {

/// drift = offset − rate·(position − mean position).
struct DriftFit {
  bool valid = false;  ///< false with fewer than three samples or a constant position
  double rate = 0;
  double rateError = 0;      ///< from the residuals, which are independent at a lag
  double restPoint = 0;      ///< the position where the fitted drift is zero
  double noiseVariance = 0;  ///< variance of the residuals per sample
};

/// Regresses drift(n) on position(n); spans of equal length.
DriftFit fitDrift(std::span<const double> position, std::span<const double> drift);
/// The rate from the drift over `lag` samples, taken at every lag-th sample so the residuals
/// are independent: x(n+L) − x(n) = −(1 − c^L)·(x(n) − x0) + noise, and rate = −ln(c^L)/L.
/// A lag longer than the noise's own memory keeps coloured noise from posing as stiffness.
DriftFit fitDriftAtLag(std::span<const double> position, std::size_t lag);

/// The Dickey–Fuller statistic of a trace: the one-sample drift's rate over its error, negated,
/// (ĉ − 1)/σ. Far below −3.43 (its 1 % point with a fitted rest level) the trace returns to a
/// rest point; above it a free random walk, whose rate any finite trace still reads as positive,
/// cannot be ruled out. Missing for fewer than three samples or a constant trace.
double unitRootStatistic(std::span<const double> position);

/// The drift rate at a lag chosen where the apparent rate −ln ρ(L)/L has settled, or at a lag
/// given. Rates per sample in `fit`, per unit time in `stiffness`.
struct DriftEstimate {
  bool valid = false;
  DriftFit fit;          ///< at the lag used
  std::size_t lag = 0;   ///< the lag used, in samples
  bool chosen = false;   ///< the lag was chosen from the data
  bool settled = false;  ///< when chosen: the rate reached a plateau over the scan
  double stiffness = missing, stiffnessError = missing;  ///< fit.rate·sampleRate
  std::vector<std::size_t> scanLags;                     ///< lags 1, 2, 4, … scanned, when chosen
  std::vector<DriftFit> scan;                            ///< the fit at each of them
};

/// The lags 1, 2, 4, … a trace of `length` samples can scan: each keeps more than 64 pairs.
std::vector<std::size_t> driftScanLags(std::size_t length);

/// The choice among fits at growing lags (fits[i] at lags[i]): the scan stops at the first fit
/// that is invalid, has c^L < 0.05 or a relative error of c^L above 0.15, and takes the
/// shortest lag at which the rate agrees with the next longer ones (settledIndex).
DriftEstimate chooseDriftLag(std::span<const std::size_t> lags, std::span<const DriftFit> fits,
                             double sampleRate);

/// Scans lags 1, 2, 4, … while the trace keeps at least 64 independent pairs, c^L ≥ 0.05 and
/// the relative error of c^L stays below 0.15 (beyond, −ln c^L is biased and its error small),
/// and takes the shortest lag at which the rate agrees with the next longer ones (settledIndex);
/// `lag` > 0 fits at that lag instead. Missing for a sample rate that is not positive and finite.
DriftEstimate estimateDrift(std::span<const double> position, double sampleRate = 1,
                            std::size_t lag = 0);

/// The drift chosen again with each of `blocks` equal blocks of the trace left out, from the
/// pairs (x(kL), x(kL + L) − x(kL)) of the whole trace that touch no sample of that block: each
/// lag's pairs are read once into per-block sums, which every replicate combines.
std::vector<DriftEstimate> driftBlockReplicates(std::span<const double> position, double sampleRate,
                                                std::size_t blocks);

}  // namespace lighttrap::estimators
