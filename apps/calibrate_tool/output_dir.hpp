// An output directory written whole or not at all: files go into a staging directory beside
// the target, which is put in place only when every file is complete. A directory is replaced
// only when it is empty or holds nothing but what this tool writes, and nothing else is ever
// removed. Names are followed as the kernel follows them: the directory that holds the target is
// opened once, and everything after works relative to it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "calibrate_tool/signal_stop.hpp"
#include "common/exit_codes.hpp"

namespace lighttrap::calibrate_tool {

/// A directory entry's inode and, where the file system keeps it, its birth time: a directory
/// removed and made again at once often gets the freed inode back.
struct EntryBirth {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const EntryBirth&) const = default;
};

class StagedDirectory {
 public:
  /// `stop` (may be null) learns the staging directory, so that a signal removes it.
  explicit StagedDirectory(SignalStop* stop) : stop_(stop) {}
  StagedDirectory(const StagedDirectory&) = delete;
  StagedDirectory& operator=(const StagedDirectory&) = delete;
  /// Removes the staging directory's files unless it was committed.
  ~StagedDirectory();

  /// Checks `target`, clears the staging directories that stopped runs into it left behind, and
  /// creates a staging directory beside it with the permissions the umask gives. False with a
  /// reason and `code`: kUsageError when the target holds what this tool did not write,
  /// kOutputError when it cannot be written (a file, a dangling link, an unwritable parent).
  bool open(const std::string& target, std::string& error, int& code);
  /// Where the files go until commit.
  const std::string& path() const noexcept { return staging_; }
  /// The directory that commit replaces (links resolved).
  const std::string& target() const noexcept { return target_; }
  /// Writes one file into the staging directory; false (and a reason) when it failed.
  bool write(const std::string& name, const std::string& content, std::string& error);
  /// Writes the completion mark, then puts the staging directory in place of the target, whose
  /// old files are removed after. Call under `held` (SignalStop::hold). The target is checked
  /// again first: false with a reason when it changed since open (another run wrote it) or now
  /// holds what this tool did not write (`code` kUsageError), when it is unchanged for another
  /// reason, or when the old output could not be removed (the new one is in place).
  bool commit(const std::unique_lock<std::mutex>* held, std::string& error, int* code = nullptr);
  /// `message` naming the target where it named a staging file, which is gone when it is read.
  std::string inTarget(std::string message) const;

 private:
  SignalStop* stop_;
  int parent_ = -1;     ///< the directory that holds the target
  int stagingFd_ = -1;  ///< the staging directory, locked while this run owns it
  std::string leaf_;    ///< the target's name in parent_
  std::string stagingLeaf_;
  std::string target_;   ///< the target's full name, for messages
  std::string staging_;  ///< the staging directory's full name
  bool existed_ = false;
  EntryBirth birth_;  ///< the target at open, when it existed
  bool committed_ = false;
};

/// What a directory holds that this tool does not write (a name the tool uses for another kind
/// of file counts too); directories end in '/'. Empty when it is the tool's own or empty.
/// False with errno set when it cannot be listed.
bool foreignEntries(int directory, std::vector<std::string>& foreign);
/// Removes from `name` in `parent` the files this tool writes, then the directory if that left
/// it empty. False with the reason when something could not be removed; what is not the
/// tool's stays where it is, and the directory with it.
bool removeOwnDirectory(int parent, const std::string& name, std::string& error);
/// The same for a directory named by its full path (for the signal's thread).
void removeOwnDirectory(const std::string& path);
/// Whether the output directory `out` and the input `input` are one directory, or one lies
/// inside the other, as the kernel resolves both (either by any of its names; `out` may not
/// exist yet). An input that cannot be opened overlaps nothing: its reader says why.
bool overlaps(const std::string& out, const std::string& input);

}  // namespace lighttrap::calibrate_tool
