// A recorded position trace read from a file: a CSV table with a header (the headless tool's
// --trace, or an instrument's export) or a NumPy .npy array, checked value by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lighttrap::calibration {

struct RecordedTrace {
  std::vector<double> values;
  std::string column;  ///< the CSV column read, or "npy"
};

/// The most a trace may hold, so that an endless input (/dev/zero, a pipe that never closes) or
/// a header that lies about its size is refused before memory runs out. 2^29 samples is where
/// the analysis's padded transforms reach the largest size FFTW takes (2^31 − 1 points).
struct TraceLimits {
  std::uint64_t samples = std::uint64_t{1} << 29;
  std::uint64_t csvBytes = std::uint64_t{1} << 32;  ///< 4 GiB: some 6·10^7 lines of --trace
  std::size_t lineBytes = std::size_t{1} << 20;     ///< 1 MiB: a header of thousands of columns
};

/// Where a trace's bytes come from: fills up to `n` bytes of `buffer` and returns how many,
/// 0 at the end, or −1 with errno set.
using TraceSource = std::function<std::ptrdiff_t(char* buffer, std::size_t n)>;

/// The bytes of a trace and what is known of them.
struct TraceBytes {
  TraceSource read;
  std::string name;                   ///< for messages: the path, or "standard input"
  bool npyByName = false;             ///< named *.npy: read as .npy, and nothing else
  bool sniff = false;                 ///< no name to go by: .npy when it starts as one, else CSV
  std::optional<std::uint64_t> size;  ///< a regular file's size, checked against a .npy header
  /// The file mapped into memory (read-only, `size` bytes), when it could be: a .npy's values
  /// are taken from there without passing through `read`. A file cut short under the mapping
  /// reads as one that ends there.
  const unsigned char* mapped = nullptr;
};

/// Reads the trace in `path` ("-": standard input, capped like any file): a .npy file (1-D, or
/// one column, of little-endian float64 or float32) by its name, otherwise a CSV table whose
/// first line that is not a "#" comment is the header; the column is `column`, or the first of
/// beadX, x. Throws CalibrationError (bad input) with the file, the line and what is wrong for an
/// unreadable file, a missing column, a cell that is not a finite number, an input past
/// `limits`, or fewer than `minSamples` values.
RecordedTrace readTrace(const std::string& path, const std::optional<std::string>& column,
                        std::size_t minSamples, const TraceLimits& limits = {});
/// The same for bytes from anywhere.
RecordedTrace readTrace(const TraceBytes& bytes, const std::optional<std::string>& column,
                        std::size_t minSamples, const TraceLimits& limits = {});

}  // namespace lighttrap::calibration
