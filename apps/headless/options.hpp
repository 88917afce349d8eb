// The headless tool's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/exit_codes.hpp"
#include "platform/headless.hpp"

namespace lighttrap {

inline constexpr int kMaxScreenSide = 8192;
/// The most --keys-file or --console-file may hold: far past any run's script (a key on every
/// step of a million-step run is about 10 MiB), and small enough that an endless input such as
/// /dev/zero is refused long before memory runs out.
inline constexpr std::size_t kMaxScriptBytes = std::size_t{16} << 20;

struct HeadlessOptions {
  std::uint64_t steps = 0;
  std::vector<ScriptedKey> keys;
  std::string console;
  int width = 640;
  int height = 480;
  std::optional<std::string> statePath;
  std::optional<std::string> screenPath;
  std::optional<std::string> tracePath;
  /// Where the key script or the console text is read from instead ("-" standard input).
  std::optional<std::string> keysFile;
  std::optional<std::string> consoleFile;
  bool help = false;
  bool version = false;  ///< print the version and exit
};

/// Parses the arguments after the program name. On failure returns false with a one-line
/// reason in `error`.
bool parseHeadlessOptions(const std::vector<std::string>& args, HeadlessOptions& options,
                          std::string& error);

/// Reads the key script and the console text of --keys-file and --console-file, "-" from
/// `standardInput`, in the grammar of --keys and --console. On failure returns false with a
/// reason naming the file in `error`.
bool readScriptFiles(HeadlessOptions& options, std::FILE* standardInput, std::string& error);

/// The help: the usage line and every option, from the one table the parser reads.
std::string headlessUsage();
/// The same options as the OPTIONS section of the man page (roff).
std::string headlessOptionsManual();

}  // namespace lighttrap
