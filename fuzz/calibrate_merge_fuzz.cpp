// The merge's reader on arbitrary JSON: pieces are the input split at NUL bytes. Either a
// refusal that names a piece, or a merge whose every pooled number is finite or null, with
// each piece counted once.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "calibration/sweep.hpp"

using namespace lighttrap::calibration;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool finiteOrNull(const nlohmann::ordered_json& j) {
  return j.is_null() || (j.is_number() && std::isfinite(j.get<double>()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<MergePiece> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i != input.size() && input[i] != '\0') continue;
    MergePiece piece;
    piece.name = "piece" + std::to_string(pieces.size());
    std::string error;
    if (!parseSummary(std::string_view(input).substr(start, i - start), piece, error)) {
      require(error.rfind(piece.name + ": ", 0) == 0);
      return 0;
    }
    pieces.push_back(std::move(piece));
    start = i + 1;
  }

  nlohmann::ordered_json merged;
  std::string table, error;
  std::vector<std::string> notes;
  if (!mergeSummaries(pieces, merged, table, notes, error)) {
    require(error.rfind("piece", 0) == 0);
    return 0;
  }
  require(merged["merged"] == pieces.size());
  std::size_t seeds = 0, entries = 0;
  for (const auto& group : merged["groups"]) {
    std::set<std::uint32_t> distinct;
    for (const auto& seed : group["seeds"]) distinct.insert(seed.get<std::uint32_t>());
    require(distinct.size() == group["seeds"].size());
    seeds += distinct.size();
    for (const auto& m : group["methods"]) {
      const auto& k = m["stiffness"];
      require(finiteOrNull(k["value"]) && finiteOrNull(k["error"]));
      require(k["error"].is_null() || k["error"].get<double>() > 0);
      require(k["value"].is_null() == (m["pooled"] == 0));
      require(finiteOrNull(m["scatterOverSeeds"]));
      entries += m["runs"].get<std::size_t>();
    }
  }
  require(seeds == pieces.size());
  std::size_t rows = 0;
  for (char ch : table) rows += ch == '\n' ? 1 : 0;
  require(rows >= 1 + entries);  // quoted names may hold line breaks of their own
  return 0;
}
