#include "calibrate_tool/output_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>  // RENAME_EXCHANGE, RENAME_NOREPLACE
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "calibration/files.hpp"
#include "calibration/options.hpp"
#include "calibration/sweep.hpp"
#include "common/printable.hpp"

namespace lighttrap::calibrate_tool {

// The tool is a front end of the calibration method, whose names it uses throughout.
using namespace lighttrap::calibration;

namespace {

constexpr int kMaxLinks = 40;    // as many as the kernel follows in one name
constexpr int kMaxDepth = 4096;  // directories above one another, far past any real tree
constexpr std::size_t kShownForeign = 5;
constexpr const char* kStagingInfix = ".partial-";

/// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_;
};

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator<(const Identity& o) const {
    return device != o.device ? device < o.device : inode < o.inode;
  }
  bool operator==(const Identity& o) const = default;
};

bool identityOf(int fd, Identity& id) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  id = {info.st_dev, info.st_ino};
  return true;
}

bool birthOf(int directory, const std::string& name, EntryBirth& b) {
  struct statx info {};
  if (::statx(directory, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME | STATX_CTIME,
              &info) != 0) {
    return false;
  }
  b = {::makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, 0, 0};
  // Without a birth time, the last change of its entries: a directory made again has a new one.
  const statx_timestamp& t = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_ctime;
  b.seconds = t.tv_sec;
  b.nanoseconds = t.tv_nsec;
  return true;
}

/// The name the kernel gives an open directory, or `fallback` where /proc cannot tell.
std::string kernelName(int fd, const std::string& fallback) {
  char buffer[8192];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer || buffer[0] != '/') return fallback;
  return {buffer, static_cast<std::size_t>(n)};
}

std::string joined(const std::string& directory, const std::string& leaf) {
  return directory == "/" ? "/" + leaf : directory + "/" + leaf;
}

/// A name split into the directory that holds it and its last element, trailing slashes gone.
std::pair<std::string, std::string> split(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  if (slash == std::string::npos) return {".", text};
  return {slash == 0 ? "/" : text.substr(0, slash), text.substr(slash + 1)};
}

/// Opens the directory `text` names from `from` one element at a time, each followed by the
/// kernel, so that ".." after a link leads where the kernel would take it; with `create` the
/// missing ones are made. -1 with errno when it cannot.
int openDirectory(int from, const std::string& text, bool create) {
  Fd fd(::openat(text.starts_with('/') ? AT_FDCWD : from, text.starts_with('/') ? "/" : ".",
                 O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::size_t at = 0;
  while (fd && at <= text.size()) {
    const std::size_t end = std::min(text.find('/', at), text.size());
    const std::string element = text.substr(at, end - at);
    at = end + 1;
    if (element.empty()) continue;
    Fd next(::openat(fd.get(), element.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next && errno == ENOENT && create) {
      if (::mkdirat(fd.get(), element.c_str(), 0777) != 0 && errno != EEXIST) return -1;
      next = Fd(::openat(fd.get(), element.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!next) return -1;
    fd = std::move(next);
  }
  return fd.release();
}

/// The directory `fd` and every directory above it, by identity.
std::set<Identity> ancestors(int fd) {
  std::set<Identity> seen;
  Fd at(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  Identity id;
  for (int depth = 0; at && depth < kMaxDepth && identityOf(at.get(), id); ++depth) {
    if (!seen.insert(id).second) break;  // the root is its own parent
    at = Fd(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return seen;
}

bool isStagingOf(const std::string& name, const std::string& leaf) {
  return name.starts_with(leaf + kStagingInfix) && isStagingName(name) &&
         name.size() == leaf.size() + std::strlen(kStagingInfix) + kStagingSuffixLength +
                            (name.ends_with(".old") ? 4 : 0);
}

/// The entries of a directory but "." and "..", or false with errno.
bool entries(int directory, std::vector<std::string>& names) {
  Fd fd(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return false;
  fd.release();
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int reason = errno;
  ::closedir(dir);
  errno = reason;
  return reason == 0;
}

/// What of `directory` is the tool's own: its files, and the trace files in its traces folder.
struct Contents {
  std::vector<std::string> files;
  std::vector<std::string> traces;
  bool tracesFolder = false;
  std::vector<std::string> foreign;
};

bool contents(int directory, Contents& c) {
  std::vector<std::string> names;
  if (!entries(directory, names)) return false;
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile
      return false;
    }
    if (S_ISREG(info.st_mode) && isOutputFile(name)) {
      c.files.push_back(name);
      continue;
    }
    if (!S_ISDIR(info.st_mode) || name != kTracesFolder) {
      c.foreign.push_back(S_ISDIR(info.st_mode) ? name + "/" : name);
      continue;
    }
    Fd traces(::openat(directory, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> inside;
    if (!traces || !entries(traces.get(), inside)) return false;
    c.tracesFolder = true;
    for (const std::string& file : inside) {
      struct stat fileInfo {};
      if (::fstatat(traces.get(), file.c_str(), &fileInfo, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return false;
      }
      if (S_ISREG(fileInfo.st_mode) && isTraceFile(file)) {
        c.traces.push_back(file);
      } else {
        std::string shown = name;
        shown += '/';
        shown += file;
        if (S_ISDIR(fileInfo.st_mode)) shown += '/';
        c.foreign.push_back(std::move(shown));
      }
    }
  }
  std::sort(c.foreign.begin(), c.foreign.end());
  return true;
}

std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kShownForeign; ++i) {
    text += (i == 0 ? "" : ", ") + printable(names[i], 100);
  }
  if (names.size() > kShownForeign) {
    text += " and " + std::to_string(names.size() - kShownForeign) + " more";
  }
  return text;
}

/// Whether the existing directory `leaf` in `parent` may be replaced: empty, or nothing in it
/// but what this tool writes, with a summary.json of this tool. False with the reason otherwise.
bool replaceable(int parent, const std::string& leaf, const std::string& shown, std::string& error,
                 int& code) {
  code = kOutputError;
  Fd dir(::openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Contents c;
  if (!dir || !contents(dir.get(), c)) {
    error = "cannot read " + shown + ": " + std::strerror(errno);
    return false;
  }
  const std::string refused = shown + " holds files that are not a calibration's output (";
  const std::string advice = "): give an empty or new directory";
  if (!c.foreign.empty()) {
    error = refused + listed(c.foreign) + advice;
    code = kUsageError;
    return false;
  }
  if (c.files.empty() && !c.tracesFolder) return true;
  MergePiece piece;
  piece.name = shown + "/summary.json";
  std::string text;
  Fd summary(::openat(dir.get(), "summary.json", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!summary && errno != ENOENT) {
    // Not knowing whose it is, the tool must not replace it; and the reason is not "foreign".
    error = "cannot read " + piece.name + ": " + std::strerror(errno);
    return false;
  }
  if (summary && ::fstat(summary.get(), &info) == 0 &&
      static_cast<std::uint64_t>(info.st_size) <= kMaxSummaryBytes) {
    char buffer[65536];
    for (ssize_t n = 0; (n = ::read(summary.get(), buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = "cannot read " + piece.name + ": " + std::strerror(errno);
        return false;
      }
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > kMaxSummaryBytes) break;
    }
  }
  std::string ignored;
  if (!text.empty() && parseSummary(text, piece, ignored) && piece.summary.is_object() &&
      piece.summary.value("tool", "") == "lighttrap-calibrate") {
    return true;
  }
  error = refused +
          (summary ? "its summary.json is not lighttrap-calibrate's" : "no summary.json") + advice;
  code = kUsageError;
  return false;
}

/// Where `text` leads for an output directory: the directory that holds it and its name there,
/// links at the end followed. False with the reason and exit code.
bool resolveTarget(const std::string& text, Fd& parent, std::string& leaf, std::string& error,
                   int& code) {
  code = kOutputError;
  auto [parentText, name] = split(text);
  int base = AT_FDCWD;
  Fd baseFd;
  std::string linkTo;
  const auto dangling = [&] {
    error = text;
    error += " is a link to " + linkTo + ", which does not exist";
  };
  for (int links = 0;; ++links) {
    if (links > kMaxLinks) {
      error = "cannot use " + text + ": " + std::strerror(ELOOP);
      return false;
    }
    if (name.empty() || name == "." || name == "..") {
      // These name no entry of their parent that could be renamed: take the directory's own.
      const std::string whole = parentText == "." ? name : joined(parentText, name);
      Fd self(openDirectory(base, name.empty() ? std::string("/") : whole, false));
      if (!self) {
        error = "cannot use " + text + ": " + std::strerror(errno);
        return false;
      }
      const std::string real = kernelName(self.get(), "");
      if (real.empty() || real == "/") {
        error =
            "--out " + text + ": give a directory of its own, not " + (real.empty() ? whole : real);
        code = kUsageError;
        return false;
      }
      std::tie(parentText, name) = split(real);
      base = AT_FDCWD;
    }
    // Only the user's own path is created: a link's target must already be there.
    parent = Fd(openDirectory(base, parentText, links == 0));
    if (!parent) {
      const int reason = errno;
      if (links > 0 && reason == ENOENT) {
        dangling();
      } else if (reason == ELOOP) {
        error = "cannot use " + text + ": " + std::strerror(reason);
      } else {
        error = "cannot create " + parentText + ": " + std::strerror(reason);
      }
      return false;
    }
    struct stat info {};
    if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        error = "cannot use " + text + ": " + std::strerror(errno);
        return false;
      }
      if (links > 0) {
        dangling();
        return false;
      }
      leaf = name;
      return true;
    }
    if (!S_ISLNK(info.st_mode)) {
      leaf = name;
      return true;
    }
    // A link names the directory to replace; the link itself stays.
    char buffer[8192];
    const ssize_t n = ::readlinkat(parent.get(), name.c_str(), buffer, sizeof buffer);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
      error = "cannot use " + text + ": " + std::strerror(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    linkTo.assign(buffer, static_cast<std::size_t>(n));
    std::tie(parentText, name) = split(linkTo);
    baseFd = std::move(parent);
    base = baseFd.get();
  }
}

std::string randomSuffix() {
  static constexpr char kLetters[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::random_device source;
  std::string s;
  for (std::size_t i = 0; i < kStagingSuffixLength; ++i)
    s += kLetters[source() % (sizeof kLetters - 1)];
  return s;
}

}  // namespace

bool foreignEntries(int directory, std::vector<std::string>& foreign) {
  Contents c;
  if (!contents(directory, c)) return false;
  foreign = std::move(c.foreign);
  return true;
}

bool removeOwnDirectory(int parent, const std::string& name, std::string& error) {
  Fd dir(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Contents c;
  if (!dir || !contents(dir.get(), c)) {
    if (errno == ENOENT) return true;
    error = std::strerror(errno);
    return false;
  }
  const auto unlinked = [&](int in, const std::string& file, int flags) {
    if (::unlinkat(in, file.c_str(), flags) == 0 || errno == ENOENT) return true;
    error = std::strerror(errno);
    return false;
  };
  bool removed = true;
  for (const std::string& file : c.files) removed = unlinked(dir.get(), file, 0) && removed;
  if (c.tracesFolder) {
    Fd traces(::openat(dir.get(), kTracesFolder, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    for (const std::string& file : c.traces) {
      removed = traces && unlinked(traces.get(), file, 0) && removed;
    }
    if (removed && c.foreign.empty()) removed = unlinked(dir.get(), kTracesFolder, AT_REMOVEDIR);
  }
  if (!removed) return false;
  if (!c.foreign.empty()) {
    error = "it holds what this tool did not write: " + listed(c.foreign);
    return false;
  }
  // Only the directory that was emptied, not another one put at its name meanwhile.
  struct stat info {};
  Identity now, emptied;
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  now = {info.st_dev, info.st_ino};
  if (!identityOf(dir.get(), emptied) || !(now == emptied)) return true;
  return unlinked(parent, name, AT_REMOVEDIR);
}

void removeOwnDirectory(const std::string& path) {
  const auto [parentText, name] = split(path);
  const Fd parent(openDirectory(AT_FDCWD, parentText, false));
  std::string ignored;
  if (parent) removeOwnDirectory(parent.get(), name, ignored);
}

bool overlaps(const std::string& out, const std::string& input) {
  const Fd in(::open(input.c_str(), O_PATH | O_CLOEXEC));
  Identity inputId;
  if (!in || !identityOf(in.get(), inputId)) return false;
  struct stat info {};
  const bool inputIsDirectory = ::fstat(in.get(), &info) == 0 && S_ISDIR(info.st_mode);
  // The directories above the input, from where its links lead.
  std::set<Identity> aboveInput;
  if (inputIsDirectory) {
    aboveInput = ancestors(in.get());
  } else {
    const std::string real = kernelName(in.get(), "");
    const Fd holder(real.empty() ? -1 : openDirectory(AT_FDCWD, split(real).first, false));
    if (holder) aboveInput = ancestors(holder.get());
    aboveInput.insert(inputId);
  }
  // The output as far as it exists: the directory itself, or the deepest one above it.
  auto [parentText, leaf] = split(out);
  Fd deepest(openDirectory(AT_FDCWD, out, false));
  bool outExists = static_cast<bool>(deepest);
  if (!outExists) {
    std::string existing = parentText;
    for (int depth = 0; depth < kMaxDepth && !deepest; ++depth) {
      deepest = Fd(openDirectory(AT_FDCWD, existing, false));
      if (deepest || existing == "." || existing == "/") break;
      existing = split(existing).first;
    }
    if (!deepest) return false;
  }
  Identity outId;
  if (outExists && identityOf(deepest.get(), outId) && aboveInput.contains(outId)) return true;
  return inputIsDirectory && ancestors(deepest.get()).contains(inputId);
}

StagedDirectory::~StagedDirectory() {
  if (!committed_ && !stagingLeaf_.empty() && parent_ >= 0) {
    std::string ignored;
    removeOwnDirectory(parent_, stagingLeaf_, ignored);
  }
  if (stagingFd_ >= 0) ::close(stagingFd_);
  if (parent_ >= 0) ::close(parent_);
}

bool StagedDirectory::open(const std::string& target, std::string& error, int& code) {
  code = kOutputError;
  Fd parent;
  if (!resolveTarget(target, parent, leaf_, error, code)) return false;
  parent_ = parent.release();
  target_ = joined(kernelName(parent_, split(target).first), leaf_);
  struct stat info {};
  if (::fstatat(parent_, leaf_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      error = target_ + " exists and is not a directory";
      return false;
    }
    if (!replaceable(parent_, leaf_, target_, error, code)) return false;
    existed_ = birthOf(parent_, leaf_, birth_);
    if (!existed_) {
      error = "cannot use " + target_ + ": " + std::strerror(errno);
      return false;
    }
  } else if (errno != ENOENT) {
    error = "cannot use " + target_ + ": " + std::strerror(errno);
    return false;
  }

  // The staging directories of runs into this target that were killed: no live run holds
  // their lock, and they hold nothing but the tool's files.
  std::vector<std::string> names;
  if (entries(parent_, names)) {
    for (const std::string& name : names) {
      if (!isStagingOf(name, leaf_)) continue;
      const Fd stale(
          ::openat(parent_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      std::vector<std::string> foreign;
      if (!stale || ::flock(stale.get(), LOCK_EX | LOCK_NB) != 0 ||
          !foreignEntries(stale.get(), foreign) || !foreign.empty()) {
        continue;
      }
      std::string ignored;
      removeOwnDirectory(parent_, name, ignored);
    }
  }

  const std::string where = kernelName(parent_, split(target_).first);
  std::unique_lock<std::mutex> held;
  if (stop_ != nullptr) held = stop_->hold();
  for (int attempt = 0;; ++attempt) {
    const std::string name = leaf_ + kStagingInfix + randomSuffix();
    // The umask gives the permissions, as for any new directory.
    if (::mkdirat(parent_, name.c_str(), 0777) != 0) {
      if (errno == EEXIST && attempt < 100) continue;
      error = "cannot create a directory in " + where + ": " + std::strerror(errno);
      return false;
    }
    Fd fd(::openat(parent_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Identity made;
    // Locked before another run's clearing could take it for a killed run's, and still the
    // directory at that name once locked.
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && identityOf(fd.get(), made) &&
        ::fstatat(parent_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        Identity{info.st_dev, info.st_ino} == made) {
      stagingFd_ = fd.release();
      stagingLeaf_ = name;
      staging_ = joined(where, name);
      break;
    }
    if (attempt >= 100) {
      error = "cannot create a directory in " + where + ": " + std::strerror(errno);
      return false;
    }
  }
  if (stop_ != nullptr) stop_->stage(held, staging_);
  return true;
}

bool StagedDirectory::write(const std::string& name, const std::string& content,
                            std::string& error) {
  if (writeFile(joined(staging_, name), content, error)) return true;
  error = inTarget(error);
  return false;
}

bool StagedDirectory::commit(const std::unique_lock<std::mutex>* held, std::string& error,
                             int* code) {
  int ignoredCode = 0;
  int& failure = code != nullptr ? *code : ignoredCode;
  failure = kOutputError;
  if (!write(kCompleteMark,
             std::string("lighttrap-calibrate ") + LIGHTTRAP_CALIBRATE_VERSION + "\n", error)) {
    return false;
  }
  // What stands at the target now, checked again: a directory made there or put in its place
  // since open (by another run into it, say) is left alone.
  const std::string changed =
      target_ +
      " was written by another run (or changed) while this one went on: it is left as it is, "
      "and this run's output is not kept";
  EntryBirth now;
  const bool present = birthOf(parent_, leaf_, now);
  if (!present && errno != ENOENT) {
    error = "cannot use " + target_ + ": " + std::strerror(errno);
    return false;
  }
  if (present && (!existed_ || !(now == birth_))) {
    error = changed;
    return false;
  }
  if (present && !replaceable(parent_, leaf_, target_, error, failure)) return false;

  std::string old;  // where the old output went
  if (!present) {
    if (::renameat2(parent_, stagingLeaf_.c_str(), parent_, leaf_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST || errno == ENOTEMPTY) {
        error = changed;
        return false;
      }
      // A file system without the flag: a directory made meanwhile is replaced only if empty.
      if ((errno != EINVAL && errno != ENOSYS) ||
          ::renameat(parent_, stagingLeaf_.c_str(), parent_, leaf_.c_str()) != 0) {
        error = "cannot move the output into " + target_ + ": " + std::strerror(errno);
        return false;
      }
    }
  } else {
    const auto movedAway = [&](const std::string& name) {
      EntryBirth moved;
      return birthOf(parent_, name, moved) && moved == birth_;
    };
    if (::renameat2(parent_, stagingLeaf_.c_str(), parent_, leaf_.c_str(), RENAME_EXCHANGE) == 0) {
      old = stagingLeaf_;
      if (!movedAway(old)) {
        // Another directory took the target's place in between: it goes back.
        ::renameat2(parent_, stagingLeaf_.c_str(), parent_, leaf_.c_str(), RENAME_EXCHANGE);
        error = changed;
        return false;
      }
    } else if (errno == EINVAL || errno == ENOSYS) {
      old = stagingLeaf_ + ".old";
      if (::renameat(parent_, leaf_.c_str(), parent_, old.c_str()) != 0) {
        error = "cannot replace " + target_ + ": " + std::strerror(errno);
        return false;
      }
      if (!movedAway(old)) {
        ::renameat(parent_, old.c_str(), parent_, leaf_.c_str());
        error = changed;
        return false;
      }
      if (::renameat(parent_, stagingLeaf_.c_str(), parent_, leaf_.c_str()) != 0) {
        error = "cannot move the output into " + target_ + ": " + std::strerror(errno);
        ::renameat(parent_, old.c_str(), parent_, leaf_.c_str());
        return false;
      }
    } else {
      error = "cannot replace " + target_ + ": " + std::strerror(errno);
      return false;
    }
  }
  committed_ = true;
  if (stop_ != nullptr && held != nullptr) stop_->stage(*held, std::string());
  if (!old.empty()) {
    std::string why;
    if (!removeOwnDirectory(parent_, old, why)) {
      error = target_ + " is written, but its old output, moved to " +
              joined(kernelName(parent_, split(target_).first), old) +
              ", could not be removed: " + why;
      return false;
    }
  }
  return true;
}

std::string StagedDirectory::inTarget(std::string message) const {
  if (staging_.empty()) return message;
  for (auto at = message.find(staging_); at != std::string::npos;
       at = message.find(staging_, at + target_.size())) {
    message.replace(at, staging_.size(), target_);
  }
  return message;
}

}  // namespace lighttrap::calibrate_tool
