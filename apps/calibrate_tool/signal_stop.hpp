// Stopping the calibration tool by a signal: SIGINT, SIGTERM and SIGHUP remove the output being
// staged and end the process with 128 + the signal, whatever the runs' threads are doing.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace lighttrap::calibrate_tool {

class SignalStop {
 public:
  /// Blocks the three signals in the calling thread, and so in every thread it starts later,
  /// and starts the thread that waits for them. Construct it first in main, before any thread.
  SignalStop();
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

  /// Held while the output is written and moved into place: a signal then waits for it, so that
  /// it never finds half a directory renamed.
  [[nodiscard]] std::unique_lock<std::mutex> hold();
  /// The staging directory a signal removes; empty: none. Needs the lock of hold().
  void stage(const std::unique_lock<std::mutex>& held, const std::string& path);

 private:
  struct Shared {
    std::mutex mutex;
    std::string staging;
  };
  // Shared with the waiting thread, which lives until the process ends.
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace lighttrap::calibrate_tool
