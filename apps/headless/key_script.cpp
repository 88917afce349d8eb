#include "headless/key_script.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/printable.hpp"
#include "platform/named_keys.hpp"

namespace lighttrap {

namespace {

// A whole decimal number in 0..limit.
template <typename T>
std::optional<T> wholeNumber(std::string_view text, T limit) {
  T value{};
  const auto* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || at != end || value > limit) return std::nullopt;
  return value;
}

std::optional<Keystroke> functionKeyNamed(std::string_view name, Modifier modifier) {
  if (name.size() < 2 || name[0] != 'F') return std::nullopt;
  const auto number = wholeNumber<int>(name.substr(1), 12);
  if (!number || *number < 1 || name[1] == '0') return std::nullopt;
  return functionKey(*number, modifier);
}

}  // namespace

std::optional<Keystroke> keystrokeNamed(std::string_view name) {
  if (name.size() == 1) {
    const auto code = static_cast<unsigned char>(name[0]);
    if (code >= 33 && code < 127) return character(code);
    return std::nullopt;
  }
  if (const auto named = namedKey(name)) return keystrokeOf(*named);
  if (name.starts_with("scan=")) {
    if (const auto n = wholeNumber<unsigned>(name.substr(5), 255)) {
      return extended(static_cast<std::uint8_t>(*n));
    }
    return std::nullopt;
  }
  if (name.starts_with("byte=")) {
    if (const auto n = wholeNumber<unsigned>(name.substr(5), 255)) {
      return character(static_cast<std::uint8_t>(*n));
    }
    return std::nullopt;
  }
  static constexpr std::array<std::pair<std::string_view, Modifier>, 3> kPrefixes = {
      {{"Alt+", Modifier::alt}, {"Ctrl+", Modifier::ctrl}, {"Shift+", Modifier::shift}}};
  for (const auto& [prefix, modifier] : kPrefixes) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    if (rest.size() == 1 && modifier == Modifier::alt) return altKey(rest[0]);
    if (rest.size() == 1 && modifier == Modifier::ctrl) return ctrlKey(rest[0]);
    return functionKeyNamed(rest, modifier);
  }
  return functionKeyNamed(name, Modifier::none);
}

bool parseKeyScript(std::string_view script, std::vector<ScriptedKey>& keys, std::string& error) {
  keys.clear();
  std::size_t at = 0;
  while (at < script.size()) {
    if (script[at] == ' ' || script[at] == '\t' || script[at] == '\n' || script[at] == '\r') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < script.size() && script[end] != ' ' && script[end] != '\t' &&
           script[end] != '\n' && script[end] != '\r') {
      ++end;
    }
    const std::string_view token = script.substr(at, end - at);
    at = end;
    const std::size_t colon = token.find(':');
    if (colon == std::string_view::npos) {
      error = "key token " + quoted(token) + " is not STEP:KEY";
      return false;
    }
    const auto step = wholeNumber<std::uint64_t>(token.substr(0, colon), UINT64_MAX);
    if (!step) {
      error = "key token " + quoted(token) + " has no whole step number";
      return false;
    }
    const auto key = keystrokeNamed(token.substr(colon + 1));
    if (!key) {
      error = "key token " + quoted(token) + " names no key";
      return false;
    }
    keys.push_back(ScriptedKey{*step, *key});
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.step < b.step; });
  return true;
}

std::string unescapeConsole(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'n' || next == 't' || next == '\\') {
        result.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : '\\');
        ++i;
        continue;
      }
    }
    result.push_back(text[i]);
  }
  return result;
}

}  // namespace lighttrap
