// A recorded position trace read from a file: a CSV table with a header (the headless tool's
// --trace, or an instrument's export) or a NumPy .npy array, checked value by value.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lighttrap::calibration {

struct RecordedTrace {
  std::vector<double> values;
  std::string column;  ///< the CSV column read, or "npy"
};

/// Reads the trace in `path`: a .npy file (1-D, or one column, of little-endian float64 or
/// float32) by its name, otherwise a CSV table whose first line that is not a "#" comment is
/// the header; the column is `column`, or the first of beadX, x. Throws CalibrationError (bad
/// input) with the file, the line and what is wrong for an unreadable file, a missing column,
/// a cell that is not a finite number, or fewer than `minSamples` values.
RecordedTrace readTrace(const std::string& path, const std::optional<std::string>& column,
                        std::size_t minSamples);

}  // namespace lighttrap::calibration
