#include "calibrate_tool/output_dir.hpp"

#include <stdlib.h>  // mkdtemp
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "calibration/options.hpp"
#include "calibration/sweep.hpp"

namespace lighttrap::calibrate_tool {

// The tool is a front end of the calibration method, whose names it uses throughout.
using namespace lighttrap::calibration;

namespace fs = std::filesystem;

namespace {

mode_t currentUmask() {
  // Read by setting it back at once; only the main thread creates files while this runs.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

bool replaceable(const std::string& dir, std::string& error, int& code) {
  std::error_code ec;
  fs::directory_iterator entries(dir, ec);
  if (ec) {
    error = "cannot read " + dir + ": " + ec.message();
    code = kOutputError;
    return false;
  }
  if (entries == fs::directory_iterator()) return true;
  MergePiece piece;
  piece.name = dir + "/summary.json";
  std::string ignored;
  std::string text;
  if (fs::is_regular_file(piece.name, ec) && fs::file_size(piece.name, ec) <= kMaxSummaryBytes) {
    errno = 0;
    std::ifstream in(piece.name, std::ios::binary);
    if (!in) {
      // Not knowing whose it is, the tool must not replace it; and the reason is not "foreign".
      error = "cannot read " + piece.name + ": " + std::strerror(errno != 0 ? errno : EIO);
      code = kOutputError;
      return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (!text.empty() && parseSummary(text, piece, ignored) && piece.summary.is_object() &&
      piece.summary.value("tool", "") == "lighttrap-calibrate") {
    return true;
  }
  error = dir +
          " holds files that are not a calibration's output (no summary.json of "
          "lighttrap-calibrate): give an empty or new directory";
  code = kUsageError;
  return false;
}

bool overlaps(const std::string& a, const std::string& b) {
  std::error_code ec;
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  const auto within = [](const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
      if (o->empty()) continue;  // the empty last element of a path ending in '/'
      if (i == inner.end() || *i != *o) return false;
    }
    return true;
  };
  return within(pa, pb) || within(pb, pa);
}

StagedDirectory::~StagedDirectory() {
  if (!staging_.empty() && !committed_) {
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
  }
}

bool StagedDirectory::open(const std::string& target, std::string& error, int& code) {
  code = kOutputError;
  fs::path t = fs::path(target).lexically_normal();
  if (t.filename().empty()) t = t.parent_path();
  std::error_code ec;
  // "." and ".." name no entry of their parent that could be renamed: take the directory's own
  // name.
  if (t.empty() || t.filename() == "." || t.filename() == "..") {
    t = fs::weakly_canonical(fs::absolute(t.empty() ? fs::path(".") : t, ec), ec);
  }
  const fs::file_status link = fs::symlink_status(t, ec);
  if (fs::is_symlink(link)) {
    // A link names the directory to replace; the link itself stays.
    const fs::path resolved = fs::canonical(t, ec);
    if (ec) {
      error = t.string() + " is a link to " + fs::read_symlink(t, ec).string() +
              ", which does not exist";
      return false;
    }
    t = resolved;
  }
  target_ = t.string();
  const fs::file_status status = fs::status(t, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) {
      error = target_ + " exists and is not a directory";
      return false;
    }
    if (!replaceable(target_, error, code)) return false;
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    error = "cannot use " + target_ + ": " + ec.message();
    return false;
  }
  const fs::path parent = t.has_parent_path() ? t.parent_path() : fs::path(".");
  // A plan's jobs write below one base directory that need not exist yet.
  fs::create_directories(parent, ec);
  if (ec) {
    error = "cannot create " + parent.string() + ": " + ec.message();
    return false;
  }
  std::string pattern = (parent / (t.filename().string() + ".partial-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  std::unique_lock<std::mutex> held;
  if (stop_ != nullptr) held = stop_->hold();
  if (mkdtemp(buffer.data()) == nullptr) {
    error = "cannot create a directory in " + parent.string() + ": " + std::strerror(errno);
    return false;
  }
  staging_ = buffer.data();
  if (stop_ != nullptr) stop_->stage(held, staging_);
  // mkdtemp makes it 0700; the output gets what the umask gives any new directory.
  if (::chmod(staging_.c_str(), 0777 & ~currentUmask()) != 0) {
    error = "cannot set the permissions of " + staging_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool StagedDirectory::write(const std::string& name, const std::string& content,
                            std::string& error) {
  const std::string file = (fs::path(staging_) / name).string();
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) {
    error = "cannot write " + (fs::path(target_) / name).string() +
            (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  return true;
}

bool StagedDirectory::commit(const std::unique_lock<std::mutex>* held, std::string& error) {
  if (!write(kCompleteMark,
             std::string("lighttrap-calibrate ") + LIGHTTRAP_CALIBRATE_VERSION + "\n", error)) {
    return false;
  }
  std::error_code ec;
  std::string old;
  if (fs::exists(target_, ec)) {
    old = staging_ + ".old";
    fs::rename(target_, old, ec);
    if (ec) {
      error = "cannot replace " + target_ + ": " + ec.message();
      return false;
    }
  }
  fs::rename(staging_, target_, ec);
  if (ec) {
    error = "cannot move the output into " + target_ + ": " + ec.message();
    if (!old.empty()) fs::rename(old, target_, ec);
    return false;
  }
  committed_ = true;
  if (stop_ != nullptr && held != nullptr) stop_->stage(*held, std::string());
  if (!old.empty()) {
    fs::remove_all(old, ec);
    if (ec) {
      error = target_ + " is written, but its old output, moved to " + old +
              ", could not be removed: " + ec.message();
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
