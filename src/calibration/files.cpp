/*
 * Recognises the names of a calibration's output files and writes such files through POSIX
 * descriptors. Both writers share one open, write and close path and differ only in the body they
 * hand it: one block, or parts asked for until none is left. An error number travels up from the
 * write loop and becomes text in one place. A failed write leaves the truncated or partly written
 * file behind.
 */
#include "calibration/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace lighttrap::calibration {

namespace {

constexpr std::string_view kOutputFiles[] = {
    ".complete",     "summary.json",  "summary.txt",     "force.csv",       "spectrum.csv",
    "histogram.csv", "force.png",     "force.svg",       "spectrum.png",    "spectrum.svg",
    "potential.png", "potential.svg", "calibration.png", "calibrations.csv"};

}  // namespace

bool isOutputFile(std::string_view name) {
  return std::find(std::begin(kOutputFiles), std::end(kOutputFiles), name) !=
         std::end(kOutputFiles);
}

bool isTraceFile(std::string_view name) {
  if (name == "index.csv") return true;
  constexpr std::string_view head = "level-", tail = ".csv";
  // The name must be longer than head and tail together, so at least one digit stands between:
  // "level-7.csv" (11 characters) passes, "level-.csv" (10) does not.
  if (name.size() <= head.size() + tail.size() || !name.starts_with(head) ||
      !name.ends_with(tail)) {
    return false;
  }
  const std::string_view number = name.substr(head.size(), name.size() - head.size() - tail.size());
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

/// Every byte of `content` to `fd`; the system's reason when it cannot.
int writeAll(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    // A write may take fewer bytes than asked: if 4096 of 10000 go, the next call starts at 4096
    // and asks for 5904.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of zero sets no errno, so EIO stands in and the loop cannot spin.
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

/// Opens `path` created or truncated, has `body` write to it (the system's reason or 0), closes
/// it; false with "cannot write PATH: reason".
template <typename Body>
bool writeThrough(const std::string& path, std::string& error, Body body) {
  const auto fail = [&](int reason) {
    error = "cannot write " + path + ": " + std::strerror(reason);
    return false;
  };
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(errno);
  int reason = 0;
  try {
    reason = body(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // The reason was saved before this close, which may change errno.
  if (reason != 0) {
    ::close(fd);
    return fail(reason);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0 && errno != EINTR) return fail(errno);
  return true;
}

}  // namespace

bool writeFile(const std::string& path, std::string_view content, std::string& error) {
  return writeThrough(path, error, [&](int fd) { return writeAll(fd, content); });
}

bool writeFileInParts(const std::string& path, const std::function<bool(std::string&)>& next,
                      std::string& error) {
  return writeThrough(path, error, [&](int fd) {
    std::string part;
    // When next returns false, whatever it put in the part is dropped.
    for (part.clear(); next(part); part.clear()) {
      if (const int reason = writeAll(fd, part); reason != 0) return reason;
    }
    return 0;
  });
}

}  // namespace lighttrap::calibration
