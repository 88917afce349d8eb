#include "calibrate_tool/signal_stop.hpp"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "calibrate_tool/output_dir.hpp"

namespace lighttrap::calibrate_tool {

namespace {

/// The stop signals the tool was not started ignoring: under nohup a hangup must stay ignored,
/// and a blocked signal would be kept for sigwait even when ignored.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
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
    if (!shared->staging.empty()) removeOwnDirectory(shared->staging);
    _exit(128 + signal);
  }).detach();
}

std::unique_lock<std::mutex> SignalStop::hold() {
  return std::unique_lock(shared_->mutex);
}

void SignalStop::stage(const std::unique_lock<std::mutex>& held, const std::string& path) {
  if (held.mutex() == &shared_->mutex && held.owns_lock()) shared_->staging = path;
}

}  // namespace lighttrap::calibrate_tool
