#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lighttrap {

namespace {

// The absolute path with "." and ".." gone and the links of its existing part followed.
std::string normalised(const std::string& name) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(name, error);
  if (error) return name;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  return (error ? absolute.lexically_normal() : resolved).string();
}

// The mode a file created now would get. umask can only be read by setting it, and the tool
// runs on one thread, so nothing sees the moment in between.
mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile() {
  discard();
}

std::string OutputFile::failure(const char* reason) const {
  return "cannot write " +
         (kind_ == Kind::standardOutput ? std::string("standard output") : path_) + ": " + reason;
}

bool OutputFile::open(const std::string& path, std::string& error) {
  discard();
  path_ = path;
  lostErrno_ = 0;
  if (path == "-") {
    kind_ = Kind::standardOutput;
    file_ = stdout;
    return true;
  }
  struct stat existing {};
  if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    if (S_ISDIR(existing.st_mode)) {
      error = failure(std::strerror(EISDIR));
      return false;
    }
    // A device or a pipe cannot be replaced, and has no torn state to fear: write to it.
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
      error = failure(std::strerror(errno));
      return false;
    }
    kind_ = Kind::direct;
    return true;
  }

  // Beside the file the name leads to, so that the rename stays on one file system and a link
  // keeps pointing at the new content.
  const std::filesystem::path target = normalised(path);
  target_ = target.string();
  temporary_ = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(temporary_.begin(), temporary_.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = failure(std::strerror(errno));
    return false;
  }
  temporary_ = name.data();
  // mkstemp makes the file private; the output gets what any newly created file would.
  if (fchmod(fd, newFileMode()) != 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
    error = failure(std::strerror(errno));
    close(fd);
    unlink(temporary_.c_str());
    return false;
  }
  kind_ = Kind::replaced;
  return true;
}

bool OutputFile::failed() {
  const bool lost = file_ != nullptr && std::ferror(file_) != 0;
  if (lost && lostErrno_ == 0) lostErrno_ = errno;
  return lost;
}

bool OutputFile::finish(std::string& error) {
  if (file_ == nullptr) return true;
  failed();
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0) {
    const int reason = lostErrno_ != 0 ? lostErrno_ : errno != 0 ? errno : EIO;
    error = failure(std::strerror(reason));
    return false;
  }
  if (kind_ == Kind::replaced && fsync(fileno(file_)) != 0) {
    error = failure(std::strerror(errno));
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string& error) {
  if (kind_ == Kind::standardOutput || kind_ == Kind::none) {
    kind_ = Kind::none;
    file_ = nullptr;
    return true;
  }
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed ||
      (kind_ == Kind::replaced && std::rename(temporary_.c_str(), target_.c_str()) != 0)) {
    error = failure(std::strerror(errno));
    discard();
    return false;
  }
  if (kind_ == Kind::replaced) {
    // The rename itself lasts once the directory is on the disk; where that cannot be asked,
    // the file is in place all the same.
    const std::string directory = std::filesystem::path(target_).parent_path().string();
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
  kind_ = Kind::none;
  return true;
}

void OutputFile::discard() noexcept {
  if (file_ != nullptr && kind_ != Kind::standardOutput) std::fclose(file_);
  if (kind_ == Kind::replaced) unlink(temporary_.c_str());
  file_ = nullptr;
  kind_ = Kind::none;
}

bool sameOutput(const std::string& a, const std::string& b) {
  if (a == "-" && b == "-") return true;
  struct stat sa {};
  struct stat sb {};
  const auto found = [](const std::string& name, struct stat& s) {
    return name == "-" ? fstat(STDOUT_FILENO, &s) == 0 : stat(name.c_str(), &s) == 0;
  };
  if (found(a, sa) && found(b, sb)) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && !S_ISCHR(sa.st_mode);
  }
  return a != "-" && b != "-" && normalised(a) == normalised(b);
}

}  // namespace lighttrap
