#include "platform/web/web_keys.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lighttrap {
namespace {

// The PC numbers are written out here, not taken from the code under test.
PageKey pcScan(int scanCode) {
  return PageKey{PageKeyUse::keystroke, Keystroke{0, static_cast<std::uint8_t>(scanCode)}};
}
PageKey pcChar(int code) {
  return PageKey{PageKeyUse::keystroke, Keystroke{static_cast<std::uint8_t>(code), 0}};
}
const PageKey kBrowser{};
const PageKey kFullScreen{PageKeyUse::fullScreen, {}};

constexpr DomModifiers kNone{};
constexpr DomModifiers kShift{.shift = true};
constexpr DomModifiers kCtrl{.ctrl = true};
constexpr DomModifiers kAlt{.alt = true};
constexpr DomModifiers kMeta{.meta = true};
constexpr DomModifiers kCtrlShift{.shift = true, .ctrl = true};
constexpr DomModifiers kCtrlAlt{.ctrl = true, .alt = true};

std::string describe(const PageKey& key) {
  switch (key.use) {
    case PageKeyUse::browser: return "left to the browser";
    case PageKeyUse::fullScreen: return "full screen";
    case PageKeyUse::keystroke: break;
  }
  return "code " + std::to_string(key.keystroke.code) + " scan " +
         std::to_string(key.keystroke.scan);
}

std::string describe(DomModifiers m) {
  return std::string(m.shift ? "Shift+" : "") + (m.ctrl ? "Ctrl+" : "") + (m.alt ? "Alt+" : "") +
         (m.meta ? "Meta+" : "");
}

void expectKey(std::string_view code, std::string_view key, DomModifiers modifiers, PageKey want) {
  const PageKey got = translateDomKey(code, key, modifiers);
  EXPECT_EQ(got, want) << describe(modifiers) << code << " (key \"" << key << "\"): got "
                       << describe(got) << ", want " << describe(want);
}

TEST(WebKeys, NamedKeysGiveTheirPcCodesWithAnyModifier) {
  struct Case {
    std::string_view code;
    std::string_view key;
    PageKey want;
  };
  const Case cases[] = {
      {"ArrowUp", "ArrowUp", pcScan(72)},     {"ArrowDown", "ArrowDown", pcScan(80)},
      {"ArrowLeft", "ArrowLeft", pcScan(75)}, {"ArrowRight", "ArrowRight", pcScan(77)},
      {"Home", "Home", pcScan(71)},           {"End", "End", pcScan(79)},
      {"PageUp", "PageUp", pcScan(73)},       {"PageDown", "PageDown", pcScan(81)},
      {"Insert", "Insert", pcScan(82)},       {"Delete", "Delete", pcScan(83)},
      {"Enter", "Enter", pcChar(13)},         {"NumpadEnter", "Enter", pcChar(13)},
      {"Numpad8", "ArrowUp", pcScan(72)},  // the keypad without Num Lock
      {"Numpad7", "Home", pcScan(71)},        {"Escape", "Escape", pcChar(27)},
      {"Backspace", "Backspace", pcChar(8)},  {"Tab", "Tab", pcChar(9)},
  };
  for (const Case& c : cases) {
    for (const DomModifiers m : {kNone, kShift, kCtrl, kAlt, kCtrlAlt}) {
      expectKey(c.code, c.key, m, c.want);
    }
  }
  // Every row of the table is one of the cases above.
  for (const DomKeyRow& row : kDomNamedKeys) {
    bool listed = false;
    for (const Case& c : cases) {
      listed = listed || (c.key == row.key && c.want.keystroke == keystrokeOf(row.named));
    }
    EXPECT_TRUE(listed) << row.key << " is not tested";
  }
}

TEST(WebKeys, FunctionKeysTakeTheirModifiersBlock) {
  struct Case {
    DomModifiers modifiers;
    int f1;   // F1, F2 ... F10 follow on
    int f11;  // and F12 after it
  };
  const Case cases[] = {
      {kShift, 84, 135},    {kCtrl, 94, 137},
      {kAlt, 104, 139},     {kCtrlShift, 94, 137},  // Ctrl wins over Shift
      {kCtrlAlt, 104, 139},                         // Alt over both
  };
  for (const Case& c : cases) {
    for (int n = 1; n <= 10; ++n) {
      const std::string name = "F" + std::to_string(n);
      expectKey(name, name, c.modifiers, pcScan(c.f1 + n - 1));
    }
    expectKey("F11", "F11", c.modifiers, pcScan(c.f11));
    expectKey("F12", "F12", c.modifiers, pcScan(c.f11 + 1));
  }
  for (int n = 1; n <= 10; ++n) {
    const std::string name = "F" + std::to_string(n);
    expectKey(name, name, kNone, pcScan(59 + n - 1));
  }
  expectKey("F12", "F12", kNone, pcScan(134));
  // Alt+F10 is the PC's other way to quit: scan code 113, the code of "q".
  expectKey("F10", "F10", kAlt, pcScan(113));
}

TEST(WebKeys, F11AloneIsThePagesFullScreenKey) {
  expectKey("F11", "F11", kNone, kFullScreen);
  expectKey("F11", "F11", kShift, pcScan(135));
}

TEST(WebKeys, TypedCharactersArriveAsTheirCodes) {
  for (int c = ' '; c <= '~'; ++c) {
    const std::string key(1, static_cast<char>(c));
    expectKey("", key, kNone, pcChar(c));
    expectKey("", key, kShift, pcChar(c));
  }
  // Only the lower-case letters are commands; Shift+q types "Q".
  expectKey("KeyQ", "Q", kShift, pcChar('Q'));
  expectKey("Space", " ", kNone, pcChar(32));
}

TEST(WebKeys, AltAndCtrlWithLettersAndDigits) {
  struct Case {
    std::string_view code;
    std::string_view key;
    DomModifiers modifiers;
    PageKey want;
  };
  const Case cases[] = {
      {"KeyQ", "q", kAlt, pcScan(16)},
      {"KeyP", "p", kAlt, pcScan(25)},
      {"KeyA", "a", kAlt, pcScan(30)},
      {"KeyL", "l", kAlt, pcScan(38)},
      {"KeyZ", "z", kAlt, pcScan(44)},
      {"KeyM", "m", kAlt, pcScan(50)},
      {"Digit1", "1", kAlt, pcScan(120)},
      {"Digit9", "9", kAlt, pcScan(128)},
      {"Digit0", "0", kAlt, pcScan(129)},
      {"KeyA", "A", kAlt, pcScan(30)},
      {"KeyA", "a", kCtrl, pcChar(1)},
      {"KeyZ", "z", kCtrl, pcChar(26)},
      {"KeyC", "C", kCtrlShift, pcChar(3)},
      {"KeyA", "a", kCtrlAlt, pcScan(30)},
      // A Mac's Option key changes what `key` says; the physical key decides.
      {"KeyQ", "\xc5\x93", kAlt, pcScan(16)},
      {"Digit1", "\xc2\xa1", kAlt, pcScan(120)},
      // The layout decides where it names a letter: "q" on an AZERTY keyboard's A key.
      {"KeyA", "q", kAlt, pcScan(16)},
  };
  for (const Case& c : cases) expectKey(c.code, c.key, c.modifiers, c.want);
}

TEST(WebKeys, KeysWithoutAPcMeaningAreLeftToTheBrowser) {
  struct Case {
    std::string_view code;
    std::string_view key;
    DomModifiers modifiers;
  };
  const Case cases[] = {
      {"ShiftLeft", "Shift", kShift},
      {"ControlLeft", "Control", kCtrl},
      {"AltLeft", "Alt", kAlt},
      {"BracketLeft", "Dead", kNone},
      {"Semicolon", "\xc3\xa9", kNone},  // a letter outside ASCII
      {"Digit1", "1", kCtrl},            // Ctrl gives letters only
      {"Minus", "-", kAlt},
      {"KeyR", "r", kMeta},  // the Command key's combinations stay the browser's
      {"F11", "F11", kMeta},
      {"ArrowUp", "ArrowUp", kMeta},
      {"", "F13", kNone},
      {"", "F0", kNone},
      {"", "Unidentified", kNone},
  };
  for (const Case& c : cases) expectKey(c.code, c.key, c.modifiers, kBrowser);
}

TEST(WebKeys, AltGrTypesItsCharacter) {
  // AltGr reports Ctrl and Alt together.
  expectKey("KeyQ", "@", kCtrlAlt, pcChar('@'));
  expectKey("Digit8", "[", kCtrlAlt, pcChar('['));
}

}  // namespace
}  // namespace lighttrap
