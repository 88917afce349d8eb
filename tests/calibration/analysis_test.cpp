// The calibration method on hand-made run records: which levels the force fit takes and what it
// gives, escapes, missing values, and that every field of the reports comes from its own source.
#include "calibration/analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration/calibrate.hpp"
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

TEST(ForceFit, ErrorsAreWidenedWhenTheLevelsScatterMoreThanTheirErrors) {
  // A line through a trap that is stiffer on one side: the levels miss it by far more than their
  // errors, so the slope's error from the weights alone would claim a precision the fit lacks.
  struct Case {
    const char* name;
    double kappaPositive;
    bool widened;
  };
  for (const Case& k : {Case{"linear trap", 0.0012, false}, Case{"bent trap", 0.0024, true}}) {
    SCOPED_TRACE(k.name);
    const Options o = baseOptions('x', range(-0.025, 0.005, 11));
    Trap trap;
    trap.kappaPositive = k.kappaPositive;
    const Calibration c = analyse(o, kLevelSteps, handMade(o, trap, 11));
    ASSERT_TRUE(c.force.valid && c.force.stiffness.hasError());
    const double perDof = c.force.chiSquare / static_cast<double>(c.force.degreesOfFreedom);
    EXPECT_DOUBLE_EQ(c.force.errorScale, std::max(1.0, std::sqrt(perDof)));
    EXPECT_EQ(c.force.errorScale > 3, k.widened);
    EXPECT_EQ(summaryText(c).find("errors widened by") != std::string::npos,
              c.force.errorScale > 1);
    // The widened error covers the spread of the local slopes the line averages over.
    if (k.widened) {
      EXPECT_GT(c.force.stiffness.error, 0.05 * c.force.stiffness.value);
    }
  }
}

TEST(RecordedTrace, AFreeRandomWalkIsNotTrappedAndGetsNoStiffness) {
  struct Case {
    const char* name;
    double decay;  // per sample: 1 is a random walk
    bool trapped;
  };
  const Case cases[] = {
      {"trapped, 1/κ = 100 samples", 0.99, true},
      {"free random walk", 1.0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::mt19937_64 random(17);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> x(1 << 16);
    double v = 0;
    for (double& sample : x) {
      sample = 500 + v;
      v = k.decay * v + noise(random);
    }
    Options o;
    o.input = "trace.csv";
    const Calibration c = analyseTrace(o, x, "x");
    EXPECT_EQ(c.notTrapped, !k.trapped) << c.unitRoot;
    EXPECT_EQ(flag(c, "not trapped").raised, !k.trapped);
    for (const char* method : {"spectrum", "drift", "allan", "equipartition"}) {
      EXPECT_EQ(row(c, method).stiffness.known(), k.trapped) << method;
      EXPECT_EQ(row(c, method).doubt.empty(), k.trapped) << method;
    }
  }
}

TEST(RecordedTrace, TheDetectorsModelIsChosenByLikelihoodAndTheTrapRecovered) {
  // A trap at 5000 per second sampled at 100 kHz, in nm, as detectors record it: one effect, or
  // a filter and a floor at once.
  struct Case {
    const char* name;
    const char* model;  // expected choice
    bool frame;         // the exposure known to be a full frame
    std::size_t candidates;
  };
  constexpr double fs = 1e5, kappa = 5000, variance = 80, floorShare = 0.1;
  constexpr int sub = 8;
  // Six candidates, and with the bead's size the hydrodynamic model alone and under the
  // photodiode's filter; with the exposure known, it alone and with a floor. A camera's
  // averaging is, in the sampled spectrum, a Lorentzian less a white floor: a camera with a
  // floor reads as the floor alone, κ and D the same, unless the exposure is given.
  const Case cases[] = {
      {"ideal", "lorentzian", false, 8},
      {"noise floor", "floor", false, 8},
      {"camera frames", "exposure", false, 8},
      {"slow diode", "photodiode", false, 8},
      {"slow diode, noise floor", "photodiode+floor", false, 8},
      {"camera frames, noise floor", "floor", false, 8},
      {"known camera frames, noise floor", "exposure+floor", true, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::mt19937_64 random(23);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double c = std::exp(-kappa / fs / sub);
    const double kick = std::sqrt(variance * (1 - c * c));
    std::vector<double> x(1 << 16);
    double v = std::sqrt(variance) * noise(random);
    // A diode whose share 0.3 responds at once, the rest through a low-pass at 10 kHz.
    constexpr double alpha = 0.3, fDiode = 1e4;
    const double follow = 1 - std::exp(-2 * std::numbers::pi * fDiode / fs / sub);
    double slow = v;
    for (double& sample : x) {
      double sum = 0;
      for (int j = 0; j < sub; ++j) {
        sum += v = c * v + kick * noise(random);
        slow += follow * (v - slow);
      }
      const std::string name = k.name;
      const bool camera = name.find("camera") != std::string::npos;
      const bool diode = name.starts_with("slow diode");
      sample = camera ? sum / sub : diode ? alpha * v + (1 - alpha) * slow : v;
      if (name.ends_with("noise floor")) sample += std::sqrt(floorShare * variance) * noise(random);
    }
    Options o;
    o.input = "trace.csv";
    o.sampleRate = fs;
    o.beadDiameter = 1.0;
    o.inputUnit = "nm";
    o.exposureFrame = k.frame;
    const Calibration cal = analyseTrace(o, x, "x");
    EXPECT_EQ(cal.spectrum.model, k.model) << cal.spectrum.modelNote;
    const Measured& s = row(cal, "spectrum").stiffness;
    ASSERT_TRUE(s.hasError());
    EXPECT_NEAR(s.value, kappa, 3 * s.error);
    EXPECT_NEAR(cal.spectrum.diffusion.value, kappa * variance, 3 * cal.spectrum.diffusion.error);
    EXPECT_GT(cal.spectrum.backing, 0.001);
    EXPECT_NE(cal.spectrum.modelNote.find("AIC"), std::string::npos);
    const auto json = summaryJson(cal);
    EXPECT_EQ(json["spectrum"]["model"]["name"], k.model);
    EXPECT_EQ(json["spectrum"]["model"]["chosenFrom"].size(), k.candidates);
    const estimators::DetectorFit& d = cal.spectrum.detector;
    if (std::string(k.model).ends_with("floor") && std::string(k.name).find("camera") == 0) {
      // The floor alone takes the camera's negative one with the detector's: not its truth.
      EXPECT_LT(d.floor / 2, floorShare * variance);
    } else if (std::string(k.model).ends_with("floor")) {
      EXPECT_NEAR(d.floor / 2, floorShare * variance, 3 * d.floorError / 2);
    }
    if (std::string(k.model) == "photodiode+floor") {
      // The diode's instant share (α² = 0.09 of the tail) lies under the floor: the likelihood
      // takes it to 0, and says so.
      EXPECT_TRUE(d.alphaAtZero);
      for (const auto& candidate : json["spectrum"]["model"]["chosenFrom"]) {
        if (candidate["model"] != k.model) continue;
        EXPECT_EQ(candidate["alpha"]["atBound"], true);
        EXPECT_EQ(candidate["alpha"]["value"], 0.0);
        EXPECT_TRUE(candidate["alpha"]["error"].is_null());
      }
      EXPECT_NE(summaryText(cal).find("alpha 0 (at its bound)"), std::string::npos);
    }
    // The drift does not model a detector: its value is marked.
    EXPECT_EQ(row(cal, "drift").doubt.find("does not model the detector") != std::string::npos,
              std::string(k.model) != "lorentzian")
        << row(cal, "drift").doubt;
    const Agreement& allan = row(cal, "allan");
    const auto& detector = json["allan"]["detector"];
    if (std::string(k.model).find('+') != std::string::npos) {
      // Two effects at once the Allan fit does not model (it fits the trap alone, the
      // "lorentzian"): its value is marked, not trusted.
      EXPECT_EQ(detector["model"], "lorentzian");
      EXPECT_EQ(allan.doubt,
                std::string("the Allan fit does not model the detector (") + k.model + ")");
      continue;
    }
    // The Allan fit models the detector the spectrum chose and reads the trap through it.
    EXPECT_EQ(detector["model"], k.model);
    ASSERT_TRUE(allan.stiffness.hasError()) << allan.doubt;
    EXPECT_NEAR(allan.stiffness.value, kappa, 3 * allan.stiffness.error);
    const std::string text = summaryText(cal);
    const std::string name = k.name;
    if (name == "noise floor") {
      const auto& w = detector["floorVariance"];
      EXPECT_NEAR(w["value"].get<double>(), 0.1 * variance, 3 * w["error"].get<double>());
      // Its own value and error, not swapped: the precision is the estimator's to test.
      EXPECT_DOUBLE_EQ(w["value"].get<double>(), cal.allan.estimate.fit.floorVariance);
      EXPECT_DOUBLE_EQ(w["error"].get<double>(), cal.allan.estimate.fit.floorVarianceError);
      EXPECT_NE(text.find("detector modelled: a white noise floor of variance"), std::string::npos);
    } else if (name == "camera frames") {
      EXPECT_DOUBLE_EQ(detector["exposure"].get<double>(), 1 / fs);
      EXPECT_NE(text.find("the position's mean over an exposure of 1e-05\n"), std::string::npos);
    } else if (name == "slow diode") {
      EXPECT_DOUBLE_EQ(detector["fDiode"].get<double>(), cal.spectrum.detector.fDiode * fs);
      EXPECT_NEAR(detector["fDiode"].get<double>(), fDiode, 0.1 * fDiode);
      EXPECT_DOUBLE_EQ(detector["alpha"].get<double>(), cal.spectrum.detector.alpha);
      EXPECT_NE(text.find("the spectrum's photodiode"), std::string::npos);
      EXPECT_NE(row(cal, "allan").restsOn.find("with the photodiode model"), std::string::npos);
      EXPECT_NE(flag(cal, "spectrum vs allan").detail.find("the spectrum's f_diode and alpha"),
                std::string::npos);
    } else if (name == "ideal") {
      EXPECT_EQ(detector.size(), 1U);  // the model's name alone
      EXPECT_NE(text.find("detector modelled: none"), std::string::npos);
    }
  }
}

TEST(RecordedTrace, ARicherModelMustBeatTheLorentzianClearlyWithItsParametersDetermined) {
  using estimators::DetectorModel;
  struct Case {
    const char* name;
    DetectorModel model;
    double twiceGain;                          // 2Δln L over the Lorentzian
    double rateError, extraError, alphaError;  // relative to rate 1 and extra parameter 1
    const char* why;
  };
  const Case cases[] = {
      {"floor, clear", DetectorModel::floor, 11, 0.1, 0.5, 0, ""},
      {"floor, by chance", DetectorModel::floor, 10.5, 0.1, 0.5, 0, "not significant"},
      {"floor undetermined", DetectorModel::floor, 50, 0.1, 1.5, 0, "undetermined"},
      {"floor, corner undetermined", DetectorModel::floor, 50, 1.2, 0.5, 0, "undetermined"},
      {"diode, clear", DetectorModel::photodiode, 14, 0.1, 0.5, 0.1, ""},
      {"diode, two parameters' chance", DetectorModel::photodiode, 13.5, 0.1, 0.5, 0.1,
       "not significant"},
      {"diode, f_diode undetermined", DetectorModel::photodiode, 50, 0.1, 1.5, 0.1, "undetermined"},
      {"diode, alpha undetermined", DetectorModel::photodiode, 50, 0.1, 0.5, 0.6, "undetermined"},
      {"diode, no errors", DetectorModel::photodiode, 50, estimators::missing, 0.5, 0.1,
       "undetermined"},
      {"exposure, clear", DetectorModel::exposure, 11, 0.1, 0, 0, ""},
      {"exposure, by chance", DetectorModel::exposure, 10.5, 0.1, 0, 0, "not significant"},
      {"hydrodynamic, by chance", DetectorModel::hydrodynamic, 3, 0.1, 0, 0, "not significant"},
  };
  estimators::DetectorFit lorentzian;
  lorentzian.logLikelihood = -1000;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    estimators::DetectorFit f;
    f.model = k.model;
    f.logLikelihood = lorentzian.logLikelihood + k.twiceGain / 2;
    f.rate = 1;
    f.rateError = k.rateError;
    f.floor = f.fDiode = 1;
    f.floorError = f.fDiodeError = k.extraError;
    f.alpha = 0.3;
    f.alphaError = k.alphaError;
    EXPECT_STREQ(modelPassedOver(f, lorentzian), k.why);
  }
}

TEST(RecordedTrace, ACombinationMustBeatEachOfItsPartsAsWellAsTheLorentzian) {
  using estimators::DetectorModel;
  struct Fit {
    DetectorModel model;
    double twiceGain;  // 2Δln L over the Lorentzian
  };
  struct Case {
    const char* name;
    Fit combination;
    std::vector<Fit> others;  // valid candidates beside the Lorentzian
    const char* why;
  };
  using M = DetectorModel;
  const Case cases[] = {
      // Three parameters over the Lorentzian: χ²₃ at 0.1 % is 16.27.
      {"diode and floor, clear",
       {M::photodiodeFloor, 40},
       {{M::photodiode, 25}, {M::floor, 20}},
       ""},
      {"diode and floor, three parameters' chance",
       {M::photodiodeFloor, 16},
       {},
       "not significant"},
      {"diode and floor, the floor adds nothing",
       {M::photodiodeFloor, 40},
       {{M::photodiode, 35}, {M::floor, 5}},
       "not significant over photodiode"},
      {"diode and floor, the diode adds nothing",
       {M::photodiodeFloor, 40},
       {{M::photodiode, 5}, {M::floor, 30}},
       "not significant over floor"},
      // The exposure's shape counts one: against the exposure alone the floor's one parameter.
      {"exposure and floor, clear", {M::exposureFloor, 30}, {{M::exposure, 15}}, ""},
      {"exposure and floor, the floor by chance",
       {M::exposureFloor, 30},
       {{M::exposure, 20}},
       "not significant over exposure"},
      {"hydrodynamic and diode, clear",
       {M::hydrodynamicPhotodiode, 60},
       {{M::photodiode, 40}, {M::hydrodynamic, 30}},
       ""},
      {"hydrodynamic and diode, the drag adds nothing",
       {M::hydrodynamicPhotodiode, 60},
       {{M::photodiode, 52}, {M::hydrodynamic, 30}},
       "not significant over photodiode"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto made = [](const Fit& fit) {
      estimators::DetectorFit f;
      f.model = fit.model;
      f.valid = true;
      f.logLikelihood = -1000 + fit.twiceGain / 2;
      f.rate = 1;
      f.rateError = 0.1;
      f.floor = f.fDiode = 1;
      f.floorError = f.fDiodeError = 0.5;
      f.alpha = 0.3;
      f.alphaError = 0.1;
      return f;
    };
    std::vector<estimators::DetectorFit> candidates{made({M::none, 0})};
    for (const Fit& other : k.others) candidates.push_back(made(other));
    const estimators::DetectorFit f = made(k.combination);
    EXPECT_STREQ(modelPassedOver(f, candidates), k.why);
  }
}

TEST(Physical, NearAWallTheHydrodynamicModelCarriesItsOwnStaticDrag) {
  // Asked for the hydrodynamic model 1.5 radii from a wall, the calibration takes the model's
  // static drag 1/(1 − 9/24) = 1.6 in place of Faxén's series (1.615), and says so.
  std::mt19937_64 random(5);
  const double c = std::exp(-0.05);
  const std::vector<double> x = ouTrace(c, std::sqrt(80 * (1 - c * c)), 1 << 14, 0, random);
  Options o;
  o.input = "trace.csv";
  o.sampleRate = 1e5;
  o.inputUnit = "nm";
  o.beadDiameter = 3.0;
  o.distanceToSurface = 2.25;
  for (const char* model : {"hydrodynamic", "lorentzian"}) {
    SCOPED_TRACE(model);
    o.spectrumModel = model;
    const Calibration cal = analyseTrace(o, x, "x");
    const bool wall = std::string(model) == "hydrodynamic";
    ASSERT_EQ(cal.spectrum.detector.valid, wall) << cal.spectrum.modelNote;
    EXPECT_NEAR(cal.spectrum.wallFactor, wall ? 1.6 : 1.0, 1e-12);
    EXPECT_NEAR(cal.physical.faxen, wall ? 1.6 : faxenFactor(1.5, 2.25), 1e-12);
    const auto json = summaryJson(cal);
    EXPECT_EQ(json["physical"]["faxenSource"],
              wall ? "the hydrodynamic model near the wall (first order in R/l)"
                   : "Faxen's series to (R/l)^5");
    EXPECT_EQ(summaryText(cal).find("wall at 1.5 radii") != std::string::npos, wall);
    if (wall) {
      // The rate the report gives is the fit's bulk one over the static factor.
      EXPECT_NEAR(cal.spectrum.stiffness.value, cal.spectrum.detector.rate * 1e5 / 1.6, 1e-9);
    }
  }
}

TEST(Physical, WaterViscosityAndFaxensFactor) {
  struct Viscosity {
    double celsius, pascalSeconds;  // IAPWS reference values at 0.1 MPa
  };
  for (const Viscosity& w :
       {Viscosity{0, 1.7914e-3}, Viscosity{20, 1.0016e-3}, Viscosity{25, 0.8900e-3},
        Viscosity{40, 0.6527e-3}, Viscosity{80, 0.3544e-3}}) {
    EXPECT_NEAR(waterViscosity(w.celsius), w.pascalSeconds, 0.003 * w.pascalSeconds) << w.celsius;
  }
  EXPECT_NEAR(faxenFactor(1, 1e9), 1.0, 1e-8);
  EXPECT_NEAR(faxenFactor(1, 2), 1 / (1 - 9.0 / 32 + 1.0 / 64 - 45.0 / 4096 - 1.0 / 512), 1e-12);
  EXPECT_GT(faxenFactor(1, 1.5), faxenFactor(1, 2));
}

TEST(Physical, StiffnessResponsesAndTheDiffusionRatioFromABeadInWater) {
  // A 1 um bead in water at 25 C, κ = 0.05 pN/nm, sampled at 100 kHz.
  const double drag = 3 * std::numbers::pi * waterViscosity(25) * 1e-6 * 1e3;  // pN s/nm
  const double kT = 1.380649e-23 * 298.15 * 1e21;                              // pN nm
  constexpr double fs = 1e5, stiffness = 0.05;
  const double rate = stiffness / drag, variance = kT / stiffness;  // 1/s, nm²
  std::mt19937_64 random(4);
  const double c = std::exp(-rate / fs);
  const std::vector<double> nm = ouTrace(c, std::sqrt(variance * (1 - c * c)), 1 << 16, 0, random);
  struct Case {
    const char* name;
    const char* unit;
    double perNm;  // the trace's units per nm
    double ratio;  // of D measured to D expected
  };
  for (const Case& k :
       {Case{"nm", "nm", 1, 1}, Case{"nm read 10 % long", "nm", 1.1, 1.21},
        Case{"um", "um", 1e-3, 1}, Case{"volts", "V", 0.002, estimators::missing}}) {
    SCOPED_TRACE(k.name);
    std::vector<double> x = nm;
    for (double& v : x) v *= k.perNm;
    Options o;
    o.input = "trace.csv";
    o.sampleRate = fs;
    o.beadDiameter = 1.0;
    o.temperature = 25;
    o.inputUnit = k.unit;
    const Physical& p = analyseTrace(o, x, "x").physical;
    ASSERT_TRUE(p.valid) << p.note;
    EXPECT_NEAR(p.drag, drag, 1e-12);
    EXPECT_NEAR(p.stiffness.value, stiffness, 3 * p.stiffness.error);
    EXPECT_LT(p.stiffness.error, 0.05 * stiffness);
    if (estimators::isMissing(k.ratio)) {
      EXPECT_FALSE(p.diffusionRatio.known());
      EXPECT_NEAR(p.distanceResponse.value, 1 / k.perNm, 3 * p.distanceResponse.error);
      EXPECT_NEAR(p.forceResponse.value, stiffness / k.perNm, 3 * p.forceResponse.error);
    } else {
      EXPECT_NEAR(p.diffusionRatio.value, k.ratio, 3 * p.diffusionRatio.error);
      EXPECT_DOUBLE_EQ(p.distanceResponse.value, std::string(k.unit) == "um" ? 1000.0 : 1.0);
    }
  }
}

TEST(Physical, ADrivenStageGivesTheResponseWithoutTheViscosity) {
  // A 1 um bead in water at 25 C, κ = 0.05 pN/nm, at 100 kHz, read in volts at 500 nm/V, the
  // stage driven at 32 Hz by 150 nm: the bead relative to the trap obeys
  // dx/dt = −(κ/γ)x + v_stage(t) + noise.
  const double drag = 3 * std::numbers::pi * waterViscosity(25) * 1e-6 * 1e3;  // pN s/nm
  const double kT = 1.380649e-23 * 298.15 * 1e21;                              // pN nm
  constexpr double fs = 1e5, stiffness = 0.05, fDrive = 32, amplitude = 150, voltsPerNm = 0.002;
  const double rate = stiffness / drag, variance = kT / stiffness;
  constexpr int sub = 8;
  const double dt = 1 / (fs * sub), c = std::exp(-rate * dt);
  const double kick = std::sqrt(variance * (1 - c * c));
  std::mt19937_64 random(8);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> x(1 << 17);
  double v = std::sqrt(variance) * noise(random);
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (int j = 0; j < sub; ++j) {
      const double t = (static_cast<double>(i * sub + j) + 0.5) * dt;
      const double stage =
          amplitude * 2 * std::numbers::pi * fDrive * std::cos(2 * std::numbers::pi * fDrive * t);
      v = c * v + (1 - c) / rate * stage + kick * noise(random);
    }
    x[i] = v * voltsPerNm;
  }
  struct Case {
    const char* name;
    double viscosityFactor;  // the viscosity given over water's
  };
  for (const Case& k : {Case{"water's viscosity", 1.0}, Case{"viscosity given twice", 2.0}}) {
    SCOPED_TRACE(k.name);
    Options o;
    o.input = "trace.csv";
    o.sampleRate = fs;
    o.beadDiameter = 1.0;
    o.inputUnit = "V";
    o.viscosity = k.viscosityFactor * waterViscosity(25);
    o.driveFrequency = fDrive;
    o.driveAmplitude = amplitude;
    Recording recording;
    recording.columns.push_back({x, "x"});
    const Calibration cal = analyseRecording(o, std::move(recording));
    ASSERT_TRUE(cal.active.has_value());
    const ActiveCalibration& a = *cal.active;
    ASSERT_TRUE(a.valid) << a.whyNot;
    // The drive is left out of the spectrum's fit, which still finds the trap.
    EXPECT_NEAR(cal.spectrum.stiffness.value, rate, 3 * cal.spectrum.stiffness.error);
    EXPECT_NEAR(a.distanceResponse, 1 / voltsPerNm, 3 * a.distanceResponseError);
    // The line's power scatters by its interference with the thermal motion, √(2·P·P/T), which
    // leaves about 4 % on the response here.
    EXPECT_LT(a.distanceResponseError, 0.05 / voltsPerNm);
    EXPECT_NEAR(a.drag, drag, 3 * a.dragError);
    EXPECT_NEAR(a.stiffness, stiffness, 3 * a.stiffnessError);
    // A wrong viscosity misleads the passive response by its square root, not the active one.
    const Measured& passive = cal.physical.distanceResponse;
    ASSERT_TRUE(passive.hasError());
    const double ratio = a.distanceResponse / passive.value;
    const double ratioError = ratio * std::hypot(a.distanceResponseError / a.distanceResponse,
                                                 passive.error / passive.value);
    EXPECT_NEAR(ratio, std::sqrt(k.viscosityFactor), 3 * ratioError);
    EXPECT_NEAR(a.dragRatio, 1 / k.viscosityFactor, 3 * a.dragRatioError);
  }
}

TEST(Reports, ACheckNotMadeIsShownAsNotChecked) {
  // A random walk's integrated time never settles, so the parabola of −ln p has no counts to
  // rest on: the harmonicity is not checked, which must not read as passed.
  std::mt19937_64 random(3);
  Options o;
  o.input = "trace.csv";
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> walk(1 << 14);
  double v = 0;
  for (double& sample : walk) sample = v += noise(random);
  const Calibration c = analyseTrace(o, walk, "x");
  const Flag& h = flag(c, "harmonicity");
  ASSERT_FALSE(c.harmonicity.valid);
  EXPECT_FALSE(h.checked);
  EXPECT_FALSE(h.raised);
  EXPECT_NE(summaryText(c).find("[?] harmonicity"), std::string::npos);
  EXPECT_EQ(summaryJson(c)["flags"][2]["checked"], false);
  EXPECT_TRUE(flag(c, "stationarity").checked);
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
