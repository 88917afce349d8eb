// The batch-and-frame protocol of a back end that shows the run live: the steps of a frame run
// back to back, the frame is shown once, and the back end hands the machine back until the next
// frame. Each back end only says how it presents, collects keys and waits.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/pacing.hpp"
#include "platform/services.hpp"

namespace lighttrap {

class PacedPlatform : public Platform {
 public:
  using TimePoint = StepPacer::TimePoint;

  void stepStarting(Keyboard& /*keyboard*/) override {}
  void stepFinished(const Raster& screen, Keyboard& keyboard) final;
  /// The picture stands still while the program waits: it is shown once, and again only as the
  /// back end needs it, so a halt costs no CPU. Waiting is no lag to make up.
  void waitForKey(const Raster& screen, Keyboard& keyboard) final;

  std::uint64_t stepsRun() const noexcept { return steps_; }
  std::uint64_t framesShown() const noexcept { return frames_; }
  /// Time spent in waitForKey (a halt, the prompt), which is no running time.
  std::chrono::nanoseconds timeWaited() const noexcept { return waited_; }

 protected:
  /// The pace starts when the screen opens (restartPace).
  explicit PacedPlatform(std::chrono::nanoseconds frameInterval)
      : pacer_(frameInterval, TimePoint{}) {}

  /// The screen's own frame rate, once the back end knows it.
  void setFrameInterval(std::chrono::nanoseconds interval) noexcept {
    pacer_.setFrameInterval(interval);
  }
  /// The first step is due at `now`: when the screen opens.
  void restartPace(TimePoint now) { pacer_.restart(now); }

  /// The back end's clock.
  virtual TimePoint now() = 0;
  /// Shows the screen.
  virtual void present(const Raster& screen) = 0;
  /// Moves the keys typed since it last looked into `keyboard`; may throw ProgramEnd (the window
  /// closed).
  virtual void collectKeys(Keyboard& keyboard) = 0;
  /// Hands the machine back until the next frame: until `wake`, or for one of the back end's own
  /// frames where it has a frame clock of its own.
  virtual void awaitFrame(TimePoint wake) = 0;
  /// Hands the machine back until input (a key, a window event) may have come.
  virtual void awaitInput() = 0;

 private:
  StepPacer pacer_;
  std::uint64_t steps_ = 0;
  std::uint64_t frames_ = 0;
  std::chrono::nanoseconds waited_{};
};

}  // namespace lighttrap
