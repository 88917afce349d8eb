// The in-memory back end without pixels: every recorded whole run, driven as the headless tool
// drives it, ends in the same state and passes through the same steps as with a framebuffer.
#include "platform/headless.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "headless/key_script.hpp"
#include "headless/outputs.hpp"
#include "sim/loop.hpp"

namespace lighttrap {
namespace {

// One of the recorded runs, as tests/runs/cases.sh gives it.
struct RunCase {
  std::string name;
  std::string keys;
  std::uint64_t steps = 0;
  int width = 0;
  int height = 0;
  std::string console;
};

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The recorded runs through the one reader of their table; none when it fails.
std::vector<RunCase> recordedRuns() {
  const std::string command = std::string("bash '") + LIGHTTRAP_RUNS_DIR + "/cases.sh'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::vector<std::string> fields(1);
  for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
    if (c == '\0') {
      fields.emplace_back();
    } else {
      fields.back().push_back(static_cast<char>(c));
    }
  }
  if (pclose(pipe) != 0) return {};
  std::vector<RunCase> runs;
  for (std::size_t i = 0; i + 5 <= fields.size(); i += 5) {
    RunCase run;
    run.name = fields[i];
    run.keys = fileText(fields[i + 1]);
    run.steps = std::strtoull(fields[i + 2].c_str(), nullptr, 10);
    if (std::sscanf(fields[i + 3].c_str(), "%dx%d", &run.width, &run.height) != 2) run.width = 0;
    run.console = unescapeConsole(fields[i + 4]);
    runs.push_back(run);
  }
  return runs;
}

// The trace's fields of every step, folded into one FNV-1a hash.
class TraceHash final : public StepObserver {
 public:
  void stepDone(std::uint64_t runStep, const SimulationState& s) override {
    add(runStep);
    add(s.stepCount);
    add(s.beadX.toDouble());
    add(s.beadY.toDouble());
    add(s.targetX.toDouble());
    add(s.targetY.toDouble());
    add(s.crossingCount);
  }
  std::uint64_t value = 0xCBF29CE484222325ULL;

 private:
  template <typename T>
  void add(T v) {
    unsigned char bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    for (const unsigned char b : bytes) value = (value ^ b) * 0x100000001B3ULL;
  }
};

struct Outcome {
  int exitCode = 0;
  std::string json;
  std::uint64_t trace = 0;
  bool keptPixels = false;
  bool drewSomething = false;
};

Outcome run(const RunCase& c, const std::vector<ScriptedKey>& keys, PixelStorage pixels) {
  HeadlessPlatform platform(c.width, c.height, keys, c.console, pixels);
  Services io(platform);
  TraceHash trace;
  auto state = std::make_unique<SimulationState>();
  Outcome out;
  out.exitCode = runProgram(*state, io, c.steps, &trace);
  out.trace = trace.value;
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* json = open_memstream(&buffer, &size);
  writeStateJson(json, *state);
  std::fclose(json);
  out.json.assign(buffer, size);
  std::free(buffer);  // NOLINT(cppcoreguidelines-no-malloc): open_memstream's own buffer
  const Raster& screen = io.screen();
  out.keptPixels = screen.keepsPixels();
  if (out.keptPixels) {
    for (int i = 0; i < screen.width() * screen.height(); ++i) {
      out.drewSomething |= screen.pixels()[i] != 0;
    }
  }
  return out;
}

TEST(HeadlessWithoutPixels, EveryRecordedRunEndsInTheSameStateThroughTheSameSteps) {
  const std::vector<RunCase> runs = recordedRuns();
  ASSERT_GE(runs.size(), 8U);
  for (const RunCase& c : runs) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.width, 0);
    std::vector<ScriptedKey> keys;
    std::string error;
    ASSERT_TRUE(parseKeyScript(c.keys, keys, error)) << error;
    const Outcome kept = run(c, keys, PixelStorage::kept);
    const Outcome dropped = run(c, keys, PixelStorage::dropped);
    ASSERT_TRUE(kept.keptPixels);
    EXPECT_TRUE(kept.drewSomething);
    EXPECT_FALSE(dropped.keptPixels);
    EXPECT_EQ(dropped.exitCode, kept.exitCode);
    EXPECT_EQ(dropped.trace, kept.trace);
    // Every field, its reals written so that they read back exactly: equal text, equal state.
    EXPECT_EQ(dropped.json, kept.json);
  }
}

}  // namespace
}  // namespace lighttrap
