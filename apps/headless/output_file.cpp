#include "headless/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "common/printable.hpp"

namespace lighttrap {

namespace {

namespace fs = std::filesystem;

constexpr long kProcFileSystem = 0x9fa0;  // statfs's f_type of /proc
constexpr int kMaxLinks = 40;             // as many as the kernel follows in one name

// Where an output name leads, followed as opening it would follow it.
struct Destination {
  enum class Kind { descriptor, direct, replaced } kind = Kind::replaced;
  int descriptor = -1;   ///< for `descriptor`: the open descriptor the name stands for
  std::string file;      ///< for `replaced`: the absolute name of the file a rename replaces
  int error = 0;         ///< errno when the name leads nowhere usable
  std::string linkedTo;  ///< with `error`: the name the links led to, if any were followed
};

// The directory this process's descriptors are listed in, as realpath gives it.
bool ownDescriptorDirectory(const std::string& directory) {
  const std::string process = "/proc/" + std::to_string(getpid());
  if (directory == process + "/fd") return true;
  const std::string task = process + "/task/";
  return directory.starts_with(task) && directory.ends_with("/fd") &&
         directory.find('/', task.size()) == directory.size() - 3;
}

std::optional<int> descriptorNumber(const std::string& name) {
  int number = -1;
  const char* end = name.data() + name.size();
  const auto [at, error] = std::from_chars(name.data(), end, number);
  if (name.empty() || error != std::errc{} || at != end || number < 0) return std::nullopt;
  return number;
}

// Links are followed one at a time, so that a link to a name not yet taken leads to that name
// (as the shell's > creates it) and a name of one of this process's descriptors is found as
// that descriptor: opening it afresh would truncate a file the shell opened for appending.
Destination resolve(const std::string& name) {
  Destination to;
  fs::path at = name;
  for (int links = 0;; ++links) {
    if (links > kMaxLinks) {
      to.error = ELOOP;
      return to;
    }
    const fs::path parent = at.has_parent_path() ? at.parent_path() : fs::path(".");
    std::vector<char> real(PATH_MAX + 1);
    if (realpath(parent.c_str(), real.data()) == nullptr) {
      to.error = errno;
      if (links > 0) to.linkedTo = at.string();
      return to;
    }
    const std::string directory = real.data();
    const std::string leaf = at.filename().string();
    if (ownDescriptorDirectory(directory)) {
      if (const auto number = descriptorNumber(leaf)) {
        to.kind = Destination::Kind::descriptor;
        to.descriptor = *number;
        return to;
      }
    }
    // Other names in /proc (another process's descriptors, say) are links only the kernel
    // can follow, to nothing a rename could replace.
    struct statfs fileSystem {};
    if (statfs(directory.c_str(), &fileSystem) == 0 && fileSystem.f_type == kProcFileSystem) {
      to.kind = Destination::Kind::direct;
      to.file = at.string();
      return to;
    }
    const fs::path whole = fs::path(directory) / leaf;
    struct stat entry {};
    const bool exists = lstat(whole.c_str(), &entry) == 0;
    if (!exists && errno != ENOENT) {
      to.error = errno;
      return to;
    }
    if (leaf.empty() || leaf == "." || leaf == ".." || (exists && S_ISDIR(entry.st_mode))) {
      to.error = EISDIR;
      return to;
    }
    if (!exists) {
      to.file = whole.string();
      return to;
    }
    if (S_ISLNK(entry.st_mode)) {
      std::vector<char> target(PATH_MAX + 1);
      const ssize_t length = readlink(whole.c_str(), target.data(), target.size() - 1);
      if (length < 0) {
        to.error = errno;
        return to;
      }
      const fs::path next(std::string(target.data(), static_cast<std::size_t>(length)));
      at = next.is_absolute() ? next : fs::path(directory) / next;
      continue;
    }
    to.kind = S_ISREG(entry.st_mode) ? Destination::Kind::replaced : Destination::Kind::direct;
    to.file = whole.string();
    return to;
  }
}

// The absolute path with "." and ".." gone and the links of its existing part followed.
std::string normalised(const std::string& name) {
  std::error_code error;
  const fs::path absolute = fs::absolute(name, error);
  if (error) return name;
  const fs::path resolved = fs::weakly_canonical(absolute, error);
  return (error ? absolute.lexically_normal() : resolved).string();
}

// Whether a descriptor is open for writing: one reserved at start in place of a closed stream
// is open for reading only, and stands for the closed stream it replaces.
bool writable(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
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
         (kind_ == Kind::standardOutput || path_ == "-" ? std::string("standard output")
                                                        : printable(path_)) +
         ": " + reason;
}

bool OutputFile::open(const std::string& path, std::string& error) {
  discard();
  path_ = path;
  lostErrno_ = 0;
  const Destination to = path == "-"
                             ? Destination{Destination::Kind::descriptor, STDOUT_FILENO, {}, 0, {}}
                             : resolve(path);
  if (to.error != 0) {
    // Where a link leads to a missing directory, the link itself is there: name its target.
    error = to.linkedTo.empty()
                ? failure(std::strerror(to.error))
                : failure(("it links to " + printable(to.linkedTo) + ": " + std::strerror(to.error))
                              .c_str());
    return false;
  }
  if (to.kind == Destination::Kind::descriptor) {
    if (!writable(to.descriptor)) {
      error = failure(std::strerror(EBADF));
      return false;
    }
    if (to.descriptor == STDOUT_FILENO) {
      kind_ = Kind::standardOutput;
      file_ = stdout;
      return true;
    }
    const int fd = fcntl(to.descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd < 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
      error = failure(std::strerror(errno));
      if (fd >= 0) close(fd);
      return false;
    }
    kind_ = Kind::direct;
    return true;
  }
  if (to.kind == Destination::Kind::direct) {
    // A device or a pipe cannot be replaced, and has no torn state to fear: write to it.
    file_ = std::fopen(to.file.c_str(), "wb");
    if (file_ == nullptr) {
      error = failure(std::strerror(errno));
      return false;
    }
    kind_ = Kind::direct;
    return true;
  }

  // Beside the file the name leads to, so that the rename stays on one file system and a link
  // keeps pointing at the new content.
  const fs::path target = to.file;
  target_ = target.string();
  temporary_ = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(temporary_.begin(), temporary_.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    // The file itself may well be writable: it is its directory that must take a new one.
    const int reason = errno;
    error = failure(("cannot create a temporary file in " +
                     printable(target.parent_path().string()) + ": " + std::strerror(reason))
                        .c_str());
    return false;
  }
  temporary_ = name.data();
  // The directory the temporary is in, held open: the rename is made in it and no other, and
  // it tells this output's place from another's whatever names lead there.
  const std::string temporaryLeaf = fs::path(temporary_).filename().string();
  directory_ = ::open(target.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat made {};
  struct stat there {};
  struct stat folder {};
  if (directory_ < 0 || fstat(fd, &made) != 0 ||
      fstatat(directory_, temporaryLeaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      made.st_ino != there.st_ino || made.st_dev != there.st_dev ||
      fstat(directory_, &folder) != 0) {
    error = failure(directory_ < 0 ? std::strerror(errno) : "its directory was moved");
    close(fd);
    unlink(temporary_.c_str());
    if (directory_ >= 0) close(directory_);
    directory_ = -1;
    return false;
  }
  directoryDevice_ = folder.st_dev;
  directoryInode_ = folder.st_ino;
  // mkstemp makes the file private; the output gets what any newly created file would.
  if (fchmod(fd, newFileMode()) != 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
    error = failure(std::strerror(errno));
    close(fd);
    unlink(temporary_.c_str());
    close(directory_);
    directory_ = -1;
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
  const std::string temporaryLeaf = fs::path(temporary_).filename().string();
  const std::string targetLeaf = fs::path(target_).filename().string();
  if (!closed || (kind_ == Kind::replaced && renameat(directory_, temporaryLeaf.c_str(), directory_,
                                                      targetLeaf.c_str()) != 0)) {
    error = failure(std::strerror(errno));
    discard();
    return false;
  }
  if (kind_ == Kind::replaced) {
    // The rename itself lasts once the directory is on the disk; where that cannot be asked,
    // the file is in place all the same.
    const int fd = openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
    close(directory_);
    directory_ = -1;
  }
  kind_ = Kind::none;
  return true;
}

void OutputFile::discard() noexcept {
  if (file_ != nullptr && kind_ != Kind::standardOutput) std::fclose(file_);
  if (kind_ == Kind::replaced) unlink(temporary_.c_str());
  if (directory_ >= 0) close(directory_);
  directory_ = -1;
  file_ = nullptr;
  kind_ = Kind::none;
}

bool OutputFile::ready(std::string& error) const {
  if (kind_ != Kind::replaced) return true;
  struct stat entry {};
  const std::string temporaryLeaf = fs::path(temporary_).filename().string();
  const std::string targetLeaf = fs::path(target_).filename().string();
  if (fstatat(directory_, temporaryLeaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    error = failure(std::strerror(errno));
    return false;
  }
  if (fstatat(directory_, targetLeaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) {
    error = failure(S_ISDIR(entry.st_mode) ? std::strerror(EISDIR) : "no longer a regular file");
    return false;
  }
  return true;
}

bool OutputFile::sameTarget(const OutputFile& other) const {
  if (kind_ == Kind::none || other.kind_ == Kind::none) return false;
  if (kind_ == Kind::replaced && other.kind_ == Kind::replaced) {
    return directoryDevice_ == other.directoryDevice_ && directoryInode_ == other.directoryInode_ &&
           fs::path(target_).filename() == fs::path(other.target_).filename();
  }
  if (kind_ == Kind::replaced || other.kind_ == Kind::replaced) return false;
  struct stat a {};
  struct stat b {};
  return file_ != nullptr && other.file_ != nullptr && fstat(fileno(file_), &a) == 0 &&
         fstat(fileno(other.file_), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         !S_ISCHR(a.st_mode);
}

bool commitAll(std::span<OutputFile* const> files, std::string& error,
               std::vector<std::string>& inPlace) {
  inPlace.clear();
  for (const OutputFile* file : files) {
    if (!file->ready(error)) return false;
  }
  for (OutputFile* file : files) {
    const bool replacing = file->replacing();
    if (!file->commit(error)) return false;
    if (replacing) inPlace.push_back(file->path());
  }
  return true;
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
  // Names of files not yet there: where they lead, links to one new name included.
  const auto destination = [](const std::string& name) {
    return name == "-" ? Destination{Destination::Kind::descriptor, STDOUT_FILENO, {}, 0, {}}
                       : resolve(name);
  };
  const Destination da = destination(a);
  const Destination db = destination(b);
  if (da.error == 0 && db.error == 0) {
    return da.kind == db.kind && da.descriptor == db.descriptor && da.file == db.file;
  }
  return a != "-" && b != "-" && normalised(a) == normalised(b);
}

bool isInputFile(const std::string& output, const std::string& input) {
  if (output == "-") return false;  // written as it is, never replaced
  struct stat out {};
  struct stat in {};
  if (stat(output.c_str(), &out) != 0) return false;
  if (input == "-" ? fstat(STDIN_FILENO, &in) != 0 : stat(input.c_str(), &in) != 0) return false;
  return S_ISREG(out.st_mode) && out.st_dev == in.st_dev && out.st_ino == in.st_ino;
}

}  // namespace lighttrap
