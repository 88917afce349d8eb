#include "calibrate_tool/command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "calibration/trace_input.hpp"
#include "common/printable.hpp"
#include "lighttrap_version.hpp"

namespace lighttrap::calibrate_tool {

// The tool is a front end of the calibration method, whose names it uses throughout.
using namespace lighttrap::calibration;

namespace {

/// The options that configure the model's runs, which a recorded trace or a merge cannot take.
constexpr std::array kModelOptions{
    "--beams",        "--width-presses", "--beam-width", "--collimated", "--beam-height",
    "--axis",         "--forces",        "--seed",       "--settle",     "--steps",
    "--precision",    "--pilot-steps",   "--ramp-rate",  "--ramp-limit", "--fit-max-force",
    "--escape-ramps", "--repeats",       "--save-traces"};
/// The options of the analysis, which a merge cannot take either.
constexpr std::array kAnalysisOptions{
    "--block",          "--drift-lag",       "--allan-min-tau",
    "--fit-range",      "--exclude",         "--column",
    "--sample-rate",    "--scale",           "--jobs",
    "--spectrum-model", "--exposure",        "--bead-diameter",
    "--temperature",    "--viscosity",       "--distance-to-surface",
    "--input-unit",     "--drive-frequency", "--drive-amplitude",
    "--dataset",        "--drive-column",    "--driven"};

std::string withDefault(const std::string& what, const std::string& value) {
  return what + " (default " + value + ")";
}

/// A number for the help, as the messages give it but with a short exponent ("1e-9", "1e15").
std::string shown(double v) {
  std::string text = readableNumber(v);
  const auto e = text.find('e');
  if (e == std::string::npos) return text;
  std::size_t digits = e + 1;
  if (text[digits] == '+') {
    text.erase(digits, 1);
  } else if (text[digits] == '-') {
    ++digits;
  }
  while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  return text;
}

std::string between(double low, double high) {
  return shown(low) + " to " + shown(high);
}

std::string wholeBetween(std::int64_t low, std::int64_t high) {
  return std::to_string(low) + " to " + std::to_string(high);
}

/// The default force levels along an axis as a FROM:STEP:TO range.
std::string defaultRange(char axis, double step) {
  const std::vector<double> levels = defaultForces(axis);
  return shown(levels.front()) + ":" + shown(step) + ":" + shown(levels.back());
}

/// Every option's value as the user wrote it: each number is taken as text and read afterwards,
/// so that "nan", "-1" for a count or a value past its type are refused with the option's name
/// instead of wrapping or slipping through.
struct Texts {
  std::string beams = "dual", axis = "x", forces, widthPresses = "0", beamWidth, beamHeight;
  std::string seed, settle, steps, precision, pilotSteps, rampRate, rampLimit, fitMax, block;
  std::string jobs, repeats, escapeRamps, driftLag, allanMinTau, fitRange, exclude, column;
  std::string sampleRate, scale;
  std::string spectrumModel, exposure, beadDiameter, temperature, viscosity, distance, inputUnit;
  std::string driveFrequency, driveAmplitude, dataset, driveColumn, driven;
};

/// The command line's one table: the options, their help and their kinds of value, for the
/// parser, --help and the man page alike. `cores` is this machine's count for --help, and empty
/// for the man page, which is the same on every machine.
void describeOptions(CLI::App& app, Texts& t, Options& options, const std::string& cores) {
  const Options defaults;
  app.add_option("--beams", t.beams, withDefault("single or dual", t.beams))
      ->check(CLI::IsMember({"single", "dual"}));
  app.add_option(
      "--width-presses", t.widthPresses,
      withDefault("beam width as w presses from the start (negative: n presses), " +
                      wholeBetween(-kMaxWidthPresses, kMaxWidthPresses) + "; a list with --plan",
                  std::to_string(defaults.setup.widthPresses)));
  app.add_option(
      "--beam-width", t.beamWidth,
      "beam width in radians, instead of --width-presses (up to " + shown(kMaxBeamWidth) + ")");
  app.add_flag("--collimated", options.setup.collimated, "parallel rays instead of focused");
  app.add_option("--beam-height", t.beamHeight,
                 withDefault("beam 1's offset in pixels, down, " +
                                 wholeBetween(-kMaxBeamHeight, kMaxBeamHeight),
                             std::to_string(defaults.setup.beamHeight)));
  app.add_option("--axis", t.axis, withDefault("axis of the applied force: x or y", t.axis))
      ->check(CLI::IsMember({"x", "y"}));
  app.add_option("--forces", t.forces,
                 "force levels: values and FROM:STEP:TO ranges, comma-separated, |F| up to " +
                     shown(kMaxForce) + ", at most " + std::to_string(kMaxLevels) + " (default " +
                     defaultRange('x', kDefaultForceStepX) + " along x, " +
                     defaultRange('y', kDefaultForceStepY) + " along y)");
  app.add_option("--seed", t.seed,
                 withDefault("starting value of the random source, " +
                                 wholeBetween(0, static_cast<std::int64_t>(kMaxSeed)),
                             std::to_string(defaults.seed)));
  app.add_option("--settle", t.settle,
                 withDefault("steps before measuring", std::to_string(defaults.settle)));
  app.add_option("--steps", t.steps,
                 withDefault("measured steps per force level, " + std::to_string(kMinSteps) +
                                 " to " + std::to_string(kMaxSteps),
                             std::to_string(defaults.steps)));
  app.add_option("--precision", t.precision,
                 "wanted relative error of a variance, " + between(kMinPrecision, kMaxPrecision) +
                     "; sets --steps from a pilot run (default: none, --steps as given)");
  app.add_option(
      "--pilot-steps", t.pilotSteps,
      withDefault("length of the pilot run of --precision", std::to_string(defaults.pilotSteps)));
  app.add_option(
      "--ramp-rate", t.rampRate,
      withDefault("escape ramp: force change per step, " + between(kMinRampRate, kMaxRampRate),
                  shown(defaults.rampRate)));
  app.add_option(
      "--ramp-limit", t.rampLimit,
      withDefault("escape ramp: largest force tried, " + between(kMinRampLimit, kMaxForce),
                  shown(defaults.rampLimit)));
  app.add_option("--escape-ramps", t.escapeRamps,
                 withDefault("escape ramps per direction, their spread the error, 1 to " +
                                 std::to_string(kMaxEscapeRamps),
                             std::to_string(defaults.escapeRamps)));
  app.add_option("--fit-max-force", t.fitMax,
                 "fit only levels with requested |F| up to this (default: the linear range)");
  app.add_option(
      "--block", t.block,
      withDefault("periodogram bins averaged per point, 1 to " + std::to_string(kMaxBlock),
                  std::to_string(defaults.binsPerBlock)));
  app.add_option("--fit-range", t.fitRange,
                 "the spectrum's fit range FMIN:FMAX in cycles per step, or per second with "
                 "--sample-rate (default: chosen from the data)");
  app.add_option("--exclude", t.exclude,
                 "frequency ranges A:B[,C:D...] left out of the spectrum's fit, besides the "
                 "lines found (default: none)");
  app.add_option("--drift-lag", t.driftLag,
                 "steps over which the drift is taken, fewer than --steps or the trace's samples "
                 "(default: where the apparent relaxation rate has settled)");
  app.add_option("--allan-min-tau", t.allanMinTau,
                 "smallest tau in samples of the Allan-variance fit, fewer than --steps or the "
                 "trace's samples (default: chosen as for the drift)");
  app.add_flag("--save-traces", options.saveTraces,
               "also write each level's raw trace (CSV) into --out");
  const TraceLimits limits;
  app.add_option("--input", options.input,
                 "calibrate this recorded trace (CSV with a header, .npy, or HDF5 with "
                 "--dataset; - reads standard input) instead of running the model; a CSV line "
                 "may hold " +
                     std::to_string(limits.lineBytes >> 20) + " MiB, a CSV file " +
                     std::to_string(limits.csvBytes >> 30) + " GiB, a trace " +
                     std::to_string(limits.samples) + " samples");
  app.add_option("--column", t.column,
                 "--input: the position column, or several as x,y, each calibrated and their "
                 "coupling given; of an HDF5 dataset, column numbers from 0 or other datasets' "
                 "paths (default: beadX, else x)");
  app.add_option("--sample-rate", t.sampleRate,
                 "--input: samples per second, " + shown(kMinSampleRate) + " to " +
                     shown(kMaxSampleRate) + " (default " + shown(defaults.sampleRate) +
                     ": per step, as the model's)");
  app.add_option("--scale", t.scale,
                 "--input: length units per input unit, e.g. um per pixel, up to " +
                     shown(kMaxScale) + " (default: none)");
  app.add_option("--dataset", t.dataset,
                 "--input: an HDF5 file's dataset holding the trace, e.g. /trace/x");
  app.add_option("--spectrum-model", t.spectrumModel,
                 "--input: the spectrum's model: auto (chosen by likelihood), lorentzian, floor, "
                 "photodiode, exposure, hydrodynamic, photodiode+floor, "
                 "hydrodynamic+photodiode or exposure+floor (default auto)");
  app.add_option("--exposure", t.exposure,
                 "--input: a camera's exposure in seconds, or 'frame' for the whole frame "
                 "(default: none, unless chosen)");
  app.add_option("--bead-diameter", t.beadDiameter,
                 "--input: the bead's diameter in um; gives the physical calibration");
  app.add_option("--temperature", t.temperature,
                 "--input: the medium's temperature in C (default 25)");
  app.add_option("--viscosity", t.viscosity,
                 "--input: the medium's viscosity in Pa s (default: water at --temperature)");
  app.add_option("--distance-to-surface", t.distance,
                 "--input: from the bead's centre to the nearest surface in um (Faxen's "
                 "correction, and the hydrodynamic model's drag near it; default: far away)");
  app.add_option("--input-unit", t.inputUnit, "--input: the trace's unit: nm, um, V or px");
  app.add_option("--drive-frequency", t.driveFrequency,
                 "--input: active calibration: the stage's (or trap's) sinusoidal drive in Hz, "
                 "below half the sample rate, with --drive-amplitude");
  app.add_option("--drive-amplitude", t.driveAmplitude,
                 "--input: the stage's (or trap's) drive amplitude in nm");
  app.add_option("--drive-column", t.driveColumn,
                 "--input: active calibration from the drive as recorded in this column, in nm");
  app.add_option("--driven", t.driven,
                 "--input: what the drive moves: stage (the fluid) or trap (default stage)");
  app.add_option("--jobs", t.jobs,
                 withDefault("the model's runs, or a trace's methods, side by side, 1 to " +
                                 std::to_string(kMaxJobs),
                             cores.empty() ? "every core" : "every core, here " + cores));
  app.add_option("--out", options.out,
                 "output directory: created, or replaced whole when empty or an earlier output "
                 "of this tool; anything else is refused");
  app.add_flag("--plan", options.plan,
               "print the sweep (--width-presses list x --repeats) as one command line per job");
  app.add_option("--repeats", t.repeats,
                 withDefault("--plan: seeds from --seed on", std::to_string(defaults.repeats)));
  app.add_option("--merge", options.merge,
                 "pool the complete outputs in these directories (one setup and seed each) into "
                 "--out")
      ->expected(1, -1);
  app.set_version_flag("--version", std::string(kProjectVersion), "print the version and exit");

  // The kind of value each takes, for the help (every one is read as text).
  const std::pair<const char*, const char*> kinds[] = {{"--width-presses", "N|LIST"},
                                                       {"--beam-width", "RAD"},
                                                       {"--beam-height", "PX"},
                                                       {"--forces", "LIST"},
                                                       {"--seed", "N"},
                                                       {"--settle", "N"},
                                                       {"--steps", "N"},
                                                       {"--precision", "X"},
                                                       {"--pilot-steps", "N"},
                                                       {"--ramp-rate", "X"},
                                                       {"--ramp-limit", "X"},
                                                       {"--escape-ramps", "N"},
                                                       {"--fit-max-force", "X"},
                                                       {"--block", "N"},
                                                       {"--fit-range", "FMIN:FMAX"},
                                                       {"--exclude", "A:B,..."},
                                                       {"--drift-lag", "N"},
                                                       {"--allan-min-tau", "N"},
                                                       {"--input", "FILE"},
                                                       {"--column", "NAME[,NAME...]"},
                                                       {"--drive-column", "NAME"},
                                                       {"--driven", "stage|trap"},
                                                       {"--sample-rate", "HZ"},
                                                       {"--scale", "S"},
                                                       {"--dataset", "PATH"},
                                                       {"--spectrum-model", "MODEL"},
                                                       {"--exposure", "S|frame"},
                                                       {"--bead-diameter", "UM"},
                                                       {"--temperature", "C"},
                                                       {"--viscosity", "PAS"},
                                                       {"--distance-to-surface", "UM"},
                                                       {"--input-unit", "UNIT"},
                                                       {"--drive-frequency", "HZ"},
                                                       {"--drive-amplitude", "NM"},
                                                       {"--jobs", "N"},
                                                       {"--out", "DIR"},
                                                       {"--repeats", "N"},
                                                       {"--merge", "DIR"}};
  for (const auto& [name, kind] : kinds) app.get_option(name)->type_name(kind);
}

CLI::App makeApp() {
  return CLI::App{
      "lighttrap-calibrate: measures the trap's stiffness from the force-displacement curve, "
      "the jitter, its power spectrum, the Allan variance and the drift, with escape ramps; or "
      "calibrates a recorded trace (--input). Writes summary.json, summary.txt, CSV files and "
      "plots to --out.\nExit codes: 0 done, " +
          std::to_string(kUsageError) + " bad usage or input, " + std::to_string(kOutputError) +
          " an output could not be written or memory ran out, 128+N stopped by signal N "
          "(nothing left behind).",
      "lighttrap-calibrate"};
}

}  // namespace

ParseResult parseOptions(const std::vector<std::string>& args, Options& options) {
  CLI::App app = makeApp();
  Texts t;
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  describeOptions(app, t, options, std::to_string(cores));

  ParseResult result;
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    result.message = app.help();
    return result;
  } catch (const CLI::CallForVersion&) {
    result.message = std::string("lighttrap-calibrate ") + kProjectVersion + "\n";
    return result;
  } catch (const CLI::ParseError& e) {
    result.exitCode = kUsageError;
    result.message = printable(e.what(), 300);
    return result;
  }
  auto fail = [&](std::string message) {
    result.exitCode = kUsageError;
    result.message = std::move(message);
    return result;
  };
  const auto given = [&](const char* name) { return app.count(name) > 0; };
  std::string error;
  const auto whole = [&](const char* name, const std::string& text, std::uint64_t low,
                         std::uint64_t high, auto& field) {
    if (!given(name)) return true;
    std::uint64_t v = 0;
    if (!parseWhole(text, low, high, v, error)) {
      error = std::string(name) + ": " + error;
      return false;
    }
    field = static_cast<std::remove_reference_t<decltype(field)>>(v);
    return true;
  };
  const auto real = [&](const char* name, const std::string& text, auto& field) {
    if (!given(name)) return true;
    double v = 0;
    if (!parseReal(text, v, error)) {
      error = std::string(name) + ": " + error;
      return false;
    }
    field = v;
    return true;
  };

  // Options that contradict each other, before any value is read.
  if (!options.merge.empty()) {
    for (const char* name : kModelOptions) {
      if (given(name))
        return fail(std::string("--merge pools finished outputs: ") + name +
                    " changes nothing of it (only --out goes with --merge)");
    }
    for (const char* name : kAnalysisOptions) {
      if (given(name))
        return fail(std::string("--merge pools finished outputs: ") + name +
                    " changes nothing of it (only --out goes with --merge)");
    }
  }
  if (given("--input")) {
    // An empty path would otherwise read as no --input at all, and run the model.
    if (options.input.empty()) return fail("--input: an empty path names no trace");
    for (const char* name : kModelOptions) {
      if (given(name)) {
        return fail(std::string("--input calibrates a recorded trace: ") + name +
                    " is for the model's runs");
      }
    }
  } else {
    for (const char* name : {"--column", "--sample-rate", "--scale", "--spectrum-model",
                             "--exposure", "--bead-diameter", "--temperature", "--viscosity",
                             "--distance-to-surface", "--input-unit", "--drive-frequency",
                             "--drive-amplitude", "--dataset", "--drive-column", "--driven"}) {
      if (given(name)) return fail(std::string(name) + " needs --input");
    }
  }
  if (given("--beam-width") && given("--width-presses")) {
    return fail("--beam-width and --width-presses do not go together: each sets the width");
  }
  if (given("--precision") && given("--steps")) {
    return fail("--precision and --steps do not go together: --precision sets the steps");
  }
  if (given("--pilot-steps") && !given("--precision")) {
    return fail("--pilot-steps needs --precision");
  }
  if (given("--repeats") && !options.plan) return fail("--repeats needs --plan");

  options.setup.dualBeams = t.beams == "dual";
  options.setup.axis = t.axis[0];
  options.jobs = cores > kMaxJobs ? static_cast<unsigned>(kMaxJobs) : cores;
  std::int64_t height = 0;
  if (given("--beam-height") &&
      !parseSignedWhole(t.beamHeight, -kMaxBeamHeight, kMaxBeamHeight, height, error)) {
    return fail("--beam-height: " + error);
  }
  options.setup.beamHeight = static_cast<int>(height);
  if (!whole("--seed", t.seed, 0, kMaxSeed, options.seed) ||
      !whole("--settle", t.settle, 0, kMaxSteps, options.settle) ||
      !whole("--steps", t.steps, kMinSteps, kMaxSteps, options.steps) ||
      !whole("--pilot-steps", t.pilotSteps, kMinSteps, kMaxPilotSteps, options.pilotSteps) ||
      !whole("--block", t.block, 1, kMaxBlock, options.binsPerBlock) ||
      !whole("--jobs", t.jobs, 1, kMaxJobs, options.jobs) ||
      !whole("--repeats", t.repeats, 1, kMaxPlanJobs, options.repeats) ||
      !whole("--escape-ramps", t.escapeRamps, 1, kMaxEscapeRamps, options.escapeRamps) ||
      !whole("--drift-lag", t.driftLag, 1, kMaxSteps, options.driftLag) ||
      !whole("--allan-min-tau", t.allanMinTau, 1, kMaxSteps, options.allanMinTau) ||
      !real("--beam-width", t.beamWidth, options.setup.beamWidth) ||
      !real("--precision", t.precision, options.precision) ||
      !real("--ramp-rate", t.rampRate, options.rampRate) ||
      !real("--ramp-limit", t.rampLimit, options.rampLimit) ||
      !real("--fit-max-force", t.fitMax, options.fitMaxForce) ||
      !real("--sample-rate", t.sampleRate, options.sampleRate) ||
      !real("--scale", t.scale, options.scale) ||
      !real("--bead-diameter", t.beadDiameter, options.beadDiameter) ||
      !real("--temperature", t.temperature, options.temperature) ||
      !real("--viscosity", t.viscosity, options.viscosity) ||
      !real("--distance-to-surface", t.distance, options.distanceToSurface) ||
      !real("--drive-frequency", t.driveFrequency, options.driveFrequency) ||
      !real("--drive-amplitude", t.driveAmplitude, options.driveAmplitude)) {
    return fail(error);
  }
  if (given("--column")) options.column = t.column;
  if (given("--spectrum-model")) options.spectrumModel = t.spectrumModel;
  if (given("--input-unit")) options.inputUnit = t.inputUnit;
  if (given("--dataset")) options.dataset = t.dataset;
  if (given("--drive-column")) options.driveColumn = t.driveColumn;
  if (given("--driven")) {
    if (t.driven != "stage" && t.driven != "trap") {
      return fail("--driven: '" + printable(t.driven, 40) + "' is neither stage nor trap");
    }
    options.drivenTrap = t.driven == "trap";
  }
  if (given("--exposure")) {
    if (t.exposure == "frame") {
      options.exposureFrame = true;
    } else if (!real("--exposure", t.exposure, options.exposure)) {
      return fail(error);
    }
  }
  if (given("--fit-range")) {
    std::pair<double, double> r;
    if (!parseInterval(t.fitRange, r, error)) return fail("--fit-range: " + error);
    options.fitMinFrequency = r.first;
    options.fitMaxFrequency = r.second;
  }
  if (given("--exclude") && !parseIntervalList(t.exclude, options.excludeFrequencies, error)) {
    return fail("--exclude: " + error);
  }

  if (options.input.empty() && options.merge.empty()) {
    std::vector<double> presses;
    if (!parseValueList(t.widthPresses, presses, error)) return fail("--width-presses: " + error);
    for (double p : presses) {
      if (p != std::floor(p) || std::abs(p) > kMaxWidthPresses) {
        return fail("--width-presses: " + readableNumber(p) + " is not a whole number from " +
                    wholeBetween(-kMaxWidthPresses, kMaxWidthPresses));
      }
      options.planWidthPresses.push_back(static_cast<int>(p));
    }
    options.setup.widthPresses = options.planWidthPresses.front();
    if (t.forces.empty()) {
      options.forces = defaultForces(options.setup.axis);
    } else if (!parseValueList(t.forces, options.forces, error)) {
      return fail("--forces: " + error);
    }
  }
  if (auto message = validateOptions(options)) return fail(*message);
  result.run = true;
  return result;
}

std::string optionsManual() {
  CLI::App app = makeApp();
  Texts t;
  Options options;
  describeOptions(app, t, options, "");
  // roff: "\-" for a hyphen, "\e" for a backslash, "\(dq" for a quote; "\&" keeps a line of
  // the help from opening with a request.
  const auto roff = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\\') {
        out += "\\e";
      } else if (c == '-') {
        out += "\\-";
      } else if (c == '"') {
        out += "\\(dq";
      } else {
        out += c;
      }
      if (c == '\n') out += "\\&";
    }
    return out;
  };
  std::string page;
  for (const CLI::Option* option : app.get_options()) {
    std::string names = option->get_name(false, true);
    for (std::size_t at = 0; (at = names.find(',', at)) != std::string::npos; at += 2) {
      names.replace(at, 1, ", ");
    }
    const std::string kind = option->get_type_name();
    if (kind.empty()) {
      page += ".TP\n.B " + roff(names);
    } else {
      page += ".TP\n.BI \"" + roff(names) + "\" \" " + roff(kind) + "\"";
    }
    page += "\n" + roff(option->get_description()) + "\n";
  }
  return page;
}

}  // namespace lighttrap::calibrate_tool
