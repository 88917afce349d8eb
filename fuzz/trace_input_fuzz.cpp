// The recorded-trace readers (CSV and .npy) on arbitrary bytes: the first byte says how they
// arrive (a file named .csv or .npy whose size is known, or a stream to sniff, read in pieces
// of the byte's size) and which column is asked for. Either a refusal as bad input that names
// the file and shows no raw control byte, or a trace of finite values within the limits. Run
// with -malloc_limit_mb: a header that lies about its size must cost nothing it does not hold.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "calibration/calibrate.hpp"
#include "calibration/trace_input.hpp"

using namespace lighttrap::calibration;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool printableOnly(const std::string& s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t how = data[0];
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  TraceBytes bytes;
  switch (how & 3U) {
    case 0: bytes.name = "trace.csv"; break;
    case 1: bytes.name = "trace.npy", bytes.npyByName = true; break;
    default: bytes.name = "standard input", bytes.sniff = true; break;
  }
  // A file's size is known and checked against a .npy header; a stream's is not.
  if ((how & 3U) < 2) bytes.size = content.size();
  const std::size_t piece = 1 + ((how >> 2U) & 7U) * 97;
  bytes.read = [&content, piece, at = std::size_t{0}](char* out,
                                                      std::size_t n) mutable -> std::ptrdiff_t {
    const std::size_t k = std::min({n, piece, content.size() - at});
    std::memcpy(out, content.data() + at, k);
    at += k;
    return static_cast<std::ptrdiff_t>(k);
  };
  const std::optional<std::string> column =
      (how & 0x20U) != 0 ? std::optional<std::string>("time, s") : std::nullopt;
  TraceLimits limits;
  if ((how & 0x40U) != 0) limits.csvBytes = 512, limits.lineBytes = 64, limits.samples = 16;
  try {
    const RecordedTrace trace = readTrace(bytes, column, 1, limits);
    require(!trace.values.empty() && trace.values.size() <= limits.samples);
    for (double v : trace.values) require(std::isfinite(v));
    require(trace.column == "npy" || !trace.column.empty());
    if (trace.column != "npy") require(trace.column == column.value_or(trace.column));
  } catch (const CalibrationError& e) {
    require(e.kind == CalibrationError::Kind::badInput);
    const std::string message = e.what();
    require(message.rfind(bytes.name + ": ", 0) == 0);
    require(printableOnly(message));
    require(message.size() < 1000);
  }
  return 0;
}
