#include "session.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <utility>

namespace lighttrap::python {

// The in-memory back end does all a back end does; this one only parks the program where the
// headless tool's run would stop: before a step past the piece's budget, and where the script
// has run out of keys or of console text, which would end the tool's run.
class Session::Back final : public Platform {
 public:
  Back(Session& session, HeadlessPlatform& headless) : session_(session), headless_(headless) {}

  bool openScreen(int& width, int& height) override { return headless_.openScreen(width, height); }

  void stepStarting(Keyboard& keyboard) override {
    while (session_.stepsDone() >= session_.budget_ ||
           session_.stopRequested_.load(std::memory_order_relaxed)) {
      session_.park(Waiting::none);
    }
    session_.feedDueKeys();
    headless_.stepStarting(keyboard);
  }

  void stepFinished(const Raster& screen, Keyboard& keyboard) override {
    headless_.stepFinished(screen, keyboard);
  }

  // The back end ends the program when its script has no key left; here the next queued key is
  // handed over instead, whatever its step (as the tool takes the script's next key at once),
  // and with none queued the program parks until one is.
  void waitForKey(const Raster& screen, Keyboard& keyboard) override {
    for (;;) {
      try {
        headless_.waitForKey(screen, keyboard);
        return;
      } catch (const ProgramEnd&) {
        // nothing left in the back end's script
      }
      if (session_.nextQueued_ < session_.queued_.size()) {
        headless_.addKey(session_.queued_[session_.nextQueued_++]);
      } else {
        session_.park(Waiting::key);
      }
    }
  }

  bool readConsoleLine(std::string& line) override {
    for (;;) {
      try {
        return headless_.readConsoleLine(line);
      } catch (const ProgramEnd&) {
        session_.park(Waiting::console);
      }
    }
  }

 private:
  Session& session_;
  HeadlessPlatform& headless_;
};

class Session::Watch final : public StepObserver {
 public:
  explicit Watch(Session& session) : session_(session) {}

  void stepDone(std::uint64_t runStep, const SimulationState& s) override {
    session_.crossingTotal_ +=
        static_cast<std::uint16_t>(static_cast<std::uint16_t>(s.crossingCount) -
                                   static_cast<std::uint16_t>(session_.lastCrossingCount_));
    session_.lastCrossingCount_ = s.crossingCount;
    if (session_.rows_ != nullptr) {
      session_.rows_[runStep - session_.pieceStart_] = TraceRow{runStep,
                                                                s.stepCount,
                                                                s.beadX.toDouble(),
                                                                s.beadY.toDouble(),
                                                                s.targetX.toDouble(),
                                                                s.targetY.toDouble(),
                                                                s.crossingCount,
                                                                session_.crossingTotal_};
    }
    if (session_.observer_ != nullptr) session_.observer_->stepDone(runStep, s);
    session_.stepsDone_.store(runStep + 1, std::memory_order_relaxed);
  }

 private:
  Session& session_;
};

Session::Session(int width, int height)
    : state_(std::make_unique<SimulationState>()),
      headless_(std::make_unique<HeadlessPlatform>(width, height)),
      back_(std::make_unique<Back>(*this, *headless_)),
      io_(*back_),
      watch_(std::make_unique<Watch>(*this)) {
  queued_.reserve(64);
  thread_ = std::thread([this] { programThread(); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return phase_ != Phase::running; });
  if (failure_) {
    lock.unlock();
    thread_.join();
    std::rethrow_exception(failure_);
  }
}

Session::~Session() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Session::programThread() {
  int code = 0;
  std::exception_ptr failure;
  try {
    code = runProgram(*state_, io_, std::numeric_limits<std::uint64_t>::max(), watch_.get());
  } catch (...) {
    failure = std::current_exception();  // out of memory and the like: handed to the caller
  }
  const std::lock_guard lock(mutex_);
  phase_ = Phase::ended;
  waiting_ = Waiting::none;
  if (!closing_ && failure) {
    failure_ = failure;
  } else if (!closing_) {
    exitCode_ = code;
  }
  changed_.notify_all();
}

void Session::park(Waiting why) {
  std::unique_lock lock(mutex_);
  phase_ = Phase::parked;
  waiting_ = why;
  changed_.notify_all();
  changed_.wait(lock, [this] { return phase_ == Phase::running || closing_; });
  // The program is ended the way the tool ends it when its input runs out.
  if (closing_) throw ProgramEnd{0};
}

void Session::feedDueKeys() {
  while (nextQueued_ < queued_.size() && queued_[nextQueued_].step <= headless_->stepsStarted()) {
    headless_->addKey(queued_[nextQueued_++]);
  }
}

void Session::addKeys(const std::vector<ScriptedKey>& keys) {
  const std::lock_guard lock(mutex_);
  if (phase_ == Phase::running) throw std::logic_error("the simulation is running");
  // Keys already handed over leave the queue, so that it holds only what is still to come.
  queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(nextQueued_));
  nextQueued_ = 0;
  const std::uint64_t base = headless_->stepsStarted();
  for (const ScriptedKey& key : keys) {
    const std::uint64_t step = key.step > std::numeric_limits<std::uint64_t>::max() - base
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : base + key.step;
    const auto at = std::upper_bound(
        queued_.begin(), queued_.end(), step,
        [](std::uint64_t s, const ScriptedKey& queued) { return s < queued.step; });
    queued_.insert(at, ScriptedKey{step, key.key});
  }
}

void Session::setRandomState(std::uint32_t value) {
  const std::lock_guard lock(mutex_);
  if (phase_ != Phase::parked || stepsDone() != 0) throw std::logic_error("the simulation has run");
  state_->randomState = value;
}

void Session::addConsoleText(const std::string& text) {
  const std::lock_guard lock(mutex_);
  if (phase_ == Phase::running) throw std::logic_error("the simulation is running");
  // The back end reads a text's end as the end of its last line; ending it here keeps the next
  // text from being read as that line's continuation.
  headless_->addConsoleText(text);
  if (text.empty() || text.back() != '\n') headless_->addConsoleText("\n");
  if (waiting_ == Waiting::console) waiting_ = Waiting::none;
}

bool Session::ended() const {
  const std::lock_guard lock(mutex_);
  return phase_ == Phase::ended;
}

std::optional<int> Session::exitCode() const {
  const std::lock_guard lock(mutex_);
  return exitCode_;
}

Waiting Session::waiting() const {
  const std::lock_guard lock(mutex_);
  if (waiting_ == Waiting::key && nextQueued_ < queued_.size()) return Waiting::none;
  return waiting_;
}

void Session::requestStop() noexcept {
  stopRequested_.store(true, std::memory_order_relaxed);
}

PieceEnd Session::run(std::uint64_t steps, TraceRow* rows, StepObserver* observer,
                      const std::function<bool()>& interrupted) {
  std::unique_lock lock(mutex_);
  if (phase_ == Phase::running) throw std::logic_error("the simulation is running");
  PieceEnd end;
  if (phase_ == Phase::ended || steps == 0) {
    end.ended = phase_ == Phase::ended;
    end.exitCode = exitCode_;
    lock.unlock();
    end.waiting = waiting();
    return end;
  }
  const std::uint64_t start = stepsDone();
  budget_ = steps > std::numeric_limits<std::uint64_t>::max() - start
                ? std::numeric_limits<std::uint64_t>::max()
                : start + steps;
  pieceStart_ = start;
  rows_ = rows;
  observer_ = observer;
  stopRequested_.store(false, std::memory_order_relaxed);
  phase_ = Phase::running;
  waiting_ = Waiting::none;
  changed_.notify_all();
  const auto done = [this] { return phase_ != Phase::running; };
  while (!changed_.wait_for(lock, std::chrono::milliseconds(50), done)) {
    lock.unlock();
    if (interrupted && interrupted()) {
      requestStop();
      end.interrupted = true;
    }
    lock.lock();
  }
  rows_ = nullptr;
  observer_ = nullptr;
  end.steps = stepsDone() - start;
  end.ended = phase_ == Phase::ended;
  end.exitCode = exitCode_;
  end.waiting = waiting_;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return end;
}

}  // namespace lighttrap::python
