// lighttrap-calibrate: measures the trap's stiffness by force-displacement, jitter, power
// spectrum and drift, running the unchanged core on the in-memory back end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "calibrate/command_line.hpp"
#include "calibrate/output_dir.hpp"
#include "calibration/analysis.hpp"
#include "calibration/model_run.hpp"
#include "calibration/plots.hpp"
#include "calibration/reports.hpp"
#include "calibration/sweep.hpp"
#include "common/standard_streams.hpp"

using namespace lighttrap::calibrate;

namespace {

int failure(int code, const std::string& message) {
  std::fprintf(stderr, "lighttrap-calibrate: %s\n", message.c_str());
  return code;
}

/// A progress line on a terminal's stderr: runs done, speed, time left.
class Progress {
 public:
  Progress(std::string what, std::size_t runs, std::uint64_t totalSteps)
      : what_(std::move(what)),
        runs_(runs),
        total_(totalSteps),
        shown_(isatty(STDERR_FILENO) != 0) {}
  void operator()(std::size_t done, std::uint64_t steps) {
    if (!shown_) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (seconds - lastShown_ < 0.5 && done < runs_) return;
    lastShown_ = seconds;
    const double rate = seconds > 0 ? static_cast<double>(steps) / seconds : 0;
    const double left = rate > 0 ? static_cast<double>(total_ - std::min(total_, steps)) / rate : 0;
    std::fprintf(stderr, "\r%s: runs %zu/%zu, %.0f steps/s, %.0f s left   ", what_.c_str(), done,
                 runs_, rate, left);
    std::fflush(stderr);
  }
  ~Progress() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  std::string what_;
  std::size_t runs_;
  std::uint64_t total_;
  bool shown_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  double lastShown_ = -1;
};

std::uint64_t totalSteps(const std::vector<RunRequest>& requests, std::uint64_t settle) {
  std::uint64_t total = 0;
  for (const RunRequest& s : requests) total += settle + s.steps;
  return total;
}

int merge(const Options& options) {
  std::vector<nlohmann::ordered_json> summaries;
  for (const std::string& dir : options.merge) {
    const std::string file = dir + "/summary.json";
    std::ifstream in(file);
    if (!in) return failure(kUsageError, "cannot read " + file);
    try {
      summaries.push_back(nlohmann::ordered_json::parse(in));
    } catch (const nlohmann::json::exception& e) {
      return failure(kUsageError, file + ": " + e.what());
    }
  }
  nlohmann::ordered_json merged;
  std::string table, error;
  if (!mergeSummaries(summaries, merged, table, error)) return failure(kUsageError, error);
  StagedDirectory out;
  if (!out.open(options.out, error) || !out.write("summary.json", merged.dump(2) + "\n", error) ||
      !out.write("calibrations.csv", table, error) || !out.commit(error)) {
    return failure(kOutputError, error);
  }
  return 0;
}

int run(int argc, char** argv) {
  Options options;
  const ParseResult parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc), options);
  if (!parsed.run) {
    if (parsed.exitCode == 0) {
      std::fputs(parsed.message.c_str(), stdout);
      return 0;
    }
    return failure(parsed.exitCode, parsed.message + " (see --help)");
  }
  if (options.plan) {
    for (const std::string& line : planCommands(argv[0], options)) std::puts(line.c_str());
    return 0;
  }
  if (!options.merge.empty()) return merge(options);
  if (!plotDevicesAvailable()) {
    return failure(kOutputError,
                   "PLplot's pngcairo and svgcairo devices are missing "
                   "(Debian package plplot-driver-cairo)");
  }

  // The output directory is staged first, so that an unwritable --out fails before the runs.
  std::string error;
  StagedDirectory out;
  if (!out.open(options.out, error)) return failure(kOutputError, error);

  try {
    std::uint64_t steps = options.steps;
    double pilotTau = 0;
    if (options.precision) {
      const std::vector<RunRequest> pilot{
          {RunRequest::Kind::hold, 0.0, 1, 0, options.pilotSteps, false}};
      Progress progress("pilot", 1, totalSteps(pilot, options.settle));
      const auto records = runAll(options.setup, options.seed ^ 0xA5A5A5A5U, options.settle, pilot,
                                  options.jobs, std::ref(progress));
      const auto& u = options.setup.axis == 'y' ? records[0].beadY : records[0].beadX;
      pilotTau = lighttrap::calib::estimateMean(u).time.tauInt;
      steps = stepsForPrecision(pilotTau, *options.precision);
    }
    const std::vector<RunRequest> requests = planRuns(options, steps);
    std::vector<RunRecord> records;
    {
      Progress progress("calibrating", requests.size(), totalSteps(requests, options.settle));
      records = runAll(options.setup, options.seed, options.settle, requests, options.jobs,
                       std::ref(progress));
    }
    Calibration c = analyse(options, steps, records);
    c.pilotTauInt = pilotTau;
    records.clear();

    if (!out.write("summary.json", summaryJson(c).dump(2) + "\n", error) ||
        !out.write("summary.txt", summaryText(c), error) ||
        !out.write("force.csv", forceCsv(c), error) ||
        !out.write("spectrum.csv", spectrumCsv(c), error) ||
        !out.write("histogram.csv", histogramCsv(c), error) || !writePlots(c, out.path(), error) ||
        !out.commit(error)) {
      return failure(kOutputError, error);
    }
  } catch (const std::bad_alloc&) {
    return failure(kOutputError, "out of memory: try fewer --steps or --jobs");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!lighttrap::reserveStandardStreams()) return kOutputError;
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return failure(kOutputError, std::string("stopped: ") + e.what());
  }
}
