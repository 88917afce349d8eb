// The calibration method on hand-made run records: which levels the force fit takes and what it
// gives, escapes, missing values, and that every field of the reports comes from its own source.
#include "calibration/analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration/reports.hpp"
#include "estimators/missing.hpp"
#include "hand_made.hpp"

namespace lighttrap::calibration {
namespace {

using namespace hand_made;  // NOLINT(google-build-using-namespace): the records of every case

/// "0 ± 0" standing alone (not the end of "10 ± 0.5" or the start of "0 ± 0.3"): a missing
/// value printed as a number.
bool showsZeroPlusMinusZero(const std::string& text) {
  const std::string zero = "0 ± 0";
  const auto numeric = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  for (auto at = text.find(zero); at != std::string::npos; at = text.find(zero, at + 1)) {
    const bool before = at > 0 && numeric(text[at - 1]);
    const std::size_t end = at + zero.size();
    const bool after = end < text.size() && numeric(text[end]);
    if (!before && !after) return true;
  }
  return false;
}

TEST(ForceFit, TakesLevelsByRequestedForceAndReadsTheAxis) {
  struct Case {
    const char* name;
    char axis;
    std::vector<double> forces;
    std::size_t fitted;  // levels within the default range
  };
  const Case cases[] = {
      {"x: levels up to 0.07 of ±0.12", 'x', range(-0.12, 0.01, 25), 15},
      {"x: the default levels, all", 'x', range(-0.025, 0.005, 11), 11},
      {"y: the default levels, all", 'y', range(-0.1, 0.02, 11), 11},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Options o = baseOptions(k.axis, k.forces);
    Trap trap;
    trap.otherCentre = 500;  // the other axis's means would give no trap at all
    const Calibration c = analyse(o, kLevelSteps, handMade(o, trap, 7));
    EXPECT_EQ(c.force.levels, k.fitted);
    ASSERT_TRUE(c.force.valid);
    EXPECT_NEAR(c.force.stiffness.value, 0.0012, 4 * c.force.stiffness.error);
    EXPECT_LT(c.force.stiffness.error, 0.0012 * 0.1);
    for (const ForceLevel& l : c.levels) {
      EXPECT_EQ(l.fitted, std::abs(l.requested) <= defaultFitMaxForce(k.axis) + 1e-12)
          << l.requested;
      // Every trapped level has its local slope, near κ for a linear trap.
      ASSERT_TRUE(l.localStiffness.hasError()) << l.requested;
      EXPECT_NEAR(l.localStiffness.value, 0.0012, 5 * l.localStiffness.error) << l.requested;
    }
  }
}

TEST(ForceFit, GivenForceRangeAndEscapedLevelsAreLeftOut) {
  Options o = baseOptions('x', range(-0.05, 0.01, 11));
  o.fitMaxForce = 0.0301;
  std::vector<RunRecord> records = handMade(o, Trap{}, 3);
  // The level at +0.02 leaves for good after 1000 steps; the one at −0.02 goes out and comes back.
  for (std::size_t k = 1000; k < kLevelSteps; ++k) records[7].beadX[k] = -4 * kRadius;
  for (std::size_t k = 1000; k < 1100; ++k) records[3].beadX[k] = 4 * kRadius;
  const Calibration c = analyse(o, kLevelSteps, records);
  EXPECT_TRUE(c.levels[7].escaped);
  EXPECT_EQ(c.levels[7].escapeStep, 1000U);
  EXPECT_FALSE(c.levels[7].fitted);
  EXPECT_FALSE(c.levels[3].escaped);
  EXPECT_EQ(c.force.levels, 6U);  // |F| ≤ 0.03 is 7 levels, one of them escaped
  EXPECT_TRUE(flag(c, "escaped levels").raised);
}

TEST(ForceFit, SingleBeamSidesShareTheRestLevelAndItsErrorIsHonest) {
  // Two slopes and one shared zero level: over many noise draws the scatter of κ must match the
  // quoted error (a combination of two side fits as if independent understates it).
  Options o = baseOptions('x', range(-0.025, 0.005, 11));
  o.setup.dualBeams = false;
  Trap trap;
  trap.kappaNegative = 0.0010;
  trap.kappaPositive = 0.0015;
  trap.levelSd = 40;
  std::vector<double> kappas;
  double quoted = 0;
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    const Calibration c = analyse(o, kLevelSteps, handMade(o, trap, seed));
    ASSERT_TRUE(c.force.twoSided);
    ASSERT_TRUE(c.force.stiffness.hasError());
    kappas.push_back(c.force.stiffness.value);
    quoted += c.force.stiffness.error / 60;
    if (seed == 1) {
      EXPECT_NEAR(c.force.stiffnessNegative.value, 0.0010, 4 * c.force.stiffnessNegative.error);
      EXPECT_NEAR(c.force.stiffnessPositive.value, 0.0015, 4 * c.force.stiffnessPositive.error);
    }
  }
  double mean = 0, scatter = 0;
  for (double k : kappas) mean += k / 60;
  for (double k : kappas) scatter += (k - mean) * (k - mean) / 59;
  scatter = std::sqrt(scatter);
  // The mean slope's stiffness: −2/(s₋ + s₊) with s = −1/κ per side.
  EXPECT_NEAR(mean, 2 / (1 / 0.0010 + 1 / 0.0015), 3 * scatter / std::sqrt(60.0));
  EXPECT_GT(quoted / scatter, 0.75);
  EXPECT_LT(quoted / scatter, 1.33);
}

TEST(MissingValues, ZeroDegreesOfFreedomAndNoFitAreMissingNotZero) {
  struct Case {
    const char* name;
    double fitMaxForce;
    bool fitValid;
  };
  const Case cases[] = {
      {"two levels: a line but no error", 0.005 + 1e-9, true},  // −0.005 and 0.005 (0 excluded)
      {"no level in range: no fit", 0.001, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Options o = baseOptions('x', {-0.005, 0.005, 0.02});
    o.fitMaxForce = k.fitMaxForce;
    const Calibration c = analyse(o, kLevelSteps, handMade(o, Trap{}, 5));
    EXPECT_EQ(c.force.valid, k.fitValid);
    EXPECT_EQ(c.force.stiffness.known(), k.fitValid);
    EXPECT_FALSE(c.force.stiffness.hasError());
    EXPECT_TRUE(estimators::isMissing(c.force.backing));
    // Never compared: the other methods are checked against the spectrum instead, and no
    // flag claims an agreement with a value that is not there.
    for (const Flag& f : c.flags) {
      EXPECT_EQ(f.name.rfind("force vs", 0), std::string::npos) << f.name;
    }
    const auto json = summaryJson(c);
    const auto& force = json["agreement"][0];
    EXPECT_EQ(force["method"], "force");
    EXPECT_TRUE(force["stiffness"]["error"].is_null());
    EXPECT_EQ(force["stiffness"]["value"].is_null(), !k.fitValid);
    EXPECT_TRUE(force["sigmaFromReference"].is_null());
    const std::string text = summaryText(c);
    if (!k.fitValid) {
      EXPECT_NE(text.find("force          n/a"), std::string::npos);
    }
    EXPECT_FALSE(showsZeroPlusMinusZero(text)) << text;
  }
}

TEST(Reports, EveryFieldComesFromItsOwnSource) {
  Options o = baseOptions('y', range(-0.1, 0.02, 11));
  Trap trap;
  trap.otherCentre = 40;
  const Calibration c = analyse(o, kLevelSteps, handMade(o, trap, 11));
  const auto json = summaryJson(c);

  // The agreement table: each method's row holds that method's own result.
  for (const auto& entry : json["agreement"]) {
    const std::string method = entry["method"];
    const auto& v = entry["stiffness"]["value"];
    if (method == "force") {
      EXPECT_EQ(v, json["forceCurve"]["fit"]["stiffness"]["value"]);
    }
    if (method == "spectrum") {
      EXPECT_EQ(v, json["spectrum"]["stiffness"]["value"]);
    }
    if (method == "drift") {
      EXPECT_EQ(v, json["drift"]["stiffness"]["value"]);
    }
    if (method == "allan") {
      EXPECT_EQ(v, json["allan"]["stiffness"]["value"]);
    }
    if (method == "equipartition") {
      EXPECT_EQ(v, json["equipartition"]["stiffness"]["value"]);
    }
  }
  ASSERT_TRUE(row(c, "spectrum").stiffness.known());
  ASSERT_TRUE(row(c, "drift").stiffness.known());
  EXPECT_NE(row(c, "spectrum").stiffness.value, row(c, "drift").stiffness.value);
  EXPECT_EQ(json["spectrum"]["stiffness"]["value"], c.spectrum.stiffness.value);
  EXPECT_EQ(json["drift"]["stiffness"]["value"], c.drift.stiffness.value);

  // force.csv: each column from its own axis.
  std::istringstream csv(forceCsv(c));
  std::string header, line;
  std::getline(csv, header);
  std::vector<std::string> names;
  for (std::istringstream h(header); std::getline(h, line, ',');) names.push_back(line);
  auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  for (const ForceLevel& l : c.levels) {
    ASSERT_TRUE(std::getline(csv, line));
    std::vector<double> cells;
    std::istringstream r(line);
    for (std::string cell; std::getline(r, cell, ',');) cells.push_back(std::stod(cell));
    EXPECT_EQ(cells[column("meanX")], l.x.mean);
    EXPECT_EQ(cells[column("seX")], l.x.standardError);
    EXPECT_EQ(cells[column("meanY")], l.y.mean);
    EXPECT_EQ(cells[column("seY")], l.y.standardError);
    EXPECT_NE(l.x.standardError, l.y.standardError);
  }

  // The escapes: +F ramps stand at 0.10 and 0.11, −F ramps at 0.14 and 0.15 in magnitude.
  const auto& directions = json["escape"]["directions"];
  ASSERT_EQ(directions.size(), 2U);
  EXPECT_EQ(directions[0]["direction"], 1);
  EXPECT_NEAR(directions[0]["force"]["value"].get<double>(), 0.105, 1e-12);
  EXPECT_EQ(directions[1]["direction"], -1);
  EXPECT_NEAR(directions[1]["force"]["value"].get<double>(), 0.145, 1e-12);
  EXPECT_NEAR(directions[0]["spread"].get<double>(), 0.01 / std::sqrt(2.0), 1e-12);
  EXPECT_EQ(directions[0]["ramps"][0]["way"], "-y");
  EXPECT_EQ(directions[1]["ramps"][0]["way"], "+y");
}

TEST(Escape, OneRampHasNoErrorAndNoneHasNoForce) {
  Options o = baseOptions('x', range(-0.01, 0.01, 3));
  o.escapeRamps = 1;
  std::vector<RunRecord> records = handMade(o, Trap{}, 2);
  records.back().escaped = false;  // the −F ramp held
  const Calibration c = analyse(o, kLevelSteps, records);
  ASSERT_EQ(c.escapes.size(), 2U);
  EXPECT_TRUE(c.escapes[0].force.known());
  EXPECT_FALSE(c.escapes[0].force.hasError());
  EXPECT_FALSE(c.escapes[1].force.known());
  EXPECT_EQ(c.escapes[1].escapedRamps, 0U);
}

TEST(LeftForGood, OnlyALeavingWithoutReturnCounts) {
  struct Case {
    const char* name;
    std::vector<double> x;
    std::size_t expected;
  };
  const Case cases[] = {
      {"stays", {0, 1, 2, 1}, 4},
      {"leaves and comes back", {0, 9, 9, 1}, 4},
      {"leaves for good", {0, 1, 9, 9}, 2},
      {"out from the start", {9, 9, 9}, 0},
      {"empty", {}, 0},
  };
  for (const Case& k : cases) {
    const std::vector<double> y(k.x.size(), 0.0);
    EXPECT_EQ(leftForGood(k.x, y, 0, 0, 5), k.expected) << k.name;
  }
}

TEST(Analyse, RefusesRecordsThatAreNotThePlansRuns) {
  const Options o = baseOptions('x', {-0.01, 0.01});
  std::vector<RunRecord> records = handMade(o, Trap{}, 1);
  records.pop_back();
  EXPECT_THROW(analyse(o, kLevelSteps, records), std::invalid_argument);
}

TEST(StepsForPrecision, AreTheErrorsSquareLawAndSaturateRatherThanWrap) {
  constexpr auto most = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    double tauInt, precision;
    std::uint64_t steps;
  };
  const Case cases[] = {
      {100, 0.1, 10000},    // τ/ε²
      {1, 0.5, 1000},       // never below a thousand
      {0.2, 0.1, 1000},     // τ below one step counts as one
      {1e19, 0.001, most},  // past any count: the caller refuses it
      {std::nan(""), 0.1, most},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stepsForPrecision(c.tauInt, c.precision), c.steps) << c.tauInt << " " << c.precision;
  }
}

TEST(PlanRuns, HoldsThenRampsPerDirection) {
  Options o = baseOptions('x', {-0.01, 0.01});
  o.escapeRamps = 3;
  const std::vector<RunRequest> runs = planRuns(o, 500);
  ASSERT_EQ(runs.size(), 2U + 1U + 6U);  // the levels, the extra zero-force run, the ramps
  EXPECT_TRUE(runs[2].recordTarget);
  EXPECT_EQ(runs[2].force, 0.0);
  for (std::size_t i = 3; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].kind, RunRequest::Kind::ramp);
    EXPECT_EQ(runs[i].direction, i < 6 ? 1 : -1);
  }
}

}  // namespace
}  // namespace lighttrap::calibration
