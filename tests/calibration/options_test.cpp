// The calibration's options: number readers that refuse rather than wrap, value lists with one
// cap, the checks every front end shares, and canonical arguments that read back as themselves.
#include "calibration/options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "calibrate_tool/command_line.hpp"

namespace lighttrap::calibration {
namespace {

using calibrate_tool::parseOptions;
using calibrate_tool::ParseResult;

TEST(ValueList, RangesLandOnTheirEndAndKeepZeroExact) {
  struct Case {
    const char* text;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"0:0.1:0.3", {0, 0.1, 0.2, 0.3}},  // 0 + 3 * 0.1 would be 0.30000000000000004
      {"-0.025:0.005:0.025",
       {-0.025, -0.02, -0.015, -0.01, -0.005, 0, 0.005, 0.01, 0.015, 0.02, 0.025}},
      {"0:0.3:1", {0, 0.3, 0.6, 0.8999999999999999}},  // does not land on 1: stops before it
      {" 1 , 2:1:3,", {1, 2, 3}},
      {"+0.5,-1e-3", {0.5, -0.001}},
  };
  for (const Case& c : cases) {
    std::vector<double> values;
    std::string error;
    ASSERT_TRUE(parseValueList(c.text, values, error)) << c.text << ": " << error;
    ASSERT_EQ(values.size(), c.values.size()) << c.text;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i + 1 == values.size() || c.values[i] == 0) {
        EXPECT_EQ(values[i], c.values[i]) << c.text << " value " << i;  // ends and zero exact
      } else {
        EXPECT_NEAR(values[i], c.values[i], 1e-15) << c.text << " value " << i;
      }
    }
    if (std::string(c.text) == "-0.025:0.005:0.025") {
      EXPECT_FALSE(std::signbit(values[5]));
    }
  }
}

TEST(ValueList, RefusesWithTheReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"0.01,0:1e-300:0.02", "more than 1000 values"},  // a count past any integer
      {"0:1e-300:1", "more than 1000 values"},
      {"0:0.01:4,-4:0.01:0,0:0.01:3", "more than 1000 values"},  // each alone would pass
      {"-1e308:1e-3:1e308", "more than 1000 values"},            // a span past a double
      {"0:0:1", "needs a positive step"},
      {"0:-1:1", "needs a positive step"},
      {"1:0.1:0", "runs backwards"},
      {"0:nan:1", "is not a range FROM:STEP:TO"},
      {"0:1", "is not a range FROM:STEP:TO"},
      {"nan", "'nan' is not a number"},
      {"inf", "'inf' is not a number"},
      {"1e400", "beyond the range of a double"},
      {"0x10", "is not a number"},
      {"+-319", "'+-319' is not a number"},  // a number has one sign
      {"++1", "'++1' is not a number"},
      {",", "has no values"},
      {"", "has no values"},
  };
  for (const Case& c : cases) {
    std::vector<double> values;
    std::string error;
    EXPECT_FALSE(parseValueList(c.text, values, error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
  }
  std::vector<double> values;
  std::string error;
  EXPECT_TRUE(parseValueList("0:0.001:0.999", values, error)) << error;
  EXPECT_EQ(values.size(), 1000U);
  EXPECT_FALSE(parseValueList("0:0.001:0.999,1", values, error));
}

TEST(WholeNumbers, RefuseSignsFractionsAndValuesPastTheirRange) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"1000", true, 1000},
      {"007", true, 7},
      {"-1", false, 0},
      {"+1", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {" 5", false, 0},
      {"", false, 0},
      {"1073741825", false, 0},
      {"9223372036854775808", false, 0},   // 2^63
      {"18446744073709551616", false, 0},  // 2^64: past the type itself
  };
  for (const Case& c : cases) {
    std::uint64_t v = 99;
    std::string error;
    EXPECT_EQ(parseWhole(c.text, 0, kMaxSteps, v, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      EXPECT_NE(error.find("0 to 1073741824"), std::string::npos) << error;
    }
  }
  std::int64_t s = 0;
  std::string error;
  EXPECT_TRUE(parseSignedWhole("-200", -200, 200, s, error));
  EXPECT_EQ(s, -200);
  for (const char* text : {"-201", "-", "--1", "2.0", "-9223372036854775809"}) {
    EXPECT_FALSE(parseSignedWhole(text, -200, 200, s, error)) << text;
  }
}

TEST(ReadableNumber, IsShortAndExact) {
  EXPECT_EQ(readableNumber(1e-10), "1e-10");
  EXPECT_EQ(readableNumber(0.01), "0.01");
  EXPECT_EQ(readableNumber(std::numeric_limits<double>::max()), "1.7976931348623157e+308");
  EXPECT_EQ(readableNumber(std::nan("")), "nan");
}

// A refused value is echoed as the tools echo user text: every byte outside printable ASCII
// escaped, the quote and the backslash too, and a long one cut with its length.
TEST(ReadableNumber, RefusalsEchoTheValueEscapedAndCut) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"\x1b[31m", "'\\x1b[31m' is not a number"},
      {"\xc3\xa9\x9b", "'\\xc3\\xa9\\x9b' is not a number"},
      {"1'\\2", "'1\\'\\\\2' is not a number"},
      {std::string(100, 'x'), "'" + std::string(40, 'x') + "'... (100 bytes) is not a number"},
  };
  for (const Case& c : cases) {
    double v = 0;
    std::string error;
    EXPECT_FALSE(parseReal(c.text, v, error));
    EXPECT_EQ(error, c.message);
  }
}

Options validModel() {
  Options o;
  o.out = "out";
  o.forces = defaultForces('x');
  o.planWidthPresses = {0};
  return o;
}

TEST(ValidateOptions, NamesTheFirstBadValue) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    void (*edit)(Options&);
    const char* message;
  };
  // A front end that sets the fields directly gets the same refusals as the command line.
  static double bad;
  const Case cases[] = {
      {"NaN ramp rate", [](Options& o) { o.rampRate = bad; }, "--ramp-rate: nan is not in"},
      {"NaN ramp limit", [](Options& o) { o.rampLimit = bad; }, "--ramp-limit: nan"},
      {"NaN precision", [](Options& o) { o.precision = bad; }, "--precision: nan"},
      {"NaN fit force", [](Options& o) { o.fitMaxForce = bad; }, "--fit-max-force: nan"},
      {"NaN width", [](Options& o) { o.setup.beamWidth = bad; }, "--beam-width: nan"},
      {"NaN force", [](Options& o) { o.forces.push_back(bad); }, "--forces: nan"},
      {"tiny ramp rate", [](Options& o) { o.rampRate = 1e-10; },
       "--ramp-rate: 1e-10 is not in the range 1e-09 to 0.01"},
      {"no forces", [](Options& o) { o.forces.clear(); }, "--forces: no force levels"},
      {"settle past the cap", [](Options& o) { o.settle = ~std::uint64_t{0}; },
       "--settle: 18446744073709551615 is not in the range 0 to 1073741824"},
      {"too few steps", [](Options& o) { o.steps = 10; }, "--steps: 10"},
      {"lag past the trace", [](Options& o) { o.driftLag = o.steps; }, "is not below --steps"},
      {"zero τ", [](Options& o) { o.allanMinTau = 0; }, "--allan-min-tau: 0"},
      {"no jobs", [](Options& o) { o.jobs = 0; }, "--jobs: 0"},
      {"height", [](Options& o) { o.setup.beamHeight = 201; }, "--beam-height: 201"},
      {"width and presses", [](Options& o) { o.setup.beamWidth = 1, o.setup.widthPresses = 2; },
       "do not go together"},
      {"repeats without a plan", [](Options& o) { o.repeats = 2; }, "--repeats needs --plan"},
      {"widths without a plan",
       [](Options& o) {
         o.planWidthPresses = {0, 1};
       },
       "needs --plan"},
      {"twice the same width",
       [](Options& o) {
         o.plan = true, o.planWidthPresses = {1, 1};
       },
       "listed twice"},
      {"seeds past 2^32", [](Options& o) { o.plan = true, o.seed = 0xFFFFFFFFU, o.repeats = 2; },
       "would pass 4294967295"},
      {"sample rate without input", [](Options& o) { o.sampleRate = 2; }, "needs --input"},
      {"scale without input", [](Options& o) { o.scale = 2; }, "--scale needs --input"},
      {"input with forces", [](Options& o) { o.input = "t.csv"; }, "takes no --forces"},
      {"input and traces",
       [](Options& o) { o.input = "t.csv", o.forces.clear(), o.saveTraces = true; },
       "--save-traces"},
      {"denormal sample rate",
       [](Options& o) { o.input = "t.csv", o.forces.clear(), o.sampleRate = 5e-324; },
       "--sample-rate: 5e-324 is below 1e-09"},
      {"NaN sample rate",
       [](Options& o) { o.input = "t.csv", o.forces.clear(), o.sampleRate = bad; },
       "--sample-rate: nan is not positive"},
      {"infinite scale",
       [](Options& o) {
         o.input = "t.csv", o.forces.clear();
         o.scale = std::numeric_limits<double>::infinity();
       },
       "--scale: inf is beyond"},
      {"exposure without input", [](Options& o) { o.exposureFrame = true; },
       "--exposure needs --input"},
      {"bead without input", [](Options& o) { o.beadDiameter = 1; }, "need --input"},
      {"NaN bead", [](Options& o) { o.input = "t.csv", o.forces.clear(), o.beadDiameter = bad; },
       "--bead-diameter: nan"},
      {"NaN temperature",
       [](Options& o) { o.input = "t.csv", o.forces.clear(), o.temperature = bad; },
       "--temperature: nan"},
      {"unknown model",
       [](Options& o) { o.input = "t.csv", o.forces.clear(), o.spectrumModel = "gauss"; },
       "--spectrum-model: 'gauss' is none of"},
      {"exposure past a frame",
       [](Options& o) {
         o.input = "t.csv", o.forces.clear(), o.sampleRate = 400, o.exposure = 0.01;
       },
       "longer than a frame"},
      {"exposure with another model",
       [](Options& o) {
         o.input = "t.csv", o.forces.clear(), o.exposureFrame = true, o.spectrumModel = "floor";
       },
       "goes with --spectrum-model exposure"},
      {"exposure with a diode and a floor",
       [](Options& o) {
         o.input = "t.csv", o.forces.clear(), o.exposureFrame = true;
         o.spectrumModel = "photodiode+floor";
       },
       "goes with --spectrum-model exposure or exposure+floor (or auto)"},
      {"the filtered drag without a bead",
       [](Options& o) {
         o.input = "t.csv", o.forces.clear(), o.spectrumModel = "hydrodynamic+photodiode";
       },
       "--spectrum-model hydrodynamic+photodiode needs --bead-diameter"},
      {"a combination misspelt",
       [](Options& o) {
         o.input = "t.csv", o.forces.clear(), o.spectrumModel = "floor+photodiode";
       },
       "--spectrum-model: 'floor+photodiode' is none of"},
      {"surface within the bead",
       [](Options& o) {
         o.input = "t.csv", o.forces.clear(), o.beadDiameter = 2, o.distanceToSurface = 0.9;
       },
       "within its radius"},
      {"surface without a bead",
       [](Options& o) { o.input = "t.csv", o.forces.clear(), o.distanceToSurface = 3; },
       "needs --bead-diameter"},
      {"drive without amplitude",
       [](Options& o) {
         o.input = "t.csv", o.forces.clear(), o.beadDiameter = 1, o.driveFrequency = 30;
       },
       "go together"},
      {"drive past Nyquist",
       [](Options& o) {
         o.input = "t.csv", o.forces.clear(), o.sampleRate = 100, o.beadDiameter = 1;
         o.driveFrequency = 60, o.driveAmplitude = 100;
       },
       "--drive-frequency: 60 is not below half the sample rate (50)"},
      // A drive needs no bead: its distance response rests on the drive alone; only the
      // comparison with the passive values needs the bead's size.
      {"drive at the default sample rate",
       [](Options& o) {
         o.input = "t.csv", o.forces.clear(), o.driveFrequency = 30, o.driveAmplitude = 100;
       },
       "--drive-frequency: 30 is not below half the sample rate (0.5)"},
      {"unknown unit", [](Options& o) { o.input = "t.csv", o.forces.clear(), o.inputUnit = "mm"; },
       "--input-unit: 'mm' is none of nm, um, V, px"},
      {"a column named twice",
       [](Options& o) { o.input = "t.csv", o.forces.clear(), o.column = "x,y,x"; },
       "--column: the column 'x' is named twice"},
      {"an empty column in a list",
       [](Options& o) { o.input = "t.csv", o.forces.clear(), o.column = "x,,y"; },
       "--column: an empty column name"},
      {"dataset without input", [](Options& o) { o.dataset = "/x"; }, "--dataset needs --input"},
      {"drive without input", [](Options& o) { o.driveColumn = "stage"; }, "need --input"},
      {"a drive frequency alone",
       [](Options& o) { o.input = "t.csv", o.forces.clear(), o.driveFrequency = 10; },
       "--drive-frequency and --drive-amplitude go together"},
      {"a drive at Nyquist",
       [](Options& o) {
         o.input = "t.csv", o.forces.clear(), o.sampleRate = 100;
         o.driveFrequency = 50, o.driveAmplitude = 100;
       },
       "--drive-frequency: 50 is not below half the sample rate (50)"},
      {"NaN drive amplitude",
       [](Options& o) {
         o.input = "t.csv", o.forces.clear(), o.sampleRate = 100;
         o.driveFrequency = 5, o.driveAmplitude = bad;
       },
       "--drive-amplitude: nan"},
      {"a drive both given and recorded",
       [](Options& o) {
         o.input = "t.csv", o.forces.clear(), o.sampleRate = 100, o.driveColumn = "stage";
         o.driveFrequency = 5, o.driveAmplitude = 10;
       },
       "takes no --drive-frequency"},
      {"the drive as a position column",
       [](Options& o) {
         o.input = "t.csv", o.forces.clear(), o.column = "x,s", o.driveColumn = "s";
       },
       "--drive-column: s is also a position --column"},
      {"a driven trap without a drive",
       [](Options& o) { o.input = "t.csv", o.forces.clear(), o.drivenTrap = true; },
       "--driven needs --drive-frequency or --drive-column"},
      {"fit range past Nyquist", [](Options& o) { o.fitMinFrequency = 0, o.fitMaxFrequency = 0.7; },
       "--fit-range: 0.7 is not in the range 0 to 0.5"},
      {"half a fit range", [](Options& o) { o.fitMaxFrequency = 0.1; }, "needs both its ends"},
      {"a fit range of one frequency",
       [](Options& o) { o.fitMinFrequency = 0.1, o.fitMaxFrequency = 0.1; },
       "is empty or runs backwards"},
      {"an exclusion of one frequency",
       [](Options& o) {
         o.excludeFrequencies = {{0.1, 0.2}, {0.3, 0.3}};
       },
       "--exclude: 0.3 to 0.3 is empty or runs backwards"},
      {"NaN exclusion",
       [](Options& o) {
         o.excludeFrequencies = {{bad, 0.1}};
       },
       "--exclude: nan"},
      {"a newline in --out", [](Options& o) { o.out = "a\nb"; }, "--out: a path with a newline"},
      {"merge and plan", [](Options& o) { o.merge = {"a"}, o.plan = true; }, "do not go together"},
      {"no out", [](Options& o) { o.out.clear(); }, "--out is required"},
  };
  for (double value : {nan, inf, -inf}) {
    bad = value;
    for (const Case& c : cases) {
      Options o = validModel();
      c.edit(o);
      const auto message = validateOptions(o);
      ASSERT_TRUE(message.has_value()) << c.name;
      if (value == nan || std::string(c.message).find("nan") == std::string::npos) {
        EXPECT_NE(message->find(c.message), std::string::npos) << c.name << ": " << *message;
      }
    }
  }
  EXPECT_EQ(validateOptions(validModel()), std::nullopt);
}

// Every range the help states is the one the checks hold: its ends are taken, and a value past
// either end is refused.
TEST(CommandLine, TheHelpStatesTheRangesTheChecksHold) {
  Options ignored;
  const std::string help = parseOptions({"--help"}, ignored).message;
  struct Case {
    const char* option;
    std::vector<std::string> with;  ///< what the option needs beside it
  };
  const Case cases[] = {
      {"--width-presses", {}}, {"--beam-height", {}}, {"--seed", {}},       {"--steps", {}},
      {"--precision", {}},     {"--ramp-rate", {}},   {"--ramp-limit", {}}, {"--escape-ramps", {}},
      {"--block", {}},         {"--jobs", {}},
  };
  const std::regex range(R"((-?[0-9][0-9.e+-]*) to (-?[0-9][0-9.e+-]*))");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    std::string line;
    std::istringstream lines(help);
    while (std::getline(lines, line) && line.find(std::string("  ") + c.option + " ") != 0) {
    }
    std::smatch found;
    ASSERT_TRUE(std::regex_search(line, found, range)) << line;
    const std::string low = found[1], high = found[2];
    const bool whole = (low + high).find_first_of(".e") == std::string::npos;
    const std::string below =
        whole ? std::to_string(std::stoll(low) - 1) : readableNumber(std::stod(low) / 2);
    const std::string above =
        whole ? std::to_string(std::stoull(high) + 1) : readableNumber(std::stod(high) * 1.5);
    const auto parsed = [&](const std::string& value) {
      std::vector<std::string> args{"--out", "x", c.option, value};
      args.insert(args.end(), c.with.begin(), c.with.end());
      Options o;
      return parseOptions(args, o);
    };
    for (const std::string& end : {low, high}) {
      EXPECT_TRUE(parsed(end).run) << end << ": " << parsed(end).message;
    }
    for (const std::string& past : {below, above}) {
      const ParseResult r = parsed(past);
      EXPECT_FALSE(r.run) << past;
      EXPECT_EQ(r.exitCode, kUsageError) << past;
    }
  }
}

TEST(CommandLine, RefusesContradictionsAndEscapesWhatItEchoes) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--precision", "0.1", "--steps", "5000"}, "--precision and --steps do not go together"},
      {{"--pilot-steps", "5000"}, "--pilot-steps needs --precision"},
      {{"--beam-width", "1", "--width-presses", "0"}, "do not go together"},
      {{"--merge", "a", "--jobs", "2"}, "--merge pools finished outputs: --jobs"},
      {{"--input", "t.csv", "--seed", "3"}, "--input calibrates a recorded trace: --seed"},
      {{"--column", "x"}, "--column needs --input"},
      {{"--bead-diameter", "1"}, "--bead-diameter needs --input"},
      {{"--dataset", "/x"}, "--dataset needs --input"},
      {{"--drive-column", "stage"}, "--drive-column needs --input"},
      {{"--input", "t.csv", "--drive-column", "s", "--driven", "fluid"},
       "--driven: 'fluid' is neither stage nor trap"},
      {{"--input", "t.csv", "--drive-frequency", "often"}, "--drive-frequency: "},
      {{"--input", "t.csv", "--exposure", "often"}, "--exposure: "},
      {{"--repeats", "1"}, "--repeats needs --plan"},
      {{"--forces", "0", "--frob\x1b[2J"}, "\\x1b[2J"},
      {{"--fit-range", "0.3"}, "--fit-range: '0.3' is not a range A:B"},
      {{"--exclude", "0.1:0.2,0.3"}, "--exclude: '0.3' is not a range A:B"},
      {{"--input", ""}, "--input: an empty path names no trace"},
      {{"--input", "", "--sample-rate", "2"}, "--input: an empty path"},
      {{"--input", "t.csv", "--sample-rate", "5e-324"}, "--sample-rate: 5e-324 is below 1e-09"},
      {{"--input", "t.csv", "--sample-rate", "1e16"}, "--sample-rate: 1e+16 is beyond 1e+15"},
      {{"--forces", "+-0.01"}, "--forces: '+-0.01' is not a number"},
      {{"--input", "t.csv", "--scale", "+-1"}, "--scale: '+-1' is not a number"},
      {{"--fit-range", "0.1:0.1"}, "--fit-range: the range '0.1:0.1' is empty or runs backwards"},
      {{"--exclude", "0.1:0.2,0.25:0.25"}, "the range '0.25:0.25' is empty or runs backwards"},
      {{"--exclude", "0.3:0.2"}, "the range '0.3:0.2' is empty or runs backwards"},
  };
  for (const Case& c : cases) {
    Options o;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", "out"});
    const ParseResult r = parseOptions(args, o);
    EXPECT_FALSE(r.run) << c.message;
    EXPECT_EQ(r.exitCode, kUsageError) << c.message;
    EXPECT_NE(r.message.find(c.message), std::string::npos) << c.message << ": " << r.message;
    EXPECT_EQ(r.message.find('\x1b'), std::string::npos) << r.message;
  }
}

TEST(CanonicalArguments, ReadBackAsThemselves) {
  // The plan's lines and a summary's arguments are these words: read back, they must give the
  // same calibration, or a planned job would compute another one.
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"--beams", "single", "--axis", "y", "--forces", "0:0.1:0.3,-0.05", "--seed", "4294967295"},
      {"--beam-width", "0.7", "--collimated", "--beam-height", "-12", "--precision", "0.05",
       "--pilot-steps", "5000", "--fit-max-force", "0.04", "--escape-ramps", "5"},
      {"--width-presses", "-3", "--drift-lag", "300", "--allan-min-tau", "20", "--fit-range",
       "1e-5:0.01", "--exclude", "0.007:0.0075,0.014:0.015", "--block", "16", "--steps", "5000"},
      {"--input", "trace file.csv", "--column", "beadY", "--sample-rate", "1000", "--scale", "0.05",
       "--fit-range", "1:400"},
      {"--input",
       "t.csv",
       "--sample-rate",
       "400",
       "--exposure",
       "frame",
       "--bead-diameter",
       "2.1",
       "--temperature",
       "30",
       "--viscosity",
       "0.001",
       "--distance-to-surface",
       "5",
       "--input-unit",
       "V",
       "--drive-frequency",
       "32",
       "--drive-amplitude",
       "150"},
      {"--input", "t.csv", "--sample-rate", "400", "--exposure", "0.001", "--spectrum-model",
       "exposure"},
      {"--input", "t.csv", "--sample-rate", "400", "--exposure", "frame", "--spectrum-model",
       "exposure+floor"},
      {"--input", "t.csv", "--bead-diameter", "5", "--spectrum-model", "hydrodynamic+photodiode"},
      {"--input", "t.h5", "--dataset", "/trap/xy", "--column", "0,1", "--sample-rate", "1000",
       "--drive-frequency", "32.5", "--drive-amplitude", "150", "--driven", "trap"},
      {"--input", "t.csv", "--column", "x,y", "--drive-column", "stage", "--sample-rate", "1000"},
  };
  for (const auto& line : lines) {
    Options first;
    std::vector<std::string> args = line;
    args.insert(args.end(), {"--out", "out"});
    const ParseResult r = parseOptions(args, first);
    ASSERT_TRUE(r.run) << r.message;
    std::vector<std::string> again = canonicalArguments(first);
    again.insert(again.end(), {"--out", "out"});
    Options second;
    const ParseResult r2 = parseOptions(again, second);
    ASSERT_TRUE(r2.run) << r2.message;
    EXPECT_EQ(canonicalArguments(first), canonicalArguments(second));
    EXPECT_EQ(first.forces, second.forces);
    EXPECT_EQ(first.excludeFrequencies, second.excludeFrequencies);
  }
}

}  // namespace
TEST(CommandLine, AnInstrumentsOptionsReachTheirFieldsAndTheSummarysArguments) {
  struct Case {
    std::vector<std::string> args;
    bool (*holds)(const Options&);
  };
  const Case cases[] = {
      {{"--dataset", "/trap/x"}, [](const Options& o) { return o.dataset == "/trap/x"; }},
      {{"--column", "x,y"}, [](const Options& o) { return o.column == "x,y"; }},
      {{"--drive-column", "stage"}, [](const Options& o) { return o.driveColumn == "stage"; }},
      {{"--drive-column", "stage", "--driven", "trap"},
       [](const Options& o) { return o.drivenTrap; }},
      {{"--drive-frequency", "12.5", "--drive-amplitude", "80"},
       [](const Options& o) { return o.driveFrequency == 12.5 && o.driveAmplitude == 80.0; }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--input", "t.h5", "--sample-rate", "1000", "--out", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Options o;
    const ParseResult r = parseOptions(args, o);
    ASSERT_TRUE(r.run) << c.args[0] << ": " << r.message;
    EXPECT_TRUE(c.holds(o)) << c.args[0];
    const std::vector<std::string> canonical = canonicalArguments(o);
    for (std::size_t i = 0; i < c.args.size(); i += 2) {
      const auto at = std::find(canonical.begin(), canonical.end(), c.args[i]);
      ASSERT_NE(at, canonical.end()) << c.args[i];
      EXPECT_EQ(*(at + 1), c.args[i + 1]) << c.args[i];
    }
  }
}

}  // namespace lighttrap::calibration
