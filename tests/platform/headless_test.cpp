// The in-memory back end without pixels: every recorded whole run, driven as the headless tool
// drives it, writes the state and the per-step trace whose digests the tool's files recorded.
#include "platform/headless.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "headless/key_script.hpp"
#include "headless/outputs.hpp"
#include "sim/loop.hpp"
#include "support/sha256.hpp"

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

/// The first 16 hexadecimal digits of the SHA-256 of what is written to the stream: the form
/// of the recorded digests.
class DigestFile {
 public:
  DigestFile() : file_(fopencookie(this, "w", {nullptr, &DigestFile::write, nullptr, nullptr})) {}
  DigestFile(const DigestFile&) = delete;
  DigestFile& operator=(const DigestFile&) = delete;
  ~DigestFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }
  std::string digest() {
    std::fflush(file_);
    return hash_.hex().substr(0, 16);
  }

 private:
  static ssize_t write(void* self, const char* bytes, std::size_t size) {
    static_cast<DigestFile*>(self)->hash_.add(std::string_view(bytes, size));
    return static_cast<ssize_t>(size);
  }
  support::Sha256 hash_;
  std::FILE* file_;
};

/// The recorded digests by run name: "exit=0 state=… trace=…" and the screen's.
std::map<std::string, std::string> recordedDigests() {
  std::istringstream table(fileText(std::string(LIGHTTRAP_RUNS_DIR) + "/digests.txt"));
  std::map<std::string, std::string> digests;
  for (std::string line; std::getline(table, line);) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string fields = line.substr(space + 1);
    fields = fields.substr(0, fields.find(" screen="));
    digests[line.substr(0, space)] = fields;
  }
  return digests;
}

TEST(Sha256, GivesTheStandardsDigests) {
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const Case& c : cases) {
    support::Sha256 hash;
    // In two pieces, so that a block may straddle them.
    hash.add(std::string_view(c.text).substr(0, c.text.size() / 3));
    hash.add(std::string_view(c.text).substr(c.text.size() / 3));
    EXPECT_EQ(hash.hex(), c.digest) << c.text.size();
  }
}

TEST(HeadlessWithoutPixels, EveryRecordedRunWritesTheRecordedStateAndTrace) {
  const std::vector<RunCase> runs = recordedRuns();
  const std::map<std::string, std::string> digests = recordedDigests();
  ASSERT_GE(runs.size(), 8U);
  for (const RunCase& c : runs) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.width, 0);
    std::vector<ScriptedKey> keys;
    std::string error;
    ASSERT_TRUE(parseKeyScript(c.keys, keys, error)) << error;
    HeadlessPlatform platform(c.width, c.height, keys, c.console, PixelStorage::dropped);
    Services io(platform);
    DigestFile traceFile, stateFile;
    TraceWriter trace(traceFile.get());
    auto state = std::make_unique<SimulationState>();
    const int exitCode = runProgram(*state, io, c.steps, &trace);
    writeStateJson(stateFile.get(), *state);
    EXPECT_FALSE(io.screen().keepsPixels());
    const auto recorded = digests.find(c.name);
    ASSERT_NE(recorded, digests.end());
    EXPECT_EQ("exit=" + std::to_string(exitCode) + " state=" + stateFile.digest() +
                  " trace=" + traceFile.digest(),
              recorded->second);
  }
}

}  // namespace
}  // namespace lighttrap
