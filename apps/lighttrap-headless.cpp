// lighttrap without a window: the same core on the in-memory back end, for checks and batch runs.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/printable.hpp"
#include "common/standard_streams.hpp"
#include "headless/options.hpp"
#include "headless/output_file.hpp"
#include "headless/outputs.hpp"
#include "lighttrap_version.hpp"
#include "platform/headless.hpp"
#include "sim/loop.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#include <sys/stat.h>
#endif

using namespace lighttrap;

namespace {

// The signal that asked the run to stop, 0 while none has. A handler can reach nothing but a
// global, and a volatile sig_atomic_t is all it may safely write. The run looks at it between
// steps and the temporaries are removed by ordinary code, so the handler needs nothing else.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void requestStop(int signal) {
  stopSignal = signal;
}

void catchSignals() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    sigaction(signal, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // nohup, or a background job: left ignored
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // a second one ends the program at once, as usual
    sigaction(signal, &action, nullptr);
  }
  // A closed pipe or a file size limit then fails the write instead of killing the program,
  // which would leave its temporaries behind.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "SIGHUP";
  }
}

int stopped() {
  std::fprintf(stderr, "lighttrap-headless: stopped by %s; no output file was replaced\n",
               signalName(stopSignal));
  return 128 + stopSignal;
}

// Ends the run at the step after a stop signal or a failed trace write, and writes the trace.
class RunWatch final : public StepObserver {
 public:
  RunWatch(OutputFile& traceFile, TraceWriter* trace) : traceFile_(traceFile), trace_(trace) {}

  void stepDone(std::uint64_t runStep, const SimulationState& state) override {
    if (stopSignal != 0) throw ProgramEnd{128 + stopSignal};
    if (trace_ == nullptr) return;
    trace_->stepDone(runStep, state);
    if (traceFile_.failed()) throw ProgramEnd{kOutputError};
  }

 private:
  OutputFile& traceFile_;
  TraceWriter* trace_;
};

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  HeadlessOptions options;
  std::string error;
  if (!parseHeadlessOptions(args, options, error)) {
    std::fprintf(stderr, "lighttrap-headless: %s (see --help)\n", error.c_str());
    return kUsageError;
  }
  if (options.help) {
    if (writeStandardOutput(headlessUsage(), error)) return 0;
    std::fprintf(stderr, "lighttrap-headless: %s\n", error.c_str());
    return kOutputError;
  }
  if (options.version) {
    if (writeStandardOutput(std::string("lighttrap-headless ") + kProjectVersion + "\n", error)) {
      return 0;
    }
    std::fprintf(stderr, "lighttrap-headless: %s\n", error.c_str());
    return kOutputError;
  }
  // An output named as an input would replace the script being read.
  const std::pair<const char*, const std::optional<std::string>*> inputs[] = {
      {"--keys-file", &options.keysFile}, {"--console-file", &options.consoleFile}};
  for (const auto& [outputName, outputPath] :
       {std::pair{"--state", &options.statePath}, std::pair{"--screen", &options.screenPath},
        std::pair{"--trace", &options.tracePath}}) {
    for (const auto& [inputName, inputPath] : inputs) {
      if (outputPath->has_value() && inputPath->has_value() &&
          isInputFile(**outputPath, **inputPath)) {
        std::fprintf(stderr,
                     "lighttrap-headless: %s %s is the input %s %s: writing it would replace "
                     "what is read\n",
                     outputName, quoted(**outputPath).c_str(), inputName,
                     quoted(**inputPath).c_str());
        return kUsageError;
      }
    }
  }
  if (!readScriptFiles(options, stdin, error)) {
    std::fprintf(stderr, "lighttrap-headless: %s\n", error.c_str());
    return kUsageError;
  }

  // Two outputs on one file would leave it holding neither.
  const std::pair<const char*, const std::optional<std::string>*> outputs[] = {
      {"--state", &options.statePath},
      {"--screen", &options.screenPath},
      {"--trace", &options.tracePath}};
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      const auto& [first, firstPath] = outputs[i];
      const auto& [second, secondPath] = outputs[j];
      if (firstPath->has_value() && secondPath->has_value() &&
          sameOutput(**firstPath, **secondPath)) {
        std::fprintf(stderr, "lighttrap-headless: %s %s and %s %s both write one file\n", first,
                     quoted(**firstPath).c_str(), second, quoted(**secondPath).c_str());
        return kUsageError;
      }
    }
  }

  catchSignals();
  // Every output is opened before the run, so a bad path fails at once, not after it; until
  // the end nothing but temporaries is written, and those go if the program stops early.
  OutputFile stateFile;
  OutputFile screenFile;
  OutputFile traceFile;
  OutputFile* const files[] = {&stateFile, &screenFile, &traceFile};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    const std::optional<std::string>& path = *outputs[i].second;
    if (path.has_value() && !files[i]->open(*path, error)) {
      std::fprintf(stderr, "lighttrap-headless: %s\n", error.c_str());
      return kOutputError;
    }
  }
  // Names of one new file that nothing above could tell apart (a bind mount, a link made
  // meanwhile): the temporaries' directories tell.
  for (std::size_t i = 0; i < std::size(files); ++i) {
    for (std::size_t j = i + 1; j < std::size(files); ++j) {
      if (files[i]->sameTarget(*files[j])) {
        std::fprintf(stderr, "lighttrap-headless: %s %s and %s %s both write one file\n",
                     outputs[i].first, quoted(**outputs[i].second).c_str(), outputs[j].first,
                     quoted(**outputs[j].second).c_str());
        return kUsageError;
      }
    }
  }

  HeadlessPlatform platform(options.width, options.height, std::move(options.keys),
                            std::move(options.console));
  std::unique_ptr<TraceWriter> trace;
  if (traceFile.get() != nullptr) {
    trace = std::make_unique<TraceWriter>(traceFile.get());
  }
  RunWatch watch(traceFile, trace.get());
  Services io(platform);
  auto state = std::make_unique<SimulationState>();
  const int exitCode = runProgram(*state, io, options.steps, &watch);
  if (stopSignal != 0) return stopped();

  if (stateFile.get() != nullptr) {
    writeStateJson(stateFile.get(), *state);
    stateFile.failed();
  }
  std::string pngError;
  const bool drawn =
      screenFile.get() == nullptr || writePng(screenFile.get(), io.screen(), pngError);
  screenFile.failed();
  bool written = true;
  for (OutputFile* file : files) {
    if (!file->finish(error)) {
      std::fprintf(stderr, "lighttrap-headless: %s\n", error.c_str());
      written = false;
    } else if (file == &screenFile && !drawn) {
      std::fprintf(stderr, "lighttrap-headless: %s: %s\n", printable(*options.screenPath).c_str(),
                   pngError.c_str());
      written = false;
    }
  }
  if (!written) {
    std::fputs("lighttrap-headless: no output file was replaced\n", stderr);
    return kOutputError;
  }
  if (stopSignal != 0) return stopped();
  std::vector<std::string> inPlace;
  if (!commitAll(files, error, inPlace)) {
    std::fprintf(stderr, "lighttrap-headless: %s\n", error.c_str());
    if (inPlace.empty()) {
      std::fputs("lighttrap-headless: no output file was replaced\n", stderr);
    } else {
      std::string names;
      for (const std::string& name : inPlace)
        names += (names.empty() ? "" : ", ") + printable(name);
      std::fprintf(stderr, "lighttrap-headless: replaced before the failure: %s\n", names.c_str());
    }
    return kOutputError;
  }
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __EMSCRIPTEN__
  // Emscripten's own umask is a fixed 0777, which would make every output unreadable even to
  // its owner: under Node, files are made under the process's umask, as the native tool's are.
  // clang-format off
  umask(static_cast<mode_t>(EM_ASM_INT({ return process.umask(); })));
  // clang-format on
#endif
  // Before anything is opened: a closed standard stream would otherwise be the first file's.
  if (!reserveStandardStreams()) return kOutputError;
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Unwound to here, the outputs have removed their temporaries.
    std::fputs("lighttrap-headless: out of memory; no output file was replaced\n", stderr);
    return kOutputError;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lighttrap-headless: %s; no output file was replaced\n", e.what());
    return kOutputError;
  }
}
