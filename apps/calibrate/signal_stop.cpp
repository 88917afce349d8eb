#include "calibrate/signal_stop.hpp"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

namespace lighttrap::calibrate {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

SignalStop::SignalStop() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A thread that waits, not a handler: it may take the lock and remove a directory, which no
  // handler may do.
  std::thread([shared = shared_, set] {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    const std::lock_guard<std::mutex> lock(shared->mutex);
    if (!shared->staging.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(shared->staging, ignored);
    }
    _exit(128 + signal);
  }).detach();
}

std::unique_lock<std::mutex> SignalStop::hold() {
  return std::unique_lock(shared_->mutex);
}

void SignalStop::stage(const std::unique_lock<std::mutex>& held, const std::string& path) {
  if (held.mutex() == &shared_->mutex && held.owns_lock()) shared_->staging = path;
}

}  // namespace lighttrap::calibrate
