#include "calibration/recording.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "calibration/calibrate.hpp"
#include "calibration/hdf5_input.hpp"
#include "estimators/spectrum.hpp"

namespace lighttrap::calibration {

namespace {

[[noreturn]] void bad(const std::string& what) {
  throw CalibrationError(CalibrationError::Kind::badInput, what);
}

constexpr double kBoltzmann = 1.380649e-23;  // J/K

/// The phase 2πft of sample t, with f·t reduced first so that long traces keep their precision.
double phase(double frequency, std::size_t t) {
  const double turns = frequency * static_cast<double>(t);
  return 2 * std::numbers::pi * (turns - std::floor(turns));
}

}  // namespace

Recording readRecording(const Options& options, std::size_t minSamples) {
  const std::string& path = options.input;
  std::vector<std::string> names;
  std::string error;
  if (options.column && !splitColumns(*options.column, names, error)) bad("--column: " + error);
  Recording r;
  if (isHdf5File(path)) {
    if (!options.dataset) bad(path + ": an HDF5 file: name the dataset to read with --dataset");
    if (options.driveColumn) names.push_back(*options.driveColumn);
    r.columns = readHdf5(path, *options.dataset, names, minSamples);
    if (options.driveColumn) {
      r.drive = std::move(r.columns.back());
      r.columns.pop_back();
    }
    return r;
  }
  if (options.dataset) bad(path + ": not an HDF5 file (--dataset reads HDF5 only)");
  // Each column is read on its own pass over the file: a pipe has one.
  std::error_code ec;
  if ((names.size() > 1 || options.driveColumn) && !std::filesystem::is_regular_file(path, ec)) {
    bad(path + ": several columns or a drive column are read from a regular file, not a pipe");
  }
  r.columns.push_back(
      readTrace(path, names.empty() ? std::nullopt : std::optional(names[0]), minSamples));
  // A .npy array is one trace, whatever column is asked for.
  if (r.columns[0].column == "npy" && (names.size() > 1 || options.driveColumn)) {
    bad(path +
        ": a .npy file holds one trace; several columns or a drive column need a CSV or "
        "HDF5 file");
  }
  for (std::size_t i = 1; i < names.size(); ++i) {
    r.columns.push_back(readTrace(path, names[i], minSamples));
  }
  if (options.driveColumn) r.drive = readTrace(path, *options.driveColumn, minSamples);
  return r;
}

Coupling measureCoupling(std::span<const double> x, std::span<const double> y,
                         const std::string& first, const std::string& second, double sampleRate,
                         double tauInt) {
  Coupling c;
  c.first = first;
  c.second = second;
  const std::size_t n = std::min(x.size(), y.size());
  if (n < 2 * kCouplingBlocks) return c;
  // Sums per block, so that each leave-one-block-out coefficient costs the blocks, not the trace.
  struct Sums {
    double n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
  };
  const double mx = x[0], my = y[0];  // an offset against cancellation
  std::vector<Sums> blocks(kCouplingBlocks);
  Sums all;
  for (std::size_t i = 0; i < n; ++i) {
    Sums& b = blocks[i * kCouplingBlocks / n];
    const double u = x[i] - mx, v = y[i] - my;
    b.n += 1;
    b.x += u;
    b.y += v;
    b.xx += u * u;
    b.yy += v * v;
    b.xy += u * v;
  }
  for (const Sums& b : blocks) {
    all.n += b.n;
    all.x += b.x;
    all.y += b.y;
    all.xx += b.xx;
    all.yy += b.yy;
    all.xy += b.xy;
  }
  const auto rho = [](const Sums& s) {
    const double sxx = s.xx - s.x * s.x / s.n, syy = s.yy - s.y * s.y / s.n;
    const double sxy = s.xy - s.x * s.y / s.n;
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : estimators::missing;
  };
  c.correlation = rho(all);
  const double blockLength = static_cast<double>(n) / kCouplingBlocks;
  if (!(blockLength >= 20 * tauInt)) {
    c.whyNoError = "the jackknife's blocks are shorter than 20 integrated times";
  } else if (!estimators::isMissing(c.correlation)) {
    std::vector<double> leaveOut;
    for (const Sums& b : blocks) {
      const Sums s{all.n - b.n,   all.x - b.x,   all.y - b.y,
                   all.xx - b.xx, all.yy - b.yy, all.xy - b.xy};
      leaveOut.push_back(rho(s));
    }
    double mean = 0;
    for (double r : leaveOut) mean += r / kCouplingBlocks;
    double ss = 0;
    for (double r : leaveOut) ss += (r - mean) * (r - mean);
    c.correlationError = std::sqrt(ss * (kCouplingBlocks - 1) / kCouplingBlocks);
  }
  // Re S_xy from the powers of x + y and x − y: (P₊ − P₋)/4.
  std::vector<double> plus(n), minus(n);
  for (std::size_t i = 0; i < n; ++i) {
    plus[i] = x[i] + y[i];
    minus[i] = x[i] - y[i];
  }
  estimators::TransformPlans plans;  // four transforms of one length, planned once
  const estimators::Spectrum px = estimators::periodogram(x.first(n), &plans);
  const estimators::Spectrum py = estimators::periodogram(y.first(n), &plans);
  const estimators::Spectrum pp = estimators::periodogram(plus, &plans);
  const estimators::Spectrum pm = estimators::periodogram(minus, &plans);
  plans.clear();
  // Bands of equal width in log frequency, from the lowest bin to Nyquist.
  constexpr int kBands = 12;
  const double lowest = px.frequency.empty() ? 0 : px.frequency.front();
  std::size_t k = 0;
  for (int band = 0; band < kBands && lowest > 0; ++band) {
    const double hi = lowest * std::pow(0.5 / lowest, (band + 1.0) / kBands) * (1 + 1e-12);
    double sxx = 0, syy = 0, sxy = 0;
    std::size_t m = 0;
    const double lo = k < px.frequency.size() ? px.frequency[k] : hi;
    for (; k < px.frequency.size() && px.frequency[k] <= hi; ++k, ++m) {
      sxx += px.power[k];
      syy += py.power[k];
      sxy += (pp.power[k] - pm.power[k]) / 4;
    }
    if (m == 0 || !(sxx > 0) || !(syy > 0)) continue;
    const double coh = sxy / std::sqrt(sxx * syy);
    c.bandLow.push_back(lo * sampleRate);
    c.bandHigh.push_back(std::min(hi, 0.5) * sampleRate);
    c.coherence.push_back(coh);
    c.coherenceError.push_back((1 - coh * coh) / std::sqrt(static_cast<double>(m)));
  }
  return c;
}

double Sinusoid::amplitude() const {
  return std::hypot(a, b);
}

Sinusoid fitSinusoid(std::span<const double> x, double frequency) {
  // The normal equations of c, a, b, about the first sample against cancellation.
  double m[3][4] = {};
  double squares = 0;
  const double x0 = x.empty() ? 0 : x[0];
  for (std::size_t t = 0; t < x.size(); ++t) {
    const double p = phase(frequency, t);
    const double r[3] = {1, std::cos(p), std::sin(p)};
    const double v = x[t] - x0;
    squares += v * v;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += r[i] * r[j];
      m[i][3] += r[i] * v;
    }
  }
  const double projections[3] = {m[0][3], m[1][3], m[2][3]};
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int row = col + 1; row < 3; ++row) {
      if (std::abs(m[row][col]) > std::abs(m[pivot][col])) pivot = row;
    }
    for (int j = 0; j < 4; ++j) std::swap(m[col][j], m[pivot][j]);
    if (m[col][col] == 0) return {frequency, 0, 0, x0, squares};
    for (int row = 0; row < 3; ++row) {
      if (row == col) continue;
      const double f = m[row][col] / m[col][col];
      for (int j = 0; j < 4; ++j) m[row][j] -= f * m[col][j];
    }
  }
  const double c = m[0][3] / m[0][0], a = m[1][3] / m[1][1], b = m[2][3] / m[2][2];
  const double residual = squares - (c * projections[0] + a * projections[1] + b * projections[2]);
  return {frequency, a, b, x0 + c, residual};
}

Sinusoid findDrive(std::span<const double> x) {
  const estimators::Spectrum s = estimators::periodogram(x);
  if (s.power.empty()) return {};
  const auto peak =
      static_cast<std::size_t>(std::max_element(s.power.begin(), s.power.end()) - s.power.begin());
  // Between the neighbouring bins, where the fit leaves the least (golden section): its
  // amplitude may peak a little off the line's frequency.
  const double step = 1.0 / static_cast<double>(s.samples);
  double lo = std::max(s.frequency[peak] - step, step / 2);
  double hi = std::min(s.frequency[peak] + step, 0.5);
  const double g = (std::sqrt(5.0) - 1) / 2;
  double c = hi - g * (hi - lo), d = lo + g * (hi - lo);
  double fc = fitSinusoid(x, c).residual, fd = fitSinusoid(x, d).residual;
  for (int i = 0; i < 60 && hi - lo > 1e-9 * step; ++i) {
    if (fc < fd) {
      hi = d;
      d = c;
      fd = fc;
      c = hi - g * (hi - lo);
      fc = fitSinusoid(x, c).residual;
    } else {
      lo = c;
      c = d;
      fc = fd;
      d = lo + g * (hi - lo);
      fd = fitSinusoid(x, d).residual;
    }
  }
  return fitSinusoid(x, (lo + hi) / 2);
}

ActiveCalibration activeCalibration(std::span<const double> trace, double sampleRate,
                                    double driveFrequency, double driveAmplitude, bool trapDriven,
                                    const PassiveFit& passive, double celsius) {
  ActiveCalibration r;
  r.trapDriven = trapDriven;
  r.driveFrequency = driveFrequency * sampleRate;
  r.driveAmplitude = driveAmplitude;
  r.thermalEnergy = kBoltzmann * (celsius + 273.15) * 1e21;
  const PassiveFit& p = passive;
  if (!(driveAmplitude > 0) || !std::isfinite(driveAmplitude)) {
    r.whyNot = "the drive has no amplitude (a drive column that does not oscillate)";
    return r;
  }
  if (estimators::isMissing(p.cornerFrequency) || estimators::isMissing(p.diffusion) ||
      estimators::isMissing(p.backgroundPower)) {
    r.whyNot = "no spectrum fit: the drive's response needs the corner frequency";
    return r;
  }
  const Sinusoid s = fitSinusoid(trace, driveFrequency);
  // Each of a and b scatters by s² = P/T about its value, so that (a² + b²)/2 is the line's
  // power plus s².
  const double s2 = p.backgroundPower / (static_cast<double>(trace.size()) / sampleRate);
  const double raw = (s.a * s.a + s.b * s.b) / 2 - s2;
  const double rawError = std::sqrt(2 * std::max(raw, 0.0) * s2 + s2 * s2);
  if (!(raw > 3 * rawError)) {
    r.powerMeasured = raw / p.detectorGain;
    r.powerMeasuredError = rawError / p.detectorGain;
    r.whyNot = "the drive's line does not stand 3 standard errors above the thermal background";
    return r;
  }
  const double fd = r.driveFrequency, fc = p.cornerFrequency;
  // The bead's response to the fluid's motion (stage) or to the trap's (trap), a first-order
  // system with the corner frequency.
  const double share = trapDriven ? fc * fc / (fc * fc + fd * fd) : fd * fd / (fc * fc + fd * fd);
  r.powerExpected = driveAmplitude * driveAmplitude / 2 * share;
  // d ln W/d ln f_c.
  const double slope =
      trapDriven ? 2 * fd * fd / (fc * fc + fd * fd) : -2 * fc * fc / (fc * fc + fd * fd);
  const auto relative = [](double error, double value) {
    return estimators::isMissing(error) ? estimators::missing : error / value;
  };
  const double vf = std::pow(relative(p.cornerFrequencyError, fc), 2);
  const double vD = std::pow(relative(p.diffusionError, p.diffusion), 2);
  const double vr = std::pow(rawError / raw, 2);
  const double vg = std::pow(relative(p.detectorGainError, p.detectorGain), 2);
  const double cfD = p.cornerDiffusionCorrelation * std::sqrt(vf * vD);
  // The relative error of a product fc^a·raw^b·gain^c·D^d.
  const auto spread = [&](double a, double b, double c, double d) {
    return std::sqrt(
        std::max(0.0, a * a * vf + b * b * vr + c * c * vg + d * d * vD + 2 * a * d * cfD));
  };
  r.powerExpectedError = r.powerExpected * std::abs(slope) * std::sqrt(vf);
  r.powerMeasured = raw / p.detectorGain;
  r.powerMeasuredError = r.powerMeasured * std::hypot(std::sqrt(vr), std::sqrt(vg));
  // β = √(W/(raw/g)); γ = kT/(β²D); κ = 2πf_c·γ; the force response κβ.
  r.distanceResponse = std::sqrt(r.powerExpected / r.powerMeasured);
  r.distanceResponseError = r.distanceResponse * spread(slope / 2, -0.5, 0.5, 0);
  const double dNm = p.diffusion * r.distanceResponse * r.distanceResponse;
  r.drag = r.thermalEnergy / dNm;
  r.dragError = r.drag * spread(-slope, 1, -1, -1);
  r.stiffness = 2 * std::numbers::pi * fc * r.drag;
  r.stiffnessError = r.stiffness * spread(1 - slope, 1, -1, -1);
  r.forceResponse = r.stiffness * r.distanceResponse;
  r.forceResponseError = r.forceResponse * spread(1 - slope / 2, 0.5, -0.5, -1);
  r.valid = std::isfinite(r.distanceResponse) && std::isfinite(r.drag);
  if (!r.valid) r.whyNot = "the response is not finite";
  return r;
}

}  // namespace lighttrap::calibration
