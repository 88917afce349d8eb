// The calibration tool's command line, read into the options of a calibration.
#pragma once

#include <string>
#include <vector>

#include "calibration/options.hpp"
#include "common/exit_codes.hpp"

namespace lighttrap::calibrate_tool {

/// What parsing decided.
struct ParseResult {
  bool run = false;  ///< false: exit at once with `exitCode` (help, or a usage error)
  int exitCode = 0;
  std::string message;  ///< help text for stdout, or the error for stderr
};
/// Parses the arguments after the program name into `options`.
ParseResult parseOptions(const std::vector<std::string>& args, calibration::Options& options);
/// The options of the same table as --help, as the OPTIONS section of the man page (roff).
std::string optionsManual();

}  // namespace lighttrap::calibrate_tool
