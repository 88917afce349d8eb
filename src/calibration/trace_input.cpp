#include "calibration/trace_input.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <limits>
#include <string_view>

#include "calibration/calibrate.hpp"
#include "common/printable.hpp"

namespace lighttrap::calibration {

namespace {

[[noreturn]] void bad(const std::string& name, const std::string& what) {
  throw CalibrationError(CalibrationError::Kind::badInput, name + ": " + what);
}

/// A cell or a header field as a message quotes it: escaped and cut, so that a file's bytes can
/// neither drive nor flood the terminal.
std::string shown(std::string_view text) {
  return "\"" + lighttrap::printable(text, 40) + "\"";
}

std::string sizeText(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0) {
    return std::to_string(bytes >> 30) + " GiB";
  }
  if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

/// The source read in chunks, with what came before a sniff put back in front.
class Reader {
 public:
  explicit Reader(const TraceBytes& bytes) : bytes_(bytes) {}
  /// Up to n bytes; 0 at the end. A read error stops with its reason.
  std::size_t read(char* out, std::size_t n) {
    if (!pending_.empty()) {
      const std::size_t k = std::min(n, pending_.size());
      std::memcpy(out, pending_.data(), k);
      pending_.erase(0, k);
      return k;
    }
    while (true) {
      errno = 0;
      const std::ptrdiff_t got = bytes_.read(out, n);
      if (got >= 0) {
        total_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
      }
      if (errno == EINTR) continue;
      bad(bytes_.name, std::string("cannot be read: ") + std::strerror(errno));
    }
  }
  /// Exactly n bytes, fewer only at the end.
  std::size_t readFully(char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      const std::size_t got = read(out + done, n - done);
      if (got == 0) break;
      done += got;
    }
    return done;
  }
  void putBack(std::string text) { pending_ = std::move(text) + pending_; }
  std::uint64_t total() const noexcept { return total_; }

 private:
  const TraceBytes& bytes_;
  std::string pending_;
  std::uint64_t total_ = 0;
};

/// One cell from `at` on: a quoted cell ("time, s", with "" for a quote) or bare text, trimmed.
/// Leaves `at` past the delimiter, or at npos after the last cell. False for a quote not closed
/// on its line or text after a closing quote.
bool nextCell(std::string_view line, char delimiter, std::size_t& at, std::string& cell) {
  const auto blank = [&](char ch) { return ch == ' ' || (ch == '\t' && delimiter != '\t'); };
  cell.clear();
  std::size_t i = at;
  while (i < line.size() && blank(line[i])) ++i;
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (true) {
      if (i >= line.size()) return false;
      if (line[i] == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          cell += '"';
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      cell += line[i++];
    }
    while (i < line.size() && blank(line[i])) ++i;
    if (i < line.size() && line[i] != delimiter) return false;
  } else {
    const std::size_t end = std::min(line.find(delimiter, i), line.size());
    std::size_t last = end;
    while (last > i && blank(line[last - 1])) --last;
    cell.assign(line.substr(i, last - i));
    i = end;
  }
  at = i < line.size() ? i + 1 : std::string_view::npos;
  return true;
}

/// Exports use commas, semicolons or tabs; the header says which, outside its quotes.
char delimiterOf(std::string_view header) {
  bool quoted = false;
  std::array<bool, 3> seen{};
  constexpr std::array<char, 3> kDelimiters{',', ';', '\t'};
  for (char ch : header) {
    if (ch == '"') quoted = !quoted;
    if (quoted) continue;
    for (std::size_t d = 0; d < kDelimiters.size(); ++d) seen[d] = seen[d] || ch == kDelimiters[d];
  }
  for (std::size_t d = 0; d < kDelimiters.size(); ++d) {
    if (seen[d]) return kDelimiters[d];
  }
  return ',';
}

/// A finite decimal number with at most one sign: "+2e-3" as people write it, never "+-319".
bool parseNumber(const std::string& text, double& v) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && *begin == '-') return false;
  }
  const auto [ptr, ec] = std::from_chars(begin, end, v);
  return ec == std::errc() && ptr == end && std::isfinite(v);
}

/// The CSV table line by line: a line ends at LF, CRLF or a lone CR (old Mac exports).
class CsvTrace {
 public:
  CsvTrace(const std::string& name, const std::optional<std::string>& column,
           const TraceLimits& limits)
      : name_(name), column_(column), limits_(limits) {}

  void read(Reader& in) {
    std::array<char, 65536> buffer{};
    bool afterCR = false;
    // A spreadsheet's "CSV UTF-8" starts with a byte-order mark.
    std::string start(3, '\0');
    start.resize(in.readFully(start.data(), start.size()));
    if (start != "\xEF\xBB\xBF") in.putBack(std::move(start));
    while (const std::size_t got = in.read(buffer.data(), buffer.size())) {
      if (in.total() > limits_.csvBytes) {
        bad(name_, "holds more than " + sizeText(limits_.csvBytes) +
                       ", the most a CSV trace may (a .npy file of " +
                       std::to_string(limits_.samples) + " samples may be longer)");
      }
      std::string_view chunk(buffer.data(), got);
      while (!chunk.empty()) {
        if (afterCR && chunk.front() == '\n') chunk.remove_prefix(1);
        afterCR = false;
        const std::size_t end = lineEnd(chunk);
        const std::string_view part = chunk.substr(0, end);
        if (line_.size() + part.size() > limits_.lineBytes) {
          bad(name_, "line " + std::to_string(lineNumber_ + 1) + " is longer than " +
                         sizeText(limits_.lineBytes) + ", the most a CSV line may");
        }
        line_.append(part);
        if (end == std::string_view::npos) break;
        afterCR = chunk[end] == '\r';
        chunk.remove_prefix(end + 1);
        takeLine();
      }
    }
    if (!line_.empty()) takeLine();
  }

  RecordedTrace finish() {
    if (header_.empty()) bad(name_, "no header line");
    return std::move(trace_);
  }

 private:
  /// Where the first CR or LF is, or npos: a plain scan (find_first_of looks each byte up in
  /// its set by a call).
  static std::size_t lineEnd(std::string_view chunk) noexcept {
    const auto at =
        std::find_if(chunk.begin(), chunk.end(), [](char ch) { return ch == '\n' || ch == '\r'; });
    return at == chunk.end() ? std::string_view::npos
                             : static_cast<std::size_t>(at - chunk.begin());
  }

  void takeLine() {
    ++lineNumber_;
    // The line is read where it was gathered, which keeps its buffer for the next.
    struct Emptied {
      std::string& line;
      ~Emptied() { line.clear(); }
    } emptied{line_};
    const std::string& line = line_;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') return;
    if (header_.empty()) {
      readHeader(line);
    } else {
      readRow(line);
    }
  }

  void readHeader(const std::string& line) {
    delimiter_ = delimiterOf(line);
    std::string cell;
    for (std::size_t at = 0; at != std::string_view::npos;) {
      if (!nextCell(line, delimiter_, at, cell)) {
        bad(name_, "line " + std::to_string(lineNumber_) +
                       ": a quote in the header not closed "
                       "on its line, or text after it");
      }
      header_.push_back(cell);
    }
    // Two columns of one name leave open which of them is the trace.
    for (std::size_t i = 0; i < header_.size(); ++i) {
      if (header_[i].empty()) continue;
      for (std::size_t j = i + 1; j < header_.size(); ++j) {
        if (header_[j] == header_[i]) {
          bad(name_, "the header names the column " + shown(header_[i]) + " twice (columns " +
                         std::to_string(i + 1) + " and " + std::to_string(j + 1) + ")");
        }
      }
    }
    const auto find = [&](const std::string& name) {
      return static_cast<std::size_t>(std::find(header_.begin(), header_.end(), name) -
                                      header_.begin());
    };
    index_ = header_.size();
    if (column_) {
      index_ = find(*column_);
      if (index_ == header_.size()) bad(name_, "no column " + shown(*column_) + " in the header");
    } else {
      for (const char* name : {"beadX", "x"}) {
        index_ = find(name);
        if (index_ < header_.size()) break;
      }
      if (index_ == header_.size()) bad(name_, "no beadX or x column: name one with --column");
    }
    trace_.column = header_[index_];
  }

  void readRow(const std::string& line) {
    std::size_t at = 0;
    for (std::size_t k = 0; k <= index_; ++k) {
      if (at == std::string_view::npos) {
        bad(name_, "line " + std::to_string(lineNumber_) + " has no " +
                       lighttrap::printable(trace_.column, 40) + " cell");
      }
      if (!nextCell(line, delimiter_, at, cell_)) {
        bad(name_, "line " + std::to_string(lineNumber_) +
                       ": a quote not closed on its line, or text after it");
      }
    }
    double v = 0;
    if (!parseNumber(cell_, v)) {
      bad(name_,
          "line " + std::to_string(lineNumber_) + ": " + shown(cell_) + " is not a finite number");
    }
    if (trace_.values.size() == limits_.samples) {
      bad(name_, "more than " + std::to_string(limits_.samples) + " samples, the most a trace may");
    }
    trace_.values.push_back(v);
  }

  const std::string& name_;
  const std::optional<std::string>& column_;
  const TraceLimits& limits_;
  RecordedTrace trace_;
  std::vector<std::string> header_;
  std::size_t index_ = 0;
  char delimiter_ = ',';
  std::string line_, cell_;
  std::size_t lineNumber_ = 0;
};

/// The value of `key` in a .npy header's Python dict literal, as text: a quoted string, a tuple,
/// or a bare word up to the next comma or brace.
std::string headerField(const std::string& header, const std::string& key) {
  const std::size_t at = header.find("'" + key + "'");
  if (at == std::string::npos) return {};
  std::size_t start = header.find_first_not_of(' ', at + key.size() + 2);
  if (start == std::string::npos || header[start] != ':') return {};
  start = header.find_first_not_of(' ', start + 1);
  if (start == std::string::npos) return {};
  const char open = header[start];
  if (open == '(' || open == '\'') {
    const std::size_t end = header.find(open == '(' ? ')' : '\'', start + 1);
    return end == std::string::npos ? std::string() : header.substr(start, end - start + 1);
  }
  std::size_t end = std::min(header.find_first_of(",}", start), header.size());
  while (end > start && header[end - 1] == ' ') --end;
  return header.substr(start, end - start);
}

/// Where a read of a mapping jumps when the file no longer backs it (the kernel's SIGBUS): one
/// per thread, set only while such a read runs.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the signal's way back
thread_local sigjmp_buf* mappedFault = nullptr;

extern "C" void onMappedFault(int signal) {
  if (mappedFault != nullptr) siglongjmp(*mappedFault, 1);
  std::signal(signal, SIG_DFL);  // not ours: as if no handler had been there
  std::raise(signal);
}

enum class MappedRead { whole, cutShort, notGuarded };

/// `body(context)` with a fault of the mapping caught, or not run at all when the fault could
/// not be caught. The body may leave no object to destroy when it is cut short.
MappedRead readMapping(void (*body)(void*), void* context) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = onMappedFault;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, &previous) != 0) return MappedRead::notGuarded;
  sigjmp_buf jump;
  volatile bool whole = false;  // read after the jump back
  if (sigsetjmp(jump, 1) == 0) {
    mappedFault = &jump;
    body(context);
    whole = true;
  }
  mappedFault = nullptr;
  ::sigaction(SIGBUS, &previous, nullptr);
  return whole ? MappedRead::whole : MappedRead::cutShort;
}

/// A mapped .npy's float64 values, each checked, appended to `values` as far as the file holds.
struct MappedValues {
  const unsigned char* from;
  std::uint64_t count;
  std::vector<double>* values;
  std::uint64_t notFinite;  ///< the first value that is not finite, or count
};

void takeMappedValues(void* context) {
  auto& m = *static_cast<MappedValues*>(context);
  for (std::uint64_t i = 0; i < m.count; ++i) {
    double v = 0;
    std::memcpy(&v, m.from + 8 * i, 8);  // the file's order is the machine's
    if (!std::isfinite(v)) {
      m.notFinite = i;
      return;
    }
    m.values->push_back(v);
  }
}

RecordedTrace readNpy(Reader& in, const TraceBytes& bytes, const TraceLimits& limits) {
  const std::string& name = bytes.name;
  char magic[8] = {};
  if (in.readFully(magic, 8) != 8 || std::memcmp(magic, "\x93NUMPY", 6) != 0) {
    bad(name, "not a .npy file");
  }
  const int major = static_cast<unsigned char>(magic[6]);
  std::uint32_t headerLength = 0;
  std::size_t prefix = 10;
  if (major == 1) {
    unsigned char n[2] = {};
    if (in.readFully(reinterpret_cast<char*>(n), 2) != 2) bad(name, "a truncated .npy header");
    headerLength = n[0] | (n[1] << 8U);
  } else if (major == 2 || major == 3) {
    unsigned char n[4] = {};
    if (in.readFully(reinterpret_cast<char*>(n), 4) != 4) bad(name, "a truncated .npy header");
    headerLength = n[0] | (n[1] << 8U) | (n[2] << 16U) | (static_cast<std::uint32_t>(n[3]) << 24U);
    prefix = 12;
  } else {
    bad(name, ".npy version " + std::to_string(major) + " is not read");
  }
  if (headerLength > (1U << 20)) bad(name, "a .npy header that cannot be read");
  std::string header(headerLength, '\0');
  if (in.readFully(header.data(), headerLength) != headerLength) {
    bad(name, "a truncated .npy header");
  }
  const std::string descr = headerField(header, "descr");
  const std::string order = headerField(header, "fortran_order");
  const std::string shape = headerField(header, "shape");
  std::size_t width = 0;
  if (descr == "'<f8'") width = 8;
  if (descr == "'<f4'") width = 4;
  if (width == 0) {
    // Shown in the quotes of the header's own literal, its inside escaped.
    const bool literal = descr.size() >= 2 && descr.front() == '\'' && descr.back() == '\'';
    bad(name, "data type " +
                  lighttrap::quoted(literal ? descr.substr(1, descr.size() - 2) : descr, 40) +
                  ": only little-endian float64 and float32");
  }

  // Only a 1-D trace or one column is read, for which the order does not matter; but a header
  // without a readable order is not one numpy wrote.
  if (order != "False" && order != "True") {
    bad(name, order.empty() ? "a .npy header without fortran_order"
                            : "fortran_order " + shown(order) + " is neither True nor False");
  }
  std::vector<std::uint64_t> dims;
  for (std::size_t i = 1; i + 1 < shape.size();) {
    while (i + 1 < shape.size() && (shape[i] == ' ' || shape[i] == ',')) ++i;
    if (i + 1 >= shape.size()) break;
    std::uint64_t d = 0;
    const auto [ptr, ec] = std::from_chars(shape.data() + i, shape.data() + shape.size() - 1, d);
    if (ec != std::errc()) bad(name, "a .npy shape that cannot be read: " + shown(shape));
    dims.push_back(d);
    i = static_cast<std::size_t>(ptr - shape.data());
  }
  if (shape.empty() || dims.empty() || dims.size() > 2 || (dims.size() == 2 && dims[1] != 1)) {
    bad(name, "shape " + shown(shape) + ": one trace (N,) or (N, 1) is read");
  }
  const std::uint64_t count = dims[0];
  if (count > limits.samples) {
    bad(name, "the header says " + std::to_string(count) + " samples, more than the " +
                  std::to_string(limits.samples) + " a trace may hold");
  }
  const std::uint64_t dataBytes = count * width;
  // The file's size tells a header that lies before anything is allocated for it.
  if (bytes.size) {
    const std::uint64_t start = prefix + headerLength;
    const std::uint64_t held = *bytes.size > start ? *bytes.size - start : 0;
    const std::string says = "the header says " + std::to_string(count) + " values (" +
                             std::to_string(dataBytes) + " bytes) and " + std::to_string(held) +
                             " bytes follow it";
    if (held < dataBytes) {
      bad(name, "ends after " + std::to_string(held / width) + " of " + std::to_string(count) +
                    " values: " + says);
    }
    if (held > dataBytes) bad(name, "data past its shape: " + says);
  }
  RecordedTrace trace;
  trace.column = "npy";
  // Grown as the values arrive, so that a stream's claim costs nothing it does not send; a
  // file's size has already vouched for its count, which it then holds at once.
  if (bytes.size) trace.values.reserve(count);
  if (bytes.mapped != nullptr && bytes.size && width == 8 &&
      std::endian::native == std::endian::little) {
    // Straight from the mapping, the size checked above; by read() below when a fault of the
    // mapping could not be caught.
    MappedValues m{bytes.mapped + prefix + headerLength, count, &trace.values, count};
    const MappedRead got = readMapping(takeMappedValues, &m);
    if (got != MappedRead::notGuarded) {
      if (m.notFinite < count) {
        bad(name, "value " + std::to_string(m.notFinite) + " is not finite");
      }
      if (got == MappedRead::cutShort) {
        bad(name, "ends before its " + std::to_string(count) +
                      " values: the file was cut short while it was read");
      }
      return trace;
    }
  }
  std::array<unsigned char, 65536> buffer{};
  std::uint64_t read = 0;
  while (read < count) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() / width, count - read)) *
        width;
    const std::size_t got = in.readFully(reinterpret_cast<char*>(buffer.data()), want);
    for (std::size_t at = 0; at + width <= got; at += width) {
      std::uint64_t bits = 0;
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&bits, buffer.data() + at, width);  // the file's order is the machine's
      } else {
        for (std::size_t k = width; k-- > 0;) bits = (bits << 8U) | buffer[at + k];
      }
      const double v = width == 8 ? std::bit_cast<double>(bits)
                                  : std::bit_cast<float>(static_cast<std::uint32_t>(bits));
      if (!std::isfinite(v)) bad(name, "value " + std::to_string(read) + " is not finite");
      trace.values.push_back(v);
      ++read;
    }
    if (got < want) {
      bad(name, "ends after " + std::to_string(read) + " of " + std::to_string(count) + " values");
    }
  }
  char extra = 0;
  if (in.read(&extra, 1) != 0) {
    bad(name,
        "data past its shape: more than the " + std::to_string(count) + " values its header says");
  }
  return trace;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

RecordedTrace readTrace(const TraceBytes& bytes, const std::optional<std::string>& column,
                        std::size_t minSamples, const TraceLimits& limits) {
  Reader in(bytes);
  bool npy = bytes.npyByName;
  if (!npy && bytes.sniff) {
    std::string start(6, '\0');
    start.resize(in.readFully(start.data(), start.size()));
    npy = start == std::string_view("\x93NUMPY", 6);
    in.putBack(std::move(start));
  }
  RecordedTrace trace;
  if (npy) {
    trace = readNpy(in, bytes, limits);
  } else {
    CsvTrace csv(bytes.name, column, limits);
    csv.read(in);
    trace = csv.finish();
  }
  if (trace.values.size() < minSamples) {
    bad(bytes.name, std::to_string(trace.values.size()) + " samples: at least " +
                        std::to_string(minSamples) + " are needed");
  }
  return trace;
}

RecordedTrace readTrace(const std::string& path, const std::optional<std::string>& column,
                        std::size_t minSamples, const TraceLimits& limits) {
  TraceBytes bytes;
  if (path == "-") {
    bytes.read = [](char* buffer, std::size_t n) { return ::read(STDIN_FILENO, buffer, n); };
    bytes.name = "standard input";
    bytes.sniff = true;
    return readTrace(bytes, column, minSamples, limits);
  }
  bytes.name = path;
  bytes.npyByName = endsWith(path, ".npy");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) bad(path, std::string("cannot be read: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) bad(path, std::string("cannot be read: ") + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) bad(path, "a directory, not a trace file");
  if (S_ISREG(info.st_mode)) bytes.size = static_cast<std::uint64_t>(info.st_size);
  bytes.read = [fd](char* buffer, std::size_t n) { return ::read(fd, buffer, n); };
  // A .npy file's values are read from a mapping of it, without a copy through read(); where it
  // cannot be mapped, by read().
  void* map = MAP_FAILED;
  if (bytes.npyByName && bytes.size && *bytes.size > 0 &&
      *bytes.size <= std::numeric_limits<std::size_t>::max()) {
    map = ::mmap(nullptr, static_cast<std::size_t>(*bytes.size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  struct Unmapper {
    void* map;
    std::size_t size;
    ~Unmapper() {
      if (map != MAP_FAILED) ::munmap(map, size);
    }
  } unmapper{map, map != MAP_FAILED ? static_cast<std::size_t>(*bytes.size) : 0};
  if (map != MAP_FAILED) {
    ::madvise(map, unmapper.size, MADV_SEQUENTIAL);
    bytes.mapped = static_cast<const unsigned char*>(map);
  }
  RecordedTrace trace = readTrace(bytes, column, minSamples, limits);
  // A file written to while it was read may hold neither its old values nor its new ones.
  struct stat after {};
  if (bytes.size && (::fstat(fd, &after) != 0 || after.st_size != info.st_size ||
                     after.st_mtim.tv_sec != info.st_mtim.tv_sec ||
                     after.st_mtim.tv_nsec != info.st_mtim.tv_nsec)) {
    bad(path, "changed while it was read");
  }
  return trace;
}

}  // namespace lighttrap::calibration
