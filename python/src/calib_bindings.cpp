// The calibration in Python: the estimators on any NumPy trace with a sample rate, and the
// calibration tool's method behind calibrate(), its results as the summary's dicts.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "calibrate_tool/command_line.hpp"
#include "calibrate_tool/output_dir.hpp"
#include "calibration/analysis.hpp"
#include "calibration/calibrate.hpp"
#include "calibration/reports.hpp"
#include "estimators/allan.hpp"
#include "estimators/blocking.hpp"
#include "estimators/chi_square.hpp"
#include "estimators/drift.hpp"
#include "estimators/equipartition.hpp"
#include "estimators/histogram.hpp"
#include "estimators/line_fit.hpp"
#include "estimators/lines.hpp"
#include "estimators/lorentzian.hpp"
#include "estimators/missing.hpp"
#include "estimators/spectrum.hpp"
#include "estimators/statistics.hpp"

namespace py = pybind11;

namespace lighttrap::python {

namespace {

using Trace = py::array_t<double, py::array::c_style | py::array::forcecast>;

// FFTW's planner is one per process and not thread-safe: calls that transform take turns.
std::mutex& transformTurn() {
  static std::mutex turn;
  return turn;
}

py::object number(double v) {
  return estimators::isMissing(v) ? py::object(py::none()) : py::object(py::float_(v));
}

py::dict measured(double value, double error) {
  py::dict d;
  d["value"] = number(value);
  d["error"] = estimators::isMissing(value) ? py::object(py::none()) : number(error);
  return d;
}

py::array_t<double> array(const std::vector<double>& values, double scale = 1) {
  py::array_t<double> a(static_cast<py::ssize_t>(values.size()));
  double* out = a.mutable_data();
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] * scale;
  return a;
}

/// A trace as one-dimensional finite doubles (converted when it holds another number type).
Trace traceOf(const py::handle& x, const char* name) {
  Trace trace = Trace::ensure(x);
  if (!trace) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + " needs a one-dimensional array of numbers");
  }
  if (trace.ndim() != 1) {
    throw py::value_error(std::string(name) + " needs a one-dimensional array, not " +
                          std::to_string(trace.ndim()) + "-dimensional");
  }
  const double* v = trace.data();
  for (py::ssize_t i = 0; i < trace.shape(0); ++i) {
    if (!std::isfinite(v[i])) {
      throw py::value_error(std::string(name) + "[" + std::to_string(i) +
                            "] is not a finite number");
    }
  }
  return trace;
}

std::span<const double> span(const Trace& trace) {
  return {trace.data(), static_cast<std::size_t>(trace.shape(0))};
}

double positive(double value, const char* name) {
  if (!(std::isfinite(value) && value > 0)) {
    throw py::value_error(std::string(name) + " needs a positive finite number, not " +
                          py::repr(py::float_(value)).cast<std::string>());
  }
  return value;
}

py::dict meanDict(const estimators::MeanEstimate& m) {
  py::dict d;
  d["samples"] = m.count;
  d["mean"] = m.mean;
  d["standardError"] = m.standardError;
  d["variance"] = m.variance;
  d["varianceError"] = m.varianceError;
  d["tauInt"] = m.time.tauInt;
  d["tauIntError"] = m.time.error;
  d["window"] = m.time.window;
  d["converged"] = m.time.converged;
  return d;
}

py::dict meanEstimate(const py::handle& x) {
  const Trace trace = traceOf(x, "x");
  estimators::MeanEstimate m;
  {
    const py::gil_scoped_release release;
    const std::lock_guard turn(transformTurn());
    m = estimators::estimateMean(span(trace));
  }
  return meanDict(m);
}

py::dict periodogram(const py::handle& x, double sampleRate) {
  const Trace trace = traceOf(x, "x");
  const double fs = positive(sampleRate, "sample_rate");
  estimators::Spectrum s;
  {
    const py::gil_scoped_release release;
    const std::lock_guard turn(transformTurn());
    s = estimators::periodogram(span(trace));
  }
  py::dict d;
  d["frequency"] = array(s.frequency, fs);
  d["power"] = array(s.power, 1 / fs);
  return d;
}

// The spectrum as the calibration analyses it: lines found and left out with the ranges given,
// blocks, the Lorentzian near its corner (or over the range given), and the trap behind it.
py::dict fitSpectrum(const py::handle& x, double sampleRate, std::size_t block,
                     const std::optional<std::pair<double, double>>& fitRange,
                     const std::vector<std::pair<double, double>>& exclude, bool findLines) {
  const Trace trace = traceOf(x, "x");
  const double fs = positive(sampleRate, "sample_rate");
  if (block < 1) throw py::value_error("block needs at least 1 bin");
  if (fitRange && !(std::isfinite(fitRange->first) && std::isfinite(fitRange->second) &&
                    fitRange->first >= 0 && fitRange->first < fitRange->second)) {
    throw py::value_error("fit_range needs (low, high) with 0 <= low < high");
  }
  for (const auto& [low, high] : exclude) {
    if (!(std::isfinite(low) && std::isfinite(high) && low < high)) {
      throw py::value_error("exclude needs ranges (low, high) with low < high");
    }
  }
  std::vector<estimators::SpectralLine> lines;
  estimators::BlockedSpectrum blocked;
  estimators::LorentzianFit fit;
  estimators::SpectrumTrap trap;
  {
    const py::gil_scoped_release release;
    estimators::Spectrum raw;
    {
      const std::lock_guard turn(transformTurn());
      raw = estimators::periodogram(span(trace));
    }
    if (findLines) lines = estimators::findLines(raw);
    std::vector<estimators::FrequencyRange> ranges = estimators::lineRanges(lines);
    for (const auto& [low, high] : exclude) ranges.push_back({low / fs, high / fs});
    blocked = estimators::blockSpectrum(raw, block, ranges);
    fit = fitRange ? estimators::fitLorentzian(blocked, fitRange->first / fs, fitRange->second / fs,
                                               ranges)
                   : estimators::fitLorentzianNearCorner(blocked, 0.0, 0.5,
                                                         calibration::kCornerMultiple, ranges);
    if (fit.valid) trap = estimators::trapFromSpectrum(fit, fs);
  }
  // Errors need residuals to stand on.
  const bool errors = fit.valid && trap.valid && fit.degreesOfFreedom > 0;
  const auto error = [errors](double e) { return errors ? e : estimators::missing; };
  py::dict d;
  d["frequency"] = array(blocked.frequency, fs);
  d["power"] = array(blocked.power, 1 / fs);
  d["error"] = array(blocked.error, 1 / fs);
  if (fit.valid) {
    std::vector<double> model(blocked.frequency.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
      model[i] = estimators::lorentzianPower(fit, blocked.frequency[i]);
    }
    d["model"] = array(model, 1 / fs);
  } else {
    d["model"] = py::none();
  }
  py::list found;
  for (const estimators::SpectralLine& line : lines) {
    py::dict l;
    l["frequency"] = line.frequency * fs;
    l["excess"] = line.excess;
    l["range"] = py::make_tuple(line.range.low * fs, line.range.high * fs);
    found.append(l);
  }
  d["lines"] = found;
  d["valid"] = fit.valid && trap.valid;
  d["fitRange"] = fit.valid ? py::object(py::make_tuple(fit.fitMin * fs, fit.fitMax * fs))
                            : py::object(py::none());
  d["points"] = fit.points;
  d["stiffness"] =
      measured(trap.valid ? trap.stiffness : estimators::missing, error(trap.stiffnessError));
  d["diffusion"] =
      measured(trap.valid ? trap.diffusion : estimators::missing, error(trap.diffusionError));
  d["cornerFrequency"] = measured(trap.valid ? trap.cornerFrequency : estimators::missing,
                                  error(trap.cornerFrequencyError));
  d["chiSquare"] = number(fit.valid ? fit.chiSquare : estimators::missing);
  d["degreesOfFreedom"] = fit.degreesOfFreedom;
  d["backing"] = number(errors ? fit.backing : estimators::missing);
  return d;
}

// A cadence's lines taken out of the trace itself, for the estimators that read the trace.
py::dict removeLines(const py::handle& x, double sampleRate,
                     const std::optional<std::vector<std::pair<double, double>>>& ranges) {
  const Trace trace = traceOf(x, "x");
  const double fs = positive(sampleRate, "sample_rate");
  std::vector<estimators::FrequencyRange> removed;
  if (ranges) {
    for (const auto& [low, high] : *ranges) {
      if (!(std::isfinite(low) && std::isfinite(high) && low < high)) {
        throw py::value_error("ranges needs (low, high) with low < high");
      }
      removed.push_back({low / fs, high / fs});
    }
  }
  std::vector<double> cleaned;
  {
    const py::gil_scoped_release release;
    const std::lock_guard turn(transformTurn());
    if (!ranges)
      removed = estimators::lineRanges(estimators::findLines(estimators::periodogram(span(trace))));
    cleaned = estimators::removeLines(span(trace), removed);
  }
  py::list taken;
  for (const estimators::FrequencyRange& r : removed)
    taken.append(py::make_tuple(r.low * fs, r.high * fs));
  py::dict d;
  d["x"] = array(cleaned);
  d["ranges"] = taken;
  return d;
}

py::dict equipartition(double diffusion, double diffusionError, double variance,
                       double varianceError, std::optional<double> reference,
                       std::optional<double> referenceError) {
  const estimators::Equipartition e = estimators::equipartition(
      diffusion, diffusionError, variance, varianceError, reference.value_or(estimators::missing),
      referenceError.value_or(estimators::missing));
  py::dict d;
  d["valid"] = e.valid;
  d["stiffness"] = measured(e.stiffness, e.stiffnessError);
  d["ratio"] = measured(e.ratio, e.ratioError);
  return d;
}

py::dict allanFitDict(const estimators::AllanFit& f) {
  py::dict d;
  d["valid"] = f.valid;
  d["minTau"] = f.minTau;
  d["points"] = f.points;
  const bool errors = f.degreesOfFreedom > 0;
  d["stiffness"] = measured(f.stiffness, errors ? f.stiffnessError : estimators::missing);
  d["diffusion"] = measured(f.diffusion, errors ? f.diffusionError : estimators::missing);
  d["variance"] = number(f.variance);
  d["chiSquare"] = number(f.chiSquare);
  d["degreesOfFreedom"] = f.degreesOfFreedom;
  return d;
}

py::dict allan(const py::handle& x, double sampleRate, std::optional<double> minTau) {
  const Trace trace = traceOf(x, "x");
  const double fs = positive(sampleRate, "sample_rate");
  if (minTau) positive(*minTau, "min_tau");
  estimators::AllanVariance variance;
  estimators::AllanEstimate estimate;
  {
    const py::gil_scoped_release release;
    variance = estimators::allanVariance(span(trace), fs);
    estimate = estimators::estimateAllan(variance, minTau.value_or(0.0));
  }
  py::dict d;
  d["tau"] = array(variance.tau);
  d["variance"] = array(variance.variance);
  d["error"] = array(variance.error);
  d["fit"] = allanFitDict(estimate.fit);
  d["chosen"] = estimate.chosen;
  d["settled"] = estimate.settled;
  return d;
}

py::dict drift(const py::handle& x, double sampleRate, std::optional<std::size_t> lag) {
  const Trace trace = traceOf(x, "x");
  const double fs = positive(sampleRate, "sample_rate");
  if (lag && *lag < 1) throw py::value_error("lag needs at least 1 sample");
  estimators::DriftEstimate e;
  {
    const py::gil_scoped_release release;
    e = estimators::estimateDrift(span(trace), fs, lag.value_or(0));
  }
  py::dict d;
  d["valid"] = e.valid;
  d["lag"] = e.lag;
  d["chosen"] = e.chosen;
  d["settled"] = e.settled;
  d["stiffness"] = measured(e.valid ? e.stiffness : estimators::missing, e.stiffnessError);
  d["rate"] = measured(e.fit.valid ? e.fit.rate : estimators::missing, e.fit.rateError);
  d["restPoint"] = number(e.fit.valid ? e.fit.restPoint : estimators::missing);
  d["noiseVariance"] = number(e.fit.valid ? e.fit.noiseVariance : estimators::missing);
  return d;
}

py::dict harmonicity(const py::handle& x, std::optional<double> tauInt) {
  const Trace trace = traceOf(x, "x");
  if (tauInt) positive(*tauInt, "tau_int");
  estimators::Harmonicity h;
  estimators::MeanEstimate m;
  {
    const py::gil_scoped_release release;
    {
      const std::lock_guard turn(transformTurn());
      m = estimators::estimateMean(span(trace));
    }
    h = estimators::harmonicity(span(trace), tauInt.value_or(m.time.tauInt), m.variance,
                                m.varianceError);
  }
  py::dict d;
  d["valid"] = h.valid;
  d["spacing"] = h.spacing;
  d["ratio"] = measured(h.valid ? h.ratio : estimators::missing, h.ratioError);
  d["backing"] = number(h.valid ? h.backing : estimators::missing);
  py::dict parabola;
  parabola["c0"] = number(h.parabola.valid ? h.parabola.c0 : estimators::missing);
  parabola["c1"] = number(h.parabola.valid ? h.parabola.c1 : estimators::missing);
  parabola["c2"] =
      measured(h.parabola.valid ? h.parabola.c2 : estimators::missing, h.parabola.c2Error);
  parabola["minimum"] = number(h.parabola.valid ? h.parabola.minimum : estimators::missing);
  parabola["chiSquare"] = number(h.parabola.valid ? h.parabola.chiSquare : estimators::missing);
  parabola["degreesOfFreedom"] = h.parabola.degreesOfFreedom;
  d["parabola"] = parabola;
  py::dict potential;
  potential["x"] = array(h.potential.x);
  potential["energy"] = array(h.potential.energy);
  potential["error"] = array(h.potential.error);
  d["potential"] = potential;
  return d;
}

// The force curve u = u0 + s·F with drag 1: the stiffness is −1/s.
py::dict fitForceCurve(const py::handle& force, const py::handle& position,
                       const py::handle& error) {
  const Trace f = traceOf(force, "force");
  const Trace u = traceOf(position, "position");
  const Trace sigma = traceOf(error, "error");
  if (f.shape(0) != u.shape(0) || f.shape(0) != sigma.shape(0)) {
    throw py::value_error("force, position and error need the same length");
  }
  for (const double s : span(sigma)) {
    if (!(s > 0)) throw py::value_error("error needs positive values");
  }
  const estimators::LineFit fit = estimators::fitLine(span(f), span(u), span(sigma));
  const bool usable = fit.valid && fit.slope != 0;
  const bool errors = usable && fit.degreesOfFreedom > 0;
  py::dict d;
  d["valid"] = usable;
  d["offset"] = measured(fit.valid ? fit.intercept : estimators::missing, fit.interceptError);
  d["slope"] = measured(fit.valid ? fit.slope : estimators::missing, fit.slopeError);
  d["stiffness"] =
      measured(usable ? -1 / fit.slope : estimators::missing,
               errors ? fit.slopeError / (fit.slope * fit.slope) : estimators::missing);
  d["chiSquare"] = number(fit.valid ? fit.chiSquare : estimators::missing);
  d["degreesOfFreedom"] = fit.degreesOfFreedom;
  d["backing"] = number(errors ? estimators::chiSquareTail(fit.chiSquare, fit.degreesOfFreedom)
                               : estimators::missing);
  return d;
}

/// The options of the calibration tool's command line, read by the tool's own parser.
calibration::Options toolOptions(const std::vector<std::string>& args) {
  calibration::Options options;
  const calibrate_tool::ParseResult parsed = calibrate_tool::parseOptions(args, options);
  if (!parsed.run) throw py::value_error(parsed.message);
  return options;
}

[[noreturn]] void raiseCalibrationError(const calibration::CalibrationError& e) {
  if (e.kind == calibration::CalibrationError::Kind::badInput) throw py::value_error(e.what());
  raiseOSError(e.what());
}

// Writes the calibration's files as the tool does: staged beside the target, put in place whole.
void writeInto(const calibration::Calibration& c, const std::string& out) {
  calibrate_tool::StagedDirectory dir(nullptr);
  std::string error;
  int code = kOutputError;
  if (!dir.open(out, error, code)) {
    if (code == kUsageError) throw py::value_error(error);
    raiseOSError(error);
  }
  if (!calibration::writeOutputs(c, dir.path(), error) || !dir.commit(nullptr, error)) {
    raiseOSError(dir.inTarget(error));
  }
}

std::string calibrateWith(const std::vector<std::string>& args, bool write) {
  const calibration::Options options = toolOptions(args);
  if (options.plan || !options.merge.empty()) {
    throw py::value_error("calibrate() runs one calibration: plan and merge are the tool's");
  }
  calibration::Calibration c;
  std::optional<calibration::CalibrationError> failure;
  {
    const py::gil_scoped_release release;
    const std::lock_guard turn(transformTurn());
    try {
      c = calibration::calibrate(options, nullptr);
    } catch (const calibration::CalibrationError& e) {
      failure = e;
    }
  }
  if (failure) raiseCalibrationError(*failure);
  if (write) writeInto(c, options.out);
  return calibration::summaryJson(c).dump(2);
}

std::string analyseWith(const py::handle& x, const std::vector<std::string>& args) {
  const Trace trace = traceOf(x, "x");
  const calibration::Options options = toolOptions(args);
  calibration::Calibration c;
  {
    const py::gil_scoped_release release;
    const std::lock_guard turn(transformTurn());
    const std::span<const double> values = span(trace);
    c = calibration::analyseTrace(options, std::vector<double>(values.begin(), values.end()), "x");
  }
  return calibration::summaryJson(c).dump(2);
}

}  // namespace

void bindCalib(py::module_& module) {
  py::module_ m = module.def_submodule(
      "calib", "The calibration's estimators and method; use lighttrap.calib, which wraps these.");
  m.def("mean_estimate", &meanEstimate, py::arg("x"),
        "Mean and variance of a correlated trace with errors; see lighttrap.calib.");
  m.def("periodogram", &periodogram, py::arg("x"), py::arg("sample_rate"),
        "The one-sided power spectrum; see lighttrap.calib.periodogram.");
  m.def("fit_spectrum", &fitSpectrum, py::arg("x"), py::arg("sample_rate"), py::arg("block"),
        py::arg("fit_range"), py::arg("exclude"), py::arg("find_lines"),
        "The spectrum and its Lorentzian fit; see lighttrap.calib.fit_spectrum.");
  m.def("remove_lines", &removeLines, py::arg("x"), py::arg("sample_rate"), py::arg("ranges"),
        "The trace without its lines; see lighttrap.calib.remove_lines.");
  m.def("equipartition", &equipartition, py::arg("diffusion"), py::arg("diffusion_error"),
        py::arg("variance"), py::arg("variance_error"), py::arg("reference"),
        py::arg("reference_error"), "kappa = D/<x^2>; see lighttrap.calib.equipartition.");
  m.def("allan", &allan, py::arg("x"), py::arg("sample_rate"), py::arg("min_tau"),
        "The Allan variance and its fit; see lighttrap.calib.allan.");
  m.def("drift", &drift, py::arg("x"), py::arg("sample_rate"), py::arg("lag"),
        "The drift's relaxation rate; see lighttrap.calib.drift.");
  m.def("harmonicity", &harmonicity, py::arg("x"), py::arg("tau_int"),
        "The parabola of the effective potential; see lighttrap.calib.harmonicity.");
  m.def("fit_force_curve", &fitForceCurve, py::arg("force"), py::arg("position"), py::arg("error"),
        "The force curve's line; see lighttrap.calib.fit_force_curve.");
  m.def("calibrate", &calibrateWith, py::arg("args"), py::arg("write"),
        "The calibration tool's method on its arguments; see lighttrap.calib.calibrate.");
  m.def("analyse", &analyseWith, py::arg("x"), py::arg("args"),
        "The method on a recorded trace; see lighttrap.calib.analyse.");
}

}  // namespace lighttrap::python
