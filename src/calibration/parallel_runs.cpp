#include "calibration/parallel_runs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

namespace lighttrap::calibration {

std::vector<RunRecord> runAll(const Setup& setup, std::uint32_t seed, std::uint64_t settle,
                              const std::vector<RunRequest>& requests, unsigned jobs,
                              const std::function<void(std::size_t, std::uint64_t)>& tick) {
  std::vector<RunRecord> records(requests.size());
  std::vector<std::exception_ptr> failures(requests.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<std::uint64_t> progress{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < requests.size(); i = next++) {
      try {
        records[i] = runModel(setup, runSeed(seed, i), settle, requests[i], progress);
      } catch (...) {
        failures[i] = std::current_exception();
      }
      ++done;
    }
  };
  {
    std::vector<std::jthread> threads;
    const unsigned count = std::max(1U, std::min<unsigned>(jobs, requests.size()));
    for (unsigned t = 0; t < count; ++t) threads.emplace_back(worker);
    while (done < requests.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (tick) tick(done, progress);
    }
  }
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return records;
}

bool ThreadBudget::take() noexcept {
  unsigned spare = spare_.load();
  while (spare > 0 && !spare_.compare_exchange_weak(spare, spare - 1)) {
  }
  return spare > 0;
}

void runTasks(ThreadBudget* budget, std::span<const std::function<void()>> tasks) {
  if (budget == nullptr || tasks.size() < 2) {
    for (const auto& task : tasks) task();
    return;
  }
  std::vector<std::exception_ptr> failures(tasks.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < tasks.size(); i = next++) {
      try {
        tasks[i]();
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    while (threads.size() + 1 < tasks.size() && budget->take()) {
      try {
        threads.emplace_back([&] {
          worker();
          budget->give();
        });
      } catch (const std::system_error&) {
        budget->give();  // no thread to be had: the ones running take the rest
        break;
      }
    }
    worker();
  }
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace lighttrap::calibration
