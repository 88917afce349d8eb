#include "calibration/calibrate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "calibration/files.hpp"
#include "calibration/hdf5_input.hpp"
#include "calibration/model_run.hpp"
#include "calibration/parallel_runs.hpp"
#include "calibration/plots.hpp"
#include "calibration/reports.hpp"
#include "calibration/trace_input.hpp"

namespace lighttrap::calibration {

namespace {

/// The standard deviations a trace may have: the estimators square and square again.
constexpr double kMinTraceSpread = 1e-75;
constexpr double kMaxTraceSpread = 1e75;

std::uint64_t totalSteps(const std::vector<RunRequest>& requests, std::uint64_t settle) {
  std::uint64_t total = 0;
  for (const RunRequest& r : requests) total += settle + r.steps;
  return total;
}

std::vector<RunRecord> runStage(const Options& options, const std::string& stage,
                                std::uint32_t seed, const std::vector<RunRequest>& requests,
                                const ProgressFn& progress) {
  const std::uint64_t steps = totalSteps(requests, options.settle);
  auto tick = [&](std::size_t done, std::uint64_t stepsDone) {
    if (progress) progress(stage, done, requests.size(), stepsDone, steps);
  };
  return runAll(options.setup, seed, options.settle, requests, options.jobs, tick);
}

Calibration calibrateModel(const Options& options, const ProgressFn& progress) {
  std::uint64_t steps = options.steps;
  double pilotTau = 0;
  if (options.precision) {
    const std::vector<RunRequest> pilot{
        {RunRequest::Kind::hold, 0.0, 1, 0, options.pilotSteps, false}};
    const auto records = runStage(options, "pilot", options.seed ^ 0xA5A5A5A5U, pilot, progress);
    const auto& u = options.setup.axis == 'y' ? records[0].beadY : records[0].beadX;
    pilotTau = estimators::estimateMean(u).time.tauInt;
    steps = stepsForPrecision(pilotTau, *options.precision);
    if (steps > kMaxSteps) {
      throw CalibrationError(
          CalibrationError::Kind::badInput,
          "--precision " + readableNumber(*options.precision) + ": the pilot's integrated time " +
              readableNumber(pilotTau) + " needs " + std::to_string(steps) +
              " steps per level, more than the " + std::to_string(kMaxSteps) + " a run may take");
    }
    // The steps are known only now: a lag or a τ must stay within them, as with --steps.
    for (const auto& [name, lag] : {std::pair{"--drift-lag", options.driftLag},
                                    std::pair{"--allan-min-tau", options.allanMinTau}}) {
      if (lag && *lag >= steps) {
        throw CalibrationError(CalibrationError::Kind::badInput,
                               std::string(name) + ": " + std::to_string(*lag) +
                                   " is not below the " + std::to_string(steps) +
                                   " steps --precision chose");
      }
    }
  }
  const std::vector<RunRequest> requests = planRuns(options, steps);
  const std::vector<RunRecord> records =
      runStage(options, "calibrating", options.seed, requests, progress);
  Calibration c = analyse(options, steps, records);
  c.pilotTauInt = pilotTau;
  return c;
}

bool writeFile(const std::string& dir, const std::string& name, const std::string& content,
               std::string& error) {
  return calibration::writeFile((std::filesystem::path(dir) / name).string(), content, error);
}

bool writeTraces(const Calibration& c, const std::string& dir, std::string& error) {
  if (c.traces.empty()) return true;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(dir) / kTracesFolder;
  std::filesystem::create_directory(folder, ec);
  if (ec) {
    error = "cannot create " + folder.string() + ": " + ec.message();
    return false;
  }
  // Numbered in the order of the levels (a force's text is no file name), with an index.
  std::string index = c.fromTrace ? "file,column\n" : "file,requestedForce\n";
  for (std::size_t i = 0; i < c.traces.size(); ++i) {
    const auto& [name, trace] = c.traces[i];
    const std::string file = "level-" + std::to_string(i) + ".csv";
    index += file;
    index += ',';
    index += name;
    index += '\n';
    const std::string column = c.fromTrace ? name : std::string(1, c.options.setup.axis);
    if (!writeFile(folder.string(), file, traceCsv(column, trace, c.sampleRate), error)) {
      return false;
    }
  }
  return writeFile(folder.string(), "index.csv", index, error);
}

/// The input file's 64-bit FNV-1a checksum as "fnv1a64:" and 16 hex digits, so that a
/// calibration names the very bytes it rests on; empty when it is no regular file (a pipe) or
/// cannot be read again.
std::string fileChecksum(const std::string& path) {
  // A pipe or a device was read once already and cannot be read again.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::uint64_t h = 0xcbf29ce484222325ULL;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < n; ++i) {
      h ^= static_cast<unsigned char>(buffer[i]);
      h *= 0x100000001b3ULL;
    }
  }
  if (in.bad()) return {};
  char text[32];
  std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(h));
  return text;
}

/// Refuses what the file's own reading cannot: a lag or a τ the trace is too short for, and a
/// trace (as scaled) whose spread the estimators' squares and fourth powers cannot hold, or
/// that does not move at all; each would leave every method without a value and say nothing.
void checkTrace(const Options& options, const std::vector<double>& values) {
  const std::uint64_t n = values.size();
  const auto tooLong = [&](const char* name, const std::optional<std::uint64_t>& lag) {
    if (lag && *lag >= n) {
      throw CalibrationError(CalibrationError::Kind::badInput,
                             std::string(name) + ": " + std::to_string(*lag) +
                                 " is not below the trace's " + std::to_string(n) + " samples");
    }
  };
  tooLong("--drift-lag", options.driftLag);
  tooLong("--allan-min-tau", options.allanMinTau);
  const std::string scaled =
      options.scale ? " (after --scale " + readableNumber(*options.scale) + ")" : std::string();
  double mean = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      throw CalibrationError(CalibrationError::Kind::badInput,
                             "value " + std::to_string(i) + " of the trace" + scaled +
                                 " is beyond the range of a double");
    }
    mean += values[i] / static_cast<double>(n);  // divided first, so that the sum cannot overflow
  }
  if (std::all_of(values.begin(), values.end(), [&](double v) { return v == values.front(); })) {
    throw CalibrationError(CalibrationError::Kind::badInput,
                           "the trace is constant: it holds no fluctuations to calibrate");
  }
  // The standard deviation in units of the largest deviation, which neither overflows nor
  // underflows.
  double largest = 0;
  for (double v : values) largest = std::max(largest, std::abs(v - mean));
  double squares = 0;
  for (double v : values) squares += ((v - mean) / largest) * ((v - mean) / largest);
  const double sd = largest * std::sqrt(squares / static_cast<double>(n));
  if (!(sd >= kMinTraceSpread && sd <= kMaxTraceSpread)) {
    throw CalibrationError(
        CalibrationError::Kind::badInput,
        "the trace's standard deviation" + scaled + ", " + readableNumber(sd) + ", is outside " +
            readableNumber(kMinTraceSpread) + " to " + readableNumber(kMaxTraceSpread) +
            ", where its fourth powers stay within a double: give a --scale that "
            "brings it nearer 1");
  }
}

Calibration calibrateTrace(const Options& options, const ProgressFn& progress) {
  if (!(options.sampleRate > 0) || !std::isfinite(options.sampleRate)) {
    throw CalibrationError(CalibrationError::Kind::badInput,
                           "the sample rate must be a positive number");
  }
  if (options.scale && (!(*options.scale > 0) || !std::isfinite(*options.scale))) {
    throw CalibrationError(CalibrationError::Kind::badInput, "the scale must be a positive number");
  }
  if (progress) progress("reading", 0, 1, 0, 0);
  RecordedTrace trace =
      isHdf5Path(options.input)
          ? readHdf5Trace(options.input, options.dataset.value_or(""), kMinTraceSamples)
          : readTrace(options.input, options.column, kMinTraceSamples);
  if (options.dataset && !isHdf5Path(options.input)) {
    throw CalibrationError(CalibrationError::Kind::badInput,
                           options.input + ": --dataset is for an HDF5 file (.h5, .hdf5)");
  }
  if (options.scale) {
    for (double& v : trace.values) v *= *options.scale;
  }
  checkTrace(options, trace.values);
  if (progress) progress("analysing", 0, 1, 0, 0);
  Calibration c = analyseTrace(options, std::move(trace.values), trace.column);
  c.inputChecksum = fileChecksum(options.input);
  return c;
}

}  // namespace

Calibration calibrate(const Options& options, const ProgressFn& progress) {
  if (!options.input.empty()) {
    try {
      return calibrateTrace(options, progress);
    } catch (const std::bad_alloc&) {
      throw CalibrationError(CalibrationError::Kind::resources,
                             "out of memory: the trace and its transforms need more than there "
                             "is; try a shorter stretch of it");
    }
  }
  try {
    return calibrateModel(options, progress);
  } catch (const std::bad_alloc&) {
    throw CalibrationError(CalibrationError::Kind::resources,
                           "out of memory: try fewer steps per level or jobs");
  }
}

bool writeOutputs(const Calibration& c, const std::string& dir, std::string& error) {
  if (!plotDevicesAvailable()) {
    error =
        "PLplot's pngcairo and svgcairo devices are missing (Debian package "
        "plplot-driver-cairo)";
    return false;
  }
  return writeFile(dir, "summary.json", summaryJson(c).dump(2) + "\n", error) &&
         writeFile(dir, "summary.txt", summaryText(c), error) &&
         writeFile(dir, "force.csv", forceCsv(c), error) &&
         writeFile(dir, "spectrum.csv", spectrumCsv(c), error) &&
         writeFile(dir, "histogram.csv", histogramCsv(c), error) && writeTraces(c, dir, error) &&
         writePlots(c, dir, error);
}

}  // namespace lighttrap::calibration
