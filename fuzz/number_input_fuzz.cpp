// Fuzzes the console number reader at any length. A line is accepted exactly when a second,
// independent statement of its grammar matches; what it reads is checked against glibc's strtold,
// correctly rounded for any number of digits, and against what an exact reading must satisfy
// whatever the reference: the same value for the same number written differently, order kept
// when a digit grows, the sign mirrored, and its own printed digits read back to it.
#include <regex.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/number_input.hpp"

namespace {

[[noreturn]] void broken(const char* what) {
  __builtin_trap();
  (void)what;
}

// glibc's matcher does not recurse per character, so it takes lines of any length (unlike
// std::regex), and finds the number as the leftmost-longest match.
const regex_t& numberPattern() {
  static const regex_t pattern = [] {
    regex_t compiled;
    if (regcomp(&compiled,
                "^[ \t\r]*([+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?)([ \t\r].*)?$",
                REG_EXTENDED) != 0) {
      broken("the pattern does not compile");
    }
    return compiled;
  }();
  return pattern;
}

bool onlyBlanks(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

// Equal values with equal signs: -0 and 0 are two readings.
bool same(long double a, long double b) {
  return a == b && std::signbit(a) == std::signbit(b);
}

long double read(const std::string& token) {
  long double value = 0;
  if (lighttrap::scanNumber(token, value) != lighttrap::LineScan::number) {
    broken("a rewritten number refused");
  }
  return value;
}

// A number token cut into its parts: sign, digits before and after the point (with whether the
// point is written), and the exponent's text after the letter.
struct Parts {
  std::string sign, whole, fraction, exponent;
  bool point = false;
  bool hasExponent = false;
};

Parts split(const std::string& token) {
  Parts p;
  std::size_t i = 0;
  if (token[i] == '+' || token[i] == '-') p.sign = token.substr(i++, 1);
  const std::size_t mantissaEnd = token.find_first_of("eE", i);
  const std::string mantissa = token.substr(i, mantissaEnd - i);
  const std::size_t dot = mantissa.find('.');
  p.point = dot != std::string::npos;
  p.whole = mantissa.substr(0, dot);
  if (p.point) p.fraction = mantissa.substr(dot + 1);
  p.hasExponent = mantissaEnd != std::string::npos;
  if (p.hasExponent) p.exponent = token.substr(mantissaEnd + 1);
  return p;
}

std::string join(const Parts& p) {
  std::string t = p.sign + p.whole;
  if (p.point) t += "." + p.fraction;
  if (p.hasExponent) t += "e" + p.exponent;
  return t;
}

// The exponent as a number when it is short enough to do arithmetic on.
bool smallExponent(const Parts& p, long long& exponent) {
  if (!p.hasExponent) {
    exponent = 0;
    return true;
  }
  const std::size_t digits = p.exponent.size() - (p.exponent[0] == '+' || p.exponent[0] == '-');
  if (digits > 9) return false;
  exponent = std::strtoll(p.exponent.c_str(), nullptr, 10);
  return true;
}

// The same number written otherwise reads the same; a larger last digit never reads smaller.
void checkRewrites(const Parts& p, bool negative, long double value) {
  // Zeros that change nothing: before the digits, and after them behind a point.
  Parts padded = p;
  padded.whole = "000" + padded.whole;
  if (!same(read(join(padded)), value)) broken("leading zeros change the value");
  padded = p;
  padded.point = true;
  padded.fraction += "000";
  if (!same(read(join(padded)), value)) broken("trailing zeros change the value");

  // The point moved into the exponent: all digits as one integer, scaled by the power of ten.
  long long exponent = 0;
  if (smallExponent(p, exponent)) {
    Parts integer;
    integer.sign = p.sign;
    integer.whole = p.whole + p.fraction;
    integer.hasExponent = true;
    integer.exponent = std::to_string(exponent - static_cast<long long>(p.fraction.size()));
    if (!same(read(join(integer)), value)) broken("moving the point changes the value");
  }

  // The sign mirrors the value exactly.
  Parts mirrored = p;
  mirrored.sign = negative ? "" : "-";
  if (!same(read(join(mirrored)), -value)) broken("the sign does not mirror the value");

  // A larger last digit never makes the magnitude smaller.
  Parts larger = p;
  std::string& last = larger.fraction.empty() ? larger.whole : larger.fraction;
  if (!last.empty() && last.back() < '9') {
    ++last.back();
    if (std::fabs(read(join(larger))) < std::fabs(value)) broken("a larger digit reads smaller");
  }
}

// Under the sanitizers a read of ten thousand digits takes tens of milliseconds, so a long
// token is rewritten only in the ways that reach the reader's cut after its longest midpoint
// (one more digit) and its shortest path (the printed value); every token meets strtold.
constexpr std::size_t kThoroughLength = 1000;

void checkExactProperties(const std::string& token, long double value) {
  const Parts p = split(token);
  const bool negative = p.sign == "-";
  if (token.size() <= kThoroughLength) checkRewrites(p, negative, value);

  // One more digit never makes it smaller either; past the cut it is what the reader keeps.
  Parts longer = p;
  longer.point = true;
  longer.fraction += "1";
  if (std::fabs(read(join(longer))) < std::fabs(value)) broken("one more digit reads smaller");

  // Its own 21 significant digits, which single out every extended value, read back to it.
  if (std::isfinite(value)) {
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.20Le", value);
    if (!same(read(printed), value)) broken("the printed value does not read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  // A console line has no line end and no NUL in it.
  if (line.find('\n') != std::string::npos || line.find('\0') != std::string::npos) return 0;

  long double value = 0;
  const lighttrap::LineScan scan = lighttrap::scanNumber(line, value);
  regmatch_t match[2];
  const bool blank = onlyBlanks(line);
  const bool number = !blank && regexec(&numberPattern(), line.c_str(), 2, match, 0) == 0;
  switch (scan) {
    case lighttrap::LineScan::blank:
      if (!blank) broken("a line with text read as blank");
      break;
    case lighttrap::LineScan::invalid:
      if (blank || number) broken("a number refused");
      break;
    case lighttrap::LineScan::number: {
      if (!number) broken("something that is not a number accepted");
      const std::string token =
          line.substr(static_cast<std::size_t>(match[1].rm_so),
                      static_cast<std::size_t>(match[1].rm_eo - match[1].rm_so));
      if (!same(value, std::strtold(token.c_str(), nullptr))) broken("not the nearest value");
      checkExactProperties(token, value);
      break;
    }
  }
  return 0;
}
