// The page's stiffness sweep: each level a run of the calibration's model runner, an escape
// judged as the calibration judges it, and what cannot be measured missing, never 0.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "calibration/model_run.hpp"
#include "stiffness/sweep.hpp"

namespace lighttrap::stiffness {
namespace {

TEST(StiffnessSweep, EachLevelIsTheCalibrationRunnersHold) {
  stiffness::Setup setup;
  setup.dualBeams = true;
  setup.beamWidth = 1.5;
  setup.seed = 3;
  setup.settleSteps = 500;
  setup.measureSteps = 3000;
  const Result r = measure(setup);
  const std::vector<double> forces = forceLevels();
  ASSERT_EQ(r.levels.size(), forces.size());
  calibration::Setup trap;
  trap.dualBeams = true;
  trap.beamWidth = 1.5;
  trap.axis = 'y';
  for (std::size_t i = 0; i < forces.size(); ++i) {
    calibration::RunRequest hold;
    hold.force = forces[i];
    hold.steps = setup.measureSteps;
    std::atomic<std::uint64_t> steps{0};
    const calibration::RunRecord run =
        calibration::runModel(trap, calibration::runSeed(3, i), 500, hold, steps);
    const double mean = std::accumulate(run.beadY.begin(), run.beadY.end(), 0.0) /
                        static_cast<double>(run.beadY.size());
    EXPECT_EQ(r.levels[i].force, forces[i]);
    EXPECT_EQ(r.levels[i].meanY, mean) << "level " << i;
    EXPECT_FALSE(r.levels[i].escaped) << "level " << i;
  }
  EXPECT_TRUE(r.fitted);
}

// Collimated beams hold the bead far from the focus, about 80 pixels out: the levels are judged
// from that rest, and only those that leave it for good are escapes.
TEST(StiffnessSweep, EscapesAreJudgedFromTheRestAndForGood) {
  struct Case {
    const char* name;
    stiffness::Setup setup;
    std::vector<bool> escaped;
    bool fitted;
    bool leavesFromRest;  ///< each escaped level stayed near the rest until it left
  };
  const Case cases[] = {
      {"one collimated beam",
       {false, 1.0, true, 0, 1},
       {true, true, false, false, false},
       true,
       false},
      {"two collimated beams",
       {true, 1.0, true, 0, 1},
       {false, false, false, true, true},
       true,
       false},
      {"beam 1 far below",
       {false, 1.0, false, 150, 1},
       {true, true, false, true, true},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = measure(c.setup);
    ASSERT_EQ(r.levels.size(), c.escaped.size());
    const double rest = r.levels[2].meanY;  // the zero-force level's, which never escapes here
    for (std::size_t i = 0; i < c.escaped.size(); ++i) {
      EXPECT_EQ(r.levels[i].escaped, c.escaped[i]) << "level " << i;
      // An escaped level's mean is where it was held before it left, not where it went.
      if (c.leavesFromRest) {
        EXPECT_LT(std::abs(r.levels[i].meanY - rest), calibration::kEscapeRadii * 50) << i;
      }
    }
    EXPECT_EQ(r.fitted, c.fitted);
  }
}

// The page's progress bar moves within each level, never back, and ends full.
TEST(StiffnessSweep, TellsItsProgressWithinEachLevel) {
  stiffness::Setup setup;
  setup.settleSteps = 1000;
  setup.measureSteps = 20000;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
  measure(setup, [&](std::uint64_t done, std::uint64_t total) { told.emplace_back(done, total); });
  const std::uint64_t total = 21000 * forceLevels().size();
  ASSERT_GT(told.size(), 4 * forceLevels().size());
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i].second, total);
    if (i > 0) {
      EXPECT_GE(told[i].first, told[i - 1].first);
    }
  }
  EXPECT_EQ(told.back().first, total);
}

TEST(StiffnessSweep, WhatCannotBeMeasuredIsMissing) {
  stiffness::Setup setup;
  setup.settleSteps = 100;
  setup.measureSteps = 1;  // one step a level: no error, so no level is fitted
  const Result r = measure(setup);
  for (const Level& l : r.levels) {
    EXPECT_TRUE(std::isfinite(l.meanY));
    EXPECT_TRUE(std::isnan(l.errorY));
  }
  EXPECT_FALSE(r.fitted);
  for (const double v : {r.stiffness, r.stiffnessError, r.restY, r.chiSquare}) {
    EXPECT_TRUE(std::isnan(v)) << v;
  }
}

}  // namespace
}  // namespace lighttrap::stiffness
