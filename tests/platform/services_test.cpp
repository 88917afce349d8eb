#include "platform/services.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "platform/headless.hpp"
#include "support/extended.hpp"

namespace lighttrap {
namespace {

using support::ext;

// A back end without a display.
class NoDisplay final : public Platform {
 public:
  bool openScreen(int&, int&) override { return false; }
  void stepStarting(Keyboard&) override {}
  void stepFinished(const Raster&, Keyboard&) override {}
  void waitForKey(const Raster&, Keyboard&) override { throw ProgramEnd{0}; }
  bool readConsoleLine(std::string&) override { return true; }
};

// A window-like back end: console lines are typed on the keyboard.
class TypedConsole final : public Platform {
 public:
  std::deque<Keystroke> typed;
  bool openScreen(int& w, int& h) override {
    w = 640;
    h = 480;
    return true;
  }
  void stepStarting(Keyboard&) override {}
  void stepFinished(const Raster&, Keyboard&) override {}
  void waitForKey(const Raster&, Keyboard& keyboard) override {
    if (typed.empty()) throw ProgramEnd{0};
    keyboard.push(typed.front());
    typed.pop_front();
  }
  bool readConsoleLine(std::string&) override { return false; }
  void type(std::string_view text) {
    for (const char c : text) typed.push_back(character(static_cast<std::uint8_t>(c)));
  }
};

int exitCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ProgramEnd& end) {
    return end.exitCode;
  }
  return -1;
}

TEST(Services, WithoutGraphicsTheFirstDrawingEndsTheProgramWithCodeOne) {
  NoDisplay platform;
  Services io(platform);
  std::int16_t driver = 0, mode = 0;
  io.InitGraph(driver, mode, "");  // the outcome is not examined
  EXPECT_LT(driver, 0);
  const std::function<void()> drawings[] = {
      [&] { io.ClearDevice(); },    [&] { io.SetColor(3); },     [&] { io.PutPixel(1, 1, 2); },
      [&] { io.Line(0, 0, 5, 5); }, [&] { io.Circle(5, 5, 3); }, [&] { io.OutTextXY(0, 0, "x"); },
  };
  for (const auto& draw : drawings) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(exitCodeOf(draw), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "BGI Error: Graphics not initialized (use InitGraph)\n");
  }
}

TEST(Services, ReadRealSkipsBlankLinesAndStopsOnAnythingElse) {
  struct Case {
    const char* console;
    int exitCode;  // -1: a number was read
    Extended value;
  };
  const Case cases[] = {
      {"0.25\n", -1, ext(0.25L)},
      {"\n   \n\t\n  -3e-1 trailing words\n", -1, -ext(0.3L)},
      {"abc\n0.5\n", 106, 0},
      {"0.5x\n", 106, 0},
      {"\n\n", 0, 0},  // a script that runs out while the program waits ends the run
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    HeadlessPlatform platform(640, 480, {}, c.console);
    Services io(platform);
    Extended value = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(exitCodeOf([&] { value = io.ReadReal(); }), c.exitCode) << c.console;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.starts_with("Runtime error 106"), c.exitCode == 106) << err;
    if (c.exitCode == -1) {
      EXPECT_EQ(value, c.value) << c.console;
    }
  }
}

TEST(Services, TypedLinesAreEchoedAfterThePromptAndEditable) {
  TypedConsole platform;
  Services io(platform);
  std::int16_t driver = 0, mode = 0;
  io.InitGraph(driver, mode, "");
  io.SetColor(3);
  io.OutTextXY(324, 20, "what fractional reflection?");
  platform.type("0.7");
  platform.typed.push_back(extended(scan::left));  // ignored
  platform.type("\b5\r");
  EXPECT_EQ(io.ReadReal(), ext(0.5L));

  // The echo "0.5" sits right after the prompt, drawn like any text in the current colour.
  Raster expected;
  expected.open(640, 480);
  const int end = expected.text(324, 20, "what fractional reflection?", 3);
  expected.text(end, 20, "0.5", 3);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      ASSERT_EQ(io.screen().at(x, y), expected.at(x, y)) << x << "," << y;
    }
  }
}

TEST(Services, ReadKeyWaitsThroughTheBackEnd) {
  TypedConsole platform;
  Services io(platform);
  platform.type("h");
  EXPECT_FALSE(io.KeyPressed());
  EXPECT_EQ(io.ReadKey(), 'h');
  EXPECT_EQ(exitCodeOf([&] { io.ReadKey(); }), 0);
}

}  // namespace
}  // namespace lighttrap
