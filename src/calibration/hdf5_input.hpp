// Recorded traces read from an HDF5 file: one numeric dataset of one trace (N) or of several
// columns (N × k), or several datasets of one trace each, through Debian's libhdf5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calibration/trace_input.hpp"

namespace lighttrap::calibration {

/// The most samples a dataset's trace may hold, checked before anything is allocated.
inline constexpr std::uint64_t kMaxHdf5Samples = std::uint64_t{1} << 29;

/// Whether `path` is a regular file in HDF5 (its signature at the start or after a user block);
/// anything else (a pipe, a directory, a missing file) is not looked into.
bool isHdf5File(const std::string& path);

/// Reads the traces `columns` from `path`: each is a column number (from 0) of `dataset`, or the
/// path of another dataset ("/..."), which must hold one trace. No columns: `dataset` itself,
/// which must then be one trace. A 1-D dataset or an N × 1 one is one trace; of N × k, rows are
/// samples. Integer and floating-point datasets are read as double. Throws CalibrationError (bad
/// input) for a file that is not HDF5, a missing dataset, a dataset that is not numeric or not of
/// rank 1 or 2, a column past its width, more than kMaxHdf5Samples samples, storage shorter than
/// the file holds, a value that is not finite, or fewer than `minSamples` samples.
std::vector<RecordedTrace> readHdf5(const std::string& path, const std::string& dataset,
                                    const std::vector<std::string>& columns,
                                    std::size_t minSamples);

}  // namespace lighttrap::calibration
