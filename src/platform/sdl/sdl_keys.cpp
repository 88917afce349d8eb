#include "platform/sdl/sdl_keys.hpp"

namespace lighttrap {

const std::array<SdlKeyRow, 15> kSdlNamedKeys = {{
    {SDLK_UP, extended(scan::up)},
    {SDLK_DOWN, extended(scan::down)},
    {SDLK_LEFT, extended(scan::left)},
    {SDLK_RIGHT, extended(scan::right)},
    {SDLK_HOME, extended(scan::home)},
    {SDLK_END, extended(scan::end)},
    {SDLK_PAGEUP, extended(scan::pageUp)},
    {SDLK_PAGEDOWN, extended(scan::pageDown)},
    {SDLK_INSERT, extended(scan::insert)},
    {SDLK_DELETE, extended(scan::del)},
    {SDLK_RETURN, character(keycode::enter)},
    {SDLK_KP_ENTER, character(keycode::enter)},
    {SDLK_ESCAPE, character(keycode::escape)},
    {SDLK_BACKSPACE, character(keycode::backspace)},
    {SDLK_TAB, character(keycode::tab)},
}};

Modifier modifierOf(Uint16 mod) {
  if ((mod & KMOD_ALT) != 0) return Modifier::alt;
  if ((mod & KMOD_CTRL) != 0) return Modifier::ctrl;
  if ((mod & KMOD_SHIFT) != 0) return Modifier::shift;
  return Modifier::none;
}

bool isFullScreenKey(SDL_Keycode sym, Uint16 mod) {
  return sym == SDLK_F11 && modifierOf(mod) == Modifier::none;
}

std::optional<Keystroke> keystrokeOf(SDL_Keycode sym, Uint16 mod) {
  const Modifier modifier = modifierOf(mod);
  if (sym >= SDLK_F1 && sym <= SDLK_F12) {
    return functionKey(static_cast<int>(sym - SDLK_F1) + 1, modifier);
  }
  for (const SdlKeyRow& row : kSdlNamedKeys) {
    if (row.sym == sym) return row.key;
  }
  if (sym >= 0 && sym < 128) {
    const char c = static_cast<char>(sym);
    if (modifier == Modifier::alt) return altKey(c);
    if (modifier == Modifier::ctrl) return ctrlKey(c);
  }
  return std::nullopt;  // a typed character arrives as text
}

}  // namespace lighttrap
