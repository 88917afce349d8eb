#include "calibration/reports.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "estimators/format.hpp"

namespace lighttrap::calibration {

namespace {

using Json = nlohmann::ordered_json;

/// A number, or null when it is missing: the JSON writer would store NaN as null anyway, but
/// saying so keeps that decision here.
Json number(double v) {
  return estimators::isMissing(v) ? Json(nullptr) : Json(v);
}

Json measured(const Measured& m) {
  return Json{{"value", number(m.value)},
              {"error", number(m.known() ? m.error : estimators::missing)}};
}

Json meanJson(const estimators::MeanEstimate& m) {
  if (m.count == 0) return Json(nullptr);
  return Json{{"mean", m.mean},          {"standardError", m.standardError},
              {"variance", m.variance},  {"varianceError", m.varianceError},
              {"tauInt", m.time.tauInt}, {"tauIntError", m.time.error},
              {"window", m.time.window}, {"samples", m.count}};
}

double perDof(double chiSquare, std::size_t dof) {
  return dof > 0 && !estimators::isMissing(chiSquare) ? chiSquare / static_cast<double>(dof)
                                                      : estimators::missing;
}

std::string pm(const Measured& m) {
  return estimators::formatMeasured(m.value, m.error);
}

std::string value(double v, int digits = 4) {
  return estimators::formatValue(v, digits);
}

/// "χ²/dof" as "6.65/9", or n/a without a fit or degrees of freedom.
std::string chiText(double chiSquare, std::size_t dof) {
  if (estimators::isMissing(chiSquare) || dof == 0) return "n/a";
  return estimators::formatValue(chiSquare, 3) + "/" + std::to_string(dof);
}

std::string percent(double fraction) {
  return estimators::isMissing(fraction) ? "n/a"
                                         : estimators::formatValue(100 * fraction, 3) + " %";
}

/// The detector model under the Allan fit, in words and the trace's time unit.
std::string allanDetectorText(const estimators::AllanFit& f, double fs) {
  using Kind = estimators::AllanDetector::Kind;
  const estimators::AllanDetector& d = f.detector;
  switch (d.kind) {
    case Kind::exposure:
      return "detector modelled: each sample the position's mean over an exposure of " +
             value(d.exposure / fs);
    case Kind::photodiode:
      return "detector modelled: the spectrum's photodiode, f_diode " + value(d.fDiode * fs) +
             ", alpha " + value(d.alpha) + ", taken as known";
    case Kind::floor:
      return "detector modelled: a white noise floor of variance " +
             pm(f.valid ? Measured{f.floorVariance, f.floorVarianceError} : Measured{}) +
             ", fitted";
    default: return "detector modelled: none (the position as sampled)";
  }
}

/// What a stiffness is per: a step for the model, the sample rate's time unit for a trace.
std::string perTime(const Calibration& c) {
  if (!c.fromTrace) return "per step";
  return c.sampleRate != 1 ? "per time unit (" + readableNumber(c.sampleRate) + " samples each)"
                           : "per sample";
}

Json forceFitJson(const ForceFit& f) {
  Json j{{"valid", f.valid},
         {"model", f.twoSided ? "two slopes sharing the rest level" : "line"},
         {"maxForce", f.maxForce},
         {"levels", f.levels},
         {"stiffness", measured(f.stiffness)},
         {"offset", measured(f.offset)},
         {"slope", measured(f.slope)}};
  if (f.twoSided) {
    j["negativeSide"] =
        Json{{"slope", measured(f.slopeNegative)}, {"stiffness", measured(f.stiffnessNegative)}};
    j["positiveSide"] =
        Json{{"slope", measured(f.slopePositive)}, {"stiffness", measured(f.stiffnessPositive)}};
  }
  j["chiSquare"] = number(f.chiSquare);
  j["degreesOfFreedom"] = f.degreesOfFreedom;
  j["chiSquarePerDof"] = number(perDof(f.chiSquare, f.degreesOfFreedom));
  j["backing"] = number(f.backing);
  j["errorScale"] = f.errorScale;
  return j;
}

Json withUnit(const Measured& m, const std::string& unit) {
  Json j = measured(m);
  j["unit"] = unit;
  return j;
}

/// A detector model's fit, in the trace's time unit.
Json detectorJson(const estimators::DetectorFit& f, double fs) {
  Json j{{"model", estimators::detectorModelName(f.model)}, {"valid", f.valid}};
  if (!f.valid) {
    j["whyNot"] = f.whyNot;
    return j;
  }
  j["aic"] = f.aic;
  j["logLikelihood"] = f.logLikelihood;
  j["chiSquare"] = f.chiSquare;
  j["degreesOfFreedom"] = f.degreesOfFreedom;
  j["backing"] = number(f.backing);
  j["stiffness"] = measured({f.rate * fs, f.rateError * fs});
  j["diffusion"] = measured({f.diffusion * fs, f.diffusionError * fs});
  const estimators::DetectorParts parts = estimators::detectorParts(f.model);
  if (parts.floor) {
    // One-sided power per Hz, and the white noise's variance it stands for.
    j["floor"] = measured({f.floor / fs, f.floorError / fs});
    j["floorVariance"] = f.floor / 2;
  }
  if (parts.photodiode) {
    j["fDiode"] = measured({f.fDiode * fs, f.fDiodeError * fs});
    j["alpha"] = measured({f.alpha, f.alphaError});
    if (f.alphaAtZero) j["alpha"]["atBound"] = true;
  }
  if (parts.base == estimators::DetectorModel::exposure) j["exposure"] = f.exposure / fs;
  if (parts.base == estimators::DetectorModel::hydrodynamic && f.hydro.wall > 0) {
    // The stiffness and diffusion above are the bulk's; the calibration's are over this factor.
    j["wall"] = Json{{"distanceRadii", f.hydro.wall},
                     {"staticFactor", estimators::wallStaticFactor(f.hydro)}};
  }
  return j;
}

/// The detector model the Allan fit used, in the trace's time unit: the exposure's length, the
/// photodiode's f_diode and α as the spectrum gave them, or the floor's fitted variance.
Json allanDetectorJson(const estimators::AllanFit& f, double fs) {
  using Kind = estimators::AllanDetector::Kind;
  const estimators::AllanDetector& d = f.detector;
  Json j{{"model", estimators::allanDetectorName(d)}};
  if (d.kind == Kind::exposure) j["exposure"] = d.exposure / fs;
  if (d.kind == Kind::photodiode) {
    j["fDiode"] = d.fDiode * fs;
    j["alpha"] = d.alpha;
  }
  if (d.kind == Kind::floor) {
    j["floorVariance"] =
        measured(f.valid ? Measured{f.floorVariance, f.floorVarianceError} : Measured{});
  }
  return j;
}

Json physicalJson(const Physical& p) {
  if (p.unit.empty()) return Json(nullptr);
  return Json{
      {"valid", p.valid},
      {"beadDiameter", Json{{"value", p.beadDiameter}, {"unit", "um"}}},
      {"temperature", Json{{"value", p.temperature}, {"unit", "C"}}},
      {"viscosity",
       Json{{"value", p.viscosity},
            {"unit", "Pa s"},
            {"source", p.viscosityGiven ? "given" : "water, Kestin, Sokolov & Wakeham (1978)"}}},
      {"faxenFactor", p.faxen},
      {"faxenSource", p.faxenSource.empty() ? Json(nullptr) : Json(p.faxenSource)},
      {"drag", withUnit({p.drag, estimators::missing}, "pN s/nm")},
      {"stiffness", withUnit(p.stiffness, "pN/nm")},
      {"distanceResponse", withUnit(p.distanceResponse, "nm/" + p.unit)},
      {"forceResponse", withUnit(p.forceResponse, "pN/" + p.unit)},
      {"diffusion", Json{{"measured", withUnit(p.diffusionMeasured, p.unit + "^2/s")},
                         {"expected", withUnit(p.diffusionExpected, "nm^2/s")},
                         {"ratio", withUnit(p.diffusionRatio, "")}}},
      {"note", p.note},
      {"errors",
       "from the spectrum's fit alone: the bead's size, the viscosity and the "
       "temperature are taken as exact"}};
}

Json rangesJson(const std::vector<estimators::FrequencyRange>& ranges, double scale) {
  Json a = Json::array();
  for (const auto& r : ranges) a.push_back(Json::array({r.low * scale, r.high * scale}));
  return a;
}

Json couplingJson(const Coupling& k) {
  Json bands = Json::array();
  for (std::size_t i = 0; i < k.coherence.size(); ++i) {
    bands.push_back(Json{{"low", k.bandLow[i]},
                         {"high", k.bandHigh[i]},
                         {"coherence", k.coherence[i]},
                         {"error", k.coherenceError[i]}});
  }
  return Json{{"columns", Json::array({k.first, k.second})},
              {"correlation", measured({k.correlation, k.correlationError})},
              {"correlationError",
               k.whyNoError.empty()
                   ? Json("block jackknife over " + std::to_string(kCouplingBlocks) + " blocks")
                   : Json(k.whyNoError)},
              {"crossSpectrum",
               Json{{"meaning", "Re S_xy/sqrt(S_xx S_yy) per band of frequency (per time unit)"},
                    {"bands", bands}}}};
}

Json activeJson(const ActiveCalibration& a, const std::string& unit) {
  Json j{{"valid", a.valid},
         {"drive", Json{{"frequency", withUnit({a.driveFrequency, estimators::missing}, "Hz")},
                        {"amplitude", withUnit({a.driveAmplitude, estimators::missing}, "nm")},
                        {"moves", a.trapDriven ? "trap" : "stage"},
                        {"source", a.recordedDrive ? "recorded column" : "given"}}}};
  if (!a.whyNot.empty()) j["whyNot"] = a.whyNot;
  j["linePower"] =
      Json{{"measured", withUnit({a.powerMeasured, a.powerMeasuredError}, unit + "^2")},
           {"expected", withUnit({a.powerExpected, a.powerExpectedError}, "nm^2")}};
  j["distanceResponse"] = withUnit({a.distanceResponse, a.distanceResponseError}, "nm/" + unit);
  j["drag"] = withUnit({a.drag, a.dragError}, "pN s/nm");
  j["stiffness"] = withUnit({a.stiffness, a.stiffnessError}, "pN/nm");
  j["forceResponse"] = withUnit({a.forceResponse, a.forceResponseError}, "pN/" + unit);
  j["passive"] = Json{{"dragRatio", measured({a.dragRatio, a.dragRatioError})},
                      {"distanceResponseSigma", number(a.responseSigma)},
                      {"note", a.comparison}};
  j["errors"] =
      "to first order from the line's scatter over the thermal background, the detector's gain "
      "and the spectrum's corner frequency and D with their correlation; the drive's amplitude "
      "is taken as exact";
  return j;
}

/// A trace's further columns, their coupling and the active calibration.
void recordingJson(const Calibration& c, Json& j);

}  // namespace

Json summaryJson(const Calibration& c) {
  const Options& o = c.options;
  Json j;
  j["tool"] = "lighttrap-calibrate";
  j["version"] = kVersion;
  j["arguments"] = canonicalArguments(o);
  if (!c.analysedAt.empty()) j["analysedAt"] = c.analysedAt;
  // A recorded trace ran no model: its setup is the input, with the seed the contract keeps.
  if (c.fromTrace) {
    j["setup"] = Json{{"input", o.input},
                      {"column", c.traceColumn},
                      {"sampleRate", c.sampleRate},
                      {"scale", o.scale ? Json(*o.scale) : Json(nullptr)},
                      {"seed", o.seed}};
  } else {
    j["setup"] = Json{{"beams", o.setup.dualBeams ? "dual" : "single"},
                      {"widthPresses", o.setup.widthPresses},
                      {"beamWidth", o.setup.beamWidth ? Json(*o.setup.beamWidth) : Json(nullptr)},
                      {"collimated", o.setup.collimated},
                      {"beamHeight", o.setup.beamHeight},
                      {"axis", std::string(1, o.setup.axis)},
                      {"seed", o.seed}};
  }
  if (c.fromTrace) {
    j["input"] =
        Json{{"file", o.input},
             {"column", c.traceColumn},
             {"sampleRate", c.sampleRate},
             {"scale", o.scale ? Json(*o.scale) : Json(nullptr)},
             {"samples", c.stepsPerLevel},
             {"checksum", c.inputChecksum.empty() ? Json(nullptr) : Json(c.inputChecksum)}};
    j["units"] =
        "the trace's length unit (times the scale) and time unit (samples over the sample "
        "rate); stiffnesses are relaxation rates κ/γ per time unit, D is kT/γ";
  } else {
    j["units"] =
        "pixels, steps; force in pixels per step (0.05 per arrow press); drag 1, so a "
        "stiffness is a relaxation rate per step; the state's force F moves the target "
        "by -F, so the bead rests on the side opposite to F";
    j["steps"] = Json{{"settle", o.settle}, {"perLevel", c.stepsPerLevel}};
    if (o.precision) j["steps"]["pilotTauInt"] = number(c.pilotTauInt);
    j["beadRadius"] = number(c.beadRadius);
  }

  Json table = Json::array();
  for (const Agreement& a : c.agreement) {
    table.push_back(Json{{"method", a.method},
                         {"stiffness", measured(a.stiffness)},
                         {"restsOn", a.restsOn},
                         {"sigmaFromReference", number(a.sigmaFromForce)},
                         {"doubt", a.doubt.empty() ? Json(nullptr) : Json(a.doubt)}});
  }
  j["agreement"] = table;
  Json flags = Json::array();
  for (const Flag& f : c.flags) {
    flags.push_back(
        Json{{"name", f.name}, {"raised", f.raised}, {"checked", f.checked}, {"detail", f.detail}});
  }
  j["flags"] = flags;

  if (!c.fromTrace) {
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
                            {"escapeStep", l.escaped ? Json(l.escapeStep) : Json(nullptr)},
                            {"inRange", l.inRange},
                            {"fitted", l.fitted},
                            {"speedLimitedFraction", l.limitedFraction}});
    }
    j["forceCurve"] = Json{{"levels", levels}, {"fit", forceFitJson(c.force)}};
  }

  const Jitter& z = c.jitter;
  Json jitter{{c.fromTrace ? "trace" : "x", meanJson(z.x)}};
  if (!c.fromTrace) {
    jitter["y"] = meanJson(z.y);
    jitter["covarianceXY"] = number(z.covarianceXY);
    jitter["correlationXY"] = number(z.correlationXY);
    jitter["speedLimitedFraction"] = number(z.limitedFraction);
  }
  jitter["halves"] = Json{{"meanShift", z.halves.meanShift},
                          {"meanShiftSigma", z.halves.meanShiftSigma},
                          {"varianceRatio", z.halves.varianceRatio},
                          {"varianceRatioSigma", z.halves.varianceRatioSigma}};
  j["jitter"] = jitter;
  j["equipartition"] = Json{{"variance", number(c.equipartition.variance)},
                            {"lineVariance", c.spectrum.lineVariance},
                            {"stiffness", measured(c.equipartition.stiffness)},
                            {"ratioToForce", measured(c.equipartition.ratioToForce)},
                            {"noiseScale", "the spectrum's D"}};
  const estimators::Harmonicity& h = c.harmonicity;
  const estimators::ParabolaFit& pf = h.parabola;
  j["harmonicity"] =
      Json{{"ratio", measured(h.valid ? Measured{h.ratio, h.ratioError} : Measured{})},
           {"meaning", "2·variance·c2 of the parabola fitted to -ln p: 1 for a harmonic trap"},
           {"parabola", Json{{"valid", pf.valid},
                             {"c2", measured(pf.valid ? Measured{pf.c2, pf.c2Error} : Measured{})},
                             {"minimum", number(pf.valid ? pf.minimum : estimators::missing)},
                             {"chiSquare", number(pf.valid ? pf.chiSquare : estimators::missing)},
                             {"degreesOfFreedom", pf.degreesOfFreedom},
                             {"backing", number(h.backing)}}},
           {"sampleSpacing", h.spacing},
           {"histogramOutside", h.histogram.outside}};

  const SpectrumResult& s = c.spectrum;
  const estimators::LorentzianFit& fit = s.fit;
  const double fs = c.sampleRate;
  Json lines = Json::array();
  for (const estimators::SpectralLine& l : s.lines) {
    lines.push_back(Json{{"frequency", l.frequency * fs},
                         {"excess", l.excess},
                         {"excluded", Json::array({l.range.low * fs, l.range.high * fs})}});
  }
  j["spectrum"] =
      Json{{"binsPerBlock", s.bead.binsPerBlock},
           {"speedLimitKnee", number(s.knee * fs)},
           {"fitRange", Json{{"given", s.rangeGiven},
                             {"min", number(fit.valid ? fit.fitMin * fs : estimators::missing)},
                             {"max", number(fit.valid ? fit.fitMax * fs : estimators::missing)}}},
           {"linesExcluded", lines},
           {"userExcluded", rangesJson(s.userExcluded, 1)},
           {"points", fit.points},
           {"valid", fit.valid},
           {"cornerFrequency", measured(s.cornerFrequency)},
           {"stiffness", measured(s.stiffness)},
           {"diffusion", measured(s.diffusion)},
           {"chiSquare", number(fit.valid ? fit.chiSquare : estimators::missing)},
           {"degreesOfFreedom", fit.degreesOfFreedom},
           {"backing", number(s.backing)}};
  if (c.fromTrace) {
    Json candidates = Json::array();
    for (const estimators::DetectorFit& f : s.candidates) candidates.push_back(detectorJson(f, fs));
    const bool detector = s.detector.valid;
    j["spectrum"]["model"] =
        Json{{"name", s.model}, {"note", s.modelNote}, {"chosenFrom", candidates}};
    if (detector) {
      j["spectrum"]["fitRange"]["min"] = s.detector.fitMin * fs;
      j["spectrum"]["fitRange"]["max"] = s.detector.fitMax * fs;
      j["spectrum"]["points"] = s.detector.points;
      j["spectrum"]["chiSquare"] = number(s.detector.chiSquare);
      j["spectrum"]["degreesOfFreedom"] = s.detector.degreesOfFreedom;
    }
    j["physical"] = physicalJson(c.physical);
    recordingJson(c, j);
  }
  const estimators::DriftEstimate& de = c.drift.estimate;
  Json scan = Json::array();
  for (std::size_t i = 0; i < de.scan.size() && i < de.scanLags.size(); ++i) {
    const estimators::DriftFit& f = de.scan[i];
    scan.push_back(
        Json{{"lag", de.scanLags[i]},
             {"ratePerSample", measured(f.valid ? Measured{f.rate, f.rateError} : Measured{})}});
  }
  j["drift"] =
      Json{{"valid", de.valid},
           {"lag", de.lag},
           {"lagChosen", de.chosen},
           {"lagSettled", de.chosen ? Json(de.settled) : Json(nullptr)},
           {"scan", scan},
           {"stiffness", measured(c.drift.stiffness)},
           {"errorFrom", c.drift.errorFrom.empty() ? Json(nullptr) : Json(c.drift.errorFrom)},
           {"restPoint", number(de.valid ? de.fit.restPoint : estimators::missing)},
           {"noiseVariance", number(de.valid ? de.fit.noiseVariance : estimators::missing)}};
  if (!c.fromTrace) {
    const estimators::DriftFit& t = c.drift.targetOneStep;
    j["drift"]["targetOneStep"] =
        Json{{"valid", t.valid},
             {"stiffness", measured(t.valid ? Measured{t.rate, t.rateError} : Measured{})},
             {"noiseVariance", number(t.valid ? t.noiseVariance : estimators::missing)}};
  }
  if (!c.fromTrace) {
    j["noise"] = Json{{"kickMemory", c.kickMemory > 0 ? Json(c.kickMemory) : Json(nullptr)},
                      {"meaning",
                       "steps at which the target's kicks are most anti-correlated: "
                       "how late the bead follows its target"}};
  }
  const AllanResult& a = c.allan;
  const estimators::AllanFit& af = a.estimate.fit;
  j["allan"] = Json{{"valid", af.valid},
                    {"minTau", number(af.valid ? af.minTau : estimators::missing)},
                    {"minTauChosen", a.estimate.chosen},
                    {"minTauSettled", a.estimate.chosen ? Json(a.estimate.settled) : Json(nullptr)},
                    {"points", af.points},
                    {"stiffness", measured(a.stiffness)},
                    {"diffusion", measured({af.diffusion, af.diffusionError})},
                    {"chiSquare", number(af.chiSquare)},
                    {"degreesOfFreedom", af.degreesOfFreedom},
                    {"timeFor5Percent", number(a.timeFor5Percent)},
                    {"timeFor1Percent", number(a.timeFor1Percent)},
                    {"absentBecause", af.valid ? Json(nullptr) : Json(af.whyNot)}};
  if (c.fromTrace) j["allan"]["detector"] = allanDetectorJson(af, c.sampleRate);
  if (!c.fromTrace) {
    Json escapes = Json::array();
    for (const Escape& e : c.escapes) {
      Json ramps = Json::array();
      for (const EscapeRamp& r : e.ramps) {
        ramps.push_back(Json{{"escaped", r.escaped},
                             {"forceX", r.escaped ? Json(r.forceX) : Json(nullptr)},
                             {"forceY", r.escaped ? Json(r.forceY) : Json(nullptr)},
                             {"rampSteps", r.escaped ? Json(r.steps) : Json(nullptr)},
                             {"dx", r.escaped ? Json(r.dx) : Json(nullptr)},
                             {"dy", r.escaped ? Json(r.dy) : Json(nullptr)},
                             {"way", r.escaped ? Json(r.way) : Json(nullptr)}});
      }
      escapes.push_back(Json{{"direction", e.direction},
                             {"rampRate", e.rampRate},
                             {"escapedRamps", e.escapedRamps},
                             {"force", measured(e.force)},
                             {"spread", number(e.spread)},
                             {"ramps", ramps}});
    }
    j["escape"] = Json{
        {"criterion", "more than " + exactText(kEscapeRadii) +
                          " bead radii from the rest point of the settling, without coming back"},
        {"timeDependent",
         "the force at which the bead leaves depends on the ramp rate: a slower ramp lets it "
         "leave at a smaller force"},
        {"directions", escapes}};
  }
  return j;
}

namespace {

void recordingJson(const Calibration& c, Json& j) {
  const std::string unit = c.options.inputUnit.value_or("px");
  if (c.active) j["active"] = activeJson(*c.active, unit);
  if (c.otherColumns.empty()) return;
  Json columns = Json::array();
  for (const Calibration& other : c.otherColumns) {
    Json o = summaryJson(other);
    for (const char* key : {"tool", "version", "arguments", "setup", "units"}) o.erase(key);
    columns.push_back(std::move(o));
  }
  j["otherColumns"] = columns;
  Json couplings = Json::array();
  for (const Coupling& k : c.couplings) couplings.push_back(couplingJson(k));
  j["coupling"] = couplings;
}

/// The further columns, their coupling and the active calibration, in words.
void recordingText(const Calibration& c, std::ostringstream& t) {
  if (!c.otherColumns.empty()) {
    t << "\nFurther columns (each calibrated as the first; stiffness " << perTime(c) << ")\n";
    for (const Calibration& o : c.otherColumns) {
      t << "  " << o.traceColumn << ": spectrum (" << o.spectrum.model
        << ") κ = " << pm(o.spectrum.stiffness) << ", f_c = " << pm(o.spectrum.cornerFrequency)
        << ", D = " << pm(o.spectrum.diffusion);
      if (o.physical.valid) t << "; " << pm(o.physical.stiffness) << " pN/nm";
      if (o.notTrapped) t << "; not trapped";
      t << "\n";
    }
    for (const Coupling& k : c.couplings) {
      t << "  coupling " << k.first << "–" << k.second << ": correlation "
        << pm({k.correlation, k.correlationError});
      if (!k.whyNoError.empty()) t << " (no error: " << k.whyNoError << ")";
      t << "\n    Re S_xy/√(S_xx S_yy) by band:";
      for (std::size_t i = 0; i < k.coherence.size(); ++i) {
        t << (i == 0 ? " " : ", ") << value(k.bandLow[i], 3) << "–" << value(k.bandHigh[i], 3)
          << ": " << pm({k.coherence[i], k.coherenceError[i]});
      }
      t << "\n";
    }
  }
  if (!c.active) return;
  const ActiveCalibration& a = *c.active;
  const std::string unit = c.options.inputUnit.value_or("px");
  t << "\nActive calibration (" << (a.trapDriven ? "trap" : "stage") << " driven at "
    << value(a.driveFrequency, 6) << " Hz, " << value(a.driveAmplitude, 4) << " nm"
    << (a.recordedDrive ? ", as recorded" : "") << ")\n";
  if (!a.valid) {
    t << "  none: " << a.whyNot << "\n";
    return;
  }
  t << "  line power " << pm({a.powerMeasured, a.powerMeasuredError}) << " " << unit
    << "^2, expected " << pm({a.powerExpected, a.powerExpectedError}) << " nm^2\n";
  t << "  distance response " << pm({a.distanceResponse, a.distanceResponseError}) << " nm/" << unit
    << ", drag " << pm({a.drag, a.dragError}) << " pN s/nm, stiffness "
    << pm({a.stiffness, a.stiffnessError}) << " pN/nm, force response "
    << pm({a.forceResponse, a.forceResponseError}) << " pN/" << unit << "\n";
  if (!estimators::isMissing(a.dragRatio)) {
    t << "  against the passive calibration: drag / Stokes's "
      << pm({a.dragRatio, a.dragRatioError}) << ", distance responses " << value(a.responseSigma, 3)
      << " σ apart\n  " << a.comparison << "\n";
  } else if (!a.comparison.empty()) {
    t << "  " << a.comparison << "\n";
  }
}

}  // namespace

std::string summaryText(const Calibration& c) {
  const Options& o = c.options;
  std::ostringstream t;
  t << "lighttrap-calibrate " << kVersion << "\n\n";
  if (c.fromTrace) {
    t << "Trace: " << o.input << ", column " << c.traceColumn << ", " << c.stepsPerLevel
      << " samples at " << readableNumber(c.sampleRate) << " per time unit, scale "
      << readableNumber(c.scale) << "\n";
    t << "Units: the trace's, times the scale; stiffnesses are relaxation rates κ/γ " << perTime(c)
      << ".\n\n";
  } else {
    t << "Setup: " << (o.setup.dualBeams ? "dual beams" : "single beam") << ", "
      << (o.setup.collimated ? "collimated" : "focused") << ", width "
      << (o.setup.beamWidth ? exactText(*o.setup.beamWidth) + " rad"
                            : std::to_string(o.setup.widthPresses) + " presses")
      << ", height " << o.setup.beamHeight << " px, force along " << o.setup.axis << ", seed "
      << o.seed << "\n";
    t << "Steps: " << o.settle << " to settle, " << c.stepsPerLevel << " per level\n";
    t << "Units: pixels and steps; drag 1, so a stiffness is a rate per step. Fluctuation values "
         "are effective: the jitter is photon shot noise.\n\n";
  }

  t << "Agreement (stiffness " << perTime(c) << ")\n";
  for (const Agreement& a : c.agreement) {
    char line[64];
    std::snprintf(line, sizeof line, "  %-14s ", a.method.c_str());
    t << line << pm(a.stiffness) << "   (" << a.restsOn << ")"
      << (a.doubt.empty() ? "" : (a.stiffness.known() ? "  doubtful: " : "  ") + a.doubt) << "\n";
  }
  t << "\nHealth ([!] raised, [ ] not raised, [?] not checked)\n";
  for (const Flag& f : c.flags) {
    t << "  "
      << (f.raised    ? "[!] "
          : f.checked ? "[ ] "
                      : "[?] ")
      << f.name << ": " << f.detail << "\n";
  }

  if (!c.fromTrace) {
    t << "\nForce-displacement (mean position relative to the focus; the bead rests on the "
         "side opposite to the state's force)\n";
    t << "  force(state)      x ± se                y ± se                local κ          fit\n";
    for (const ForceLevel& l : c.levels) {
      char line[240];
      std::snprintf(line, sizeof line, "  %-16s  %-20s  %-20s  %-15s  %s\n",
                    value(l.applied, 6).c_str(),
                    estimators::formatMeasured(l.x.mean, l.x.standardError).c_str(),
                    estimators::formatMeasured(l.y.mean, l.y.standardError).c_str(),
                    pm(l.localStiffness).c_str(),
                    l.escaped ? "escaped" : (l.fitted ? "yes" : "out of range"));
      t << line;
    }
    const ForceFit& f = c.force;
    t << "  fit (" << (f.twoSided ? "two slopes sharing the rest level" : "line") << ", "
      << f.levels << " levels with |F| ≤ " << value(f.maxForce) << "): κ = " << pm(f.stiffness)
      << ", offset " << pm(f.offset) << " px, χ²/dof = " << chiText(f.chiSquare, f.degreesOfFreedom)
      << ", backing " << percent(f.backing) << "\n";
    if (f.errorScale > 1) {
      t << "    errors widened by √(χ²/dof) = " << value(f.errorScale, 3)
        << ": the levels scatter more than their own errors\n";
    }
    if (f.twoSided) {
      t << "    negative side κ = " << pm(f.stiffnessNegative)
        << ", positive side κ = " << pm(f.stiffnessPositive) << "\n";
    }
  }

  const Jitter& z = c.jitter;
  t << "\n" << (c.fromTrace ? "Trace" : "Zero-force jitter") << "\n";
  if (c.fromTrace) {
    t << "  mean " << estimators::formatMeasured(z.x.mean, z.x.standardError) << ", variance "
      << estimators::formatMeasured(z.x.variance, z.x.varianceError) << ", integrated time "
      << estimators::formatMeasured(z.x.time.tauInt, z.x.time.error) << " samples\n";
  } else {
    t << "  mean x " << estimators::formatMeasured(z.x.mean, z.x.standardError) << " px, y "
      << estimators::formatMeasured(z.y.mean, z.y.standardError) << " px\n";
    t << "  variance x " << estimators::formatMeasured(z.x.variance, z.x.varianceError) << ", y "
      << estimators::formatMeasured(z.y.variance, z.y.varianceError) << " px², correlation "
      << value(z.correlationXY, 3) << "\n";
    t << "  integrated time x " << estimators::formatMeasured(z.x.time.tauInt, z.x.time.error)
      << ", y " << estimators::formatMeasured(z.y.time.tauInt, z.y.time.error) << " steps\n";
  }
  t << "  equipartition κ = D/⟨u²⟩ (D from the spectrum) = " << pm(c.equipartition.stiffness)
    << ", ratio to force " << pm(c.equipartition.ratioToForce) << "\n";
  const estimators::Harmonicity& h = c.harmonicity;
  t << "  harmonicity 2⟨u²⟩c2 of −ln p = "
    << pm(h.valid ? Measured{h.ratio, h.ratioError} : Measured{}) << " (1 when harmonic), χ²/dof = "
    << chiText(h.parabola.valid ? h.parabola.chiSquare : estimators::missing,
               h.parabola.degreesOfFreedom)
    << ", backing " << percent(h.backing) << "\n";

  const SpectrumResult& s = c.spectrum;
  const estimators::LorentzianFit& fit = s.fit;
  const double fs = c.sampleRate;
  t << "\nPower spectrum (" << s.bead.binsPerBlock << " bins per point)\n";
  if (!c.fromTrace) t << "  speed-limit knee " << value(s.knee) << " cycles/step\n";
  t << (s.detector.valid ? "  the Lorentzian near its corner, the detector fit's start: fitted "
                         : "  fitted ")
    << value(fit.valid ? fit.fitMin * fs : estimators::missing) << " to "
    << value(fit.valid ? fit.fitMax * fs : estimators::missing) << " ("
    << (s.rangeGiven ? "given" : "chosen") << ", " << fit.points << " points)";
  for (const estimators::SpectralLine& l : s.lines) {
    t << "; line at " << value(l.frequency * fs) << " excluded";
  }
  for (const auto& r : s.userExcluded) {
    t << "; " << value(r.low) << "–" << value(r.high) << " excluded as asked";
  }
  t << "\n  corner frequency " << pm(s.cornerFrequency) << ", D = " << pm(s.diffusion)
    << ", backing " << percent(s.backing) << "\n";
  if (c.fromTrace) {
    t << "  model: " << s.model;
    if (s.detector.valid) {
      const estimators::DetectorFit& d = s.detector;
      t << " over " << value(d.fitMin * fs) << " to " << value(d.fitMax * fs) << " (" << d.points
        << " points)";
      const estimators::DetectorParts parts = estimators::detectorParts(d.model);
      if (parts.photodiode) {
        t << ", f_diode " << pm({d.fDiode * fs, d.fDiodeError * fs}) << ", alpha "
          << (d.alphaAtZero ? std::string("0 (at its bound)") : pm({d.alpha, d.alphaError}));
      }
      if (parts.floor) t << ", floor variance " << value(d.floor / 2, 3);
      if (parts.base == estimators::DetectorModel::exposure) {
        t << ", exposure " << value(d.exposure / fs, 3);
      }
      if (d.hydro.wall > 0 && parts.base == estimators::DetectorModel::hydrodynamic) {
        t << ", wall at " << value(d.hydro.wall, 3) << " radii";
      }
    }
    t << (s.modelNote.empty() ? "" : "; " + s.modelNote) << "\n";
  }
  const estimators::DriftEstimate& de = c.drift.estimate;
  t << "\nDrift against position over " << de.lag << " samples ("
    << (de.chosen ? (de.settled ? "chosen where the apparent rate settled"
                                : "chosen, but the rate never settled")
                  : "given")
    << "): κ = " << pm(c.drift.stiffness) << "\n";
  if (!c.drift.errorFrom.empty()) t << "  its error from " << c.drift.errorFrom << "\n";
  if (!c.fromTrace) {
    const estimators::DriftFit& d = c.drift.targetOneStep;
    t << "  the target's one-step drift: κ = "
      << pm(d.valid ? Measured{d.rate, d.rateError} : Measured{})
      << " (short-time: the photons' entry and exit kicks are correlated)\n";
  }
  const AllanResult& a = c.allan;
  t << "\nAllan variance: κ = " << pm(a.stiffness) << " from τ ≥ "
    << value(a.estimate.fit.valid ? a.estimate.fit.minTau : estimators::missing)
    << "; for 5 % on κ measure " << value(a.timeFor5Percent, 2) << ", for 1 % "
    << value(a.timeFor1Percent, 2) << (c.fromTrace ? " time units\n" : " steps\n");
  if (!a.estimate.fit.valid) t << "  no fit: " << a.estimate.fit.whyNot << "\n";
  if (c.fromTrace) t << "  " << allanDetectorText(a.estimate.fit, c.sampleRate) << "\n";
  const Physical& p = c.physical;
  if (c.fromTrace && !p.unit.empty()) {
    t << "\nPhysical calibration (bead " << value(p.beadDiameter) << " um, " << value(p.temperature)
      << " C, viscosity " << value(p.viscosity, 4) << " Pa s"
      << (p.viscosityGiven ? "" : " (water)")
      << (p.faxen != 1 ? ", Faxen factor " + value(p.faxen, 4) : "") << ")\n";
    t << "  drag " << value(p.drag, 4) << " pN s/nm, stiffness " << pm(p.stiffness) << " pN/nm\n";
    t << "  distance response " << pm(p.distanceResponse) << " nm/" << p.unit << ", force response "
      << pm(p.forceResponse) << " pN/" << p.unit << "\n";
    t << "  D measured " << pm(p.diffusionMeasured) << " " << p.unit << "^2/s, expected "
      << value(p.diffusionExpected.value, 4) << " nm^2/s, ratio " << pm(p.diffusionRatio) << "\n  "
      << p.note << "\n";
  }
  if (c.fromTrace) recordingText(c, t);
  if (!c.fromTrace) {
    t << "\nEscape (more than " << value(kEscapeRadii) << " bead radii from rest, for good; ramp "
      << value(o.rampRate) << " per step: the escape force depends on the ramp rate)\n";
    for (const Escape& e : c.escapes) {
      t << "  direction " << (e.direction > 0 ? "+" : "-") << ": " << e.escapedRamps << " of "
        << e.ramps.size() << " ramps left, |F| = " << pm(e.force) << " (spread "
        << value(e.spread, 2) << ")";
      for (const EscapeRamp& r : e.ramps) {
        t << (r.escaped ? "; along " + r.way + " after " + std::to_string(r.steps) + " steps"
                        : "; held up to " + value(o.rampLimit));
      }
      t << "\n";
    }
  }
  return t.str();
}

std::string forceCsv(const Calibration& c) {
  std::ostringstream s;
  s << "requested,forceX,forceY,applied,meanX,seX,meanY,seY,tauIntX,tauIntY,localStiffness,"
       "localStiffnessError,escaped,inRange,fitted,speedLimitedFraction\n";
  // A missing value is an empty field.
  auto cell = [](double v) { return estimators::isMissing(v) ? std::string() : exactText(v); };
  for (const ForceLevel& l : c.levels) {
    s << exactText(l.requested) << ',' << exactText(l.forceX) << ',' << exactText(l.forceY) << ','
      << exactText(l.applied) << ',' << exactText(l.x.mean) << ',' << exactText(l.x.standardError)
      << ',' << exactText(l.y.mean) << ',' << exactText(l.y.standardError) << ','
      << exactText(l.x.time.tauInt) << ',' << exactText(l.y.time.tauInt) << ','
      << cell(l.localStiffness.value) << ',' << cell(l.localStiffness.error) << ','
      << int{l.escaped} << ',' << int{l.inRange} << ',' << int{l.fitted} << ','
      << exactText(l.limitedFraction) << '\n';
  }
  return s.str();
}

std::size_t spectrumRows(const Calibration& c) {
  return c.spectrum.bead.frequency.size();
}

void appendSpectrumCsv(const Calibration& c, std::size_t from, std::size_t to, std::string& s) {
  const SpectrumResult& r = c.spectrum;
  const double fs = c.sampleRate;
  // "fitted" marks the blocks of the model the calibration took (a detector's when chosen),
  // whose power is "model"; "lorentzian" is the Lorentzian near its corner either way.
  if (from == 0) s += "frequency,power,error,targetPower,lorentzian,fitted,model\n";
  to = std::min(to, r.bead.frequency.size());
  // Six numbers of at most 24 characters and their separators a row.
  s.reserve(s.size() + (to - std::min(from, to)) * 160);
  const estimators::DetectorFit& d = r.detector;
  for (std::size_t i = from; i < to; ++i) {
    const double f = r.bead.frequency[i];
    const bool fitted = blockFitted(r, i);
    const double lorentzian = r.fit.valid ? estimators::lorentzianPower(r.fit, f) : 0.0;
    const double model = d.valid       ? estimators::detectorPower(d, f)
                         : r.fit.valid ? lorentzian
                                       : estimators::missing;
    appendExactText(s, f * fs);
    s += ',';
    appendExactText(s, r.bead.power[i] / fs);
    s += ',';
    appendExactText(s, r.bead.error[i] / fs);
    s += ',';
    if (i < r.target.power.size()) appendExactText(s, r.target.power[i] / fs);
    s += ',';
    if (r.fit.valid) appendExactText(s, lorentzian / fs);
    s += fitted ? ",1," : ",0,";
    if (!estimators::isMissing(model)) appendExactText(s, model / fs);
    s += '\n';
  }
}

std::string spectrumCsv(const Calibration& c) {
  std::string s;
  appendSpectrumCsv(c, 0, spectrumRows(c), s);
  return s;
}

std::string histogramCsv(const Calibration& c) {
  std::ostringstream s;
  const estimators::Harmonicity& h = c.harmonicity;
  s << "position,count,potential,potentialError,parabola\n";
  std::size_t k = 0;
  for (std::size_t i = 0; i < h.histogram.centre.size(); ++i) {
    const double x = h.histogram.centre[i];
    s << exactText(x) << ',' << h.histogram.count[i] << ',';
    if (k < h.potential.x.size() && h.potential.x[k] == x) {
      s << exactText(h.potential.energy[k]) << ',' << exactText(h.potential.error[k]);
      ++k;
    } else {
      s << ',';
    }
    const estimators::ParabolaFit& p = h.parabola;
    s << ',' << (p.valid ? exactText(p.c0 + p.c1 * x + p.c2 * x * x) : std::string()) << '\n';
  }
  return s.str();
}

std::string traceCsv(const std::string& name, const std::vector<double>& trace, double sampleRate) {
  std::string s = "time," + name + "\n";
  s.reserve(s.size() + trace.size() * 50);
  for (std::size_t i = 0; i < trace.size(); ++i) {
    appendExactText(s, static_cast<double>(i) / sampleRate);
    s += ',';
    appendExactText(s, trace[i]);
    s += '\n';
  }
  return s;
}

}  // namespace lighttrap::calibration
