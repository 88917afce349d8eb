// A calibration's runs of the model spread over threads, each on the one runner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "calibration/model_run.hpp"

namespace lighttrap::calibration {

/// Runs every request on up to `jobs` threads. Result i always belongs to request i and run seed
/// runSeed(seed, i), so the results never depend on the threads. `tick` is called every 100 ms
/// on the calling thread with the runs done and the steps done so far.
std::vector<RunRecord> runAll(const Setup& setup, std::uint32_t seed, std::uint64_t settle,
                              const std::vector<RunRequest>& requests, unsigned jobs,
                              const std::function<void(std::size_t, std::uint64_t)>& tick);

}  // namespace lighttrap::calibration
