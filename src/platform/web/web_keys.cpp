#include "platform/web/web_keys.hpp"

#include <optional>

namespace lighttrap {

const std::array<DomKeyRow, 14> kDomNamedKeys = {{
    {"ArrowUp", NamedKey::up},
    {"ArrowDown", NamedKey::down},
    {"ArrowLeft", NamedKey::left},
    {"ArrowRight", NamedKey::right},
    {"Home", NamedKey::home},
    {"End", NamedKey::end},
    {"PageUp", NamedKey::pageUp},
    {"PageDown", NamedKey::pageDown},
    {"Insert", NamedKey::insert},
    {"Delete", NamedKey::del},
    {"Enter", NamedKey::enter},  // the numeric keypad's too
    {"Escape", NamedKey::escape},
    {"Backspace", NamedKey::backspace},
    {"Tab", NamedKey::tab},
}};

namespace {

constexpr PageKey keystroke(Keystroke key) {
  return PageKey{PageKeyUse::keystroke, key};
}

// F1..F12 by name; 0 for anything else.
int functionKeyNumber(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return 0;
  int number = 0;
  for (const char c : key.substr(1)) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number >= 1 && number <= 12 ? number : 0;
}

bool isPrintable(std::string_view key) {
  return key.size() == 1 && key[0] >= ' ' && key[0] <= '~';
}

bool isLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The letter or digit of a physical key ("KeyA", "Digit7"), for layouts where Alt changes what
// `key` says (a Mac's Option key types other characters).
std::optional<char> physicalCharacter(std::string_view code) {
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') {
    return static_cast<char>(code[3] - 'A' + 'a');
  }
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9') {
    return code[5];
  }
  return std::nullopt;
}

}  // namespace

Modifier modifierOf(DomModifiers modifiers) {
  if (modifiers.alt) return Modifier::alt;
  if (modifiers.ctrl) return Modifier::ctrl;
  if (modifiers.shift) return Modifier::shift;
  return Modifier::none;
}

PageKey translateDomKey(std::string_view code, std::string_view key, DomModifiers modifiers) {
  // The Command key's combinations are the browser's and the system's.
  if (modifiers.meta) return {};
  const Modifier modifier = modifierOf(modifiers);
  if (const int number = functionKeyNumber(key); number != 0) {
    if (number == 11 && modifier == Modifier::none) return {PageKeyUse::fullScreen, {}};
    return keystroke(functionKey(number, modifier));
  }
  for (const DomKeyRow& row : kDomNamedKeys) {
    if (row.key == key) return keystroke(keystrokeOf(row.named));
  }
  if (modifiers.ctrl || modifiers.alt) {
    const std::optional<char> physical = physicalCharacter(code);
    // AltGr reports Ctrl and Alt together and types a character of its own ('@' on a German
    // keyboard): that is typed text, not a combination.
    if (modifiers.ctrl && modifiers.alt && isPrintable(key) && !isLetterOrDigit(key[0])) {
      return keystroke(character(static_cast<std::uint8_t>(key[0])));
    }
    std::optional<char> c;
    if (isPrintable(key) && isLetterOrDigit(key[0])) {
      c = key[0];
    } else {
      c = physical;
    }
    if (!c) return {};
    const std::optional<Keystroke> combined = modifier == Modifier::alt ? altKey(*c) : ctrlKey(*c);
    if (!combined) return {};
    return keystroke(*combined);
  }
  if (isPrintable(key)) return keystroke(character(static_cast<std::uint8_t>(key[0])));
  return {};  // a modifier alone, a dead key, a character outside ASCII
}

}  // namespace lighttrap
