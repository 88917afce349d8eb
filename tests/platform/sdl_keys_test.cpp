#include "platform/sdl/sdl_keys.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lighttrap {
namespace {

// The PC numbers are written out here, not taken from the code under test.
Keystroke pcScan(int scanCode) {
  return Keystroke{0, static_cast<std::uint8_t>(scanCode)};
}
Keystroke pcChar(int code) {
  return Keystroke{static_cast<std::uint8_t>(code), 0};
}

std::string describe(const std::optional<Keystroke>& key) {
  if (!key) return "no keystroke";
  return "code " + std::to_string(key->code) + " scan " + std::to_string(key->scan);
}

void expectKey(SDL_Keycode sym, Uint16 mod, std::optional<Keystroke> want) {
  const auto got = keystrokeOf(sym, mod);
  EXPECT_EQ(got, want) << SDL_GetKeyName(sym) << " mod " << mod << ": got " << describe(got)
                       << ", want " << describe(want);
}

TEST(SdlKeys, NamedKeysGiveTheirPcCodesWithAnyModifier) {
  struct Case {
    SDL_Keycode sym;
    Keystroke key;
  };
  const Case cases[] = {
      {SDLK_UP, pcScan(72)},     {SDLK_DOWN, pcScan(80)},     {SDLK_LEFT, pcScan(75)},
      {SDLK_RIGHT, pcScan(77)},  {SDLK_HOME, pcScan(71)},     {SDLK_END, pcScan(79)},
      {SDLK_PAGEUP, pcScan(73)}, {SDLK_PAGEDOWN, pcScan(81)}, {SDLK_INSERT, pcScan(82)},
      {SDLK_DELETE, pcScan(83)}, {SDLK_RETURN, pcChar(13)},   {SDLK_KP_ENTER, pcChar(13)},
      {SDLK_ESCAPE, pcChar(27)}, {SDLK_BACKSPACE, pcChar(8)}, {SDLK_TAB, pcChar(9)},
  };
  for (const Case& c : cases) {
    for (const Uint16 mod : {KMOD_NONE, KMOD_LSHIFT, KMOD_RCTRL, KMOD_LALT}) {
      expectKey(c.sym, mod, c.key);
    }
  }
  // Every row of the table is one of the cases above.
  for (const SdlKeyRow& row : kSdlNamedKeys) {
    bool listed = false;
    for (const Case& c : cases) {
      listed = listed || (c.sym == row.sym && c.key == keystrokeOf(row.key));
    }
    EXPECT_TRUE(listed) << SDL_GetKeyName(row.sym) << " is not tested";
  }
}

TEST(SdlKeys, FunctionKeysTakeTheirModifiersBlock) {
  struct Case {
    Uint16 mod;
    int f1;   // F1, F2 ... F10 follow on
    int f11;  // and F12 after it
  };
  const Case cases[] = {
      {KMOD_NONE, 59, 133},
      {KMOD_LSHIFT, 84, 135},
      {KMOD_RSHIFT, 84, 135},
      {KMOD_LCTRL, 94, 137},
      {KMOD_RCTRL, 94, 137},
      {KMOD_LALT, 104, 139},
      {KMOD_RALT, 104, 139},
      {static_cast<Uint16>(KMOD_LCTRL | KMOD_LSHIFT), 94, 137},  // Ctrl wins over Shift
      {static_cast<Uint16>(KMOD_LALT | KMOD_LCTRL), 104, 139},   // Alt over both
  };
  for (const Case& c : cases) {
    for (int n = 1; n <= 10; ++n) expectKey(SDLK_F1 + n - 1, c.mod, pcScan(c.f1 + n - 1));
    expectKey(SDLK_F11, c.mod, pcScan(c.f11));
    expectKey(SDLK_F12, c.mod, pcScan(c.f11 + 1));
  }
}

TEST(SdlKeys, AltAndCtrlWithLettersAndDigits) {
  // Alt: the letter's PC scan code, by keyboard row; digits 1..9, 0 from 120.
  const std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  const int rowStart[] = {16, 30, 44};
  for (int r = 0; r < 3; ++r) {
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      const SDL_Keycode letter = static_cast<unsigned char>(rows[r][i]);
      expectKey(letter, KMOD_LALT, pcScan(rowStart[r] + static_cast<int>(i)));
      expectKey(letter, static_cast<Uint16>(KMOD_RALT | KMOD_SHIFT),
                pcScan(rowStart[r] + static_cast<int>(i)));
      // Ctrl: the control character 1..26.
      expectKey(letter, KMOD_LCTRL, pcChar(letter - 'a' + 1));
      // Plain and shifted letters arrive as typed text.
      expectKey(letter, KMOD_NONE, std::nullopt);
      expectKey(letter, KMOD_LSHIFT, std::nullopt);
    }
  }
  for (int d = 1; d <= 9; ++d) expectKey('0' + d, KMOD_LALT, pcScan(119 + d));
  expectKey('0', KMOD_LALT, pcScan(129));
  expectKey('0', KMOD_NONE, std::nullopt);
  expectKey('5', KMOD_LCTRL, std::nullopt);
  expectKey(',', KMOD_LALT, std::nullopt);
  expectKey(SDLK_LSHIFT, KMOD_LSHIFT, std::nullopt);
}

TEST(SdlKeys, OnlyF11AloneSwitchesFullScreen) {
  EXPECT_TRUE(isFullScreenKey(SDLK_F11, KMOD_NONE));
  EXPECT_TRUE(isFullScreenKey(SDLK_F11, KMOD_NUM)) << "Num Lock is no modifier";
  EXPECT_FALSE(isFullScreenKey(SDLK_F11, KMOD_LSHIFT));
  EXPECT_FALSE(isFullScreenKey(SDLK_F11, KMOD_LALT));
  EXPECT_FALSE(isFullScreenKey(SDLK_F10, KMOD_NONE));
}

}  // namespace
}  // namespace lighttrap
