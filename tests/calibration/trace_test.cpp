// Recorded traces: synthetic traces of a known trap sampled at a rate other than 1 recovered by
// every fluctuation method within its stated error, and the files read (CSV and .npy) or
// refused with a clear message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "calibration/analysis.hpp"
#include "calibration/calibrate.hpp"
#include "calibration/reports.hpp"
#include "calibration/trace_input.hpp"
#include "hand_made.hpp"

namespace lighttrap::calibration {
namespace {

using hand_made::sampledTrap;

// Each seed gives an independent trace of 65536 samples, about 65 s at 1000 Hz, and each method's
// estimate becomes a score z = (estimate − κ) / stated error. Judging the scores over all seeds
// tests the error bars as well as the values, which one trace within a few errors could not do.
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
        // An estimate without an error has no z, so it is skipped here rather than failed. The
        // loss still shows: known then falls short of the number of seeds and the assertion after
        // the loop stops the test.
        if (a.method != t.method || !a.stiffness.hasError()) continue;
        const double z = (a.stiffness.value - kappa) / a.stiffness.error;
        t.sumZ += z;
        t.sumZ2 += z * z;
        ++t.known;
      }
    }
    // A recorded position trace holds no applied force, so the force method must leave its
    // stiffness unknown instead of reporting a number.
    EXPECT_TRUE(c.force.stiffness.known() == false);
  }
  for (const Tally& t : tallies) {
    SCOPED_TRACE(t.method);
    // Exactly one usable estimate per seed is needed, because the means below divide by seeds and
    // not by known.
    ASSERT_EQ(t.known, seeds);
    // Unbiased (mean z within 3/√n of 0) and honest (mean z² near 1).
    EXPECT_LT(std::abs(t.sumZ / seeds), 3 / std::sqrt(double{seeds}));
    // Mean z² is the squared ratio of the true scatter to the stated error. The bounds let stated
    // errors be at most about 1.6 times too large (1/√0.4) or 1.4 times too small (√2). With 24
    // seeds the bound on the mean above is 3/√24 ≈ 0.61.
    EXPECT_GT(t.sumZ2 / seeds, 0.4);
    EXPECT_LT(t.sumZ2 / seeds, 2.0);
  }
}

TEST(RecordedTrace, JobsChangeNoByteOfTheResults) {
  // The methods run side by side with --jobs, and the drift and Allan variance made ahead on the
  // trace are made again once the spectrum finds a line: every output as with one job.
  std::vector<double> line = sampledTrap(0.02, 0.5, 1, 1 << 15, 4);
  // A sine with a period of 140 samples and an amplitude of 8 adds a variance of 32 to a trap
  // whose own is 0.5/0.02 = 25, strong enough to be found as a line and so to force the second
  // pass.
  for (std::size_t n = 0; n < line.size(); ++n) {
    line[n] += 8 * std::sin(2 * M_PI * static_cast<double>(n) / 140);
  }
  const struct {
    const char* name;
    std::vector<double> trace;
    const char* model;
    bool lines;
  } cases[] = {
      {"plain, every model tried", sampledTrap(40, 2.5, 1000, 1 << 15, 3), "auto", false},
      {"with a line", line, "auto", true},
      {"one model", sampledTrap(40, 2.5, 1000, 1 << 14, 5), "photodiode", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.input = "synthetic";
    // The line case was made at rate 1 but is analysed at 1000 as well. That only rescales its
    // times, which does not matter here since the two runs are compared with each other and not
    // with a known κ.
    o.sampleRate = 1000;
    o.spectrumModel = c.model;
    std::string outputs[2];
    for (int k = 0; k < 2; ++k) {
      // The first run uses one job and is the reference; the second uses three, so that methods
      // can overlap.
      o.jobs = k == 0 ? 1 : 3;
      const Calibration cal = analyseTrace(o, c.trace, "x");
      // Checks that the case takes the path it is named for. If no line were found in the second
      // case, equal outputs would say nothing about the methods that are run again.
      ASSERT_EQ(cal.spectrum.lines.empty(), !c.lines);
      // Joining the text, JSON, spectrum and histogram makes one string to compare, so a change in
      // the last digit of any of them fails the case.
      outputs[k] =
          summaryText(cal) + summaryJson(cal).dump() + spectrumCsv(cal) + histogramCsv(cal);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
  }
}

TEST(RecordedTrace, ALineIsTakenOutBeforeTheMethodsOnTheTraceItself) {
  // A strong cadence (as the single beam's reflections at 1/140 per step) on a known trap: it
  // holds more variance than the jitter and would pose as stiffness.
  constexpr double kappa = 0.02, diffusion = 0.5, amplitude = 8;
  // The trap relaxes over 1/κ = 50 samples, and its corner at κ/2π ≈ 0.0032 per sample lies below
  // the line at 1/140 ≈ 0.0071. The line therefore sits on the falling side of the spectrum, where
  // it stands out.
  std::vector<double> x = sampledTrap(kappa, diffusion, 1, 1 << 17, 4);
  for (std::size_t n = 0; n < x.size(); ++n) {
    x[n] += amplitude * std::sin(2 * M_PI * static_cast<double>(n) / 140);
  }
  Options o;
  o.input = "synthetic";
  const Calibration c = analyseTrace(o, x, "x");
  ASSERT_FALSE(c.spectrum.lines.empty());
  // The sine's variance is 8²/2 = 32, accepted from 28.8 to 35.2. The trap's is D/κ = 0.5/0.02 =
  // 25, accepted from 20 to 30. A line left in would give equipartition about 57 and fail the
  // second check.
  EXPECT_NEAR(c.spectrum.lineVariance, amplitude * amplitude / 2, 0.1 * amplitude * amplitude / 2);
  EXPECT_NEAR(c.equipartition.variance, diffusion / kappa, 0.2 * diffusion / kappa);
  // Unlike the many-seed test this is one trace, so each method is allowed four of its own errors.
  // The error must exist first, or the tolerance would have no meaning.
  for (const Agreement& a : c.agreement) {
    ASSERT_TRUE(a.stiffness.hasError()) << a.method;
    EXPECT_NEAR(a.stiffness.value, kappa, 4 * a.stiffness.error) << a.method;
  }
}

TEST(RecordedTrace, TheWindowAndLagFlagsRiseWhenTheirScansNeverSettle) {
  // Relaxation over 1/κ samples: 1/0.02 settles many times in 2^15 samples, 1/0.00025 not within
  // a quarter of them; two relaxations at once give an apparent drift rate that slides with the
  // lag, from the quick one's towards the slow one's, and never settles.
  constexpr std::size_t n = std::size_t{1} << 15;
  // Adds two traces sample by sample. The first is taken by value and becomes the result; the
  // second must be at least as long, as its length is not checked.
  const auto sum = [](std::vector<double> a, const std::vector<double>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    return a;
  };
  struct Case {
    const char* name;
    std::vector<double> trace;
    bool window, lag;
  };
  // In samples, the relaxation times are 50, 4000 and, for the sum, 5 and 200. A quarter of the
  // trace is 8192 samples, only about two of the slow trap's relaxations. The sum uses seeds 5 and
  // 6 so that its two motions are independent. Each case raises at most one flag, which shows that
  // the two scans are judged separately.
  const Case cases[] = {
      {"a quick trap", sampledTrap(0.02, 0.5, 1, n, 5), false, false},
      {"a trap slow for its trace", sampledTrap(0.00025, 0.5, 1, n, 5), true, false},
      {"two relaxations", sum(sampledTrap(0.2, 0.2, 1, n, 5), sampledTrap(0.005, 0.01, 1, n, 6)),
       false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Options o;
    o.input = "synthetic";
    const Calibration c = analyseTrace(o, k.trace, "x");
    // Returns a pointer into c.flags, or nullptr if no flag has that name, so it holds only while
    // c lives unchanged. Callers assert that it is not null before reading it: a flag must be
    // listed even when it is not raised.
    const auto flag = [&](const std::string& name) {
      const auto f = std::find_if(c.flags.begin(), c.flags.end(),
                                  [&](const Flag& g) { return g.name == name; });
      return f == c.flags.end() ? nullptr : &*f;
    };
    const Flag* window = flag("correlation window");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->raised, k.window);
    EXPECT_EQ(window->detail,
              k.window ? "the integrated time did not settle within a quarter of the trace"
                       : "the integrated time settled");
    const Flag* lag = flag("drift lag");
    ASSERT_NE(lag, nullptr);
    EXPECT_EQ(lag->raised, k.lag);
    // The lag is picked by the scan from the data, so the expected text is built from the estimate
    // itself; only the wording after the number depends on the case.
    const std::string lagText = "lag " + std::to_string(c.drift.estimate.lag) +
                                (k.lag ? " samples: the apparent rate never settled over the scan"
                                       : " samples, where the apparent rate has settled");
    EXPECT_EQ(lag->detail, lagText);
    // The same sentences must reach the printed summary, as a reader of the text alone would
    // otherwise miss the warning.
    const std::string text = summaryText(c);
    EXPECT_NE(text.find(window->detail), std::string::npos) << text;
    EXPECT_NE(text.find(lagText), std::string::npos) << text;
  }
}

TEST(RecordedTrace, AFitRangeThatMissesTheCornerIsFlagged) {
  constexpr double kappa = 40, fs = 1000;  // a corner at κ/2π ≈ 6.4 Hz
  const std::vector<double> x = sampledTrap(kappa, 2.5, fs, 1 << 16, 7);
  struct Case {
    const char* name;
    std::optional<std::pair<double, double>> range;
    bool raised;
  };
  // The corner at 6.4 Hz lies inside 1–60 Hz but below 20–100 Hz and above 0.2–4 Hz. On the tail
  // alone, or on the flat top alone, the fit has no bend to place, so it cannot fix κ and the
  // diffusion separately.
  const Case cases[] = {
      {"chosen from the data", {}, false},
      {"around the corner", std::pair{1.0, 60.0}, false},
      {"far above it: the 1/f² tail alone", std::pair{20.0, 100.0}, true},

      {"below it: the flat top alone", std::pair{0.2, 4.0}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Options o;
    o.input = "synthetic";
    o.sampleRate = fs;
    // Both limits are set together or left at their defaults, which lets the analysis choose the
    // range.
    if (k.range) o.fitMinFrequency = k.range->first, o.fitMaxFrequency = k.range->second;
    const Calibration c = analyseTrace(o, x, "x");
    // The fit must succeed even where the flag is expected: the flag marks a fit that converged on
    // a range that says little about κ, which is a different matter from a fit that failed.
    ASSERT_TRUE(c.spectrum.fit.valid) << c.spectrum.fit.points;
    const auto f = std::find_if(c.flags.begin(), c.flags.end(),
                                [](const Flag& g) { return g.name == "spectrum range"; });
    ASSERT_NE(f, c.flags.end());
    EXPECT_EQ(f->raised, k.raised) << f->detail << "; κ " << c.spectrum.stiffness.value;
  }
}

class TraceFile : public ::testing::Test {
 protected:
  // The directory carries the test's name, so that one test's cleanup does not delete files
  // another test of the same run is using. GoogleTest builds the fixture while its test is
  // current, which is why current_test_info can be read in a member initialiser.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("lighttrap-trace-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = (dir / name).string();
    // Binary mode keeps CR, NUL and .npy bytes as given. The stream is a temporary, destroyed at
    // the end of this statement, so the content is flushed and the file closed before the path is
    // returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string npy(const std::string& descr, const std::string& shape,
                         const std::vector<double>& values, int version = 1) {
    // Builds a .npy file in memory: magic, version, header length, header text, then the values.
    // The shape is written as given and is not compared with the number of values, which lets
    // tests make files whose header and data disagree.
    std::string header =
        "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
    // Bytes before the header text: 6 of magic, 2 of version, and a length of 2 bytes in version 1
    // or 4 in version 2. Spaces then pad the header until the data starts on a multiple of 64. For
    // "<f8" and "(3,)" the text is 57 characters; with prefix and newline that makes 68, so 60
    // spaces bring the data to offset 128. The helpers that edit a header rely on this padding.
    const std::size_t prefix = version == 1 ? 10 : 12;
    while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
    header += '\n';
    // The explicit length keeps exactly the six magic bytes. The two characters added after it are
    // the major version and a minor version of 0.
    std::string out = std::string("\x93NUMPY", 6) + static_cast<char>(version) + '\0';
    const auto n = static_cast<std::uint32_t>(header.size());
    out += static_cast<char>(n & 0xFFU);
    out += static_cast<char>((n >> 8U) & 0xFFU);
    // Version 2 has a four-byte length, low byte first. These headers are far shorter than 65536
    // bytes, so the upper two bytes are zero.
    if (version != 1) out += std::string(2, '\0');
    out += header;
    for (double v : values) {
      // Any descr other than "<f8" is written as 4-byte floats. Shifting the bits out from the
      // lowest byte gives little-endian data whatever the byte order of the machine running the
      // test.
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

/// `content` as a stream that gives one byte per read and has no size to check.
TraceBytes trickle(const std::string& content, const std::string& name) {
  TraceBytes b;
  b.name = name;
  // The name decides the format: a .npy suffix marks it as such, while "-" has no suffix and asks
  // for the format to be found from the first bytes.
  b.npyByName = name.ends_with(".npy");
  b.sniff = name == "-";
  // The closure owns a copy of the content and its position, so it can outlive the string it was
  // made from. A return of 0 means the end; otherwise one byte is given however many were asked
  // for, which puts a read boundary between every two bytes.
  b.read = [content, at = std::size_t{0}](char* buffer, std::size_t n) mutable -> std::ptrdiff_t {
    if (at == content.size() || n == 0) return 0;
    *buffer = content[at++];
    return 1;
  };
  return b;
}

/// The file with its fortran_order field replaced by `order` (empty: the field left out).
std::string withOrder(std::string npy, const std::string& order) {
  // Must match the text npy() writes, including the trailing comma and space, or find would not
  // locate it and replace would throw.
  const std::string field = "'fortran_order': False, ";
  const std::size_t at = npy.find(field);
  const std::string by = order.empty() ? std::string() : "'fortran_order': " + order + ", ";
  // The replacement is filled with spaces to the old width, so the header length stored in the
  // file stays right: "True" needs one space, "Maybe" none, and a field left out becomes all
  // spaces. An order longer than "False" does not fit.
  npy.replace(at, field.size(), by + std::string(field.size() - by.size(), ' '));
  return npy;
}
/// The file with its shape replaced by `shape`, padded to the same header length.
std::string claim(std::string npy, const std::string& shape) {
  // The 9 skips "'shape': " itself, so at is the opening bracket and end is one past the closing
  // one.
  const std::size_t at = npy.find("'shape': ") + 9;
  const std::size_t end = npy.find(')', at) + 1;
  npy.replace(at, end - at, shape);
  // The header length must not change, so the characters gained are taken from the padding just
  // before the newline: "(1,)" to "(100000000,)" adds 8, and 8 spaces go. The new shape must be no
  // shorter than the old, as the difference is unsigned, and the padding must have room for it.
  npy.erase(npy.find('\n') - (shape.size() - (end - at)), shape.size() - (end - at));
  return npy;
}
std::string bigEndian(std::string npy) {
  // Only the declared type changes; the value bytes stay as they were. That is enough for a test
  // that expects refusal on the declaration alone.
  return npy.replace(npy.find("<f8"), 1, ">");
}
/// The file cut `bytes` into its data.
std::string cut(const std::string& npy, std::size_t bytes) {
  // The first newline ends the padded header, so bytes counts from the start of the data. Cutting
  // at 9 leaves one whole 8-byte value and one byte of the next, hence "ends after 1 of 3".
  return npy.substr(0, npy.find('\n') + 1 + bytes);
}

TEST_F(TraceFile, ReadsTheColumnsAndFormatsItShould) {
  struct Case {
    const char* name;
    std::string file, content;
    std::optional<std::string> column;
    std::string expectColumn;
    std::vector<double> expect;
  };
  // The cases cover how a column is picked (beadX, then x, or the name asked for), which delimiter
  // is in use when quoted cells hold another, and where lines end. With one column, Fortran and C
  // order store the values alike, so such a file can be read.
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
      {"npy in Fortran order, one column",
       "f.npy",
       withOrder(npy("<f8", "(2, 1)", {1, 2}), "True"),
       {},
       "npy",
       {1, 2}},
      {"a spreadsheet's CSV UTF-8: a byte-order mark",
       "g.csv",
       "\xEF\xBB\xBFx,y\n1,2\n3,4\n",
       {},
       "x",
       {1, 3}},
      {"a quoted header cell holding the delimiter",
       "h.csv",
       "\"time, s\",\"x, um\",x\n0,5,1\n1,6,2\n",
       "x, um",
       "x, um",
       {5, 6}},
      {"a quote in a quoted cell, and cells around it",
       "i.csv",
       "\"say \"\"hi\"\"\" ; pos\n\"a;b\" ; 7\n c ; \"8\"\n",
       "pos",
       "pos",
       {7, 8}},
      {"semicolons, with a comma in a quoted header cell",
       "h2.csv",
       "\"time, s\";x\n0.5;1\n",
       {},
       "x",
       {1}},
      {"CR-only line ends, a blank line and a comment",
       "j.csv",
       "x\r1\r\r# note\r2\r",
       {},
       "x",
       {1, 2}},
      {"tabs with spaces in the names", "k.csv", "t\tbead x\n0\t1.5\n", "bead x", "bead x", {1.5}},
      {"no line end after the last line", "l.csv", "x\n1\n2", {}, "x", {1, 2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The last argument is the fewest samples accepted. It is 1 here because some cases hold a
    // single row.
    const RecordedTrace t = readTrace(write(k.file, k.content), k.column, 1);
    EXPECT_EQ(t.column, k.expectColumn);
    // The comparison is exact: text must be parsed to the nearest double, and 0.5 and 4 pass
    // through float32 without loss.
    EXPECT_EQ(t.values, k.expect);
    // A pipe may give a byte at a time: a line end, a mark or a value split between reads.
    const RecordedTrace s = readTrace(trickle(k.content, k.file), k.column, 1);
    EXPECT_EQ(s.column, k.expectColumn);
    EXPECT_EQ(s.values, k.expect);
  }
}

TEST_F(TraceFile, BadFilesStopWithExitTwoAndSayWhy) {
  struct Case {
    const char* name;
    std::string file, content;
    std::optional<std::string> column;
    std::string says;
  };
  // Messages count CSV lines from 1 with the header included, but .npy values from 0, so an
  // infinity in second place is "value 1". In the NUL case the octal escape takes three digits,
  // leaving "1", NUL, "2" in the cell. The claim of 100000000 values is below the limit of
  // 536870912 samples, so it is the file's size that refutes it; 2147483648 is above that limit
  // and is refused for it.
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
      {"two signs", "l.csv", "x\n1\n+-319\n", {}, "line 3: \"+-319\" is not a finite number"},
      {"a column named twice",
       "m.csv",
       "x,t,x\n1,2,3\n",
       {},
       "names the column \"x\" twice (columns 1 and 3)"},
      {"a quote not closed in the header",
       "n.csv",
       "\"x,y\n1,2\n",
       {},
       "line 1: a quote in the header not closed"},
      {"text after a closing quote", "o.csv", "x\n\"1\"2\n", {}, "line 2: a quote not closed"},
      {"escape bytes in a cell",
       "p.csv",
       "x\n\x1b[31m\x07\n",
       {},
       "line 2: \"\\x1b[31m\\x07\" is not"},
      {"a NUL in a cell", "q.csv", std::string("x\n1\0002\n", 6), {}, "\"1\\x002\" is not"},
      {"npy header claims more than the file holds",
       "r.npy",
       claim(npy("<f8", "(1,)", {1}), "(100000000,)"),
       {},
       "the header says 100000000 values (800000000 bytes) and 8 bytes follow it"},
      {"npy header claims more than a trace may hold",
       "s.npy",
       claim(npy("<f8", "(1,)", {1}), "(2147483648,)"),
       {},
       "2147483648 samples, more than the 536870912"},
      {"npy float64 not finite",
       "w.npy",
       npy("<f8", "(3,)", {1, std::numeric_limits<double>::infinity(), 3}),
       {},
       "value 1 is not finite"},
      {"npy float32 not finite",
       "x.npy",
       npy("<f4", "(3,)", {1, 2, std::numeric_limits<double>::quiet_NaN()}),
       {},
       "value 2 is not finite"},
      {"npy data past its shape",
       "t.npy",
       npy("<f8", "(2,)", {1, 2, 3}),
       {},
       "data past its shape"},
      {"npy without fortran_order",
       "u.npy",
       withOrder(npy("<f8", "(2,)", {1, 2}), ""),
       {},
       "without fortran_order"},
      {"npy with a garbage fortran_order",
       "v.npy",
       withOrder(npy("<f8", "(2,)", {1, 2}), "Maybe"),
       {},
       "fortran_order \"Maybe\" is neither"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    try {
      // At least two samples are asked for, which is what makes the one-row file fail. The other
      // cases must report their own fault first, even those with a single value.
      readTrace(write(k.file, k.content), k.column, 2);
      ADD_FAILURE() << "read";
    } catch (const CalibrationError& e) {
      EXPECT_EQ(e.kind, CalibrationError::Kind::badInput);
      EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
      // Bytes from the file are quoted in the message, so control characters must appear as text
      // such as \x1b; a raw escape could change the terminal that shows it.
      EXPECT_EQ(std::string(e.what()).find('\x1b'), std::string::npos) << "a raw escape";
    }
    if (k.file.ends_with(".npy")) continue;  // a stream has no size to check a header by
    try {
      readTrace(trickle(k.content, k.file), k.column, 2);
      ADD_FAILURE() << "read as a stream";
    } catch (const CalibrationError& e) {
      EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
    }
  }
  Options o;
  o.input = (dir / "missing.csv").string();
  try {
    // Goes through calibrate rather than readTrace, so that the error for a file that cannot be
    // opened is shown to reach the outer entry point with its kind and the system's reason.
    calibrate(o, {});
    ADD_FAILURE() << "calibrated a missing file";
  } catch (const CalibrationError& e) {
    EXPECT_EQ(e.kind, CalibrationError::Kind::badInput);
    EXPECT_NE(std::string(e.what()).find("cannot be read: No such file or directory"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(TraceFile, TheSummaryNamesTheBytesItRestsOn) {
  // Two files one digit apart, their FNV-1a checksums computed independently.
  std::string csv = "x\n";
  // As 37 and 101 share no factor, any 101 successive rows hold each value from 0 to 100 once. The
  // data vary without a random generator, which keeps the bytes, and so the checksums, fixed.
  for (int i = 0; i < 400; ++i) csv += std::to_string((i * 37) % 101) + "\n";
  std::string changed = csv;
  // The newlines on both sides make this match the whole line "5" and not the end of "15". Only
  // the first such line changes, and the file keeps its length, so the checksum must depend on
  // content and not on size.
  changed.replace(changed.find("\n5\n"), 3, "\n6\n");
  struct Case {
    const char* name;
    const std::string* content;
    const char* checksum;
  };
  for (const Case& k : {Case{"as written", &csv, "fnv1a64:7f1cf7d69c57f641"},
                        Case{"one digit changed", &changed, "fnv1a64:67a916f406728d2e"}}) {
    Options o;
    // Both cases use the same file name, the second overwriting the first, so the differing
    // checksums can come only from the bytes.
    o.input = write("trace.csv", *k.content);
    const Calibration c = calibrate(o, {});
    EXPECT_EQ(c.inputChecksum, k.checksum) << k.name;
    EXPECT_EQ(summaryJson(c)["input"]["checksum"], k.checksum) << k.name;
  }
}

/// Sets (or with nullptr unsets) an environment variable for one scope, and puts it back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the test's one thread
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    // An empty old_ means the variable did not exist, which is not the same as having an empty
    // value: the first is unset again, the second is set back to "".
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would put the old value back a second time, possibly after a later change, so copying
  // is not allowed.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  // gmtime_r fills this local structure, not the shared one gmtime uses. The text has the same
  // form and whole-second precision as analysedAt, which lets the two be compared directly.
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

TEST(RecordedTrace, TheSummarySaysWhenItWasAnalysedOrTheDateFixed) {
  std::vector<double> x(400);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>((i * 37) % 101);
  const auto analysed = [&] {
    Recording r;
    // x is copied into each recording, because the lambda is called many times and gives its
    // recording away by move.
    r.columns.push_back({x, "x"});
    return analyseRecording(Options{}, std::move(r));
  };
  {
    // Removes any date set in the environment the tests run in, so that this block tests the
    // clock.
    const ScopedVariable unset("SOURCE_DATE_EPOCH", nullptr);
    // The clock is read before and after the analysis, and the recorded time must lie between.
    // Equality is allowed because all three are cut to whole seconds and the analysis may take
    // less than one.
    const std::string before = utcNow();
    const Calibration c = analysed();
    const std::string after = utcNow();
    // ISO 8601 in UTC compares as text.
    EXPECT_LE(before, c.analysedAt);
    EXPECT_LE(c.analysedAt, after);
    EXPECT_EQ(summaryJson(c)["analysedAt"], c.analysedAt);
  }
  struct Case {
    const char* epoch;
    const char* date;  ///< nullptr: refused
  };
  // Only plain decimal digits are taken: sign, fraction, trailing space, hexadecimal and the empty
  // string are refused, and an empty value does not count as unset. 253402300799 is the last
  // second of the year 9999, so one more would need a five-digit year. The twenty-digit number is
  // too large for 64 bits.
  const Case cases[] = {
      {"0", "1970-01-01T00:00:00Z"},
      {"1767312000", "2026-01-02T00:00:00Z"},
      {"253402300799", "9999-12-31T23:59:59Z"},
      {"253402300800", nullptr},
      {"", nullptr},
      {"-1", nullptr},
      {"1.5", nullptr},
      {"12 ", nullptr},
      {"0x10", nullptr},
      {"99999999999999999999", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("SOURCE_DATE_EPOCH=") + k.epoch);
    // Lives for one pass of the loop, so the variable is put back before the next case, also after
    // a refusal.
    const ScopedVariable fixed("SOURCE_DATE_EPOCH", k.epoch);
    if (k.date != nullptr) {
      const Calibration c = analysed();
      EXPECT_EQ(c.analysedAt, k.date);
      EXPECT_EQ(summaryJson(c)["analysedAt"], k.date);
      continue;
    }
    try {
      analysed();
      ADD_FAILURE() << "took it";
    } catch (const CalibrationError& e) {
      EXPECT_EQ(e.kind, CalibrationError::Kind::badInput);
      EXPECT_NE(std::string(e.what()).find("SOURCE_DATE_EPOCH"), std::string::npos) << e.what();
    }
  }
  // The model's runs are their seed's and options' alone: no date.
  EXPECT_FALSE(summaryJson(Calibration{}).contains("analysedAt"));
}

/// A source that never ends: `start`, then `pattern` over and over.
TraceBytes endless(std::string start, std::string pattern, std::string name = "endless") {
  TraceBytes b;
  b.name = std::move(name);
  b.sniff = true;
  b.read = [start, pattern, at = std::size_t{0}](char* buffer,
                                                 std::size_t n) mutable -> std::ptrdiff_t {
    // Fills the whole buffer and never returns 0, so only a limit in the reader can end the
    // reading. With start "x\n" and pattern "1\n", byte 5 is pattern[(5 − 2) % 2], a newline. The
    // pattern must not be empty, as its length is the divisor.
    for (std::size_t i = 0; i < n; ++i, ++at) {
      buffer[i] = at < start.size() ? start[at] : pattern[(at - start.size()) % pattern.size()];
    }
    return static_cast<std::ptrdiff_t>(n);
  };
  return b;
}

TEST_F(TraceFile, AMappedFileCutShortWhileReadStopsWithWhy) {
  // Its pages past the new end fault when read (SIGBUS): the reader says so, as of any file
  // that ends before its values.
  std::vector<double> values(8192, 0.5);
  const std::string path = write("cut.npy", npy("<f8", "(8192,)", values));
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The size is taken before the file is cut, as the reader must still believe the old length for
  // it to reach the lost pages.
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(map, MAP_FAILED);
  // Done after the mapping is made and its descriptor closed. The mapping survives the close, but
  // its pages past the new end no longer have a file behind them.
  std::filesystem::resize_file(path, 4096);
  TraceBytes b;
  b.name = path;
  b.npyByName = true;
  b.size = size;
  b.mapped = static_cast<const unsigned char*>(map);
  std::ifstream in(path, std::ios::binary);
  // Gives the reader the ordinary way to the bytes beside the mapping. The stream is captured by
  // reference, so b may only be read while in exists.
  b.read = [&in](char* buffer, std::size_t n) -> std::ptrdiff_t {
    in.read(buffer, static_cast<std::streamsize>(n));
    return in.gcount();
  };
  try {
    readTrace(b, {}, 2);
    ADD_FAILURE() << "read a file cut short";
  } catch (const CalibrationError& e) {
    EXPECT_EQ(e.kind, CalibrationError::Kind::badInput);
    EXPECT_NE(std::string(e.what()).find("ends before its 8192 values: the file was cut short"),
              std::string::npos)
        << e.what();
  }
  ::munmap(map, size);
  // Whole, a file read by its name (and mapped) gives every value.
  const std::string again = write("whole.npy", npy("<f8", "(8192,)", values));
  EXPECT_EQ(readTrace(again, {}, 2).values, values);
}

TEST_F(TraceFile, InputsWithoutEndOrPastTheirLimitsStop) {
  // Small limits reach each stop with a few bytes. The endless "1" lines hold 499 values within
  // 1000 bytes, past the 50 samples too, yet the message expected is the one about bytes.
  TraceLimits small;
  small.csvBytes = 1000;
  small.lineBytes = 100;
  small.samples = 50;
  struct Case {
    const char* name;
    TraceBytes bytes;
    TraceLimits limits;
    std::string says;
  };
  // With the "x" added after it the cell is 200001 bytes, under the default line limit of 1 MiB.
  // It is therefore refused as a number, and the message must show its first 40 characters and its
  // length instead of all of it.
  const std::string longCell(200000, '7');
  const Case cases[] = {
      {"zeros, no line end (/dev/zero)",
       endless("", std::string(1, '\0')),
       {},
       "line 1 is longer than 1 MiB"},
      {"a header, then lines without end (yes 1)", endless("x\n", "1\n", "yes"), small,
       "holds more than 1000 bytes, the most a CSV trace may"},
      {"a line past the limit", trickle("x\n" + std::string(150, '1') + "\n", "long.csv"), small,
       "line 2 is longer"},
      {"a stream's .npy that claims more than it sends",
       trickle(claim(npy("<f8", "(1,)", {1}), "(100000000,)"), "-"),
       {},
       "ends after 1 of 100000000 values"},
      {"a stream's .npy with data past its shape",
       trickle(npy("<f8", "(2,)", {1, 2, 3}), "-"),
       {},
       "data past its shape: more than the 2 values"},
      {"a cell of 200000 bytes",
       trickle("x\n" + longCell + "x\n", "wide.csv"),
       {},
       "\"" + std::string(40, '7') + "... (200001 bytes)\" is not"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    try {
      readTrace(k.bytes, {}, 2, k.limits);
      ADD_FAILURE() << "read";
    } catch (const CalibrationError& e) {
      EXPECT_EQ(e.kind, CalibrationError::Kind::badInput);
      EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
      EXPECT_LT(std::string(e.what()).size(), 200U) << "a message that floods the terminal";
    }
  }
  std::string many = "x\n";
  // Sixty rows make 122 bytes in short lines, within the byte and line limits, so only the limit
  // of 50 samples can stop this one.
  for (int i = 0; i < 60; ++i) many += "1\n";
  try {
    readTrace(trickle(many, "many.csv"), {}, 2, small);
    ADD_FAILURE() << "read past the samples' limit";
  } catch (const CalibrationError& e) {
    EXPECT_NE(std::string(e.what()).find("more than 50 samples"), std::string::npos) << e.what();
  }
  try {
    readTrace(dir.string(), {}, 2);
    ADD_FAILURE() << "read a directory";
  } catch (const CalibrationError& e) {
    EXPECT_NE(std::string(e.what()).find("a directory, not a trace file"), std::string::npos)
        << e.what();
  }
}

TEST_F(TraceFile, OptionsTheTraceCannotBearAreRefusedWithTheReason) {
  std::string csv = "x\n";
  for (double v : sampledTrap(0.05, 1, 1, 1000, 3)) csv += exactText(v) + "\n";
  const std::string trace = write("trace.csv", csv);
  const std::string constant = write(
      "constant.csv", "x\n" + [] {
        std::string rows;
        for (int i = 0; i < 300; ++i) rows += "2.5\n";
        return rows;
      }());
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*edit)(Options&);
    bool constant;
    std::string says;
  };
  // A lag or τ must be below the number of samples, as no pair of samples lies that far apart. The
  // trap's standard deviation is √(1/0.05) ≈ 4.5: scaled by 1e-300 its square underflows to zero,
  // and scaled by 1e308 it passes the largest double, about 1.8e308. The messages name the option
  // so that the user knows what to change.
  const Case cases[] = {
      {"a drift lag as long as the trace", [](Options& o) { o.driftLag = 1000; }, false,
       "--drift-lag: 1000 is not below the trace's 1000 samples"},
      {"an Allan τ longer than the trace", [](Options& o) { o.allanMinTau = 5000; }, false,
       "--allan-min-tau: 5000 is not below the trace's 1000 samples"},
      {"a scale that leaves nothing to square", [](Options& o) { o.scale = 1e-300; }, false,
       "standard deviation (after --scale 1e-300), "},
      {"a scale past a double", [](Options& o) { o.scale = 1e308; }, false,
       "(after --scale 1e+308) is beyond the range of a double"},
      {"a constant trace", [](Options&) {}, true, "the trace is constant"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Options o;
    o.input = k.constant ? constant : trace;
    k.edit(o);
    try {
      calibrate(o, {});
      ADD_FAILURE() << "calibrated";
    } catch (const CalibrationError& e) {
      EXPECT_EQ(e.kind, CalibrationError::Kind::badInput);
      EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
    }
  }
  // Just inside: the longest lag and a small but workable scale.
  Options o;
  o.input = trace;
  // 999 is the largest lag 1000 samples allow, with one pair left. A scale of 1e-60 gives a
  // variance near 2e-119, tiny but far above the smallest normal double, so the refusals above
  // must not reach this far.
  o.driftLag = 999;
  o.scale = 1e-60;
  EXPECT_NO_THROW(calibrate(o, {}));
}

TEST_F(TraceFile, CalibratesAFileScaledAndWritesItsTrace) {
  const std::vector<double> x = sampledTrap(0.02, 0.5, 1, 1 << 14, 9);
  std::string csv = "step,beadX\n";
  for (std::size_t i = 0; i < x.size(); ++i)
    csv += std::to_string(i) + "," + exactText(x[i]) + "\n";
  Options o;
  o.input = write("trace.csv", csv);
  o.scale = 0.1;
  // Needed for the traces checked below to be kept in the result and written out.
  o.saveTraces = true;
  const Calibration c = calibrate(o, {});
  EXPECT_TRUE(c.fromTrace);
  EXPECT_EQ(c.traceColumn, "beadX");
  // Scaling lengths by 0.1 scales the variance by 0.01, so D/κ = 25 becomes 0.25, accepted within
  // 30%.
  EXPECT_NEAR(c.jitter.x.variance, 0.01 * 0.5 / 0.02, 0.01 * 0.5 / 0.02 * 0.3);
  ASSERT_EQ(c.traces.size(), 1U);
  // The saved trace holds scaled positions. The tolerance is at the level of rounding, so this
  // also needs exactText to carry the value through the CSV without loss.
  EXPECT_NEAR(c.traces[0].second[5], 0.1 * x[5], 1e-15);
  const auto out = dir / "out";
  // The output directory is made here before writeOutputs is called; the traces folder below it is
  // not made by the test.
  std::filesystem::create_directories(out);
  std::string error;
  ASSERT_TRUE(writeOutputs(c, out.string(), error)) << error;
  std::ifstream saved(out / "traces" / "level-0.csv");
  std::string header;
  std::getline(saved, header);
  EXPECT_EQ(header, "time,beadX");
  const auto json = nlohmann::json::parse(std::ifstream(out / "summary.json"));
  EXPECT_TRUE(json["agreement"][0]["method"] == "spectrum");
  // Sections for measurements that a recorded trace does not include are left out of the JSON
  // altogether, not written as empty ones.
  EXPECT_FALSE(json.contains("forceCurve"));
  EXPECT_FALSE(json.contains("escape"));
}

TEST_F(TraceFile, ALongSpectrumIsWrittenAPartAtATimeAsItsWholeText) {
  // 9375 rows: a whole part of the writer's and a part of the rest, the header before them.
  const std::vector<double> x = sampledTrap(0.02, 0.5, 1, 150000, 13);
  Options o;
  o.input = "synthetic";
  const Calibration c = analyseTrace(o, x, "x");
  // Confirms that the spectrum is longer than one part: 150000 samples give 9375 rows, which is
  // 8192 and 1183 more. With fewer rows the comparison below could pass without the join between
  // parts being tested.
  ASSERT_EQ(spectrumRows(c), 9375U);
  const auto out = dir / "long";
  std::filesystem::create_directories(out);
  std::string error;
  ASSERT_TRUE(writeOutputs(c, out.string(), error)) << error;
  std::ifstream written(out / "spectrum.csv", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(written), {}};
  // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not two texts of
  // thousands of lines.
  EXPECT_TRUE(text == spectrumCsv(c)) << text.size() << " bytes against " << spectrumCsv(c).size();
  std::string part;
  // The range is half open, so this asks for rows 8192 and 8193. Starting past row 0 must leave
  // out the header, or it would appear again in the middle of the file at each new part.
  appendSpectrumCsv(c, 8192, 8194, part);
  EXPECT_EQ(std::count(part.begin(), part.end(), '\n'), 2) << "two rows, no header: " << part;
}

}  // namespace
}  // namespace lighttrap::calibration
