// The calibration in Python: the estimators on any NumPy trace with a sample rate, and the
// calibration tool's method behind calibrate(), its results as the summary's dicts.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "calibrate_tool/output_dir.hpp"
#include "calibration/analysis.hpp"
#include "calibration/calibrate.hpp"
#include "calibration/reports.hpp"
#include "common/printable.hpp"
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

/// What the options hold as their output folder when nothing is written: the checks want one.
constexpr const char* kNoOutput = "(not written)";

using Trace = py::array_t<double, py::array::c_style | py::array::forcecast>;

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

/// Values beyond this would have squares, summed over any trace, past a double's range.
constexpr double kLargestValue = 1e100;

/// A trace as one-dimensional finite doubles (converted when it holds another real type).
/// Complex values and masked samples are refused rather than dropped in silence.
Trace traceOf(const py::handle& x, const char* name) {
  const py::module_ numpy = py::module_::import("numpy");
  if (numpy.attr("iscomplexobj")(x).cast<bool>()) {
    throw py::type_error(std::string(name) +
                         " needs real numbers: a complex trace's imaginary part would be lost; "
                         "pass its .real or its abs()");
  }
  if (py::isinstance(x, numpy.attr("ma").attr("MaskedArray"))) {
    const auto masked =
        numpy.attr("count_nonzero")(numpy.attr("ma").attr("getmaskarray")(x)).cast<std::size_t>();
    if (masked > 0) {
      throw py::value_error(std::string(name) + " has " + std::to_string(masked) +
                            " masked samples: the estimators need evenly spaced samples; fill "
                            "them or take a stretch without any");
    }
  }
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
    if (std::abs(v[i]) > kLargestValue) {
      throw py::value_error(std::string(name) + "[" + std::to_string(i) + "] is beyond 1e100: " +
                            "its square would leave a double's range; scale the trace");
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

// The mean needs a sample, the variance and the errors two: with fewer they are missing.
py::dict meanDict(const estimators::MeanEstimate& m) {
  const auto needs = [&m](std::size_t samples, double v) {
    return number(m.count >= samples ? v : estimators::missing);
  };
  py::dict d;
  d["samples"] = m.count;
  d["mean"] = needs(1, m.mean);
  d["standardError"] = needs(2, m.standardError);
  d["variance"] = needs(2, m.variance);
  d["varianceError"] = needs(2, m.varianceError);
  d["tauInt"] = needs(2, m.time.tauInt);
  d["tauIntError"] = needs(2, m.time.error);
  d["window"] = m.time.window;
  d["converged"] = m.count >= 2 && m.time.converged;
  return d;
}

py::dict meanEstimate(const py::handle& x) {
  const Trace trace = traceOf(x, "x");
  estimators::MeanEstimate m;
  {
    const WithoutGil released;
    m = estimators::estimateMean(span(trace));
  }
  return meanDict(m);
}

py::dict periodogram(const py::handle& x, double sampleRate) {
  const Trace trace = traceOf(x, "x");
  const double fs = positive(sampleRate, "sample_rate");
  estimators::Spectrum s;
  {
    const WithoutGil released;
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
    const WithoutGil released;
    const estimators::Spectrum raw = estimators::periodogram(span(trace));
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
    const WithoutGil released;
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
    const WithoutGil released;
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
    const WithoutGil released;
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
  if (tauInt) {
    positive(*tauInt, "tau_int");
    if (*tauInt > static_cast<double>(trace.shape(0))) {
      throw py::value_error("tau_int: " + py::repr(py::float_(*tauInt)).cast<std::string>() +
                            " is longer than the trace's " + std::to_string(trace.shape(0)) +
                            " samples");
    }
  }
  estimators::Harmonicity h;
  estimators::MeanEstimate m;
  {
    const WithoutGil released;
    m = estimators::estimateMean(span(trace));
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

/// A message of the options' checks in Python's words: the tool's "--escape-ramps" is the
/// keyword escape_ramps.
std::string inKeywords(const std::string& message) {
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const bool option = message.compare(i, 2, "--") == 0 && i + 2 < message.size() &&
                        std::islower(static_cast<unsigned char>(message[i + 2])) != 0 &&
                        (i == 0 || message[i - 1] == ' ' || message[i - 1] == '(');
    if (!option) {
      out += message[i];
      continue;
    }
    for (i += 2; i < message.size() &&
                 (std::islower(static_cast<unsigned char>(message[i])) != 0 || message[i] == '-');
         ++i) {
      out += message[i] == '-' ? '_' : message[i];
    }
    --i;
  }
  return out;
}

std::string kindOf(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

/// The keywords of one call, each read into its option's type and checked under its own name;
/// a keyword given as None is not given.
class Keywords {
 public:
  Keywords(const char* function, const py::kwargs& given) : function_(function) {
    for (const auto& [key, value] : given) {
      if (!value.is_none()) values_.emplace_back(key.cast<std::string>(), value);
    }
  }

  /// Raises TypeError, as Python does, for a keyword that is none of `known`.
  void onlyThese(std::initializer_list<const char*> known) const {
    for (const auto& entry : values_) {
      // Not a structured binding: clang before 16 cannot capture one in the lambda.
      const std::string& key = entry.first;
      if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; })) {
        throw py::type_error(std::string(function_) + "() got an unexpected keyword argument '" +
                             key + "'");
      }
    }
  }

  bool given(const char* name) const { return find(name) != nullptr; }
  bool isText(const char* name) const {
    const py::handle* v = find(name);
    return v != nullptr && py::isinstance<py::str>(*v);
  }

  /// A whole number from `low` to `high`: an int or a NumPy integer, not a bool or a float.
  std::optional<std::int64_t> whole(const char* name, std::int64_t low, std::int64_t high) const {
    const py::handle* v = find(name);
    if (v == nullptr) return std::nullopt;
    if (PyBool_Check(v->ptr()) != 0 || PyIndex_Check(v->ptr()) == 0 ||
        py::isinstance(*v, py::module_::import("numpy").attr("bool_"))) {
      throw py::type_error(std::string(name) + " needs a whole number, not " + kindOf(*v) + " " +
                           py::repr(*v).cast<std::string>());
    }
    const py::int_ index = py::reinterpret_steal<py::int_>(PyNumber_Index(v->ptr()));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || value < low || value > high) {
      throw py::value_error(std::string(name) + ": " + py::repr(index).cast<std::string>() +
                            " is not in the range " + std::to_string(low) + " to " +
                            std::to_string(high));
    }
    return value;
  }

  /// A finite real: an int, a float or a NumPy real, not a bool or a complex number.
  std::optional<double> real(const char* name) const {
    const py::handle* v = find(name);
    if (v == nullptr) return std::nullopt;
    return realValue(name, *v);
  }

  std::optional<bool> flag(const char* name) const {
    const py::handle* v = find(name);
    if (v == nullptr) return std::nullopt;
    if (PyBool_Check(v->ptr()) == 0 &&
        !py::isinstance(*v, py::module_::import("numpy").attr("bool_"))) {
      throw py::type_error(std::string(name) + " needs True or False, not " +
                           py::repr(*v).cast<std::string>());
    }
    return PyObject_IsTrue(v->ptr()) == 1;
  }

  /// A str, or for a path also an os.PathLike.
  std::optional<std::string> text(const char* name, bool path = false) const {
    const py::handle* v = find(name);
    if (v == nullptr) return std::nullopt;
    py::object s = py::reinterpret_borrow<py::object>(*v);
    if (path && !py::isinstance<py::str>(s) && py::hasattr(s, "__fspath__")) {
      s = py::module_::import("os").attr("fspath")(s);
    }
    if (!py::isinstance<py::str>(s)) {
      throw py::type_error(std::string(name) + " needs a str" + (path ? " or a path" : "") +
                           ", not " + py::repr(*v).cast<std::string>());
    }
    return s.cast<std::string>();
  }

  std::optional<std::string> choice(const char* name, std::initializer_list<const char*> allowed) {
    std::optional<std::string> value = text(name);
    if (value &&
        std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return *value == a; })) {
      std::string names;
      for (const char* a : allowed)
        names += std::string(names.empty() ? "" : " or ") + "'" + a + "'";
      throw py::value_error(std::string(name) + " is " + names + ", not '" + printable(*value) +
                            "'");
    }
    return value;
  }

  /// Reals as a one-dimensional array-like (a list, a tuple, a NumPy array); the tool's
  /// "FROM:STEP:TO,..." text too where `text` allows it.
  std::optional<std::vector<double>> reals(const char* name, bool text) const {
    const py::handle* v = find(name);
    if (v == nullptr) return std::nullopt;
    std::vector<double> values;
    if (py::isinstance<py::str>(*v)) {
      if (!text) throw py::type_error(std::string(name) + " needs numbers, not a str");
      std::string error;
      if (!calibration::parseValueList(v->cast<std::string>(), values, error)) {
        throw py::value_error(std::string(name) + ": " + error);
      }
      return values;
    }
    const py::array array = arrayOf(name, *v);
    if (array.ndim() != 1) {
      throw py::value_error(std::string(name) + " needs a one-dimensional list, not " +
                            std::to_string(array.ndim()) + "-dimensional");
    }
    const py::list items = array.attr("tolist")();
    for (const py::handle item : items) values.push_back(realValue(name, item));
    return values;
  }

  /// (low, high) pairs, low < high, as a sequence of pairs or an (n, 2) array.
  std::optional<std::vector<std::pair<double, double>>> intervals(const char* name,
                                                                  bool one) const {
    const py::handle* v = find(name);
    if (v == nullptr) return std::nullopt;
    const py::array array = arrayOf(name, *v);
    const bool shaped =
        one ? array.ndim() == 1 && array.shape(0) == 2 : array.ndim() == 2 && array.shape(1) == 2;
    const bool empty = !one && array.ndim() == 1 && array.shape(0) == 0;
    if (!shaped && !empty) {
      throw py::value_error(std::string(name) +
                            (one ? " needs (low, high)" : " needs a list of (low, high)") +
                            ", not " + py::repr(*v).cast<std::string>());
    }
    std::vector<std::pair<double, double>> ranges;
    const py::list rows =
        one ? py::list(py::make_tuple(array.attr("tolist")())) : py::list(array.attr("tolist")());
    for (const py::handle row : rows) {
      const double low = realValue(name, row[py::int_(0)]);
      const double high = realValue(name, row[py::int_(1)]);
      if (!(low < high)) {
        throw py::value_error(std::string(name) + ": (" + calibration::readableNumber(low) + ", " +
                              calibration::readableNumber(high) + ") is empty or runs backwards");
      }
      ranges.emplace_back(low, high);
    }
    return ranges;
  }

 private:
  const py::handle* find(const char* name) const {
    for (const auto& [key, value] : values_) {
      if (key == name) return &value;
    }
    return nullptr;
  }

  static double realValue(const char* name, const py::handle& v) {
    const py::module_ numpy = py::module_::import("numpy");
    const bool number = PyFloat_Check(v.ptr()) != 0 || PyLong_Check(v.ptr()) != 0 ||
                        py::isinstance(v, numpy.attr("floating")) ||
                        py::isinstance(v, numpy.attr("integer"));
    if (PyBool_Check(v.ptr()) != 0 || py::isinstance(v, numpy.attr("bool_")) || !number) {
      throw py::type_error(std::string(name) + " needs real numbers, not " + kindOf(v) + " " +
                           printable(py::repr(v).cast<std::string>()));
    }
    const double value = PyFloat_AsDouble(v.ptr());
    if (value == -1 && PyErr_Occurred() != nullptr) {
      PyErr_Clear();  // an int too large for a double
      throw py::value_error(std::string(name) + ": " + py::repr(v).cast<std::string>() +
                            " is too large");
    }
    if (!std::isfinite(value)) {
      throw py::value_error(std::string(name) + ": " + calibration::readableNumber(value) +
                            " is not a finite number");
    }
    return value;
  }

  static py::array arrayOf(const char* name, const py::handle& v) {
    try {
      return py::module_::import("numpy").attr("asarray")(v, py::arg("dtype") = py::none());
    } catch (py::error_already_set&) {
      throw py::type_error(std::string(name) + " needs numbers, not " +
                           py::repr(v).cast<std::string>());
    }
  }

  const char* function_;
  std::vector<std::pair<std::string, py::handle>> values_;
};

/// Everything the summary holds, as Python's own types.
py::object pythonOf(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::object: {
      py::dict d;
      for (const auto& [key, value] : j.items()) d[py::str(key)] = pythonOf(value);
      return d;
    }
    case nlohmann::ordered_json::value_t::array: {
      py::list l;
      for (const auto& value : j) l.append(pythonOf(value));
      return l;
    }
    case nlohmann::ordered_json::value_t::string: return py::str(j.get<std::string>());
    case nlohmann::ordered_json::value_t::boolean: return py::bool_(j.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer: return py::int_(j.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: return py::int_(j.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float: return py::float_(j.get<double>());
    default: return py::none();
  }
}

/// The keywords of the model's runs, which a recorded trace cannot take.
constexpr std::initializer_list<const char*> kModelKeywords = {
    "beams",     "width_presses", "beam_width",   "collimated",    "beam_height", "axis",
    "forces",    "seed",          "settle",       "steps",         "precision",   "pilot_steps",
    "ramp_rate", "ramp_limit",    "escape_ramps", "fit_max_force", "save_traces"};

/// The analysis's keywords, which a model run and a recorded trace take alike.
void readAnalysis(Keywords& k, calibration::Options& o) {
  using calibration::kMaxBlock;
  using calibration::kMaxSteps;
  if (auto v = k.whole("block", 1, kMaxBlock)) o.binsPerBlock = static_cast<std::size_t>(*v);
  if (auto v = k.whole("drift_lag", 1, kMaxSteps)) o.driftLag = static_cast<std::uint64_t>(*v);
  if (auto v = k.whole("allan_min_tau", 1, kMaxSteps)) {
    o.allanMinTau = static_cast<std::uint64_t>(*v);
  }
  if (auto v = k.intervals("fit_range", true)) {
    o.fitMinFrequency = v->front().first;
    o.fitMaxFrequency = v->front().second;
  }
  if (auto v = k.intervals("exclude", false)) o.excludeFrequencies = *v;
  if (auto v = k.real("scale")) o.scale = *v;
}

/// A recorded trace's detector model, physical calibration and drive, as the tool's options.
constexpr std::initializer_list<const char*> kInstrumentKeywords = {
    "spectrum_model",      "exposure",   "bead_diameter",   "temperature",    "viscosity",
    "distance_to_surface", "input_unit", "drive_frequency", "drive_amplitude"};

void readInstrument(Keywords& k, calibration::Options& o) {
  if (auto v = k.choice("spectrum_model",
                        {"auto", "lorentzian", "floor", "photodiode", "exposure", "hydrodynamic",
                         "photodiode+floor", "hydrodynamic+photodiode", "exposure+floor"})) {
    o.spectrumModel = *v;
  }
  if (k.isText("exposure")) {
    o.exposureFrame = k.choice("exposure", {"frame"}).has_value();
  } else if (auto v = k.real("exposure")) {
    o.exposure = *v;
  }
  if (auto v = k.real("bead_diameter")) o.beadDiameter = *v;
  if (auto v = k.real("temperature")) o.temperature = *v;
  if (auto v = k.real("viscosity")) o.viscosity = *v;
  if (auto v = k.real("distance_to_surface")) o.distanceToSurface = *v;
  if (auto v = k.choice("input_unit", {"nm", "um", "V", "px"})) o.inputUnit = *v;
  if (auto v = k.real("drive_frequency")) o.driveFrequency = *v;
  if (auto v = k.real("drive_amplitude")) o.driveAmplitude = *v;
}

void checkOptions(const calibration::Options& o) {
  if (auto message = calibration::validateOptions(o)) throw py::value_error(inKeywords(*message));
}

/// The calibration's options from calibrate()'s keywords, checked as the tool checks its own.
calibration::Options calibrateOptions(const py::kwargs& given) {
  using namespace calibration;
  Keywords k("calibrate", given);
  k.onlyThese({"out",
               "beams",
               "width_presses",
               "beam_width",
               "collimated",
               "beam_height",
               "axis",
               "forces",
               "seed",
               "settle",
               "steps",
               "precision",
               "pilot_steps",
               "ramp_rate",
               "ramp_limit",
               "escape_ramps",
               "fit_max_force",
               "block",
               "fit_range",
               "exclude",
               "drift_lag",
               "allan_min_tau",
               "save_traces",
               "jobs",
               "input",
               "column",
               "sample_rate",
               "scale",
               "dataset",
               "spectrum_model",
               "exposure",
               "bead_diameter",
               "temperature",
               "viscosity",
               "distance_to_surface",
               "input_unit",
               "drive_frequency",
               "drive_amplitude",
               "drive_column"});
  Options o;
  if (auto input = k.text("input", true)) {
    if (input->empty()) throw py::value_error("input: an empty path names no file");
    o.input = *input;
    for (const char* name : kModelKeywords) {
      if (k.given(name)) {
        throw py::value_error(std::string("input calibrates a recorded trace: ") + name +
                              " is for the model's runs");
      }
    }
  } else {
    for (const char* name : {"column", "sample_rate", "scale", "dataset", "drive_column"}) {
      if (k.given(name)) throw py::value_error(std::string(name) + " needs input");
    }
    for (const char* name : kInstrumentKeywords) {
      if (k.given(name)) throw py::value_error(std::string(name) + " needs input");
    }
  }
  if (k.given("beam_width") && k.given("width_presses")) {
    throw py::value_error("beam_width and width_presses do not go together: each sets the width");
  }
  if (k.given("precision") && k.given("steps")) {
    throw py::value_error("precision and steps do not go together: precision sets the steps");
  }
  if (k.given("pilot_steps") && !k.given("precision")) {
    throw py::value_error("pilot_steps needs precision");
  }
  if (auto v = k.choice("beams", {"single", "dual"})) o.setup.dualBeams = *v == "dual";
  if (auto v = k.choice("axis", {"x", "y"})) o.setup.axis = (*v)[0];
  if (auto v = k.flag("collimated")) o.setup.collimated = *v;
  if (auto v = k.whole("beam_height", -kMaxBeamHeight, kMaxBeamHeight)) {
    o.setup.beamHeight = static_cast<int>(*v);
  }
  if (auto v = k.whole("width_presses", -kMaxWidthPresses, kMaxWidthPresses)) {
    o.setup.widthPresses = static_cast<int>(*v);
  }
  o.planWidthPresses = {o.setup.widthPresses};
  if (auto v = k.real("beam_width")) o.setup.beamWidth = *v;
  if (auto v = k.whole("seed", 0, 0xFFFFFFFF)) o.seed = static_cast<std::uint32_t>(*v);
  if (auto v = k.whole("settle", 0, kMaxSteps)) o.settle = static_cast<std::uint64_t>(*v);
  if (auto v = k.whole("steps", kMinSteps, kMaxSteps)) o.steps = static_cast<std::uint64_t>(*v);
  if (auto v = k.real("precision")) o.precision = *v;
  if (auto v = k.whole("pilot_steps", kMinSteps, kMaxPilotSteps)) {
    o.pilotSteps = static_cast<std::uint64_t>(*v);
  }
  if (auto v = k.real("ramp_rate")) o.rampRate = *v;
  if (auto v = k.real("ramp_limit")) o.rampLimit = *v;
  if (auto v = k.whole("escape_ramps", 1, kMaxEscapeRamps)) {
    o.escapeRamps = static_cast<unsigned>(*v);
  }
  if (auto v = k.real("fit_max_force")) o.fitMaxForce = *v;
  if (auto v = k.flag("save_traces")) o.saveTraces = *v;
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  o.jobs = static_cast<unsigned>(std::min<std::uint64_t>(cores, kMaxJobs));
  if (auto v = k.whole("jobs", 1, kMaxJobs)) o.jobs = static_cast<unsigned>(*v);
  if (auto v = k.text("column")) o.column = *v;
  if (auto v = k.text("dataset")) o.dataset = *v;
  if (auto v = k.text("drive_column")) o.driveColumn = *v;
  if (auto v = k.real("sample_rate")) o.sampleRate = *v;
  readAnalysis(k, o);
  readInstrument(k, o);
  if (o.input.empty()) {
    if (auto v = k.reals("forces", true)) {
      if (v->empty()) throw py::value_error("forces: no force levels");
      o.forces = *v;
    } else {
      o.forces = defaultForces(o.setup.axis);
    }
  }
  o.out = k.text("out", true).value_or(kNoOutput);
  if (o.out.empty()) throw py::value_error("out: an empty path names no folder");
  checkOptions(o);
  return o;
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

py::object calibrateWith(const py::kwargs& keywords) {
  const calibration::Options options = calibrateOptions(keywords);
  const bool write = options.out != kNoOutput;
  calibration::Calibration c;
  std::optional<calibration::CalibrationError> failure;
  {
    const WithoutGil released;
    try {
      c = calibration::calibrate(options, nullptr);
    } catch (const calibration::CalibrationError& e) {
      failure = e;
    }
  }
  if (failure) raiseCalibrationError(*failure);
  if (write) writeInto(c, options.out);
  return pythonOf(calibration::summaryJson(c));
}

py::object analyseWith(const py::handle& x, const py::object& sampleRate,
                       const py::kwargs& keywords) {
  const Trace trace = traceOf(x, "x");
  Keywords k("analyse", keywords);
  k.onlyThese({"scale", "block", "fit_range", "exclude", "drift_lag", "allan_min_tau",
               "spectrum_model", "exposure", "bead_diameter", "temperature", "viscosity",
               "distance_to_surface", "input_unit", "drive_frequency", "drive_amplitude"});
  calibration::Options options;
  options.input = "(array)";
  options.out = kNoOutput;
  py::dict rate;
  rate["sample_rate"] = sampleRate;
  if (auto v = Keywords("analyse", rate).real("sample_rate")) options.sampleRate = *v;
  readAnalysis(k, options);
  readInstrument(k, options);
  checkOptions(options);
  const std::span<const double> values = span(trace);
  if (values.size() < calibration::kMinTraceSamples) {
    throw py::value_error("x: " + std::to_string(values.size()) + " samples: at least " +
                          std::to_string(calibration::kMinTraceSamples) + " are needed");
  }
  calibration::Calibration c;
  std::optional<calibration::CalibrationError> failure;
  {
    const WithoutGil released;
    // As a recorded file's column: scaled, and with a drive its active calibration.
    calibration::Recording recording;
    recording.columns.push_back({std::vector<double>(values.begin(), values.end()), "x"});
    try {
      c = calibration::analyseRecording(options, std::move(recording));
    } catch (const calibration::CalibrationError& e) {
      failure = e;
    }
  }
  if (failure) raiseCalibrationError(*failure);
  return pythonOf(calibration::summaryJson(c));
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
  m.def("calibrate", &calibrateWith,
        "The calibration tool's method on its options as keywords; see lighttrap.calib.calibrate.");
  m.def("analyse", &analyseWith, py::arg("x"), py::arg("sample_rate") = 1.0,
        "The method on a recorded trace; see lighttrap.calib.analyse.");
}

}  // namespace lighttrap::python
