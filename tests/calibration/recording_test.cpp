// What instruments write beside one trace: HDF5 datasets (made here through the HDF5 C API),
// several columns with their coupling, and a sinusoidal drive whose line gives the distance
// response without the drag.
#include "calibration/recording.hpp"

#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "calibration/calibrate.hpp"
#include "calibration/hdf5_input.hpp"
#include "calibration/reports.hpp"

namespace lighttrap::calibration {
namespace {

// Checks the path from a recorded file to a calibrated result, from the readers up to the reports.
// The reader tests write small files into a directory of their own and compare what comes back, or
// the refusal's text, with a table of cases. The coupling and drive tests skip files and feed
// signals whose correlation, amplitude or response is known in closed form. The last test joins
// both: a simulated driven trace goes out as CSV and returns through calibrate(), summaryJson()
// and summaryText(). Random signals have fixed seeds, and their tolerances are mostly given in
// standard errors.
class InstrumentFile : public ::testing::Test {
 protected:
  // The test's name is part of the path, so two tests of this fixture in one run never share a
  // directory. GoogleTest sets current_test_info() before it constructs the fixture, which this
  // initialiser relies on.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("lighttrap-recording-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // The temporary stream is destroyed at the end of its statement, so the content is flushed and
  // closed before the path is handed to a reader. Binary mode and a std::string's own length carry
  // NUL bytes through unchanged, which the .npy case needs.
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }
};

/// A dataset of `fileType` and shape `dims` holding `values` (row-major, as doubles), or left
/// unwritten when `values` is empty; chunked when `chunk` is given.
void dataset(hid_t file, const char* name, hid_t fileType, const std::vector<hsize_t>& dims,
             const std::vector<double>& values, hsize_t chunk = 0) {
  // The rank is the length of `dims`; the null maximum fixes the dataset at its present size.
  const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  const hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
  if (chunk > 0) {
    // A chunk spans `chunk` rows and one element of every further dimension: {6} with a chunk of 2
    // is stored as three chunks.
    std::vector<hsize_t> chunks(dims.size(), 1);
    chunks[0] = chunk;
    H5Pset_chunk(plist, static_cast<int>(chunks.size()), chunks.data());
  }
  const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
  // Lets "/g/one" be created without making the group /g first; that same group later serves as
  // the "a group" refusal.
  H5Pset_create_intermediate_group(lcpl, 1);
  const hid_t d = H5Dcreate2(file, name, fileType, space, lcpl, plist, H5P_DEFAULT);
  // A failure returns from this helper only, so makeHdf5 would carry on with its next dataset.
  ASSERT_GE(d, 0) << name;
  // HDF5 converts from native double to `fileType` on writing, so one helper serves big-endian,
  // float32 and int32 datasets. With no values nothing is written, and the dataset exists by its
  // shape alone.
  if (!values.empty()) {
    H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  }
  H5Dclose(d);
  H5Pclose(lcpl);
  H5Pclose(plist);
  H5Sclose(space);
}

// Each value is computed from its index, not by adding up steps. The steps used with files are
// exact in binary, so ramp(6, 0.5, 0.25) is exactly 0.5, 0.75 … 1.75 and can be compared with ==.
std::vector<double> ramp(std::size_t n, double start, double step) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = start + step * static_cast<double>(i);
  return v;
}

/// Rows of three columns: 10·i + c.
std::vector<double> table(std::size_t rows) {
  // Row-major, the order H5Dwrite takes for a {rows, 3} dataset: table(2) is 0, 1, 2, 10, 11, 12.
  std::vector<double> v;
  for (std::size_t i = 0; i < rows; ++i) {
    for (int c = 0; c < 3; ++c) v.push_back(10.0 * static_cast<double>(i) + c);
  }
  return v;
}

// The expected content of one column of table(); the stride of 3 is that table's width and must
// change with it. column(table(6), 2) is 2, 12, 22, 32, 42, 52.
std::vector<double> column(const std::vector<double>& rows, std::size_t c) {
  std::vector<double> v;
  for (std::size_t i = c; i < rows.size(); i += 3) v.push_back(rows[i]);
  return v;
}

/// One file with every kind of dataset the reader takes or refuses.
std::string makeHdf5(const std::string& path) {
  const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  dataset(f, "/x", H5T_IEEE_F64LE, {6}, ramp(6, 0.5, 0.25));
  dataset(f, "/big-endian", H5T_IEEE_F64BE, {6}, ramp(6, -1, 2));
  dataset(f, "/raw", H5T_STD_I32LE, {6, 3}, table(6));
  dataset(f, "/g/one", H5T_IEEE_F32LE, {6, 1}, ramp(6, 3, 0.5));
  dataset(f, "/short", H5T_IEEE_F64LE, {4}, ramp(4, 0, 1));
  dataset(f, "/cube", H5T_IEEE_F64LE, {2, 2, 2}, ramp(8, 0, 1));
  std::vector<double> nan = ramp(6, 0, 1);
  // The index is quoted in the refusal expected below, "value 2 is not finite".
  nan[2] = std::nan("");
  dataset(f, "/nan", H5T_IEEE_F64LE, {6}, nan);
  // Far more samples than a trace may hold, and never written: the file stays small.
  dataset(f, "/huge", H5T_IEEE_F64LE, {kMaxHdf5Samples + 1}, {});
  dataset(f, "/unwritten", H5T_IEEE_F64LE, {6}, {});
  // The chunk size gives this dataset another storage layout than /unwritten, and the reader is
  // expected to tell the two apart in its message.
  dataset(f, "/unwritten-chunks", H5T_IEEE_F64LE, {6}, {}, 2);
  // A fixed-length string type of 4 bytes, so the 8 characters written below fill exactly two
  // elements, "abcd" and "efgh".
  const hid_t text = H5Tcopy(H5T_C_S1);
  H5Tset_size(text, 4);
  const hsize_t two = 2;
  const hid_t space = H5Screate_simple(1, &two, nullptr);
  const hid_t s = H5Dcreate2(f, "/text", text, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(s, text, H5S_ALL, H5S_ALL, H5P_DEFAULT, "abcdefgh");
  H5Dclose(s);
  const hid_t scalar = H5Screate(H5S_SCALAR);
  const hid_t z =
      H5Dcreate2(f, "/scalar", H5T_IEEE_F64LE, scalar, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const double one = 1;
  H5Dwrite(z, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &one);
  H5Dclose(z);
  H5Sclose(scalar);
  H5Sclose(space);
  H5Tclose(text);
  // Closed after every object in it: by default HDF5 keeps a file open while identifiers into it
  // remain, and the tests reopen this one by path.
  H5Fclose(f);
  return path;
}

// A column choice that is a number picks a column of the main dataset and is reported as
// "/raw[2]"; one that is a path adds another dataset under its own name. Traces come back in the
// order asked, not in file order.
TEST_F(InstrumentFile, Hdf5DatasetsAreReadAsTracesByColumnOrPath) {
  const std::string file = makeHdf5(path("traces.h5"));
  struct Case {
    const char* name;
    std::string dataset;
    std::vector<std::string> columns;
    std::vector<std::string> names;
    std::vector<std::vector<double>> values;
  };
  const Case cases[] = {
      {"a 1-D float64", "/x", {}, {"/x"}, {ramp(6, 0.5, 0.25)}},
      {"big-endian, converted", "/big-endian", {}, {"/big-endian"}, {ramp(6, -1, 2)}},
      {"an N × 1 float32 in a group", "/g/one", {}, {"/g/one"}, {ramp(6, 3, 0.5)}},
      {"integer columns in the order asked",
       "/raw",
       {"2", "0"},
       {"/raw[2]", "/raw[0]"},
       {column(table(6), 2), column(table(6), 0)}},
      {"a column and another dataset",
       "/raw",
       {"1", "/x"},
       {"/raw[1]", "/x"},
       {column(table(6), 1), ramp(6, 0.5, 0.25)}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The 6 is the least number of samples accepted. Every dataset read here has exactly 6, so the
    // limit itself must pass; /short, with 4, is refused in the next test.
    const std::vector<RecordedTrace> t = readHdf5(file, k.dataset, k.columns, 6);
    ASSERT_EQ(t.size(), k.names.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].column, k.names[i]);
      // Exact equality holds because each value written is representable in its file type, float32
      // and int32 included.
      EXPECT_EQ(t[i].values, k.values[i]);
    }
  }
  EXPECT_TRUE(isHdf5File(file));
  EXPECT_FALSE(isHdf5File(write("t.csv", "x\n1\n")));
}

// Each case must throw a CalibrationError of kind badInput whose text contains the fragment in
// `says`. An exception of another type is not caught here and fails the test.
TEST_F(InstrumentFile, BadHdf5InputIsRefusedWithItsReason) {
  const std::string file = makeHdf5(path("traces.h5"));
  const std::string csv = write("t.csv", "x\n1\n2\n");
  struct Case {
    const char* name;
    std::string file, dataset;
    std::vector<std::string> columns;
    std::string says;
  };
  // The fragments pin the wording users see, so a changed message needs its case changed too. The
  // one for /huge spells out the cap as a number, 2^29 samples or 4 GiB of doubles.
  const Case cases[] = {
      {"no such dataset", file, "/nope", {}, "no dataset /nope in the file"},
      {"a group", file, "/g", {}, "/g is a group or a named type, not a dataset"},
      {"strings", file, "/text", {}, "/text holds strings"},
      {"rank 3", file, "/cube", {}, "/cube is of rank 3"},
      {"a scalar", file, "/scalar", {}, "/scalar is of rank 0"},
      {"columns not chosen", file, "/raw", {}, "/raw has 3 columns: choose with --column (0 to 2)"},
      {"a column past the width", file, "/raw", {"3"}, "column \"3\": /raw has columns 0 to 2"},
      {"a column that is no number", file, "/raw", {"x"}, "column \"x\""},
      {"another dataset of other length", file, "/x", {"/short"}, "columns are of one length"},
      {"a dataset of columns named as one", file, "/x", {"/raw"}, "holds one trace"},
      {"not finite", file, "/nan", {}, "/nan: value 2 is not finite"},
      {"too few samples", file, "/short", {}, "4 samples: at least 6"},
      {"past the cap, before allocating", file, "/huge", {}, "more than the 536870912"},
      {"never written", file, "/unwritten", {}, "/unwritten was never written"},
      {"chunks never written", file, "/unwritten-chunks", {}, "chunks were never written"},
      {"not HDF5", csv, "/x", {}, "not an HDF5 file"},
      {"missing", path("none.h5"), "/x", {}, "not a readable file"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    try {
      readHdf5(k.file, k.dataset, k.columns, 6);
      // Reached only when the reader accepted the input.
      ADD_FAILURE() << "read";
    } catch (const CalibrationError& e) {
      EXPECT_EQ(e.kind, CalibrationError::Kind::badInput);
      EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
    }
  }
}

TEST_F(InstrumentFile, TheInputsKindDecidesTheReaderAndColumnsComeInOrder) {
  const std::string h5 = makeHdf5(path("traces.h5"));
  const std::string csv = write("t.csv", "time,x,y,stage\n0,1,10,100\n1,2,20,200\n2,3,30,300\n");
  // A .npy v1 header of 118 bytes and three float64 values.
  std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (3,), }";
  // Padding to 117 and a newline make 118 bytes; with the 10 bytes of magic, version and length
  // before them the data start at 128, a multiple of 64 as the .npy format asks.
  header.resize(117, ' ');
  header += '\n';
  // The length 8 is passed because the literal ends in a NUL that would otherwise cut it short.
  // The header length follows as two little-endian bytes, 118 and 0, then 24 zero bytes, which are
  // three float64 zeros.
  std::string npyBytes = std::string("\x93NUMPY\x01\x00", 8) + static_cast<char>(header.size()) +
                         '\0' + header + std::string(24, '\0');
  const std::string npy = write("t.npy", npyBytes);
  const std::string pipe = path("t.fifo");
  // Nothing ever writes to this pipe, so opening it for reading would block. A reader that opened
  // it before refusing would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string input;
    // Unset means the option was not given, which differs from an empty string.
    std::optional<std::string> dataset, columns, drive;
    std::vector<std::string> names;
    std::string driveName;
    std::string says;  ///< the refusal, if any
  };
  // With no column named, the CSV yields "x" and not the leading "time". The drive is named apart
  // from the columns and must come back in `drive`, never among them.
  const Case cases[] = {
      {"CSV, the default column", csv, {}, {}, {}, {"x"}, "", ""},
      {"CSV, two columns and the drive", csv, {}, "y,x", "stage", {"y", "x"}, "stage", ""},
      {"HDF5, two columns and the drive",
       h5,
       "/raw",
       "0,1",
       "2",
       {"/raw[0]", "/raw[1]"},
       "/raw[2]",
       ""},
      {"HDF5 without a dataset", h5, {}, {}, {}, {}, "", "name the dataset to read with --dataset"},
      {"a dataset of a CSV", csv, "/x", {}, {}, {}, "", "not an HDF5 file"},
      {"a column named twice", csv, {}, "x,y,x", {}, {}, "", "the column 'x' is named twice"},
      {"a missing column", csv, {}, "x,q", {}, {}, "", "no column \"q\""},
      {"an empty name", csv, {}, "x,", {}, {}, "", "an empty column name"},
      {"two columns of one .npy array", npy, {}, "x,y", {}, {}, "", "a .npy file holds one trace"},
      {"a drive column of a .npy array",
       npy,
       {},
       {},
       "stage",
       {},
       "",
       "a .npy file holds one trace"},
      {"two columns of a pipe, refused before it is opened",
       pipe,
       {},
       "x,y",
       {},
       {},
       "",
       "read from a regular file, not a pipe"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Options o;
    o.input = k.input;
    o.dataset = k.dataset;
    o.column = k.columns;
    o.driveColumn = k.drive;
    try {
      // The least length of 3 is just met by the CSV's three rows and the .npy file's three
      // values.
      const Recording r = readRecording(o, 3);
      // A case with a refusal text must not get this far, and the handler below makes the opposite
      // check, so neither outcome can pass for the other.
      EXPECT_TRUE(k.says.empty()) << "read";
      ASSERT_EQ(r.columns.size(), k.names.size());
      for (std::size_t i = 0; i < k.names.size(); ++i) EXPECT_EQ(r.columns[i].column, k.names[i]);
      EXPECT_EQ(r.drive.has_value(), !k.driveName.empty());
      if (r.drive) {
        EXPECT_EQ(r.drive->column, k.driveName);
      }
    } catch (const CalibrationError& e) {
      EXPECT_FALSE(k.says.empty()) << e.what();
      EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
    }
  }
}

// Independent samples of unit variance. The generator's sequence is fixed by the C++ standard but
// normal_distribution's is not, so values may differ between standard libraries; tests should
// allow for scatter and not pin exact results.
std::vector<double> whiteNoise(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = normal(random);
  return v;
}

TEST(Coupling, TheCorrelationAndTheCrossSpectrumHaveTheirKnownValues) {
  constexpr std::size_t n = 1 << 14;
  const std::vector<double> a = whiteNoise(n, 1), b = whiteNoise(n, 2);
  struct Case {
    const char* name;
    double mix;          ///< y = mix·a + √(1 − mix²)·b, x = a
    double scaleY;       ///< y in another unit
    double correlation;  ///< its true value
  };
  const Case cases[] = {
      {"the same signal", 1, 1, 1},
      {"the opposite", -1, 1, -1},
      {"half shared, another unit", 0.5, 30, 0.5},
      {"independent", 0, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The squared weights sum to 1, so the mixture has unit variance and its covariance with `a`
      // is `mix` itself: for 0.5 they are 0.25 and 0.75. The scale and the offset of 7 must not
      // affect a correlation.
      y[i] = k.scaleY * (k.mix * a[i] + std::sqrt(1 - k.mix * k.mix) * b[i]) + 7;
    }
    const Coupling c = measureCoupling(a, y, "x", "y", 1000, 1);
    // White noise: the correlation's error is (1 − ρ²)/√N, the jackknife's within 30 %.
    const double sigma = (1 - k.correlation * k.correlation) / std::sqrt(double{n});
    // For ρ = 0.5, sigma is 0.75/128 ≈ 0.0059, so about 0.023 is allowed. At ρ = ±1 sigma is 0 and
    // only the 1e-12 is left for rounding.
    EXPECT_NEAR(c.correlation, k.correlation, 4 * sigma + 1e-12);
    ASSERT_FALSE(std::isnan(c.correlationError));
    // With ρ = ±1 the expected error is zero, and a tolerance relative to it would mean nothing.
    if (sigma > 0) {
      EXPECT_NEAR(c.correlationError, sigma, 0.3 * sigma);
    }
    ASSERT_FALSE(c.coherence.empty());
    // White noise shares the same fraction at every frequency, so each band must show the overall
    // correlation. The value is signed: the opposite signals expect −1, not 1.
    for (std::size_t i = 0; i < c.coherence.size(); ++i) {
      EXPECT_NEAR(c.coherence[i], k.correlation, 4 * c.coherenceError[i] + 1e-9) << i;
    }
    // The last band ends at the Nyquist frequency, half of the 1000 Hz passed in.
    EXPECT_NEAR(c.bandHigh.back(), 500, 1e-9);
  }
  // Blocks not far longer than the correlation time give no error rather than a small one.
  EXPECT_TRUE(std::isnan(measureCoupling(a, b, "x", "y", 1, 100).correlationError));
}

TEST(Drive, ASinusoidIsFoundBetweenTheBinsAndFittedExactly) {
  struct Case {
    double frequency, a, b, offset;
  };
  // Over 4096 samples, 0.125 makes exactly 512 cycles, while 0.0123456 makes about 50.57 and so
  // falls between two bins.
  const Case cases[] = {
      {0.125, 2, 0, 5},            // on a bin
      {0.0123456, -0.3, 1.7, -2},  // between bins, any phase
      {0.4321, 0, 0.01, 1e3},      // near Nyquist, small on a large offset
  };
  constexpr std::size_t n = 4096;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.frequency);
    std::vector<double> x(n);
    for (std::size_t t = 0; t < n; ++t) {
      const double p = 2 * std::numbers::pi * k.frequency * static_cast<double>(t);
      x[t] = k.offset + k.a * std::cos(p) + k.b * std::sin(p);
    }
    // fitSinusoid is told the frequency and solves for the rest; findDrive below has to find the
    // frequency as well, hence its looser bound on the amplitude.
    const Sinusoid fitted = fitSinusoid(x, k.frequency);
    EXPECT_NEAR(fitted.a, k.a, 1e-9);
    EXPECT_NEAR(fitted.b, k.b, 1e-9);
    // Scaled by the offset, since rounding grows with it: 1e3 allows about 1e-6.
    EXPECT_NEAR(fitted.offset, k.offset, 1e-9 * (1 + std::abs(k.offset)));
    const Sinusoid found = findDrive(x);
    // A frequency error of 1e-7/n lets the phase drift by at most 1e-7 of a cycle over the whole
    // trace.
    EXPECT_NEAR(found.frequency, k.frequency, 1e-7 / n);
    EXPECT_NEAR(found.amplitude(), std::hypot(k.a, k.b), 1e-6 * std::hypot(k.a, k.b));
  }
}

TEST(Drive, TheLinesPowerGivesTheDistanceResponse) {
  // A drive of 100 nm; the trace a pure line of 0.1 V, so that its power is 0.005 V² less what
  // the background leaves in it, P/T.
  constexpr double fs = 1000, amplitude = 100, volts = 0.1, fc = 80;
  // The 80 Hz and 40 Hz drives make 800 and 400 whole cycles in this time, so the line's power is
  // 0.1²/2 = 0.005 V² with no leakage into other bins.
  constexpr std::size_t n = 10000;  // 10 s
  struct Case {
    const char* name;
    double drive;  ///< Hz
    bool trap;
    double background, gain;  ///< V²/Hz at the drive, the detector's power gain
    double response;          ///< nm/V, worked by hand
  };
  // A²/2 is 5000 nm². At the corner the stage passes half, 2500; at half the corner it passes 1/5,
  // 1000, and the trap 4/5, 4000. The response is the root of that over the measured power:
  // √(2500/0.005) ≈ 707 nm/V. A background of 0.001 V²/Hz over 10 s takes off 0.0001 V², and a
  // gain of 0.5 turns 0.005 into 0.01.
  const Case cases[] = {
      // stage: W = A²/2 · f_d²/(f_d² + f_c²); trap: A²/2 · f_c²/(f_d² + f_c²).
      {"stage at the corner", 80, false, 0, 1, std::sqrt(2500 / 0.005)},
      {"stage at half the corner", 40, false, 0, 1, std::sqrt(1000 / 0.005)},
      {"trap at half the corner", 40, true, 0, 1, std::sqrt(4000 / 0.005)},
      {"background taken off", 80, false, 0.001, 1, std::sqrt(2500 / 0.0049)},
      {"a detector passing half the power", 80, false, 0, 0.5, std::sqrt(2500 / 0.01)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<double> x(n);
    for (std::size_t t = 0; t < n; ++t) {
      x[t] = volts * std::sin(2 * std::numbers::pi * k.drive / fs * static_cast<double>(t));
    }
    // The fit is filled in by hand, so the result depends on the line alone and not on how well a
    // spectrum was fitted.
    PassiveFit p;
    p.cornerFrequency = fc;
    p.cornerFrequencyError = 0;
    p.diffusion = 2;  // V²/s
    p.diffusionError = 0;
    p.backgroundPower = k.background;
    p.detectorGain = k.gain;
    const ActiveCalibration a = activeCalibration(x, fs, k.drive / fs, amplitude, k.trap, p, 25);
    ASSERT_TRUE(a.valid) << a.whyNot;
    EXPECT_NEAR(a.distanceResponse, k.response, 1e-6 * k.response);
    // γ = kT/(β²D), κ = 2π f_c γ, with kT = 4.1164 pN·nm at 25 °C.
    const double drag = 4.11640e0 / (k.response * k.response * 2);
    // At the stage's corner β² is 500 000 nm²/V², so γ = 4.1164/(500 000 · 2) ≈ 4.12e-6 pN·s/nm.
    EXPECT_NEAR(a.drag, drag, 1e-4 * drag);
    EXPECT_NEAR(a.stiffness, 2 * std::numbers::pi * fc * drag, 1e-4 * a.stiffness);
    EXPECT_NEAR(a.forceResponse, a.stiffness * k.response, 1e-9 * a.forceResponse);
  }
  // A line under the thermal background's scatter gives nothing, and says why.
  std::vector<double> weak(n, 0.0);
  // One tiny sample keeps the trace from being all zeros, yet its power at the drive is far below
  // the 0.001/10 = 1e-4 V² that the background puts there.
  weak[0] = 1e-9;
  PassiveFit p{fc, 1, 2, 0.01, 0.001, 1};
  const ActiveCalibration a = activeCalibration(weak, fs, 0.08, amplitude, false, p, 25);
  EXPECT_FALSE(a.valid);
  EXPECT_NE(a.whyNot.find("thermal background"), std::string::npos) << a.whyNot;
  // A drive column that stands still has no amplitude to calibrate against.
  const std::vector<double> still(n, 1.0);
  // The trace is still the weak one, so this also settles which reason is given when both apply:
  // the missing amplitude.
  const ActiveCalibration none = activeCalibration(weak, fs, findDrive(still).frequency,
                                                   findDrive(still).amplitude(), false, p, 25);
  EXPECT_FALSE(none.valid);
  EXPECT_NE(none.whyNot.find("no amplitude"), std::string::npos) << none.whyNot;
}

/// An exactly sampled trap along x (rate κ/γ, D) with the stage driven by `amplitude` at
/// `drive` (cycles per sample) and a second column y, all in volts at `voltsPerNm`.
std::string drivenCsv(double rate, double diffusion, double drive, double amplitude,
                      double voltsPerNm, std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  // With rate and diffusion per sample, `c` is what remains of a displacement after one sample and
  // `variance` the thermal one, D/rate. For 0.05 and 49.07 nm² these are 0.951 and 981 nm². Noise
  // of variance·(1 − c²) replaces just what the decay removes, so the variance stays constant at
  // any step size.
  const double c = std::exp(-rate), variance = diffusion / rate;
  const double s = std::sqrt(variance * (1 - c * c));
  const double w = 2 * std::numbers::pi * drive;
  // The bead's motion for a driven stage is a high-pass: slow drives barely move it, and the phase
  // leads. At 0.002 cycles per sample and rate 0.05 the gain is about 0.244, so 200 nm of stage
  // gives about 49 nm of bead.
  const double gain = w / std::hypot(w, rate), lag = std::atan2(rate, w);
  // Both start from the stationary distribution, so the trace has no settling time to discard.
  double x = std::sqrt(variance) * normal(random), y = std::sqrt(variance) * normal(random);
  std::string csv = "time,x,y,stage\n";
  for (std::size_t t = 0; t < n; ++t) {
    const double p = w * static_cast<double>(t);
    const double response = amplitude * gain * std::sin(p + lag);
    // The drive's response is added to the output and kept out of `x`, as the trap is linear.
    // Column y therefore shares only the thermal part of x. The stage column is in nm, not volts.
    csv += std::to_string(t) + "," + exactText((x + response) * voltsPerNm) + "," +
           exactText((y + 0.2 * x) * voltsPerNm) + "," + exactText(amplitude * std::sin(p)) + "\n";
    // Advanced after the row is written, so the first row holds the stationary start.
    x = c * x + s * normal(random);
    y = c * y + s * normal(random);
  }
  return csv;
}

TEST_F(InstrumentFile, ADrivenTwoColumnTraceIsCalibratedAndReported) {
  // A 1 µm bead in water at 25 °C (D = 490 682 nm²/s), f_c ≈ 159 Hz at 1 kHz... here per
  // sample: rate 0.05, so f_c = 0.05/2π per sample; the stage at 0.002 per sample by 200 nm.
  constexpr double rate = 0.05, drive = 0.002, amplitude = 200, voltsPerNm = 0.002;
  constexpr double fs = 10000, diffusion = 490682.141558893 / fs;  // nm² per sample
  const std::string file =
      write("driven.csv", drivenCsv(rate, diffusion, drive, amplitude, voltsPerNm, 1 << 16, 3));
  struct Case {
    const char* name;
    bool recorded;
  };
  // Both cases read the same file, so the frequency and amplitude found in the stage column must
  // lead to the same checks as those given as options.
  for (const Case k : {Case{"drive given", false}, Case{"drive recorded", true}}) {
    SCOPED_TRACE(k.name);
    Options o;
    o.input = file;
    // The first column is the one calibrated; "y" is expected under otherColumns and in the
    // coupling.
    o.column = "x,y";
    o.sampleRate = fs;
    o.beadDiameter = 1;
    o.inputUnit = "V";
    if (k.recorded) {
      o.driveColumn = "stage";
    } else {
      o.driveFrequency = drive * fs;
      o.driveAmplitude = amplitude;
    }
    // The options are validated on a copy with an output name; `o` itself keeps none for the
    // calibrate() call.
    ASSERT_EQ(validateOptions([&] {
                Options v = o;
                v.out = "out";
                return v;
              }()),
              std::nullopt);
    const Calibration c = calibrate(o, {});
    ASSERT_TRUE(c.active.has_value());
    const ActiveCalibration& a = *c.active;
    ASSERT_TRUE(a.valid) << a.whyNot;
    EXPECT_NEAR(a.driveFrequency, drive * fs, 1e-6);
    EXPECT_NEAR(a.driveAmplitude, amplitude, 1e-6 * amplitude);
    EXPECT_NEAR(a.distanceResponse, 1 / voltsPerNm, 4 * a.distanceResponseError);
    EXPECT_NEAR(a.dragRatio, 1, 4 * a.dragRatioError);
    EXPECT_LT(std::abs(a.responseSigma), 4);
    // The drive's line is taken out before the passive analysis: not a line found, none of the
    // trace's variance, and the fit's D the thermal one.
    EXPECT_TRUE(c.spectrum.lines.empty());
    EXPECT_EQ(c.spectrum.lineVariance, 0);
    // The thermal variance is 981 nm² · (0.002 V/nm)² ≈ 0.0039 V². With the drive's line left in
    // it would be about 0.0087, far outside the 10 % allowed.
    EXPECT_NEAR(c.equipartition.variance, diffusion / rate * voltsPerNm * voltsPerNm,
                0.1 * diffusion / rate * voltsPerNm * voltsPerNm);
    ASSERT_TRUE(c.physical.valid);
    EXPECT_NEAR(c.physical.distanceResponse.value, 1 / voltsPerNm,
                4 * c.physical.distanceResponse.error);
    ASSERT_EQ(c.otherColumns.size(), 1U);
    EXPECT_EQ(c.otherColumns[0].traceColumn, "y");
    ASSERT_EQ(c.couplings.size(), 1U);
    // y + 0.2x against x and its response to the drive: the line adds A²g²/2 to x's variance V,
    // so ρ = 0.2·V/√((V + A²g²/2)·1.04·V).
    const double v = diffusion / rate, w = 2 * std::numbers::pi * drive;
    const double line = amplitude * amplitude * w * w / (w * w + rate * rate) / 2;
    const Coupling& coupling = c.couplings[0];
    // Here V ≈ 981 and the line ≈ 1188 nm², which gives ρ ≈ 0.132; without the line it would be
    // 0.2/√1.04 ≈ 0.196. The coupling is thus measured on the trace with its drive still in it,
    // unlike the passive variance above.
    EXPECT_NEAR(coupling.correlation, 0.2 * v / std::sqrt((v + line) * 1.04 * v),
                4 * coupling.correlationError);
    // Dumping and parsing again checks the text a reader of the report would get, not just the
    // object in memory.
    const auto json = nlohmann::json::parse(summaryJson(c).dump());
    EXPECT_EQ(json["active"]["drive"]["source"], k.recorded ? "recorded column" : "given");
    EXPECT_EQ(json["active"]["distanceResponse"]["unit"], "nm/V");
    EXPECT_EQ(json["otherColumns"][0]["input"]["column"], "y");
    EXPECT_EQ(json["coupling"][0]["columns"][1], "y");
    const std::string text = summaryText(c);
    // 0.002 cycles per sample at 10 000 samples per second is the 20 Hz expected here, in both
    // cases.
    EXPECT_NE(text.find("Active calibration (stage driven at 20 Hz"), std::string::npos) << text;
    EXPECT_NE(text.find("coupling x–y: correlation"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace lighttrap::calibration
