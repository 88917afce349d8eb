// What an instrument records beside one position trace: several position columns, whose
// coupling is measured, and a sinusoidal drive of the stage or the trap, from which the detector's
// distance response follows without the drag (active calibration, Tolić-Nørrelykke et al. 2006).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calibration/options.hpp"
#include "calibration/trace_input.hpp"
#include "estimators/missing.hpp"

namespace lighttrap::calibration {

/// The traces of a recording: the position columns in the order asked, and the drive column.
struct Recording {
  std::vector<RecordedTrace> columns;
  std::optional<RecordedTrace> drive;
};

/// Reads the columns and the drive column `options` names from options.input: an HDF5 file
/// (by its signature) through options.dataset, any other through readTrace. Throws
/// CalibrationError (bad input) as the readers do, and for an HDF5 file without --dataset or a
/// --dataset on a file that is not HDF5.
Recording readRecording(const Options& options, std::size_t minSamples);

/// Two position columns' coupling: their correlation coefficient, and the cross-spectrum's real
/// part over each one's power, Re S_xy/√(S_xx·S_yy), in frequency bands.
struct Coupling {
  std::string first, second;
  double correlation = estimators::missing;
  double correlationError = estimators::missing;  ///< block jackknife over kCouplingBlocks
  std::string whyNoError;
  std::vector<double> bandLow, bandHigh;  ///< per time unit
  std::vector<double> coherence, coherenceError;
};

inline constexpr std::size_t kCouplingBlocks = 32;

/// The coupling of x and y (one length), sampled at `sampleRate`; `tauInt` the larger of their
/// integrated times in samples, which the jackknife's blocks must far exceed.
Coupling measureCoupling(std::span<const double> x, std::span<const double> y,
                         const std::string& first, const std::string& second, double sampleRate,
                         double tauInt);

/// A sinusoid fitted by least squares at a fixed frequency (cycles per sample) with a constant:
/// x ≈ c + a·cos 2πft + b·sin 2πft.
struct Sinusoid {
  double frequency = 0;
  double a = 0, b = 0, offset = 0;
  double residual = 0;  ///< the sum of squares the fit leaves
  double amplitude() const;
};
Sinusoid fitSinusoid(std::span<const double> x, double frequency);
/// The drive as recorded: the strongest line of the trace, its frequency refined between the
/// periodogram's bins to where the sinusoid leaves the least, and its sinusoid.
Sinusoid findDrive(std::span<const double> x);

/// What the passive fit hands the active calibration, per time unit and in the trace's unit.
struct PassiveFit {
  double cornerFrequency = estimators::missing, cornerFrequencyError = estimators::missing;
  double diffusion = estimators::missing, diffusionError = estimators::missing;
  /// The correlation of the fit's corner frequency and D: near 1 where the plateau D/f_c² is
  /// what the data fix best, which the stage's drag rests on.
  double cornerDiffusionCorrelation = 0;
  /// The fitted spectrum's power at the drive frequency (unit²/Hz), the thermal background under
  /// the drive's line.
  double backgroundPower = estimators::missing;
  /// The detector's power gain at the drive frequency (photodiode, exposure): 1 for none; its
  /// error from the detector's fitted parameters.
  double detectorGain = 1, detectorGainError = 0;
};

struct ActiveCalibration {
  bool valid = false;
  std::string whyNot;
  bool recordedDrive = false;
  bool trapDriven = false;
  double driveFrequency = estimators::missing;  ///< Hz
  double driveAmplitude = estimators::missing;  ///< nm
  /// The errors are propagated to first order in the logarithms of the line's power, the
  /// detector's gain, f_c and D, with f_c's and D's correlation.
  /// The drive line's power in the trace (unit², the background's share taken off) and what the
  /// drive must give in nm² at the fitted corner frequency.
  double powerMeasured = estimators::missing, powerMeasuredError = estimators::missing;
  double powerExpected = estimators::missing, powerExpectedError = estimators::missing;
  double distanceResponse = estimators::missing, distanceResponseError = estimators::missing;
  double drag = estimators::missing, dragError = estimators::missing;  ///< pN·s/nm, kT/(β²D)
  double stiffness = estimators::missing, stiffnessError = estimators::missing;  ///< pN/nm
  double forceResponse = estimators::missing, forceResponseError = estimators::missing;
  double thermalEnergy = estimators::missing;  ///< pN·nm
  /// Against the passive values (Stokes's drag from the bead's size): the drag's ratio and the
  /// distance responses' difference in standard errors.
  double dragRatio = estimators::missing, dragRatioError = estimators::missing;
  double responseSigma = estimators::missing;
  std::string comparison;
};

/// The active calibration of `trace` (the trace's unit) sampled at `sampleRate`, driven at
/// `driveFrequency` (cycles per sample) with `driveAmplitude` nm, at `celsius`.
ActiveCalibration activeCalibration(std::span<const double> trace, double sampleRate,
                                    double driveFrequency, double driveAmplitude, bool trapDriven,
                                    const PassiveFit& passive, double celsius);

}  // namespace lighttrap::calibration
