// The headless tool's key script: tokens STEP:KEY naming when each keystroke is typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless.hpp"

namespace lighttrap {

/// The keystroke a key name stands for: one printable character, or a name such as Up, Enter,
/// Alt+F10, scan=N or byte=N. nullopt for anything else.
std::optional<Keystroke> keystrokeNamed(std::string_view name);

/// Parses whitespace-separated STEP:KEY tokens into keys ordered by step, keeping the typed
/// order within a step. On failure returns false and says why in `error`.
bool parseKeyScript(std::string_view script, std::vector<ScriptedKey>& keys, std::string& error);

/// The console text of the command line, with the escapes \n, \t and \\ turned into characters.
std::string unescapeConsole(std::string_view text);

}  // namespace lighttrap
