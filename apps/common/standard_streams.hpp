// What both command-line tools do first: make sure descriptors 0-2 are taken before any file
// is opened, so that no output file can become standard output or standard error by accident.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace lighttrap
