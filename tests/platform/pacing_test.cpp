#include "platform/pacing.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lighttrap {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using TimePoint = StepPacer::TimePoint;

constexpr nanoseconds kSixtyHertz(1'000'000'000 / 60);
const TimePoint kStart = TimePoint{} + seconds(1000);

// A back end on a fake clock that wakes exactly when told: runs each frame's batch, then
// "sleeps" by setting the clock to the wake-up. Returns the steps run per frame.
std::vector<std::int64_t> runFor(StepPacer& pacer, TimePoint& now, nanoseconds howLong) {
  std::vector<std::int64_t> batches;
  const TimePoint end = now + howLong;
  while (now <= end) {
    std::int64_t batch = 0;
    do {
      pacer.stepDone();
      ++batch;
    } while (pacer.batchGoesOn(now));
    batches.push_back(batch);
    now = pacer.endBatch(now);
  }
  return batches;
}

std::int64_t total(const std::vector<std::int64_t>& batches) {
  std::int64_t sum = 0;
  for (const std::int64_t b : batches) sum += b;
  return sum;
}

TEST(StepPacer, RunsFiveHundredStepsASecondExactlyOverAMinute) {
  TimePoint now = kStart;
  StepPacer pacer(kSixtyHertz, now);
  const auto batches = runFor(pacer, now, seconds(60));
  // Steps are due at 0, 2, 4 ... ms; the last frame of the minute may run past its end by the
  // steps due before its tick.
  const std::int64_t steps = total(batches);
  EXPECT_GE(steps, 500 * 60);
  EXPECT_LE(steps, 500 * 60 + 10);
  // Exactly the steps due by the clock have run, none ahead of time.
  EXPECT_EQ(pacer.stepsDue(now), (now - kStart) / milliseconds(2) + 1 - steps);
}

TEST(StepPacer, BatchesTheStepsOfAFrameAndWakesOncePerFrame) {
  TimePoint now = kStart;
  StepPacer pacer(kSixtyHertz, now);
  const auto batches = runFor(pacer, now, seconds(10));
  EXPECT_NEAR(static_cast<double>(batches.size()), 600.0, 2.0) << "one wake-up per frame";
  // 500 / 60 steps a frame: 8 or 9 each, after the first.
  for (std::size_t i = 1; i < batches.size(); ++i) {
    EXPECT_TRUE(batches[i] == 8 || batches[i] == 9) << "frame " << i << ": " << batches[i];
  }
}

TEST(StepPacer, WakesNoEarlierThanTheNextStepAndOnTheFrameGrid) {
  StepPacer pacer(milliseconds(5), kStart);  // two and a half steps a frame
  pacer.stepDone();
  EXPECT_EQ(pacer.stepsDue(kStart), 0);
  const TimePoint wake = pacer.endBatch(kStart);
  EXPECT_EQ(wake, kStart + milliseconds(5)) << "the step due at 2 ms waits for the frame";
  EXPECT_EQ(pacer.stepsDue(wake), 2) << "the steps at 2 and 4 ms";

  StepPacer fast(milliseconds(1), kStart);  // frames shorter than a step: wake for the step
  fast.stepDone();
  EXPECT_EQ(fast.endBatch(kStart), kStart + milliseconds(2));
}

TEST(StepPacer, MakesUpASmallLagButStartsOverWhenFarBehind) {
  struct Case {
    milliseconds late;
    std::int64_t due;
  };
  for (const Case c : {Case{milliseconds(50), 26}, Case{milliseconds(98), 50},
                       Case{milliseconds(150), 1}, Case{seconds(30), 1}}) {
    StepPacer pacer(kSixtyHertz, kStart);
    pacer.stepDone();
    // The next step was due at 2 ms; the clock is `late` past it: the steps at 2, 4 ... ms.
    const TimePoint now = kStart + milliseconds(2) + c.late;
    EXPECT_EQ(pacer.stepsDue(now), c.due) << c.late.count() << " ms late";
    if (c.due == 1) {
      pacer.stepDone();
      EXPECT_EQ(pacer.stepsDue(now + milliseconds(2)), 1) << "the new start keeps the pace";
    }
  }
}

TEST(StepPacer, StartsOverAfterAWait) {
  TimePoint now = kStart;
  StepPacer pacer(kSixtyHertz, now);
  runFor(pacer, now, seconds(1));
  now += seconds(5);  // halted, or at the prompt
  pacer.restart(now);
  EXPECT_EQ(pacer.stepsDue(now), 1);
  const auto batches = runFor(pacer, now, seconds(1));
  EXPECT_NEAR(static_cast<double>(total(batches)), 500.0, 10.0) << "no burst after the wait";
  EXPECT_LE(batches.front(), 9);
}

TEST(StepPacer, ShowsAFrameEachIntervalWhenTheStepsCannotKeepUp) {
  StepPacer pacer(kSixtyHertz, kStart);
  TimePoint now = kStart;
  TimePoint lastFrame = now;
  int frames = 0;
  // Each step takes 3 ms: the steps fall behind, yet a frame ends within a step of its time.
  for (int step = 0; step < 3000; ++step) {
    pacer.stepDone();
    now += milliseconds(3);
    if (!pacer.batchGoesOn(now)) {
      ++frames;
      EXPECT_LE(now - lastFrame, kSixtyHertz + milliseconds(3)) << "frame " << frames;
      now = pacer.endBatch(now);
      lastFrame = now;
    }
  }
  EXPECT_GT(frames, 400);
}

}  // namespace
}  // namespace lighttrap
