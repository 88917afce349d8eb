// Fuzzes the headless tool's key script against a reading of its grammar written here from the
// README's key table: a script parses exactly when every token is STEP:KEY with a known key,
// each token gives the PC code the table names, and keys of one step keep their typed order.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headless/key_script.hpp"

namespace {

using lighttrap::Keystroke;

constexpr Keystroke ch(std::uint8_t code) {
  return Keystroke{code, 0};
}
constexpr Keystroke ext(std::uint8_t scanCode) {
  return Keystroke{0, scanCode};
}

struct Named {
  std::string_view name;
  Keystroke key;
};

constexpr std::array kNamed = {
    Named{"Home", ext(71)}, Named{"Up", ext(72)},      Named{"PgUp", ext(73)},
    Named{"Left", ext(75)}, Named{"Right", ext(77)},   Named{"End", ext(79)},
    Named{"Down", ext(80)}, Named{"PgDn", ext(81)},    Named{"Ins", ext(82)},
    Named{"Del", ext(83)},  Named{"Enter", ch(13)},    Named{"Esc", ch(27)},
    Named{"Space", ch(32)}, Named{"Backspace", ch(8)}, Named{"Tab", ch(9)},
};

// F1..F12 for each prefix.
struct FunctionRow {
  std::string_view prefix;
  std::array<std::uint8_t, 12> scans;
};
constexpr std::array kFunctionRows = {
    FunctionRow{"", {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 133, 134}},
    FunctionRow{"Shift+", {84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 135, 136}},
    FunctionRow{"Ctrl+", {94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 137, 138}},
    FunctionRow{"Alt+", {104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 139, 140}},
};

// Alt with a..z, by the key's place on the keyboard rows.
constexpr std::array<std::uint8_t, 26> kAltLetter = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                     36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                     31, 20, 22, 47, 17, 45, 21, 44};
// Alt with 0..9.
constexpr std::array<std::uint8_t, 10> kAltDigit = {129, 120, 121, 122, 123,
                                                    124, 125, 126, 127, 128};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Digits only, at most `limit`.
std::optional<std::uint64_t> number(std::string_view text, std::uint64_t limit) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!isDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<Keystroke> expectedKey(std::string_view name) {
  if (name.size() == 1) {
    const auto code = static_cast<unsigned char>(name[0]);
    if (code > ' ' && code < 127) return ch(code);
    return std::nullopt;
  }
  for (const Named& named : kNamed) {
    if (named.name == name) return named.key;
  }
  for (const FunctionRow& row : kFunctionRows) {
    for (int n = 1; n <= 12; ++n) {
      if (name == std::string(row.prefix) + "F" + std::to_string(n)) {
        return ext(row.scans[static_cast<std::size_t>(n - 1)]);
      }
    }
  }
  if (name.size() == 5 && name.starts_with("Alt+")) {
    const char c = lower(name[4]);
    if (c >= 'a' && c <= 'z') return ext(kAltLetter[static_cast<std::size_t>(c - 'a')]);
    if (isDigit(c)) return ext(kAltDigit[static_cast<std::size_t>(c - '0')]);
    return std::nullopt;
  }
  if (name.size() == 6 && name.starts_with("Ctrl+")) {
    const char c = lower(name[5]);
    if (c >= 'a' && c <= 'z') return ch(static_cast<std::uint8_t>(c - 'a' + 1));
    return std::nullopt;
  }
  for (const std::string_view prefix : {"scan=", "byte="}) {
    if (!name.starts_with(prefix)) continue;
    const auto n = number(name.substr(prefix.size()), 255);
    if (!n) return std::nullopt;
    const auto code = static_cast<std::uint8_t>(*n);
    return prefix == "scan=" ? ext(code) : ch(code);
  }
  return std::nullopt;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The keys the script should give in typed order, or nullopt when a token is not STEP:KEY.
std::optional<std::vector<lighttrap::ScriptedKey>> expectedScript(std::string_view text) {
  std::vector<lighttrap::ScriptedKey> keys;
  std::size_t at = 0;
  while (at < text.size()) {
    if (isSpace(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !isSpace(text[end])) ++end;
    const std::string_view token = text.substr(at, end - at);
    at = end;
    const std::size_t colon = token.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto step = number(token.substr(0, colon), UINT64_MAX);
    const auto key = expectedKey(token.substr(colon + 1));
    if (!step || !key) return std::nullopt;
    keys.push_back({*step, *key});
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<lighttrap::ScriptedKey> keys;
  std::string error;
  const bool parsed = lighttrap::parseKeyScript(text, keys, error);
  auto expected = expectedScript(text);
  if (parsed != expected.has_value()) __builtin_trap();
  if (parsed) {
    // Ordered by step; a stable sort keeps the typed order of keys at one step.
    std::stable_sort(expected->begin(), expected->end(),
                     [](const auto& a, const auto& b) { return a.step < b.step; });
    if (keys.size() != expected->size()) __builtin_trap();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].step != (*expected)[i].step || keys[i].key != (*expected)[i].key) {
        __builtin_trap();
      }
    }
  } else if (error.empty()) {
    __builtin_trap();
  }
  const std::string console = lighttrap::unescapeConsole(text);
  if (console.size() > text.size()) __builtin_trap();
  return 0;
}
