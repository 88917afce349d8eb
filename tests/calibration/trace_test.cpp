// Recorded traces: synthetic traces of a known trap sampled at a rate other than 1 recovered by
// every fluctuation method within its stated error, and the files read (CSV and .npy) or
// refused with a clear message.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "calibration/calibrate.hpp"
#include "calibration/trace_input.hpp"
#include "hand_made.hpp"

namespace lighttrap::calibration {
namespace {

using hand_made::sampledTrap;

TEST(RecordedTrace, EveryMethodRecoversAKnownTrapWithinItsError) {
  constexpr double kappa = 40, diffusion = 2.5, fs = 1000;  // 1/s, µm²/s, Hz
  constexpr int seeds = 24;
  Options o;
  o.input = "synthetic";
  o.sampleRate = fs;
  struct Tally {
    const char* method;
    double sumZ = 0, sumZ2 = 0;
    int known = 0;
  };
  Tally tallies[] = {{"spectrum"}, {"drift"}, {"allan"}, {"equipartition"}};
  for (int seed = 1; seed <= seeds; ++seed) {
    const Calibration c = analyseTrace(o, sampledTrap(kappa, diffusion, fs, 1 << 16, seed), "x");
    ASSERT_TRUE(c.spectrum.diffusion.hasError());
    for (Tally& t : tallies) {
      for (const Agreement& a : c.agreement) {
        if (a.method != t.method || !a.stiffness.hasError()) continue;
        const double z = (a.stiffness.value - kappa) / a.stiffness.error;
        t.sumZ += z;
        t.sumZ2 += z * z;
        ++t.known;
      }
    }
    EXPECT_TRUE(c.force.stiffness.known() == false);
  }
  for (const Tally& t : tallies) {
    SCOPED_TRACE(t.method);
    ASSERT_EQ(t.known, seeds);
    // Unbiased (mean z within 3/√n of 0) and honest (mean z² near 1).
    EXPECT_LT(std::abs(t.sumZ / seeds), 3 / std::sqrt(double{seeds}));
    EXPECT_GT(t.sumZ2 / seeds, 0.4);
    EXPECT_LT(t.sumZ2 / seeds, 2.0);
  }
}

TEST(RecordedTrace, ALineIsTakenOutBeforeTheMethodsOnTheTraceItself) {
  // A strong cadence (as the single beam's reflections at 1/140 per step) on a known trap: it
  // holds more variance than the jitter and would pose as stiffness.
  constexpr double kappa = 0.02, diffusion = 0.5, amplitude = 8;
  std::vector<double> x = sampledTrap(kappa, diffusion, 1, 1 << 17, 4);
  for (std::size_t n = 0; n < x.size(); ++n) {
    x[n] += amplitude * std::sin(2 * M_PI * static_cast<double>(n) / 140);
  }
  Options o;
  o.input = "synthetic";
  const Calibration c = analyseTrace(o, x, "x");
  ASSERT_FALSE(c.spectrum.lines.empty());
  EXPECT_NEAR(c.spectrum.lineVariance, amplitude * amplitude / 2, 0.1 * amplitude * amplitude / 2);
  EXPECT_NEAR(c.equipartition.variance, diffusion / kappa, 0.2 * diffusion / kappa);
  for (const Agreement& a : c.agreement) {
    ASSERT_TRUE(a.stiffness.hasError()) << a.method;
    EXPECT_NEAR(a.stiffness.value, kappa, 4 * a.stiffness.error) << a.method;
  }
}

class TraceFile : public ::testing::Test {
 protected:
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("lighttrap-trace-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string npy(const std::string& descr, const std::string& shape,
                         const std::vector<double>& values, int version = 1) {
    std::string header =
        "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
    const std::size_t prefix = version == 1 ? 10 : 12;
    while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
    header += '\n';
    std::string out = std::string("\x93NUMPY", 6) + static_cast<char>(version) + '\0';
    const auto n = static_cast<std::uint32_t>(header.size());
    out += static_cast<char>(n & 0xFFU);
    out += static_cast<char>((n >> 8U) & 0xFFU);
    if (version != 1) out += std::string(2, '\0');
    out += header;
    for (double v : values) {
      if (descr == "<f8") {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int k = 0; k < 8; ++k) out += static_cast<char>((bits >> (8U * k)) & 0xFFU);
      } else {
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
        for (int k = 0; k < 4; ++k) out += static_cast<char>((bits >> (8U * k)) & 0xFFU);
      }
    }
    return out;
  }
};

TEST_F(TraceFile, ReadsTheColumnsAndFormatsItShould) {
  struct Case {
    const char* name;
    std::string file, content;
    std::optional<std::string> column;
    std::string expectColumn;
    std::vector<double> expect;
  };
  const Case cases[] = {
      {"the headless tool's trace: beadX by default",
       "a.csv",
       "step,stepCount,beadX,beadY\n1,1,320.5,240\n2,2,320.25,240.5\n",
       {},
       "beadX",
       {320.5, 320.25}},
      {"an export with comments, x, CRLF and quotes",
       "b.csv",
       "# exported\r\n\"t\",\"x\"\r\n0,1.5\r\n0.001,+2e-3\r\n",
       {},
       "x",
       {1.5, 0.002}},
      {"comments among and after the values, indented or not",
       "f.csv",
       "# a, comment; with\tevery delimiter\nx\n1\n# paused\n2\n  # resumed\n\n3\n#end\n",
       {},
       "x",
       {1, 2, 3}},
      {"a named column, semicolons",
       "c.csv",
       "time;pos;other\n0;7;1\n1;8;1\n",
       "pos",
       "pos",
       {7, 8}},
      {"npy float64 v1", "d.npy", npy("<f8", "(3,)", {1.25, -2, 3}), {}, "npy", {1.25, -2, 3}},
      {"npy float32 v2, one column",
       "e.npy",
       npy("<f4", "(2, 1)", {0.5, 4}, 2),
       {},
       "npy",
       {0.5, 4}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const RecordedTrace t = readTrace(write(k.file, k.content), k.column, 1);
    EXPECT_EQ(t.column, k.expectColumn);
    EXPECT_EQ(t.values, k.expect);
  }
}

std::string bigEndian(std::string npy) {
  return npy.replace(npy.find("<f8"), 1, ">");
}
/// The file cut `bytes` into its data.
std::string cut(const std::string& npy, std::size_t bytes) {
  return npy.substr(0, npy.find('\n') + 1 + bytes);
}

TEST_F(TraceFile, BadFilesStopWithExitTwoAndSayWhy) {
  struct Case {
    const char* name;
    std::string file, content;
    std::optional<std::string> column;
    std::string says;
  };
  const Case cases[] = {
      {"no such column", "a.csv", "t,y\n0,1\n", "pos", "no column \"pos\""},
      {"no default column", "b.csv", "t,y\n0,1\n", {}, "no beadX or x column"},
      {"not a number", "c.csv", "x\n1\nabc\n", {}, "line 3: \"abc\" is not a finite number"},
      {"not finite", "d.csv", "x\n1\nnan\n", {}, "line 3"},
      {"a short row", "e.csv", "t,x\n0,1\n1\n", {}, "line 3 has no x cell"},
      {"empty", "f.csv", "", {}, "no header line"},
      {"too few samples", "g.csv", "x\n1\n", {}, "1 samples: at least 2"},
      {"npy big-endian",
       "h.npy",
       bigEndian(npy("<f8", "(1,)", {1})),
       {},
       "'>f8': only little-endian"},
      {"npy two columns", "i.npy", npy("<f8", "(1, 2)", {1, 2}), {}, "one trace"},
      {"npy truncated", "j.npy", cut(npy("<f8", "(3,)", {1, 2, 3}), 9), {}, "ends after 1 of 3"},
      {"not npy", "k.npy", "hello", {}, "not a .npy file"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    try {
      readTrace(write(k.file, k.content), k.column, 2);
      ADD_FAILURE() << "read";
    } catch (const CalibrationError& e) {
      EXPECT_EQ(e.kind, CalibrationError::Kind::badInput);
      EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
    }
  }
  Options o;
  o.input = (dir / "missing.csv").string();
  try {
    calibrate(o, {});
    ADD_FAILURE() << "calibrated a missing file";
  } catch (const CalibrationError& e) {
    EXPECT_EQ(e.kind, CalibrationError::Kind::badInput);
    EXPECT_NE(std::string(e.what()).find("cannot be read: No such file or directory"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(TraceFile, CalibratesAFileScaledAndWritesItsTrace) {
  const std::vector<double> x = sampledTrap(0.02, 0.5, 1, 1 << 14, 9);
  std::string csv = "step,beadX\n";
  for (std::size_t i = 0; i < x.size(); ++i)
    csv += std::to_string(i) + "," + exactText(x[i]) + "\n";
  Options o;
  o.input = write("trace.csv", csv);
  o.scale = 0.1;
  o.saveTraces = true;
  const Calibration c = calibrate(o, {});
  EXPECT_TRUE(c.fromTrace);
  EXPECT_EQ(c.traceColumn, "beadX");
  EXPECT_NEAR(c.jitter.x.variance, 0.01 * 0.5 / 0.02, 0.01 * 0.5 / 0.02 * 0.3);
  ASSERT_EQ(c.traces.size(), 1U);
  EXPECT_NEAR(c.traces[0].second[5], 0.1 * x[5], 1e-15);
  const auto out = dir / "out";
  std::filesystem::create_directories(out);
  std::string error;
  ASSERT_TRUE(writeOutputs(c, out.string(), error)) << error;
  std::ifstream saved(out / "traces" / "level-0.csv");
  std::string header;
  std::getline(saved, header);
  EXPECT_EQ(header, "time,beadX");
  const auto json = nlohmann::json::parse(std::ifstream(out / "summary.json"));
  EXPECT_TRUE(json["agreement"][0]["method"] == "spectrum");
  EXPECT_FALSE(json.contains("forceCurve"));
  EXPECT_FALSE(json.contains("escape"));
}

}  // namespace
}  // namespace lighttrap::calibration
