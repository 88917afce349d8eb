#include "platform/keyboard.hpp"

#include <gtest/gtest.h>

namespace lighttrap {
namespace {

TEST(Keyboard, DeliversCharactersInOrderAndExtendedKeysAsZeroThenScanCode) {
  Keyboard k;
  EXPECT_FALSE(k.keyPressed());
  k.push(character('a'));
  k.push(extended(scan::up));
  k.push(character('Q'));
  EXPECT_EQ(k.take(), 'a');
  EXPECT_EQ(k.take(), 0);
  EXPECT_TRUE(k.keyPressed()) << "the pending scan code counts as a waiting key";
  EXPECT_EQ(k.take(), scan::up);
  EXPECT_EQ(k.take(), 'Q');
  EXPECT_FALSE(k.keyPressed());
}

TEST(Keyboard, HoldsSixteenKeystrokesAndDropsTheRest) {
  Keyboard k;
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(k.push(extended(static_cast<std::uint8_t>(60 + i))));
  EXPECT_FALSE(k.push(character('x')));
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(k.take(), 0);
    EXPECT_EQ(k.take(), 60 + i);
  }
  EXPECT_FALSE(k.keyPressed());
  // Room again once read, and the ring wraps cleanly.
  EXPECT_TRUE(k.push(character('y')));
  EXPECT_EQ(k.take(), 'y');
}

TEST(Keyboard, NamesPcScanCodes) {
  struct Case {
    const char* name;
    Keystroke got;
    std::uint8_t scan;
  };
  const Case cases[] = {
      {"F1", functionKey(1, Modifier::none), 59},
      {"F10", functionKey(10, Modifier::none), 68},
      {"Shift+F1", functionKey(1, Modifier::shift), 84},
      {"Shift+F10", functionKey(10, Modifier::shift), 93},
      {"Ctrl+F1", functionKey(1, Modifier::ctrl), 94},
      {"Alt+F1", functionKey(1, Modifier::alt), 104},
      {"Alt+F10, the code of q", functionKey(10, Modifier::alt), 113},
      {"F11", functionKey(11, Modifier::none), 133},
      {"F12", functionKey(12, Modifier::none), 134},
      {"Alt+F12", functionKey(12, Modifier::alt), 140},
      {"Alt+Q", *altKey('q'), 16},
      {"Alt+P", *altKey('P'), 25},
      {"Alt+A", *altKey('a'), 30},
      {"Alt+L", *altKey('l'), 38},
      {"Alt+Z", *altKey('z'), 44},
      {"Alt+M", *altKey('m'), 50},
      {"Alt+1", *altKey('1'), 120},
      {"Alt+0", *altKey('0'), 129},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, extended(c.scan)) << c.name;
  }
  EXPECT_FALSE(altKey('!').has_value());
  EXPECT_EQ(ctrlKey('a'), character(1));
  EXPECT_EQ(ctrlKey('Z'), character(26));
  EXPECT_FALSE(ctrlKey('5').has_value());
}

}  // namespace
}  // namespace lighttrap
