#include "calibration/parallel_runs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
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

}  // namespace lighttrap::calibration
