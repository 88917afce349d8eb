// A recorded position trace read from a dataset of an HDF5 file, as instruments write them.
#pragma once

#include <cstddef>
#include <string>

#include "calibration/trace_input.hpp"

namespace lighttrap::calibration {

/// Whether `path` names an HDF5 file by its extension (.h5, .hdf5, .he5).
bool isHdf5Path(const std::string& path);
/// Reads `dataset` (a path such as /trace/x) of the HDF5 file `path`: one dimension, or two
/// with one column, of any integer or floating type, converted to double and checked value by
/// value. Throws CalibrationError (bad input) naming the file, the dataset and what is wrong.
RecordedTrace readHdf5Trace(const std::string& path, const std::string& dataset,
                            std::size_t minSamples);

}  // namespace lighttrap::calibration
