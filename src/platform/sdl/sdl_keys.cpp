#include "platform/sdl/sdl_keys.hpp"

namespace lighttrap {

const std::array<SdlKeyRow, 15> kSdlNamedKeys = {{
    {SDLK_UP, NamedKey::up},
    {SDLK_DOWN, NamedKey::down},
    {SDLK_LEFT, NamedKey::left},
    {SDLK_RIGHT, NamedKey::right},
    {SDLK_HOME, NamedKey::home},
    {SDLK_END, NamedKey::end},
    {SDLK_PAGEUP, NamedKey::pageUp},
    {SDLK_PAGEDOWN, NamedKey::pageDown},
    {SDLK_INSERT, NamedKey::insert},
    {SDLK_DELETE, NamedKey::del},
    {SDLK_RETURN, NamedKey::enter},
    {SDLK_KP_ENTER, NamedKey::enter},
    {SDLK_ESCAPE, NamedKey::escape},
    {SDLK_BACKSPACE, NamedKey::backspace},
    {SDLK_TAB, NamedKey::tab},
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
    if (row.sym == sym) return keystrokeOf(row.key);
  }
  if (sym >= 0 && sym < 128) {
    const char c = static_cast<char>(sym);
    if (modifier == Modifier::alt) return altKey(c);
    if (modifier == Modifier::ctrl) return ctrlKey(c);
  }
  return std::nullopt;  // a typed character arrives as text
}

}  // namespace lighttrap
