/*
 * Reads one column of numbers from an HDF5 dataset into a trace of doubles. The checks run from
 * the outside in: file, link, dataset, number class, shape, length, and last the values
 * themselves. Each step relies on the ones before it, so their order matters. A failed check
 * throws, and the handles opened so far then close themselves in reverse order, the file last.
 */
#include "calibration/hdf5_input.hpp"

#include <hdf5.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "calibration/calibrate.hpp"

namespace lighttrap::calibration {

namespace {

/// An HDF5 identifier closed by its own function when it goes out of scope.
class Handle {
 public:
  // The close function must match the kind of identifier, as H5Dclose does for a dataset. A
  // negative id, HDF5's mark of failure, is held but never closed.
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  // A copy would close the same identifier twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (id_ >= 0) close_(id_);
  }
  hid_t get() const noexcept { return id_; }
  bool valid() const noexcept { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

[[noreturn]] void refuse(const std::string& path, const std::string& dataset,
                         const std::string& why) {
  throw CalibrationError(CalibrationError::Kind::badInput,
                         path + (dataset.empty() ? "" : ", dataset " + dataset) + ": " + why);
}

}  // namespace

bool isHdf5Path(const std::string& path) {
  std::string lower = path;
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
  // which a plain char may hold.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  for (const char* ext : {".h5", ".hdf5", ".he5"}) {
    const std::string e(ext);
    // The strict comparison wants something before the extension: "run.H5" passes, a bare ".h5"
    // does not.
    if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0)
      return true;
  }
  return false;
}

RecordedTrace readHdf5Trace(const std::string& path, const std::string& dataset,
                            std::size_t minSamples) {
  // The library's own error printing off: every failure is reported here, once, in words.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  if (H5Fis_hdf5(path.c_str()) <= 0) refuse(path, "", "not an HDF5 file, or cannot be read");
  const Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!file.valid()) refuse(path, "", "cannot be opened as HDF5");
  if (dataset.empty()) refuse(path, "", "an HDF5 input needs --dataset, the path of the trace");
  // Zero means no such link and a negative value a failed lookup, as when a group on the way is
  // absent; both are refused.
  if (H5Lexists(file.get(), dataset.c_str(), H5P_DEFAULT) <= 0)
    refuse(path, dataset, "no such dataset");
  const Handle data(H5Dopen2(file.get(), dataset.c_str(), H5P_DEFAULT), H5Dclose);
  if (!data.valid()) refuse(path, dataset, "not a dataset");
  const Handle type(H5Dget_type(data.get()), H5Tclose);
  const H5T_class_t kind = H5Tget_class(type.get());
  if (kind != H5T_FLOAT && kind != H5T_INTEGER)
    refuse(path, dataset, "not numbers (integers or floating point)");
  const Handle space(H5Dget_space(data.get()), H5Sclose);
  const int rank = H5Sget_simple_extent_ndims(space.get());
  hsize_t dims[2] = {0, 0};
  // The rank is tested first, so the call that fills dims never writes more than its two entries.
  // A 5000 x 1 dataset passes; 5000 x 3 and 1 x 5000 are refused, as is a scalar, whose rank is 0.
  if (rank < 1 || rank > 2 || H5Sget_simple_extent_dims(space.get(), dims, nullptr) != rank ||
      (rank == 2 && dims[1] != 1)) {
    refuse(path, dataset, "not one column of numbers (one dimension, or N x 1)");
  }
  if (dims[0] < minSamples) {
    refuse(path, dataset,
           std::to_string(dims[0]) + " values, fewer than the " + std::to_string(minSamples) +
               " a calibration needs");
  }
  RecordedTrace trace;
  trace.column = dataset;
  // The read fills this buffer without knowing its size, so it must already hold dims[0] values,
  // the whole dataset since a second dimension can only be 1.
  trace.values.resize(static_cast<std::size_t>(dims[0]));
  // HDF5 converts the stored integer or floating type, byte order included, to the native double
  // while reading.
  if (H5Dread(data.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, trace.values.data()) <
      0) {
    refuse(path, dataset, "cannot be read as numbers");
  }
  // Floating data may hold NaN or infinity; the first one found is named by its index, counted
  // from zero.
  for (std::size_t i = 0; i < trace.values.size(); ++i) {
    if (!std::isfinite(trace.values[i]))
      refuse(path, dataset, "value " + std::to_string(i) + " is not a finite number");
  }
  return trace;
}

}  // namespace lighttrap::calibration
