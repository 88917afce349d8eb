// Fuzzes the console number reader against a second, independent statement of its grammar:
// a line is accepted exactly when the pattern matches, and then reads as the nearest value.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "platform/number_input.hpp"

namespace {

const std::regex kBlank("[ \t\r]*");
const std::regex kNumber(
    "[ \t\r]*([+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?)([ \t\r].*)?",
    std::regex::extended);

[[noreturn]] void broken(const char* what) {
  __builtin_trap();
  (void)what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 160) return 0;  // the pattern engine recurses per character
  std::string line(reinterpret_cast<const char*>(data), size);
  // A console line has no line end and no NUL in it.
  if (line.find('\n') != std::string::npos || line.find('\0') != std::string::npos) return 0;

  long double value = 0;
  const lighttrap::LineScan scan = lighttrap::scanNumber(line, value);
  std::smatch match;
  const bool blank = std::regex_match(line, kBlank);
  const bool number = !blank && std::regex_match(line, match, kNumber);
  switch (scan) {
    case lighttrap::LineScan::blank:
      if (!blank) broken("a line with text read as blank");
      break;
    case lighttrap::LineScan::invalid:
      if (blank || number) broken("a number refused");
      break;
    case lighttrap::LineScan::number: {
      if (!number) broken("something that is not a number accepted");
      const std::string token = match[1].str();
      // Nearest extended value: glibc rounds correctly; double precision agrees to its ulp.
      if (value != std::strtold(token.c_str(), nullptr)) broken("not the nearest value");
      const double coarse = std::strtod(token.c_str(), nullptr);
      if (std::isfinite(coarse) &&
          std::fabs(static_cast<double>(value) - coarse) > std::fabs(coarse) * 0x1p-52) {
        broken("disagrees with double conversion");
      }
      break;
    }
  }
  return 0;
}
