// The pace of an interactive back end: steps held to a steady rate and run in batches, one batch
// per frame, from whatever clock the back end has (a steady clock, a browser's frame times).
#pragma once

#include <chrono>
#include <cstdint>

namespace lighttrap {

/// Steps per second a shown run goes at: a photon crosses the screen in about 1.3 seconds.
inline constexpr int kStepsPerSecond = 500;

/// Step k is due at the start plus k / kStepsPerSecond, counted from the start so that rounding
/// never drifts; frames tick on a grid from the same start.
class StepPacer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  /// Behind by more than this (a dragged window, a stalled machine), the pacer starts over
  /// instead of racing to catch up.
  static constexpr std::chrono::nanoseconds kMaxLag = std::chrono::milliseconds(100);

  StepPacer(std::chrono::nanoseconds frameInterval, TimePoint now) : frameInterval_(frameInterval) {
    restart(now);
  }

  /// Starts over at `now`, the first step due at once: at the start, after a wait for a key, and
  /// when far behind. Waiting is no lag to make up.
  void restart(TimePoint now) {
    startOver(now);
    batchEnd_ = now + frameInterval_;
  }

  /// Steps due by `now` that have not run yet.
  std::int64_t stepsDue(TimePoint now) {
    if (now - stepTime(stepsRun_) > kMaxLag) startOver(now);  // the frame keeps its time
    const std::int64_t sinceStart = (now - start_).count();
    if (sinceStart < 0) return 0;
    return sinceStart * kStepsPerSecond / kNanosPerSecond + 1 - stepsRun_;
  }

  /// Counts a step as run.
  void stepDone() noexcept { ++stepsRun_; }

  /// After a step: true while the frame's batch goes on, that is while a step is due and the
  /// frame still has time (a machine slower than the steps still shows a frame each interval).
  bool batchGoesOn(TimePoint now) { return stepsDue(now) > 0 && now < batchEnd_; }

  /// Ends the batch once its frame is shown: the time to sleep until, the first frame tick at or
  /// after the next step is due (at once when that has passed).
  TimePoint endBatch(TimePoint now) {
    const std::int64_t untilStep = (stepTime(stepsRun_) - start_).count();
    const std::int64_t ticks = (untilStep + frameInterval_.count() - 1) / frameInterval_.count();
    TimePoint wake = start_ + ticks * frameInterval_;
    if (wake < now) wake = now;
    batchEnd_ = wake + frameInterval_;
    return wake;
  }

  void setFrameInterval(std::chrono::nanoseconds interval) noexcept { frameInterval_ = interval; }

 private:
  static constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

  void startOver(TimePoint now) noexcept {
    start_ = now;
    stepsRun_ = 0;
  }

  TimePoint stepTime(std::int64_t step) const {
    return start_ + std::chrono::nanoseconds(step * kNanosPerSecond / kStepsPerSecond);
  }

  std::chrono::nanoseconds frameInterval_;
  TimePoint start_;
  std::int64_t stepsRun_ = 0;
  TimePoint batchEnd_;
};

}  // namespace lighttrap
