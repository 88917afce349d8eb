// A calibration's runs of the model spread over threads, each on the one runner.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "calibration/model_run.hpp"

namespace lighttrap::calibration {

/// Runs every request on up to `jobs` threads. Result i always belongs to request i and run seed
/// runSeed(seed, i), so the results never depend on the threads. `tick` is called every 100 ms
/// on the calling thread with the runs done and the steps done so far.
std::vector<RunRecord> runAll(const Setup& setup, std::uint32_t seed, std::uint64_t settle,
                              const std::vector<RunRequest>& requests, unsigned jobs,
                              const std::function<void(std::size_t, std::uint64_t)>& tick);

/// The threads one analysis may start beyond its own: shared by its nested task lists, so that
/// --jobs bounds them all.
class ThreadBudget {
 public:
  explicit ThreadBudget(unsigned jobs) : jobs_(jobs), spare_(jobs > 0 ? jobs - 1 : 0) {}
  unsigned jobs() const noexcept { return jobs_; }
  /// One thread more, when one is left.
  bool take() noexcept;
  void give() noexcept { spare_.fetch_add(1); }

 private:
  unsigned jobs_;
  std::atomic<unsigned> spare_;
};

/// Runs every task once: on the calling thread alone, in order, without a budget; else also on
/// as many threads as the budget gives. Each task computes as it would alone, so the results
/// never depend on the threads. The first failure in the tasks' order is rethrown once all have
/// ended.
void runTasks(ThreadBudget* budget, std::span<const std::function<void()>> tasks);

}  // namespace lighttrap::calibration
