#include "calibrate_tool/signal_stop.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "calibrate_tool/output_dir.hpp"
#include "calibration/files.hpp"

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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

/// The staging directory as a handler can read it: a handler may neither lock nor allocate, so
/// the one process-wide copy lives here, written only under SignalStop's lock and marked
/// unusable while it changes.
struct HandlerStaging {
  std::atomic<bool> usable{false};
  std::atomic<long> handling{0};  ///< the thread in the fatal-signal handler, if any
  char path[PATH_MAX] = {};
};
HandlerStaging& handlerStaging() {
  static HandlerStaging staging;
  return staging;
}

/// Removes from `name` under the directory `parent` what the tool writes there (the output's
/// files, and the traces folder's), then the directory itself once it is empty: what anyone
/// else put there stays, with the directory. By system calls alone, which a signal handler may
/// make, and the names' checks, which allocate nothing.
void removeOwnTree(int parent, const char* name, bool tracesFolder) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  // Entries removed while they are listed may hide others: list again until none goes.
  for (int pass = 0; pass < 64; ++pass) {
    bool removed = false;
    ::lseek(fd, 0, SEEK_SET);
    long got = 0;
    while ((got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
      for (long at = 0; at < got;) {
        struct Entry {
          ino64_t inode;
          off64_t next;
          unsigned short length;
          unsigned char type;
          char name[1];
        };
        const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
        at += entry->length;
        struct stat info {};
        if (::fstatat(fd, entry->name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!tracesFolder && S_ISDIR(info.st_mode) &&
            std::strcmp(entry->name, calibration::kTracesFolder) == 0) {
          removeOwnTree(fd, entry->name, true);
          continue;
        }
        const bool own = tracesFolder ? calibration::isTraceFile(entry->name)
                                      : calibration::isOutputFile(entry->name);
        if (S_ISREG(info.st_mode) && own && ::unlinkat(fd, entry->name, 0) == 0) removed = true;
      }
    }
    if (!removed) break;
  }
  ::close(fd);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

void writeError(const char* text) {
  const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

/// FFTW ends the process with abort() when an allocation fails, GLib (under PLplot's cairo
/// driver) with a breakpoint trap, and a library that does not check its allocations with a
/// fault: whatever gives up, the output being staged goes with it. An abort or a trap is the
/// failed allocation the tool reports as exit 3; a fault keeps its signal.
extern "C" void onFatalSignal(int signal) {
  HandlerStaging& staging = handlerStaging();
  // Several threads may fail at once (PLplot's fonts are found on threads of their own): the
  // first one cleans up and ends the process, the others wait for it. A fault inside this
  // handler, in the thread already here, ends the process at once.
  const long self = ::syscall(SYS_gettid);
  long nobody = 0;
  if (!staging.handling.compare_exchange_strong(nobody, self)) {
    if (nobody != self) {
      while (true) ::pause();
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  if (staging.usable.load()) {
    const char* path = staging.path;
    removeOwnTree(AT_FDCWD, path, false);
  }
  if (signal == SIGABRT || signal == SIGTRAP) {
    writeError(signal == SIGABRT
                   ? "lighttrap-calibrate: stopped by an abort in a library (FFTW ends so when "
                     "memory runs out); nothing is left behind\n"
                   : "lighttrap-calibrate: stopped by a trap in a library (GLib ends so when "
                     "memory runs out); nothing is left behind\n");
    ::_exit(3);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

/// A library that ends the process with exit() (PLplot does on its errors) takes the staging
/// directory with it too; after a commit there is none.
extern "C" void removeStagingAtExit() {
  HandlerStaging& staging = handlerStaging();
  if (staging.usable.load()) removeOwnTree(AT_FDCWD, staging.path, false);
}

void catchFatalSignals() {
  // A fault from a stack that could not grow has no stack left for its handler.
  static std::array<char, 65536> alternate{};
  stack_t stack{};
  stack.ss_sp = alternate.data();
  stack.ss_size = alternate.size();
  sigaltstack(&stack, nullptr);
  std::atexit(removeStagingAtExit);
  std::vector<int> signals{SIGABRT, SIGTRAP};
  // AddressSanitizer reports faults through handlers of its own.
  if (!kAddressSanitizer) signals.insert(signals.end(), {SIGSEGV, SIGBUS});
  for (int signal : signals) {
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

SignalStop::SignalStop() {
  catchFatalSignals();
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
  if (held.mutex() != &shared_->mutex || !held.owns_lock()) return;
  shared_->staging = path;
  HandlerStaging& staging = handlerStaging();
  staging.usable.store(false);
  if (path.empty() || path.size() >= sizeof staging.path) return;
  std::memcpy(staging.path, path.c_str(), path.size() + 1);
  staging.usable.store(true);
}

}  // namespace lighttrap::calibrate_tool
