// What a calibration is asked to do: the trap's setup, the force levels, the run lengths, the
// sweep plan and merge modes, and the output directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calibration/setup.hpp"

namespace lighttrap::calibration {

/// The limits of the numeric options. Each run is at least a thousand steps of a model step
/// that takes microseconds, so the caps keep a run to days, not years.
inline constexpr std::uint64_t kMaxSteps = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMinSteps = 1000;
inline constexpr std::uint64_t kMaxPilotSteps = std::uint64_t{1} << 26;
/// Force levels over all ranges of one list; each level is a run of --steps.
inline constexpr std::size_t kMaxLevels = 1000;
/// Jobs of one plan (widths × repeats).
inline constexpr std::uint64_t kMaxPlanJobs = 100000;
inline constexpr std::uint64_t kMaxBlock = 4096;
inline constexpr std::uint64_t kMaxJobs = 1024;
inline constexpr std::uint64_t kMaxEscapeRamps = 100;
inline constexpr int kMaxBeamHeight = 200;
inline constexpr int kMaxWidthPresses = 100;
inline constexpr double kMaxBeamWidth = 1e4;           ///< radians; 100 w presses give about 1.4e4
inline constexpr double kMaxForce = 10;                ///< pixels per step, far beyond any escape
inline constexpr std::uint64_t kMaxSeed = 0xFFFFFFFF;  ///< the random source's state is 32 bits
/// The wanted relative error of --precision: finer would take years of runs, coarser tells
/// nothing.
inline constexpr double kMinPrecision = 0.001, kMaxPrecision = 0.5;
/// The escape ramp's force change per step: slower never ends, faster outruns the bead.
inline constexpr double kMinRampRate = 1e-9, kMaxRampRate = 1e-2;
/// The smallest force an escape ramp may give up at (the largest is kMaxForce).
inline constexpr double kMinRampLimit = 1e-4;
/// The largest --sample-rate and --scale: past any instrument, and far from overflow.
inline constexpr double kMaxSampleRate = 1e15, kMaxScale = 1e15;
/// The smallest --sample-rate: one sample in 30 years, so that the time step 1/rate and a
/// trace's frequencies stay ordinary numbers (5e-324 made them inf and 0).
inline constexpr double kMinSampleRate = 1e-9;
/// The default force levels: kDefaultForceSteps steps on each side of zero, of
/// kDefaultForceStepX along x and kDefaultForceStepY along y (the transverse trap is about ten
/// times stiffer).
inline constexpr int kDefaultForceSteps = 5;
inline constexpr double kDefaultForceStepX = 0.005, kDefaultForceStepY = 0.02;

struct Options {
  Setup setup;
  std::vector<double> forces;  ///< requested force levels along the axis, as the state holds them
  std::uint32_t seed = 1;
  std::uint64_t settle = 20000;     ///< steps before measuring
  std::uint64_t steps = 262144;     ///< measured steps per force level
  std::optional<double> precision;  ///< wanted relative error; sets steps from a pilot run
  std::uint64_t pilotSteps = 60000;
  double rampRate = 2e-6;             ///< escape ramp: force change per step
  double rampLimit = 0.5;             ///< the ramp gives up at this force
  std::optional<double> fitMaxForce;  ///< |F| of the levels fitted; default: the linear part
  std::size_t binsPerBlock = 8;
  /// Ramps per direction for the escape force; their spread is its error.
  unsigned escapeRamps = 3;
  /// Steps over which the drift is taken; none: chosen from the data where the apparent
  /// relaxation rate has settled.
  std::optional<std::uint64_t> driftLag;
  /// Smallest τ (in samples) of the Allan-variance fit; none: chosen as for the drift.
  std::optional<std::uint64_t> allanMinTau;
  /// The spectrum's fit range in cycles per sample unit (per step, or Hz with --sample-rate);
  /// none: from the lowest frequency to kCornerMultiple corner frequencies below the knee.
  std::optional<double> fitMinFrequency, fitMaxFrequency;
  /// Frequency ranges the user excludes from the spectrum's fit, besides the lines found.
  std::vector<std::pair<double, double>> excludeFrequencies;
  /// Write each level's raw trace beside the results.
  bool saveTraces = false;
  bool exposureFrame = false;  ///< --exposure frame: the camera's exposure is the whole frame
  bool drivenTrap = false;     ///< --driven trap: the drive moves the trap, not the stage
  /// A recorded trace to calibrate instead of running the model: a CSV with a header (or .npy).
  std::string input;
  /// The position column, or several as "x,y"; default the first of beadX, x. In an HDF5 file,
  /// column numbers of `dataset` or the paths of other datasets.
  std::optional<std::string> column;
  std::optional<std::string> dataset;  ///< an HDF5 input's dataset, e.g. /trace/x
  double sampleRate = 1;               ///< samples per time unit; 1: per step, as the model's
  std::optional<double> scale;         ///< length units per input unit (e.g. µm per pixel)
  /// The spectrum's model for a trace: auto (chosen by likelihood), lorentzian, floor,
  /// photodiode or exposure.
  std::string spectrumModel = "auto";
  /// The camera's exposure in seconds, or the whole frame (1/sample rate) when `exposureFrame`.
  std::optional<double> exposure;
  /// Physical calibration of a trace: the bead (µm), the medium (°C, Pa·s; default water at
  /// that temperature), the distance from a surface (µm, Faxén), and the trace's unit.
  std::optional<double> beadDiameter;
  double temperature = 25;
  std::optional<double> viscosity;
  std::optional<double> distanceToSurface;
  std::optional<std::string> inputUnit;  ///< nm, um, V or px
  /// Active calibration: the stage (or trap) driven sinusoidally at this frequency (Hz) and
  /// amplitude (nm) while the trace was recorded, or as recorded in `driveColumn` (nm).
  std::optional<double> driveFrequency, driveAmplitude;
  std::optional<std::string> driveColumn;
  unsigned jobs = 1;
  std::string out;
  bool plan = false;
  std::vector<int> planWidthPresses;  ///< --plan: the widths swept
  unsigned repeats = 1;               ///< --plan: seeds seed … seed + repeats − 1
  std::vector<std::string> merge;
};

/// Parses "a:step:b" ranges and plain values, comma-separated, into `values` in order; false
/// with a reason for an empty list, a number that is not finite, a step that is not positive,
/// a reversed range, or more than `maxValues` values in all. A range whose steps land on `b`
/// (within rounding) ends at `b` exactly.
bool parseValueList(const std::string& text, std::vector<double>& values, std::string& error,
                    std::size_t maxValues = kMaxLevels);
/// Reads a finite decimal number (no "nan", no "inf", nothing after it); false with a reason.
bool parseReal(std::string_view text, double& value, std::string& error);
/// Reads a whole number from `low` to `high`: digits only, so that "-1", "1.5" and "1e3" are
/// refused rather than wrapped or cut; false with a reason giving the range.
bool parseWhole(std::string_view text, std::uint64_t low, std::uint64_t high, std::uint64_t& value,
                std::string& error);
/// The same for a signed whole number from `low` to `high`.
bool parseSignedWhole(std::string_view text, std::int64_t low, std::int64_t high,
                      std::int64_t& value, std::string& error);
/// The names of a --column list "x,y" in order; false with a reason for an empty or repeated
/// name.
bool splitColumns(const std::string& text, std::vector<std::string>& names, std::string& error);
/// Reads "A:B" with A < B, both finite.
bool parseInterval(std::string_view text, std::pair<double, double>& range, std::string& error);
/// Reads "A:B[,C:D...]", each an interval as above.
bool parseIntervalList(const std::string& text, std::vector<std::pair<double, double>>& ranges,
                       std::string& error);
/// The message for the first value of `options` that is out of range, not finite or in
/// contradiction with another; none when every value is usable. Every front end calls it before
/// a calibration starts.
std::optional<std::string> validateOptions(const Options& options);
/// A number as people read it: the shortest text that reads back as the same double ("1e-10",
/// "0.01", "1.7976931348623157e+308").
std::string readableNumber(double v);
/// The arguments that determine a calibration's results, canonical and in a fixed order, for
/// the summary and for the plan's command lines (never --jobs, which changes no result).
std::vector<std::string> canonicalArguments(const Options& options);
/// A double printed so that it reads back as itself (17 significant digits, as "%.17g").
std::string exactText(double v);
/// The same text appended to `out`.
void appendExactText(std::string& out, double v);
/// The same text written to `out` (room for 32 characters) from a 128-bit cut of the power of
/// ten, where that decides the 17th digit's rounding: its length, or 0 where it does not (a
/// value near a half, and zero, infinities and NaN), which the general routine then prints.
std::size_t seventeenDigitText(double v, char* out);
/// The default force levels along an axis (kDefaultForceSteps and its steps).
std::vector<double> defaultForces(char axis);

}  // namespace lighttrap::calibration
