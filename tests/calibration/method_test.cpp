// The calibration method end to end on hand-made records and truth-known traces: the flags, the
// fields of summary.json, the CSV tables and the text report against values worked out here
// from the records themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/analysis.hpp"
#include "calibration/plots.hpp"
#include "calibration/reports.hpp"
#include "estimators/drift.hpp"
#include "estimators/format.hpp"
#include "estimators/missing.hpp"
#include "hand_made.hpp"

namespace lighttrap::calibration {
namespace {

using namespace hand_made;  // NOLINT(google-build-using-namespace): the records of every case

/// A CSV table as text cells, its header first.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::size_t column(const std::string& name) const {
    const auto at = std::find(header.begin(), header.end(), name);
    if (at == header.end()) throw std::runtime_error("no column " + name);
    return static_cast<std::size_t>(at - header.begin());
  }
  double number(std::size_t row, const std::string& name) const {
    const std::string& cell = rows.at(row).at(column(name));
    return cell.empty() ? estimators::missing : std::stod(cell);
  }
};

Table parseCsv(const std::string& text) {
  Table t;
  std::istringstream in(text);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t comma = line.find(','); comma != std::string::npos;
         comma = line.find(',', start)) {
      cells.push_back(line.substr(start, comma - start));
      start = comma + 1;
    }
    cells.push_back(line.substr(start));
    if (first) {
      t.header = cells;
      first = false;
    } else {
      t.rows.push_back(cells);
    }
  }
  return t;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

double meanOf(const std::vector<double>& x, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += x[i];
  return s / static_cast<double>(to - from);
}

double varianceOf(const std::vector<double>& x, std::size_t from, std::size_t to) {
  const double m = meanOf(x, from, to);
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += (x[i] - m) * (x[i] - m);
  return s / static_cast<double>(to - from);
}

std::size_t zeroIndex(const Options& o) {
  return static_cast<std::size_t>(std::find(o.forces.begin(), o.forces.end(), 0.0) -
                                  o.forces.begin());
}

const char* const kFluctuationMethods[] = {"spectrum", "drift", "allan", "equipartition"};

TEST(CrossMethodFlags, RaisedWhereAMethodDisagreesWithTheReferenceAndQuoteTheDistance) {
  // The zero-force trace relaxes by 0.9 per step: every fluctuation method reads −ln 0.9.
  const double kappa = -std::log(0.9);
  struct Case {
    const char* name;
    double levelKappa;
    bool raised;
  };
  const Case cases[] = {
      {"levels of the same trap", kappa, false},
      {"levels of a trap ninety times softer", 0.0012, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Options o = baseOptions('x', range(-0.025, 0.005, 11));
    Trap trap;
    trap.kappaNegative = trap.kappaPositive = k.levelKappa;
    trap.levelSd = 1;
    const Calibration c = analyse(o, kLevelSteps, handMade(o, trap, 21));
    const auto json = summaryJson(c);
    const std::string text = summaryText(c);
    const Agreement& force = row(c, "force");
    ASSERT_TRUE(force.stiffness.hasError());
    EXPECT_NEAR(force.stiffness.value, k.levelKappa, 4 * force.stiffness.error);
    for (const char* method : kFluctuationMethods) {
      SCOPED_TRACE(method);
      const Agreement& a = row(c, method);
      ASSERT_TRUE(a.stiffness.hasError());
      EXPECT_NEAR(a.stiffness.value, kappa, 4 * a.stiffness.error);
      const double sigma = std::abs(a.stiffness.value - force.stiffness.value) /
                           std::hypot(a.stiffness.error, force.stiffness.error);
      EXPECT_NEAR(a.sigmaFromForce, sigma, 1e-12 * sigma);
      const Flag& f = flag(c, std::string("force vs ") + method);
      EXPECT_EQ(f.raised, k.raised);
      EXPECT_EQ(f.detail, (k.raised ? "differ by " : "agree within ") +
                              estimators::formatValue(sigma, 3) +
                              " σ (limit 3 σ; from independent runs)");
      EXPECT_TRUE(contains(
          text, std::string(k.raised ? "[!] " : "[ ] ") + "force vs " + method + ": " + f.detail))
          << text;
      bool inJson = false;
      for (const auto& entry : json["agreement"]) {
        if (entry["method"] != method) continue;
        inJson = true;
        EXPECT_EQ(entry["sigmaFromReference"].get<double>(), a.sigmaFromForce);
      }
      EXPECT_TRUE(inJson);
      for (const auto& entry : json["flags"]) {
        if (entry["name"] == f.name) {
          EXPECT_EQ(entry["raised"], k.raised);
        }
      }
    }
  }
}

TEST(CrossMethodFlags, ATraceIsComparedWithItsSpectrum) {
  // Detector noise as large as the jitter: over one sample the drift reads it as relaxation.
  std::vector<double> x = sampledTrap(0.02, 0.02, 1, 1 << 15, 8);
  std::mt19937_64 random(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (double& v : x) v += noise(random);
  Options o;
  o.input = "synthetic";
  o.driftLag = 1;
  const Calibration c = analyseTrace(o, x, "x");
  const Flag& f = flag(c, "spectrum vs drift");
  EXPECT_TRUE(f.raised) << f.detail;
  EXPECT_TRUE(contains(f.detail, "differ by ")) << f.detail;
  for (const Flag& g : c.flags) EXPECT_FALSE(g.name.starts_with("force vs")) << g.name;
}

TEST(CrossMethodFlags, EachSaysWhatItSharesWithTheSpectrum) {
  Options o;
  o.input = "synthetic";
  const Calibration c = analyseTrace(o, sampledTrap(0.02, 0.02, 1, 1 << 16, 8), "x");
  // Each check says what it shares with the spectrum, and so how loose it is.
  struct Shared {
    const char* check;
    const char* says;
  };
  for (const Shared& k :
       {Shared{"spectrum vs drift", "they share one trace, so their difference scatters less"},
        Shared{"spectrum vs allan", "they share one trace, so their difference scatters less"},
        Shared{"spectrum vs equipartition",
               "the spectrum's D, and the spectrum's variance is the "
               "trace's over the fit range"}}) {
    const Flag& g = flag(c, k.check);
    EXPECT_TRUE(g.checked) << k.check << ": " << g.detail;
    EXPECT_TRUE(contains(g.detail, k.says)) << k.check << ": " << g.detail;
    EXPECT_TRUE(contains(g.detail, "a loose check")) << k.check << ": " << g.detail;
  }
}

TEST(Stationarity, EitherHalfShiftedOrRescaledRaisesTheFlag) {
  struct Case {
    const char* name;
    bool secondHalf;
    double shift, scale;  // in standard deviations, and of the deviations
    bool raised;
  };
  const Case cases[] = {
      {"stationary", true, 0, 1, false},           {"second half shifted", true, 1.5, 1, true},
      {"first half shifted", false, 1.5, 1, true}, {"second half wider", true, 0, 2, true},
      {"first half wider", false, 0, 2, true},
  };
  const double kappa = 0.05, diffusion = 0.05;  // variance 1
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<double> x = sampledTrap(kappa, diffusion, 1, 8192, 4);
    const std::size_t half = x.size() / 2;
    for (std::size_t i = k.secondHalf ? half : 0; i < (k.secondHalf ? x.size() : half); ++i) {
      x[i] = 3.0 + (x[i] - 3.0) * k.scale + k.shift;
    }
    Options o;
    o.input = "synthetic";
    const Calibration c = analyseTrace(o, x, "x");
    const estimators::HalvesComparison& h = c.jitter.halves;
    const double shift = meanOf(x, half, x.size()) - meanOf(x, 0, half);
    const double ratio = varianceOf(x, half, x.size()) / varianceOf(x, 0, half);
    EXPECT_NEAR(h.meanShift, shift, 1e-9);
    EXPECT_NEAR(h.varianceRatio, ratio, 1e-9 * ratio);
    EXPECT_EQ(h.meanShiftSigma > 0, shift > 0);
    EXPECT_EQ(h.varianceRatioSigma > 0, ratio > 1);
    const Flag& f = flag(c, "stationarity");
    EXPECT_EQ(f.raised, k.raised) << f.detail;
    EXPECT_TRUE(contains(f.detail, k.raised ? "beyond 3 σ" : "within 3 σ")) << f.detail;
    const auto json = summaryJson(c)["jitter"]["halves"];
    EXPECT_EQ(json["meanShift"].get<double>(), h.meanShift);
    EXPECT_EQ(json["meanShiftSigma"].get<double>(), h.meanShiftSigma);
    EXPECT_EQ(json["varianceRatio"].get<double>(), h.varianceRatio);
    EXPECT_EQ(json["varianceRatioSigma"].get<double>(), h.varianceRatioSigma);
  }
}

TEST(Escape, TheForceIsTheRampsMeanWithTheirSpreadOverRootN) {
  Options o = baseOptions('x', range(-0.01, 0.01, 3));
  o.escapeRamps = 3;
  std::vector<RunRecord> records = handMade(o, Trap{}, 2);
  records.back().escaped = false;  // the last −F ramp held
  const Calibration c = analyse(o, kLevelSteps, records);
  struct Expect {
    int direction;
    std::size_t escaped;
    double first, mean, spread;
  };
  // +F ramps left at 0.10, 0.11, 0.12; −F ramps at 0.14 and 0.15, the third held.
  const Expect expects[] = {{1, 3, 0.10, 0.11, 0.01}, {-1, 2, 0.14, 0.145, 0.01 / std::sqrt(2.0)}};
  const auto json = summaryJson(c)["escape"]["directions"];
  const std::string text = summaryText(c);
  ASSERT_EQ(c.escapes.size(), 2U);
  for (std::size_t d = 0; d < 2; ++d) {
    const Expect& e = expects[d];
    SCOPED_TRACE(e.direction);
    const Escape& escape = c.escapes[d];
    const double error = e.spread / std::sqrt(static_cast<double>(e.escaped));
    EXPECT_EQ(escape.direction, e.direction);
    EXPECT_EQ(escape.escapedRamps, e.escaped);
    EXPECT_NEAR(escape.force.value, e.mean, 1e-12);
    EXPECT_NEAR(escape.spread, e.spread, 1e-12);
    EXPECT_NEAR(escape.force.error, error, 1e-12);
    EXPECT_EQ(json[d]["direction"], e.direction);
    EXPECT_EQ(json[d]["rampRate"].get<double>(), o.rampRate);
    EXPECT_EQ(json[d]["escapedRamps"], e.escaped);
    EXPECT_EQ(json[d]["force"]["value"].get<double>(), escape.force.value);
    EXPECT_EQ(json[d]["force"]["error"].get<double>(), escape.force.error);
    EXPECT_EQ(json[d]["spread"].get<double>(), escape.spread);
    const auto& ramps = json[d]["ramps"];
    ASSERT_EQ(ramps.size(), 3U);
    for (std::size_t k = 0; k < 3; ++k) {
      const bool left = k < e.escaped;
      EXPECT_EQ(ramps[k]["escaped"], left);
      if (!left) {
        for (const char* key : {"forceX", "forceY", "rampSteps", "dx", "dy", "way"}) {
          EXPECT_TRUE(ramps[k][key].is_null()) << key;
        }
        continue;
      }
      EXPECT_NEAR(ramps[k]["forceX"].get<double>(), e.direction * (e.first + 0.01 * k), 1e-12);
      EXPECT_EQ(ramps[k]["forceY"].get<double>(), 0.0);
      EXPECT_EQ(ramps[k]["rampSteps"], 1000 + k);
      EXPECT_EQ(ramps[k]["dx"].get<double>(), -e.direction * 170.0);
      EXPECT_EQ(ramps[k]["way"], e.direction > 0 ? "-x" : "+x");
    }
    const std::string line = std::string("  direction ") + (e.direction > 0 ? "+" : "-") + ": " +
                             std::to_string(e.escaped) + " of 3 ramps left, |F| = " +
                             estimators::formatMeasured(e.mean, error) + " (spread " +
                             estimators::formatValue(e.spread, 2) + ")";
    EXPECT_TRUE(contains(text, line)) << line << "\n" << text;
  }
  EXPECT_TRUE(contains(text, "; along -x after 1000 steps; along -x after 1001 steps")) << text;
  EXPECT_TRUE(contains(text, "; held up to 0.5\n")) << text;
}

/// A trap sampled at 1 kHz: κ = 40 per second, D = 2.5 µm²/s, corner f_c = κ/2π ≈ 6.4 Hz.
constexpr double kKappa = 40, kDiffusion = 2.5, kRate = 1000;
constexpr std::size_t kSamples = std::size_t{1} << 14;

TEST(RecordedTraceUnits, GivenRangesAreInTheSampleRatesUnits) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> exclude;
    std::optional<std::pair<double, double>> fitRange;
    const char* model = "auto";
  };
  const Case cases[] = {
      {"an excluded band", {{100, 200}}, {}},
      {"two excluded bands", {{100, 200}, {300.5, 301}}, {}},
      {"a fit range", {}, std::pair{1.0, 30.0}},
      // A block averaging bins from both sides of the band has its frequency inside it.
      {"a band inside the fit range", {{10.0, 10.4}}, std::pair{1.0, 30.0}},
      {"a band inside the Lorentzian's range", {{10.0, 10.4}}, std::pair{1.0, 30.0}, "lorentzian"},
  };
  const std::vector<double> x = sampledTrap(kKappa, kDiffusion, kRate, kSamples, 6);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Options o;
    o.input = "synthetic";
    o.sampleRate = kRate;
    o.excludeFrequencies = k.exclude;
    o.spectrumModel = k.model;
    if (k.fitRange) {
      o.fitMinFrequency = k.fitRange->first;
      o.fitMaxFrequency = k.fitRange->second;
    }
    const Calibration c = analyseTrace(o, x, "x");
    ASSERT_TRUE(c.spectrum.lines.empty());
    // The periodogram's bins lie at k·f_s/N: count those the bands hold.
    std::size_t left = kSamples / 2;
    for (const auto& [low, high] : k.exclude) {
      for (std::size_t b = 1; b <= kSamples / 2; ++b) {
        const double f = static_cast<double>(b) * kRate / static_cast<double>(kSamples);
        left -= f >= low && f <= high;
      }
    }
    const Table csv = parseCsv(spectrumCsv(c));
    EXPECT_EQ(csv.rows.size(), left / o.binsPerBlock);
    const auto json = summaryJson(c)["spectrum"];
    ASSERT_EQ(json["userExcluded"].size(), k.exclude.size());
    const std::string text = summaryText(c);
    for (std::size_t r = 0; r < k.exclude.size(); ++r) {
      EXPECT_EQ(json["userExcluded"][r][0].get<double>(), k.exclude[r].first);
      EXPECT_EQ(json["userExcluded"][r][1].get<double>(), k.exclude[r].second);
      EXPECT_TRUE(contains(text, "; " + estimators::formatValue(k.exclude[r].first, 4) + "–" +
                                     estimators::formatValue(k.exclude[r].second, 4) +
                                     " excluded as asked"))
          << text;
    }
    EXPECT_EQ(json["fitRange"]["given"], k.fitRange.has_value());
    if (k.fitRange) {
      EXPECT_NEAR(json["fitRange"]["min"].get<double>(), k.fitRange->first, 1e-12);
      EXPECT_NEAR(json["fitRange"]["max"].get<double>(), k.fitRange->second, 1e-12);
      std::size_t inside = 0, straddling = 0;
      for (std::size_t r = 0; r < csv.rows.size(); ++r) {
        const double f = csv.number(r, "frequency");
        const bool gap = std::any_of(k.exclude.begin(), k.exclude.end(),
                                     [&](const auto& e) { return f >= e.first && f <= e.second; });
        const bool fitted = f >= k.fitRange->first && f <= k.fitRange->second && !gap;
        inside += fitted;
        straddling += gap;
        EXPECT_EQ(csv.number(r, "fitted"), fitted) << f;
      }
      EXPECT_EQ(json["points"], inside);
      EXPECT_EQ(straddling > 0, !k.exclude.empty());
    }
    // The fit still finds the trap, whatever was left out.
    ASSERT_TRUE(c.spectrum.stiffness.hasError());
    EXPECT_NEAR(c.spectrum.stiffness.value, kKappa, 4 * c.spectrum.stiffness.error);
  }
}

TEST(RecordedTraceUnits, TheSpectrumTableIsPerTimeUnitAndSumsToTheVariance) {
  const std::vector<double> x = sampledTrap(kKappa, kDiffusion, kRate, kSamples, 6);
  Options o;
  o.input = "synthetic";
  o.sampleRate = kRate;
  const Calibration c = analyseTrace(o, x, "x");
  ASSERT_TRUE(c.spectrum.lines.empty());
  const Table csv = parseCsv(spectrumCsv(c));
  ASSERT_EQ(csv.rows.size(), kSamples / 2 / 8);
  const double df = kRate / static_cast<double>(kSamples);  // a bin's width in Hz
  // A block's frequency is the mean of its eight bins'.
  EXPECT_NEAR(csv.number(0, "frequency"), 4.5 * df, 1e-9);
  EXPECT_NEAR(csv.number(csv.rows.size() - 1, "frequency"), (kSamples / 2 - 3.5) * df, 1e-9);
  // A one-sided density per hertz: over every bin it sums to the trace's variance.
  double total = 0;
  for (std::size_t r = 0; r < csv.rows.size(); ++r) {
    const double p = csv.number(r, "power");
    total += p * 8 * df;
    EXPECT_NEAR(csv.number(r, "error"), p / std::sqrt(8.0), 1e-12 * p);
    EXPECT_TRUE(std::isnan(csv.number(r, "targetPower")));
  }
  const double variance = varianceOf(x, 0, x.size());
  EXPECT_NEAR(total, variance, 1e-9 * variance);
  // The fitted Lorentzian near the plateau is the trap's D/(π²(f_c² + f²)) per hertz.
  const double fc = kKappa / (2 * std::numbers::pi);
  const auto json = summaryJson(c)["spectrum"];
  for (std::size_t r = 0; r < csv.rows.size(); ++r) {
    const double f = csv.number(r, "frequency");
    const double expected = kDiffusion / (std::numbers::pi * std::numbers::pi * (fc * fc + f * f));
    if (f < 2 * fc) {
      EXPECT_NEAR(csv.number(r, "lorentzian"), expected, 0.15 * expected) << f;
    }
    EXPECT_EQ(csv.number(r, "fitted"), f >= json["fitRange"]["min"].get<double>() &&
                                           f <= json["fitRange"]["max"].get<double>());
  }
  // The raw trace's time in the sample rate's unit.
  const Table trace = parseCsv(traceCsv("x", x, kRate));
  ASSERT_EQ(trace.rows.size(), x.size());
  EXPECT_EQ(trace.header, (std::vector<std::string>{"time", "x"}));
  EXPECT_NEAR(trace.number(250, "time"), 0.25, 1e-15);
  EXPECT_EQ(trace.number(250, "x"), x[250]);
}

TEST(Report, QuotesEachMeasurementTimeForItsOwnPrecision) {
  const std::vector<double> x = sampledTrap(kKappa, kDiffusion, kRate, kSamples, 6);
  Options o;
  o.input = "synthetic";
  o.sampleRate = kRate;
  const Calibration c = analyseTrace(o, x, "x");
  const AllanResult& a = c.allan;
  ASSERT_TRUE(a.stiffness.hasError());
  // Errors fall as one over the root of the time measured.
  const double duration = static_cast<double>(kSamples) / kRate;
  const double relative = a.stiffness.error / a.stiffness.value;
  EXPECT_NEAR(a.timeFor5Percent, duration * std::pow(relative / 0.05, 2), 1e-9 * a.timeFor5Percent);
  EXPECT_NEAR(a.timeFor1Percent, duration * std::pow(relative / 0.01, 2), 1e-9 * a.timeFor1Percent);
  const auto json = summaryJson(c)["allan"];
  EXPECT_EQ(json["timeFor5Percent"].get<double>(), a.timeFor5Percent);
  EXPECT_EQ(json["timeFor1Percent"].get<double>(), a.timeFor1Percent);
  const std::string text = summaryText(c);
  const std::string line = "for 5 % on κ measure " + estimators::formatValue(a.timeFor5Percent, 2) +
                           ", for 1 % " + estimators::formatValue(a.timeFor1Percent, 2) +
                           " time units\n";
  EXPECT_TRUE(contains(text, line)) << line << "\n" << text;
}

TEST(Drift, ReportsTheFitAtTheLagItNames) {
  const std::vector<double> x = sampledTrap(kKappa, kDiffusion, kRate, kSamples, 9);
  struct Case {
    const char* name;
    std::optional<std::uint64_t> lag;
  };
  const Case cases[] = {{"chosen", {}}, {"given", 37}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Options o;
    o.input = "synthetic";
    o.sampleRate = kRate;
    o.driftLag = k.lag;
    const Calibration c = analyseTrace(o, x, "x");
    const auto json = summaryJson(c)["drift"];
    const std::size_t lag = json["lag"];
    if (k.lag) {
      EXPECT_EQ(lag, *k.lag);
    }
    const estimators::DriftFit atLag = estimators::fitDriftAtLag(x, lag);
    ASSERT_TRUE(atLag.valid);
    EXPECT_NEAR(json["stiffness"]["value"].get<double>(), atLag.rate * kRate,
                1e-12 * atLag.rate * kRate);
    if (k.lag) {
      EXPECT_NEAR(json["stiffness"]["error"].get<double>(), atLag.rateError * kRate,
                  1e-12 * atLag.rateError * kRate);
      EXPECT_EQ(json["errorFrom"], "the fit at the lag given");
    } else {
      // A chosen lag's error sees the choice: the jackknife over 32 blocks, each left out in
      // turn and the lag chosen again.
      const std::size_t n = x.size();
      std::vector<double> replicates;
      for (std::size_t b = 0; b < 32; ++b) {
        std::vector<double> rest(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(b * n / 32));
        rest.insert(rest.end(), x.begin() + static_cast<std::ptrdiff_t>((b + 1) * n / 32), x.end());
        replicates.push_back(estimators::estimateDrift(rest, kRate).stiffness);
      }
      double mean = 0, squares = 0;
      for (double r : replicates) mean += r / 32;
      for (double r : replicates) squares += (r - mean) * (r - mean);
      const double jackknife = std::sqrt(31.0 / 32 * squares);
      EXPECT_NEAR(json["stiffness"]["error"].get<double>(), jackknife, 1e-12 * jackknife);
      EXPECT_EQ(json["errorFrom"],
                "a jackknife over 32 blocks of the trace, the lag chosen again without each");
      EXPECT_TRUE(contains(summaryText(c), "  its error from a jackknife over 32 blocks"));
    }
    EXPECT_EQ(json["restPoint"].get<double>(), atLag.restPoint);
    EXPECT_EQ(json["noiseVariance"].get<double>(), atLag.noiseVariance);
    EXPECT_EQ(json["lagChosen"], !k.lag);
    if (k.lag) {
      EXPECT_TRUE(json["lagSettled"].is_null());
      EXPECT_TRUE(json["scan"].empty());
    } else {
      EXPECT_TRUE(json["lagSettled"].get<bool>());
      // The scan holds the chosen lag, and its row is the fit reported.
      std::size_t found = 0;
      for (const auto& entry : json["scan"]) {
        const estimators::DriftFit f = estimators::fitDriftAtLag(x, entry["lag"]);
        EXPECT_EQ(entry["ratePerSample"]["value"].get<double>(), f.rate);
        EXPECT_EQ(entry["ratePerSample"]["error"].get<double>(), f.rateError);
        if (entry["lag"] == lag) ++found;
      }
      EXPECT_EQ(found, 1U);
    }
    EXPECT_TRUE(contains(row(c, "drift").restsOn, "over " + std::to_string(lag) + " samples"));
    EXPECT_TRUE(
        contains(summaryText(c),
                 "Drift against position over " + std::to_string(lag) + " samples (" +
                     (k.lag ? "given" : "chosen where the apparent rate settled") + "): κ = " +
                     estimators::formatMeasured(c.drift.stiffness.value, c.drift.stiffness.error)));
    EXPECT_NEAR(c.drift.stiffness.value, kKappa, 4 * c.drift.stiffness.error);
  }
}

TEST(ForceFit, SingleBeamMeanSlopeErrorIsHonestWhenTheRestLevelIsUncertainToo) {
  // With the zero-force level as uncertain as the others, the two sides' slopes share much of
  // its error: their covariance decides the mean slope's.
  Options o = baseOptions('x', range(-0.025, 0.005, 11));
  o.setup.dualBeams = false;
  Trap trap;
  trap.kappaNegative = 0.0010;
  trap.kappaPositive = 0.0015;
  trap.levelSd = 40;
  const int seeds = 48;
  std::vector<double> kappas;
  double quoted = 0;
  for (int seed = 1; seed <= seeds; ++seed) {
    std::vector<RunRecord> records = handMade(o, trap, static_cast<std::uint64_t>(seed));
    std::mt19937_64 random(static_cast<std::uint64_t>(1000 + seed));
    records[zeroIndex(o)].beadX = whiteTrace(0, trap.levelSd, kLevelSteps, random);
    const Calibration c = analyse(o, kLevelSteps, records);
    ASSERT_TRUE(c.force.twoSided);
    ASSERT_TRUE(c.force.stiffness.hasError());
    kappas.push_back(c.force.stiffness.value);
    quoted += c.force.stiffness.error / seeds;
  }
  double mean = 0, scatter = 0;
  for (double k : kappas) mean += k / seeds;
  for (double k : kappas) scatter += (k - mean) * (k - mean) / (seeds - 1);
  scatter = std::sqrt(scatter);
  EXPECT_NEAR(mean, 2 / (1 / 0.0010 + 1 / 0.0015), 3 * scatter / std::sqrt(double{seeds}));
  // With the covariance's sign turned the quoted error is about twice the scatter.
  EXPECT_GT(quoted / scatter, 0.75);
  EXPECT_LT(quoted / scatter, 1.33);
}

TEST(Spectrum, FittedBelowHalfTheKneeAndWithinFiveCornerFrequencies) {
  // The bead's spectrum follows its target's up to where detector noise on the target (a stand-in
  // for the speed limit's filtering) lifts the target above it.
  struct Case {
    const char* name;
    double targetNoise;
    bool kneeBinds;
  };
  const Case cases[] = {
      {"a knee below ten corner frequencies", 0.6, true},
      {"no knee", 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Options o = baseOptions('x', range(-0.01, 0.01, 3));
    std::vector<RunRecord> records = handMade(o, Trap{}, 5);
    RunRecord& zero = records[zeroIndex(o)];
    std::mt19937_64 random(8);
    std::normal_distribution<double> noise(0.0, 1.0);
    zero.targetX = zero.beadX;
    for (double& v : zero.targetX) v += k.targetNoise * noise(random);
    zero.targetY = zero.beadY;
    const Calibration c = analyse(o, kLevelSteps, records);
    const SpectrumResult& s = c.spectrum;
    ASSERT_TRUE(s.fit.valid);
    ASSERT_TRUE(s.cornerFrequency.known());
    EXPECT_LE(s.fit.fitMax, s.knee / 2);
    EXPECT_LE(s.fit.fitMax, 5 * s.fit.cornerFrequency * 1.1);
    if (k.kneeBinds) {
      EXPECT_LT(s.knee, 0.1);
      EXPECT_EQ(s.fit.fitMax, s.knee / 2);
    } else {
      EXPECT_EQ(s.knee, s.bead.frequency.back());
      EXPECT_NEAR(s.fit.fitMax, 5 * s.fit.cornerFrequency, 0.1 * s.fit.fitMax);
    }
    const auto json = summaryJson(c)["spectrum"];
    EXPECT_EQ(json["speedLimitKnee"].get<double>(), s.knee);
    EXPECT_EQ(json["fitRange"]["max"].get<double>(), s.fit.fitMax);
    EXPECT_FALSE(json["fitRange"]["given"].get<bool>());
    EXPECT_TRUE(contains(summaryText(c),
                         "  speed-limit knee " + estimators::formatValue(s.knee, 4) +
                             " cycles/step\n  fitted " + estimators::formatValue(s.fit.fitMin, 4) +
                             " to " + estimators::formatValue(s.fit.fitMax, 4) + " (chosen, "));
    EXPECT_NEAR(s.stiffness.value, -std::log(0.9), 4 * s.stiffness.error);
  }
}

TEST(Plots, TheSpectrumIsDrawnInTheTablesUnits) {
  const std::vector<double> x = sampledTrap(kKappa, kDiffusion, kRate, kSamples, 6);
  Options o;
  o.input = "synthetic";
  o.sampleRate = kRate;
  const Calibration c = analyseTrace(o, x, "x");
  const Table csv = parseCsv(spectrumCsv(c));
  const SpectrumFigure figure = spectrumFigure(c);
  ASSERT_GT(figure.logFrequency.size(), 20U);
  ASSERT_EQ(figure.logPower.size(), figure.logFrequency.size());
  EXPECT_TRUE(figure.logTarget.empty());
  // The lowest blocks are a decade apart in log f: each is a point of its own.
  for (std::size_t r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    EXPECT_NEAR(figure.logFrequency[r], std::log10(csv.number(r, "frequency")), 1e-9);
    EXPECT_NEAR(figure.logPower[r], std::log10(csv.number(r, "power")), 1e-9);
    const double e = csv.number(r, "error");
    EXPECT_NEAR(figure.logHigh[r], std::log10(csv.number(r, "power") + e), 1e-9);
    // Against the model the calibration took (for a trace, chosen among the detector models).
    EXPECT_NEAR(figure.residual[r], (csv.number(r, "power") - csv.number(r, "model")) / e, 1e-6);
  }
  // The whole frame spans the table's frequencies; the curve is the table's Lorentzian.
  EXPECT_LT(figure.frameLow, std::log10(csv.number(0, "frequency")));
  EXPECT_GT(figure.frameHigh, std::log10(csv.number(csv.rows.size() - 1, "frequency")));
  const double fc = kKappa / (2 * std::numbers::pi);
  for (std::size_t i = 0; i < figure.curveLogFrequency.size(); ++i) {
    const double f = std::pow(10.0, figure.curveLogFrequency[i]);
    if (f > 2 * fc) continue;
    const double expected = kDiffusion / (std::numbers::pi * std::numbers::pi * (fc * fc + f * f));
    EXPECT_NEAR(std::pow(10.0, figure.curveLogPower[i]), expected, 0.15 * expected) << f;
  }
  EXPECT_NEAR(figure.cornerLogFrequency, std::log10(fc), 0.05);
  const auto range = summaryJson(c)["spectrum"]["fitRange"];
  EXPECT_NEAR(figure.shadeHigh, std::log10(range["max"].get<double>()), 1e-9);
  EXPECT_NEAR(figure.shadeLow, figure.frameLow, 1e-12);  // fitted from the lowest frequency
}

std::vector<std::string> keysOf(const nlohmann::ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  return keys;
}

using Keys = std::vector<std::string>;

/// A measured value as the summary holds it.
void expectMeasured(const nlohmann::ordered_json& j, const Measured& m, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(keysOf(j), (Keys{"value", "error"}));
  if (m.known()) {
    EXPECT_EQ(j["value"].get<double>(), m.value);
  } else {
    EXPECT_TRUE(j["value"].is_null());
  }
  if (m.hasError()) {
    EXPECT_EQ(j["error"].get<double>(), m.error);
  } else {
    EXPECT_TRUE(j["error"].is_null());
  }
}

TEST(Summary, EveryFieldOfAModelCalibrationIsItsResult) {
  Options o = baseOptions('x', range(-0.02, 0.01, 5));
  Trap trap;
  trap.kappaNegative = trap.kappaPositive = -std::log(0.9);
  trap.levelSd = 1;
  trap.otherCentre = 2;
  std::vector<RunRecord> records = handMade(o, trap, 31);
  const std::size_t zero = zeroIndex(o);
  for (std::size_t i = 0; i < o.forces.size(); ++i) {
    records[i].limitedX = 64 * i;
    records[i].forceY = 0.001 * static_cast<double>(i);  // as the state might hold it
  }
  const Calibration c = analyse(o, kLevelSteps, records);
  const auto j = summaryJson(c);
  EXPECT_EQ(keysOf(j),
            (Keys{"tool", "version", "arguments", "setup", "units", "steps", "beadRadius",
                  "agreement", "flags", "forceCurve", "jitter", "equipartition", "harmonicity",
                  "spectrum", "drift", "noise", "allan", "escape"}));
  EXPECT_EQ(j["tool"], "lighttrap-calibrate");
  EXPECT_EQ(j["arguments"], canonicalArguments(o));
  EXPECT_EQ(j["setup"]["axis"], "x");
  EXPECT_EQ(j["setup"]["seed"], o.seed);
  EXPECT_EQ(j["setup"]["beams"], "dual");
  EXPECT_EQ(j["steps"]["perLevel"], kLevelSteps);
  EXPECT_EQ(j["steps"]["settle"], o.settle);
  EXPECT_EQ(j["beadRadius"].get<double>(), kRadius);

  // The agreement table, its rows in the summary and in the text.
  const std::string text = summaryText(c);
  ASSERT_EQ(j["agreement"].size(), c.agreement.size());
  for (std::size_t i = 0; i < c.agreement.size(); ++i) {
    const Agreement& a = c.agreement[i];
    SCOPED_TRACE(a.method);
    EXPECT_EQ(j["agreement"][i]["method"], a.method);
    expectMeasured(j["agreement"][i]["stiffness"], a.stiffness, "agreement");
    EXPECT_EQ(j["agreement"][i]["restsOn"], a.restsOn);
    char name[32];
    std::snprintf(name, sizeof name, "  %-14s ", a.method.c_str());
    EXPECT_TRUE(
        contains(text, name + estimators::formatMeasured(a.stiffness.value, a.stiffness.error) +
                           "   (" + a.restsOn + ")\n"))
        << text;
  }
  ASSERT_EQ(j["flags"].size(), c.flags.size());
  for (std::size_t i = 0; i < c.flags.size(); ++i) {
    EXPECT_EQ(j["flags"][i]["name"], c.flags[i].name);
    EXPECT_EQ(j["flags"][i]["raised"], c.flags[i].raised);
    EXPECT_EQ(j["flags"][i]["detail"], c.flags[i].detail);
  }

  // The levels against their records.
  const auto& levels = j["forceCurve"]["levels"];
  ASSERT_EQ(levels.size(), o.forces.size());
  for (std::size_t i = 0; i < o.forces.size(); ++i) {
    SCOPED_TRACE(o.forces[i]);
    const RunRecord& r = records[i];
    const auto& l = levels[i];
    EXPECT_EQ(keysOf(l),
              (Keys{"requested", "forceX", "forceY", "applied", "x", "y", "localStiffness",
                    "escaped", "escapeStep", "inRange", "fitted", "speedLimitedFraction"}));
    EXPECT_EQ(l["requested"].get<double>(), o.forces[i]);
    EXPECT_EQ(l["forceX"].get<double>(), r.forceX);
    EXPECT_EQ(l["forceY"].get<double>(), r.forceY);
    EXPECT_EQ(l["applied"].get<double>(), r.forceX);
    EXPECT_NEAR(l["x"]["mean"].get<double>(), meanOf(r.beadX, 0, r.beadX.size()), 1e-9);
    EXPECT_NEAR(l["y"]["mean"].get<double>(), meanOf(r.beadY, 0, r.beadY.size()), 1e-9);
    EXPECT_NEAR(l["x"]["variance"].get<double>(), varianceOf(r.beadX, 0, r.beadX.size()), 1e-9);
    EXPECT_EQ(l["x"]["samples"], r.beadX.size());
    expectMeasured(l["localStiffness"], c.levels[i].localStiffness, "local");
    EXPECT_FALSE(l["escaped"].get<bool>());
    EXPECT_TRUE(l["escapeStep"].is_null());
    EXPECT_TRUE(l["inRange"].get<bool>());
    EXPECT_TRUE(l["fitted"].get<bool>());
    EXPECT_EQ(l["speedLimitedFraction"].get<double>(), 64.0 * i / kLevelSteps);
  }
  // Each level's local slope against its neighbours (the end levels against their one).
  for (std::size_t i = 0; i < c.levels.size(); ++i) {
    const ForceLevel& lo = c.levels[i == 0 ? 0 : i - 1];
    const ForceLevel& hi = c.levels[i + 1 == c.levels.size() ? i : i + 1];
    const double du = hi.x.mean - lo.x.mean;
    const double kappa = -(hi.applied - lo.applied) / du;
    const double error = std::abs(kappa) *
                         std::sqrt(lo.x.standardError * lo.x.standardError +
                                   hi.x.standardError * hi.x.standardError) /
                         std::abs(du);
    EXPECT_NEAR(c.levels[i].localStiffness.value, kappa, 1e-12 * std::abs(kappa)) << i;
    EXPECT_NEAR(c.levels[i].localStiffness.error, error, 1e-12 * error) << i;
  }
  const auto& fit = j["forceCurve"]["fit"];
  EXPECT_EQ(keysOf(fit),
            (Keys{"valid", "model", "maxForce", "levels", "stiffness", "offset", "slope",
                  "chiSquare", "degreesOfFreedom", "chiSquarePerDof", "backing", "errorScale"}));
  EXPECT_EQ(fit["levels"], 5U);
  EXPECT_EQ(fit["degreesOfFreedom"], 3U);
  EXPECT_EQ(fit["maxForce"].get<double>(), kLinearForceX);
  expectMeasured(fit["stiffness"], c.force.stiffness, "force");
  expectMeasured(fit["slope"], c.force.slope, "slope");
  expectMeasured(fit["offset"], c.force.offset, "offset");
  EXPECT_NEAR(c.force.stiffness.value, -1 / c.force.slope.value, 1e-15);
  EXPECT_NEAR(fit["chiSquarePerDof"].get<double>(), c.force.chiSquare / 3, 1e-12);

  // The zero-force jitter against its record.
  const RunRecord& z = records[zero];
  const auto& jitter = j["jitter"];
  EXPECT_EQ(keysOf(jitter),
            (Keys{"x", "y", "covarianceXY", "correlationXY", "speedLimitedFraction", "halves"}));
  const double vx = varianceOf(z.beadX, 0, z.beadX.size());
  const double vy = varianceOf(z.beadY, 0, z.beadY.size());
  double cov = 0;
  const double mx = meanOf(z.beadX, 0, z.beadX.size()), my = meanOf(z.beadY, 0, z.beadY.size());
  for (std::size_t i = 0; i < z.beadX.size(); ++i) cov += (z.beadX[i] - mx) * (z.beadY[i] - my);
  cov /= static_cast<double>(z.beadX.size());
  EXPECT_NEAR(jitter["x"]["mean"].get<double>(), mx, 1e-9);
  EXPECT_NEAR(jitter["y"]["mean"].get<double>(), my, 1e-9);
  EXPECT_NEAR(jitter["x"]["variance"].get<double>(), vx, 1e-9 * vx);
  EXPECT_NEAR(jitter["y"]["variance"].get<double>(), vy, 1e-9 * vy);
  EXPECT_NEAR(jitter["covarianceXY"].get<double>(), cov, 1e-9);
  EXPECT_NEAR(jitter["correlationXY"].get<double>(), cov / std::sqrt(vx * vy), 1e-9);
  EXPECT_EQ(jitter["speedLimitedFraction"].get<double>(), 64.0 * zero / kLevelSteps);

  const auto& eq = j["equipartition"];
  EXPECT_NEAR(eq["variance"].get<double>(), vx, 1e-9 * vx);
  EXPECT_EQ(eq["lineVariance"].get<double>(), 0.0);
  const double kappaEq = c.spectrum.diffusion.value / vx;
  EXPECT_NEAR(eq["stiffness"]["value"].get<double>(), kappaEq, 1e-9 * kappaEq);
  EXPECT_NEAR(eq["ratioToForce"]["value"].get<double>(), kappaEq / c.force.stiffness.value, 1e-9);

  const auto& h = j["harmonicity"];
  EXPECT_EQ(h["sampleSpacing"], static_cast<std::size_t>(std::ceil(2 * c.jitter.x.time.tauInt)));
  expectMeasured(h["ratio"], {c.harmonicity.ratio, c.harmonicity.ratioError}, "harmonicity");
  EXPECT_EQ(h["parabola"]["degreesOfFreedom"], c.harmonicity.parabola.degreesOfFreedom);
  EXPECT_EQ(h["histogramOutside"], c.harmonicity.histogram.outside);

  const auto& sp = j["spectrum"];
  EXPECT_EQ(keysOf(sp), (Keys{"binsPerBlock", "speedLimitKnee", "fitRange", "linesExcluded",
                              "userExcluded", "points", "valid", "cornerFrequency", "stiffness",
                              "diffusion", "chiSquare", "degreesOfFreedom", "backing"}));
  EXPECT_EQ(sp["binsPerBlock"], o.binsPerBlock);
  EXPECT_TRUE(sp["speedLimitKnee"].is_null());  // no target recorded in these records
  EXPECT_EQ(sp["points"], c.spectrum.fit.points);
  EXPECT_EQ(sp["degreesOfFreedom"], c.spectrum.fit.points - 2);  // a and b
  EXPECT_EQ(sp["chiSquare"].get<double>(), c.spectrum.fit.chiSquare);
  EXPECT_EQ(sp["backing"].get<double>(), c.spectrum.backing);
  expectMeasured(sp["cornerFrequency"], c.spectrum.cornerFrequency, "corner");
  expectMeasured(sp["stiffness"], c.spectrum.stiffness, "spectrum");
  expectMeasured(sp["diffusion"], c.spectrum.diffusion, "diffusion");

  const auto& al = j["allan"];
  EXPECT_EQ(keysOf(al), (Keys{"valid", "minTau", "minTauChosen", "minTauSettled", "points",
                              "stiffness", "diffusion", "chiSquare", "degreesOfFreedom",
                              "timeFor5Percent", "timeFor1Percent", "absentBecause"}));
  EXPECT_EQ(al["points"], c.allan.estimate.fit.points);
  EXPECT_EQ(al["degreesOfFreedom"], c.allan.estimate.fit.points - 2);  // κ and V
  EXPECT_EQ(al["minTau"].get<double>(), c.allan.estimate.fit.minTau);
  expectMeasured(al["stiffness"], c.allan.stiffness, "allan");
  expectMeasured(al["diffusion"],
                 {c.allan.estimate.fit.diffusion, c.allan.estimate.fit.diffusionError},
                 "allan's D");
  EXPECT_EQ(al["chiSquare"].get<double>(), c.allan.estimate.fit.chiSquare);

  const auto& dr = j["drift"];
  EXPECT_EQ(keysOf(dr), (Keys{"valid", "lag", "lagChosen", "lagSettled", "scan", "stiffness",
                              "errorFrom", "restPoint", "noiseVariance", "targetOneStep"}));
  expectMeasured(dr["stiffness"], c.drift.stiffness, "drift");
  EXPECT_TRUE(j["noise"]["kickMemory"].is_null());  // no target: no kicks

  // The text's force table: one row per level, and the fit's line.
  for (const ForceLevel& l : c.levels) {
    EXPECT_TRUE(contains(text, "  " + estimators::formatValue(l.applied, 6))) << l.applied;
  }
  EXPECT_TRUE(contains(
      text, "fit (line, 5 levels with |F| ≤ 0.07): κ = " +
                estimators::formatMeasured(c.force.stiffness.value, c.force.stiffness.error)))
      << text;
}

TEST(Tables, TheForceAndHistogramColumnsAreTheirFields) {
  Options o = baseOptions('y', range(-0.1, 0.05, 5));
  std::vector<RunRecord> records = handMade(o, Trap{}, 41);
  for (std::size_t i = 0; i < o.forces.size(); ++i) {
    records[i].limitedY = 100 * i;
    records[i].limitedX = 7;
    records[i].forceX = 0.002;
  }
  // The level at +0.1 leaves for good halfway.
  for (std::size_t k = kLevelSteps / 2; k < kLevelSteps; ++k) records[4].beadY[k] = 9 * kRadius;
  const Calibration c = analyse(o, kLevelSteps, records);
  const Table force = parseCsv(forceCsv(c));
  EXPECT_EQ(force.header, (std::vector<std::string>{
                              "requested", "forceX", "forceY", "applied", "meanX", "seX", "meanY",
                              "seY", "tauIntX", "tauIntY", "localStiffness", "localStiffnessError",
                              "escaped", "inRange", "fitted", "speedLimitedFraction"}));
  ASSERT_EQ(force.rows.size(), c.levels.size());
  for (std::size_t i = 0; i < c.levels.size(); ++i) {
    const ForceLevel& l = c.levels[i];
    SCOPED_TRACE(l.requested);
    const RunRecord& r = records[i];
    EXPECT_EQ(force.number(i, "requested"), o.forces[i]);
    EXPECT_EQ(force.number(i, "forceX"), 0.002);
    EXPECT_EQ(force.number(i, "forceY"), r.forceY);
    EXPECT_EQ(force.number(i, "applied"), r.forceY);
    const std::size_t used = i == 4 ? kLevelSteps / 2 : r.beadX.size();
    EXPECT_NEAR(force.number(i, "meanX"), meanOf(r.beadX, 0, used), 1e-9);
    EXPECT_NEAR(force.number(i, "meanY"), meanOf(r.beadY, 0, used), 1e-9);
    EXPECT_EQ(force.number(i, "seX"), l.x.standardError);
    EXPECT_EQ(force.number(i, "seY"), l.y.standardError);
    EXPECT_EQ(force.number(i, "tauIntX"), l.x.time.tauInt);
    EXPECT_EQ(force.number(i, "tauIntY"), l.y.time.tauInt);
    EXPECT_NE(l.x.time.tauInt, l.y.time.tauInt);
    if (l.localStiffness.known()) {
      EXPECT_EQ(force.number(i, "localStiffness"), l.localStiffness.value);
      EXPECT_EQ(force.number(i, "localStiffnessError"), l.localStiffness.error);
    } else {
      EXPECT_TRUE(std::isnan(force.number(i, "localStiffness")));
    }
    EXPECT_EQ(force.number(i, "escaped"), i == 4 ? 1 : 0);
    EXPECT_EQ(force.number(i, "inRange"), 1);
    EXPECT_EQ(force.number(i, "fitted"), i == 4 ? 0 : 1);
    EXPECT_EQ(force.number(i, "speedLimitedFraction"), 100.0 * i / kLevelSteps);
  }

  // The halves of the zero-force trace along the axis.
  const std::vector<double>& u = records[zeroIndex(o)].beadY;
  EXPECT_NEAR(c.jitter.halves.meanShift,
              meanOf(u, u.size() / 2, u.size()) - meanOf(u, 0, u.size() / 2), 1e-9);
  const auto levels = summaryJson(c)["forceCurve"]["levels"];
  EXPECT_EQ(levels[4]["escapeStep"], kLevelSteps / 2);
  EXPECT_TRUE(levels[3]["escapeStep"].is_null());

  // The histogram of the counted samples, its potential and the parabola.
  const estimators::Harmonicity& h = c.harmonicity;
  ASSERT_TRUE(h.valid);
  const Table hist = parseCsv(histogramCsv(c));
  EXPECT_EQ(hist.header, (std::vector<std::string>{"position", "count", "potential",
                                                   "potentialError", "parabola"}));
  const std::size_t counted = (records[zeroIndex(o)].beadY.size() + h.spacing - 1) / h.spacing;
  double total = 0;
  const double width = hist.number(1, "position") - hist.number(0, "position");
  for (std::size_t r = 0; r < hist.rows.size(); ++r) {
    const double x = hist.number(r, "position");
    const double n = hist.number(r, "count");
    total += n;
    if (r > 0) {
      EXPECT_NEAR(x - hist.number(r - 1, "position"), width, 1e-9);
    }
    const double u = hist.number(r, "potential");
    if (!std::isnan(u)) {
      EXPECT_NEAR(u, -std::log(n / (static_cast<double>(counted) * width)), 1e-9);
    }
    const estimators::ParabolaFit& p = h.parabola;
    EXPECT_NEAR(hist.number(r, "parabola"), p.c0 + p.c1 * x + p.c2 * x * x, 1e-9);
  }
  EXPECT_EQ(total + static_cast<double>(h.histogram.outside), static_cast<double>(counted));
  // The bins span the mean ± 3.5 standard deviations of the zero-force trace.
  EXPECT_NEAR(width * static_cast<double>(hist.rows.size()), 7 * std::sqrt(c.jitter.y.variance),
              1e-9);
}

TEST(Summary, ATracesFieldsAreInItsUnits) {
  // A cadence of 1/14 per sample, 71.43 Hz at 1 kHz, on the trap: a line the methods leave out.
  std::vector<double> x = sampledTrap(kKappa, kDiffusion, kRate, kSamples, 6);
  const double amplitude = 0.5;  // its variance 0.125 against the jitter's 0.0625
  for (std::size_t n = 0; n < x.size(); ++n) {
    x[n] += amplitude * std::sin(2 * std::numbers::pi * static_cast<double>(n) / 14);
  }
  Options o;
  o.input = "trace.csv";
  o.sampleRate = kRate;
  o.scale = 0.5;
  const Calibration c = analyseTrace(o, x, "beadX");
  const auto j = summaryJson(c);
  EXPECT_EQ(keysOf(j), (Keys{"tool", "version", "arguments", "setup", "input", "units", "agreement",
                             "flags", "jitter", "equipartition", "harmonicity", "spectrum",
                             "physical", "drift", "allan"}));
  EXPECT_EQ(keysOf(j["setup"]), (Keys{"input", "column", "sampleRate", "scale", "seed"}));
  EXPECT_EQ(j["input"]["file"], "trace.csv");
  EXPECT_EQ(j["input"]["column"], "beadX");
  EXPECT_EQ(j["input"]["sampleRate"].get<double>(), kRate);
  EXPECT_EQ(j["input"]["scale"].get<double>(), 0.5);
  EXPECT_EQ(j["input"]["samples"], kSamples);
  EXPECT_EQ(keysOf(j["jitter"]), (Keys{"trace", "halves"}));
  EXPECT_EQ(j["jitter"]["trace"]["samples"], kSamples);
  EXPECT_EQ(j["agreement"][0]["method"], "spectrum");

  const auto& lines = j["spectrum"]["linesExcluded"];
  ASSERT_EQ(lines.size(), 1U);
  const double line = kRate / 14;
  EXPECT_NEAR(lines[0]["frequency"].get<double>(), line, kRate / static_cast<double>(kSamples));
  EXPECT_LT(lines[0]["excluded"][0].get<double>(), line);
  EXPECT_GT(lines[0]["excluded"][1].get<double>(), line);
  EXPECT_LT(lines[0]["excluded"][1].get<double>() - lines[0]["excluded"][0].get<double>(), 10.0);
  EXPECT_NEAR(j["equipartition"]["lineVariance"].get<double>(), amplitude * amplitude / 2,
              0.1 * amplitude * amplitude / 2);
  EXPECT_TRUE(j["spectrum"]["speedLimitKnee"].is_null());
  // Without its line the trace is a harmonic trap's.
  EXPECT_NEAR(c.harmonicity.ratio, 1.0, 4 * c.harmonicity.ratioError);
  const std::string text = summaryText(c);
  EXPECT_TRUE(contains(
      text, "; line at " + estimators::formatValue(lines[0]["frequency"], 4) + " excluded"))
      << text;
  EXPECT_FALSE(contains(text, "speed-limit knee")) << text;
  // Every method per second, the Allan variance's times in seconds.
  for (const char* method : kFluctuationMethods) {
    const Agreement& a = row(c, method);
    ASSERT_TRUE(a.stiffness.hasError()) << method;
    EXPECT_NEAR(a.stiffness.value, kKappa, 4 * a.stiffness.error) << method;
  }
  EXPECT_NEAR(j["allan"]["diffusion"]["value"].get<double>(), kDiffusion,
              4 * j["allan"]["diffusion"]["error"].get<double>());
  EXPECT_NEAR(j["spectrum"]["diffusion"]["value"].get<double>(), kDiffusion,
              4 * j["spectrum"]["diffusion"]["error"].get<double>());
  EXPECT_NEAR(j["spectrum"]["cornerFrequency"]["value"].get<double>(),
              kKappa / (2 * std::numbers::pi),
              4 * j["spectrum"]["cornerFrequency"]["error"].get<double>());
  const double minTau = j["allan"]["minTau"].get<double>();
  EXPECT_GE(minTau, 1 / kRate);
  EXPECT_NEAR(minTau * kRate, std::round(minTau * kRate), 1e-9);  // a whole number of samples
  // One of the averaging times, each its cluster over the sample rate.
  const estimators::AllanVariance& av = c.allan.variance;
  EXPECT_NE(std::find(av.tau.begin(), av.tau.end(), minTau), av.tau.end()) << minTau;
  for (std::size_t i = 0; i < av.tau.size(); ++i) {
    EXPECT_EQ(av.tau[i], static_cast<double>(av.cluster[i]) / kRate);
  }
  EXPECT_TRUE(contains(text, "Agreement (stiffness per time unit (1000 samples each))")) << text;
  EXPECT_TRUE(contains(text,
                       "Trace: trace.csv, column beadX, 16384 samples at 1000 per time "
                       "unit, scale 0.5\n"))
      << text;
}

/// The target's path whose step-to-step kicks are `kicks`.
std::vector<double> targetFromKicks(const std::vector<double>& kicks) {
  std::vector<double> target(kicks.size() + 1, 0.0);
  for (std::size_t k = 0; k < kicks.size(); ++k) target[k + 1] = target[k] + kicks[k];
  return target;
}

TEST(HealthFlags, EachIsRaisedByWhatItWatchesAndByNothingElse) {
  using Edit = void (*)(Options&, std::vector<RunRecord>&, std::size_t zero);
  struct Case {
    const char* name;
    Edit edit;
    const char* flag;
    bool raised;
    const char* says;
  };
  const Case cases[] = {
      {"independent axes", [](Options&, std::vector<RunRecord>&, std::size_t) {}, "x-y correlation",
       false, ", within 0.1"},
      {"y follows x",
       [](Options&, std::vector<RunRecord>& r, std::size_t zero) {
         for (std::size_t i = 0; i < r[zero].beadY.size(); ++i) {
           r[zero].beadY[i] += 0.5 * r[zero].beadX[i];
         }
       },
       "x-y correlation", true, ", beyond 0.1"},
      {"levels on a line", [](Options&, std::vector<RunRecord>&, std::size_t) {}, "force fit",
       false, " levels"},
      {"a level off the line",
       [](Options&, std::vector<RunRecord>& r, std::size_t) {
         for (double& v : r[0].beadX) v += 1;  // 64 standard errors
       },
       "force fit", true, ", below 1 %"},
      {"a Lorentzian spectrum", [](Options&, std::vector<RunRecord>&, std::size_t) {},
       "spectrum fit", false, " points"},
      {"white noise over the jitter",
       [](Options& o, std::vector<RunRecord>& r, std::size_t zero) {
         std::mt19937_64 random(4);
         std::normal_distribution<double> noise(0.0, 3.0);
         for (double& v : r[zero].beadX) v += noise(random);
         o.fitMinFrequency = 0.0;
         o.fitMaxFrequency = 0.5;
       },
       "spectrum fit", true, ", below 1 %"},
      {"a Gaussian jitter", [](Options&, std::vector<RunRecord>&, std::size_t) {}, "harmonicity",
       false, "2⟨u²⟩c2 = "},
      {"a jitter between two wells",
       [](Options&, std::vector<RunRecord>& r, std::size_t zero) {
         for (std::size_t i = 0; i < r[zero].beadX.size(); ++i) {
           r[zero].beadX[i] += (i / 2000) % 2 == 0 ? 8.0 : -8.0;
         }
       },
       "harmonicity", true, "2⟨u²⟩c2 = "},
      {"a jitter with a shoulder",
       [](Options&, std::vector<RunRecord>& r, std::size_t zero) {
         // Uncorrelated, so that every sample counts: the shape shows though the width fits
         // (within 3 σ).
         std::mt19937_64 random(9);
         r[zero].beadX = whiteTrace(0, 1, r[zero].beadX.size(), random);
         for (std::size_t i = 0; i < r[zero].beadX.size(); i += 30) {
           r[zero].beadX[i] = 0.3 * r[zero].beadX[i] + 1.8;
         }
       },
       "harmonicity", true, " σ from 1, backing "},
      {"an unhindered bead",
       [](Options&, std::vector<RunRecord>& r, std::size_t zero) { r[zero].limitedX = 400; },
       "speed limit", false, "held the bead on 9.77 % of the zero-force steps"},
      {"a bead held back on a fifth of its steps",
       [](Options&, std::vector<RunRecord>& r, std::size_t zero) { r[zero].limitedX = 820; },
       "speed limit", true, "20 % of the zero-force steps; the spectrum is fitted below half"},
      {"kicks that recoil ten steps late",
       [](Options&, std::vector<RunRecord>& r, std::size_t zero) {
         std::mt19937_64 random(6);
         std::normal_distribution<double> noise(0.0, 1.0);
         std::vector<double> xi(r[zero].beadX.size() + 10), kicks;
         for (double& v : xi) v = noise(random);
         for (std::size_t k = 10; k < xi.size(); ++k) kicks.push_back(xi[k] - xi[k - 10]);
         r[zero].targetX = targetFromKicks(kicks);
         r[zero].targetX.resize(r[zero].beadX.size());
       },
       "delayed feedback", false, "most anti-correlated at lag 10:"},
      {"kicks that recoil a hundred steps late",
       [](Options&, std::vector<RunRecord>& r, std::size_t zero) {
         std::mt19937_64 random(6);
         std::normal_distribution<double> noise(0.0, 1.0);
         std::vector<double> xi(r[zero].beadX.size() + 100), kicks;
         for (double& v : xi) v = noise(random);
         for (std::size_t k = 100; k < xi.size(); ++k) kicks.push_back(xi[k] - xi[k - 100]);
         r[zero].targetX = targetFromKicks(kicks);
         r[zero].targetX.resize(r[zero].beadX.size());
       },
       "delayed feedback", true, "most anti-correlated at lag 100:"},
      {"kicks that pull the bead in hard",
       [](Options&, std::vector<RunRecord>& r, std::size_t zero) {
         std::mt19937_64 random(7);
         std::normal_distribution<double> noise(0.0, 1.0);
         std::vector<double> kicks;
         for (std::size_t k = 0; k + 1 < r[zero].beadX.size(); ++k) {
           kicks.push_back(-0.5 * r[zero].beadX[k] + noise(random));
         }
         r[zero].targetX = targetFromKicks(kicks);
       },
       "coloured noise", true, ": a photon's entry and exit kicks are correlated"},
      {"kicks that do not", [](Options&, std::vector<RunRecord>&, std::size_t) {}, "coloured noise",
       false, "n/a"},
      {"an escape outside the fit range",
       [](Options& o, std::vector<RunRecord>& r, std::size_t) {
         o.fitMaxForce = 0.015;
         for (std::size_t k = 100; k < r[0].beadX.size(); ++k) r[0].beadX[k] = 9 * kRadius;
       },
       "escaped levels", false, "0 of the 3 levels in the fit range left the trap"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Options o = baseOptions('x', range(-0.02, 0.01, 5));
    Trap trap;
    trap.kappaNegative = trap.kappaPositive = 0.0012;
    trap.levelSd = 4;
    std::vector<RunRecord> records = handMade(o, trap, 51);
    const std::size_t zero = zeroIndex(o);
    k.edit(o, records, zero);
    const Calibration c = analyse(o, kLevelSteps, records);
    const Flag& f = flag(c, k.flag);
    EXPECT_EQ(f.raised, k.raised) << f.detail;
    EXPECT_TRUE(contains(f.detail, k.says)) << f.detail;
    EXPECT_TRUE(contains(summaryText(c),
                         std::string(k.raised ? "[!] " : "[ ] ") + k.flag + ": " + f.detail));
  }
}

}  // namespace
}  // namespace lighttrap::calibration
