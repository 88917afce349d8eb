#include "calibrate/output_dir.hpp"

#include <stdlib.h>  // mkdtemp

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace lighttrap::calibrate {

namespace fs = std::filesystem;

StagedDirectory::~StagedDirectory() {
  if (!staging_.empty() && !committed_) {
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
  }
}

bool StagedDirectory::open(const std::string& target, std::string& error) {
  fs::path t = fs::path(target).lexically_normal();
  if (t.filename().empty()) t = t.parent_path();
  target_ = t.string();
  std::error_code ec;
  if (fs::exists(t, ec) && !fs::is_directory(t, ec)) {
    error = target_ + " exists and is not a directory";
    return false;
  }
  const fs::path parent = t.has_parent_path() ? t.parent_path() : fs::path(".");
  // A plan's jobs write below one base directory that need not exist yet.
  fs::create_directories(parent, ec);
  std::string pattern = (parent / (t.filename().string() + ".partial-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    error = "cannot create a directory in " + parent.string() + ": " + std::strerror(errno);
    return false;
  }
  staging_ = buffer.data();
  return true;
}

bool StagedDirectory::write(const std::string& name, const std::string& content,
                            std::string& error) {
  const std::string file = (fs::path(staging_) / name).string();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) {
    error = "cannot write " + file;
    return false;
  }
  return true;
}

bool StagedDirectory::commit(std::string& error) {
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
  if (!old.empty()) fs::remove_all(old, ec);
  return true;
}

}  // namespace lighttrap::calibrate
