#include "sim/loop.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support/extended.hpp"
#include "support/run.hpp"

namespace lighttrap {
namespace {

using support::ext;
using support::HeadlessRun;

TEST(StartUp, GivesTheStartValuesOnA640By480Screen) {
  HeadlessRun run;
  const SimulationState& s = run.state;
  EXPECT_EQ(s.maxX, 639);
  EXPECT_EQ(s.maxY, 479);
  EXPECT_EQ(s.centerX, 319);
  EXPECT_EQ(s.centerY, 239);
  EXPECT_EQ(s.beadX, ext(319.0L));
  EXPECT_EQ(s.beadY, ext(239.0L));
  EXPECT_EQ(s.targetX, ext(319.0L));
  EXPECT_EQ(s.targetY, ext(239.0L));
  EXPECT_EQ(s.reflectEvery, 140);
  EXPECT_EQ(s.beamWidth, ext(1.0L));
  EXPECT_EQ(s.beadRadius, 50);
  EXPECT_FALSE(s.dualBeams || s.collimated || s.menuShown);
  EXPECT_EQ(s.stepCount, 0);
  EXPECT_EQ(s.beamHeight, 0);
  EXPECT_EQ(s.lastKey, 0);
  EXPECT_EQ(s.forceX, ext(0.0L));
  EXPECT_EQ(s.randomState, 0U);
  // The short menu and the bead are on the screen, nothing else yet.
  EXPECT_EQ(run.pixel(369, 239), color::cyan);
  EXPECT_GT(run.count(color::lightBlue), 0);
  EXPECT_EQ(run.count(color::blue), 0);
}

TEST(StartUp, TakesTheScreenSizeFromGraphics) {
  HeadlessRun run(801, 333);
  EXPECT_EQ(run.state.maxX, 800);
  EXPECT_EQ(run.state.centerX, 400);
  EXPECT_EQ(run.state.centerY, 166);
  EXPECT_EQ(run.state.beadX, ext(400.0L));
}

// What happened in one step of the loop, as seen from outside.
struct StepEvents {
  int stepCount;                              // during the step
  std::vector<std::pair<int, int>> launches;  // slot, colour
  bool redraw;
  bool poll;
};

// Runs n steps and records launches (slots given a beam colour), redraws and key polls.
std::vector<StepEvents> observe(HeadlessRun& run, int n) {
  constexpr std::uint8_t kMarker = 7;         // a colour no photon has
  constexpr std::int16_t kUntouched = 12345;  // an arrow length no redraw leaves
  std::vector<StepEvents> events;
  for (int i = 0; i < n; ++i) {
    for (Photon& p : run.state.photons) p.color = kMarker;
    run.state.arrowLength = kUntouched;
    if (!run.io.KeyPressed()) run.io.keyboard().push(character('x'));  // a key that does nothing
    StepEvents e{run.state.stepCount, {}, false, false};
    runStep(run.state, run.io);
    for (int slot = kFirstSlot; slot <= kLastSlot; ++slot) {
      const int c = photonAt(run.state, static_cast<std::int16_t>(slot)).color;
      // A launch paints the slot yellow or green; a reflection would paint it white.
      if (c == color::yellow || c == color::green) e.launches.push_back({slot, c});
    }
    e.redraw = run.state.arrowLength != kUntouched;
    e.poll = !run.io.KeyPressed();
    events.push_back(e);
  }
  return events;
}

TEST(MainLoop, RunsTheCadenceOfOneCycle) {
  for (const bool dual : {false, true}) {
    HeadlessRun run;
    run.state.dualBeams = dual;
    const auto events = observe(run, 801 + 60);
    std::map<int, int> launchesPerSlot;
    for (std::size_t i = 0; i < 801; ++i) {
      const StepEvents& e = events[i];
      EXPECT_EQ(e.stepCount, static_cast<int>(i));
      const int k = e.stepCount / 4;
      switch (e.stepCount % 4) {
        case 0:
          ASSERT_EQ(e.launches, (std::vector<std::pair<int, int>>{{k, color::yellow}}));
          break;
        case 2:
          ASSERT_EQ(e.launches,
                    (std::vector<std::pair<int, int>>{{-k, dual ? color::green : color::yellow}}));
          break;
        default: ASSERT_TRUE(e.launches.empty()) << e.stepCount;
      }
      for (const auto& [slot, c] : e.launches) ++launchesPerSlot[slot];
      EXPECT_EQ(e.redraw, e.stepCount % 10 == 1) << e.stepCount;
      const int next = e.stepCount == 800 ? 0 : e.stepCount + 1;
      EXPECT_EQ(e.poll, next % 20 == 1) << e.stepCount;
    }
    EXPECT_EQ(launchesPerSlot[0], 2);
    EXPECT_EQ(launchesPerSlot.count(-200), 0U);
    EXPECT_EQ(launchesPerSlot.size(), 400U);
    // The wrap: 800 is followed by 0, and redraws and polls are 11 and 21 steps apart across it.
    EXPECT_EQ(events[801].stepCount, 0);
    std::vector<int> redraws, polls;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].redraw) redraws.push_back(static_cast<int>(i));
      if (events[i].poll) polls.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(redraws[80] - redraws[79], 11);  // step 791 to step 1 of the next cycle
    EXPECT_EQ(redraws[79] - redraws[78], 10);
    EXPECT_EQ(polls[40] - polls[39], 21);
    EXPECT_EQ(polls[39] - polls[38], 20);
  }
}

TEST(MainLoop, EndsOnQAtTheEndOfTheStepThatReadIt) {
  struct Case {
    const char* name;
    std::vector<ScriptedKey> keys;
    std::uint64_t stepsRun;
    int stepCount;
  };
  const Case cases[] = {
      {"q before the first step is read at the first poll", {{0, character('q')}}, 1, 1},
      {"q just after a poll waits for the next", {{1, character('q')}}, 21, 21},
      {"two keys are read at two polls", {{0, character('s')}, {0, character('q')}}, 21, 21},
      {"Alt+F10 leaves 113 in lastKey and ends too", {{0, extended(113)}}, 1, 1},
      {"upper-case Q does not end", {{0, character('Q')}}, 100, 100},
      {"q read by a halt ends", {{0, character('h')}, {5, character('q')}}, 1, 1},
  };
  for (const Case& c : cases) {
    HeadlessRun run;
    for (const ScriptedKey& k : c.keys) run.platform.addKey(k);
    EXPECT_EQ(runProgram(run.state, run.io, 100), 0) << c.name;
    // runProgram started up again over the same state; the step count tells how far it went.
    EXPECT_EQ(run.platform.stepsStarted(), c.stepsRun) << c.name;
    EXPECT_EQ(run.state.stepCount, c.stepCount) << c.name;
  }
}

TEST(MainLoop, StepCountStaysInItsRangeAndHeadsInTheirs) {
  HeadlessRun run;
  for (int i = 0; i < 2500; ++i) {
    runStep(run.state, run.io);
    ASSERT_GE(run.state.stepCount, 0);
    ASSERT_LE(run.state.stepCount, 800);
  }
  for (const Photon& p : run.state.photons) EXPECT_LE(p.head, 10);
}

}  // namespace
}  // namespace lighttrap
