// A calibration from its options to its files: the pilot, the model runs (or a recorded trace),
// the analysis, and every output. The entry points a front end (the tool, the Python module)
// calls; they read no command line and print nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "calibration/analysis.hpp"
#include "calibration/options.hpp"

namespace lighttrap::calibration {

/// The fewest samples of a recorded trace: fewer leave the spectrum and the Allan variance
/// without points to fit.
inline constexpr std::size_t kMinTraceSamples = 256;

/// A calibration that cannot be made or written, and whose fault it is; each front end says it
/// in its own way (the tool by its exit code, the module by the exception's type).
struct CalibrationError : std::runtime_error {
  enum class Kind {
    badInput,   ///< an unreadable or malformed trace, a value out of range
    resources,  ///< an output that cannot be written, memory that ran out
  };
  Kind kind;
  CalibrationError(Kind kind, const std::string& message)
      : std::runtime_error(message), kind(kind) {}
};

/// Told now and then how far a stage ("pilot", "calibrating", "reading", "analysing") is; from
/// the calling thread only.
using ProgressFn =
    std::function<void(const std::string& stage, std::size_t runsDone, std::size_t runs,
                       std::uint64_t stepsDone, std::uint64_t steps)>;

/// Runs the calibration the options describe: with options.input the recorded trace, else a
/// pilot run (with a precision), the model runs on options.jobs threads, and the analysis. The
/// result never depends on the number of threads. Throws CalibrationError.
Calibration calibrate(const Options& options, const ProgressFn& progress);

/// Writes every file of a calibration into the existing directory `dir`: summary.json,
/// summary.txt, the CSV tables, the figures and (with saveTraces) the raw traces. False with a
/// reason when one cannot be written.
bool writeOutputs(const Calibration& c, const std::string& dir, std::string& error);

}  // namespace lighttrap::calibration
