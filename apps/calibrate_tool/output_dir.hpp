// An output directory written whole or not at all: files go into a staging directory beside
// the target, which is renamed into place only when every file is complete. Only an empty
// directory or an earlier output of this tool is ever replaced.
#pragma once

#include <string>

#include "calibrate_tool/signal_stop.hpp"
#include "common/exit_codes.hpp"

namespace lighttrap::calibrate_tool {

class StagedDirectory {
 public:
  /// `stop` (may be null) learns the staging directory, so that a signal removes it.
  explicit StagedDirectory(SignalStop* stop) : stop_(stop) {}
  StagedDirectory(const StagedDirectory&) = delete;
  StagedDirectory& operator=(const StagedDirectory&) = delete;
  /// Removes the staging directory unless it was committed.
  ~StagedDirectory();

  /// Checks `target` and creates the staging directory beside it, with the permissions the
  /// umask gives. False with a reason and `code`: kUsageError when the target holds what this
  /// tool did not write, kOutputError when it cannot be written (a file, a dangling link, an
  /// unwritable parent).
  bool open(const std::string& target, std::string& error, int& code);
  /// Where the files go until commit.
  const std::string& path() const noexcept { return staging_; }
  /// The directory that commit replaces (links resolved).
  const std::string& target() const noexcept { return target_; }
  /// Writes one file into the staging directory; false (and a reason) when it failed.
  bool write(const std::string& name, const std::string& content, std::string& error);
  /// Writes the completion mark, then replaces the target by the staging directory; the old
  /// target is removed after. Call under `held` (SignalStop::hold). False with a reason when the
  /// target is unchanged, or when the old output could not be removed (the new one is in place).
  bool commit(const std::unique_lock<std::mutex>* held, std::string& error);
  /// `message` naming the target where it named a staging file, which is gone when it is read.
  std::string inTarget(std::string message) const;

 private:
  SignalStop* stop_;
  std::string target_;
  std::string staging_;
  bool committed_ = false;
};

/// Whether an existing directory `dir` is empty or recognisably an earlier output of this tool
/// (its summary.json says so); false with the reason otherwise.
bool replaceable(const std::string& dir, std::string& error, int& code);
/// Whether the paths are one directory, or one lies inside the other (links resolved; either
/// may not exist yet).
bool overlaps(const std::string& a, const std::string& b);

}  // namespace lighttrap::calibrate_tool
