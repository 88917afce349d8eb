#include "sim/commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/extended.hpp"
#include "support/run.hpp"

namespace lighttrap {
namespace {

using support::ext;
using support::HeadlessRun;

// Reads a keystroke as the loop's poll does and dispatches it.
void press(HeadlessRun& run, Keystroke key) {
  run.io.keyboard().push(key);
  run.state.lastKey = run.io.ReadKey();
  dispatchKey(run.state, run.io);
}
void press(HeadlessRun& run, char c) {
  press(run, character(static_cast<std::uint8_t>(c)));
}

std::vector<std::uint8_t> screenOf(const HeadlessRun& run) {
  const Raster& r = run.io.screen();
  return {r.pixels(), r.pixels() + static_cast<std::size_t>(r.width()) * r.height()};
}

TEST(Commands, CharacterKeysSetTheirFields) {
  struct Case {
    char key;
    void (*before)(SimulationState&);
    bool (*after)(const SimulationState&);
  };
  const Case cases[] = {
      {'s', [](SimulationState& s) { s.dualBeams = true; },
       [](const SimulationState& s) { return !s.dualBeams; }},
      {'d', [](SimulationState&) {}, [](const SimulationState& s) { return s.dualBeams; }},
      {'w', [](SimulationState&) {},
       [](const SimulationState& s) { return s.beamWidth == Real(ext(1.1L)); }},
      {'n', [](SimulationState&) {},
       [](const SimulationState& s) { return s.beamWidth == Real(1 / ext(1.1L)); }},
      {'c', [](SimulationState&) {}, [](const SimulationState& s) { return s.collimated; }},
      {'c', [](SimulationState& s) { s.collimated = true; },
       [](const SimulationState& s) { return !s.collimated; }},
  };
  for (const Case& c : cases) {
    HeadlessRun run;
    c.before(run.state);
    press(run, c.key);
    EXPECT_TRUE(c.after(run.state)) << c.key;
    EXPECT_EQ(run.state.lastKey, c.key);
  }
}

TEST(Commands, ExtendedKeysPushTheBeadAndMoveBeamOne) {
  struct Case {
    const char* name;
    std::uint8_t scanCode;
    Extended forceX, forceY;
    std::int16_t beamHeight;
  };
  const Case cases[] = {
      {"Up raises forceY", scan::up, 0, ext(0.05L), 0},
      {"Down lowers forceY", scan::down, 0, -ext(0.05L), 0},
      {"Right lowers forceX", scan::right, -ext(0.05L), 0, 0},
      {"Left raises forceX", scan::left, ext(0.05L), 0, 0},
      {"Home raises beam 1", scan::home, 0, 0, -1},
      {"End lowers beam 1", scan::end, 0, 0, 1},
      {"PgUp does nothing", scan::pageUp, 0, 0, 0},
      {"Alt+F10 does nothing but ends the run", 113, 0, 0, 0},
  };
  for (const Case& c : cases) {
    HeadlessRun run;
    press(run, extended(c.scanCode));
    EXPECT_EQ(run.state.forceX, Real(c.forceX)) << c.name;
    EXPECT_EQ(run.state.forceY, Real(c.forceY)) << c.name;
    EXPECT_EQ(run.state.beamHeight, c.beamHeight) << c.name;
    EXPECT_EQ(run.state.lastKey, c.scanCode) << c.name;
  }
}

TEST(Commands, UpperCaseAndUnknownKeysDoNothing) {
  for (const char key : {'S', 'D', 'W', 'N', 'C', 'R', 'Z', 'H', 'B', 'M', 'Q', 'x', '1', ' '}) {
    HeadlessRun run;
    run.steps(5);
    const auto screen = screenOf(run);
    SimulationState before = run.state;
    press(run, key);
    before.lastKey = static_cast<std::uint8_t>(key);
    EXPECT_EQ(std::memcmp(&before, &run.state, sizeof before), 0) << key;
    EXPECT_EQ(screenOf(run), screen) << key;
  }
}

TEST(Commands, WidenThenNarrowReturnsTheBeamWidth) {
  HeadlessRun run;
  press(run, 'w');
  press(run, 'n');
  EXPECT_NEAR(run.state.beamWidth.toDouble(), 1.0, 1e-11);
  for (int i = 0; i < 5; ++i) press(run, 'w');
  for (int i = 0; i < 5; ++i) press(run, 'n');
  EXPECT_NEAR(run.state.beamWidth.toDouble(), 1.0, 1e-11);
}

TEST(Commands, ArrowsAddUpFromTheForceInTheState) {
  HeadlessRun fromZero;
  for (const std::uint8_t k : {scan::right, scan::right, scan::left}) press(fromZero, extended(k));
  EXPECT_NEAR(fromZero.state.forceX.toDouble(), -0.05, 1e-12);

  HeadlessRun afterRedraw;
  afterRedraw.steps(2);  // the first redraw puts 0.00001 in place of 0
  for (const std::uint8_t k : {scan::right, scan::right, scan::left}) {
    press(afterRedraw, extended(k));
  }
  EXPECT_NEAR(afterRedraw.state.forceX.toDouble(), -0.04999, 1e-12);
}

TEST(Commands, HaltTakesTheNextKeyWithoutCarryingItOut) {
  HeadlessRun run;
  run.state.dualBeams = true;
  run.platform.addKey({0, character('s')});
  press(run, 'h');
  EXPECT_EQ(run.state.lastKey, 's');
  EXPECT_TRUE(run.state.dualBeams) << "the key that ends the halt is not a command";

  HeadlessRun quit;
  quit.platform.addKey({0, character('q')});
  press(quit, 'h');
  EXPECT_EQ(quit.state.lastKey, 'q');
}

TEST(Commands, HaltEndedByAnExtendedKeyLeavesItsScanCodeForTheNextPoll) {
  HeadlessRun run;
  run.platform.addKey({0, character('h')});
  run.platform.addKey({0, extended(scan::up)});
  run.steps(1);  // the poll reads h; the halt takes the Up key's 0
  EXPECT_EQ(run.state.lastKey, 0);
  EXPECT_TRUE(run.io.KeyPressed());
  run.steps(20);  // the next poll reads 72, "H", which is no command
  EXPECT_EQ(run.state.lastKey, scan::up);
  EXPECT_EQ(run.state.forceY, Real(ext(0.00001L)));
}

TEST(Commands, MenuKeyTogglesAndOtherScreenKeysLeaveTheFlag) {
  HeadlessRun run;
  const auto shortMenu = screenOf(run);
  press(run, 'm');
  EXPECT_TRUE(run.state.menuShown);
  const auto fullMenu = screenOf(run);
  EXPECT_NE(fullMenu, shortMenu);
  press(run, 'z');  // the short menu, the flag kept
  EXPECT_TRUE(run.state.menuShown);
  EXPECT_EQ(screenOf(run), shortMenu);
  press(run, 'm');
  EXPECT_FALSE(run.state.menuShown);
  EXPECT_EQ(screenOf(run), shortMenu);
  press(run, 'm');
  EXPECT_EQ(screenOf(run), fullMenu);
  press(run, 'b');
  EXPECT_TRUE(run.state.menuShown);
  EXPECT_EQ(run.count(0), 640 * 480);
}

TEST(Commands, ReflectionPromptSetsTheCadenceFromTheTypedFraction) {
  struct Case {
    const char* typed;
    std::int16_t reflectEvery;
  };
  const Case cases[] = {
      {"0", 10000},
      {"0.01", 99},
      {"0.1", 10},
      {"0.5", 2},
      {"1", 1},
      {"-0.5", -2},
      {"2", 1},
      {"-0.0001", 32767},
      {"-0.00009999", 32767},
      {"-0.0001000001", -32767},
      {"-0.0002", -10000},
      {"1e40", 1},
      {"\n  \n0.5 rest", 2},
  };
  for (const Case& c : cases) {
    HeadlessRun run;
    run.steps(30);
    run.platform.addConsoleText(std::string(c.typed) + "\n");
    press(run, 'r');
    EXPECT_EQ(run.state.reflectEvery, c.reflectEvery) << c.typed;
    EXPECT_EQ(run.count(0), 640 * 480) << "the prompt and everything else is cleared";
    EXPECT_FALSE(run.state.menuShown);
  }
}

TEST(Commands, ReflectionFractionStoresTheTypedValuePlusTheOffset) {
  HeadlessRun run;
  run.platform.addConsoleText("-0.0001\n");
  press(run, 'r');
  // What the 48-bit rounding of the typed value leaves after the offset is added.
  EXPECT_EQ(run.state.reflectFraction, Real(Real(-ext(0.0001L)) + ext(0.0001L)));
  EXPECT_GT(run.state.reflectFraction, ext(0.0L));
  EXPECT_LT(run.state.reflectFraction, ext(1e-16L));
}

TEST(Commands, ReflectionPromptStopsOnAValueThatIsNotANumber) {
  HeadlessRun run;
  run.steps(30);  // the prompt comes out in the cyan the bead's redraw left
  run.platform.addConsoleText("abc\n");
  ::testing::internal::CaptureStderr();
  int code = -1;
  try {
    press(run, 'r');
  } catch (const ProgramEnd& end) {
    code = end.exitCode;
  }
  EXPECT_EQ(code, 106);
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("Runtime error 106"));
  Raster prompt;
  prompt.open(640, 480);
  prompt.text(324, 20, "what fractional reflection?", color::cyan);
  for (int y = 20; y < 28; ++y) {
    for (int x = 324; x < 540; ++x) {
      if (prompt.at(x, y) != 0) {
        ASSERT_EQ(run.pixel(x, y), color::cyan) << x << "," << y;
      }
    }
  }
}

TEST(ReflectionCadence, IsNeverZeroAndAlwaysFits) {
  EXPECT_EQ(reflectionCadence(0), 32767);
  EXPECT_EQ(reflectionCadence(ext(1e-30L)), 32767);
  EXPECT_EQ(reflectionCadence(-ext(1e-30L)), -32767);
  EXPECT_EQ(reflectionCadence(kRealMax), 1);
  EXPECT_EQ(reflectionCadence(-kRealMax), -1);
  EXPECT_EQ(reflectionCadence(1 / ext(32767.4L)), 32767);
  EXPECT_EQ(reflectionCadence(1 / ext(32767.6L)), 32767);
  EXPECT_EQ(reflectionCadence(ext(0.25L)), 4);
  EXPECT_EQ(reflectionCadence(2), 1);  // 1/2 rounds to the even 0, which is clamped
}

}  // namespace
}  // namespace lighttrap
