// Output files that are replaced whole or not at all, and never two outputs on one file.
#pragma once

#include <string>

namespace lighttrap {

/// Whether two output names would write the same file: "-" twice, names of one existing file
/// (by device and inode; "-" is whatever standard output is), or names that normalise to the
/// same absolute path. Character devices such as /dev/null take any number of outputs.
bool sameOutput(const std::string& a, const std::string& b);

}  // namespace lighttrap
