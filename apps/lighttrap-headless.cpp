// lighttrap without a window: the same core on the in-memory back end, for checks and batch runs.
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "headless/options.hpp"
#include "headless/output_file.hpp"
#include "headless/outputs.hpp"
#include "platform/headless.hpp"
#include "sim/loop.hpp"

using namespace lighttrap;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  HeadlessOptions options;
  std::string error;
  if (!parseHeadlessOptions(args, options, error)) {
    std::fprintf(stderr, "lighttrap-headless: %s (see --help)\n", error.c_str());
    return kUsageError;
  }
  if (options.help) {
    std::fputs(kHeadlessUsage, stdout);
    return 0;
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
        std::fprintf(stderr, "lighttrap-headless: %s '%s' and %s '%s' both write one file\n", first,
                     (*firstPath)->c_str(), second, (*secondPath)->c_str());
        return kUsageError;
      }
    }
  }

  // Every output is opened before the run, so a bad path fails at once, not after it.
  OutputFile stateFile;
  OutputFile screenFile;
  OutputFile traceFile;
  for (auto [path, file] :
       {std::pair{&options.statePath, &stateFile}, std::pair{&options.screenPath, &screenFile},
        std::pair{&options.tracePath, &traceFile}}) {
    if (path->has_value() && !file->open(**path, error)) {
      std::fprintf(stderr, "lighttrap-headless: %s\n", error.c_str());
      return kOutputError;
    }
  }

  HeadlessPlatform platform(options.width, options.height, std::move(options.keys),
                            std::move(options.console));
  std::unique_ptr<TraceWriter> trace;
  if (traceFile.get() != nullptr) {
    trace = std::make_unique<TraceWriter>(traceFile.get());
  }
  Services io(platform);
  auto state = std::make_unique<SimulationState>();
  const int exitCode = runProgram(*state, io, options.steps, trace.get());

  bool written = true;
  if (stateFile.get() != nullptr) {
    writeStateJson(stateFile.get(), *state);
    written = stateFile.close() && written;
  }
  if (screenFile.get() != nullptr) {
    const bool drawn = writePng(screenFile.get(), io.screen(), error);
    if (!drawn) std::fprintf(stderr, "lighttrap-headless: %s\n", error.c_str());
    written = screenFile.close() && drawn && written;
  }
  written = traceFile.close() && written;
  if (!written) {
    std::fputs("lighttrap-headless: an output file could not be written completely\n", stderr);
    return kOutputError;
  }
  return exitCode;
}
