// Sweeps bigger than one machine: the plan prints independent jobs, one command line each, and
// the merge pools the jobs' summaries into one.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/options.hpp"

namespace lighttrap::calibration {

/// The file a complete output holds beside summary.json, written after every other file: a
/// directory without it (a run stopped while writing, or its staging directory) is skipped.
inline constexpr const char* kCompleteMark = ".complete";
/// An output is staged in NAME.partial-XXXXXX beside it (XXXXXX letters and digits), and the
/// output it replaces waits there, or in NAME.partial-XXXXXX.old, until it is removed.
inline constexpr std::size_t kStagingSuffixLength = 6;
/// Whether `name` (a directory's last element) is one of those.
bool isStagingName(std::string_view name);
/// The largest summary.json the merge reads; a real one is a few hundred kilobytes.
inline constexpr std::size_t kMaxSummaryBytes = std::size_t{64} << 20;

/// One command line per (width, seed) of the sweep, each writing to OUT/w<presses>-s<seed>.
/// Every word is quoted for a POSIX shell where it needs it.
std::vector<std::string> planCommands(const std::string& program, const Options& options);

/// One piece of a merge: its summary and the name messages give it (its file).
struct MergePiece {  // NOLINT(bugprone-exception-escape): the ordered json moves may allocate
  std::string name;
  nlohmann::ordered_json summary;
};
/// Parses summary text into `piece.summary`; false with a reason naming `piece.name`.
bool parseSummary(std::string_view text, MergePiece& piece, std::string& error);
/// How a piece of a merge was read.
enum class PieceRead {
  read,        ///< a complete output's summary, in the piece
  incomplete,  ///< an output without its completion mark, or a staging directory: skipped
  refused,     ///< no output, or one that cannot be read
};
/// Reads DIR/summary.json of a complete output into a piece; the reason in `error` unless read
/// (the failing call's own, for a file that cannot be read).
PieceRead readSummary(const std::string& dir, MergePiece& piece, std::string& error);

/// Pools pieces: one group per version, setup and plan (every argument but the seed), with
/// each method's inverse-variance mean stiffness and the scatter over seeds. Every field it
/// reads is checked first; false with a reason naming the piece and the field, or the two
/// pieces that are one calibration (same setup, plan and seed), which would count it twice.
/// `notes` tells what keeps groups apart besides their setups.
bool mergeSummaries(const std::vector<MergePiece>& pieces, nlohmann::ordered_json& merged,
                    std::string& table, std::vector<std::string>& notes, std::string& error);

}  // namespace lighttrap::calibration
