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
//               its rate is 2π·f_c. Near a wall at ℓ from the bead's centre the drag is
//               γ/γ₀ = (1 + (1 − i)r − (2i/9)r²) / (1 − (9R/16ℓ)(1 − (1 − i)r/3 + (2i/9)r²
//               − (4/3)(1 − e^(−(1 − i)(2ℓ/R − 1)r)))), r = √(f/f_ν), and
//               P = D·Re(γ/γ₀) / (π²((f_c + f·Im(γ/γ₀) − f²/f_m0)² + (f·Re(γ/γ₀))²)), f_m0 =
//               γ₀/(2πm) with the bead's own mass; f_c and D are the bulk's, γ₀ = 6πηR.
// and two effects at once: photodiode+floor, hydrodynamic+photodiode, exposure+floor, the
// filter on the bead's spectrum and the floor added after it.
// Frequencies in cycles per sample; rates per sample.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "estimators/blocking.hpp"
#include "estimators/lines.hpp"
#include "estimators/missing.hpp"

namespace lighttrap::estimators {

enum class DetectorModel {
  none,
  floor,
  photodiode,
  exposure,
  hydrodynamic,
  photodiodeFloor,
  hydrodynamicPhotodiode,
  exposureFloor,
};

/// Every model, as the options name them.
inline constexpr std::array kDetectorModels{DetectorModel::none,
                                            DetectorModel::floor,
                                            DetectorModel::photodiode,
                                            DetectorModel::exposure,
                                            DetectorModel::hydrodynamic,
                                            DetectorModel::photodiodeFloor,
                                            DetectorModel::hydrodynamicPhotodiode,
                                            DetectorModel::exposureFloor};

/// What a model is made of: the bead's own spectrum, and the detector's filter and floor on it.
struct DetectorParts {
  DetectorModel base = DetectorModel::none;  ///< none (the Lorentzian), exposure, hydrodynamic
  bool photodiode = false;
  bool floor = false;
};
DetectorParts detectorParts(DetectorModel model);
/// Whether every part of `inner` is a part of `outer`, and `outer` has more.
bool nestedIn(DetectorModel inner, DetectorModel outer);

/// The bead's and fluid's frequencies of the hydrodynamic model, cycles per sample.
struct Hydrodynamics {
  double fNu = 0;    ///< ν/(πR²): where the fluid's boundary layer reaches the bead's size
  double fMass = 0;  ///< γ₀/(2πm*): where inertia (bead and half the displaced fluid) tells
  double wall = 0;   ///< ℓ/R, the distance of the bead's centre from a wall in radii; 0: none
};

/// The model's name as the options and reports spell it: lorentzian, floor, photodiode, exposure,
/// hydrodynamic, photodiode+floor, hydrodynamic+photodiode, exposure+floor.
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
  /// α driven to its bound: a pure first-order low-pass, α = 0 without an error, and the other
  /// parameters' errors with α held there.
  bool alphaAtZero = false;
  /// as fitted: log k, log V, then log f_d and the logit of α with a photodiode, then log w with
  /// a floor
  std::vector<double> parameters;
  std::vector<double> covariance;  ///< of `parameters`, row-major
  double logLikelihood = missing;
  double aic = missing;  ///< 2·parameters − 2·log-likelihood
  double chiSquare = missing;
  std::size_t degreesOfFreedom = 0;
  double backing = missing;
  std::size_t points = 0;
  double fitMin = 0, fitMax = 0;
};

/// A longer spectrum's search for a model's maximum runs over merged blocks: the likelihood's
/// shape is set by the spectrum's few features (the corner, a filter's knee, a floor), smooth
/// on the scale of their frequency, so a few hundred blocks find the maximum that every block
/// then refines in a step or two.
inline constexpr std::size_t kDetectorMergeAbove = 16384;

/// The drag at zero frequency over the bulk's in the hydrodynamic model: 1/(1 − 9R/16ℓ) near a
/// wall (Faxén's first order), 1 without.
double wallStaticFactor(const Hydrodynamics& h);
/// The hydrodynamic model's one-sided power at f, unfolded, for the corner fc and D (any one
/// unit of time).
double hydrodynamicPower(double fc, double d, const Hydrodynamics& h, double f);
/// The model's power at frequency f with the fitted parameters.
double detectorPower(const DetectorFit& fit, double f);
/// The blocks a fit runs over: those with fitMin ≤ f ≤ fitMax outside `exclude` and of power
/// above 0, each with cos 2πf, which the aliased models need; made once for every model fitted
/// over them.
struct FitBlocks {
  std::vector<double> frequency, power, cosine;
  double n = 1;              ///< bins per block
  std::vector<double> bins;  ///< merged blocks only: each one's bins, in place of n
  double fitMin = 0, fitMax = 0;
};
FitBlocks fitBlocks(const BlockedSpectrum& spectrum, double fitMin, double fitMax,
                    std::span<const FrequencyRange> exclude);

/// Fits `model` to the blocks, started from a plain Lorentzian's decay and variance
/// (`startRate`, `startVariance`); `exposure` in samples for the exposure model (1: a full
/// frame). `fromParts`: fits of models nested in `model` over the same blocks; a model of two
/// effects then starts from each part's fit, the other effect's parameters taken from the other
/// part (the filter's fit is the hydrodynamic filter's lead). Over more than `mergeAbove` blocks
/// the search for the maximum runs over blocks merged where the spectrum is smooth on their
/// scale, and only its end is taken to the maximum over every block (0: every block
/// throughout).
DetectorFit fitDetector(const FitBlocks& blocks, DetectorModel model, double startRate,
                        double startVariance, double exposure = 1, Hydrodynamics hydro = {},
                        std::span<const DetectorFit> fromParts = {},
                        std::size_t mergeAbove = kDetectorMergeAbove);
/// The same over the blocks of `spectrum` that fitBlocks takes.
DetectorFit fitDetector(const BlockedSpectrum& spectrum, DetectorModel model, double fitMin,
                        double fitMax, std::span<const FrequencyRange> exclude, double startRate,
                        double startVariance, double exposure = 1, Hydrodynamics hydro = {},
                        std::span<const DetectorFit> fromParts = {},
                        std::size_t mergeAbove = kDetectorMergeAbove);

}  // namespace lighttrap::estimators
