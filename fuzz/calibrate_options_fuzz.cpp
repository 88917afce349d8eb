// The calibration tool's command line on arbitrary arguments: a refusal with a message that
// shows no raw control byte, or options that pass the shared checks and whose canonical
// arguments read back as themselves. Arguments are the input split at NUL bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "calibrate_tool/command_line.hpp"
#include "calibration/options.hpp"
#include "calibration/sweep.hpp"

using namespace lighttrap::calibration;
using lighttrap::kUsageError;
using lighttrap::calibrate_tool::parseOptions;
using lighttrap::calibrate_tool::ParseResult;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool printableOnly(const std::string& s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
  }
  return true;
}

void checkList(const std::string& text) {
  std::vector<double> values;
  std::string error;
  if (!parseValueList(text, values, error)) {
    require(!error.empty() && printableOnly(error));
    return;
  }
  require(!values.empty() && values.size() <= kMaxLevels);
  for (double v : values) require(std::isfinite(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '\0') {
      args.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  for (const std::string& a : args) checkList(a);

  Options options;
  const ParseResult r = parseOptions(args, options);
  if (!r.run) {
    require(r.exitCode == 0 || r.exitCode == kUsageError);
    require(!r.message.empty());
    if (r.exitCode != 0) require(printableOnly(r.message));
    return 0;
  }
  require(!validateOptions(options).has_value());
  if (options.merge.empty() && options.input.empty()) {
    require(!options.forces.empty() && options.forces.size() <= kMaxLevels);
    for (double f : options.forces) require(std::isfinite(f) && std::abs(f) <= kMaxForce);
    require(options.steps >= kMinSteps && options.steps <= kMaxSteps);
    require(options.settle <= kMaxSteps);
  }
  if (!options.merge.empty()) return 0;
  // The plan's words and a summary's arguments: the same calibration when read back.
  std::vector<std::string> again = canonicalArguments(options);
  again.insert(again.end(), {"--out", options.out});
  if (options.plan) again.emplace_back("--plan");
  Options second;
  const ParseResult r2 = parseOptions(again, second);
  require(r2.run);
  require(canonicalArguments(second) == canonicalArguments(options));
  if (options.plan && options.planWidthPresses.size() * options.repeats <= 1000) {
    const auto lines = planCommands("lighttrap-calibrate", options);
    require(lines.size() == options.planWidthPresses.size() * options.repeats);
    for (const std::string& line : lines) require(line.find('\n') == std::string::npos);
  }
  return 0;
}
