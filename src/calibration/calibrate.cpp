#include "calibration/calibrate.hpp"

#include <cmath>
#include <filesystem>
#include <new>
#include <vector>

#include "calibration/files.hpp"
#include "calibration/model_run.hpp"
#include "calibration/parallel_runs.hpp"
#include "calibration/plots.hpp"
#include "calibration/reports.hpp"
#include "calibration/trace_input.hpp"

namespace lighttrap::calibration {

namespace {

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

Calibration calibrateTrace(const Options& options, const ProgressFn& progress) {
  if (!(options.sampleRate > 0) || !std::isfinite(options.sampleRate)) {
    throw CalibrationError(CalibrationError::Kind::badInput,
                           "the sample rate must be a positive number");
  }
  if (options.scale && (!(*options.scale > 0) || !std::isfinite(*options.scale))) {
    throw CalibrationError(CalibrationError::Kind::badInput, "the scale must be a positive number");
  }
  if (progress) progress("reading", 0, 1, 0, 0);
  RecordedTrace trace = readTrace(options.input, options.column, kMinTraceSamples);
  if (options.scale) {
    for (double& v : trace.values) v *= *options.scale;
  }
  if (progress) progress("analysing", 0, 1, 0, 0);
  return analyseTrace(options, std::move(trace.values), trace.column);
}

}  // namespace

Calibration calibrate(const Options& options, const ProgressFn& progress) {
  try {
    if (!options.input.empty()) return calibrateTrace(options, progress);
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
