// The keys without a character that the program reads, by one name each with its PC keystroke:
// the one table that the back ends map their own key events onto and that key scripts name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/keyboard.hpp"

namespace lighttrap {

enum class NamedKey : std::uint8_t {
  up,
  down,
  left,
  right,
  home,
  end,
  pageUp,
  pageDown,
  insert,
  del,
  enter,
  escape,
  space,
  backspace,
  tab,
};

struct NamedKeyRow {
  NamedKey key;
  std::string_view name;  // as a key script writes it
  Keystroke keystroke;    // whatever the modifiers
};

/// One row per key, in the order of NamedKey. Space is here for the scripts alone: a window or a
/// page delivers it as a typed character.
inline constexpr std::array<NamedKeyRow, 15> kNamedKeys = {{
    {NamedKey::up, "Up", extended(scan::up)},
    {NamedKey::down, "Down", extended(scan::down)},
    {NamedKey::left, "Left", extended(scan::left)},
    {NamedKey::right, "Right", extended(scan::right)},
    {NamedKey::home, "Home", extended(scan::home)},
    {NamedKey::end, "End", extended(scan::end)},
    {NamedKey::pageUp, "PgUp", extended(scan::pageUp)},
    {NamedKey::pageDown, "PgDn", extended(scan::pageDown)},
    {NamedKey::insert, "Ins", extended(scan::insert)},
    {NamedKey::del, "Del", extended(scan::del)},
    {NamedKey::enter, "Enter", character(keycode::enter)},
    {NamedKey::escape, "Esc", character(keycode::escape)},
    {NamedKey::space, "Space", character(' ')},
    {NamedKey::backspace, "Backspace", character(keycode::backspace)},
    {NamedKey::tab, "Tab", character(keycode::tab)},
}};

namespace detail {
constexpr bool inKeyOrder() {
  for (std::size_t i = 0; i < kNamedKeys.size(); ++i) {
    if (static_cast<std::size_t>(kNamedKeys[i].key) != i) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::inKeyOrder(), "keystrokeOf finds a key's row by its number");

constexpr Keystroke keystrokeOf(NamedKey key) {
  return kNamedKeys[static_cast<std::size_t>(key)].keystroke;
}

/// The key a script's name stands for, matched exactly; nullopt for any other text.
constexpr std::optional<NamedKey> namedKey(std::string_view name) {
  for (const NamedKeyRow& row : kNamedKeys) {
    if (row.name == name) return row.key;
  }
  return std::nullopt;
}

}  // namespace lighttrap
