// One run of the program driven in pieces from another thread: the unchanged program runs on the
// in-memory back end on a thread of its own and parks between pieces, so that a caller can stop it
// after N steps, or while it waits for a key or a console line, and let it go on later.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/state.hpp"
#include "platform/headless.hpp"
#include "platform/raster.hpp"
#include "sim/loop.hpp"

namespace lighttrap::python {

/// What a parked program waits for besides the go-ahead for more steps.
enum class Waiting { none, key, console };

/// One line of the per-step trace, the fields of the headless tool's trace in its order.
struct TraceRow {
  std::uint64_t step;      ///< steps finished before this one since start-up
  std::int16_t stepCount;  ///< the cycle counter, 0..800, as the state holds it
  double beadX;
  double beadY;
  double targetX;
  double targetY;
  std::int16_t crossingCount;   ///< as the state holds it: wraps at 16 bits
  std::uint64_t crossingTotal;  ///< every crossing since start-up, unwrapped
};

/// How one piece of a run ended.
struct PieceEnd {
  std::uint64_t steps = 0;      ///< steps finished in this piece
  bool ended = false;           ///< the program has ended: on "q", a bad number or a failure
  std::optional<int> exitCode;  ///< its exit code, 0 or 106; none after a failure
  Waiting waiting = Waiting::none;
  bool interrupted = false;  ///< stopped early because the caller asked it to
};

/// Owns the program's thread, state and back end. Every member is called from one caller thread
/// at a time; the program's thread only runs between the start and the end of `run`.
class Session {
 public:
  /// Runs start-up on a screen of width x height, which the caller has checked; the program then
  /// parks before its first step.
  Session(int width, int height);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Queues keystrokes whose steps count from the step the program starts next; a key enters
  /// the keyboard just before its step, or at once when the program waits for a key.
  void addKeys(const std::vector<ScriptedKey>& keys);
  /// Sets the random source's state; before the first step only.
  void setRandomState(std::uint32_t value);
  /// Queues console text for the reflection prompt; an unfinished last line is ended.
  void addConsoleText(const std::string& text);

  /// Runs at most `steps` steps: fewer when the program ends, or waits for input that is not
  /// queued, or `interrupted` (asked now and then) says to stop. Each finished step is written
  /// to `rows` (room for `steps`, or null) and told to `observer` (or null).
  PieceEnd run(std::uint64_t steps, TraceRow* rows, StepObserver* observer,
               const std::function<bool()>& interrupted);
  /// Makes the running program park at the start of its next step; for the observer's thread.
  void requestStop() noexcept;

  const SimulationState& state() const noexcept { return *state_; }
  const Raster& screen() const noexcept { return io_.screen(); }
  /// Steps begun since start-up: one more than those finished while a step waits for input.
  std::uint64_t stepsStarted() const noexcept { return headless_->stepsStarted(); }
  /// Steps finished since start-up.
  std::uint64_t stepsDone() const noexcept { return stepsDone_.load(std::memory_order_relaxed); }
  /// Crossings since start-up, unwrapped; while parked.
  std::uint64_t crossingTotal() const noexcept { return crossingTotal_; }
  bool ended() const;
  std::optional<int> exitCode() const;
  /// What the parked program waits for; none once queued input answers it.
  Waiting waiting() const;

 private:
  class Back;
  class Watch;
  enum class Phase { running, parked, ended };

  void programThread();
  /// On the program's thread: parks until told to go on; ends the program when the session goes.
  void park(Waiting why);
  /// Hands the queued keys due by the next step to the back end; on the program's thread.
  void feedDueKeys();

  // Members the program's thread uses are set up before it starts, and touched by the caller
  // only while it is parked, under `mutex_`.
  std::unique_ptr<SimulationState> state_;
  std::unique_ptr<HeadlessPlatform> headless_;
  std::unique_ptr<Back> back_;
  Services io_;
  std::unique_ptr<Watch> watch_;
  std::vector<ScriptedKey> queued_;  ///< ordered by step, typed order within a step
  std::size_t nextQueued_ = 0;
  std::atomic<std::uint64_t> stepsDone_{0};  ///< atomic only so that a look from outside is safe
  // A step adds far fewer than 2^15 crossings, so the 16-bit count's step-to-step difference,
  // taken modulo 2^16, is the step's own.
  std::uint64_t crossingTotal_ = 0;
  std::int16_t lastCrossingCount_ = 0;
  std::uint64_t budget_ = 0;  ///< the program parks before a step once stepsDone_ reaches it
  std::uint64_t pieceStart_ = 0;
  TraceRow* rows_ = nullptr;
  StepObserver* observer_ = nullptr;
  std::atomic<bool> stopRequested_{false};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Phase phase_ = Phase::running;
  Waiting waiting_ = Waiting::none;
  bool closing_ = false;
  std::optional<int> exitCode_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace lighttrap::python
