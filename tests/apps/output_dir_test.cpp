// The calibration tool's output directory against random trees of its own files and others',
// links, the staging directories of killed and of live runs, and changes made while a run goes
// on: whatever happens, no file the tool did not write is ever removed or changed.
#include "calibrate_tool/output_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>  // mkdtemp
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "calibration/calibrate.hpp"
#include "common/exit_codes.hpp"

namespace lighttrap::calibrate_tool {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string name = (fs::temp_directory_path() / "output_dir_test.XXXXXX").string();
    path = mkdtemp(name.data());
  }
  ~TempDir() { fs::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr const char* kOwnSummary = R"({"tool": "lighttrap-calibrate"})";
const std::vector<std::string> kOwnFiles{"summary.txt",     "force.csv",       "spectrum.csv",
                                         "force.png",       "calibration.png", ".complete",
                                         "calibrations.csv"};

/// A random tree: every file that is not the tool's is listed with its content, to be found
/// unchanged at the end.
struct Tree {
  std::mt19937 random;
  fs::path root;
  std::map<fs::path, std::string> foreign;
  int made = 0;

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  }
  std::string text() { return "user data " + std::to_string(made++); }

  void keep(const fs::path& file) {
    const std::string t = text();
    put(file, t);
    foreign[file] = t;
  }
  /// The tool's own files, traces folder included.
  void own(const fs::path& dir) {
    fs::create_directories(dir);
    put(dir / "summary.json", kOwnSummary);
    for (const std::string& name : kOwnFiles) {
      if (chance(0.5)) put(dir / name, "tool's");
    }
    if (chance(0.4)) {
      fs::create_directory(dir / "traces");
      put(dir / "traces/index.csv", "tool's");
      if (chance(0.5)) put(dir / "traces/level-3.csv", "tool's");
    }
  }
  /// One thing the tool does not write, of a random kind.
  void alien(const fs::path& dir) {
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    std::size_t what = pick(8);
    // Each kind once in a directory; a second one is a plain file.
    if ((what == 2 && fs::is_directory(dir / "force.csv")) ||
        (what == 3 && fs::is_symlink(dir / "summary.txt")) ||
        (what == 5 && fs::exists(fs::symlink_status(dir / "traces")))) {
      what = 0;
    }
    switch (what) {
      case 0: keep(dir / ("notes-" + std::to_string(made) + ".txt")); break;
      case 1:
        fs::create_directories(dir / "data");
        keep(dir / "data" / ("run-" + std::to_string(made) + ".dat"));
        break;
      case 2:  // an own name for a directory
        fs::remove(dir / "force.csv");
        fs::create_directories(dir / "force.csv");
        keep(dir / "force.csv" / "x");
        break;
      case 3: {  // an own name for a link to the user's file
        const fs::path target = outside / ("linked-" + std::to_string(made));
        keep(target);
        fs::remove(dir / "summary.txt");
        fs::create_symlink(target, dir / "summary.txt");
        foreign[dir / "summary.txt"] = "";
        break;
      }
      case 4:
        fs::create_directories(dir / "traces");
        keep(dir / "traces" / ("mine-" + std::to_string(made) + ".txt"));
        break;
      case 5: {  // the traces folder a link to the user's folder
        const fs::path target = outside / ("folder-" + std::to_string(made));
        fs::create_directories(target);
        keep(target / "level-0.csv");
        fs::create_directory_symlink(target, dir / "traces");
        break;
      }
      case 6: keep(dir / ("summary.json.bak" + std::to_string(made))); break;
      default: {  // a dangling link
        const fs::path link = dir / ("dangling-" + std::to_string(made++));
        fs::create_symlink(outside / "nothing", link);
        foreign[link] = "";
        break;
      }
    }
  }
};

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

enum class During { nothing, addForeign, removeTarget, replaceTarget, createTarget, secondRun };

TEST(OutputDirectory, NeverRemovesWhatItDidNotWriteOverRandomTreesAndRaces) {
  int committed = 0, refusedAtOpen = 0, refusedAtCommit = 0;
  for (unsigned trial = 0; trial < 300; ++trial) {
    const TempDir dir;
    Tree tree{std::mt19937(trial), dir.path, {}, 0};
    const fs::path out = dir.path / "out";
    // The target: missing, empty, the tool's own, or the tool's with something else in it;
    // sometimes named through a link.
    const std::size_t kind = tree.pick(4);
    const bool foreignAtStart = kind == 3;
    if (kind == 1) fs::create_directory(out);
    if (kind >= 2) tree.own(out);
    if (foreignAtStart) {
      for (std::size_t i = 0, n = 1 + tree.pick(3); i < n; ++i) tree.alien(out);
    }
    fs::path named = out;
    if (kind != 0 && tree.chance(0.25)) {
      named = dir.path / "link";
      fs::create_symlink("out", named);
      tree.foreign[named] = "";
    }
    // Staging directories of earlier runs: killed (own files only), holding a user's file, or
    // of a live run (locked).
    std::vector<int> locks;
    std::set<fs::path> mustStay, mustGo;
    const char* names[] = {"out.partial-aaaaaa",     "out.partial-bbbbbb",   "out.partial-cccccc",
                           "out.partial-dddddd.old", "out.partial-toolong1", "out.partial-"};
    for (const char* name : names) {
      if (!tree.chance(0.4)) continue;
      const fs::path stale = dir.path / name;
      tree.own(stale);
      const bool provablyOwn =
          std::string(name).size() >= 18 && std::string(name) != "out.partial-toolong1";
      bool stays = !provablyOwn;
      if (tree.chance(0.3)) {
        tree.alien(stale);
        stays = true;
      } else if (tree.chance(0.3)) {
        const int fd = ::open(stale.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        locks.push_back(fd);
        stays = true;
      }
      (stays ? mustStay : mustGo).insert(stale);
    }
    const auto before = tree.foreign;

    std::string error;
    int code = 0;
    bool refusedOpen = false, refusedCommit = false;
    During during = During::nothing;
    {
      StagedDirectory staged(nullptr);
      const bool opened = staged.open(named.string(), error, code);
      EXPECT_EQ(opened, !foreignAtStart) << trial << ": " << error;
      if (!opened) {
        refusedOpen = true;
        EXPECT_EQ(code, kUsageError) << trial << ": " << error;
        EXPECT_NE(error.find("holds files that are not a calibration's output"), std::string::npos)
            << trial << ": " << error;
      } else {
        for (const fs::path& stale : mustGo) EXPECT_FALSE(present(stale)) << trial << " " << stale;
        ASSERT_TRUE(staged.write("summary.json", kOwnSummary, error)) << error;
        ASSERT_TRUE(staged.write("force.csv", "new " + std::to_string(trial), error)) << error;
        // What happens at the target while the run goes on.
        during = static_cast<During>(tree.pick(6));
        const bool existed = fs::exists(out);
        if (during == During::addForeign && existed) {
          tree.keep(out / "arrived.txt");
        } else if (during == During::removeTarget && existed) {
          fs::remove_all(out);
        } else if (during == During::replaceTarget && existed) {
          fs::remove_all(out);
          tree.own(out);
        } else if (during == During::createTarget && !existed) {
          fs::create_directory(out);
          if (tree.chance(0.5)) tree.keep(out / "arrived.txt");
        } else if (during == During::secondRun) {
          // Another run into the same target, started later and finished first.
          StagedDirectory other(nullptr);
          std::string otherError;
          int otherCode = 0;
          ASSERT_TRUE(other.open(named.string(), otherError, otherCode)) << otherError;
          ASSERT_TRUE(other.write("summary.json", kOwnSummary, otherError)) << otherError;
          ASSERT_TRUE(other.commit(nullptr, otherError, &otherCode)) << trial << ": " << otherError;
        } else {
          during = During::nothing;
        }
        const bool done = staged.commit(nullptr, error, &code);
        const bool shouldCommit = during == During::nothing || during == During::removeTarget;
        EXPECT_EQ(done, shouldCommit) << trial << ": " << error;
        if (done) {
          EXPECT_EQ(contents(out / "force.csv"), "new " + std::to_string(trial)) << trial;
          EXPECT_TRUE(fs::exists(out / ".complete")) << trial;
        } else {
          refusedCommit = true;
          EXPECT_EQ(code, during == During::addForeign ? kUsageError : kOutputError)
              << trial << ": " << error;
        }
      }
    }
    committed += !refusedOpen && !refusedCommit;
    refusedAtOpen += refusedOpen;
    refusedAtCommit += refusedCommit;

    // Every file that is not the tool's is where it was, as it was.
    for (const auto& [path, text] : tree.foreign) {
      ASSERT_TRUE(present(path)) << trial << ": " << path << " is gone";
      if (!fs::is_symlink(path) && fs::is_regular_file(path)) {
        EXPECT_EQ(contents(path), text) << trial << ": " << path;
      }
    }
    EXPECT_GE(tree.foreign.size(), before.size());
    for (const fs::path& stale : mustStay) EXPECT_TRUE(present(stale)) << trial << " " << stale;
    // Nothing of this run's staging is left.
    for (const auto& entry : fs::directory_iterator(dir.path)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("out.partial-")) {
        EXPECT_TRUE(mustStay.contains(entry.path()) || mustGo.contains(entry.path()))
            << trial << ": " << name << " was left";
      }
    }
    for (int fd : locks) ::close(fd);
  }
  // Each outcome is met often enough to mean something.
  EXPECT_GT(committed, 50);
  EXPECT_GT(refusedAtOpen, 30);
  EXPECT_GT(refusedAtCommit, 30);
}

// The names the tool takes for its own are the names it writes: a rerun into an earlier output
// would otherwise be refused.
TEST(OutputDirectory, TakesEveryFileACalibrationWritesForItsOwn) {
  const TempDir dir;
  std::string csv = "x\n";
  std::mt19937 random(3);
  std::normal_distribution<double> noise;
  double x = 0;
  for (int i = 0; i < 4096; ++i) {
    x = 0.9 * x + noise(random);
    csv += std::to_string(x) + "\n";
  }
  put(dir.path / "trace.csv", csv);
  calibration::Options options;
  options.input = (dir.path / "trace.csv").string();
  options.saveTraces = true;
  const calibration::Calibration c = calibration::calibrate(options, {});
  std::string error;
  int code = 0;
  {
    StagedDirectory out(nullptr);
    ASSERT_TRUE(out.open((dir.path / "out").string(), error, code)) << error;
    ASSERT_TRUE(calibration::writeOutputs(c, out.path(), error)) << error;
    ASSERT_TRUE(out.write("calibrations.csv", "a merge's table", error)) << error;
    ASSERT_TRUE(out.commit(nullptr, error, &code)) << error;
  }
  ASSERT_TRUE(fs::exists(dir.path / "out/traces/level-0.csv"));
  const int fd = ::open((dir.path / "out").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::vector<std::string> foreign;
  EXPECT_TRUE(foreignEntries(fd, foreign));
  ::close(fd);
  EXPECT_TRUE(foreign.empty()) << foreign.front();
  // And a second run replaces it.
  StagedDirectory again(nullptr);
  EXPECT_TRUE(again.open((dir.path / "out").string(), error, code)) << error;
}

}  // namespace
}  // namespace lighttrap::calibrate_tool
