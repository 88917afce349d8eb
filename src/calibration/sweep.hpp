// Sweeps bigger than one machine: the plan prints independent jobs, one command line each, and
// the merge pools the jobs' summaries into one.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "calibration/options.hpp"

namespace lighttrap::calibrate {

/// One command line per (width, seed) of the sweep, each writing to OUT/w<presses>-s<seed>.
std::vector<std::string> planCommands(const std::string& program, const Options& options);
/// Pools summaries: per setup (all but the seed) the inverse-variance mean of each method's
/// stiffness and the scatter over seeds. False with a reason when a summary is unusable.
bool mergeSummaries(const std::vector<nlohmann::ordered_json>& summaries,
                    nlohmann::ordered_json& merged, std::string& table, std::string& error);

}  // namespace lighttrap::calibrate
