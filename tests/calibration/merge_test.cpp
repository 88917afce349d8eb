// The merge of calibration summaries: every field it reads checked and named, one calibration
// never pooled twice, other plans kept apart, and missing values kept missing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calibration/sweep.hpp"

namespace lighttrap::calibration {
namespace {

using Json = nlohmann::ordered_json;

/// A summary as the tool writes it, with the fields the merge reads.
MergePiece piece(const std::string& name, unsigned seed, Json force, Json drift,
                 const std::string& steps = "60000") {
  Json s = {
      {"tool", "lighttrap-calibrate"},
      {"version", "0.1"},
      {"arguments",
       {"--beams", "dual", "--width-presses", "0", "--beam-height", "0", "--axis", "x", "--forces",
        "-0.01,0,0.01", "--seed", std::to_string(seed), "--settle", "10000", "--steps", steps,
        "--block", "8"}},
      {"setup",
       {{"beams", "dual"},
        {"widthPresses", 0},
        {"beamWidth", nullptr},
        {"collimated", false},
        {"beamHeight", 0},
        {"axis", "x"},
        {"seed", seed}}},
      {"agreement",
       {{{"method", "force"}, {"stiffness", force}}, {{"method", "drift"}, {"stiffness", drift}}}}};
  return {name, s};
}
Json measured(Json value, Json error) {
  return {{"value", value}, {"error", error}};
}

struct Merged {
  bool ok;
  Json json;
  std::string table, error;
  std::vector<std::string> notes;
};
Merged mergeOf(const std::vector<MergePiece>& pieces) {
  Merged m;
  m.ok = mergeSummaries(pieces, m.json, m.table, m.notes, m.error);
  return m;
}

TEST(Merge, PoolsSeedsByInverseVarianceAndKeepsMissingValuesMissing) {
  const Merged m = mergeOf({piece("a", 1, measured(1.0, 0.1), measured(nullptr, nullptr)),
                            piece("b", 2, measured(2.0, 0.2), measured(3.0, nullptr))});
  ASSERT_TRUE(m.ok) << m.error;
  ASSERT_EQ(m.json["groups"].size(), 1U);
  const Json& g = m.json["groups"][0];
  EXPECT_EQ(g["seeds"], Json::array({1, 2}));
  EXPECT_FALSE(g["setup"].contains("seed"));
  const Json& force = g["methods"][0];
  EXPECT_EQ(force["method"], "force");
  // Weights 100 and 25: (100·1 + 25·2) / 125 = 1.2, error 1/√125.
  EXPECT_DOUBLE_EQ(force["stiffness"]["value"].get<double>(), 1.2);
  EXPECT_DOUBLE_EQ(force["stiffness"]["error"].get<double>(), 1 / std::sqrt(125.0));
  EXPECT_DOUBLE_EQ(force["scatterOverSeeds"].get<double>(), std::sqrt(0.5));
  // One value without an error bar: that value, no error, no scatter from one value.
  const Json& drift = g["methods"][1];
  EXPECT_EQ(drift["runs"], 2);
  EXPECT_EQ(drift["pooled"], 1);
  EXPECT_EQ(drift["stiffness"]["value"], 3.0);
  EXPECT_TRUE(drift["stiffness"]["error"].is_null());
  EXPECT_TRUE(drift["scatterOverSeeds"].is_null());
  // The table: missing is an empty cell, never 0.
  EXPECT_NE(m.table.find("\n0,dual,0,,false,0,x,1,drift,,\n"), std::string::npos) << m.table;
  EXPECT_NE(m.table.find("\n0,dual,0,,false,0,x,2,drift,3,\n"), std::string::npos) << m.table;
}

TEST(Merge, LeavesDoubtfulValuesOutOfThePoolAndSaysSo) {
  MergePiece a = piece("a", 1, measured(1.0, 0.1), measured(0.5, 0.05));
  MergePiece b = piece("b", 2, measured(2.0, 0.2), measured(9.0, 1e-9));
  b.summary["agreement"][1]["doubt"] = "the fitted κ never settled over the averaging times";
  a.summary["agreement"][1]["doubt"] = nullptr;
  const Merged m = mergeOf({a, b});
  ASSERT_TRUE(m.ok) << m.error;
  const Json& drift = m.json["groups"][0]["methods"][1];
  EXPECT_EQ(drift["runs"], 2);
  EXPECT_EQ(drift["pooled"], 1);
  EXPECT_DOUBLE_EQ(drift["stiffness"]["value"].get<double>(), 0.5);
  ASSERT_EQ(drift["leftOut"].size(), 1U);
  EXPECT_EQ(drift["leftOut"][0]["seed"], 2);
  ASSERT_EQ(m.notes.size(), 1U);
  EXPECT_NE(m.notes[0].find("never settled"), std::string::npos) << m.notes[0];
  // A doubt that is not a string is refused with its field's name.
  b.summary["agreement"][1]["doubt"] = 3;
  const Merged bad = mergeOf({a, b});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("agreement[1].doubt"), std::string::npos) << bad.error;
}

TEST(Merge, RefusesOneCalibrationTwice) {
  const MergePiece a = piece("a/summary.json", 5, measured(1.0, 0.1), measured(1.0, 0.1));
  MergePiece copy = a;
  copy.name = "copy/summary.json";
  for (const auto& pieces : {std::vector{a, a}, std::vector{a, copy}}) {
    const Merged m = mergeOf(pieces);
    EXPECT_FALSE(m.ok);
    EXPECT_NE(m.error.find("count it twice"), std::string::npos) << m.error;
    EXPECT_NE(m.error.find(pieces[1].name + " and a/summary.json"), std::string::npos) << m.error;
  }
}

TEST(Merge, KeepsOtherPlansAndVersionsApartAndSaysWhy) {
  MergePiece other = piece("c", 1, measured(1.0, 0.1), measured(1.0, 0.1));
  other.summary["version"] = "0.2";
  const Merged m = mergeOf({piece("a", 1, measured(1.0, 0.1), measured(1.0, 0.1)),
                            piece("b", 1, measured(1.0, 0.1), measured(1.0, 0.1), "90000"), other});
  ASSERT_TRUE(m.ok) << m.error;  // same seed, but not the same calibration
  EXPECT_EQ(m.json["groups"].size(), 3U);
  ASSERT_EQ(m.notes.size(), 2U);
  EXPECT_NE(m.notes[0].find("differ in --steps"), std::string::npos) << m.notes[0];
  EXPECT_NE(m.notes[1].find("differ in version (0.1 and 0.2)"), std::string::npos) << m.notes[1];
  // Setups alone (a sweep over widths) need no note.
  MergePiece wider = piece("d", 1, measured(1.0, 0.1), measured(1.0, 0.1));
  wider.summary["arguments"][3] = "2";
  wider.summary["setup"]["widthPresses"] = 2;
  const Merged sweep = mergeOf({piece("a", 1, measured(1.0, 0.1), measured(1.0, 0.1)), wider});
  ASSERT_TRUE(sweep.ok) << sweep.error;
  EXPECT_EQ(sweep.json["groups"].size(), 2U);
  EXPECT_TRUE(sweep.notes.empty());
}

TEST(Merge, NamesThePieceAndTheFieldOfEveryMalformedSummary) {
  struct Case {
    const char* name;
    void (*edit)(Json&);
    const char* message;
  };
  const Case cases[] = {
      {"not an object", [](Json& s) { s = Json::array({s}); },
       "the summary: an object, not an array"},
      {"other tool", [](Json& s) { s["tool"] = "x"; }, "tool: not a lighttrap-calibrate summary"},
      {"numeric tool", [](Json& s) { s["tool"] = 1; }, "tool: not a lighttrap-calibrate"},
      {"merged", [](Json& s) { s["groups"] = Json::array(); }, "groups: a merged summary"},
      {"no version", [](Json& s) { s.erase("version"); }, "version: missing"},
      {"no setup", [](Json& s) { s.erase("setup"); }, "setup: missing"},
      {"setup array", [](Json& s) { s["setup"] = Json::array(); },
       "setup: an object, not an array"},
      {"no seed", [](Json& s) { s["setup"].erase("seed"); }, "setup.seed: missing"},
      {"negative seed", [](Json& s) { s["setup"]["seed"] = -1; }, "setup.seed: not a whole number"},
      {"fraction seed", [](Json& s) { s["setup"]["seed"] = 1.5; }, "setup.seed: not a whole"},
      {"huge seed", [](Json& s) { s["setup"]["seed"] = 4294967296; }, "setup.seed: not a whole"},
      {"edited seed", [](Json& s) { s["setup"]["seed"] = 2; }, "setup.seed: does not match"},
      {"nested setup", [](Json& s) { s["setup"]["axis"] = Json::object(); },
       "setup.axis: not a plain"},
      {"no arguments", [](Json& s) { s.erase("arguments"); }, "arguments: missing"},
      {"number argument", [](Json& s) { s["arguments"][1] = 3; }, "arguments[1]: not a string"},
      {"value alone", [](Json& s) { s["arguments"][0] = "dual"; },
       "arguments[0]: 'dual' is no option"},
      {"option without value", [](Json& s) { s["arguments"].push_back("--steps"); },
       "without its value"},
      {"recorded trace",
       [](Json& s) { s["arguments"] = {"--input", "t.csv", "--seed", "1", "--block", "8"}; },
       "arguments[0]: a recorded trace's calibration (--input)"},
      {"no agreement", [](Json& s) { s.erase("agreement"); }, "agreement: missing"},
      {"agreement object", [](Json& s) { s["agreement"] = Json::object(); },
       "agreement: not an array"},
      {"empty entry", [](Json& s) { s["agreement"] = Json::array({Json::object()}); },
       "agreement[0].method: missing"},
      {"entry a number", [](Json& s) { s["agreement"][1] = 7; }, "agreement[1]: not an object"},
      {"empty method", [](Json& s) { s["agreement"][0]["method"] = ""; },
       "agreement[0].method: not a method"},
      {"method twice", [](Json& s) { s["agreement"][1]["method"] = "force"; },
       "agreement[1].method: 'force' a second time"},
      {"no stiffness", [](Json& s) { s["agreement"][0].erase("stiffness"); },
       "agreement[0].stiffness: missing"},
      {"no value", [](Json& s) { s["agreement"][0]["stiffness"].erase("value"); },
       "agreement[0].stiffness.value: missing"},
      {"text value", [](Json& s) { s["agreement"][0]["stiffness"]["value"] = "1"; },
       "agreement[0].stiffness.value: a number or null, not a string"},
      {"bool error", [](Json& s) { s["agreement"][1]["stiffness"]["error"] = true; },
       "agreement[1].stiffness.error: a number or null, not true or false"},
      {"negative error", [](Json& s) { s["agreement"][1]["stiffness"]["error"] = -0.1; },
       "agreement[1].stiffness.error: negative"},
      // Numbers whose squares or sums would overflow the pooling.
      {"huge value", [](Json& s) { s["agreement"][0]["stiffness"]["value"] = 1e300; },
       "agreement[0].stiffness.value: beyond 1e100"},
      {"tiny error", [](Json& s) { s["agreement"][0]["stiffness"]["error"] = 1e-200; },
       "agreement[0].stiffness.error: outside 1e-100 to 1e100"},
  };
  for (const Case& c : cases) {
    MergePiece bad = piece("dir/summary.json", 1, measured(1.0, 0.1), measured(1.0, 0.1));
    c.edit(bad.summary);
    const Merged m =
        mergeOf({piece("good/summary.json", 7, measured(1.0, 0.1), measured(1.0, 0.1)), bad});
    EXPECT_FALSE(m.ok) << c.name;
    EXPECT_EQ(m.error.rfind("dir/summary.json: ", 0), 0U) << c.name << ": " << m.error;
    EXPECT_NE(m.error.find(c.message), std::string::npos) << c.name << ": " << m.error;
  }
}

TEST(Merge, ParsesOnlyJsonWithinItsSize) {
  MergePiece p{"x/summary.json", {}};
  std::string error;
  EXPECT_FALSE(parseSummary("{\"tool\": ", p, error));
  EXPECT_EQ(error, "x/summary.json: not JSON (at byte 10)");
  EXPECT_FALSE(parseSummary(std::string(kMaxSummaryBytes + 1, ' '), p, error));
  EXPECT_NE(error.find("larger than 64 MB"), std::string::npos) << error;
  // A number past a double is refused, never pooled as infinity.
  std::string text = piece("x", 1, measured(1.0, 0.1), measured(1.0, 0.1)).summary.dump();
  text.replace(text.find("1.0"), 3, "1e999");
  EXPECT_FALSE(parseSummary(text, p, error));
  EXPECT_EQ(error, "x/summary.json: a number beyond the range of a double");
}

TEST(Merge, QuotesTheTableAndTheShellWords) {
  MergePiece p = piece("a", 1, measured(1.0, 0.1), measured(1.0, 0.1));
  p.summary["agreement"][0]["method"] = "force, \"fit\"";
  const Merged m = mergeOf({p});
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_NE(m.table.find(",\"force, \"\"fit\"\"\",1,"), std::string::npos) << m.table;

  Options o;
  o.plan = true;
  o.out = "my runs/it's $(here)";
  o.forces = {0};
  o.planWidthPresses = {0};
  const auto lines = planCommands("a=b/lighttrap-calibrate", o);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].rfind("'a=b/lighttrap-calibrate' ", 0), 0U) << lines[0];
  EXPECT_NE(lines[0].find(" --out 'my runs/it'\\''s $(here)/w0-s1'"), std::string::npos)
      << lines[0];
  o.out = "sweep//";
  EXPECT_NE(planCommands("t", o)[0].find(" --out sweep/w0-s1"), std::string::npos);
}

}  // namespace
}  // namespace lighttrap::calibration
