// The calibration tool's exit code for a calibration that failed: whose fault it was, as the
// tools' shared codes tell it.
#pragma once

#include "calibration/calibrate.hpp"
#include "common/exit_codes.hpp"

namespace lighttrap::calibrate_tool {

/// kUsageError for bad input, kOutputError for an output or a resource.
inline int exitCode(const calibration::CalibrationError& e) noexcept {
  switch (e.kind) {
    case calibration::CalibrationError::Kind::badInput: return kUsageError;
    case calibration::CalibrationError::Kind::resources: return kOutputError;
  }
  return kOutputError;
}

}  // namespace lighttrap::calibrate_tool
