// A trapped bead's spectrum as a detector records it, fitted by maximum likelihood to blocks of
// the periodogram (a block of n bins is gamma distributed about the model). The trap is the
// sampled Ornstein–Uhlenbeck process, exactly: for the decay c = e^(−k) per sample and
// variance V its one-sided spectrum is P(f) = 2V(1 − c²)/(1 + c² − 2c·cos 2πf). On it, one of:
//   floor       + w: white detector noise;
//   photodiode  × (α² + (1 − α²)/(1 + (f/f_d)²)): a diode whose share α responds at once and
//               the rest through a first-order low-pass at f_d;
//   exposure    each sample the position averaged over an exposure of e samples (e ≤ 1);
//   hydrodynamic  instead of the Lorentzian, the bead's frequency-dependent drag and inertia
//               (Berg-Sørensen & Flyvbjerg 2004): P = (D/π²)(1 + √(f/f_ν)) /
//               ((f_c − f^(3/2)/√f_ν − f²/f_m)² + (f + f^(3/2)/√f_ν)²), f_ν = ν/(πR²) and
//               f_m = γ₀/(2πm*) fixed by the bead and the fluid, folded at the sample rate;
//               its rate is 2π·f_c.
// Frequencies in cycles per sample; rates per sample.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "estimators/blocking.hpp"
#include "estimators/lines.hpp"
#include "estimators/missing.hpp"

namespace lighttrap::estimators {

enum class DetectorModel { none, floor, photodiode, exposure, hydrodynamic };

/// The bead's and fluid's frequencies of the hydrodynamic model, cycles per sample.
struct Hydrodynamics {
  double fNu = 0;    ///< ν/(πR²): where the fluid's boundary layer reaches the bead's size
  double fMass = 0;  ///< γ₀/(2πm*): where inertia (bead and half the displaced fluid) tells
};

/// The model's name as the options and reports spell it: lorentzian, floor, photodiode, exposure.
const char* detectorModelName(DetectorModel model);

struct DetectorFit {
  DetectorModel model = DetectorModel::none;
  bool valid = false;
  const char* whyNot = "";
  double exposure = 0;                                   ///< samples, for the exposure model
  Hydrodynamics hydro;                                   ///< for the hydrodynamic model
  double rate = missing, rateError = missing;            ///< k = −ln c per sample
  double variance = missing;                             ///< V of the position itself
  double diffusion = missing, diffusionError = missing;  ///< D = k·V per sample
  double floor = missing, floorError = missing;          ///< w, power per cycle per sample
  double fDiode = missing, fDiodeError = missing;        ///< cycles per sample
  double alpha = missing, alphaError = missing;
  std::vector<double> parameters;  ///< as fitted: log k, log V, then the model's own
  std::vector<double> covariance;  ///< of `parameters`, row-major
  double logLikelihood = missing;
  double aic = missing;  ///< 2·parameters − 2·log-likelihood
  double chiSquare = missing;
  std::size_t degreesOfFreedom = 0;
  double backing = missing;
  std::size_t points = 0;
  double fitMin = 0, fitMax = 0;
};

/// The hydrodynamic model's one-sided power at f, unfolded, for the corner fc and D (any one
/// unit of time).
double hydrodynamicPower(double fc, double d, const Hydrodynamics& h, double f);
/// The model's power at frequency f with the fitted parameters.
double detectorPower(const DetectorFit& fit, double f);
/// Fits `model` to the blocks with fitMin ≤ f ≤ fitMax outside `exclude`, started from a plain
/// Lorentzian's decay and variance (`startRate`, `startVariance`); `exposure` in samples for
/// the exposure model (1: a full frame).
DetectorFit fitDetector(const BlockedSpectrum& spectrum, DetectorModel model, double fitMin,
                        double fitMax, std::span<const FrequencyRange> exclude, double startRate,
                        double startVariance, double exposure = 1, Hydrodynamics hydro = {});

}  // namespace lighttrap::estimators
