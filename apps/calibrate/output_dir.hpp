// An output directory written whole or not at all: files go into a staging directory beside
// the target, which is renamed into place only when every file is complete.
#pragma once

#include <string>

namespace lighttrap::calibrate {

class StagedDirectory {
 public:
  StagedDirectory() = default;
  StagedDirectory(const StagedDirectory&) = delete;
  StagedDirectory& operator=(const StagedDirectory&) = delete;
  /// Removes the staging directory unless it was committed.
  ~StagedDirectory();

  /// Creates the staging directory beside `target`; false with a reason when it cannot.
  bool open(const std::string& target, std::string& error);
  /// Where the files go until commit.
  const std::string& path() const noexcept { return staging_; }
  /// Writes one file into the staging directory; false (and a reason) when it failed.
  bool write(const std::string& name, const std::string& content, std::string& error);
  /// Replaces the target by the staging directory; an old target is removed after.
  bool commit(std::string& error);

 private:
  std::string target_;
  std::string staging_;
  bool committed_ = false;
};

}  // namespace lighttrap::calibrate
