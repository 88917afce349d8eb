// The headless tool's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless.hpp"

namespace lighttrap {

inline constexpr int kUsageError = 2;
inline constexpr int kOutputError = 3;
inline constexpr int kMaxScreenSide = 8192;

struct HeadlessOptions {
  std::uint64_t steps = 0;
  std::vector<ScriptedKey> keys;
  std::string console;
  int width = 640;
  int height = 480;
  std::optional<std::string> statePath;
  std::optional<std::string> screenPath;
  std::optional<std::string> tracePath;
  bool help = false;
};

/// Parses the arguments after the program name. On failure returns false with a one-line
/// reason in `error`.
bool parseHeadlessOptions(const std::vector<std::string>& args, HeadlessOptions& options,
                          std::string& error);

extern const char* const kHeadlessUsage;

}  // namespace lighttrap
