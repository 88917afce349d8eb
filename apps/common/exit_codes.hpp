// The exit codes both command-line tools end with, besides 0 (done), 128+N (stopped by signal N)
// and the model's own that the headless tool passes on (106, a typed value not a number). They
// are an interface: scripts tell a bad call from a failed write by them.
#pragma once

namespace lighttrap {

/// Bad usage or input: nothing was run or written.
inline constexpr int kUsageError = 2;
/// An output could not be written (or a resource ran out): no output was replaced.
inline constexpr int kOutputError = 3;

}  // namespace lighttrap
