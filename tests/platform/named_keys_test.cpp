#include "platform/named_keys.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lighttrap {
namespace {

TEST(NamedKeys, EachNameGivesItsPcCodes) {
  // The PC numbers are written out here, not taken from the code under test.
  struct Case {
    std::string_view name;
    int code;
    int scan;
  };
  const Case cases[] = {
      {"Up", 0, 72},    {"Down", 0, 80}, {"Left", 0, 75},  {"Right", 0, 77}, {"Home", 0, 71},
      {"End", 0, 79},   {"PgUp", 0, 73}, {"PgDn", 0, 81},  {"Ins", 0, 82},   {"Del", 0, 83},
      {"Enter", 13, 0}, {"Esc", 27, 0},  {"Space", 32, 0}, {"Tab", 9, 0},    {"Backspace", 8, 0},
  };
  for (const Case& c : cases) {
    const auto key = namedKey(c.name);
    ASSERT_TRUE(key.has_value()) << c.name;
    const Keystroke want{static_cast<std::uint8_t>(c.code), static_cast<std::uint8_t>(c.scan)};
    EXPECT_EQ(keystrokeOf(*key), want) << c.name;
  }
  // Every row is one of the cases above, and no two rows share a name.
  std::set<std::string_view> names;
  for (const NamedKeyRow& row : kNamedKeys) {
    bool listed = false;
    for (const Case& c : cases) listed = listed || c.name == row.name;
    EXPECT_TRUE(listed) << row.name << " is not tested";
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " names two keys";
  }
}

TEST(NamedKeys, NamesMatchExactly) {
  for (const std::string_view other :
       {"", "up", "UP", "Up ", "PageUp", "Escape", "Spac", "Enterx"}) {
    EXPECT_FALSE(namedKey(other).has_value()) << '"' << other << '"';
  }
}

}  // namespace
}  // namespace lighttrap
