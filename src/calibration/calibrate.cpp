#include "calibration/calibrate.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "calibration/files.hpp"
#include "calibration/hdf5_input.hpp"
#include "calibration/model_run.hpp"
#include "calibration/parallel_runs.hpp"
#include "calibration/plots.hpp"
#include "calibration/recording.hpp"
#include "calibration/reports.hpp"
#include "calibration/trace_input.hpp"

namespace lighttrap::calibration {

namespace {

/// The standard deviations a trace may have: the estimators square and square again.
constexpr double kMinTraceSpread = 1e-75;
constexpr double kMaxTraceSpread = 1e75;

std::uint64_t totalSteps(const std::vector<RunRequest>& requests, std::uint64_t settle) {
  std::uint64_t total = 0;
  for (const RunRequest& r : requests) total += settle + r.steps;
  return total;
}

std::vector<RunRecord> runStage(const Options& options, const std::string& stage,
                                std::uint32_t seed, const std::vector<RunRequest>& requests,
                                const ProgressFn& progress) {
  const std::uint64_t steps = totalSteps(requests, options.settle);
  auto tick = [&](std::size_t done, std::uint64_t stepsDone) {
    if (progress) progress(stage, done, requests.size(), stepsDone, steps);
  };
  return runAll(options.setup, seed, options.settle, requests, options.jobs, tick);
}

Calibration calibrateModel(const Options& options, const ProgressFn& progress) {
  std::uint64_t steps = options.steps;
  double pilotTau = 0;
  if (options.precision) {
    const std::vector<RunRequest> pilot{
        {RunRequest::Kind::hold, 0.0, 1, 0, options.pilotSteps, false}};
    const auto records = runStage(options, "pilot", options.seed ^ 0xA5A5A5A5U, pilot, progress);
    const auto& u = options.setup.axis == 'y' ? records[0].beadY : records[0].beadX;
    pilotTau = estimators::estimateMean(u).time.tauInt;
    steps = stepsForPrecision(pilotTau, *options.precision);
    if (steps > kMaxSteps) {
      throw CalibrationError(
          CalibrationError::Kind::badInput,
          "--precision " + readableNumber(*options.precision) + ": the pilot's integrated time " +
              readableNumber(pilotTau) + " needs " + std::to_string(steps) +
              " steps per level, more than the " + std::to_string(kMaxSteps) + " a run may take");
    }
    // The steps are known only now: a lag or a τ must stay within them, as with --steps.
    for (const auto& [name, lag] : {std::pair{"--drift-lag", options.driftLag},
                                    std::pair{"--allan-min-tau", options.allanMinTau}}) {
      if (lag && *lag >= steps) {
        throw CalibrationError(CalibrationError::Kind::badInput,
                               std::string(name) + ": " + std::to_string(*lag) +
                                   " is not below the " + std::to_string(steps) +
                                   " steps --precision chose");
      }
    }
  }
  const std::vector<RunRequest> requests = planRuns(options, steps);
  const std::vector<RunRecord> records =
      runStage(options, "calibrating", options.seed, requests, progress);
  Calibration c = analyse(options, steps, records);
  c.pilotTauInt = pilotTau;
  return c;
}

bool writeFile(const std::string& dir, const std::string& name, const std::string& content,
               std::string& error) {
  return calibration::writeFile((std::filesystem::path(dir) / name).string(), content, error);
}

bool writeTraces(const Calibration& c, const std::string& dir, std::string& error) {
  if (c.traces.empty()) return true;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(dir) / kTracesFolder;
  std::filesystem::create_directory(folder, ec);
  if (ec) {
    error = "cannot create " + folder.string() + ": " + ec.message();
    return false;
  }
  // Numbered in the order of the levels (a force's text is no file name), with an index.
  std::string index = c.fromTrace ? "file,column\n" : "file,requestedForce\n";
  for (std::size_t i = 0; i < c.traces.size(); ++i) {
    const auto& [name, trace] = c.traces[i];
    const std::string file = "level-" + std::to_string(i) + ".csv";
    index += file;
    index += ',';
    index += name;
    index += '\n';
    const std::string column = c.fromTrace ? name : std::string(1, c.options.setup.axis);
    if (!writeFile(folder.string(), file, traceCsv(column, trace, c.sampleRate), error)) {
      return false;
    }
  }
  return writeFile(folder.string(), "index.csv", index, error);
}

/// The input file's 64-bit FNV-1a checksum as "fnv1a64:" and 16 hex digits, so that a
/// calibration names the very bytes it rests on; empty when it is no regular file (a pipe) or
/// cannot be read again.
std::string fileChecksum(const std::string& path) {
  // A pipe or a device was read once already and cannot be read again.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::uint64_t h = 0xcbf29ce484222325ULL;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < n; ++i) {
      h ^= static_cast<unsigned char>(buffer[i]);
      h *= 0x100000001b3ULL;
    }
  }
  if (in.bad()) return {};
  char text[32];
  std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(h));
  return text;
}

/// The latest second a four-digit year reaches: 9999-12-31T23:59:59Z.
constexpr std::int64_t kLatestDate = 253402300799;

/// When the analysis ran, UTC, ISO 8601 to the second; SOURCE_DATE_EPOCH (whole seconds since
/// 1970) fixes it, so that a rerun writes the same bytes.
std::string analysisDate() {
  std::int64_t seconds = 0;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before any thread of the analysis
  if (const char* fixed = std::getenv("SOURCE_DATE_EPOCH")) {
    const std::string text = fixed;
    const bool digits =
        !text.empty() && text.size() <= 12 &&
        std::all_of(text.begin(), text.end(), [](char d) { return d >= '0' && d <= '9'; });
    if (digits) seconds = std::stoll(text);
    if (!digits || seconds > kLatestDate) {
      throw CalibrationError(
          CalibrationError::Kind::badInput,
          std::string("SOURCE_DATE_EPOCH: ") + (digits ? text + " is" : "the value is") +
              " no whole number of seconds from 0 to " + std::to_string(kLatestDate));
    }
  } else {
    seconds = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  }
  const auto t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  char text[32] = "";
  if (gmtime_r(&t, &utc) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
    throw CalibrationError(CalibrationError::Kind::badInput, "the date cannot be written");
  }
  return text;
}

/// What the first column's spectrum fit tells the active calibration at the drive frequency
/// (cycles per sample).
PassiveFit passiveAt(const Calibration& c, double drive) {
  const SpectrumResult& s = c.spectrum;
  PassiveFit p;
  if (c.notTrapped || !s.cornerFrequency.known() || !s.diffusion.known()) return p;
  // The corner frequency of the bead's response: the relaxation rate over 2π.
  p.cornerFrequency = s.stiffness.value / (2 * std::numbers::pi);
  p.cornerFrequencyError = s.stiffness.error / (2 * std::numbers::pi);
  p.diffusion = s.diffusion.value;
  p.diffusionError = s.diffusion.error;
  const estimators::DetectorFit& d = s.detector;
  if (d.valid && d.covariance.size() >= 4 && d.parameters.size() >= 2) {
    // Fitted as ln k, ln V: ln f_c = ln k + const, ln D = ln k + ln V.
    const std::size_t n = d.parameters.size();
    const double kk = d.covariance[0], kv = d.covariance[1], vv = d.covariance[n + 1];
    const double r = (kk + kv) / std::sqrt(kk * (kk + 2 * kv + vv));
    p.cornerDiffusionCorrelation = std::isfinite(r) ? std::clamp(r, -1.0, 1.0) : 0.0;
  } else if (!d.valid && s.fit.valid) {
    // By central differences in the fit's a and b, as the trap's own errors are taken.
    const estimators::LorentzianFit& f = s.fit;
    const double ha = f.a * 1e-6, hb = f.b * 1e-6;
    const auto at = [&](double a, double b) {
      estimators::LorentzianFit g = f;
      g.a = a;
      g.b = b;
      return estimators::trapFromSpectrum(g, c.sampleRate);
    };
    const auto ap = at(f.a + ha, f.b), am = at(f.a - ha, f.b);
    const auto bp = at(f.a, f.b + hb), bm = at(f.a, f.b - hb);
    const double ka = (ap.stiffness - am.stiffness) / (2 * ha);
    const double kb = (bp.stiffness - bm.stiffness) / (2 * hb);
    const double da = (ap.diffusion - am.diffusion) / (2 * ha);
    const double db = (bp.diffusion - bm.diffusion) / (2 * hb);
    const double cov = ka * da * f.aError * f.aError + kb * db * f.bError * f.bError +
                       (ka * db + kb * da) * f.abCovariance;
    const double r = cov / (s.stiffness.error * s.diffusion.error);
    p.cornerDiffusionCorrelation = std::isfinite(r) ? std::clamp(r, -1.0, 1.0) : 0.0;
  }
  if (d.valid) {
    p.backgroundPower = estimators::detectorPower(d, drive) / c.sampleRate;
    const estimators::DetectorParts parts = estimators::detectorParts(d.model);
    if (parts.photodiode) {
      // g = α² + (1 − α²)/(1 + r²), r = f/f_diode; its error from α's and f_diode's, their
      // covariance left out.
      const double r = drive / d.fDiode, a2 = d.alpha * d.alpha, q = 1 + r * r;
      p.detectorGain = a2 + (1 - a2) / q;
      const double byAlpha = 2 * d.alpha * r * r / q;
      const double byDiode = (1 - a2) * 2 * r * r / d.fDiode / (q * q);
      p.detectorGainError = std::hypot(byAlpha * d.alphaError, byDiode * d.fDiodeError);
      if (!std::isfinite(p.detectorGainError)) p.detectorGainError = estimators::missing;
    } else if (parts.base == estimators::DetectorModel::exposure) {
      const double x = std::numbers::pi * drive * d.exposure;
      p.detectorGain = x > 0 ? std::pow(std::sin(x) / x, 2) : 1;
    }
  } else if (s.fit.valid) {
    p.backgroundPower = estimators::lorentzianPower(s.fit, drive) / c.sampleRate;
  }
  return p;
}

/// The active calibration set beside the passive one: the drag against Stokes's, the distance
/// responses against each other.
void comparePassive(ActiveCalibration& a, const Physical& p) {
  if (!a.valid) return;
  if (!p.valid) {
    a.comparison = "no passive calibration to compare with (it needs --bead-diameter)";
    return;
  }
  a.dragRatio = a.drag / p.drag;
  a.dragRatioError = a.dragError / p.drag;
  const Measured& rd = p.distanceResponse;
  const double passiveError = rd.hasError() ? rd.error : 0.0;
  const double sigma = std::hypot(a.distanceResponseError, passiveError);
  a.responseSigma = sigma > 0 ? (a.distanceResponse - rd.value) / sigma : estimators::missing;
  a.comparison =
      "the drag over Stokes's tests the bead's size, the viscosity and the surface's distance; "
      "the responses share the corner frequency only (the passive one rests on D and Stokes's "
      "drag, the active one on the drive)";
}

/// Refuses what the file's own reading cannot: a lag or a τ the trace is too short for, and a
/// trace (as scaled) whose spread the estimators' squares and fourth powers cannot hold, or
/// that does not move at all; each would leave every method without a value and say nothing.
void checkTrace(const Options& options, const std::vector<double>& values) {
  const std::uint64_t n = values.size();
  const auto tooLong = [&](const char* name, const std::optional<std::uint64_t>& lag) {
    if (lag && *lag >= n) {
      throw CalibrationError(CalibrationError::Kind::badInput,
                             std::string(name) + ": " + std::to_string(*lag) +
                                 " is not below the trace's " + std::to_string(n) + " samples");
    }
  };
  tooLong("--drift-lag", options.driftLag);
  tooLong("--allan-min-tau", options.allanMinTau);
  const std::string scaled =
      options.scale ? " (after --scale " + readableNumber(*options.scale) + ")" : std::string();
  double mean = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      throw CalibrationError(CalibrationError::Kind::badInput,
                             "value " + std::to_string(i) + " of the trace" + scaled +
                                 " is beyond the range of a double");
    }
    mean += values[i] / static_cast<double>(n);  // divided first, so that the sum cannot overflow
  }
  if (std::all_of(values.begin(), values.end(), [&](double v) { return v == values.front(); })) {
    throw CalibrationError(CalibrationError::Kind::badInput,
                           "the trace is constant: it holds no fluctuations to calibrate");
  }
  // The standard deviation in units of the largest deviation, which neither overflows nor
  // underflows.
  double largest = 0;
  for (double v : values) largest = std::max(largest, std::abs(v - mean));
  double squares = 0;
  for (double v : values) squares += ((v - mean) / largest) * ((v - mean) / largest);
  const double sd = largest * std::sqrt(squares / static_cast<double>(n));
  if (!(sd >= kMinTraceSpread && sd <= kMaxTraceSpread)) {
    throw CalibrationError(
        CalibrationError::Kind::badInput,
        "the trace's standard deviation" + scaled + ", " + readableNumber(sd) + ", is outside " +
            readableNumber(kMinTraceSpread) + " to " + readableNumber(kMaxTraceSpread) +
            ", where its fourth powers stay within a double: give a --scale that "
            "brings it nearer 1");
  }
}

Calibration calibrateTrace(const Options& options, const ProgressFn& progress) {
  if (!(options.sampleRate > 0) || !std::isfinite(options.sampleRate)) {
    throw CalibrationError(CalibrationError::Kind::badInput,
                           "the sample rate must be a positive number");
  }
  if (options.scale && (!(*options.scale > 0) || !std::isfinite(*options.scale))) {
    throw CalibrationError(CalibrationError::Kind::badInput, "the scale must be a positive number");
  }
  if (progress) progress("reading", 0, 1, 0, 0);
  Recording recording = readRecording(options, kMinTraceSamples);
  if (progress) progress("analysing", 0, 1, 0, 0);
  Calibration c = analyseRecording(options, std::move(recording));
  c.inputChecksum = fileChecksum(options.input);
  for (Calibration& other : c.otherColumns) other.inputChecksum = c.inputChecksum;
  return c;
}

}  // namespace

Calibration analyseRecording(const Options& options, Recording recording) {
  const std::string date = analysisDate();
  if (recording.columns.empty()) {
    throw CalibrationError(CalibrationError::Kind::badInput, "a recording without a trace");
  }
  if (options.driveColumn && !recording.drive) {
    throw CalibrationError(CalibrationError::Kind::badInput,
                           "--drive-column names a column of a file: here is none");
  }
  for (RecordedTrace& trace : recording.columns) {
    if (options.scale) {
      for (double& v : trace.values) v *= *options.scale;
    }
    checkTrace(options, trace.values);
  }
  std::vector<Coupling> couplings;
  std::vector<RecordedTrace>& columns = recording.columns;
  if (columns.size() > 1) {
    std::vector<double> tau;
    tau.reserve(columns.size());
    for (const RecordedTrace& t : columns)
      tau.push_back(estimators::estimateMean(t.values).time.tauInt);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      for (std::size_t j = i + 1; j < columns.size(); ++j) {
        couplings.push_back(measureCoupling(columns[i].values, columns[j].values, columns[i].column,
                                            columns[j].column, options.sampleRate,
                                            std::max(tau[i], tau[j])));
      }
    }
  }
  // A drive: its line is fitted and taken out of the first column before the passive analysis,
  // whose spectrum also leaves its band out.
  Options first = options;
  std::vector<double> driven;
  double drive = 0, amplitude = 0;
  const bool active = options.driveFrequency || recording.drive;
  if (active) {
    if (recording.drive) {
      const Sinusoid d = findDrive(recording.drive->values);
      drive = d.frequency;
      amplitude = d.amplitude();
    } else {
      drive = *options.driveFrequency / options.sampleRate;
      amplitude = *options.driveAmplitude;
    }
    driven = columns.front().values;
    const Sinusoid line = fitSinusoid(driven, drive);
    std::vector<double>& u = columns.front().values;
    for (std::size_t t = 0; t < u.size(); ++t) {
      const double turns = drive * static_cast<double>(t);
      const double p = 2 * std::numbers::pi * (turns - std::floor(turns));
      u[t] -= line.a * std::cos(p) + line.b * std::sin(p);
    }
    const double width =
        2.0 * static_cast<double>(options.binsPerBlock) / static_cast<double>(u.size());
    // The line is gone from the trace: the spectrum's own search for it has nothing to find.
    first.driveFrequency.reset();
    first.driveAmplitude.reset();
    first.excludeFrequencies.emplace_back(std::max(drive - width, 0.0) * options.sampleRate,
                                          std::min(drive + width, 0.5) * options.sampleRate);
  }
  Calibration c = analyseTrace(first, std::move(columns.front().values), columns.front().column);
  c.options = options;
  if (active) {
    ActiveCalibration a =
        activeCalibration(driven, options.sampleRate, drive, amplitude, options.drivenTrap,
                          passiveAt(c, drive), options.temperature);
    a.recordedDrive = recording.drive.has_value();
    comparePassive(a, c.physical);
    c.active = a;
  }
  for (std::size_t i = 1; i < columns.size(); ++i) {
    c.otherColumns.push_back(
        analyseTrace(options, std::move(columns[i].values), columns[i].column));
  }
  c.couplings = std::move(couplings);
  c.analysedAt = date;
  return c;
}

Calibration calibrate(const Options& options, const ProgressFn& progress) {
  if (!options.input.empty()) {
    try {
      return calibrateTrace(options, progress);
    } catch (const std::bad_alloc&) {
      throw CalibrationError(CalibrationError::Kind::resources,
                             "out of memory: the trace and its transforms need more than there "
                             "is; try a shorter stretch of it");
    }
  }
  try {
    return calibrateModel(options, progress);
  } catch (const std::bad_alloc&) {
    throw CalibrationError(CalibrationError::Kind::resources,
                           "out of memory: try fewer steps per level or jobs");
  }
}

namespace {

/// spectrum.csv, a long trace's tens of megabytes, written a few thousand rows at a time.
bool writeSpectrum(const Calibration& c, const std::string& dir, std::string& error) {
  constexpr std::size_t kRowsPerPart = 8192;
  const std::size_t rows = spectrumRows(c);
  std::size_t row = 0;
  bool started = false;
  const auto next = [&](std::string& part) {
    if (started && row >= rows) return false;
    started = true;
    const std::size_t to = std::min(rows, row + kRowsPerPart);
    appendSpectrumCsv(c, row, to, part);
    row = to;
    return true;
  };
  return writeFileInParts((std::filesystem::path(dir) / "spectrum.csv").string(), next, error);
}

}  // namespace

bool writeOutputs(const Calibration& c, const std::string& dir, std::string& error) {
  if (!plotDevicesAvailable()) {
    error =
        "PLplot's pngcairo and svgcairo devices are missing (Debian package "
        "plplot-driver-cairo)";
    return false;
  }
  return writeFile(dir, "summary.json", summaryJson(c).dump(2) + "\n", error) &&
         writeFile(dir, "summary.txt", summaryText(c), error) &&
         writeFile(dir, "force.csv", forceCsv(c), error) && writeSpectrum(c, dir, error) &&
         writeFile(dir, "histogram.csv", histogramCsv(c), error) && writeTraces(c, dir, error) &&
         writePlots(c, dir, error);
}

}  // namespace lighttrap::calibration
