#include "calibration/reports.hpp"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace lighttrap::calibrate {

namespace {

using Json = nlohmann::ordered_json;

Json measured(const Measured& m) {
  return Json{{"value", m.value}, {"error", m.error}};
}

Json meanJson(const calib::MeanEstimate& m) {
  return Json{{"mean", m.mean},          {"standardError", m.standardError},
              {"variance", m.variance},  {"varianceError", m.varianceError},
              {"tauInt", m.time.tauInt}, {"tauIntError", m.time.error},
              {"window", m.time.window}, {"samples", m.count}};
}

Json lineJson(const SideFit& f) {
  return Json{
      {"side", f.side},
      {"levels", f.levels},
      {"valid", f.line.valid},
      {"stiffness", measured(f.stiffness)},
      {"offset", measured(f.offset)},
      {"slope", Json{{"value", f.line.slope}, {"error", f.line.slopeError}}},
      {"chiSquare", f.line.chiSquare},
      {"degreesOfFreedom", f.line.degreesOfFreedom},
      {"chiSquarePerDof", f.line.degreesOfFreedom > 0
                              ? f.line.chiSquare / static_cast<double>(f.line.degreesOfFreedom)
                              : 0.0}};
}

std::string format(const char* pattern, double a, double b) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, pattern, a, b);
  return buffer;
}

std::string plusMinus(const Measured& m) {
  return format("%.4g ± %.2g", m.value, m.error);
}

}  // namespace

Json summaryJson(const Calibration& c) {
  const Options& o = c.options;
  Json j;
  j["tool"] = "lighttrap-calibrate";
  j["version"] = kVersion;
  j["arguments"] = canonicalArguments(o);
  j["setup"] = Json{{"beams", o.setup.dualBeams ? "dual" : "single"},
                    {"widthPresses", o.setup.widthPresses},
                    {"beamWidth", o.setup.beamWidth ? Json(*o.setup.beamWidth) : Json(nullptr)},
                    {"collimated", o.setup.collimated},
                    {"beamHeight", o.setup.beamHeight},
                    {"axis", std::string(1, o.setup.axis)},
                    {"seed", o.seed}};
  j["units"] =
      "pixels, steps; force in pixels per step (0.05 per arrow press); drag 1, so a "
      "stiffness is a relaxation rate per step; the state's force F moves the target "
      "by -F";
  j["steps"] = Json{{"settle", o.settle}, {"perLevel", c.stepsPerLevel}};
  if (o.precision) j["steps"]["pilotTauInt"] = c.pilotTauInt;
  j["beadRadius"] = c.beadRadius;

  const double kSpsd = c.spectrum.stiffness.value;
  Json table = Json::array();
  double forceError = 0;
  for (const SideFit& f : c.fits) {
    if (f.stiffness.error > 0) forceError += 1 / (f.stiffness.error * f.stiffness.error);
  }
  forceError = forceError > 0 ? 1 / std::sqrt(forceError) : 0;
  table.push_back(
      Json{{"method", "force"}, {"stiffness", measured({c.stiffnessForce, forceError})}});
  table.push_back(Json{{"method", "spectrum"}, {"stiffness", measured(c.spectrum.stiffness)}});
  table.push_back(Json{{"method", "drift"}, {"stiffness", measured(c.driftStiffness)}});
  table.push_back(
      Json{{"method", "potential"}, {"stiffness", measured(c.jitter.potentialStiffness)}});
  j["agreement"] = table;
  (void)kSpsd;
  Json flags = Json::array();
  for (const Flag& f : c.flags) {
    flags.push_back(Json{{"name", f.name}, {"raised", f.raised}, {"detail", f.detail}});
  }
  j["flags"] = flags;

  Json levels = Json::array();
  for (const ForceLevel& l : c.levels) {
    levels.push_back(Json{{"requested", l.requested},
                          {"forceX", l.forceX},
                          {"forceY", l.forceY},
                          {"applied", l.applied},
                          {"x", meanJson(l.x)},
                          {"y", meanJson(l.y)},
                          {"localStiffness", measured(l.localStiffness)},
                          {"escaped", l.escaped},
                          {"fitted", l.fitted},
                          {"speedLimitedFraction", l.limitedFraction}});
  }
  Json fits = Json::array();
  for (const SideFit& f : c.fits) fits.push_back(lineJson(f));
  j["forceCurve"] = Json{{"levels", levels}, {"fits", fits}};

  const Jitter& z = c.jitter;
  j["jitter"] =
      Json{{"x", meanJson(z.x)},
           {"y", meanJson(z.y)},
           {"covarianceXY", z.covarianceXY},
           {"correlationXY", z.correlationXY},
           {"halves", Json{{"meanShift", z.halves.meanShift},
                           {"meanShiftSigma", z.halves.meanShiftSigma},
                           {"varianceRatio", z.halves.varianceRatio},
                           {"varianceRatioSigma", z.halves.varianceRatioSigma}}},
           {"effectiveKT", measured(z.effectiveKT)},
           {"speedLimitedFraction", z.limitedFraction},
           {"parabola", Json{{"valid", z.parabola.valid},
                             {"c2", Json{{"value", z.parabola.c2}, {"error", z.parabola.c2Error}}},
                             {"minimum", z.parabola.minimum},
                             {"chiSquare", z.parabola.chiSquare},
                             {"degreesOfFreedom", z.parabola.degreesOfFreedom}}},
           {"potentialStiffness", measured(z.potentialStiffness)},
           {"histogramOutside", z.histogram.outside}};

  const calib::LorentzianFit& fit = c.spectrum.fit;
  j["spectrum"] = Json{{"binsPerBlock", c.spectrum.bead.binsPerBlock},
                       {"speedLimitKnee", c.spectrum.knee},
                       {"fitMin", fit.fitMin},
                       {"fitMax", fit.fitMax},
                       {"points", fit.points},
                       {"valid", fit.valid},
                       {"cornerFrequency",
                        Json{{"value", fit.cornerFrequency}, {"error", fit.cornerFrequencyError}}},
                       {"stiffness", measured(c.spectrum.stiffness)},
                       {"diffusion", Json{{"value", fit.diffusion}, {"error", fit.diffusionError}}},
                       {"chiSquare", fit.chiSquare},
                       {"degreesOfFreedom", fit.degreesOfFreedom},
                       {"backing", fit.backing}};
  j["drift"] = Json{
      {"valid", c.drift.valid},
      {"lag", kDriftLag},
      {"stiffness", measured(c.driftStiffness)},
      {"restPoint", c.drift.restPoint},
      {"noiseVariance", c.drift.noiseVariance},
      {"targetOneStep",
       Json{{"valid", c.shortDrift.valid},
            {"stiffness", Json{{"value", c.shortDrift.rate}, {"error", c.shortDrift.rateError}}},
            {"noiseVariance", c.shortDrift.noiseVariance}}}};
  Json escapes = Json::array();
  for (const Escape& e : c.escapes) {
    escapes.push_back(Json{{"direction", e.direction},
                           {"escaped", e.escaped},
                           {"forceX", e.forceX},
                           {"forceY", e.forceY},
                           {"rampRate", e.rate},
                           {"rampSteps", e.steps},
                           {"dx", e.dx},
                           {"dy", e.dy},
                           {"way", e.way}});
  }
  j["escape"] = Json{{"criterion", "more than " + exactText(kEscapeRadii) +
                                       " bead radii from the rest point of the settling"},
                     {"ramps", escapes}};
  return j;
}

std::string summaryText(const Calibration& c) {
  const Options& o = c.options;
  std::ostringstream t;
  t << "lighttrap-calibrate " << kVersion << "\n\n";
  t << "Setup: " << (o.setup.dualBeams ? "dual beams" : "single beam") << ", "
    << (o.setup.collimated ? "collimated" : "focused") << ", width "
    << (o.setup.beamWidth ? exactText(*o.setup.beamWidth) + " rad"
                          : std::to_string(o.setup.widthPresses) + " presses")
    << ", height " << o.setup.beamHeight << " px, force along " << o.setup.axis << ", seed "
    << o.seed << "\n";
  t << "Steps: " << o.settle << " to settle, " << c.stepsPerLevel << " per level\n";
  t << "Units: pixels and steps; drag 1, so a stiffness is a rate per step. Fluctuation values "
       "are effective: the jitter is photon shot noise.\n\n";

  t << "Agreement (stiffness per step)\n";
  double forceError = 0;
  for (const SideFit& f : c.fits) {
    if (f.stiffness.error > 0) forceError += 1 / (f.stiffness.error * f.stiffness.error);
  }
  forceError = forceError > 0 ? 1 / std::sqrt(forceError) : 0;
  t << "  force-displacement  " << plusMinus({c.stiffnessForce, forceError}) << "\n";
  t << "  power spectrum      " << plusMinus(c.spectrum.stiffness) << "\n";
  t << "  drift over " << kDriftLag << " steps " << plusMinus(c.driftStiffness) << "\n";
  t << "  potential parabola  " << plusMinus(c.jitter.potentialStiffness) << "\n\n";
  t << "Health\n";
  for (const Flag& f : c.flags) {
    t << "  " << (f.raised ? "[!] " : "[ ] ") << f.name << ": " << f.detail << "\n";
  }

  t << "\nForce-displacement (mean position relative to the focus)\n";
  t << "  force(state)        x ± se            y ± se            local κ         fit\n";
  for (const ForceLevel& l : c.levels) {
    char line[200];
    std::snprintf(line, sizeof line, "  %-18.10g  %8.3f ± %-6.3f  %8.3f ± %-6.3f  %-14s  %s\n",
                  l.applied, l.x.mean, l.x.standardError, l.y.mean, l.y.standardError,
                  plusMinus(l.localStiffness).c_str(),
                  l.escaped ? "escaped" : (l.fitted ? "yes" : "no"));
    t << line;
  }
  for (const SideFit& f : c.fits) {
    t << "  fit (" << f.side << ", " << f.levels << " levels): κ = " << plusMinus(f.stiffness)
      << ", offset " << plusMinus(f.offset) << " px, χ²/dof = "
      << format("%.3g/%.0f", f.line.chiSquare, static_cast<double>(f.line.degreesOfFreedom))
      << "\n";
  }

  const Jitter& z = c.jitter;
  t << "\nZero-force jitter\n";
  t << "  mean x " << plusMinus({z.x.mean, z.x.standardError}) << " px, y "
    << plusMinus({z.y.mean, z.y.standardError}) << " px\n";
  t << "  variance x " << plusMinus({z.x.variance, z.x.varianceError}) << ", y "
    << plusMinus({z.y.variance, z.y.varianceError}) << " px², covariance "
    << format("%.4g (correlation %.3f)", z.covarianceXY, z.correlationXY) << "\n";
  t << "  integrated time x " << plusMinus({z.x.time.tauInt, z.x.time.error}) << ", y "
    << plusMinus({z.y.time.tauInt, z.y.time.error}) << " steps\n";
  t << "  effective kT = κ_force·⟨u²⟩ = " << plusMinus(z.effectiveKT) << " px²/step\n";
  t << "  potential −ln p: parabola c2 = " << plusMinus({z.parabola.c2, z.parabola.c2Error})
    << " per px², χ²/dof = "
    << format("%.3g/%.0f", z.parabola.chiSquare, static_cast<double>(z.parabola.degreesOfFreedom))
    << "\n";

  const calib::LorentzianFit& fit = c.spectrum.fit;
  t << "\nPower spectrum (zero force, " << c.spectrum.bead.binsPerBlock << " bins per point)\n";
  t << "  speed-limit knee " << format("%.4g cycles/step; fitted %.3g", c.spectrum.knee, fit.fitMin)
    << format(" to %.3g", fit.fitMax, 0) << " (" << fit.points << " points)\n";
  t << "  corner frequency " << plusMinus({fit.cornerFrequency, fit.cornerFrequencyError})
    << " cycles/step, D = " << plusMinus({fit.diffusion, fit.diffusionError})
    << " px²/step, backing " << format("%.3g %%", 100 * fit.backing, 0) << "\n";
  t << "\nDrift against position over " << kDriftLag
    << " steps: κ = " << plusMinus(c.driftStiffness) << ", rest point "
    << format("%.3f px", c.drift.restPoint, 0) << "\n";
  t << "  the target's one-step drift: κ = "
    << plusMinus({c.shortDrift.rate, c.shortDrift.rateError})
    << " (short-time: the photons' entry and exit kicks are correlated)\n";
  t << "\nEscape (more than " << kEscapeRadii << " bead radii from rest; ramp "
    << exactText(o.rampRate) << " per step)\n";
  for (const Escape& e : c.escapes) {
    t << "  direction " << (e.direction > 0 ? "+" : "-") << ": ";
    if (e.escaped) {
      t << "left along " << e.way << " at force (" << exactText(e.forceX) << ", "
        << exactText(e.forceY) << ") after " << e.steps << " ramp steps\n";
    } else {
      t << "held up to " << exactText(o.rampLimit) << "\n";
    }
  }
  return t.str();
}

std::string forceCsv(const Calibration& c) {
  std::ostringstream s;
  s << "requested,forceX,forceY,applied,meanX,seX,meanY,seY,tauIntX,tauIntY,localStiffness,"
       "localStiffnessError,escaped,fitted,speedLimitedFraction\n";
  for (const ForceLevel& l : c.levels) {
    s << exactText(l.requested) << ',' << exactText(l.forceX) << ',' << exactText(l.forceY) << ','
      << exactText(l.applied) << ',' << exactText(l.x.mean) << ',' << exactText(l.x.standardError)
      << ',' << exactText(l.y.mean) << ',' << exactText(l.y.standardError) << ','
      << exactText(l.x.time.tauInt) << ',' << exactText(l.y.time.tauInt) << ','
      << exactText(l.localStiffness.value) << ',' << exactText(l.localStiffness.error) << ','
      << int{l.escaped} << ',' << int{l.fitted} << ',' << exactText(l.limitedFraction) << '\n';
  }
  return s.str();
}

std::string spectrumCsv(const Calibration& c) {
  std::ostringstream s;
  const SpectrumResult& r = c.spectrum;
  s << "frequency,power,error,targetPower,lorentzian,fitted\n";
  for (std::size_t i = 0; i < r.bead.frequency.size(); ++i) {
    const double f = r.bead.frequency[i];
    const bool fitted = r.fit.valid && f >= r.fit.fitMin && f <= r.fit.fitMax;
    s << exactText(f) << ',' << exactText(r.bead.power[i]) << ',' << exactText(r.bead.error[i])
      << ',' << exactText(i < r.target.power.size() ? r.target.power[i] : 0.0) << ','
      << exactText(r.fit.valid ? calib::lorentzianPower(r.fit, f) : 0.0) << ',' << int{fitted}
      << '\n';
  }
  return s.str();
}

std::string histogramCsv(const Calibration& c) {
  std::ostringstream s;
  const Jitter& z = c.jitter;
  s << "position,count,potential,potentialError,parabola\n";
  std::size_t k = 0;
  for (std::size_t i = 0; i < z.histogram.centre.size(); ++i) {
    const double x = z.histogram.centre[i];
    s << exactText(x) << ',' << z.histogram.count[i] << ',';
    if (k < z.potential.x.size() && z.potential.x[k] == x) {
      s << exactText(z.potential.energy[k]) << ',' << exactText(z.potential.error[k]);
      ++k;
    } else {
      s << ',';
    }
    const calib::ParabolaFit& p = z.parabola;
    s << ',' << (p.valid ? exactText(p.c0 + p.c1 * x + p.c2 * x * x) : std::string()) << '\n';
  }
  return s.str();
}

}  // namespace lighttrap::calibrate
