// Output files: replaced whole on commit, untouched otherwise, and two names of one file found.
#include "headless/output_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace lighttrap {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string name = (fs::temp_directory_path() / "output_file_test.XXXXXX").string();
    path = mkdtemp(name.data());
  }
  ~TempDir() { fs::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string at(const std::string& name) const { return (path / name).string(); }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(OutputFile, ReplacesTheFileWholeOnCommitAndLeavesItOtherwise) {
  const TempDir dir;
  const std::string path = dir.at("out.json");
  put(path, "old");
  std::string error;
  {
    OutputFile out;
    ASSERT_TRUE(out.open(path, error)) << error;
    std::fputs("half of the new", out.get());
    ASSERT_TRUE(out.finish(error)) << error;
    EXPECT_EQ(contents(path), "old");
  }  // never committed
  EXPECT_EQ(contents(path), "old");
  EXPECT_EQ(dir.entries(), std::set<std::string>{"out.json"});

  OutputFile out;
  ASSERT_TRUE(out.open(path, error)) << error;
  std::fputs("new", out.get());
  ASSERT_TRUE(out.finish(error)) << error;
  ASSERT_TRUE(out.commit(error)) << error;
  EXPECT_EQ(contents(path), "new");
  EXPECT_EQ(dir.entries(), std::set<std::string>{"out.json"});
}

TEST(OutputFile, RefusesWhatCannotBeWrittenNamingItAndWhy) {
  const TempDir dir;
  fs::create_directory(dir.path / "folder");
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {dir.at("missing/out.json"), "No such file or directory"},
      {dir.at("folder"), "Is a directory"},
  };
  for (const Case& c : cases) {
    OutputFile out;
    std::string error;
    EXPECT_FALSE(out.open(c.path, error)) << c.path;
    EXPECT_EQ(error, "cannot write " + c.path + ": " + c.reason);
  }
  EXPECT_EQ(dir.entries(), std::set<std::string>{"folder"});
}

TEST(OutputFile, TellsNamesOfOneFileFromNamesOfTwo) {
  const TempDir dir;
  put(dir.at("a"), "");
  put(dir.at("b"), "");
  fs::create_symlink("a", dir.path / "link");
  fs::create_directory(dir.path / "sub");
  struct Case {
    std::string first, second;
    bool same;
  };
  const Case cases[] = {
      {"-", "-", true},
      {dir.at("a"), dir.at("a"), true},
      {dir.at("a"), dir.at("./a"), true},
      {dir.at("a"), dir.at("sub/../a"), true},
      {dir.at("link"), dir.at("a"), true},
      {dir.at("new"), dir.at("sub/../new"), true},
      {dir.at("a"), dir.at("b"), false},
      {dir.at("new"), dir.at("sub/new"), false},
      {dir.at("a"), "-", false},
      {"/dev/null", "/dev/null", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameOutput(c.first, c.second), c.same) << c.first << " " << c.second;
    EXPECT_EQ(sameOutput(c.second, c.first), c.same) << c.second << " " << c.first;
  }
}

}  // namespace
}  // namespace lighttrap
