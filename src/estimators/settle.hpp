// Where a sequence of estimates over growing lags (or averaging times) has settled: short lags
// see what shapes the trace at short times (the speed limit, a photon's correlated kicks),
// long ones only the trap.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace lighttrap::estimators {

/// How far, in units of the error of their difference, an estimate may lie from the later ones
/// and still count as settled. One error, not two: a lag chosen too short is biased, one chosen
/// too long is only less precise.
inline constexpr double kSettleTolerance = 1.0;

/// How many later estimates each is held against. Far ones are so loose that they test little
/// and, being many, would fail a settled estimate by chance alone.
inline constexpr std::size_t kSettleSpan = 2;

/// Where a scan settled.
struct Settled {
  std::size_t index = 0;  ///< the first usable entry that agrees with every later usable one
  bool settled = false;   ///< false when only the last usable entry agrees: no plateau was seen
};

/// The first index i whose value agrees with the values at the next kSettleSpan usable indices j
/// within tolerance·max(√|σⱼ² − σᵢ²|, σⱼ/2): a later estimate rests on part of the same data,
/// so their difference scatters as the difference of their variances. Entries with a missing
/// value or error are skipped. nullopt when no entry is usable.
std::optional<Settled> settledIndex(std::span<const double> value, std::span<const double> error,
                                    double tolerance = kSettleTolerance);

}  // namespace lighttrap::estimators
