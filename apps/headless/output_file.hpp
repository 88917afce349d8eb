// Output files that are replaced whole or not at all, and never two outputs on one file.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace lighttrap {

/// One output of the headless tool. A regular file (or a name not yet taken, also through a
/// link) is written to a temporary in the same directory, so that `commit` can rename it into
/// place atomically. "-" is standard output and a name of an open descriptor (/dev/stdout,
/// /dev/fd/N, /proc/self/fd/N) is that descriptor; any other existing file that is not regular
/// (a device, a pipe) is written directly.
/// An output that is never committed is discarded: the temporary goes, the target stays.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Prepares `path` for writing; false with "cannot write PATH: reason" in `error`.
  bool open(const std::string& path, std::string& error);
  std::FILE* get() const noexcept { return file_; }
  /// Whether a write has failed so far; asked right after writing, it keeps the reason too.
  bool failed();
  /// Flushes everything written to the disk; false with the reason when any of it was lost.
  bool finish(std::string& error);
  /// Whether `commit` can still put the output in place: its temporary is there and no
  /// directory or other non-regular file has taken the target's name meanwhile.
  bool ready(std::string& error) const;
  /// Puts the finished output in place; false with the reason when it could not be.
  bool commit(std::string& error);
  /// Whether the output goes to a temporary that `commit` renames over its file.
  bool replacing() const noexcept { return kind_ == Kind::replaced; }
  /// The name the output was opened with.
  const std::string& path() const noexcept { return path_; }
  /// Drops the output, leaving whatever stood at the path untouched.
  void discard() noexcept;
  /// Whether two opened outputs would put their files at one name: for replaced outputs the
  /// directory their temporaries are in (device and inode) and the name in it, so that names of
  /// one new file through a bind mount or a link are found; for the others the file opened.
  bool sameTarget(const OutputFile& other) const;

 private:
  enum class Kind { none, standardOutput, direct, replaced };

  std::string failure(const char* reason) const;

  Kind kind_ = Kind::none;
  std::FILE* file_ = nullptr;
  std::string path_;       ///< as the user named it
  std::string target_;     ///< the file the rename replaces, links resolved
  std::string temporary_;  ///< beside target_
  int directory_ = -1;     ///< the directory of target_ and temporary_, which the renames use
  dev_t directoryDevice_ = 0;
  ino_t directoryInode_ = 0;
  int lostErrno_ = 0;  ///< why the first failed write failed
};

/// Puts every finished output in place, or none: all are checked with `ready` before the first
/// rename. False with the reason in `error`; `inPlace` then names the outputs already in place
/// (only when a rename itself fails after the check).
bool commitAll(std::span<OutputFile* const> files, std::string& error,
               std::vector<std::string>& inPlace);

/// Whether two output names would write the same file: "-" twice, names of one existing file
/// (by device and inode; "-" is whatever standard output is), or names that normalise to the
/// same absolute path. Character devices such as /dev/null take any number of outputs.
bool sameOutput(const std::string& a, const std::string& b);

/// Whether the output name `output` is the existing regular file `input` names ("-" is standard
/// input), by device and inode: writing it would replace what is read.
bool isInputFile(const std::string& output, const std::string& input);

}  // namespace lighttrap
