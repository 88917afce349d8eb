#include "calibration/hdf5_input.hpp"

#include <hdf5.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>

#include "calibration/calibrate.hpp"

namespace lighttrap::calibration {

namespace {

[[noreturn]] void bad(const std::string& path, const std::string& what) {
  throw CalibrationError(CalibrationError::Kind::badInput, path + ": " + what);
}

/// The library prints its own error stack on every failed call; the reader says what failed
/// in its own words instead, and gives the printing back when it is done.
class QuietErrors {
 public:
  QuietErrors() {
    H5Eget_auto2(H5E_DEFAULT, &function_, &data_);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  }
  ~QuietErrors() { H5Eset_auto2(H5E_DEFAULT, function_, data_); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  H5E_auto2_t function_ = nullptr;
  void* data_ = nullptr;
};

/// An identifier closed by its own kind's close when it goes.
class Handle {
 public:
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~Handle() {
    if (id_ >= 0) close_(id_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  hid_t get() const noexcept { return id_; }
  bool ok() const noexcept { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

struct Shape {
  std::uint64_t rows = 0, columns = 1;
};

std::string className(H5T_class_t c) {
  switch (c) {
    case H5T_STRING: return "strings";
    case H5T_COMPOUND: return "a compound type";
    case H5T_ENUM: return "an enumeration";
    case H5T_ARRAY: return "an array type";
    case H5T_BITFIELD: return "a bit field";
    case H5T_OPAQUE: return "opaque bytes";
    case H5T_REFERENCE: return "references";
    case H5T_VLEN: return "variable-length data";
    default: return "a type that is not a number";
  }
}

/// A dataset opened and checked: numeric, of rank 1 or 2, within the sample cap, its bytes
/// inside the file.
class Dataset {
 public:
  Dataset(hid_t file, const std::string& path, const std::string& name, std::uint64_t fileSize)
      : path_(path), name_(name), object_(H5Oopen(file, name.c_str(), H5P_DEFAULT), H5Oclose) {
    if (!object_.ok()) bad(path, "no dataset " + name + " in the file");
    if (H5Iget_type(object_.get()) != H5I_DATASET) {
      bad(path, name + " is a group or a named type, not a dataset");
    }
    const Handle type(H5Dget_type(object_.get()), H5Tclose);
    const H5T_class_t kind = type.ok() ? H5Tget_class(type.get()) : H5T_NO_CLASS;
    if (kind != H5T_INTEGER && kind != H5T_FLOAT) {
      bad(path, name + " holds " + className(kind) + ": a trace is integers or floating point");
    }
    const std::size_t width = H5Tget_size(type.get());
    const Handle space(H5Dget_space(object_.get()), H5Sclose);
    const int rank = space.ok() ? H5Sget_simple_extent_ndims(space.get()) : -1;
    if (rank != 1 && rank != 2) {
      bad(path, name + " is of rank " + std::to_string(rank) +
                    ": a trace is 1-D (samples) or 2-D (samples × columns)");
    }
    hsize_t dims[2] = {0, 1};
    H5Sget_simple_extent_dims(space.get(), dims, nullptr);
    shape_.rows = dims[0];
    shape_.columns = rank == 2 ? dims[1] : 1;
    if (shape_.rows > kMaxHdf5Samples) {
      bad(path, name + " holds " + std::to_string(shape_.rows) + " samples, more than the " +
                    std::to_string(kMaxHdf5Samples) + " a trace may");
    }
    if (shape_.columns == 0 || shape_.columns > kMaxHdf5Samples) {
      bad(path, name + " has " + std::to_string(shape_.columns) + " columns");
    }
    checkStorage(width, fileSize);
  }

  const Shape& shape() const noexcept { return shape_; }

  /// Column `j` as doubles, checked value by value.
  std::vector<double> column(std::uint64_t j) const {
    const hsize_t rows = shape_.rows;
    std::vector<double> values(rows);
    if (rows == 0) return values;
    const Handle file(H5Dget_space(object_.get()), H5Sclose);
    const Handle memory(H5Screate_simple(1, &rows, nullptr), H5Sclose);
    if (shape_.columns > 1 || H5Sget_simple_extent_ndims(file.get()) == 2) {
      const hsize_t start[2] = {0, j};
      const hsize_t count[2] = {rows, 1};
      H5Sselect_hyperslab(file.get(), H5S_SELECT_SET, start, nullptr, count, nullptr);
    }
    if (!file.ok() || !memory.ok() ||
        H5Dread(object_.get(), H5T_NATIVE_DOUBLE, memory.get(), file.get(), H5P_DEFAULT,
                values.data()) < 0) {
      bad(path_, name_ + " cannot be read (a truncated file, or a filter this libhdf5 lacks)");
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!std::isfinite(values[i])) {
        bad(path_, name_ + ": value " + std::to_string(i) + " is not finite");
      }
    }
    return values;
  }

 private:
  /// A contiguous dataset must lie within the file; an unfiltered chunked one must have all its
  /// chunks written. Otherwise a damaged or unfinished file reads as fill values.
  void checkStorage(std::size_t width, std::uint64_t fileSize) const {
    const std::uint64_t expected = shape_.rows * shape_.columns * width;
    if (expected == 0) return;
    const Handle plist(H5Dget_create_plist(object_.get()), H5Pclose);
    const H5D_layout_t layout = plist.ok() ? H5Pget_layout(plist.get()) : H5D_LAYOUT_ERROR;
    const std::uint64_t stored = H5Dget_storage_size(object_.get());
    if (layout == H5D_CONTIGUOUS) {
      const haddr_t offset = H5Dget_offset(object_.get());
      if (offset == HADDR_UNDEF || stored < expected) bad(path_, name_ + " was never written");
      if (offset + expected > fileSize) {
        bad(path_, name_ + " needs " + std::to_string(expected) + " bytes from byte " +
                       std::to_string(offset) + ", past the file's end (" +
                       std::to_string(fileSize) + " bytes): a truncated file");
      }
    } else if (layout == H5D_CHUNKED && plist.ok() && H5Pget_nfilters(plist.get()) == 0 &&
               stored < expected) {
      bad(path_, name_ + " holds " + std::to_string(stored) + " of its " +
                     std::to_string(expected) + " bytes: chunks were never written");
    }
  }

  std::string path_, name_;
  Handle object_;
  Shape shape_;
};

bool columnNumber(const std::string& text, std::uint64_t& j) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), j);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

bool isHdf5File(const std::string& path) {
  // Only a regular file is looked into: a pipe's bytes, once read, are gone for its reader.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const QuietErrors quiet;
  return H5Fis_hdf5(path.c_str()) > 0;
}

std::vector<RecordedTrace> readHdf5(const std::string& path, const std::string& dataset,
                                    const std::vector<std::string>& columns,
                                    std::size_t minSamples) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    bad(path, "not a readable file");
  }
  const auto fileSize = static_cast<std::uint64_t>(info.st_size);
  if (dataset.empty()) bad(path, "an HDF5 file needs --dataset, the dataset to read");
  const QuietErrors quiet;
  if (H5Fis_hdf5(path.c_str()) <= 0) bad(path, "not an HDF5 file (--dataset reads HDF5 only)");
  const Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!file.ok()) bad(path, "an HDF5 file that cannot be opened");
  std::vector<RecordedTrace> traces;
  const auto take = [&](const Dataset& d, std::uint64_t j, std::string name) {
    RecordedTrace t;
    t.values = d.column(j);
    t.column = std::move(name);
    if (t.values.size() < minSamples) {
      bad(path, t.column + ": " + std::to_string(t.values.size()) + " samples: at least " +
                    std::to_string(minSamples) + " are needed");
    }
    traces.push_back(std::move(t));
  };
  const Dataset main(file.get(), path, dataset, fileSize);
  if (columns.empty()) {
    if (main.shape().columns != 1) {
      bad(path, dataset + " has " + std::to_string(main.shape().columns) +
                    " columns: choose with --column (0 to " +
                    std::to_string(main.shape().columns - 1) + ")");
    }
    take(main, 0, dataset);
    return traces;
  }
  for (const std::string& c : columns) {
    if (!c.empty() && c[0] == '/') {
      const Dataset other(file.get(), path, c, fileSize);
      if (other.shape().columns != 1) {
        bad(path, "the column " + c + " has " + std::to_string(other.shape().columns) +
                      " columns: a dataset named as a column holds one trace");
      }
      if (other.shape().rows != main.shape().rows) {
        bad(path, "the column " + c + " holds " + std::to_string(other.shape().rows) +
                      " samples, " + (dataset + " ") + std::to_string(main.shape().rows) +
                      ": columns are of one length");
      }
      take(other, 0, c);
      continue;
    }
    std::uint64_t j = 0;
    if (!columnNumber(c, j) || j >= main.shape().columns) {
      bad(path, "column \"" + c + "\": " + (dataset + " has columns 0 to ") +
                    std::to_string(main.shape().columns - 1) +
                    " (or name another dataset by its path)");
    }
    std::string name = dataset;
    if (main.shape().columns != 1) name.append("[").append(c).append("]");
    take(main, j, std::move(name));
  }
  return traces;
}

}  // namespace lighttrap::calibration
