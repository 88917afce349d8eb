// The tail of the χ² distribution, for the backing of a fit: how often a fit this poor happens
// when the model holds.
#pragma once

#include <cstddef>

namespace lighttrap::estimators {

/// P(χ²_dof > chiSquare) by the regularised upper incomplete gamma Q(dof/2, χ²/2); missing
/// (NaN) for zero degrees of freedom or a χ² that is negative or not finite.
double chiSquareTail(double chiSquare, std::size_t dof);
/// The tail of Σ n·(P/P_model − 1)² over `dof` blocks that each average n periodogram bins,
/// the model fitted by maximum likelihood. A block is gamma distributed (shape n): each term has
/// mean 1 and variance 2 + 6/n, of which the fitted level takes out 4/n (a large block raises
/// both the term and the level), leaving 2 + 2/n. Matched to c·χ²_ν in mean and variance,
/// c = 1 + 1/n, ν = dof/c; the plain χ² tail for large n.
double blockedChiSquareTail(double chiSquare, std::size_t dof, double binsPerBlock);
/// The log-likelihood of a block of n bins with mean power `power` when the model gives
/// `model`: a gamma density of shape n and mean `model`, constants in the power left out (they
/// cancel between models fitted to the same blocks).
double gammaLogLikelihood(double power, double model, double binsPerBlock);

}  // namespace lighttrap::estimators
