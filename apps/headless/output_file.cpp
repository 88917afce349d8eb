#include "output_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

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

}  // namespace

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
