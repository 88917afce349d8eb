// lighttrap-calibrate: measures the trap's stiffness by force-displacement, jitter, power
// spectrum, Allan variance and drift, running the unchanged core on the in-memory back end, or
// calibrates a recorded trace.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "calibrate_tool/command_line.hpp"
#include "calibrate_tool/exit_code.hpp"
#include "calibrate_tool/output_dir.hpp"
#include "calibrate_tool/signal_stop.hpp"
#include "calibration/calibrate.hpp"
#include "calibration/plots.hpp"
#include "calibration/sweep.hpp"
#include "common/exit_codes.hpp"
#include "common/standard_streams.hpp"

using namespace lighttrap::calibrate_tool;
using namespace lighttrap::calibration;
using lighttrap::kOutputError;
using lighttrap::kUsageError;

namespace {

int failure(int code, const std::string& message) {
  std::fprintf(stderr, "lighttrap-calibrate: %s\n", message.c_str());
  return code;
}

/// Writes text to stdout; a full disk or a closed pipe is exit 3, so that a truncated plan is
/// never taken for a whole one.
int printAll(const std::string& text) {
  std::string error;
  return lighttrap::writeStandardOutput(text, error) ? 0 : failure(kOutputError, error);
}

/// A progress line on a terminal's stderr: the stage, runs done, speed, time left.
class Progress {
 public:
  Progress() : shown_(isatty(STDERR_FILENO) != 0) {}
  void operator()(const std::string& stage, std::size_t done, std::size_t runs, std::uint64_t steps,
                  std::uint64_t total) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (stage != stage_) {
      stage_ = stage;
      start_ = now;
      lastShown_ = -1;
    }
    const double seconds = std::chrono::duration<double>(now - start_).count();
    if (seconds - lastShown_ < 0.5 && done < runs) return;
    lastShown_ = seconds;
    const double rate = seconds > 0 ? static_cast<double>(steps) / seconds : 0;
    const double left = rate > 0 ? static_cast<double>(total - std::min(total, steps)) / rate : 0;
    std::fprintf(stderr, "\r%s: runs %zu/%zu, %.0f steps/s, %.0f s left   ", stage.c_str(), done,
                 runs, rate, left);
    std::fflush(stderr);
  }
  ~Progress() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  bool shown_;
  std::string stage_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  double lastShown_ = -1;
};

/// Refuses an --out that is, holds or lies inside one of `inputs`: replacing it would delete
/// what is being read.
bool outsideInputs(const Options& options, const std::vector<std::string>& inputs,
                   std::string& error) {
  for (const std::string& input : inputs) {
    if (overlaps(options.out, input)) {
      error = "--out " + options.out + " and the input " + input +
              " overlap: replacing the output would delete the input";
      return false;
    }
  }
  return true;
}

int merge(const Options& options, SignalStop& stop) {
  std::string error;
  if (!outsideInputs(options, options.merge, error)) return failure(kUsageError, error);
  std::vector<MergePiece> pieces;
  std::vector<std::string> skipped;
  for (const std::string& dir : options.merge) {
    MergePiece piece;
    switch (readSummary(dir, piece, error)) {
      case PieceRead::read: pieces.push_back(std::move(piece)); break;
      case PieceRead::incomplete: skipped.push_back(error); break;
      case PieceRead::refused: return failure(kUsageError, error);
    }
  }
  for (const std::string& why : skipped) {
    std::fprintf(stderr, "lighttrap-calibrate: skipped %s\n", why.c_str());
  }
  if (pieces.empty()) return failure(kUsageError, "no complete output to merge");
  nlohmann::ordered_json merged;
  std::string table;
  std::vector<std::string> notes;
  if (!mergeSummaries(pieces, merged, table, notes, error)) return failure(kUsageError, error);
  StagedDirectory out(&stop);
  int code = kOutputError;
  if (!out.open(options.out, error, code)) return failure(code, error);
  const auto held = stop.hold();
  if (!out.write("summary.json", merged.dump(2) + "\n", error) ||
      !out.write("calibrations.csv", table, error)) {
    return failure(kOutputError, error);
  }
  if (!out.commit(&held, error, &code)) return failure(code, error);
  for (const std::string& note : notes)
    std::fprintf(stderr, "lighttrap-calibrate: %s\n", note.c_str());
  return 0;
}

int calibrateInto(const Options& options, SignalStop& stop) {
  std::string error;
  // Standard input ("-") is no path the output could hold.
  if (!options.input.empty() && options.input != "-" &&
      !outsideInputs(options, {options.input}, error)) {
    return failure(kUsageError, error);
  }
  if (!plotDevicesAvailable()) {
    return failure(kOutputError,
                   "PLplot's pngcairo and svgcairo devices are missing "
                   "(Debian package plplot-driver-cairo)");
  }
  // The output directory is checked and staged first, so that an unusable --out fails before
  // the runs.
  StagedDirectory out(&stop);
  int code = kOutputError;
  if (!out.open(options.out, error, code)) return failure(code, error);
  try {
    Calibration c;
    {
      Progress progress;
      c = calibrate(options, std::ref(progress));
    }
    const auto held = stop.hold();
    if (!writeOutputs(c, out.path(), error)) return failure(kOutputError, out.inTarget(error));
    if (!out.commit(&held, error, &code)) return failure(code, out.inTarget(error));
  } catch (const CalibrationError& e) {
    return failure(exitCode(e), out.inTarget(e.what()));
  } catch (const std::bad_alloc&) {
    return failure(kOutputError, "out of memory: try fewer --steps or --jobs");
  }
  return 0;
}

int run(int argc, char** argv, SignalStop& stop) {
  Options options;
  const ParseResult parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc), options);
  if (!parsed.run) {
    if (parsed.exitCode == 0) return printAll(parsed.message);
    return failure(parsed.exitCode, parsed.message + " (see --help)");
  }
  if (options.plan) {
    const std::string program = argc > 0 ? argv[0] : "lighttrap-calibrate";
    if (program.find_first_of("\n\r") != std::string::npos) {
      return failure(kUsageError, "the program's path has a line break: no plan line can hold it");
    }
    std::string plan;
    for (const std::string& line : planCommands(program, options)) plan += line + "\n";
    return printAll(plan);
  }
  if (!options.merge.empty()) return merge(options, stop);
  return calibrateInto(options, stop);
}

}  // namespace

int main(int argc, char** argv) {
  if (!lighttrap::reserveStandardStreams()) return kOutputError;
  SignalStop stop;
  // Exit 3, like any output that could not be written; the staging directory goes at exit.
  onPlotterError([](const char*) { return kOutputError; });
  // A closed pipe is an error to report (exit 3), not a signal that ends the tool silently.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(argc, argv, stop);
  } catch (const std::exception& e) {
    return failure(kOutputError, std::string("stopped: ") + e.what());
  }
}
