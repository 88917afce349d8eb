// The files a calibration's output directory holds, and writing one of them whole with the
// system's reason when it fails.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lighttrap::calibration {

/// The folder of the raw traces (--save-traces) inside an output.
inline constexpr const char* kTracesFolder = "traces";

/// Whether `name` is a file the calibration writes at the top of an output directory: the
/// summaries, the tables, the figures, a merge's table and the completion mark.
bool isOutputFile(std::string_view name);
/// Whether `name` is a file the calibration writes into the traces folder.
bool isTraceFile(std::string_view name);

/// Writes `content` to `path`, created or truncated; false with "cannot write PATH: reason".
bool writeFile(const std::string& path, std::string_view content, std::string& error);
/// The same for a file too long to be held whole: `next` fills the part it is given (emptied
/// before each call, its room kept) and returns false once there is no more.
bool writeFileInParts(const std::string& path, const std::function<bool(std::string&)>& next,
                      std::string& error);

}  // namespace lighttrap::calibration
