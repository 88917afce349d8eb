// The page's key presses as the PC keystrokes the program reads, the keys without a character
// mapped onto the platform's named keys through a table that tests can walk row by row. Knows DOM
// key names only, not the browser.
#pragma once

#include <array>
#include <string_view>

#include "platform/keyboard.hpp"
#include "platform/named_keys.hpp"

namespace lighttrap {

/// The modifier flags of a DOM KeyboardEvent.
struct DomModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
};

/// A key without a character, by its DOM `key` name, and the named key it is whatever the
/// modifiers.
struct DomKeyRow {
  std::string_view key;
  NamedKey named;
};

/// Arrows, Home/End, PgUp/PgDn, Ins/Del, and the control keys (Enter on either keyboard, Esc,
/// Backspace, Tab).
extern const std::array<DomKeyRow, 14> kDomNamedKeys;

/// What the page does with a key press. Keys it uses are kept from the browser.
enum class PageKeyUse {
  browser,     // not the program's: the browser handles it
  keystroke,   // into the program's keyboard buffer
  fullScreen,  // F11 alone: the page switches full screen; the program never sees it
};

struct PageKey {
  PageKeyUse use = PageKeyUse::browser;
  Keystroke keystroke;
  bool operator==(const PageKey&) const = default;
};

/// The one modifier a PC keystroke can carry: Alt before Ctrl before Shift.
Modifier modifierOf(DomModifiers modifiers);

/// Translates a key press from its DOM `code` (the physical key), `key` (what it means in the
/// user's layout) and modifiers.
PageKey translateDomKey(std::string_view code, std::string_view key, DomModifiers modifiers);

}  // namespace lighttrap
