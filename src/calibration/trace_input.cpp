#include "calibration/trace_input.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "calibration/calibrate.hpp"

namespace lighttrap::calibration {

namespace {

[[noreturn]] void bad(const std::string& path, const std::string& what) {
  throw CalibrationError(CalibrationError::Kind::badInput, path + ": " + what);
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  std::string t(s.substr(first, last - first + 1));
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return t;
}

std::vector<std::string> split(const std::string& line, char delimiter) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(delimiter, start);
    cells.push_back(trim(std::string_view(line).substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return cells;
}

bool parseNumber(const std::string& text, double& v) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, v);
  return ec == std::errc() && ptr == end && std::isfinite(v);
}

RecordedTrace readCsv(const std::string& path, const std::optional<std::string>& column) {
  std::ifstream in(path, std::ios::binary);
  if (!in) bad(path, std::string("cannot be read: ") + std::strerror(errno));
  RecordedTrace trace;
  std::string line;
  std::size_t lineNumber = 0;
  std::vector<std::string> header;
  char delimiter = ',';
  while (std::getline(in, line)) {
    ++lineNumber;
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    // Exports use commas, semicolons or tabs; the header says which.
    for (char d : {',', ';', '\t'}) {
      if (line.find(d) != std::string::npos) {
        delimiter = d;
        break;
      }
    }
    header = split(line, delimiter);
    break;
  }
  if (header.empty()) bad(path, "no header line");
  std::size_t index = header.size();
  if (column) {
    index =
        static_cast<std::size_t>(std::find(header.begin(), header.end(), *column) - header.begin());
    if (index == header.size()) bad(path, "no column \"" + *column + "\" in the header");
  } else {
    for (const char* name : {"beadX", "x"}) {
      index =
          static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
      if (index < header.size()) break;
    }
    if (index == header.size()) bad(path, "no beadX or x column: name one with --column");
  }
  trace.column = header[index];
  while (std::getline(in, line)) {
    ++lineNumber;
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    const std::vector<std::string> cells = split(line, delimiter);
    if (index >= cells.size()) {
      bad(path, "line " + std::to_string(lineNumber) + " has no " + trace.column + " cell");
    }
    double v = 0;
    if (!parseNumber(cells[index], v)) {
      bad(path, "line " + std::to_string(lineNumber) + ": \"" + cells[index] +
                    "\" is not a finite number");
    }
    trace.values.push_back(v);
  }
  if (in.bad()) bad(path, "read error");
  return trace;
}

/// The value of `key` in a .npy header's Python dict literal, as text.
std::string headerField(const std::string& header, const std::string& key) {
  const std::size_t at = header.find("'" + key + "'");
  if (at == std::string::npos) return {};
  std::size_t start = header.find(':', at);
  if (start == std::string::npos) return {};
  ++start;
  while (start < header.size() && header[start] == ' ') ++start;
  if (start >= header.size()) return {};
  const char open = header[start];
  const char close = open == '(' ? ')' : open == '\'' ? '\'' : ',';
  const std::size_t end = header.find(close, start + 1);
  if (end == std::string::npos) return {};
  return header.substr(start, end - start + (close == ',' ? 0 : 1));
}

RecordedTrace readNpy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) bad(path, std::string("cannot be read: ") + std::strerror(errno));
  char magic[8] = {};
  in.read(magic, 8);
  if (!in || std::memcmp(magic, "\x93NUMPY", 6) != 0) bad(path, "not a .npy file");
  const int major = static_cast<unsigned char>(magic[6]);
  std::uint32_t headerLength = 0;
  if (major == 1) {
    unsigned char n[2] = {};
    in.read(reinterpret_cast<char*>(n), 2);
    headerLength = n[0] | (n[1] << 8U);
  } else if (major == 2 || major == 3) {
    unsigned char n[4] = {};
    in.read(reinterpret_cast<char*>(n), 4);
    headerLength = n[0] | (n[1] << 8U) | (n[2] << 16U) | (static_cast<std::uint32_t>(n[3]) << 24U);
  } else {
    bad(path, ".npy version " + std::to_string(major) + " is not read");
  }
  if (!in || headerLength > (1U << 20)) bad(path, "a .npy header that cannot be read");
  std::string header(headerLength, '\0');
  in.read(header.data(), headerLength);
  if (!in) bad(path, "a truncated .npy header");
  const std::string descr = headerField(header, "descr");
  const std::string order = headerField(header, "fortran_order");
  const std::string shape = headerField(header, "shape");
  std::size_t width = 0;
  if (descr == "'<f8'") width = 8;
  if (descr == "'<f4'") width = 4;
  if (width == 0) bad(path, "data type " + descr + ": only little-endian float64 and float32");
  // 1-D, or 2-D with one column, for which the order does not matter.
  std::vector<std::uint64_t> dims;
  for (std::size_t i = 1; i + 1 < shape.size();) {
    while (i + 1 < shape.size() && (shape[i] == ' ' || shape[i] == ',')) ++i;
    if (i + 1 >= shape.size()) break;
    std::uint64_t d = 0;
    const auto [ptr, ec] = std::from_chars(shape.data() + i, shape.data() + shape.size() - 1, d);
    if (ec != std::errc()) bad(path, "a .npy shape that cannot be read: " + shape);
    dims.push_back(d);
    i = static_cast<std::size_t>(ptr - shape.data());
  }
  if (shape.empty() || dims.empty() || dims.size() > 2 || (dims.size() == 2 && dims[1] != 1)) {
    bad(path, "shape " + shape + ": one trace (N,) or (N, 1) is read");
  }
  if (order != "False" && !(dims.size() == 1 || dims[1] == 1)) bad(path, "Fortran order");
  const std::uint64_t count = dims[0];
  if (count > (std::uint64_t{1} << 32)) bad(path, "more than 2^32 samples");
  RecordedTrace trace;
  trace.column = "npy";
  trace.values.resize(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    unsigned char b[8] = {};
    in.read(reinterpret_cast<char*>(b), static_cast<std::streamsize>(width));
    if (!in)
      bad(path, "ends after " + std::to_string(i) + " of " + std::to_string(count) + " values");
    std::uint64_t bits = 0;
    for (std::size_t k = width; k-- > 0;) bits = (bits << 8U) | b[k];
    double v = 0;
    if (width == 8) {
      v = std::bit_cast<double>(bits);
    } else {
      v = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    }
    if (!std::isfinite(v)) bad(path, "value " + std::to_string(i) + " is not finite");
    trace.values[i] = v;
  }
  return trace;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

RecordedTrace readTrace(const std::string& path, const std::optional<std::string>& column,
                        std::size_t minSamples) {
  // A directory opens and reads as empty: it would be told as a file without a header.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    bad(path, "a directory, not a trace file");
  }
  RecordedTrace trace = endsWith(path, ".npy") ? readNpy(path) : readCsv(path, column);
  if (trace.values.size() < minSamples) {
    bad(path, std::to_string(trace.values.size()) + " samples: at least " +
                  std::to_string(minSamples) + " are needed");
  }
  return trace;
}

}  // namespace lighttrap::calibration
