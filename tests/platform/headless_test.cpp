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

// One line of the recorded runs' table: name | key script | steps | WxH | console.
struct RunCase {
  std::string name;
  std::string keys;
  std::uint64_t steps = 0;
  int width = 0;
  int height = 0;
  std::string console;
};

std::string trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<RunCase> recordedRuns() {
  const std::string dir = LIGHTTRAP_RUNS_DIR;
  std::istringstream table(fileText(dir + "/cases.txt"));
  std::vector<RunCase> runs;
  for (std::string line; std::getline(table, line);) {
    if (trimmed(line).empty() || trimmed(line)[0] == '#') continue;
    std::vector<std::string> field;
    std::istringstream parts(line);
    for (std::string part; std::getline(parts, part, '|');) field.push_back(trimmed(part));
    field.resize(5);
    RunCase run;
    run.name = field[0];
    run.keys = fileText(dir + "/" + field[1] + ".keys");
    run.steps = std::strtoull(field[2].c_str(), nullptr, 10);
    if (std::sscanf(field[3].c_str(), "%dx%d", &run.width, &run.height) != 2) run.width = 0;
    // Enough console lines for every reflection prompt of the script, as the runs are recorded.
    for (int i = 0; i < 600; ++i) run.console += unescapeConsole(field[4]);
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
