// From the runs' records (or a recorded trace) to the calibration: the force curve and its fit,
// the zero-force jitter with its equipartition and harmonicity checks, its spectrum, the drift,
// the Allan variance, the escapes, and the agreement between the methods.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calibration/model_run.hpp"
#include "calibration/options.hpp"
#include "calibration/recording.hpp"
#include "estimators/allan.hpp"
#include "estimators/blocking.hpp"
#include "estimators/detector.hpp"
#include "estimators/drift.hpp"
#include "estimators/histogram.hpp"
#include "estimators/lines.hpp"
#include "estimators/lorentzian.hpp"
#include "estimators/missing.hpp"
#include "estimators/statistics.hpp"

namespace lighttrap::calibration {

/// A value and its standard error; either may be missing (NaN), and a missing error never
/// reads as an exact value.
struct Measured {
  double value = estimators::missing;
  double error = estimators::missing;
  bool known() const noexcept { return !estimators::isMissing(value); }
  bool hasError() const noexcept { return known() && !estimators::isMissing(error); }
};

/// |F| of the levels fitted by default: along x the mean position is linear in the force up to
/// about one bead radius of displacement (|F| ≈ 0.07).
inline constexpr double kLinearForceX = 0.07;
/// The same along y, where the default levels are four times larger for the same share of the
/// trap.
inline constexpr double kLinearForceY = 0.28;

struct ForceLevel {
  double requested = 0;           ///< the force asked for along the axis
  double forceX = 0, forceY = 0;  ///< in effect, as the state holds it
  double applied = 0;             ///< the component along the axis in effect
  estimators::MeanEstimate x, y;
  Measured localStiffness;       ///< −ΔF/Δu against the neighbouring levels that stayed trapped
  bool escaped = false;          ///< left for good: beyond kEscapeRadii and never back
  std::uint64_t escapeStep = 0;  ///< the first step of the stretch it did not come back from
  bool inRange = false;          ///< |requested| within the fit's force range
  bool fitted = false;           ///< in range and trapped
  double limitedFraction = 0;    ///< share of steps the speed limit held the bead on the axis
};

/// The mean position along the axis against the applied force, u = u0 + s·F, by weighted
/// least squares over the fitted levels. Along a single beam the two sides of rest may differ:
/// u = u0 + s₋·min(F, 0) + s₊·max(F, 0), one fit whose sides share the rest level u0.
struct ForceFit {
  bool valid = false;
  bool twoSided = false;
  double maxForce = 0;  ///< |requested| of the levels taken
  std::size_t levels = 0;
  Measured offset;                        ///< u0, px
  Measured slope;                         ///< s, or the mean of s₋ and s₊
  Measured slopeNegative, slopePositive;  ///< two-sided only
  Measured stiffness;  ///< −1/slope: the κ every other method is compared with
  Measured stiffnessNegative, stiffnessPositive;  ///< two-sided only
  double chiSquare = estimators::missing;
  std::size_t degreesOfFreedom = 0;
  double backing = estimators::missing;
  /// √(χ²/dof) when above 1, else 1: the factor the errors were widened by.
  double errorScale = 1;
};

/// The zero-force jitter along both axes.
struct Jitter {
  estimators::MeanEstimate x, y;
  double covarianceXY = 0, correlationXY = 0;
  estimators::HalvesComparison halves;  ///< along the axis
  double limitedFraction = 0;
};

/// κ_eq = D/⟨u²⟩ with D from the spectrum: equipartition with an independent noise scale.
struct EquipartitionResult {
  double variance = estimators::missing;  ///< ⟨u²⟩ of the trace without its lines
  Measured stiffness;
  Measured ratioToForce;  ///< κ_eq/κ_force; missing without a force fit
};

struct SpectrumResult {
  estimators::BlockedSpectrum bead, target;  ///< target: the model's runs only
  double knee = estimators::missing;  ///< where the bead's spectrum falls below 0.8 of the target's
  std::vector<estimators::SpectralLine> lines;           ///< found and left out (per sample)
  std::vector<estimators::FrequencyRange> userExcluded;  ///< given, left out (per time unit)
  /// Every range the fits left out, the lines' and the given ones (per sample), merged.
  estimators::MergedRanges excluded;
  bool rangeGiven = false;  ///< the fit range came from the options
  estimators::LorentzianFit fit;
  Measured cornerFrequency, diffusion;  ///< per time unit (per step, or the sample rate's)
  Measured stiffness;                   ///< the relaxation rate per time unit
  double backing = estimators::missing;
  /// The variance the lines found carry: a periodic drive (the single beam's reflection
  /// cadence), not the trap's jitter, taken out of the trace for drift, Allan variance,
  /// equipartition and harmonicity.
  double lineVariance = 0;
  /// A trace's spectrum model: "lorentzian" (near its corner, or over the range given), or the
  /// detector model chosen by likelihood over the whole range, with the alternatives it was
  /// chosen over (AIC).
  std::string model = "lorentzian";
  estimators::DetectorFit detector;                 ///< the chosen detector model's fit
  std::vector<estimators::DetectorFit> candidates;  ///< every model tried, the chosen among them
  std::string modelNote;                            ///< why this model, in words
  /// The chosen hydrodynamic model's static drag over the bulk's near a wall (1 without): its
  /// rate and D divided by it.
  double wallFactor = 1;
};

/// A trace in physical units: the bead's drag from its size and the medium, the stiffness from
/// the relaxation rate, the detector's response from the measured diffusion.
struct Physical {
  bool valid = false;
  std::string unit;      ///< the trace's unit (times the scale): nm, um, V or px
  double viscosity = 0;  ///< Pa·s
  bool viscosityGiven = false;
  double temperature = 0;      ///< °C
  double beadDiameter = 0;     ///< µm
  double faxen = 1;            ///< the drag's factor near the surface
  std::string faxenSource;     ///< where the factor comes from; empty far from any surface
  double drag = 0;             ///< pN·s/nm
  double thermalEnergy = 0;    ///< kT, pN·nm
  Measured stiffness;          ///< pN/nm
  Measured distanceResponse;   ///< nm per input unit
  Measured forceResponse;      ///< pN per input unit
  Measured diffusionMeasured;  ///< input unit²/s
  Measured diffusionExpected;  ///< nm²/s, kT/γ
  Measured diffusionRatio;     ///< measured (in nm²/s) over expected: 1 when the scale is right
  std::string note;
};

struct DriftResult {
  estimators::DriftEstimate estimate;  ///< at the lag given, or chosen where the rate has settled
  Measured stiffness;                  ///< per time unit
  std::string errorFrom;               ///< where the stiffness's error comes from, in words
  /// The model's target kicks regressed step by step: coloured noise stiffens it.
  estimators::DriftFit targetOneStep;
};

struct AllanResult {
  estimators::AllanVariance variance;
  estimators::AllanEstimate estimate;
  Measured stiffness;  ///< per time unit
  /// Measurement time (time units) for 5 % and 1 % on κ at the error reached here.
  double timeFor5Percent = estimators::missing, timeFor1Percent = estimators::missing;
};

struct EscapeRamp {
  int direction = 1;
  bool escaped = false;
  double forceX = 0, forceY = 0;  ///< in effect when it left
  std::uint64_t steps = 0;        ///< ramp steps until it left
  double dx = 0, dy = 0;          ///< displacement from rest when it left
  std::string way;                ///< "+x", "-y", …: the axis it mainly left along
};

/// The escape force along one direction from several ramps of different seeds.
struct Escape {
  int direction = 1;
  double rampRate = 0;  ///< force change per step: the escape force depends on it
  std::vector<EscapeRamp> ramps;
  std::size_t escapedRamps = 0;
  Measured force;  ///< mean |force along the axis| at escape, error spread/√n
  double spread = estimators::missing;  ///< standard deviation over the ramps that escaped
};

struct Flag {
  std::string name;
  bool raised = false;
  std::string detail;
  bool checked = true;  ///< false: the check could not be made, which is no pass
};

/// One row of the agreement table: a stiffness and what it rests on.
struct Agreement {
  std::string method;
  Measured stiffness;
  std::string restsOn;
  double sigmaFromForce = estimators::missing;  ///< |κ − κ_force|/σ; missing when either is
  /// Why the value is not to be trusted (averaging that never settled, a fit far from its
  /// data, an error of exactly 0); empty when nothing is known against it. A merge leaves a
  /// doubted value out of its pool and says so.
  std::string doubt;
};

struct Calibration {
  Options options;
  bool fromTrace = false;     ///< a recorded trace: no force levels, no escape, no target
  std::string traceColumn;    ///< the column read, with a trace
  std::string inputChecksum;  ///< of the input file's bytes; empty for an array
  std::string analysedAt;     ///< a recording's: when, UTC, ISO 8601; empty for the model's runs
  double sampleRate = 1;      ///< samples per time unit
  double scale = 1;           ///< length units per input unit
  std::uint64_t stepsPerLevel = 0;           ///< samples of the zero-force trace, with a trace
  double pilotTauInt = estimators::missing;  ///< with a precision
  double beadRadius = estimators::missing;
  std::vector<ForceLevel> levels;
  ForceFit force;
  Jitter jitter;
  EquipartitionResult equipartition;
  /// The parabola fitted to −ln p: 2⟨u²⟩c2 = 1 for a harmonic trap, whatever the noise scale.
  estimators::Harmonicity harmonicity;
  SpectrumResult spectrum;
  DriftResult drift;
  AllanResult allan;
  std::vector<Escape> escapes;
  /// The lag (steps) at which the target's kicks are most anti-correlated: how late the
  /// speed-limited bead follows its target, so how late the trap's force acts. Model runs only.
  std::size_t kickMemory = 0;
  std::vector<Agreement> agreement;
  std::vector<Flag> flags;
  /// A recorded trace's Dickey–Fuller statistic, and whether it leaves a free random walk
  /// possible: then no fluctuation method gives a stiffness.
  double unitRoot = estimators::missing;
  bool notTrapped = false;
  Physical physical;  ///< a trace's calibration in physical units, with --bead-diameter
  /// With several position columns: each further column's own calibration, and every pair's
  /// coupling (the first column's calibration is this one).
  std::vector<Calibration> otherColumns;
  std::vector<Coupling> couplings;
  /// With a drive: the active calibration of the first column.
  std::optional<ActiveCalibration> active;
  /// The raw traces along the axis, kept only with saveTraces: one per force level (or the
  /// recorded one) with the requested force as its name.
  std::vector<std::pair<std::string, std::vector<double>>> traces;
};

/// The spectrum is fitted up to this many corner frequencies (and below half the knee).
inline constexpr double kCornerMultiple = 5.0;
/// The bead counts as gone once it is this many bead radii from the rest point, for good.
inline constexpr double kLeftRadii = kEscapeRadii;

/// The runs a calibration needs: one hold per force level, a zero-force hold with the target
/// recorded (the level at 0 when there is one), and options.escapeRamps ramps each way.
std::vector<RunRequest> planRuns(const Options& options, std::uint64_t steps);
/// Analyses the records of planRuns(options, steps), in the same order; std::invalid_argument
/// when their number does not match.
Calibration analyse(const Options& options, std::uint64_t steps,
                    const std::vector<RunRecord>& records);
/// Water's viscosity in Pa·s at 0.1 MPa and `celsius`: the correlation of Kestin, Sokolov and
/// Wakeham (1978), relative to 1.002 mPa·s at 20 °C.
double waterViscosity(double celsius);
/// Faxén's factor on a sphere's drag for motion parallel to a wall at `distance` from its centre
/// (radius and distance in one unit): 1/(1 − 9/16·r + 1/8·r³ − 45/256·r⁴ − 1/16·r⁵), r = R/h.
double faxenFactor(double radius, double distance);

/// The parameters a model adds to the Lorentzian in the likelihood-ratio test: the floor one,
/// the photodiode two, and the exposure and hydrodynamic shapes, with no parameter of their
/// own but not nested in the Lorentzian, one each; a combination the sum of its parts.
std::size_t testedParameters(estimators::DetectorModel model);
/// Why the candidate f is passed over for `simpler`, a model it holds, or empty when it may be
/// taken. Plain AIC takes a richer model on a pure Lorentzian trace a few percent of the time,
/// and then κ rests on parameters the blocks hardly fix. So f must improve the likelihood by a
/// margin chance gives once in a thousand: 2Δln L above the χ² quantile at 0.1 % with as many
/// degrees of freedom as testedParameters adds (10.83, 13.82, 16.27 for one to three). A model
/// whose parameters are not determined (an error larger than the value; α, within (0, 1), an
/// error over half of that) is never taken.
const char* modelPassedOver(const estimators::DetectorFit& f,
                            const estimators::DetectorFit& simpler);
/// The same against every valid candidate that f holds (the Lorentzian among them): a
/// combination must beat each of its parts as well as the Lorentzian.
const char* modelPassedOver(const estimators::DetectorFit& f,
                            std::span<const estimators::DetectorFit> candidates);
/// Whether the fit the calibration took (the detector model's when chosen) used block `i` of the
/// bead's spectrum: inside its range, outside every excluded one, and (for a detector model)
/// with power to take the logarithm of.
bool blockFitted(const SpectrumResult& s, std::size_t i);
/// Analyses one recorded trace (already scaled) with the fluctuation methods; a drive is
/// analyseRecording's, which takes its line out first.
Calibration analyseTrace(const Options& options, std::vector<double> trace,
                         const std::string& column);
/// The steps per level for a wanted relative error ε from a pilot's integrated time:
/// √(τ_int/N) = ε.
std::uint64_t stepsForPrecision(double tauInt, double precision);
/// The default |F| of the fitted levels along an axis.
double defaultFitMaxForce(char axis);

}  // namespace lighttrap::calibration
