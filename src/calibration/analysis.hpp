// From the runs' records to the calibration: the force curve and its fits, the zero-force
// jitter, its spectrum, the drift, the escapes, and the agreement between the methods.
#pragma once

#include <string>
#include <vector>

#include "calib/blocking.hpp"
#include "calib/drift.hpp"
#include "calib/histogram.hpp"
#include "calib/line_fit.hpp"
#include "calib/lorentzian.hpp"
#include "calib/statistics.hpp"
#include "calibration/model_run.hpp"
#include "calibration/options.hpp"

namespace lighttrap::calibrate {

/// A value and its standard error.
struct Measured {
  double value = 0;
  double error = 0;
};

struct ForceLevel {
  double requested = 0;           ///< the force asked for along the axis
  double forceX = 0, forceY = 0;  ///< in effect, as the state holds it
  double applied = 0;             ///< the component along the axis in effect
  calib::MeanEstimate x, y;
  Measured localStiffness;  ///< −ΔF/Δu against the neighbouring levels
  bool escaped = false;     ///< went more than two bead radii from the rest point
  bool fitted = false;
  double limitedFraction = 0;  ///< share of steps the speed limit held the bead on the axis
};

/// A straight-line fit of the mean position along the axis u = u0 − F/κ.
struct SideFit {
  std::string side;  ///< "both", "negative" (F ≤ 0) or "positive" (F ≥ 0)
  calib::LineFit line;
  Measured stiffness;
  Measured offset;
  std::size_t levels = 0;
};

struct Jitter {
  calib::MeanEstimate x, y;  ///< of the zero-force run
  double covarianceXY = 0, correlationXY = 0;
  calib::HalvesComparison halves;  ///< along the axis
  Measured effectiveKT;            ///< κ_force·⟨u²⟩ along the axis
  calib::Histogram histogram;
  calib::Potential potential;  ///< errors scaled by √tauInt
  calib::ParabolaFit parabola;
  Measured potentialStiffness;  ///< 2·kT·c2
  double limitedFraction = 0;
};

struct SpectrumResult {
  calib::BlockedSpectrum bead, target;
  double knee = 0;  ///< where the bead's spectrum falls below 0.8 of the target's: the speed limit
  calib::LorentzianFit fit;
  Measured stiffness;  ///< the fitted relaxation rate
};

struct Escape {
  int direction = 1;
  bool escaped = false;
  double forceX = 0, forceY = 0;  ///< in effect when it left
  double rate = 0;
  std::uint64_t steps = 0;
  double dx = 0, dy = 0;
  std::string way;  ///< "+x", "-y", …: the axis it mainly left along
};

struct Flag {
  std::string name;
  bool raised = false;
  std::string detail;
};

struct Calibration {
  Options options;
  std::uint64_t stepsPerLevel = 0;
  double pilotTauInt = 0;  ///< with --precision
  double beadRadius = 0;
  std::vector<ForceLevel> levels;
  std::vector<SideFit> fits;
  Jitter jitter;
  SpectrumResult spectrum;
  calib::DriftFit drift;  ///< over kDriftLag steps, beyond the photons' transit of the bead
  Measured driftStiffness;
  calib::DriftFit shortDrift;  ///< the target's kicks step by step: coloured noise stiffens it
  std::vector<Escape> escapes;
  std::vector<Flag> flags;
  double stiffnessForce = 0;  ///< the κ the comparisons use: the "both" fit, or the mean of sides
};

/// Steps over which the drift is taken: longer than a photon takes to cross the bead, whose
/// entry and exit kicks are correlated noise that a one-step drift would read as stiffness.
inline constexpr std::size_t kDriftLag = 128;
/// The spectrum is fitted up to this many corner frequencies (and below half the knee).
inline constexpr double kCornerMultiple = 5.0;

/// The runs a calibration needs: one hold per force level, a zero-force hold with the target
/// recorded (the level at 0 when there is one), and a ramp each way.
std::vector<RunRequest> planRuns(const Options& options, std::uint64_t steps);
/// Analyses the records of planRuns(options, steps), in the same order.
Calibration analyse(const Options& options, std::uint64_t steps,
                    const std::vector<RunRecord>& records);
/// The steps per level for a wanted relative error ε from a pilot's integrated time:
/// √(τ_int/N) = ε.
std::uint64_t stepsForPrecision(double tauInt, double precision);

}  // namespace lighttrap::calibrate
