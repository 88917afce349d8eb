// SDL's key presses as the PC keystrokes the program reads, the keys without a character mapped
// onto the platform's named keys through a table that tests can walk row by row.
#pragma once

#include <SDL_keyboard.h>

#include <array>
#include <optional>

#include "platform/keyboard.hpp"
#include "platform/named_keys.hpp"

namespace lighttrap {

/// A key without a character and the named key it is, whatever the modifiers.
struct SdlKeyRow {
  SDL_Keycode sym;
  NamedKey key;
};

/// Arrows, Home/End, PgUp/PgDn, Ins/Del, and the control keys (Enter on either keyboard, Esc,
/// Backspace, Tab).
extern const std::array<SdlKeyRow, 15> kSdlNamedKeys;

/// The one modifier a PC keystroke can carry: Alt before Ctrl before Shift.
Modifier modifierOf(Uint16 mod);

/// F11 alone: the window's own key, switching full screen; the program never sees it.
bool isFullScreenKey(SDL_Keycode sym, Uint16 mod);

/// The keystroke of a key press; nullopt for a key that arrives as typed text instead (a plain
/// character) or has no PC meaning.
std::optional<Keystroke> keystrokeOf(SDL_Keycode sym, Uint16 mod);

}  // namespace lighttrap
