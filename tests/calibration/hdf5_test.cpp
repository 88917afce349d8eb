// Recorded traces in HDF5 files: a dataset read as the trace, and every unusable file or dataset
// refused with its name and the reason.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "calibration/calibrate.hpp"
#include "calibration/hdf5_input.hpp"

namespace lighttrap::calibration {
namespace {

class Hdf5File : public ::testing::Test {
 protected:
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("lighttrap-hdf5-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  /// A file holding /trace/x (float64, N), /trace/f32 (float32), /trace/wide (N × 2) and
  /// /trace/bad (with a NaN).
  std::string write(const std::vector<double>& x) {
    const std::string path = (dir / "trace.h5").string();
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t group = H5Gcreate2(file, "/trace", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const auto put = [&](const char* name, hid_t type, int rank, const hsize_t* dims,
                         const void* data, hid_t memory) {
      const hid_t space = H5Screate_simple(rank, dims, nullptr);
      const hid_t set = H5Dcreate2(file, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
      H5Dwrite(set, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
      H5Dclose(set);
      H5Sclose(space);
    };
    const hsize_t n[1] = {x.size()};
    put("/trace/x", H5T_IEEE_F64LE, 1, n, x.data(), H5T_NATIVE_DOUBLE);
    std::vector<float> f(x.begin(), x.end());
    put("/trace/f32", H5T_IEEE_F32LE, 1, n, f.data(), H5T_NATIVE_FLOAT);
    std::vector<double> wide(2 * x.size(), 1.0);
    const hsize_t w[2] = {x.size(), 2};
    put("/trace/wide", H5T_IEEE_F64LE, 2, w, wide.data(), H5T_NATIVE_DOUBLE);
    std::vector<double> bad = x;
    bad[7] = std::nan("");
    put("/trace/bad", H5T_IEEE_F64LE, 1, n, bad.data(), H5T_NATIVE_DOUBLE);
    H5Gclose(group);
    H5Fclose(file);
    return path;
  }
};

TEST_F(Hdf5File, ADatasetIsTheTraceAndWhatIsUnusableIsRefusedWithItsReason) {
  std::mt19937_64 random(2);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> x(4096);
  double v = 0;
  for (double& s : x) s = v = 0.95 * v + noise(random);
  const std::string path = write(x);
  EXPECT_EQ(readHdf5Trace(path, "/trace/x", 256).values, x);
  const RecordedTrace f = readHdf5Trace(path, "/trace/f32", 256);
  ASSERT_EQ(f.values.size(), x.size());
  EXPECT_EQ(f.values[3], static_cast<double>(static_cast<float>(x[3])));
  struct Case {
    const char* dataset;
    std::size_t minSamples;
    const char* message;
  };
  for (const Case& k :
       {Case{"/trace/y", 256, "no such dataset"}, Case{"/trace/wide", 256, "not one column"},
        Case{"/trace/bad", 256, "value 7 is not a finite number"},
        Case{"/trace/x", 10000, "fewer than the 10000"}, Case{"", 256, "needs --dataset"}}) {
    try {
      readHdf5Trace(path, k.dataset, k.minSamples);
      ADD_FAILURE() << k.dataset << ": read";
    } catch (const CalibrationError& e) {
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
      EXPECT_EQ(e.kind, CalibrationError::Kind::badInput);
    }
  }
  // A CSV file named .h5 is no HDF5 file.
  const std::string fake = (dir / "fake.h5").string();
  std::FILE* out = std::fopen(fake.c_str(), "w");
  std::fputs("x\n1\n", out);
  std::fclose(out);
  EXPECT_THROW(readHdf5Trace(fake, "/x", 1), CalibrationError);
  // Through the whole calibration, as --input FILE.h5 --dataset /trace/x.
  Options o;
  o.input = path;
  o.dataset = "/trace/x";
  const Calibration c = calibrate(o, {});
  EXPECT_EQ(c.traceColumn, "/trace/x");
  EXPECT_EQ(c.stepsPerLevel, x.size());
  EXPECT_TRUE(isHdf5Path("a/b.HDF5"));
  EXPECT_FALSE(isHdf5Path("h5"));
}

}  // namespace
}  // namespace lighttrap::calibration
