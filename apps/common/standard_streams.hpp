// What both command-line tools do with their standard streams: make sure descriptors 0-2 are
// taken before any file is opened, so that no output file can become standard output or
// standard error by accident; and check that what they print to standard output arrived.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace lighttrap {

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. The stream keeps behaving
/// as closed: standard input is opened for writing only, the other two for reading only, so a
/// read or write there still fails with EBADF instead of silently succeeding. False when
/// /dev/null cannot be opened, and the program should stop.
inline bool reserveStandardStreams() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, and every lower one is taken by now.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

/// Writes `text` to standard output and flushes it. False, with "cannot write standard output:
/// REASON" in `error`, when any of it did not arrive (a full disk, a closed pipe or stream): a
/// cut-off help or plan must not pass for a whole one.
inline bool writeStandardOutput(std::string_view text, std::string& error) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  const bool flushed = std::fflush(stdout) == 0;
  if (written && flushed && std::ferror(stdout) == 0) return true;
  error = std::string("cannot write standard output: ") + std::strerror(errno != 0 ? errno : EIO);
  return false;
}

}  // namespace lighttrap
