// Output files: replaced whole on commit, untouched otherwise, and two names of one file found.
#include "headless/output_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace lighttrap {
namespace {

namespace fs = std::filesystem;

// Exercises OutputFile on real files: a test opens a name, writes through get(), calls finish and
// then commit, and reads the target back to see at which stage it changed. Listing the directory
// afterwards shows whether a temporary was left behind. Table tests put pairs of names to
// sameOutput, sameTarget and isInputFile, and the last test commits several outputs together. Each
// test declares its TempDir first, so outputs declared later are destroyed before the directory
// under them is removed.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string name = (fs::temp_directory_path() / "output_file_test.XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer. It
    // returns a pointer into that buffer, which path copies before name goes out of scope.
    path = mkdtemp(name.data());
  }
  ~TempDir() { fs::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string at(const std::string& name) const { return (path / name).string(); }
  // Top level only, but dot files are included, so a hidden temporary would show up too. The set
  // makes comparisons independent of the order in which the directory is read.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

void put(const std::string& path, const std::string& text) {
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the caller's next line looks at it. An existing file is truncated.
  std::ofstream(path, std::ios::binary) << text;
}
// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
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
    // The inner block matters: leaving it destroys the output after finish but before commit,
    // which is the abandoned case.
    OutputFile out;
    ASSERT_TRUE(out.open(path, error)) << error;
    std::fputs("half of the new", out.get());
    ASSERT_TRUE(out.finish(error)) << error;
    // Finishing alone must not touch the target; the new text is still elsewhere at this point.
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
  // Here the output is still alive, so commit itself, not the destructor, must have left no
  // temporary.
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
  // A refused open neither creates the missing parent directory nor leaves a temporary.
  EXPECT_EQ(dir.entries(), std::set<std::string>{"folder"});
}

TEST(OutputFile, TellsNamesOfOneFileFromNamesOfTwo) {
  const TempDir dir;
  // Both files are empty, so equal content cannot be mistaken for one file.
  put(dir.at("a"), "");
  put(dir.at("b"), "");
  fs::create_symlink("a", dir.path / "link");
  fs::create_symlink("new", dir.path / "dangling");
  // One dangling link is relative and the other absolute, yet both lead to the same "new", which
  // does not exist. They can only be matched by following the link text, as there is no inode to
  // compare.
  fs::create_symlink(dir.path / "new", dir.path / "dangling2");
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
      // Links that lead nowhere yet lead to the file they would create.
      {dir.at("dangling"), dir.at("new"), true},
      {dir.at("dangling"), dir.at("dangling2"), true},
      {dir.at("dangling"), dir.at("b"), false},
      {"/dev/null", "/dev/null", false},
  };
  for (const Case& c : cases) {
    // Asked in both orders, because the answer must not depend on which name comes first.
    EXPECT_EQ(sameOutput(c.first, c.second), c.same) << c.first << " " << c.second;
    EXPECT_EQ(sameOutput(c.second, c.first), c.same) << c.second << " " << c.first;
  }
}

// Opened outputs are one file when their temporaries share a directory and their names agree,
// whatever names led there: a bind mount shows one directory under two names that no name
// check can tell apart.
TEST(OutputFile, TellsOpenedOutputsOfOneNewFileByTheirDirectory) {
  const TempDir dir;
  fs::create_directories(dir.path / "a/sub");
  fs::create_directory(dir.path / "b");
  fs::create_directory_symlink("a", dir.path / "to-a");
  // Unmounted before the directory goes, whatever ends the test.
  struct Mount {
    // Empty until a mount has succeeded, so the destructor unmounts only what was really mounted.
    std::string at;
    ~Mount() {
      if (!at.empty()) std::system(("umount " + at).c_str());
    }
  } mount;
  if (geteuid() == 0) {
    fs::create_directory(dir.path / "bound");
    // Even root may be refused a mount, in a container for instance, so the exit status decides
    // whether the bound cases run.
    if (std::system(
            ("mount --bind " + dir.at("a") + " " + dir.at("bound") + " 2>/dev/null").c_str()) ==
        0) {
      mount.at = dir.at("bound");
    }
  }
  const bool bound = !mount.at.empty();
  if (!bound) std::printf("bind mount skipped: it needs root\n");
  struct Case {
    std::string first, second;
    bool same;
  };
  // Directory and name must both agree: a/new and b/new share only the name, a/new and a/other
  // only the directory.
  std::vector<Case> cases = {
      {dir.at("a/new"), dir.at("a/new"), true},    {dir.at("a/new"), dir.at("a/sub/../new"), true},
      {dir.at("to-a/new"), dir.at("a/new"), true}, {dir.at("a/new"), dir.at("b/new"), false},
      {dir.at("a/new"), dir.at("a/other"), false}, {"/dev/null", "/dev/null", false},
  };
  if (bound) {
    cases.push_back({dir.at("bound/new"), dir.at("a/new"), true});
    cases.push_back({dir.at("bound/new"), dir.at("a/sub/new"), false});
  }
  for (const Case& c : cases) {
    OutputFile first;
    OutputFile second;
    std::string error;
    ASSERT_TRUE(first.open(c.first, error)) << error;
    // Both outputs are open at once and neither is committed, so "new" still does not exist when
    // the next case starts.
    ASSERT_TRUE(second.open(c.second, error)) << error;
    EXPECT_EQ(first.sameTarget(second), c.same) << c.first << " " << c.second;
    EXPECT_EQ(second.sameTarget(first), c.same) << c.second << " " << c.first;
  }
}

TEST(OutputFile, FindsAnOutputThatIsAnInputByItsInode) {
  const TempDir dir;
  put(dir.at("keys"), "0:d");
  put(dir.at("other"), "0:d");
  fs::create_symlink("keys", dir.path / "link");
  // A hard link has no target to follow, so only the inode shows that it is the same file.
  fs::create_hard_link(dir.path / "keys", dir.path / "hard");
  fs::create_directory(dir.path / "sub");
  struct Case {
    std::string output, input;
    bool same;
  };
  const Case cases[] = {
      {dir.at("keys"), dir.at("keys"), true},
      {dir.at("sub/../keys"), dir.at("./keys"), true},
      {dir.at("link"), dir.at("keys"), true},
      {dir.at("hard"), dir.at("keys"), true},
      {dir.at("other"), dir.at("keys"), false},
      {dir.at("new"), dir.at("keys"), false},
      {"-", dir.at("keys"), false},
      {"/dev/null", "/dev/null", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isInputFile(c.output, c.input), c.same) << c.output << " " << c.input;
  }
}

// A name of an open descriptor is that descriptor as opened: a file opened for appending is
// appended to in place, never replaced by a temporary (which would also truncate it).
TEST(OutputFile, WritesANamedDescriptorAsItWasOpened) {
  const TempDir dir;
  const std::string log = dir.at("log.txt");
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
    // Rewritten for each prefix, so every pass starts from "old" alone and appended lines do not
    // pile up.
    put(log, "old\n");
    struct stat before {};
    ASSERT_EQ(stat(log.c_str(), &before), 0);
    // Append mode makes a lost flag visible: written from offset 0, "new\n" would cover the
    // equally long "old\n" instead of following it.
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    std::string error;
    {
      OutputFile out;
      ASSERT_TRUE(out.open(prefix + std::to_string(fd), error)) << prefix << ": " << error;
      std::fputs("new\n", out.get());
      ASSERT_TRUE(out.finish(error)) << error;
      ASSERT_TRUE(out.ready(error)) << error;
      ASSERT_TRUE(out.commit(error)) << error;
    }
    // F_GETFD gives -1 for a closed descriptor and 0 for an open one without close-on-exec, so
    // this also checks that the flag was not set.
    EXPECT_EQ(fcntl(fd, F_GETFD), 0) << prefix << ": the output closed the descriptor";
    ::close(fd);
    struct stat after {};
    ASSERT_EQ(stat(log.c_str(), &after), 0);
    // A temporary renamed over the log would have brought another inode with it.
    EXPECT_EQ(after.st_ino, before.st_ino) << prefix;
    EXPECT_EQ(contents(log), "old\nnew\n") << prefix;
    EXPECT_EQ(dir.entries(), std::set<std::string>{"log.txt"}) << prefix;
  }
  // A descriptor open for reading only (how a stream closed at start is held) cannot be written.
  const int readOnly = ::open(log.c_str(), O_RDONLY);
  ASSERT_GE(readOnly, 0);
  OutputFile out;
  std::string error;
  const std::string name = "/dev/fd/" + std::to_string(readOnly);
  EXPECT_FALSE(out.open(name, error));
  EXPECT_EQ(error, "cannot write " + name + ": Bad file descriptor");
  ::close(readOnly);
}

TEST(OutputFile, FollowsLinksToTheFileTheyNameExistingOrNot) {
  const TempDir dir;
  fs::create_directory(dir.path / "sub");
  fs::create_symlink("sub/middle", dir.path / "first");  // relative to its own directory
  // Resolved from sub, where this link lies, it gives sub/last.json; resolved from the top
  // directory it would lead outside the test's tree.
  fs::create_symlink("../sub/last.json", dir.path / "sub/middle");
  fs::create_symlink(dir.at("missing/x.json"), dir.path / "nowhere");
  fs::create_symlink("loop", dir.path / "loop");
  std::string error;
  {
    OutputFile out;
    ASSERT_TRUE(out.open(dir.at("first"), error)) << error;
    std::fputs("new", out.get());
    ASSERT_TRUE(out.finish(error)) << error;
    ASSERT_TRUE(out.commit(error)) << error;
  }
  EXPECT_EQ(contents(dir.at("sub/last.json")), "new");
  // The new file was put at the end of the chain, and the links on the way were not replaced by
  // it.
  EXPECT_TRUE(fs::is_symlink(dir.path / "first"));
  EXPECT_TRUE(fs::is_symlink(dir.path / "sub/middle"));
  struct Case {
    std::string name;
    std::string reason;
  };
  const Case cases[] = {
      // The link is there: what is missing is where it leads.
      {"nowhere", "it links to " + dir.at("missing/x.json") + ": No such file or directory"},
      {"loop", "Too many levels of symbolic links"},
      {"sub/", "Is a directory"},
  };
  for (const Case& c : cases) {
    OutputFile out;
    EXPECT_FALSE(out.open(dir.at(c.name), error)) << c.name;
    EXPECT_EQ(error, "cannot write " + dir.at(c.name) + ": " + c.reason);
  }
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"first", "loop", "nowhere", "sub"}));
}

// Every target is checked before the first rename, so one that turned into a directory
// mid-run leaves the others as they were.
TEST(OutputFile, CommitsAllOrNoneWhenATargetCanNoLongerBeReplaced) {
  const TempDir dir;
  put(dir.at("a.json"), "old a");
  std::string error;
  std::vector<std::string> inPlace;
  {
    OutputFile a;
    OutputFile b;
    ASSERT_TRUE(a.open(dir.at("a.json"), error)) << error;
    ASSERT_TRUE(b.open(dir.at("b.json"), error)) << error;
    std::fputs("new a", a.get());
    std::fputs("new b", b.get());
    // The directory appears after open has accepted the name, so only a check at commit time can
    // find it.
    fs::create_directory(dir.path / "b.json");
    ASSERT_TRUE(a.finish(error) && b.finish(error)) << error;
    // The good file comes first on purpose: committing one by one would already have replaced
    // a.json before b.json failed.
    OutputFile* const files[] = {&a, &b};
    EXPECT_FALSE(commitAll(files, error, inPlace));
    EXPECT_EQ(error, "cannot write " + dir.at("b.json") + ": Is a directory");
    EXPECT_TRUE(inPlace.empty());
  }
  EXPECT_EQ(contents(dir.at("a.json")), "old a");
  // This b.json is the directory made above; both temporaries went with their outputs.
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"a.json", "b.json"}));

  OutputFile a;
  // Never opened, so it has nothing to commit; commitAll must pass over it and still replace
  // a.json.
  OutputFile none;
  ASSERT_TRUE(a.open(dir.at("a.json"), error)) << error;
  std::fputs("new a", a.get());
  ASSERT_TRUE(a.finish(error)) << error;
  OutputFile* const files[] = {&a, &none};
  EXPECT_TRUE(commitAll(files, error, inPlace)) << error;
  EXPECT_EQ(contents(dir.at("a.json")), "new a");
}

}  // namespace
}  // namespace lighttrap
