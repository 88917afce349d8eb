// The runner of model runs: results independent of the threads, and a recorded trace of a run
// calibrated to the same stiffnesses as the run itself.
#include "calibration/model_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "calibration/analysis.hpp"
#include "calibration/parallel_runs.hpp"

namespace lighttrap::calibration {
namespace {

Options shortRun() {
  Options o;
  o.forces = {-0.01, 0.0, 0.01};
  o.settle = 2000;
  o.steps = 30000;
  o.escapeRamps = 1;
  o.rampRate = 2e-5;
  o.rampLimit = 0.01;  // 500 ramp steps: no escape, only the bookkeeping
  return o;
}

TEST(RunAll, ResultsDoNotDependOnTheThreads) {
  const Options o = shortRun();
  const std::vector<RunRequest> requests = planRuns(o, o.steps);
  const auto one = runAll(o.setup, o.seed, o.settle, requests, 1, {});
  const auto three = runAll(o.setup, o.seed, o.settle, requests, 3, {});
  ASSERT_EQ(one.size(), three.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(one[i].beadX, three[i].beadX) << i;
    EXPECT_EQ(one[i].beadY, three[i].beadY) << i;
    EXPECT_EQ(one[i].targetX, three[i].targetX) << i;
    EXPECT_EQ(one[i].escaped, three[i].escaped) << i;
  }
  // Distinct seeds per run: the levels do not share their noise.
  EXPECT_NE(one[0].beadY, one[2].beadY);
}

TEST(RecordedTrace, ARunsTraceGivesTheRunsStiffnesses) {
  Options o = shortRun();
  // Long enough (about 140 relaxation times) that the trace shows its trap: a shorter one could
  // as well be a free random walk, and then gives no stiffness.
  o.steps = 120000;
  const auto records = runAll(o.setup, o.seed, o.settle, planRuns(o, o.steps), 2, {});
  const Calibration run = analyse(o, o.steps, records);
  ASSERT_TRUE(run.spectrum.stiffness.known());
  // As the headless tool records it: screen coordinates, not offsets from the focus.
  std::vector<double> trace = records[1].beadX;
  for (double& v : trace) v += 320;
  Options t;
  t.input = "trace.csv";
  // The model's fit range comes from the target's spectrum, which a trace does not have.
  t.fitMinFrequency = run.spectrum.fit.fitMin;
  t.fitMaxFrequency = run.spectrum.fit.fitMax;
  // The model's runs fit the plain Lorentzian; a trace would choose among the detector models.
  t.spectrumModel = "lorentzian";
  const Calibration recorded = analyseTrace(t, trace, "beadX");
  EXPECT_FALSE(recorded.notTrapped) << recorded.unitRoot;
  for (const char* method : {"spectrum", "drift", "allan", "equipartition"}) {
    const Agreement* a = nullptr;
    const Agreement* b = nullptr;
    for (const Agreement& r : run.agreement) a = r.method == method ? &r : a;
    for (const Agreement& r : recorded.agreement) b = r.method == method ? &r : b;
    ASSERT_TRUE(a != nullptr && b != nullptr) << method;
    ASSERT_EQ(a->stiffness.known(), b->stiffness.known()) << method;
    if (!a->stiffness.known()) continue;
    EXPECT_NEAR(b->stiffness.value, a->stiffness.value, 1e-9 * std::abs(a->stiffness.value))
        << method;
  }
}

TEST(RunModel, ARampEscapesOnlyWhenTheBeadLeavesForGood) {
  struct Case {
    const char* name;
    double limit;  // the largest force the ramp tries
    bool escapes;
  };
  const Case cases[] = {
      {"a ramp far beyond the trap's hold", 0.5, true},
      {"a ramp that stays within it", 0.02, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RunRequest ramp{RunRequest::Kind::ramp, 0.0, -1, 1e-4, 0, false};
    ramp.steps = static_cast<std::uint64_t>(k.limit / ramp.rampRate);
    std::atomic<std::uint64_t> progress{0};
    const RunRecord r = runModel(calibration::Setup{}, runSeed(1, 0), 2000, ramp, progress);
    EXPECT_EQ(r.escaped, k.escapes);
    if (!k.escapes) continue;
    // It left along +x (pushed by −F) beyond three radii, at a force the trap could not hold.
    EXPECT_GT(r.escapeDx, 0);
    EXPECT_GT(std::hypot(r.escapeDx, r.escapeDy), kEscapeRadii * r.beadRadius);
    EXPECT_GT(-r.escapeForceX, 0.07);
    EXPECT_LT(-r.escapeForceX, 0.5);
    EXPECT_NEAR(r.escapeForceX, -1e-4 * static_cast<double>(r.escapeStep), 1e-12);
  }
}

}  // namespace
}  // namespace lighttrap::calibration
