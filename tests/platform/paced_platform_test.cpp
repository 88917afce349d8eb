#include "platform/paced_platform.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lighttrap {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using TimePoint = PacedPlatform::TimePoint;

constexpr nanoseconds kSixtyHertz(1'000'000'000 / 60);
const TimePoint kStart = TimePoint{} + seconds(1000);

// A back end on a fake clock that logs what the protocol asks of it: P present, W a wait for a
// frame, C keys collected, I a wait for input. A window's back end wakes exactly when told; a
// browser's (browserFrame > 0) wakes at each of its own frames, whatever the wake-up.
class FakeBackEnd final : public PacedPlatform {
 public:
  explicit FakeBackEnd(nanoseconds browserFrame = {})
      : PacedPlatform(kSixtyHertz), browserFrame_(browserFrame) {
    restartPace(clock);
  }

  TimePoint clock = kStart;
  std::string log;
  std::vector<Keystroke> typed;  // typed by the user, there at the next look
  nanoseconds inputWait = milliseconds(10);
  int keyAfterInputs = 1;  // a key is typed during this wait for input

  bool openScreen(int& /*width*/, int& /*height*/) override { return true; }
  bool readConsoleLine(std::string& /*line*/) override { return false; }

 private:
  TimePoint now() override { return clock; }
  void present(const Raster& /*screen*/) override { log += 'P'; }
  void collectKeys(Keyboard& keyboard) override {
    log += 'C';
    for (const Keystroke key : typed) keyboard.push(key);
    typed.clear();
  }
  void awaitFrame(TimePoint wake) override {
    log += 'W';
    if (browserFrame_ > nanoseconds{}) {
      clock += browserFrame_;
    } else if (wake > clock) {
      clock = wake;
    }
  }
  void awaitInput() override {
    log += 'I';
    clock += inputWait;
    if (--keyAfterInputs == 0) typed.push_back(character('h'));
  }

  nanoseconds browserFrame_;
};

// The main loop's part: each step takes `cost`, then the back end's step hook runs.
void runSteps(FakeBackEnd& backEnd, Keyboard& keyboard, int steps,
              nanoseconds cost = microseconds(100)) {
  const Raster screen;
  for (int i = 0; i < steps; ++i) {
    backEnd.stepStarting(keyboard);
    backEnd.clock += cost;
    backEnd.stepFinished(screen, keyboard);
  }
}

TEST(PacedPlatform, ShowsEachBatchOnceThenWaitsThenCollectsTheKeysTypedMeanwhile) {
  FakeBackEnd backEnd;
  Keyboard keyboard;
  runSteps(backEnd, keyboard, 5000);  // ten seconds
  EXPECT_NEAR(static_cast<double>(backEnd.framesShown()), 600.0, 2.0) << "60 frames a second";
  EXPECT_EQ(backEnd.stepsRun(), 5000U);
  std::string frames;
  for (std::uint64_t i = 0; i < backEnd.framesShown(); ++i) frames += "PWC";
  EXPECT_EQ(backEnd.log, frames) << "a frame is: present, wait, collect the keys";

  // A key typed during a frame's wait is in the buffer before the next batch's first step.
  backEnd.log.clear();
  backEnd.typed.push_back(character('m'));
  const Raster screen;
  while (backEnd.log.empty()) {
    backEnd.clock += microseconds(100);
    backEnd.stepFinished(screen, keyboard);
    EXPECT_EQ(keyboard.keyPressed(), !backEnd.log.empty());
  }
  ASSERT_TRUE(keyboard.keyPressed());
  EXPECT_EQ(keyboard.take(), 'm');
}

TEST(PacedPlatform, WaitsForAsManyBrowserFramesAsItTakesUntilAStepIsDue) {
  struct Case {
    const char* what;
    nanoseconds browserFrame;
    bool severalFramesAWait;
  };
  for (const Case c : {Case{"frames shorter than a step", microseconds(500), true},
                       Case{"144 Hz, off the pacer's grid", microseconds(6944), false}}) {
    FakeBackEnd backEnd(c.browserFrame);
    Keyboard keyboard;
    const TimePoint start = backEnd.clock;
    // The steps go at their pace whatever the browser's frame rate: ahead of the clock by no
    // more than the step due at the start.
    std::uint64_t steps = 0;
    while (backEnd.clock - start < seconds(10)) {
      runSteps(backEnd, keyboard, 1);
      ++steps;
      const auto due = (backEnd.clock - start) / milliseconds(2) + 1;
      ASSERT_LE(static_cast<std::int64_t>(steps), due) << c.what << ": a step ran early";
    }
    EXPECT_GE(steps, 4990U) << c.what;
    EXPECT_EQ(backEnd.log.find("WW") != std::string::npos, c.severalFramesAWait) << c.what;
  }
}

TEST(PacedPlatform, AWaitForAKeyShowsThePictureAndIsNoLagToMakeUp) {
  FakeBackEnd backEnd;
  Keyboard keyboard;
  runSteps(backEnd, keyboard, 500);
  backEnd.log.clear();
  backEnd.keyAfterInputs = 5;  // 50 ms of waiting: short of the lag at which the pace starts over
  const TimePoint waitStarted = backEnd.clock;
  backEnd.waitForKey(Raster{}, keyboard);
  EXPECT_EQ(backEnd.log, "PCICPICPICPICPICP") << "shown at once, and after each look";
  ASSERT_TRUE(keyboard.keyPressed());
  EXPECT_EQ(keyboard.take(), 'h');
  EXPECT_EQ(backEnd.timeWaited(), backEnd.clock - waitStarted);

  // The steps go on from the end of the wait: the 25 steps of the wait are not run on top.
  const std::uint64_t before = backEnd.stepsRun();
  const TimePoint resumed = backEnd.clock;
  while (backEnd.clock - resumed < milliseconds(100)) {
    runSteps(backEnd, keyboard, 1);
    const auto due = (backEnd.clock - resumed) / milliseconds(2) + 1;
    ASSERT_LE(static_cast<std::int64_t>(backEnd.stepsRun() - before), due);
  }

  // A key already waiting ends the wait at once.
  backEnd.log.clear();
  keyboard.push(character('q'));
  backEnd.waitForKey(Raster{}, keyboard);
  EXPECT_EQ(backEnd.log, "PC");
}

}  // namespace
}  // namespace lighttrap
